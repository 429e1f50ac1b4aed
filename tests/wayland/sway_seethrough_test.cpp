// The picture windows' see-through parts in a real Wayland session, as the compositor
// shows them (grim's picture of the output) over a native client with a known pattern.
#include "capture/form2.h"
#include "capture/main.h"
#include "capture_support.h"
#include "desktop_support.h"
#include "fakeprompts.h"
#include "swaybed.h"
#include "x11support.h"

#include "picwindow/tntimage.h"
#include "platform/windowsystem.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

namespace {
using namespace x11support;
using namespace swaybed;

class SwaySeeThroughTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_WAYLAND_BED();
        CaptureTestApp();
    }
};

// Screen Vellisk over the pattern: its white shows the pattern as it is, the rest of its
// picture is blended over it at the window's opacity; with transparency off the white is
// blended too.
TEST_F(SwaySeeThroughTest, ScreenVelliskShowsThePatternThroughItsWhiteAndItsFade)
{
    PatternClient client;
    ASSERT_TRUE(client.ready) << client.process.readAllStandardError().toStdString();
    QTemporaryDir dir;
    FakePrompts prompts;
    desktop::TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QColor red(200, 30, 30);
    // Left half red, right half white: fitted to 404 x 202.
    form.LoadPictureFile(WriteTestPicture(dir.filePath("half.png"), 200, 100, "PNG", red));
    form.SetOpacity(128);
    form.ColorKey()->UpdateNow();
    Settle(400);
    ASSERT_EQ(form.size(), QSize(404, 202));
    const QRect output = OutputOf(form);
    ASSERT_TRUE(output.contains(form.geometry())) << "the window is not on one output";

    struct Case {
        const char* name;
        bool keyed;
    };
    for (const Case& c : {Case{"transparency on", true}, Case{"transparency off", false}}) {
        if (!c.keyed) {
            form.ransparency1Click();
            Settle(400);
        }
        const QImage shot = OutputShot(output);
        ASSERT_EQ(shot.size(), output.size()) << "the pattern's output is at scale 1";
        const QPoint origin = form.mapToGlobal(QPoint(0, 0)) - output.topLeft();
        int bad = 0, worst = 0;
        for (int y = 0; y < form.height(); ++y)
            for (int x = 0; x < form.width(); ++x) {
                if (std::abs(x - form.width() / 2) <= 3) // the halves' edge, smoothed by the stretch
                    continue;
                const QColor beneath = StripeAt(origin.x() + x, output.width());
                const bool white = x > form.width() / 2;
                const QColor want = white && c.keyed ? beneath : Blend(white ? QColor(Qt::white) : red, beneath, 128);
                const int d = Distance(shot.pixelColor(origin + QPoint(x, y)), want);
                worst = std::max(worst, d);
                if (d > 2)
                    ++bad;
            }
        EXPECT_EQ(bad, 0) << c.name << ": worst difference " << worst;
    }
}

// The floating window's white over the main window's see-through panel shows the pattern
// through both windows; its picture is faded to 100 of 255 over it.
TEST_F(SwaySeeThroughTest, TheFloatingWindowsWhiteShowsWhatIsBeneath)
{
    PatternClient client;
    ASSERT_TRUE(client.ready) << client.process.readAllStandardError().toStdString();
    FakePrompts prompts;
    QTemporaryDir dir;
    capture::TForm1 main;
    capture::TForm2 floating{&main, dir.filePath("orvanecapture.png")};
    main.SetFloatingWindow(&floating);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    main.Help->hide();
    ASSERT_TRUE(main.DispatchShortcut(Qt::Key_V, Qt::NoModifier)); // Screen view
    ASSERT_TRUE(main.DispatchShortcut(Qt::Key_D, Qt::NoModifier)); // Orvane
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&floating));
    floating.ColorKey()->UpdateNow();
    Settle(400);

    const QRect output = OutputOf(main);
    ASSERT_TRUE(output.contains(main.geometry())) << "the window is not on one output";
    const QImage shot = OutputShot(output);
    ASSERT_EQ(shot.size(), output.size()) << "the pattern's output is at scale 1";
    const QPoint origin = floating.mapToGlobal(QPoint(0, 0)) - output.topLeft();
    const int outputWidth = output.width();
    ASSERT_TRUE(main.geometry().contains(floating.geometry())) << "the floating window is not over the panel";
    // The white margin of the picture and the window's white ground below it.
    for (QPoint at : {QPoint(3, 3), QPoint(225, 205), QPoint(440, 208)}) {
        const QPoint g = origin + at;
        EXPECT_EQ(shot.pixelColor(g), StripeAt(g.x(), outputWidth)) << at.x() << "," << at.y();
    }
    // The picture's banner, faded over the pattern: neither the pattern nor the banner.
    const QPoint banner = origin + QPoint(225, 160);
    const QColor shown = shot.pixelColor(banner);
    EXPECT_NE(shown, StripeAt(banner.x(), outputWidth));
    EXPECT_GT(Distance(shown, StripeAt(banner.x(), outputWidth)), 20);
}

// Click-through as the user's mouse meets it: a click on Screen Vellisk's picture stays
// with it; with click-through on, the same click reaches the X11 window beneath. (A native
// Wayland window beneath gets no click through an XWayland window, whose surface takes
// every click whatever its X input shape: measured, not asserted.)
TEST_F(SwaySeeThroughTest, ClickThroughLetsTheClickReachAnX11WindowBeneath)
{
    const QString pointer = QStringLiteral(TEST_BINARY_DIR "/tests/pointer_client");
    if (!QFileInfo::exists(pointer))
        GTEST_SKIP() << "no pointer client (it needs libwayland-dev and wayland-scanner at build time)";
    const QSize layout = LayoutSize();
    Beneath beneath(QColor(0, 0, 255));
    beneath.resize(800, 600);
    beneath.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&beneath));
    QTemporaryDir dir;
    FakePrompts prompts;
    desktop::TForm1 form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.LoadPictureFile(WriteTestPicture(dir.filePath("half.png"), 200, 100, "PNG", QColor(255, 0, 0)));
    Settle(400);
    ASSERT_TRUE(beneath.frameGeometry().contains(form.frameGeometry())) << "sway did not stack them";

    // sway places the window once it knows its final size: click where the output shows it.
    form.SetOpacity(255);
    QPoint red;
    ASSERT_TRUE(WaitFor(
        [&] {
            red = form.mapToGlobal(QPoint(60, 60));
            const QRect output = OutputOf(form);
            return OutputShot(output).pixelColor(red - output.topLeft()) == QColor(255, 0, 0);
        },
        3000))
        << "the picture is not on the output where the window says it is";
    auto click = [&] {
        const int before = beneath.clicks;
        RunTool(pointer, {QString::number(red.x()), QString::number(red.y()), QString::number(layout.width()),
                          QString::number(layout.height())});
        WaitFor([&] { return beneath.clicks > before; }, 800);
        return beneath.clicks > before;
    };
    EXPECT_FALSE(click()) << "the click went through without click-through";
    SetClickThrough(&form, true);
    Settle();
    EXPECT_TRUE(click()) << "click-through on, yet the window beneath got no click";
    SetClickThrough(&form, false);
    Settle();
    EXPECT_FALSE(click()) << "click-through off, yet the click went through";
}

} // namespace
