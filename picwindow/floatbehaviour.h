#pragma once
// Behaviour shared by the borderless picture windows: sizing to the drawn picture,
// taking drops, moving by dragging the picture, and the transparency switch.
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

// What a drop (or a paste taken as one) offers.
struct DropItems {
    QStringList files; // local paths, in order
    QString link;      // the first URL that is not a local file, encoded
    QImage bitmap;     // null when no bitmap came
};
DropItems DropItemsFromMimeData(const QMimeData* data);

// Accepts copy and link drops of files, links and bitmaps anywhere on a window and hands
// each drop's items to onDrop.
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
