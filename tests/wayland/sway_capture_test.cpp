// Screen capture in a real Wayland session (scripts/wayland_session.sh): a native Wayland
// client with a known pattern, read through the desktop portal of the session. Skips
// when the session is not there.
#include "capture/main.h"
#include "capture_support.h"
#include "fakeprompts.h"
#include "wayland/sway_bed.h"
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

#include <xcb/xcb.h>

namespace {
using namespace x11support;

const QColor kStripes[8] = {QColor(230, 25, 75),  QColor(60, 180, 75),  QColor(255, 225, 25), QColor(0, 130, 200),
                            QColor(245, 130, 48), QColor(145, 30, 180), QColor(70, 240, 240), QColor(240, 50, 230)};

// The pattern client, tiled by sway over the output new windows open on (the first).
struct PatternClient {
    QProcess process;
    bool ready = false;
    PatternClient()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "wayland");
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TEST_BINARY_DIR "/tests/pattern_client"), {});
        ready = WaitFor([&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, 10000) &&
                process.readLine().trimmed() == "ready";
    }
    ~PatternClient()
    {
        process.terminate();
        process.waitForFinished(2000);
    }
};

// The output the pattern client tiles, in layout coordinates.
QRect PatternOutput() { return QGuiApplication::screenAt(QPoint(0, 0))->geometry(); }

QSize LayoutSize()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(x11->connection())).data;
    return QSize(s->width_in_pixels, s->height_in_pixels);
}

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

QColor StripeAt(int globalX, int outputWidth)
{
    for (int i = 7; i >= 0; --i)
        if (globalX >= outputWidth * i / 8)
            return kStripes[i];
    return kStripes[0];
}

TEST_F(SwayCaptureTest, CaptureWindowOverANativeWaylandWindowTakesItsPattern)
{
    PatternClient client;
    ASSERT_TRUE(client.ready) << client.process.readAllStandardError().toStdString();
    const int outputWidth = PatternOutput().width();

    FakePrompts prompts;
    capture::TForm1 form;
    form.move(200, 150);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Help->hide();
    ASSERT_TRUE(form.DispatchShortcut(Qt::Key_V, Qt::NoModifier)); // Screen view
    form.KeyShaper->UpdateNow();
    FlushWindowSystem();
    // sway, unlike GNOME's and KDE's compositors, does not cut an X11 window by its shape,
    // so the key-coloured hole would show the window's own background there. Its own
    // opacity stands in for the hole: what the portal must then show is the pattern.
    const QByteArray said = RunTool(
        "swaymsg", {QStringLiteral("[id=%1]").arg(form.winId()), QStringLiteral("opacity"), QStringLiteral("0")});
    ASSERT_TRUE(said.contains("\"success\": true")) << said.toStdString();
    QTest::qWait(300);

    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(form.DispatchShortcut(Qt::Key_W, Qt::NoModifier)); // Capture window
    form.ImageAlign1->repaint();
    const double afterPause = clock.nsecsElapsed() / 1e6 - 500;
    EXPECT_TRUE(prompts.boxes.empty()) << prompts.boxes.front().text.toStdString();

    TGraphic* graphic = form.ImageAlign1->Picture()->Graphic();
    ASSERT_NE(graphic, nullptr);
    TBitmap picture;
    picture.Assign(*graphic);
    const QImage img = picture.Image();
    // In the finest output's pixels, as the portal's picture has them.
    const int scale = img.width() / form.ClientWidth();
    ASSERT_GE(scale, 1);
    ASSERT_EQ(img.size(), QSize(form.ClientWidth(), form.ClientHeight()) * scale);
    const QPoint origin = form.mapToGlobal(QPoint(0, 0));
    int bad = 0, probes = 0;
    for (int y = 10; y < form.ClientHeight() - 10; y += 47)
        for (int x = 10; x < form.ClientWidth() - 10; x += 13) {
            const int gx = origin.x() + x;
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
}

} // namespace
