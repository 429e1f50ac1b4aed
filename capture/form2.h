#pragma once
// Orvane Capture's floating window: a borderless, stay-on-top picture on the desktop,
// see-through where white and faded, that the main window shows, hides and hands the
// keyboard to while Shift is held.
#include "picwindow/floatbehaviour.h"
#include "platform/programfiles.h"

#include <QString>
#include <QWidget>

class QAction;
class QMenu;
class tTNTImageRect;
class ColorKeyShaper;

namespace capture {

// The open dialog's types: all pictures first, then each kind.
QString FloatingOpenFilter();

class TForm2 : public QWidget {
    Q_OBJECT
public:
    // mainWindow: the window that keys without Shift hand the keyboard back to.
    // defaultName: where the default picture is read from; defaultNameToWrite: where
    // "Save as default" writes it (defaultName when empty). An installed program reads
    // and writes it in different places.
    explicit TForm2(QWidget* mainWindow, const QString& defaultName = DefaultPicturePath(),
                    const QString& defaultNameToWrite = QString());
    ~TForm2() override;

    // Components, in the order they are created.
    tTNTImageRect* Image1 = nullptr;
    PictureDropTarget* DropComboTarget1 = nullptr;
    QMenu* TntPopupMenu1 = nullptr;
    QAction* Load1 = nullptr;
    QAction* Paste1 = nullptr;
    QAction* Resize1 = nullptr;
    QAction* ransparency1 = nullptr;
    QAction* SAveasdefault1 = nullptr;
    QAction* Hide1 = nullptr;
    struct OpenPictureDialog {
        QString Filter;
        QString FileName;
        bool Execute(QWidget* owner);
    } OPD;

    const QString DefaultName;
    const QString DefaultNameToWrite;

    // The opacity used whenever the window shows, 0 (invisible) to 255 (opaque).
    int Opacity() const { return opacity_; }
    void SetOpacity(int value);
    ColorKeyShaper* ColorKey() const { return shaper_; }
    void FitWindowToPicture(int Delta);
    // Raises and activates the window (the main window's Shift hand-over).
    void BringToFront();

    // Handlers.
    void FormCreate();
    void FormShow();
    void FormKeyDown(int Key, Qt::KeyboardModifiers Shift);
    void Image1MouseDown(QMouseEvent* event);
    void DropComboTarget1Drop(const DropItems& items);
    void TntPopupMenu1Popup();
    void Load1Click();
    void Paste1Click();
    void Resize1Click();
    void ransparency1Click();
    void SAveasdefault1Click();
    void Hide1Click();

    void LoadPictureFile(const QString& Path);

    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createMenu();
    void loadBuiltInPicture();

    QWidget* mainWindow_;
    ColorKeyShaper* shaper_ = nullptr;
    int opacity_ = 100;
    bool shownBefore_ = false;
};

} // namespace capture
