#pragma once
// Orvane Capture's main window: one picture view, the file list of one folder, the
// see-through panel, the readme panel and one popup menu that carries every command.
#include "imaging/graphic.h"
#include "imaging/prefetch.h"

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>

class TBitmap;
class TImageAlign;
class ColorKeyShaper;
class QAction;
class QFrame;
class QLabel;
class QListWidget;
class QMenu;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QSpinBox;
class QTextEdit;

namespace capture {

class TForm2;

// The window's key colour, 0x00BBGGRR: red 183, green 219, blue 255.
constexpr unsigned KeyColorValue = 16767927;
QColor KeyColor();

class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Components, in creation order (later ones lie above earlier ones).
    TImageAlign* ImageAlign1 = nullptr;
    QFrame* TntPanel1 = nullptr;
    QSpinBox* SpinEdit1 = nullptr;
    QPushButton* TntButton1 = nullptr;
    QRadioButton* W1 = nullptr;
    QRadioButton* H1 = nullptr;
    QRadioButton* M1 = nullptr;
    QLabel* TntLabel1 = nullptr;
    QListWidget* Files = nullptr;
    QWidget* TntPanel2 = nullptr;
    QTextEdit* Help = nullptr;
    QMenu* TntPopupMenu1 = nullptr;
    // The save dialog's settings; the dialog itself runs through the prompts seam.
    QString SaveDialogTitle = QStringLiteral("Save as new file");
    QString SaveDialogDefaultExt = QStringLiteral("jpg");
    QString SaveDialogFilter;
    ColorKeyShaper* KeyShaper = nullptr;

    // Menu items, top to bottom.
    QAction *Folder1, *Resize1, *Resizeto1, *Rotateright1, *Rotateleft1, *Capturewindow1, *Captureimage1,
        *Copy1, *Clearimage1, *Pasteimage1, *N2, *Logo1, *Screenview1, *Proportionalview1, *PositionandSize1,
        *ImageHoriz1, *Left1, *Centre1, *Right1, *ImageVert1, *op1, *Centre2, *Bottom1, *Setwindow1,
        *N640x4801, *N800x6001, *N1024x7681, *N1280x7201, *Portrait1, *Fitwindow1, *Noscrollbars1, *Switch1,
        *Backgroundcolour1, *ransparency1, *N1, *Filelist1, *RefreshList, *Save1, *DONOT, *SAveas1, *N3, *EXIT1,
        *Help1;

    QString CurrentFolder;
    QString CurrentFile;

    // Loading and caption.
    void LoadPicture(TImageAlign* View, const QString& Path);
    // Scroll ranges from the picture's size (none in proportional view), and the client
    // laid out for them.
    void UpdateScrollRanges();
    void UpdateCaption(QObject* Sender = nullptr);
    void FormResize();
    void ImageAlign1Zooming();
    // A re-layout and repaint as if the window went 10 px wider and back; paintNow false
    // leaves the painting to the caller.
    void NudgeWidth(bool paintNow = true);

    // Folder browsing.
    static void ListPictureFiles(const QString& Folder, QStringList& List);
    static bool IsDirectory(const QString& Name);
    void ShowPrevious();
    void ShowNext();
    void Folder1Click();
    void DropFileTarget1Drop(const QStringList& names);
    void FilesClick();
    void RefreshListClick();
    void Filelist1Click();
    // Lists the folder of a file already shown and selects its entry, so stepping goes on
    // from it; the view and the picture are left alone.
    void ListFolderOf(const QString& Path);

    // View settings.
    void FormKeyDown(int Key, Qt::KeyboardModifiers Shift);
    void SetScrollBarsVisible(bool Value);
    void SetWindowPreset(int Width);
    void Proportionalview1Click();
    void Noscrollbars1Click();
    void Left1Click(QAction* Sender);
    void op1Click(QAction* Sender);
    void N1280x7201Click(QAction* Sender);
    void Fitwindow1Click();
    void Switch1Click();
    void Backgroundcolour1Click();
    void ransparency1Click();
    void TntFormMouseWheel(Qt::KeyboardModifiers Shift, int WheelDelta);
    // The floating window takes the keyboard over on Shift; it installs itself here.
    std::function<void(int Key, Qt::KeyboardModifiers Shift)> ShiftHandOver;
    // The floating window, shown and hidden by "Orvane"; a held Shift hands it the keyboard.
    TForm2* Form2 = nullptr;
    void SetFloatingWindow(TForm2* window);

    // Readme panel and menu.
    void TntPopupMenu1Popup();
    void Help1Click();
    void HelpKeyDown(int Key, Qt::KeyboardModifiers Shift);
    void HelpMouseDown(Qt::MouseButton Button);
    // The program's own path with ".rtf" in place of its extension.
    static QString ReadmePath();
    // Menu shortcut dispatch and key preview for one key press inside this window:
    // true when a menu item's shortcut took the key.
    bool DispatchShortcut(int key, Qt::KeyboardModifiers modifiers);
    QList<QAction*> MenuItems() const;

    void Resize1Click();
    void Resizeto1Click();
    void Rotateright1Click();
    void Rotateleft1Click();
    void Capturewindow1Click();
    void Captureimage1Click();
    void Copy1Click();
    void Clearimage1Click();
    void Pasteimage1Click();
    void Logo1Click();
    void Screenview1Click();
    void Save1Click();
    void SAveas1Click();
    void EXIT1Click();

    // The bodies of the two capture commands.
    void CaptureWindow();
    void CaptureImage();
    // The resize-to panel: "GO", Enter in the number field, "Close >".
    void TntButton1Click();
    void SpinEdit1KeyDown(int Key);
    void TntLabel1Click();
    // The number field as "GO" reads it: 32 to 5000, and 32 for text that is no whole number.
    int ResizeToValue() const;
    static int ResizeToValueOf(const QString& Text, int Minimum, int Maximum);

    // The client area (inside the scroll bars) and the window's own scrolling.
    int ClientWidth() const;
    int ClientHeight() const;
    void SetClientWidth(int w);
    void SetClientHeight(int h);
    QScrollBar* HorzScrollBar = nullptr;
    QScrollBar* VertScrollBar = nullptr;
    int HorzRange() const { return hRange_; }
    int VertRange() const { return vRange_; }
    void SetHorzRange(int range);
    void SetVertRange(int range);
    bool HorzScrollBarVisible() const { return hBarVisible_; }
    bool VertScrollBarVisible() const { return vBarVisible_; }
    // The window colour around and behind the picture.
    QColor Color() const { return color_; }
    void SetColor(const QColor& c);
    // Width the file list takes from the client area (0 while hidden).
    int FilesWidth() const;
    // Places the components inside the client area and the scroll bars around it.
    void LayoutClient();

protected:
    void FormCreate();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void createComponents();
    void connectEditingControls();
    void turnPicture(bool right);
    // Takes menus and tips off the screen, lets our own window repaint where they were,
    // then blocks for the capture pause.
    void waitBeforeCapture();
    // The frame both capture commands share: the pause, then use on a fresh capture, then
    // the picture to the clipboard; a failure of use goes on to the caller after that.
    void captureThenCopy(const std::function<void(TBitmap& capture)>& use);
    void createMenu();
    QAction* addItem(QMenu* menu, const char* name, const QString& caption, const QKeySequence& key,
                     std::function<void(QAction*)> handler, int tag = 0);
    void radioItemToggled(QAction* item);
    void selectFileEntry(int index);
    // The kind a file is read as: the fixed table, else the registry's reader.
    static TGraphicClass PictureKindFor(const QString& Path);
    // Reads the next file in the direction of travel ahead of the user.
    void PrefetchNeighbour();
    // The full picture of the file shown as a quick stand-in has been read ahead: it
    // replaces the stand-in, or shows the reader's error when the file turned out bad.
    void FullPictureRead(const QString& Path, bool wait = false);
    // Commands work on the whole picture: a stand-in still showing gives way to it first,
    // and a picture that took its place is never replaced by the late full reading.
    void FinishStandIn();
    // The device pixels the view would draw a picture of that size on, as it is laid out now.
    TPicturePrefetch::DrawnSize ViewDrawnSize() const;
    bool windowContains(QObject* o) const;

    int hRange_ = 0, vRange_ = 0;
    int nudge_ = 0; // the width NudgeWidth adds for the moment, never seen by the window system
    bool hBarVisible_ = true, vBarVisible_ = true;
    bool delivering_ = false;
    bool selectingFromCode_ = false;
    int travel_ = 1; // +1 after Next, -1 after Previous
    std::unique_ptr<TPicturePrefetch> prefetch_ = std::make_unique<TPicturePrefetch>();
    // The file whose quick stand-in is shown while its full picture is read ahead.
    QString previewOf_;
    // The last step left a stand-in before its full picture came: the key is held, and
    // the pictures ahead are wanted as stand-ins.
    bool pressingPast_ = false;
    bool fullOnly_ = false; // loading without a stand-in
    QColor color_ = Qt::white;
    QList<QAction*> items_;
};

} // namespace capture
