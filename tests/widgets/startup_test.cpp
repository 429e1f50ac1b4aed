#include "capture/main.h"
#include "desktop/try1.h"
#include "fakeprompts.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {
QApplication* App()
{
    static int argc = 1;
    static char name[] = "startup_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}
}

TEST(Startup, CaptureWindowShowsItsTitle)
{
    App();
    FakePrompts prompts;
    capture::TForm1 form;
    EXPECT_EQ(form.windowTitle(), "Orvane Capture");
    // The first resize notification replaces it with the window-size caption.
    form.show();
    QApplication::processEvents();
    EXPECT_TRUE(form.windowTitle().startsWith("Window size: ")) << form.windowTitle().toStdString();
    EXPECT_TRUE(form.CurrentFile.isEmpty());
    EXPECT_TRUE(form.CurrentFolder.isEmpty());
}

TEST(Startup, DesktopWindowIsBorderlessAndOnTop)
{
    App();
    FakePrompts prompts; // offscreen there are no hot keys, and the refusals are shown
    desktop::TForm1 form;
    form.show();
    EXPECT_EQ(form.windowTitle(), "Screen Vellisk");
    EXPECT_TRUE(form.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(form.size(), QSize(404, 300));
    EXPECT_NEAR(form.windowOpacity(), 180 / 255.0, 0.01);
}
