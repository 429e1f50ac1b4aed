// The floating window on a real X server with a window manager: shown by D, see-through
// white over another window, its opacity and top-level status as other clients see them,
// the keyboard handed over by Shift and back by a plain key, dragging, and hiding by L.
#include "capture/form2.h"
#include "capture/main.h"
#include "capture_support.h"
#include "fakeprompts.h"
#include "x11support.h"

#include "imaging/registry.h"
#include "picwindow/tntimage.h"
#include "platform/windowsystem.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

using capture::TForm1;
using capture::TForm2;

namespace {
using namespace x11support;

QApplication* App() { return CaptureTestApp(); }

QString Property(const QWidget& w, const char* name)
{
    return QString::fromUtf8(RunTool("xprop", {"-id", QString::number(w.winId()), name})).trimmed();
}

// Both windows as the program makes them, the main one shown and active.
struct Program {
    FakePrompts prompts;
    QTemporaryDir dir;
    TForm1 main;
    TForm2 floating{&main, dir.filePath("orvanecapture.png")};
    Program()
    {
        main.SetFloatingWindow(&floating);
        main.show();
        main.Help->hide();
        main.activateWindow();
        QTest::qWaitForWindowActive(&main);
        Settle();
    }
    void Key(const char* keys) { RunTool("xdotool", {"key", "--clearmodifiers", keys}); }
    // D in the main window shows the floating window over it.
    bool ShowByD()
    {
        Key("d");
        return WaitFor([&] { return floating.isVisible() && floating.isActiveWindow(); }) &&
               QTest::qWaitForWindowExposed(&floating);
    }
};
} // namespace

TEST(FloatingX11, ShownByDWithSeeThroughWhiteAndItsOpacity)
{
    App();
    Program p;
    Beneath beneath(QColor(0, 0, 255));
    beneath.setGeometry(p.main.geometry().center().x() - 300, p.main.geometry().center().y() - 150, 600, 300);
    beneath.show();
    QTest::qWaitForWindowExposed(&beneath);
    p.main.raise();
    p.main.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&p.main));
    ASSERT_TRUE(p.ShowByD());
    // Over the main window, which is white too; the floating window stays above both.
    beneath.raise();
    p.floating.ColorKey()->UpdateNow();
    Settle(500);

    // The opacity as the window manager and a compositor read it: 100 of 255.
    EXPECT_EQ(Property(p.floating, "_NET_WM_WINDOW_OPACITY"), "_NET_WM_WINDOW_OPACITY(CARDINAL) = 1684300900");
    // The built-in picture (608 x 260 fitted to 451 x 192) on its white ground.
    const QPoint origin = p.floating.mapToGlobal(QPoint(0, 0));
    ASSERT_EQ(p.floating.Image1->PictureRect(), TRect(0, 0, 451, 192));
    // No compositor runs, so painted pixels show at full strength.
    const QColor banner = ScreenColour(origin + QPoint(225, 160));
    EXPECT_GT(banner.red(), 200);
    EXPECT_GT(banner.green(), 150);
    EXPECT_LT(banner.blue(), 140);
    // The white margins of the picture and the window's white ground below it show the
    // window beneath.
    EXPECT_EQ(ScreenColour(origin + QPoint(3, 3)), QColor(0, 0, 255));
    EXPECT_EQ(ScreenColour(origin + QPoint(225, 205)), QColor(0, 0, 255));
    // A click there goes to the window beneath.
    const int before = beneath.clicks;
    const QPoint white = origin + QPoint(225, 205);
    RunTool("xdotool", {"mousemove", QString::number(white.x()), QString::number(white.y()), "click", "1"});
    EXPECT_TRUE(WaitFor([&] { return beneath.clicks > before; }, 1500));
}

TEST(FloatingX11, ATopLevelWindowOfItsOwnThatStaysWhenTheMainWindowIsMinimised)
{
    App();
    Program p;
    ASSERT_TRUE(p.ShowByD());
    EXPECT_EQ(QString::fromUtf8(RunTool("xdotool", {"getwindowname", QString::number(p.floating.winId())})).trimmed(),
              "Orvane");
    EXPECT_TRUE(Property(p.floating, "WM_TRANSIENT_FOR").contains("not found")) << Property(p.floating, "WM_TRANSIENT_FOR").toStdString();
    const QString state = Property(p.floating, "_NET_WM_STATE");
    EXPECT_TRUE(state.contains("_NET_WM_STATE_ABOVE")) << state.toStdString();
    EXPECT_FALSE(state.contains("_NET_WM_STATE_SKIP_TASKBAR")) << state.toStdString();
    EXPECT_TRUE(Property(p.floating, "_NET_WM_WINDOW_TYPE").contains("_NET_WM_WINDOW_TYPE_NORMAL"));

    p.main.showMinimized();
    ASSERT_TRUE(WaitFor([&] { return Property(p.main, "WM_STATE").contains("Iconic"); }));
    Settle();
    EXPECT_TRUE(Property(p.floating, "WM_STATE").contains("Normal")) << Property(p.floating, "WM_STATE").toStdString();
    EXPECT_TRUE(QString::fromUtf8(RunTool("xwininfo", {"-id", QString::number(p.floating.winId())})).contains("IsViewable"));
}

TEST(FloatingX11, ShiftHandsTheKeyboardOverAndAPlainKeyHandsItBack)
{
    App();
    Program p;
    ASSERT_TRUE(p.ShowByD());
    // A plain key in the floating window gives the keyboard back to the main window.
    p.Key("x");
    ASSERT_TRUE(WaitFor([&] { return p.main.isActiveWindow(); }));
    EXPECT_TRUE(p.floating.isVisible());

    // The Shift key alone, pressed in the main window, moves the keyboard over.
    RunTool("xdotool", {"keydown", "shift"});
    EXPECT_TRUE(WaitFor([&] { return p.floating.isActiveWindow(); }));
    // Still held: the arrow keys size and fade the floating window.
    const int width = p.floating.width();
    RunTool("xdotool", {"key", "Down"});
    RunTool("xdotool", {"key", "Left"});
    RunTool("xdotool", {"keyup", "shift"});
    EXPECT_TRUE(WaitFor([&] { return p.floating.width() == width + 5 && p.floating.Opacity() == 95; }));
    EXPECT_TRUE(p.floating.isActiveWindow());
    EXPECT_EQ(Property(p.floating, "_NET_WM_WINDOW_OPACITY"), QStringLiteral("_NET_WM_WINDOW_OPACITY(CARDINAL) = %1")
                                                                   .arg(95u * 0x01010101u));

    // A key without Shift: back to the main window, nothing changed here.
    p.Key("Right");
    EXPECT_TRUE(WaitFor([&] { return p.main.isActiveWindow(); }));
    EXPECT_EQ(p.floating.Opacity(), 95);

    // L hides the floating window and the main window keeps the keyboard.
    RunTool("xdotool", {"keydown", "shift"});
    ASSERT_TRUE(WaitFor([&] { return p.floating.isActiveWindow(); }));
    RunTool("xdotool", {"keyup", "shift"});
    p.Key("l");
    EXPECT_TRUE(WaitFor([&] { return !p.floating.isVisible() && p.main.isActiveWindow(); }));
    EXPECT_TRUE(WaitFor([&] { return !QString::fromUtf8(RunTool("xwininfo", {"-id", QString::number(p.floating.winId())})).contains("IsViewable"); }));
}

TEST(FloatingX11, DraggingThePictureMovesTheWindow)
{
    App();
    Program p;
    ASSERT_TRUE(p.ShowByD());
    Settle(300);
    const QPoint start = p.floating.pos();
    // A point of the banner, which the picture paints, so the press reaches the window.
    const QPoint grip = p.floating.mapToGlobal(QPoint(225, 160));
    RunTool("xdotool", {"mousemove", QString::number(grip.x()), QString::number(grip.y())});
    Settle(100);
    RunTool("xdotool", {"mousedown", "1"});
    Settle(200);
    for (int i = 1; i <= 20; ++i) {
        RunTool("xdotool", {"mousemove", QString::number(grip.x() + i * 5), QString::number(grip.y() + i * 3)});
        QTest::qWait(20);
    }
    RunTool("xdotool", {"mouseup", "1"});
    EXPECT_TRUE(WaitFor([&] { return p.floating.pos() != start; }));
    EXPECT_NEAR(p.floating.pos().x() - start.x(), 100, 12);
    EXPECT_NEAR(p.floating.pos().y() - start.y(), 60, 12);
    EXPECT_TRUE(WaitFor([&] { return QApplication::overrideCursor() == nullptr; }));
}
