#pragma once
// Screen Vellisk's one window: a borderless, stay-on-top, semi-transparent picture whose
// white pixels are see-through.
#include "picwindow/floatbehaviour.h"
#include "platform/filelist_clipboard.h"

#include <QString>
#include <QWidget>

class QAction;
class QMenu;
class tTNTImageRect;
class ColorKeyShaper;
class GlobalHotKeys;

namespace desktop {

// The key help shown by Ctrl+H; lines end in a carriage return alone.
QString KeyHelpText();
// The GIF speed after one wheel event.
int NextGifSpeed(int speed, int wheelDelta);
// The first "default.*" entry of folder in the order NTFS lists it; empty when none.
QString FindDefaultPicture(const QString& folder);

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Components, in the order they are created.
    tTNTImageRect* TNTImageRect1 = nullptr;
    struct OpenPictureDialog {
        QString DefaultExt = QStringLiteral("jpg");
        QString Filter; // empty: the registered formats
        QString FileName;
        bool Execute(QWidget* owner);
    } OPD;
    FileListSource DropFileSource1;
    PictureDropTarget* DropComboTarget1 = nullptr;
    QMenu* TntPopupMenu1 = nullptr;
    QAction* Loadimagefile1 = nullptr;
    QAction* Pastefile1 = nullptr;
    QAction* Copy1 = nullptr;
    QAction* default1 = nullptr;
    QAction* ransparency1 = nullptr;
    QAction* MInimize1 = nullptr;
    QAction* Quit1 = nullptr;

    QString CurrentFile;

    void FitWindowToPicture(int Delta);
    // The window's opacity, 0 (invisible) to 255 (opaque).
    int Opacity() const { return opacity_; }
    void SetOpacity(int value);
    bool HotKeyHeld(int id) const;
    ColorKeyShaper* ColorKey() const { return shaper_; }

    // Window messages and handlers.
    void WMHotKey(int id);
    void FormCreate();
    void FormClose();
    void FormKeyDown(QKeyEvent* event);
    void FormMouseWheel(QWheelEvent* event);

    void LoadPictureFile(const QString& Path);
    void LoadDefaultPicture();
    void DropComboTarget1Drop(const DropItems& items);
    void Loadimagefile1Click();
    void Pastefile1Click();
    void Copy1Click();
    void default1Click();
    void TNTImageRect1DblClick();
    void TNTImageRect1MouseDown(QMouseEvent* event);
    void TntPopupMenu1Popup();
    void ransparency1Click();
    void MInimize1Click();
    void Quit1Click();

    // Where "Set as default image" writes (the program's folder unless a test moves it).
    QString DefaultPictureFolder;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void createMenu();
    void loadBuiltInPicture();
    void minimizeWhenActive();

    GlobalHotKeys* hotKeys_ = nullptr;
    ColorKeyShaper* shaper_ = nullptr;
    int opacity_ = 180;
};

} // namespace desktop
