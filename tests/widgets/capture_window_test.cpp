// The capture viewer's main window: caption, loading, folder browsing, view settings,
// menu enable rules and shortcut dispatch.
#include "capture/main.h"
#include "fakeprompts.h"
#include "imagealign/imagealign.h"
#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/registry.h"
#include "popupcloser.h"
#include "viewchanges.h"
#include "capture_support.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QContextMenuEvent>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QScrollBar>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

using capture::TForm1;

namespace {
QApplication* App() { return CaptureTestApp(); }

void WritePng(const QString& path, int w, int h, QColor c = Qt::red)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    ASSERT_TRUE(img.save(path, "PNG")) << path.toStdString();
}

void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A shown main window with prompts that never block.
struct Window {
    FakePrompts prompts;
    TForm1 form;
    Window()
    {
        form.show();
        form.Help->hide();
    }
    QString Caption() const { return form.windowTitle(); }
    bool HasPicture() const { return form.ImageAlign1->Picture()->Graphic() != nullptr; }
};
} // namespace

TEST(CaptureWindow, StartsWithTheFixedProperties)
{
    App();
    FakePrompts prompts;
    TForm1 form;
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Orvane Capture"));
    EXPECT_EQ(form.size(), QSize(947, 670));
    EXPECT_EQ(form.font().family(), QStringLiteral("Tahoma"));
    EXPECT_EQ(form.font().pixelSize(), 13);
    EXPECT_EQ(form.Color(), QColor(Qt::white));
    EXPECT_EQ(capture::KeyColor(), QColor(183, 219, 255));
    EXPECT_TRUE(form.CurrentFolder.isEmpty());
    EXPECT_TRUE(form.CurrentFile.isEmpty());
    EXPECT_TRUE(form.ImageAlign1->Proportional());
    EXPECT_EQ(form.ImageAlign1->Zoom(), 100);
    EXPECT_TRUE(form.Files->isHidden());
    EXPECT_TRUE(form.TntPanel1->isHidden());
    EXPECT_TRUE(form.TntPanel2->isHidden());
    EXPECT_EQ(form.SaveDialogFilter,
              QStringLiteral("Bitmap *.bmp|*.bmp|JPEG Image *.jpg|*.jpg|PNG Image *.png|*.png|GIF Image "
                             "*.gif|*.gif|EMF Image *.emf|*.emf"));
    // Components in creation order: later ones lie above earlier ones.
    const QObjectList kids = form.children();
    auto at = [&](QObject* o) { return kids.indexOf(o); };
    EXPECT_LT(at(form.ImageAlign1), at(form.TntPanel1));
    EXPECT_LT(at(form.TntPanel1), at(form.Files));
    EXPECT_LT(at(form.Files), at(form.TntPanel2));
    EXPECT_LT(at(form.TntPanel2), at(form.Help));
}

TEST(CaptureWindow, CaptionThroughLoadsFailuresAndClears)
{
    App();
    QTemporaryDir dir;
    const QString a = dir.filePath("a.png"), broken = dir.filePath("broken.png");
    WritePng(a, 800, 600);
    WriteFile(broken, "not a png at all");
    Window w;
    // No picture: the window size caption.
    w.form.FormResize();
    EXPECT_EQ(w.Caption(), QStringLiteral("Window size: 947 x 670"));

    w.form.LoadPicture(w.form.ImageAlign1, a);
    EXPECT_EQ(w.form.CurrentFile, a);
    EXPECT_EQ(w.Caption(), QStringLiteral(" [800 x 600] [800 x 600] [100] ") + a);
    EXPECT_TRUE(w.prompts.boxes.empty());

    // A file that does not decode: the message, and the old picture and path stay.
    w.form.LoadPicture(w.form.ImageAlign1, broken);
    ASSERT_EQ(w.prompts.boxes.size(), 1u);
    EXPECT_EQ(w.prompts.boxes[0].text, broken + QChar(13) + QStringLiteral("Image failed to load!"));
    EXPECT_EQ(w.prompts.boxes[0].icon, MessageIcon::None);
    EXPECT_EQ(w.form.CurrentFile, a);
    EXPECT_EQ(w.form.ImageAlign1->Picture()->Width(), 800);
    EXPECT_EQ(w.Caption(), QStringLiteral(" [800 x 600] [800 x 600] [100] ") + a);

    // A missing file: the open error goes back to the caller, nothing changes.
    const QString missing = dir.filePath("missing.png");
    try {
        w.form.LoadPicture(w.form.ImageAlign1, missing);
        ADD_FAILURE() << "no open error";
    } catch (const Exception& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot open file \"%1\". ").arg(missing)))
            << e.Message().toStdString();
    }
    EXPECT_EQ(w.form.CurrentFile, a);
    EXPECT_EQ(w.prompts.boxes.size(), 1u);

    // A picture without a file ends the caption with "] ".
    w.form.CurrentFile.clear();
    w.form.UpdateCaption();
    EXPECT_EQ(w.Caption(), QStringLiteral(" [800 x 600] [800 x 600] [100] "));

    // Emptying the view: the caption keeps its text until the next resize.
    w.form.CurrentFile = a;
    w.form.ImageAlign1->Picture()->SetGraphic(nullptr);
    EXPECT_EQ(w.Caption(), QStringLiteral(" [800 x 600] [800 x 600] [100] "));
    w.form.FormResize();
    EXPECT_EQ(w.Caption(), QStringLiteral("Window size: 947 x 670"));
    // Ctrl+Z brings the last loaded file back.
    w.form.FormKeyDown(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(w.HasPicture());
    EXPECT_EQ(w.Caption(), QStringLiteral(" [800 x 600] [800 x 600] [100] ") + a);
}

TEST(CaptureWindow, ShiftAndTheFileListShowTheWindowSize)
{
    App();
    QTemporaryDir dir;
    const QString a = dir.filePath("a.png");
    WritePng(a, 100, 50);
    Window w;
    w.form.LoadPicture(w.form.ImageAlign1, a);
    ASSERT_EQ(w.Caption(), QStringLiteral(" [100 x 50] [100 x 50] [100] ") + a);

    // A zoom change while Shift is held: the caption update reads the keyboard then.
    QTest::keyClick(&w.form, Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.form.ImageAlign1->Zoom(), 101);
    EXPECT_EQ(w.Caption(), QStringLiteral("Window size: 947 x 670"));
    QTest::keyClick(&w.form, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(w.Caption(), QStringLiteral(" [100 x 50] [100 x 50] [100] ") + a);

    // The see-through panel, and the file list's 275 pixels.
    w.form.TntPanel2->show();
    w.form.FormResize();
    EXPECT_EQ(w.Caption(), QStringLiteral("Window size: 947 x 670"));
    w.form.Filelist1Click();
    EXPECT_EQ(w.Caption(), QStringLiteral("Window size: 672 x 670"));
    w.form.TntPanel2->hide();
    w.form.Filelist1Click();
    EXPECT_TRUE(w.form.Files->isHidden());
    EXPECT_EQ(w.Caption(), QStringLiteral(" [100 x 50] [100 x 50] [100] ") + a);
}

TEST(CaptureWindow, FilesOfKindsOutsideTheFixedTableLoadThroughTheRegistry)
{
    App();
    QTemporaryDir dir;
    // A portable pixmap: the registry reads it, the fixed table does not know it.
    const QString ppm = dir.filePath("p.ppm");
    WriteFile(ppm, QByteArray("P6\n3 2\n255\n") + QByteArray(18, '\x40'));
    Window w;
    w.form.LoadPicture(w.form.ImageAlign1, ppm);
    EXPECT_TRUE(w.prompts.boxes.empty());
    EXPECT_EQ(w.form.CurrentFile, ppm);
    EXPECT_EQ(w.form.ImageAlign1->Picture()->Width(), 3);
    // No reader at all: the load-failure message, nothing changes, the caption included
    // (here the window size shown while the see-through panel was up).
    const QString odd = dir.filePath("x.qqq");
    WriteFile(odd, "data");
    w.form.TntPanel2->show();
    w.form.FormResize();
    w.form.TntPanel2->hide();
    const QString caption = w.Caption();
    ASSERT_TRUE(caption.startsWith(QStringLiteral("Window size: ")));
    w.form.LoadPicture(w.form.ImageAlign1, odd);
    ASSERT_EQ(w.prompts.boxes.size(), 1u);
    EXPECT_EQ(w.prompts.boxes[0].text, odd + QChar(13) + QStringLiteral("Image failed to load!"));
    EXPECT_EQ(w.form.CurrentFile, ppm);
    EXPECT_EQ(w.form.ImageAlign1->Picture()->Width(), 3);
    EXPECT_EQ(w.Caption(), caption);
}

TEST(CaptureWindow, ListingRules)
{
    App();
    QTemporaryDir dir;
    const QString d = dir.path();
    for (const char* name : {"a.JPG", "b.png", "c.txt", ".x.jpg", "e.jp", "f.pn", "noext", "g.Gif"})
        WriteFile(d + "/" + name, "x");
    ASSERT_TRUE(QDir(d).mkdir("folder.png"));
    ASSERT_TRUE(QDir(d).mkdir("plainfolder"));
    QStringList list{"kept"};
    TForm1::ListPictureFiles(d, list);
    // Appended, never cleared; in the order NTFS keeps (upper-cased code units).
    EXPECT_EQ(list, (QStringList{"kept", "a.JPG", "b.png", "e.jp", "f.pn", "folder.png", "g.Gif"}));
    // With a trailing separator the same names come.
    QStringList again;
    TForm1::ListPictureFiles(d + "/", again);
    EXPECT_EQ(again, list.mid(1));
    // A folder that cannot be read lists nothing.
    QStringList none;
    TForm1::ListPictureFiles(d + "/nothing-here", none);
    EXPECT_TRUE(none.isEmpty());

    EXPECT_TRUE(TForm1::IsDirectory(d));
    EXPECT_FALSE(TForm1::IsDirectory(d + "/b.png"));
    EXPECT_TRUE(TForm1::IsDirectory(d + "/unknown name")); // the failure value has every bit set
}

TEST(CaptureWindow, SteppingWrapsAround)
{
    App();
    QTemporaryDir dir;
    for (int i = 0; i < 3; ++i)
        WritePng(dir.filePath(QStringLiteral("p%1.png").arg(i)), 10 + i, 10);
    Window w;
    w.prompts.fileAnswers.push_back(dir.path());
    w.form.Folder1Click();
    EXPECT_EQ(w.prompts.lastTitle, QStringLiteral("Select Folder"));
    EXPECT_EQ(w.form.CurrentFolder, dir.path() + "/");
    ASSERT_EQ(w.form.Files->count(), 3);
    EXPECT_EQ(w.form.Files->currentRow(), 0);
    EXPECT_EQ(w.form.CurrentFile, dir.filePath("p0.png"));

    struct Step {
        int key;
        int row;
    };
    // Down from the last entry goes to the first, Up from the first to the last.
    const Step steps[] = {{Qt::Key_Down, 1}, {Qt::Key_Down, 2}, {Qt::Key_Down, 0},
                          {Qt::Key_Up, 2},   {Qt::Key_Up, 1},   {Qt::Key_Up, 0}};
    for (const Step& s : steps) {
        QTest::keyClick(&w.form, static_cast<Qt::Key>(s.key));
        EXPECT_EQ(w.form.Files->currentRow(), s.row);
        EXPECT_EQ(w.form.CurrentFile, dir.filePath(QStringLiteral("p%1.png").arg(s.row)));
        EXPECT_EQ(w.form.ImageAlign1->Picture()->Width(), 10 + s.row);
    }
    // With a modifier held, or while the readme shows, the arrows do not step.
    QTest::keyClick(&w.form, Qt::Key_Down, Qt::AltModifier);
    EXPECT_EQ(w.form.Files->currentRow(), 0);
    w.form.Help->show();
    QTest::keyClick(&w.form, Qt::Key_Down);
    EXPECT_EQ(w.form.Files->currentRow(), 0);
    w.form.Help->hide();

    // One entry: both keys reload it.
    QTemporaryDir single;
    WritePng(single.filePath("only.png"), 7, 7);
    w.prompts.fileAnswers.push_back(single.path() + "/");
    w.form.Folder1Click();
    ASSERT_EQ(w.form.Files->count(), 1);
    for (Qt::Key k : {Qt::Key_Down, Qt::Key_Up}) {
        w.form.ImageAlign1->Picture()->SetGraphic(nullptr);
        QTest::keyClick(&w.form, k);
        EXPECT_EQ(w.form.Files->currentRow(), 0);
        EXPECT_TRUE(w.HasPicture());
    }
}

TEST(CaptureWindow, ClickingAFileListEntryLoadsIt)
{
    App();
    QTemporaryDir dir;
    for (int i = 0; i < 3; ++i)
        WritePng(dir.filePath(QStringLiteral("p%1.png").arg(i)), 10 + i, 10);
    Window w;
    TForm1& f = w.form;
    w.prompts.fileAnswers.push_back(dir.path());
    f.Folder1Click();
    f.Filelist1Click();
    ASSERT_FALSE(f.Files->isHidden());
    ASSERT_EQ(f.Files->count(), 3);
    auto click = [&](int row) {
        const QPoint at = f.Files->visualItemRect(f.Files->item(row)).center();
        QTest::mouseClick(f.Files->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    click(2);
    EXPECT_EQ(f.Files->currentRow(), 2);
    EXPECT_EQ(f.CurrentFile, dir.filePath("p2.png"));
    EXPECT_EQ(f.ImageAlign1->Picture()->Width(), 12);
    EXPECT_TRUE(w.prompts.boxes.empty());

    // An entry deleted meanwhile: the open error reaches the general error box, the
    // picture and its path stay.
    QFile::remove(dir.filePath("p1.png"));
    click(1);
    ASSERT_EQ(w.prompts.boxes.size(), 1u);
    EXPECT_EQ(w.prompts.boxes[0].icon, MessageIcon::Error);
    EXPECT_TRUE(w.prompts.boxes[0].text.startsWith(QStringLiteral("Cannot open file \"%1\"").arg(dir.filePath("p1.png"))))
        << w.prompts.boxes[0].text.toStdString();
    EXPECT_EQ(f.CurrentFile, dir.filePath("p2.png"));
    EXPECT_EQ(f.ImageAlign1->Picture()->Width(), 12);
}

TEST(CaptureWindow, RightClickOnTheNumberFieldOpensTheWindowMenu)
{
    App();
    QTemporaryDir dir;
    WritePng(dir.filePath("a.png"), 400, 300);
    Window w;
    TForm1& f = w.form;
    f.LoadPicture(f.ImageAlign1, dir.filePath("a.png"));
    f.Resizeto1->trigger();
    ASSERT_FALSE(f.TntPanel1->isHidden());
    PopupCloser closer(50);
    QWidget* fields[] = {f.SpinEdit1, f.SpinEdit1->findChild<QLineEdit*>()};
    for (QWidget* field : fields) {
        ASSERT_NE(field, nullptr);
        closer.opened = nullptr;
        const QPoint at = field->rect().center();
        QContextMenuEvent e(QContextMenuEvent::Mouse, at, field->mapToGlobal(at));
        QApplication::sendEvent(field, &e);
        QTest::qWait(120);
        EXPECT_EQ(closer.opened, f.TntPopupMenu1) << field->metaObject()->className();
    }
}

// The files ahead are read while the user looks at a picture; one changed or broken since
// shows as it is now.
TEST(CaptureWindow, SteppingShowsFilesAsTheyAreNow)
{
    App();
    QTemporaryDir dir;
    for (int i = 0; i < 3; ++i) {
        QImage img(40 + i, 30, QImage::Format_RGB32);
        img.fill(Qt::darkCyan);
        ASSERT_TRUE(img.save(dir.filePath(QStringLiteral("p%1.jpg").arg(i)), "JPEG"));
    }
    Window w;
    w.form.DropFileTarget1Drop({dir.path()});
    ASSERT_EQ(w.form.CurrentFile, dir.filePath("p0.jpg"));
    QTest::qWait(300); // time to read p1 and p2 ahead
    QImage wider(64, 30, QImage::Format_RGB32);
    wider.fill(Qt::darkRed);
    ASSERT_TRUE(wider.save(dir.filePath("p1.jpg"), "JPEG"));
    WriteFile(dir.filePath("p2.jpg"), "\xFF\xD8\xFF broken now");

    QTest::keyClick(&w.form, Qt::Key_Down);
    EXPECT_EQ(w.form.CurrentFile, dir.filePath("p1.jpg"));
    EXPECT_EQ(w.form.ImageAlign1->Picture()->Width(), 64);
    QTest::qWait(300);
    QTest::keyClick(&w.form, Qt::Key_Down);
    EXPECT_FALSE(w.HasPicture());
    ASSERT_EQ(w.prompts.boxes.size(), 1u);
    EXPECT_TRUE(w.prompts.boxes[0].text.endsWith(QStringLiteral("Image failed to load!")));
    // Back the other way, unchanged files come from the reading ahead.
    QTest::qWait(300);
    QTest::keyClick(&w.form, Qt::Key_Up);
    EXPECT_EQ(w.form.CurrentFile, dir.filePath("p1.jpg"));
    EXPECT_EQ(w.form.ImageAlign1->Picture()->Width(), 64);
    QTest::qWait(300);
    QTest::keyClick(&w.form, Qt::Key_Up);
    EXPECT_EQ(w.form.ImageAlign1->Picture()->Width(), 40);
}

TEST(CaptureWindow, FoldersWithoutPicturesAndFailedEntries)
{
    App();
    QTemporaryDir dir, empty;
    WritePng(dir.filePath("a.png"), 5, 5);
    WriteFile(dir.filePath("b.png"), "broken");
    Window w;
    w.form.LoadPicture(w.form.ImageAlign1, dir.filePath("a.png"));
    // A folder without pictures empties the list and keeps picture and path.
    w.prompts.fileAnswers.push_back(empty.path());
    w.form.Folder1Click();
    EXPECT_EQ(w.form.Files->count(), 0);
    EXPECT_EQ(w.form.CurrentFolder, empty.path() + "/");
    EXPECT_TRUE(w.HasPicture());
    EXPECT_EQ(w.form.CurrentFile, dir.filePath("a.png"));
    // Cancelling the dialog changes nothing.
    w.form.Folder1Click();
    EXPECT_EQ(w.form.CurrentFolder, empty.path() + "/");

    // Stepping onto an entry that fails leaves the view empty and the path at the last good file.
    w.prompts.fileAnswers.push_back(dir.path());
    w.form.Folder1Click();
    ASSERT_EQ(w.form.Files->count(), 2);
    w.form.ShowNext();
    EXPECT_FALSE(w.HasPicture());
    EXPECT_EQ(w.form.CurrentFile, dir.filePath("a.png"));
    EXPECT_EQ(w.prompts.boxes.size(), 1u);
}

TEST(CaptureWindow, DropsAndRefresh)
{
    App();
    QTemporaryDir dir, other;
    for (const char* n : {"a.png", "b.png", "c.png"})
        WritePng(dir.filePath(n), 20, 20);
    WritePng(other.filePath("z.png"), 30, 30);
    Window w;
    w.form.Help->show();
    w.form.DropFileTarget1Drop({dir.path()});
    EXPECT_TRUE(w.form.Help->isHidden());
    EXPECT_EQ(w.form.CurrentFolder, dir.path() + "/");
    EXPECT_EQ(w.form.Files->count(), 3);
    EXPECT_EQ(w.form.CurrentFile, dir.filePath("a.png"));

    // A dropped file shows alone; the list and folder stay, and Down continues in the list.
    w.form.DropFileTarget1Drop({other.filePath("z.png"), dir.filePath("c.png")});
    EXPECT_EQ(w.form.CurrentFile, other.filePath("z.png"));
    EXPECT_EQ(w.form.Files->count(), 3);
    w.form.ShowNext();
    EXPECT_EQ(w.form.CurrentFile, dir.filePath("b.png"));

    // An error in the drop handler goes back to the drop target: a name that opens but
    // cannot be read (permissions do not stop the administrator these tests may run as).
    EXPECT_THROW(w.form.DropFileTarget1Drop({QStringLiteral("/proc/self/mem")}), Exception);
    EXPECT_EQ(w.form.CurrentFolder, dir.path() + "/");

    // Refresh keeps the selected name, compared without letter case.
    WritePng(dir.filePath("0first.png"), 9, 9);
    w.form.RefreshListClick();
    EXPECT_EQ(w.form.Files->count(), 4);
    EXPECT_EQ(w.form.Files->currentItem()->text(), QStringLiteral("b.png"));
    EXPECT_EQ(w.form.CurrentFile, dir.filePath("b.png"));
    // After the selected file is deleted: re-read, nothing selected, picture kept.
    QFile::remove(dir.filePath("b.png"));
    w.form.RefreshListClick();
    EXPECT_EQ(w.form.Files->count(), 3);
    EXPECT_EQ(w.form.Files->currentItem(), nullptr);
    EXPECT_TRUE(w.HasPicture());
    // With no selection it does nothing at all.
    WritePng(dir.filePath("new.png"), 9, 9);
    w.form.RefreshListClick();
    EXPECT_EQ(w.form.Files->count(), 3);

    // An unknown name counts as a folder: it becomes the folder, the list empties.
    const QString unknown = dir.filePath("no such thing");
    w.form.DropFileTarget1Drop({unknown});
    EXPECT_EQ(w.form.CurrentFolder, unknown + "/");
    EXPECT_EQ(w.form.Files->count(), 0);
    EXPECT_TRUE(w.HasPicture());
    EXPECT_TRUE(w.prompts.boxes.empty());
}

TEST(CaptureWindow, DropEventRefusesWhatTheHandlerFailsOn)
{
    App();
    QTemporaryDir dir;
    WritePng(dir.filePath("a.png"), 20, 20);
    Window w;
    auto drop = [&](const QString& path) {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(path)});
        QDragEnterEvent enter(QPoint(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w.form, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent ev(QPointF(100, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w.form, &ev);
        return ev.isAccepted();
    };
    EXPECT_TRUE(drop(dir.filePath("a.png")));
    EXPECT_EQ(w.form.CurrentFile, dir.filePath("a.png"));
    EXPECT_FALSE(drop(QStringLiteral("/proc/self/mem")));
    EXPECT_TRUE(w.prompts.boxes.empty()); // refused silently
    EXPECT_EQ(w.form.CurrentFile, dir.filePath("a.png"));
}

TEST(CaptureWindow, EnableTable)
{
    App();
    QTemporaryDir dir;
    WritePng(dir.filePath("a.png"), 20, 20);
    Window w;
    TForm1& f = w.form;
    QApplication::clipboard()->setText(QStringLiteral("only text"));

    struct Case {
        const char* what;
        bool picture, seeThrough, fileList, resizePanel, proportional, currentFile;
        // Resize, Capture window, Capture image, Clear, Save, Save as, Rotate right,
        // Rotate left, Copy, Resize to, Fit window
        const char* enabled;
    };
    const Case cases[] = {
        {"nothing", false, false, false, false, true, false, "01000000000"},
        {"picture", true, false, false, false, true, true, "11111111111"},
        {"picture without file", true, false, false, false, true, false, "11110111111"},
        {"see-through panel", true, true, false, false, true, true, "01000000000"},
        {"file list", true, false, true, false, true, true, "10011111110"},
        {"resize-to panel", true, false, false, true, true, true, "11011111111"},
        {"not proportional", true, false, false, false, false, true, "11111111110"},
        {"list and panel", true, true, true, false, true, true, "00000000000"},
    };
    QList<QAction*> order{f.Resize1, f.Capturewindow1, f.Captureimage1, f.Clearimage1,
                          f.Save1,   f.SAveas1,        f.Rotateright1,  f.Rotateleft1,
                          f.Copy1,   f.Resizeto1,      f.Fitwindow1};
    for (const Case& c : cases) {
        if (c.picture)
            f.LoadPicture(f.ImageAlign1, dir.filePath("a.png"));
        else
            f.ImageAlign1->Picture()->SetGraphic(nullptr);
        f.CurrentFile = c.currentFile ? dir.filePath("a.png") : QString();
        f.TntPanel2->setVisible(c.seeThrough);
        if (f.Files->isHidden() == c.fileList)
            f.Filelist1Click();
        f.TntPanel1->setVisible(c.resizePanel);
        f.ImageAlign1->SetProportional(c.proportional);
        f.TntPopupMenu1Popup();
        QString got;
        for (QAction* a : order)
            got += a->isEnabled() ? '1' : '0';
        EXPECT_EQ(got.toStdString(), std::string(c.enabled)) << c.what;
        EXPECT_EQ(f.RefreshList->isVisible(), c.fileList) << c.what;
        EXPECT_FALSE(f.Pasteimage1->isEnabled()) << c.what;
        // Items outside the table are never disabled.
        for (QAction* a : {f.Folder1, f.Logo1, f.Screenview1, f.Proportionalview1, f.Filelist1, f.EXIT1, f.Help1})
            EXPECT_TRUE(a->isEnabled()) << c.what << " " << a->objectName().toStdString();
    }
    QImage img(4, 4, QImage::Format_RGB32);
    img.fill(Qt::blue);
    QApplication::clipboard()->setImage(img);
    f.TntPopupMenu1Popup();
    EXPECT_TRUE(f.Pasteimage1->isEnabled());
}

TEST(CaptureWindow, MenuItemsInOrderWithKeys)
{
    App();
    Window w;
    struct Item {
        const char* name;
        const char* caption;
        QKeySequence key;
    };
    const Item expected[] = {
        {"Folder1", "Select folder", QKeySequence(Qt::Key_F)},
        {"Resize1", "Resize", QKeySequence(Qt::Key_R)},
        {"Resizeto1", "Resize to...", QKeySequence(Qt::Key_T)},
        {"Rotateright1", "Rotate right", QKeySequence(Qt::Key_Left)},
        {"Rotateleft1", "Rotate left", QKeySequence(Qt::Key_Right)},
        {"Capturewindow1", "Capture window", QKeySequence(Qt::Key_W)},
        {"Captureimage1", "Capture image", QKeySequence(Qt::Key_I)},
        {"Copy1", "Copy image", QKeySequence(Qt::CTRL | Qt::Key_C)},
        {"Clearimage1", "Clear image", QKeySequence(Qt::CTRL | Qt::Key_X)},
        {"Pasteimage1", "Paste image", QKeySequence(Qt::CTRL | Qt::Key_V)},
        {"N2", "", {}},
        {"Logo1", "Orvane", QKeySequence(Qt::Key_D)},
        {"Screenview1", "Screen view", QKeySequence(Qt::Key_V)},
        {"Proportionalview1", "Proportional view", QKeySequence(Qt::Key_P)},
        {"PositionandSize1", "Position and Size", {}},
        {"ImageHoriz1", "Image Horiz align", {}},
        {"Left1", "Left", {}},
        {"Centre1", "Centre", {}},
        {"Right1", "Right", {}},
        {"ImageVert1", "Image Vert align", {}},
        {"op1", "Top", {}},
        {"Centre2", "Centre", {}},
        {"Bottom1", "Bottom", {}},
        {"Setwindow1", "Set window size", {}},
        {"N640x4801", "640x480", {}},
        {"N800x6001", "800x600", {}},
        {"N1024x7681", "1024x768", {}},
        {"N1280x7201", "1280x720", {}},
        {"Portrait1", "Portrait", {}},
        {"Fitwindow1", "Fit window", QKeySequence(Qt::Key_Home)},
        {"Noscrollbars1", "Scrollbars", QKeySequence(Qt::Key_End)},
        {"Switch1", "Switch orientation", QKeySequence(Qt::Key_O)},
        {"Backgroundcolour1", "Background colour", {}},
        {"ransparency1", "Transparency", {}},
        {"N1", "", {}},
        {"Filelist1", "File list", QKeySequence(Qt::Key_PageDown)},
        {"RefreshList", "Refresh file list", {}},
        {"Save1", "Save", QKeySequence(Qt::Key_S)},
        {"DONOT", "Do not overwrite", {}},
        {"SAveas1", "Save as...", {}},
        {"N3", "", {}},
        {"EXIT1", "EXIT", QKeySequence(Qt::Key_Escape)},
        {"Help1", "Readme ", QKeySequence(Qt::Key_H)},
    };
    const QList<QAction*> items = w.form.MenuItems();
    ASSERT_EQ(items.size(), static_cast<qsizetype>(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(items[i]->objectName().toStdString(), expected[i].name);
        EXPECT_EQ(items[i]->text().toStdString(), expected[i].caption) << expected[i].name;
        EXPECT_EQ(items[i]->shortcut(), expected[i].key) << expected[i].name;
    }
    // Submenu entries sit in their submenus.
    EXPECT_TRUE(w.form.ImageHoriz1->menu()->actions().contains(w.form.Centre1));
    EXPECT_TRUE(w.form.Setwindow1->menu()->actions().contains(w.form.Portrait1));
    EXPECT_EQ(w.form.N1024x7681->data().toInt(), 1024);
    EXPECT_EQ(w.form.Bottom1->data().toInt(), 2);
    EXPECT_TRUE(w.form.Proportionalview1->isChecked());
    EXPECT_TRUE(w.form.Noscrollbars1->isChecked());
    EXPECT_TRUE(w.form.DONOT->isChecked());
    EXPECT_FALSE(w.form.Portrait1->isChecked());
}

TEST(CaptureWindow, ShortcutsAreConsumedEvenWhenDisabled)
{
    App();
    QTemporaryDir dir;
    for (const char* n : {"a.png", "b.png"})
        WritePng(dir.filePath(n), 20, 20);
    Window w;
    TForm1& f = w.form;
    int keysSeenByList = 0;
    struct Counter : QObject {
        int& n;
        explicit Counter(int& count) : n(count) {}
        bool eventFilter(QObject*, QEvent* e) override
        {
            // Modifier keys pressed on their own are not counted.
            if (e->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(e)->key() != Qt::Key_Shift &&
                static_cast<QKeyEvent*>(e)->key() != Qt::Key_Control)
                ++n;
            return false;
        }
    } counter(keysSeenByList);
    f.Files->installEventFilter(&counter);

    // No picture: the Left arrow belongs to "Rotate right", disabled; it reaches nobody.
    int popups = 0;
    QObject::connect(f.TntPopupMenu1, &QMenu::aboutToShow, [&] { ++popups; });
    QTest::keyClick(f.Files, Qt::Key_Left);
    EXPECT_EQ(keysSeenByList, 0);
    EXPECT_FALSE(f.Rotateright1->isEnabled()); // the enable rules ran first

    // S with an empty current file: disabled and consumed.
    f.ImageAlign1->Picture()->SetGraphic(nullptr);
    QTest::keyClick(f.Files, Qt::Key_S);
    EXPECT_EQ(keysSeenByList, 0);
    EXPECT_FALSE(f.Save1->isEnabled());

    // A shortcut inside a submenu-less item with a check mark toggles it.
    QTest::keyClick(&f, Qt::Key_End);
    EXPECT_FALSE(f.Noscrollbars1->isChecked());
    QTest::keyClick(&f, Qt::Key_P);
    EXPECT_FALSE(f.Proportionalview1->isChecked());
    EXPECT_FALSE(f.ImageAlign1->Proportional());
    EXPECT_TRUE(f.Noscrollbars1->isChecked()); // proportional view shows the bars again
    QTest::keyClick(&f, Qt::Key_P);
    EXPECT_TRUE(f.ImageAlign1->Proportional());

    // Other keys go to the window's key handler and then on to the focused control.
    w.prompts.fileAnswers.push_back(dir.path());
    QTest::keyClick(&f, Qt::Key_F);
    ASSERT_EQ(f.Files->count(), 2);
    keysSeenByList = 0;
    QTest::keyClick(f.Files, Qt::Key_Down);
    EXPECT_EQ(keysSeenByList, 1);
    EXPECT_EQ(f.CurrentFile, dir.filePath("b.png"));
    // Shift+S is not the S shortcut: it reaches the list too.
    QTest::keyClick(f.Files, Qt::Key_S, Qt::ShiftModifier);
    EXPECT_EQ(keysSeenByList, 2);
    EXPECT_EQ(popups, 0); // shortcut dispatch runs the enable rules without opening the menu
}

TEST(CaptureWindow, ShiftHandOverAndZoomKeys)
{
    App();
    QTemporaryDir dir;
    WritePng(dir.filePath("a.png"), 400, 300);
    Window w;
    TForm1& f = w.form;
    int handOvers = 0;
    f.ShiftHandOver = [&](int, Qt::KeyboardModifiers) { ++handOvers; };
    f.LoadPicture(f.ImageAlign1, dir.filePath("a.png"));
    f.ImageAlign1->SetProportional(false);
    f.Proportionalview1->setChecked(false);

    // One key event, so the modifier keys' own presses do not count.
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers mods) {
        QKeyEvent e(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(&f, &e);
    };
    press(Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.ImageAlign1->Zoom(), 99);
    EXPECT_EQ(handOvers, 1);
    press(Qt::Key_Shift, Qt::ShiftModifier); // Shift itself hands over too
    EXPECT_EQ(handOvers, 2);
    QTest::keyClick(&f, Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(&f, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(f.ImageAlign1->Zoom(), 101);
    EXPECT_EQ(f.windowTitle(), QStringLiteral(" [404 x 303] [400 x 300] [101] ") + dir.filePath("a.png"));
    QTest::keyClick(&f, Qt::Key_Home, Qt::ControlModifier);
    EXPECT_EQ(f.ImageAlign1->Zoom(), 100);
    f.ImageAlign1->SetZoom(1);
    QTest::keyClick(&f, Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(f.ImageAlign1->Zoom(), 1);
    EXPECT_EQ(handOvers, 2);
    // While the readme shows, the key handler does nothing, Shift included.
    f.Help->show();
    press(Qt::Key_Down, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(f.ImageAlign1->Zoom(), 1);
    EXPECT_EQ(handOvers, 2);
}

TEST(CaptureWindow, ScrollingFollowsThePictureSize)
{
    App();
    QTemporaryDir dir;
    WritePng(dir.filePath("big.png"), 2000, 1500);
    Window w;
    TForm1& f = w.form;
    f.LoadPicture(f.ImageAlign1, dir.filePath("big.png"));
    // Proportional: no ranges, the wheel moves nothing.
    EXPECT_EQ(f.HorzRange(), 0);
    EXPECT_EQ(f.VertRange(), 0);
    EXPECT_TRUE(f.VertScrollBar->isHidden());
    f.TntFormMouseWheel(Qt::NoModifier, -120);
    EXPECT_EQ(f.ImageAlign1->pos(), QPoint(0, 0));

    f.Proportionalview1->trigger();
    ASSERT_FALSE(f.ImageAlign1->Proportional());
    EXPECT_EQ(f.HorzRange(), 2000);
    EXPECT_EQ(f.VertRange(), 1500);
    ASSERT_FALSE(f.VertScrollBar->isHidden());
    ASSERT_FALSE(f.HorzScrollBar->isHidden());
    EXPECT_EQ(f.ImageAlign1->size(), QSize(2000, 1500));
    const int cw = f.ClientWidth(), ch = f.ClientHeight();
    EXPECT_LT(cw, 947);
    EXPECT_LT(ch, 670);

    struct Wheel {
        Qt::KeyboardModifiers mods;
        int delta;
        QPoint pos;
    };
    const Wheel turns[] = {
        {Qt::NoModifier, -120, QPoint(0, -120)},
        {Qt::NoModifier, -120, QPoint(0, -240)},
        {Qt::ShiftModifier, -120, QPoint(-120, -240)},
        {Qt::NoModifier, 1000, QPoint(-120, 0)},                        // kept at 0
        {Qt::ShiftModifier, -100000, QPoint(-(2000 - cw), 0)},          // kept at the end
        {Qt::NoModifier, -100000, QPoint(-(2000 - cw), -(1500 - ch))},
    };
    for (const Wheel& t : turns) {
        f.TntFormMouseWheel(t.mods, t.delta);
        EXPECT_EQ(f.ImageAlign1->pos(), t.pos) << t.delta;
    }
    // The last picture column is drawn at the client's right edge.
    EXPECT_EQ(f.ImageAlign1->geometry().right() + 1, cw);

    // Hidden scroll bars: positions back at 0; "Proportional view" shows them again.
    f.Noscrollbars1->trigger();
    EXPECT_TRUE(f.VertScrollBar->isHidden());
    EXPECT_EQ(f.ImageAlign1->pos(), QPoint(0, 0));
    f.Proportionalview1->trigger();
    EXPECT_TRUE(f.Noscrollbars1->isChecked());
    EXPECT_EQ(f.VertRange(), 0);
}

TEST(CaptureWindow, WindowSizeCommands)
{
    App();
    QTemporaryDir dir;
    WritePng(dir.filePath("a.png"), 400, 200);
    Window w;
    TForm1& f = w.form;
    struct Preset {
        QAction* item;
        bool portrait;
        QSize client;
    };
    const Preset presets[] = {{f.N640x4801, false, {640, 480}},  {f.N800x6001, false, {800, 600}},
                              {f.N1024x7681, true, {768, 1024}}, {f.N1280x7201, false, {1280, 720}},
                              {f.N640x4801, true, {480, 640}}};
    for (const Preset& p : presets) {
        f.Portrait1->setChecked(p.portrait);
        p.item->trigger();
        EXPECT_EQ(QSize(f.ClientWidth(), f.ClientHeight()), p.client) << p.item->objectName().toStdString();
    }
    // Switch orientation twice gives the size back.
    f.Switch1->trigger();
    EXPECT_EQ(QSize(f.ClientWidth(), f.ClientHeight()), QSize(640, 480));
    f.Switch1->trigger();
    EXPECT_EQ(QSize(f.ClientWidth(), f.ClientHeight()), QSize(480, 640));

    // Fit window wraps the drawn picture.
    f.LoadPicture(f.ImageAlign1, dir.filePath("a.png"));
    f.Fitwindow1Click();
    EXPECT_EQ(QSize(f.ClientWidth(), f.ClientHeight()), QSize(400, 200));

    // Alignment: radio items, and the checked one chosen again loses its mark.
    f.Right1->trigger();
    EXPECT_EQ(f.ImageAlign1->ImageHAlign(), ihRight);
    EXPECT_FALSE(f.Left1->isChecked());
    EXPECT_TRUE(f.Right1->isChecked());
    f.Right1->trigger();
    EXPECT_FALSE(f.Right1->isChecked());
    EXPECT_EQ(f.ImageAlign1->ImageHAlign(), ihRight);
    f.Bottom1->trigger();
    EXPECT_EQ(f.ImageAlign1->ImageVAlign(), ivBottom);
    EXPECT_FALSE(f.op1->isChecked());

    // Background colour through the colour dialog; cancelling keeps it.
    w.prompts.colorAnswers.push_back(capture::KeyColor());
    f.Backgroundcolour1->trigger();
    EXPECT_EQ(f.Color(), capture::KeyColor());
    f.Backgroundcolour1->trigger();
    EXPECT_EQ(f.Color(), capture::KeyColor());
    EXPECT_EQ(w.prompts.asked.count("color"), 2);

    f.ransparency1->trigger();
    EXPECT_TRUE(f.ImageAlign1->Transparent());
}

// What the window's back buffer holds once the pending paints have run.
QImage Painted(TForm1& f)
{
    QTest::qWait(30);
    return f.screen()->grabWindow(f.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(CaptureWindow, WindowColourShowsAroundAPictureThatNoLongerCoversTheView)
{
    App();
    QTemporaryDir dir;
    viewchanges::CheckAll<Window>(dir.path(), Painted);
}

TEST(CaptureWindow, ReadmePanelToggles)
{
    App();
    const QString readme = TForm1::ReadmePath();
    // The program's own path with ".rtf" in place of its extension.
    const QFileInfo program(QCoreApplication::applicationFilePath());
    ASSERT_EQ(readme, program.path() + QLatin1Char('/') + program.completeBaseName() + QStringLiteral(".rtf"));
    QFile::remove(readme);
    {
        // Started without a readme: no panel, no message; H and the item do nothing.
        FakePrompts prompts;
        TForm1 form;
        form.show();
        EXPECT_TRUE(form.Help->isHidden());
        EXPECT_EQ(form.Help->toPlainText(), QStringLiteral("Help"));
        QTest::keyClick(&form, Qt::Key_H);
        EXPECT_TRUE(form.Help->isHidden());
        form.Help1Click();
        EXPECT_TRUE(form.Help->isHidden());
        EXPECT_TRUE(prompts.boxes.empty());
    }
    WriteFile(readme, "{\\rtf1\\ansi {\\b Keys} and commands\\par}");
    {
        FakePrompts prompts;
        TForm1 form; // shows the readme at start
        form.show();
        EXPECT_FALSE(form.Help->isHidden());
        EXPECT_TRUE(form.Help->toPlainText().startsWith(QStringLiteral("Keys and commands")));
        // While it shows, the key handler ignores keys, menu shortcuts still work.
        QTest::keyClick(&form, Qt::Key_H);
        EXPECT_TRUE(form.Help->isHidden());
        QTest::keyClick(&form, Qt::Key_H);
        EXPECT_FALSE(form.Help->isHidden());
        // Shift+H in the panel hides it; a right click does too.
        QTest::keyClick(form.Help, Qt::Key_H, Qt::ShiftModifier);
        EXPECT_TRUE(form.Help->isHidden());
        form.Help1Click();
        QTest::mouseClick(form.Help->viewport(), Qt::RightButton);
        EXPECT_TRUE(form.Help->isHidden());
        // Only the right button hides it.
        form.Help1Click();
        ASSERT_FALSE(form.Help->isHidden());
        QTest::mouseClick(form.Help->viewport(), Qt::LeftButton);
        EXPECT_FALSE(form.Help->isHidden());
    }
    QFile::remove(readme);
}
