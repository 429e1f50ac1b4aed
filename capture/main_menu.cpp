// The popup menu with its shortcut keys and enable rules, and the readme panel.
#include "capture/main.h"
#include "capture/rtfreader.h"
#include "imagealign/imagealign.h"
#include "imaging/errors.h"
#include "imaging/filetypes.h"
#include "platform/guard.h"
#include "platform/picture_clipboard.h"
#include "platform/programfiles.h"
#include "platform/prompts.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QScrollBar>
#include <QTextEdit>

namespace capture {

QAction* TForm1::addItem(QMenu* menu, const char* name, const QString& caption, const QKeySequence& key,
                         std::function<void(QAction*)> handler, int tag)
{
    QAction* item = caption == QLatin1String("-") ? menu->addSeparator() : menu->addAction(caption);
    item->setObjectName(QString::fromLatin1(name));
    item->setData(tag);
    if (!key.isEmpty())
        item->setShortcut(key);
    // The menu's shortcuts are ours to dispatch (see DispatchShortcut); Qt only shows them.
    item->setShortcutContext(Qt::WidgetShortcut);
    if (handler)
        connect(item, &QAction::triggered, this, Guarded([this, item, handler] { handler(item); }));
    items_ << item;
    return item;
}

void TForm1::createMenu()
{
    TntPopupMenu1 = new QMenu(this);
    TntPopupMenu1->setObjectName(QStringLiteral("TntPopupMenu1"));
    connect(TntPopupMenu1, &QMenu::aboutToShow, this, Guarded([this] { TntPopupMenu1Popup(); }));
    QMenu* m = TntPopupMenu1;
    auto call = [](void (TForm1::*fn)(), TForm1* self) { return [self, fn](QAction*) { (self->*fn)(); }; };
    auto withSender = [](void (TForm1::*fn)(QAction*), TForm1* self) {
        return [self, fn](QAction* sender) { (self->*fn)(sender); };
    };
    auto key = [](QKeyCombination k) { return QKeySequence(k); };

    Folder1 = addItem(m, "Folder1", QStringLiteral("Select folder"), key(Qt::Key_F), call(&TForm1::Folder1Click, this));
    Resize1 = addItem(m, "Resize1", QStringLiteral("Resize"), key(Qt::Key_R), call(&TForm1::Resize1Click, this));
    Resizeto1 = addItem(m, "Resizeto1", QStringLiteral("Resize to..."), key(Qt::Key_T), call(&TForm1::Resizeto1Click, this));
    // The arrow keys point where the picture's top edge goes.
    Rotateright1 = addItem(m, "Rotateright1", QStringLiteral("Rotate right"), key(Qt::Key_Left),
                           call(&TForm1::Rotateright1Click, this));
    Rotateleft1 = addItem(m, "Rotateleft1", QStringLiteral("Rotate left"), key(Qt::Key_Right),
                          call(&TForm1::Rotateleft1Click, this));
    Capturewindow1 = addItem(m, "Capturewindow1", QStringLiteral("Capture window"), key(Qt::Key_W),
                             call(&TForm1::Capturewindow1Click, this));
    Captureimage1 = addItem(m, "Captureimage1", QStringLiteral("Capture image"), key(Qt::Key_I),
                            call(&TForm1::Captureimage1Click, this));
    Copy1 = addItem(m, "Copy1", QStringLiteral("Copy image"), key(Qt::CTRL | Qt::Key_C), call(&TForm1::Copy1Click, this));
    Clearimage1 = addItem(m, "Clearimage1", QStringLiteral("Clear image"), key(Qt::CTRL | Qt::Key_X),
                          call(&TForm1::Clearimage1Click, this));
    Pasteimage1 = addItem(m, "Pasteimage1", QStringLiteral("Paste image"), key(Qt::CTRL | Qt::Key_V),
                          call(&TForm1::Pasteimage1Click, this));
    N2 = addItem(m, "N2", QStringLiteral("-"), {}, nullptr);
    Logo1 = addItem(m, "Logo1", QStringLiteral("Orvane"), key(Qt::Key_D), call(&TForm1::Logo1Click, this));
    Screenview1 = addItem(m, "Screenview1", QStringLiteral("Screen view"), key(Qt::Key_V),
                          call(&TForm1::Screenview1Click, this));
    Proportionalview1 = addItem(m, "Proportionalview1", QStringLiteral("Proportional view"), key(Qt::Key_P),
                                call(&TForm1::Proportionalview1Click, this));
    Proportionalview1->setCheckable(true);
    Proportionalview1->setChecked(true);

    QMenu* position = m->addMenu(QStringLiteral("Position and Size"));
    PositionandSize1 = position->menuAction();
    PositionandSize1->setObjectName(QStringLiteral("PositionandSize1"));
    items_ << PositionandSize1;
    QMenu* horiz = position->addMenu(QStringLiteral("Image Horiz align"));
    ImageHoriz1 = horiz->menuAction();
    ImageHoriz1->setObjectName(QStringLiteral("ImageHoriz1"));
    items_ << ImageHoriz1;
    Left1 = addItem(horiz, "Left1", QStringLiteral("Left"), {}, withSender(&TForm1::Left1Click, this), ihLeft);
    Centre1 = addItem(horiz, "Centre1", QStringLiteral("Centre"), {}, withSender(&TForm1::Left1Click, this), ihCenter);
    Right1 = addItem(horiz, "Right1", QStringLiteral("Right"), {}, withSender(&TForm1::Left1Click, this), ihRight);
    QMenu* vert = position->addMenu(QStringLiteral("Image Vert align"));
    ImageVert1 = vert->menuAction();
    ImageVert1->setObjectName(QStringLiteral("ImageVert1"));
    items_ << ImageVert1;
    op1 = addItem(vert, "op1", QStringLiteral("Top"), {}, withSender(&TForm1::op1Click, this), ivTop);
    Centre2 = addItem(vert, "Centre2", QStringLiteral("Centre"), {}, withSender(&TForm1::op1Click, this), ivCenter);
    Bottom1 = addItem(vert, "Bottom1", QStringLiteral("Bottom"), {}, withSender(&TForm1::op1Click, this), ivBottom);
    for (QAction* radio : {Left1, Centre1, Right1, op1, Centre2, Bottom1}) {
        radio->setCheckable(true);
        // The item's own check toggling runs before its click handler.
        connect(radio, &QAction::triggered, this, [this, radio] { radioItemToggled(radio); });
    }
    Left1->setChecked(true);
    op1->setChecked(true);
    QMenu* setWindow = position->addMenu(QStringLiteral("Set window size"));
    Setwindow1 = setWindow->menuAction();
    Setwindow1->setObjectName(QStringLiteral("Setwindow1"));
    items_ << Setwindow1;
    N640x4801 = addItem(setWindow, "N640x4801", QStringLiteral("640x480"), {}, withSender(&TForm1::N1280x7201Click, this), 640);
    N800x6001 = addItem(setWindow, "N800x6001", QStringLiteral("800x600"), {}, withSender(&TForm1::N1280x7201Click, this), 800);
    N1024x7681 = addItem(setWindow, "N1024x7681", QStringLiteral("1024x768"), {}, withSender(&TForm1::N1280x7201Click, this), 1024);
    N1280x7201 = addItem(setWindow, "N1280x7201", QStringLiteral("1280x720"), {}, withSender(&TForm1::N1280x7201Click, this), 1280);
    Portrait1 = addItem(setWindow, "Portrait1", QStringLiteral("Portrait"), {}, nullptr);
    Portrait1->setCheckable(true);

    Fitwindow1 = addItem(m, "Fitwindow1", QStringLiteral("Fit window"), key(Qt::Key_Home), call(&TForm1::Fitwindow1Click, this));
    Noscrollbars1 = addItem(m, "Noscrollbars1", QStringLiteral("Scrollbars"), key(Qt::Key_End),
                            call(&TForm1::Noscrollbars1Click, this));
    Noscrollbars1->setCheckable(true);
    Noscrollbars1->setChecked(true);
    Switch1 = addItem(m, "Switch1", QStringLiteral("Switch orientation"), key(Qt::Key_O), call(&TForm1::Switch1Click, this));
    Backgroundcolour1 = addItem(m, "Backgroundcolour1", QStringLiteral("Background colour"), {},
                                call(&TForm1::Backgroundcolour1Click, this));
    ransparency1 = addItem(m, "ransparency1", QStringLiteral("Transparency"), {}, call(&TForm1::ransparency1Click, this));
    N1 = addItem(m, "N1", QStringLiteral("-"), {}, nullptr);
    Filelist1 = addItem(m, "Filelist1", QStringLiteral("File list"), key(Qt::Key_PageDown), call(&TForm1::Filelist1Click, this));
    RefreshList = addItem(m, "RefreshList", QStringLiteral("Refresh file list"), {}, call(&TForm1::RefreshListClick, this));
    Save1 = addItem(m, "Save1", QStringLiteral("Save"), key(Qt::Key_S), call(&TForm1::Save1Click, this));
    DONOT = addItem(m, "DONOT", QStringLiteral("Do not overwrite"), {}, nullptr);
    DONOT->setCheckable(true);
    DONOT->setChecked(true);
    SAveas1 = addItem(m, "SAveas1", QStringLiteral("Save as..."), {}, call(&TForm1::SAveas1Click, this));
    N3 = addItem(m, "N3", QStringLiteral("-"), {}, nullptr);
    EXIT1 = addItem(m, "EXIT1", QStringLiteral("EXIT"), key(Qt::Key_Escape), call(&TForm1::EXIT1Click, this));
    Help1 = addItem(m, "Help1", QStringLiteral("Readme "), key(Qt::Key_H), call(&TForm1::Help1Click, this));
}

QList<QAction*> TForm1::MenuItems() const { return items_; }

void TForm1::radioItemToggled(QAction* item)
{
    // A radio item that became checked unchecks the others of its group; the checked
    // one chosen again simply loses its mark.
    if (!item->isChecked())
        return;
    const QList<QAction*> group = (item == Left1 || item == Centre1 || item == Right1)
                                      ? QList<QAction*>{Left1, Centre1, Right1}
                                      : QList<QAction*>{op1, Centre2, Bottom1};
    for (QAction* other : group)
        if (other != item)
            other->setChecked(false);
}

bool TForm1::DispatchShortcut(int key, Qt::KeyboardModifiers modifiers)
{
    if (key == 0 || key == Qt::Key_unknown || key == Qt::Key_Shift || key == Qt::Key_Control ||
        key == Qt::Key_Alt || key == Qt::Key_Meta)
        return false;
    const auto held = modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    const QKeySequence pressed(QKeyCombination(held, static_cast<Qt::Key>(key)));
    for (QAction* item : items_) {
        if (item->shortcut().isEmpty() || item->shortcut() != pressed)
            continue;
        TntPopupMenu1Popup();
        if (item->isEnabled())
            item->trigger();
        return true;
    }
    return false;
}

void TForm1::TntPopupMenu1Popup()
{
    const bool hasPicture = ImageAlign1->Picture()->Graphic() != nullptr;
    const bool shown = hasPicture && TntPanel2->isHidden();
    const bool listHidden = Files->isHidden();
    Resize1->setEnabled(shown);
    Capturewindow1->setEnabled(listHidden);
    Captureimage1->setEnabled(shown && listHidden && TntPanel1->isHidden());
    Clearimage1->setEnabled(shown);
    Save1->setEnabled(shown && !CurrentFile.isEmpty());
    SAveas1->setEnabled(shown);
    Rotateright1->setEnabled(shown);
    Rotateleft1->setEnabled(shown);
    Copy1->setEnabled(shown);
    Resizeto1->setEnabled(shown);
    Fitwindow1->setEnabled(ImageAlign1->Proportional() && shown && listHidden);
    Pasteimage1->setEnabled(ClipboardHasPicture());
    RefreshList->setVisible(!Files->isHidden());
}

QString TForm1::ReadmePath()
{
    // Beside the program, or where an install puts it.
    return InstalledProgramFile(ChangeFileExt(QFileInfo(QCoreApplication::applicationFilePath()).fileName(),
                                              QStringLiteral(".rtf")));
}

void TForm1::Help1Click()
{
    const QString path = ReadmePath();
    QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return;
    try {
        ReadRtfFile(path, Help->document());
        Help->setGeometry(FilesWidth(), 0, ClientWidth() - FilesWidth(), ClientHeight());
        Help->setVisible(Help->isHidden());
        if (!Help->isHidden())
            Help->raise();
        HorzScrollBar->raise();
        VertScrollBar->raise();
    } catch (const Exception& e) {
        ShowMessage(e.Message());
    }
}

void TForm1::HelpKeyDown(int Key, Qt::KeyboardModifiers Shift)
{
    Q_UNUSED(Shift);
    if (Key == Qt::Key_H)
        Help1->trigger();
}

void TForm1::HelpMouseDown(Qt::MouseButton Button)
{
    if (Button == Qt::RightButton)
        Help1->trigger();
}

} // namespace capture
