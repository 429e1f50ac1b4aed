// Screen capture in a real Wayland session (scripts/wayland_session.sh): a native Wayland
// client with a known pattern, read through the desktop portal of the session. Skips
// when the session is not there.
#include "capture/main.h"
#include "capture_support.h"
#include "fakeprompts.h"
#include "swaybed.h"
#include "x11support.h"

#include "imagealign/imagealign.h"
#include "imaging/bitmap.h"
#include "imaging/registry.h"
#include "platform/portal/portalscreenshot.h"
#include "platform/portal/session.h"
#include "platform/screengrab.h"
#include "platform/windowsystem.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <functional>

namespace {
using namespace x11support;
using namespace swaybed;

// The output the pattern client tiles, in layout coordinates.
QRect PatternOutput() { return QGuiApplication::screenAt(QPoint(0, 0))->geometry(); }

class SwayCaptureTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_WAYLAND_BED();
        CaptureTestApp();
    }
};

TEST_F(SwayCaptureTest, ThePortalShowsANativeWaylandWindowThatXwaylandCannotSee)
{
    PatternClient client;
    ASSERT_TRUE(client.ready) << client.process.readAllStandardError().toStdString();
    const QSize layout = LayoutSize();
    ASSERT_FALSE(layout.isEmpty());
    const int outputWidth = PatternOutput().width();

    PortalPicture shot = TakePortalScreenshot(QDBusConnection::sessionBus(), 20000);
    ASSERT_EQ(shot.status, PortalPicture::Taken) << shot.detail.toStdString();
    // The picture has the finest output's scale.
    const int scale = shot.image.width() / layout.width();
    ASSERT_GE(scale, 1);
    EXPECT_EQ(shot.image.size(), layout * scale);
    std::cout << "portal answered in " << LastPortalAnswerMs() << " ms\n";

    FakePrompts prompts;
    TBitmap bitmap;
    const QRect rect(0, 100, outputWidth, 200);
    ASSERT_TRUE(CopyScreenRectThroughPortal(rect, layout, &bitmap, 20000));
    QImage got = bitmap.Image().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(got.size(), rect.size() * scale);
    for (int i = 0; i < 8; ++i) {
        const int x = outputWidth * i / 8 + outputWidth / 16;
        EXPECT_EQ(QColor(got.pixel(x * scale, 100 * scale)), kStripes[i]) << "stripe " << i;
    }
    EXPECT_TRUE(prompts.boxes.empty());

    // What the X server holds there is not the pattern: the reason for the portal road.
    QImage root = QGuiApplication::primaryScreen()->grabWindow(0, outputWidth / 16, 200, 1, 1).toImage();
    EXPECT_NE(QColor(root.pixel(0, 0)), kStripes[0]);
}

// A picture in the portal's pixels (scale of them a side for each layout pixel) against
// what the layout shows, want(layout point within the picture). At scale 1 every pixel is
// the screen's own; enlarged, the compositor smooths each layout pixel with its
// neighbours, so only pixels whose neighbours all want the same colour are compared (and
// the picture's rim, whose outer neighbours it does not hold, is not).
int PixelsOff(const QImage& img, int scale, const std::function<QColor(QPoint)>& want, int* compared)
{
    const int w = img.width() / scale, h = img.height() / scale;
    int bad = 0;
    *compared = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QColor colour = want(QPoint(x, y));
            bool sure = true;
            if (scale > 1) {
                sure = x > 0 && y > 0 && x < w - 1 && y < h - 1;
                for (int v = -1; v <= 1 && sure; ++v)
                    for (int u = -1; u <= 1 && sure; ++u)
                        sure = want(QPoint(x + u, y + v)) == colour;
            }
            if (!sure)
                continue;
            for (int d = 0; d < scale * scale; ++d) {
                ++*compared;
                if (img.pixelColor(x * scale + d % scale, y * scale + d / scale) != colour)
                    ++bad;
            }
        }
    return bad;
}

// A picture of the client area's size, left half one colour and right half another.
void Show(capture::TForm1& form, QColor left, QColor right)
{
    QImage img(form.ClientWidth(), form.ClientHeight(), QImage::Format_RGB32);
    img.fill(right);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width() / 2; ++x)
            img.setPixelColor(x, y, left);
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetImage(img, TPixelFormat::pf32bit);
    form.ImageAlign1->Picture()->AdoptGraphic(std::move(bitmap));
    form.ImageAlign1->repaint();
}

// The main window as the user starts it, without its readme.
void ShowWindow(capture::TForm1& form)
{
    form.resize(600, 400);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Help->hide();
}

QImage PictureOf(capture::TForm1& form)
{
    TGraphic* graphic = form.ImageAlign1->Picture()->Graphic();
    if (!graphic)
        return {};
    TBitmap picture;
    picture.Assign(*graphic);
    return picture.Image().convertToFormat(QImage::Format_RGB32);
}

// The see-through panel shows the native window beneath, with nothing done for the
// program that a user's desktop would not do: "Capture window", then, after the user moved
// the window, "Capture image" both take the pattern beneath the window's new place.
TEST_F(SwayCaptureTest, CaptureWindowOverANativeWaylandWindowTakesItsPattern)
{
    PatternClient client;
    ASSERT_TRUE(client.ready) << client.process.readAllStandardError().toStdString();
    const int outputWidth = PatternOutput().width();

    FakePrompts prompts;
    capture::TForm1 form;
    ASSERT_NO_FATAL_FAILURE(ShowWindow(form));
    // A picture of its own first, so a capture of the window's last buffer cannot pass.
    const QColor dark(10, 20, 30);
    Show(form, dark, dark);
    Settle(300);
    ASSERT_TRUE(form.DispatchShortcut(Qt::Key_V, Qt::NoModifier)); // Screen view

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(form.DispatchShortcut(Qt::Key_W, Qt::NoModifier)); // Capture window
    form.ImageAlign1->repaint();
    const double afterPause = clock.nsecsElapsed() / 1e6 - 500;
    EXPECT_TRUE(prompts.boxes.empty()) << prompts.boxes.front().text.toStdString();

    QImage img = PictureOf(form);
    // In the finest output's pixels, as the portal's picture has them.
    const int scale = img.width() / form.ClientWidth();
    ASSERT_GE(scale, 1);
    ASSERT_EQ(img.size(), QSize(form.ClientWidth(), form.ClientHeight()) * scale);
    const QPoint first = form.mapToGlobal(QPoint(0, 0));
    int bad = 0, probes = 0;
    for (int y = 10; y < form.ClientHeight() - 10; y += 47)
        for (int x = 10; x < form.ClientWidth() - 10; x += 13) {
            const int gx = first.x() + x;
            // Stay off the stripes' edges, where a scaled output might blend.
            if (gx % (outputWidth / 8) < 3 || gx % (outputWidth / 8) > outputWidth / 8 - 3)
                continue;
            ++probes;
            if (img.pixelColor(x * scale, y * scale) != StripeAt(gx, outputWidth))
                ++bad;
        }
    EXPECT_GT(probes, 50);
    EXPECT_EQ(bad, 0) << "of " << probes << " probes";
    EXPECT_TRUE(form.TntPanel2->isHidden());
    // Reported, not asserted: a busy machine would make a time limit fail at random. The
    // wait for the portal is the desktop's; reading, cropping and showing are ours.
    std::cout << "capture after the pause: " << afterPause << " ms; the portal's answer: " << LastPortalAnswerMs()
              << " ms\n";

    // The user moves the window by half a stripe and more, so the pattern beneath differs.
    // sway centres a floating X11 window that asks to move itself; the user moves it with
    // sway's own move command, which is what its key bindings and mouse drags run.
    const QPoint target = first + QPoint(outputWidth / 16 + 7, 31);
    const QByteArray said = RunTool("swaymsg", {QStringLiteral("[id=%1]").arg(form.winId()), "move", "position",
                                                QString::number(target.x()), QString::number(target.y())});
    ASSERT_TRUE(said.contains("\"success\": true")) << said.toStdString();
    ASSERT_TRUE(WaitFor([&] { return form.mapToGlobal(QPoint(0, 0)) != first; }, 3000)) << "the window did not move";
    Settle(200);
    const QPoint second = form.mapToGlobal(QPoint(0, 0));
    // "Capture image" takes the picture as it shows: its key-coloured left half shows the
    // pattern beneath the window's new place, its dark right half stays.
    Show(form, capture::KeyColor(), dark);
    ASSERT_TRUE(form.DispatchShortcut(Qt::Key_I, Qt::NoModifier)); // Capture image
    img = PictureOf(form);
    ASSERT_EQ(img.size(), QSize(form.ClientWidth(), form.ClientHeight()) * scale);
    const int half = form.ClientWidth() / 2;
    auto shownAt = [&](QPoint place) {
        return [&, place](QPoint p) { return p.x() < half ? StripeAt(place.x() + p.x(), outputWidth) : dark; };
    };
    int compared = 0;
    EXPECT_EQ(PixelsOff(img, scale, shownAt(second), &compared), 0)
        << "after the move to " << second.x() << "," << second.y() << ", of " << compared;
    EXPECT_GT(compared, img.width() * img.height() / 2);
    EXPECT_NE(PixelsOff(img, scale, shownAt(first), &compared), 0) << "the pattern of the place before the move";
}

// At actual size ("Proportional view" off) the picture shows one pixel a point of the view:
// "Capture image" draws what lies beneath onto it where it shows, in the picture's own
// pixels, whatever the scale of the portal's picture.
TEST_F(SwayCaptureTest, CaptureImageAtActualSizeKeepsThePicturesOwnPixels)
{
    PatternClient client;
    ASSERT_TRUE(client.ready) << client.process.readAllStandardError().toStdString();
    const int outputWidth = PatternOutput().width();

    FakePrompts prompts;
    capture::TForm1 form;
    ASSERT_NO_FATAL_FAILURE(ShowWindow(form));
    ASSERT_TRUE(form.DispatchShortcut(Qt::Key_P, Qt::NoModifier)); // Proportional view
    ASSERT_FALSE(form.ImageAlign1->Proportional());
    const QColor dark(10, 20, 30);
    Show(form, capture::KeyColor(), dark);
    Settle(300);
    const QSize size(form.ClientWidth(), form.ClientHeight());
    const QPoint origin = form.mapToGlobal(QPoint(0, 0));

    ASSERT_TRUE(form.DispatchShortcut(Qt::Key_I, Qt::NoModifier)); // Capture image
    EXPECT_TRUE(prompts.boxes.empty());
    const QImage img = PictureOf(form);
    ASSERT_EQ(img.size(), size);
    const int half = size.width() / 2;
    auto want = [&](QPoint p) { return p.x() < half ? StripeAt(origin.x() + p.x(), outputWidth) : dark; };
    // Where a point and its neighbours show one colour, the picture has it exactly; at the
    // stripes' edges a scaled portal picture is smoothed.
    int bad = 0, compared = 0;
    for (int y = 1; y < img.height() - 1; ++y)
        for (int x = 1; x < img.width() - 1; ++x) {
            const QColor colour = want(QPoint(x, y));
            if (want(QPoint(x - 1, y)) != colour || want(QPoint(x + 1, y)) != colour)
                continue;
            ++compared;
            if (img.pixelColor(x, y) != colour)
                ++bad;
        }
    EXPECT_GT(compared, img.width() * img.height() * 9 / 10);
    EXPECT_EQ(bad, 0) << "of " << compared;
}

} // namespace
