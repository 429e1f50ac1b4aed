// Screen view and capture on a real X server: what lies beneath the see-through frame
// becomes the picture, menus leave the screen before it is read, and pictures travel to
// and from other programs through the clipboard.
#include "capture/main.h"
#include "fakeprompts.h"
#include "imagealign/imagealign.h"
#include "imaging/bitmap.h"
#include "imaging/formats/jpeg.h"
#include "imaging/registry.h"
#include "platform/picture_clipboard.h"
#include "platform/screengrab.h"
#include "platform/windowsystem.h"
#include "x11support.h"
#include "capture_support.h"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

using capture::TForm1;

namespace {
using namespace x11support;
QApplication* App() { return CaptureTestApp(); }

// The colour of the pattern at a screen point: 40-pixel squares of four colours.
QColor PatternAt(QPoint global)
{
    static const QColor colours[] = {QColor(0, 160, 0), QColor(20, 40, 200), QColor(250, 200, 0), QColor(120, 0, 90)};
    return colours[((global.x() / 40) % 2) + 2 * ((global.y() / 40) % 2)];
}

// A window painting the pattern in screen coordinates, wherever the manager puts it.
class PatternWindow : public QWidget {
public:
    PatternWindow() { setWindowTitle("pattern"); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        const QPoint origin = mapToGlobal(QPoint(0, 0));
        for (int y = 0; y < height(); ++y)
            for (int x = 0; x < width();) {
                const int run = 40 - (origin.x() + x) % 40;
                p.fillRect(x, y, run, 1, PatternAt(origin + QPoint(x, y)));
                x += run;
            }
    }
};

struct Scene {
    PatternWindow beneath;
    FakePrompts prompts;
    TForm1 form;
    Scene()
    {
        form.move(300, 200);
        form.show();
        QTest::qWaitForWindowExposed(&form);
        form.Help->hide();
        beneath.setGeometry(QRect(form.mapToGlobal(QPoint(-60, -60)), QSize(form.width() + 120, form.height() + 120)));
        beneath.show();
        QTest::qWaitForWindowExposed(&beneath);
        Settle();
        form.raise();
        form.activateWindow();
        Settle();
    }
    QPoint Origin() const { return form.mapToGlobal(QPoint(0, 0)); }
    TGraphic* Graphic() const { return form.ImageAlign1->Picture()->Graphic(); }
    QImage Picture() const
    {
        TBitmap b;
        b.Assign(*Graphic());
        return b.Image().convertToFormat(QImage::Format_RGB32);
    }
    // Sample points of the client area whose pattern colour differs from their neighbours'.
    int Mismatches(const QImage& img, QPoint pictureOffset = QPoint(0, 0)) const
    {
        int bad = 0;
        for (int y = 15; y < form.ClientHeight() - 15; y += 37)
            for (int x = 15; x < form.ClientWidth() - 15; x += 41)
                if (img.pixelColor(pictureOffset + QPoint(x, y)) != PatternAt(Origin() + QPoint(x, y)))
                    ++bad;
        return bad;
    }
};

QByteArray PngOf(const QImage& img)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}
} // namespace

TEST(CaptureGrabX11, ScreenViewThenCaptureWindowTakesWhatLiesBeneath)
{
    App();
    QTemporaryDir dir;
    QImage start(200, 100, QImage::Format_RGB32);
    start.fill(Qt::red);
    ASSERT_TRUE(start.save(dir.filePath("start.jpg")));
    Scene s;
    TForm1& f = s.form;
    f.LoadPicture(f.ImageAlign1, dir.filePath("start.jpg"));
    f.ImageAlign1->SetZoom(150);
    ASSERT_TRUE(f.DispatchShortcut(Qt::Key_V, Qt::NoModifier));
    ASSERT_FALSE(f.TntPanel2->isHidden());
    f.KeyShaper->UpdateNow();
    Settle(400);
    // The frame is see-through: the screen shows the pattern inside the client area.
    EXPECT_EQ(ScreenColour(s.Origin() + QPoint(100, 100)), PatternAt(s.Origin() + QPoint(100, 100)));

    ASSERT_TRUE(f.DispatchShortcut(Qt::Key_W, Qt::NoModifier));
    ASSERT_NE(s.Graphic(), nullptr);
    EXPECT_EQ(QSize(s.Graphic()->Width(), s.Graphic()->Height()), QSize(f.ClientWidth(), f.ClientHeight()));
    // A JPEG picture stays one, holding the new content (within its coding error).
    ASSERT_NE(dynamic_cast<TJPEGImage*>(s.Graphic()), nullptr);
    const QImage shown = s.Picture();
    int far = 0;
    for (int y = 20; y < f.ClientHeight() - 20; y += 40)
        for (int x = 20; x < f.ClientWidth() - 20; x += 40) {
            const QColor want = PatternAt(s.Origin() + QPoint(x, y)), got = shown.pixelColor(x, y);
            if (std::abs(want.red() - got.red()) + std::abs(want.green() - got.green()) + std::abs(want.blue() - got.blue()) > 60)
                ++far;
        }
    EXPECT_EQ(far, 0);
    EXPECT_TRUE(f.TntPanel2->isHidden());
    EXPECT_TRUE(f.CurrentFile.isEmpty());
    EXPECT_EQ(f.ImageAlign1->Zoom(), 100);
    EXPECT_TRUE(f.windowTitle().endsWith(QStringLiteral("[100] "))) << f.windowTitle().toStdString();
    // The clipboard holds the new picture, readable by another program.
    const QImage pasted = QImage::fromData(RunTool("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"}), "PNG");
    EXPECT_EQ(pasted.size(), QSize(f.ClientWidth(), f.ClientHeight()));
    EXPECT_EQ(pasted.pixelColor(100, 100).alpha(), 255);

    // "Screen view" twice captures nothing.
    const QImage before = s.Picture();
    f.Screenview1Click();
    f.Screenview1Click();
    EXPECT_TRUE(f.TntPanel2->isHidden());
    EXPECT_EQ(s.Picture(), before);
}

TEST(CaptureGrabX11, TheMenuThatStartedTheCaptureIsNotInThePicture)
{
    App();
    Scene s;
    TForm1& f = s.form;
    f.Screenview1Click();
    f.KeyShaper->UpdateNow();
    Settle(400);
    QMenu* menu = f.TntPopupMenu1;
    menu->popup(s.Origin() + QPoint(40, 30));
    ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
    Settle(300);
    const QRect item = menu->actionGeometry(f.Capturewindow1);
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, item.center());
    ASSERT_TRUE(WaitFor([&] { return s.Graphic() != nullptr; }, 5000));
    EXPECT_FALSE(menu->isVisible());
    EXPECT_EQ(s.Mismatches(s.Picture()), 0);
}

TEST(CaptureGrabX11, CaptureImageInBothViews)
{
    App();
    QTemporaryDir dir;
    // Key colour all over but a red block at the top left, which stays opaque.
    QImage img(1600, 1000, QImage::Format_RGB32);
    img.fill(capture::KeyColor());
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 80; ++x)
            img.setPixelColor(x, y, Qt::red);
    ASSERT_TRUE(img.save(dir.filePath("keyed.png")));
    Scene s;
    TForm1& f = s.form;

    // Proportional: the picture becomes the size it is drawn at, showing what lay beneath.
    f.LoadPicture(f.ImageAlign1, dir.filePath("keyed.png"));
    f.KeyShaper->UpdateNow();
    Settle(400);
    const TRect drawn = f.ImageAlign1->PictureRect();
    ASSERT_LT(drawn.Width(), 1600);
    f.Captureimage1Click();
    EXPECT_EQ(QSize(s.Graphic()->Width(), s.Graphic()->Height()), QSize(drawn.Width(), drawn.Height()));
    QImage got = s.Picture();
    EXPECT_EQ(got.pixelColor(5, 5), QColor(Qt::red));
    const QPoint inside(drawn.Width() - 30, drawn.Height() - 30);
    EXPECT_EQ(got.pixelColor(inside), PatternAt(s.Origin() + QPoint(drawn.Left, drawn.Top) + inside));
    EXPECT_EQ(f.ImageAlign1->Zoom(), 100);
    EXPECT_EQ(f.CurrentFile, dir.filePath("keyed.png"));

    // Not proportional, scrolled: the picture keeps its size; its visible part is what the
    // screen showed, the rest is as it was.
    f.LoadPicture(f.ImageAlign1, dir.filePath("keyed.png"));
    f.Proportionalview1->trigger();
    ASSERT_FALSE(f.ImageAlign1->Proportional());
    f.HorzScrollBar->setValue(100);
    f.VertScrollBar->setValue(50);
    QApplication::processEvents();
    f.KeyShaper->UpdateNow();
    Settle(400);
    f.Captureimage1Click();
    ASSERT_EQ(QSize(s.Graphic()->Width(), s.Graphic()->Height()), QSize(1600, 1000));
    got = s.Picture();
    EXPECT_EQ(s.Mismatches(got, QPoint(100, 50)), 0);
    EXPECT_EQ(got.pixelColor(5, 5), QColor(Qt::red));
    EXPECT_EQ(got.pixelColor(1590, 990), capture::KeyColor());
}

TEST(CaptureGrabX11, ClipboardWithOtherPrograms)
{
    App();
    Scene s;
    TForm1& f = s.form;
    QImage img(33, 21, QImage::Format_RGB32);
    img.fill(Qt::magenta);
    TBitmap b;
    b.SetImage(img.convertToFormat(QImage::Format_BGR888), TPixelFormat::pf24bit);
    f.ImageAlign1->Picture()->SetGraphic(&b);
    f.Copy1Click();
    const QByteArray targets = RunTool("xclip", {"-selection", "clipboard", "-t", "TARGETS", "-o"});
    EXPECT_TRUE(targets.contains("image/png")) << targets.toStdString();
    EXPECT_TRUE(targets.contains("image/bmp")) << targets.toStdString();
    const QImage back = QImage::fromData(RunTool("xclip", {"-selection", "clipboard", "-t", "image/png", "-o"}), "PNG");
    ASSERT_EQ(back.size(), QSize(33, 21));
    EXPECT_EQ(back.pixelColor(3, 3), QColor(Qt::magenta));

    // Text from another program: nothing to paste.
    f.CurrentFile = QStringLiteral("/tmp/x.png");
    RunTool("xclip", {"-selection", "clipboard", "-i"}, "some words");
    ASSERT_TRUE(WaitFor([] { return !QApplication::clipboard()->ownsClipboard(); }));
    Settle(200);
    f.TntPopupMenu1Popup();
    EXPECT_FALSE(f.Pasteimage1->isEnabled());
    f.Pasteimage1Click();
    EXPECT_EQ(s.Graphic()->Width(), 33);

    // A PNG from another program is pasted.
    QImage other(45, 12, QImage::Format_RGB32);
    other.fill(QColor(10, 200, 30));
    RunTool("xclip", {"-selection", "clipboard", "-t", "image/png", "-i"}, PngOf(other));
    ASSERT_TRUE(WaitFor([] { return ClipboardHasPicture(); }));
    ASSERT_TRUE(f.DispatchShortcut(Qt::Key_V, Qt::ControlModifier));
    ASSERT_EQ(s.Graphic()->Width(), 45);
    EXPECT_EQ(s.Picture().pixelColor(2, 2), QColor(10, 200, 30));
    EXPECT_TRUE(f.CurrentFile.isEmpty());
    // Taking the clipboard back lets the helper go.
    f.Copy1Click();
}

TEST(CaptureGrabX11, ScreenCopyOffTheScreenIsBlack)
{
    App();
    PatternWindow w;
    w.setGeometry(0, 0, 400, 300);
    w.show();
    QTest::qWaitForWindowExposed(&w);
    Settle();
    TBitmap grab;
    CopyScreenRect(Rect(-50, -40, 150, 60), &grab);
    ASSERT_EQ(grab.Width(), 200);
    ASSERT_EQ(grab.Height(), 100);
    EXPECT_EQ(grab.PixelFormat(), TPixelFormat::pf32bit);
    EXPECT_FALSE(grab.AlphaDefined());
    EXPECT_TRUE(LastScreenCopyUsedSharedMemory());
    QImage seen = grab.Image().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(seen.pixelColor(10, 10), QColor(Qt::black));
    EXPECT_EQ(seen.pixelColor(120, 10), QColor(Qt::black));
    const QPoint on = w.mapToGlobal(QPoint(60, 20));
    EXPECT_EQ(seen.pixelColor(on + QPoint(50, 40)), PatternAt(on));
    // Inside one monitor the copy is the shared segment itself, and a later copy does not
    // disturb an earlier one still held.
    TBitmap first, second;
    CopyScreenRect(Rect(on.x(), on.y(), on.x() + 40, on.y() + 40), &first);
    const QImage kept = first.Image().copy();
    w.move(w.pos() + QPoint(40, 0));
    Settle();
    CopyScreenRect(Rect(on.x(), on.y(), on.x() + 40, on.y() + 40), &second);
    EXPECT_TRUE(LastScreenCopyUsedSharedMemory());
    EXPECT_EQ(first.Image(), kept);
    EXPECT_NE(second.Image().constBits(), first.Image().constBits());
    // Beyond the right and bottom edges as well.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    CopyScreenRect(Rect(screen.right() - 9, screen.bottom() - 9, screen.right() + 11, screen.bottom() + 11), &grab);
    ASSERT_EQ(grab.Width(), 20);
    EXPECT_EQ(grab.Image().convertToFormat(QImage::Format_RGB32).pixelColor(15, 15), QColor(Qt::black));
    CopyScreenRect(Rect(5, 5, 5, 9), &grab);
    EXPECT_TRUE(grab.Empty());
}
