// The capture viewer's main window on a real X server: its exact caption, the key colour
// as other clients see it, and files dropped from another program.
#include "capture/main.h"
#include "capture/commandline.h"
#include "fakeprompts.h"
#include "x11support.h"
#include "imagealign/imagealign.h"
#include "imaging/registry.h"
#include "platform/windowsystem.h"
#include "popupcloser.h"
#include "viewchanges.h"
#include "capture_support.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTextEdit>
#include <QTransform>
#include <gtest/gtest.h>

using capture::TForm1;

namespace {
using namespace x11support;
// Each test calls this before it builds a window, because Qt aborts when a QWidget is constructed
// without a QApplication.
QApplication* App() { return CaptureTestApp(); }

// Members are built in order and destroyed in reverse, so the prompts are there before the form's
// constructor runs and outlive its destructor.
struct Shown {
    FakePrompts prompts;
    TForm1 form;
    Shown()
    {
        form.show();
        form.activateWindow();
        // show() only asks the X server to map the window, and the answer comes later as an event.
        // Screen reads and mouse input need the window to be really there.
        QTest::qWaitForWindowExposed(&form);
        form.Help->hide();
        Settle();
    }
};
} // namespace

TEST(CaptureX11, KeyColouredPixelsShowAndPassWhatLiesBeneath)
{
    App();
    QTemporaryDir dir;
    // Left half in the key colour, right half red.
    QImage img(400, 200, QImage::Format_RGB32);
    img.fill(QColor(255, 0, 0));
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 200; ++x)
            img.setPixel(x, y, qRgb(183, 219, 255));
    // PNG is lossless, so the key colour comes back exactly. A format that shifts pixel values
    // could move it off the key.
    ASSERT_TRUE(img.save(dir.filePath("keyed.png")));

    // Green occurs neither in the picture nor in the form's white ground, so a green reading at a
    // sample point must come from this window.
    Beneath beneath(QColor(0, 128, 0));
    Shown s;
    s.form.LoadPicture(s.form.ImageAlign1, dir.filePath("keyed.png"));
    // The sample points below count on the picture at its own 400 x 200 size, one image pixel to
    // one screen pixel.
    s.form.ImageAlign1->SetProportional(false);
    beneath.setGeometry(s.form.geometry());
    beneath.show();
    QTest::qWaitForWindowExposed(&beneath);
    // The window beneath was shown last and may have been put on top, so the form is brought back
    // above it before the screen is read.
    s.form.raise();
    s.form.activateWindow();
    Settle(300);
    s.form.KeyShaper->UpdateNow();
    Settle(500);

    // The exact caption reaches the window manager.
    const QString title = QString::fromUtf8(RunTool("xdotool", {"getwindowname", QString::number(s.form.winId())})).chopped(1);
    // chopped(1) took off only the newline that xdotool prints. Trimming would also lose the
    // leading space, which is part of the caption.
    EXPECT_EQ(title, QStringLiteral(" [400 x 200] [400 x 200] [100] ") + dir.filePath("keyed.png"));

    const QPoint origin = s.form.mapToGlobal(QPoint(0, 0));
    // The first two points are the centres of the 200 pixel wide halves. The third lies outside
    // the 400 x 200 picture, where the form's own background shows.
    const QPoint keyed = origin + QPoint(100, 100), red = origin + QPoint(300, 100), white = origin + QPoint(600, 400);
    EXPECT_EQ(ScreenColour(keyed), QColor(0, 128, 0));
    EXPECT_EQ(ScreenColour(red), QColor(255, 0, 0));
    EXPECT_EQ(ScreenColour(white), QColor(255, 255, 255));

    // Sends a real click through the server and tells whether the window beneath counted it.
    // Comparing with the count before keeps the clicks independent, and a click that does not pass
    // costs the full 800 ms.
    auto click = [&](QPoint at) {
        int before = beneath.clicks;
        RunTool("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
        WaitFor([&] { return beneath.clicks > before; }, 800);
        return beneath.clicks > before;
    };
    // The window beneath comes up once clicked, so it is clicked last.
    EXPECT_FALSE(click(red));
    EXPECT_FALSE(click(white));
    EXPECT_TRUE(click(keyed));
    // The last click may have lifted the window beneath. Left on top, it would give a green
    // reading itself, and the check on the background would prove nothing.
    s.form.raise();
    s.form.activateWindow();

    // The key colour as background makes the area around the picture see-through.
    s.form.SetColor(capture::KeyColor());
    s.form.KeyShaper->UpdateNow();
    Settle(500);
    // The same point read white earlier and the picture has not changed, so the difference comes
    // from the background colour alone.
    EXPECT_EQ(ScreenColour(white), QColor(0, 128, 0));
    EXPECT_TRUE(click(white));
}

TEST(CaptureX11, FilesDroppedFromAnotherProgram)
{
    App();
    QTemporaryDir dir;
    for (const char* n : {"first.png", "second.png"}) {
        QImage img(64, 48, QImage::Format_RGB32);
        img.fill(Qt::blue);
        ASSERT_TRUE(img.save(dir.filePath(n)));
    }
    Shown s;
    // The Tk window spans x from 20 to 180, so a form at 400 leaves the drag source uncovered.
    s.form.move(400, 100);
    Settle(300);
    s.form.Help->show(); // a drop hides the readme

    // A Tk window offering two files by drag and drop.
    const QString script = dir.filePath("source.tcl");
    QFile f(script);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // The braces around %1 and %2 keep each path a single Tcl word, even with spaces in it. The
    // bound script returns the action, the data type and the list of files.
    f.write(QStringLiteral("package require tkdnd\n"
                           "wm geometry . 160x120+20+100\n"
                           "wm title . dragsource\n"
                           "label .l -text drag -bg yellow\n"
                           "pack .l -fill both -expand 1\n"
                           "tkdnd::drag_source register .l DND_Files\n"
                           "bind .l <<DragInitCmd>> {list copy DND_Files [list {%1} {%2}]}\n")
                .arg(dir.filePath("first.png"), dir.filePath("second.png"))
                .toUtf8());
    // Closing flushes the script to disk, which has to happen before wish reads it.
    f.close();
    QProcess wish;
    wish.start("wish", {script});
    ASSERT_TRUE(wish.waitForStarted());
    ASSERT_TRUE(WaitFor([&] { return !RunTool("xdotool", {"search", "--name", "dragsource"}).trimmed().isEmpty(); }, 5000));
    Settle(500);

    // The centre of the Tk window: 20 + 160 / 2 across and 100 + 120 / 2 down.
    const QPoint from(100, 160);
    const QPoint to = s.form.mapToGlobal(QPoint(300, 300));
    RunTool("xdotool", {"mousemove", QString::number(from.x()), QString::number(from.y())});
    Settle(100);
    RunTool("xdotool", {"mousedown", "1"});
    Settle(100);
    // Drag and drop needs pointer motion with the button held, not one jump. The last step, i =
    // 20, lands exactly on the target.
    for (int i = 1; i <= 20; ++i) {
        QPoint p = from + (to - from) * i / 20;
        RunTool("xdotool", {"mousemove", QString::number(p.x()), QString::number(p.y())});
        QTest::qWait(30);
    }
    // The drop target answers the source's position messages, and the source needs that answer
    // before the button goes up.
    Settle(200);
    RunTool("xdotool", {"mouseup", "1"});
    // The result is kept so that wish is ended before the assertion can leave the test.
    const bool loaded = WaitFor([&] { return s.form.CurrentFile == dir.filePath("first.png"); }, 5000);
    wish.kill();
    wish.waitForFinished();
    ASSERT_TRUE(loaded) << "the drop did not arrive";
    EXPECT_TRUE(s.form.Help->isHidden());
    EXPECT_EQ(s.form.Files->count(), 0); // a dropped file leaves the list alone
    EXPECT_EQ(s.form.ImageAlign1->Picture()->Width(), 64);
}

TEST(CaptureX11, HeldShiftShowsTheWindowSize)
{
    App();
    QTemporaryDir dir;
    QImage img(120, 90, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    ASSERT_TRUE(img.save(dir.filePath("a.png")));
    Shown s;
    s.form.LoadPicture(s.form.ImageAlign1, dir.filePath("a.png"));
    const QString picture = QStringLiteral(" [120 x 90] [120 x 90] [100] ") + dir.filePath("a.png");
    ASSERT_EQ(s.form.windowTitle(), picture);
    // The keyboard's state at that moment, as the server reports it.
    RunTool("xdotool", {"keydown", "shift"});
    Settle(200);
    s.form.FormResize();
    // Copied while Shift is still down, since the next FormResize writes the caption anew.
    const QString held = s.form.windowTitle();
    // The key state lives in the X server, not in this process, so Shift would stay down for the
    // tests that follow.
    RunTool("xdotool", {"keyup", "shift"});
    Settle(200);
    EXPECT_EQ(held, QStringLiteral("Window size: %1 x %2").arg(s.form.ClientWidth()).arg(s.form.ClientHeight()));
    s.form.FormResize();
    EXPECT_EQ(s.form.windowTitle(), picture);
}

TEST(CaptureX11, WindowColourShowsAroundAPictureThatNoLongerCoversTheView)
{
    App();
    QTemporaryDir dir;
    // The client area as the X server shows it.
    viewchanges::CheckAll<Shown>(dir.path(), [](TForm1& f) {
        Settle(300);
        const QPoint origin = f.mapToGlobal(QPoint(0, 0));
        // Window 0 stands for the whole screen, so this reads what is really displayed and not
        // what the widget would paint. The fixed format gives the checks one pixel layout.
        return f.screen()->grabWindow(0, origin.x(), origin.y(), f.width(), f.height()).toImage().convertToFormat(
            QImage::Format_RGB32);
    });
}

TEST(CaptureX11, RightClickOpensTheWindowMenuEverywhere)
{
    App();
    QTemporaryDir dir;
    QImage img(400, 300, QImage::Format_RGB32);
    img.fill(Qt::darkCyan);
    ASSERT_TRUE(img.save(dir.filePath("a.png")));
    Shown s;
    TForm1& f = s.form;
    int popups = 0;
    QObject::connect(f.TntPopupMenu1, &QMenu::aboutToShow, [&] { ++popups; });
    auto rightClick = [&](QWidget* w) {
        // An open popup menu grabs the mouse, so it has to be closed before the next click can
        // reach its widget.
        PopupCloser closer(400);
        const QPoint at = w->mapToGlobal(w->rect().center());
        RunTool("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "3"});
        WaitFor([&] { return closer.opened != nullptr; }, 3000);
        return closer.opened;
    };

    // On the empty view: the menu with the enable rules of no picture.
    EXPECT_EQ(rightClick(f.ImageAlign1), f.TntPopupMenu1);
    EXPECT_EQ(popups, 1);
    EXPECT_FALSE(f.Resize1->isEnabled());

    f.LoadPicture(f.ImageAlign1, dir.filePath("a.png"));
    f.Resizeto1Click();
    Settle(200);
    ASSERT_FALSE(f.TntPanel1->isHidden());
    EXPECT_EQ(rightClick(f.ImageAlign1), f.TntPopupMenu1);
    EXPECT_TRUE(f.Resize1->isEnabled());
    // The number field of the resize-to panel: the window's menu, not the field's own.
    EXPECT_EQ(rightClick(f.SpinEdit1), f.TntPopupMenu1);
    // One opening for each of the three right clicks, including the one on the number field, where
    // a Qt line edit would by default show its own menu.
    EXPECT_EQ(popups, 3);
}

TEST(CaptureX11, PortraitPhotoFromACameraShowsUpright)
{
    App();
    QTemporaryDir dir;
    // A portrait picture, red above blue, stored lying on its side as cameras do, with the
    // EXIF orientation (6) that turns it a quarter clockwise to stand up.
    QImage upright(100, 200, QImage::Format_RGB32);
    upright.fill(QColor(220, 20, 20));
    for (int y = 100; y < 200; ++y)
        for (int x = 0; x < 100; ++x)
            upright.setPixel(x, y, qRgb(20, 20, 220));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // A quarter turn to the left makes the stored picture 200 x 100 with red on the left. Turning
    // it clockwise again brings red back to the top.
    ASSERT_TRUE(upright.transformed(QTransform().rotate(-90)).save(&buffer, "JPEG", 95));
    static const unsigned char exif[] = {0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
                                         0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    // A JPEG opens with a two-byte start marker, and the segment goes straight after it. The
    // explicit size is needed because the data contains zero bytes.
    jpeg.insert(2, QByteArray(reinterpret_cast<const char*>(exif), sizeof exif));
    const QString path = dir.filePath("portrait.jpg");
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write(jpeg) == jpeg.size());
    f.close();

    Shown s;
    capture::OpenFromCommandLine(s.form, path);
    s.form.ImageAlign1->SetProportional(false);
    s.form.raise();
    s.form.activateWindow();
    Settle(500);
    const QString title = QString::fromUtf8(RunTool("xdotool", {"getwindowname", QString::number(s.form.winId())}));
    // Ignoring the orientation would give 200 x 100 here.
    EXPECT_TRUE(title.startsWith(QStringLiteral(" [100 x 200]"))) << title.toStdString();

    // JPEG is lossy, so each channel may be off by less than 40. Red and blue stay distinct, as
    // they differ by 200 in two channels.
    auto near = [](QColor c, QColor want) {
        return std::abs(c.red() - want.red()) < 40 && std::abs(c.green() - want.green()) < 40 &&
               std::abs(c.blue() - want.blue()) < 40;
    };
    const QPoint origin = s.form.ImageAlign1->mapToGlobal(QPoint(0, 0));
    // The colours meet at y = 100, so these points sit well inside the upper and lower halves.
    const QColor top = ScreenColour(origin + QPoint(50, 50)), bottom = ScreenColour(origin + QPoint(50, 150));
    EXPECT_TRUE(near(top, QColor(220, 20, 20))) << top.name().toStdString();
    EXPECT_TRUE(near(bottom, QColor(20, 20, 220))) << bottom.name().toStdString();
    // Lying on its side it would also cover this place, right of the upright picture.
    const QColor beside = ScreenColour(origin + QPoint(150, 50));
    EXPECT_FALSE(near(beside, QColor(220, 20, 20)) || near(beside, QColor(20, 20, 220))) << beside.name().toStdString();
}
