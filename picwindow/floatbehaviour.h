#pragma once
// Behaviour shared by the borderless picture windows: sizing to the drawn picture,
// opacity steps, taking drops, moving by dragging the picture, and the transparency
// switch.
#include "imaging/geometry.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QStringList>
#include <functional>

class QMimeData;
class QWidget;
class tTNTImageRect;
class ColorKeyShaper;

// The window size for a drawn picture rectangle changed by delta on its longer side
// (the width for a square); the other side follows by MulDiv.
QSize FittedWindowSize(const TRect& pictureRect, int delta);
// Sets the window's size to FittedWindowSize of the control's PictureRect in one step,
// its left and top unchanged.
void FitWindowToPicture(QWidget* window, const tTNTImageRect* control, int delta);

// The opacity after one arrow-key step: an 8-bit value that wraps (0 - 5 gives 251).
int NextOpacity(int opacity, int step);
// Gives the window opacity (0 invisible to 255 opaque) at once.
void ApplyOpacity(QWidget* window, int opacity);
// The arrow keys of the picture windows: Down and Up fit the window by +5 and -5 on its
// longer side (Up only while it is higher than 72 pixels), Left and Right step the
// opacity by -5 and +5. False for any other key.
bool HandleArrowKey(int key, int windowHeight, int opacity, const std::function<void(int delta)>& fit,
                    const std::function<void(int opacity)>& setOpacity);

// What a drop (or a paste taken as one) offers.
struct DropItems {
    QStringList files;     // local paths, in order
    QString link;          // the first URL that is not a local file, encoded
    QImage bitmap;         // null when no bitmap came
    bool metafile = false; // a metafile came; its content is not taken
};
DropItems DropItemsFromMimeData(const QMimeData* data);

// Accepts copy and link drops of files, links, bitmaps and metafiles anywhere on a window
// and hands each drop's items to onDrop.
class PictureDropTarget : public QObject {
    Q_OBJECT
public:
    PictureDropTarget(QWidget* window, std::function<void(const DropItems&)> onDrop);
    // The clipboard's data taken as a drop; onDrop runs on it. Returns what was taken.
    DropItems TakeClipboard();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    std::function<void(const DropItems&)> onDrop_;
};

// Call at a left press: the window follows the mouse until the button is released (the
// window manager's own move where there is one), showing the hand cursor meanwhile.
void DragWindowWithMouse(QWidget* window);

// Inverts the control's Transparent and switches the colour key to match; returns the
// new state.
bool SwitchTransparency(QWidget* window, tTNTImageRect* control, ColorKeyShaper* shaper);
