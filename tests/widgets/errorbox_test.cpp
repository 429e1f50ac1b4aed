/*
 * Checks how messages and file filters reach the user: the full stop added to error text,
 * exceptions turned into error boxes, plain messages, and pipe-separated filters rewritten for Qt.
 * Tests that show a box first create a FakePrompts, which collects the boxes, then set the
 * application title that the captions are checked against. Exceptions are tried both in a direct
 * RunGuarded call and in a timer slot wrapped by Guarded, where the event loop has to survive
 * them. The filter tests call plain functions and need no application object.
 */
#include "fakeprompts.h"
#include "imaging/errors.h"
#include "platform/guard.h"
#include "platform/prompts.h"

#include <QApplication>
#include <QTimer>
#include <gtest/gtest.h>

namespace {
// Made on first use and not deleted. QApplication keeps using argc and argv after construction, so
// they are static as well.
QApplication* App()
{
    static int argc = 1;
    static char name[] = "errorbox_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}
}

TEST(ErrorBox, FullStopWhenLastCharacterSortsAfterDot)
{
    // The last character is compared with '.', code 46: '5' is 53 and gets a stop, ',' is 44 and
    // does not. Empty text stays empty.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Disk full", "Disk full."},
        {"Done.", "Done."},
        {"Really!", "Really!"},          // '!' sorts before '.'
        {"(see above)", "(see above)"},  // ')' sorts before '.'
        {"Value 5", "Value 5."},         // digits sort after '.'
        {"Path /", "Path /."},           // '/' sorts right after '.'
        {"Hm,", "Hm,"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorBoxText(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

TEST(ErrorBox, HandlerExceptionShowsErrorBoxAndProgramGoesOn)
{
    App();
    FakePrompts prompts;
    SetApplicationTitle("Orvane Capture");
    bool after = false;
    RunGuarded([] { throw EInvalidGraphic("Cannot read the picture"); });
    after = true;
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].caption, "Orvane Capture");
    EXPECT_EQ(prompts.boxes[0].text, "Cannot read the picture.");
    EXPECT_EQ(prompts.boxes[0].icon, MessageIcon::Error);
    EXPECT_TRUE(after);
}

TEST(ErrorBox, ExceptionFromEventLoopHandlerIsShownAndLoopContinues)
{
    App();
    FakePrompts prompts;
    SetApplicationTitle("Screen Vellisk");
    int ticks = 0;
    QTimer timer;
    // quit() is only reached on the second tick, so exec() returns only if the exception of the
    // first tick was stopped before it left the slot.
    QObject::connect(&timer, &QTimer::timeout, Guarded([&] {
        ++ticks;
        if (ticks == 1)
            throw std::runtime_error("first tick failed");
        if (ticks == 2)
            QApplication::quit();
    }));
    timer.start(1);
    QApplication::exec();
    EXPECT_EQ(ticks, 2);
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].text, "first tick failed.");
    EXPECT_EQ(prompts.boxes[0].caption, "Screen Vellisk");
}

TEST(Messages, PlainMessageHasNoIconAndApplicationCaption)
{
    App();
    FakePrompts prompts;
    SetApplicationTitle("Orvane Capture");
    ShowMessage("C:\\a.jpg\rImage failed to load!");
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].icon, MessageIcon::None);
    EXPECT_EQ(prompts.boxes[0].text, "C:\\a.jpg\rImage failed to load!");
}

TEST(Prompts, PipeFilterBecomesQtFilterWithEachPatternShownOnce)
{
    // Patterns come from the part after the bar, and their copy in the label is dropped. "(x3)" is
    // no pattern and stays.
    struct Case {
        const char* pipes;
        const char* qt;
    } cases[] = {
        {"Bitmap *.bmp|*.bmp|JPEG Image *.jpg|*.jpg", "Bitmap (*.bmp);;JPEG Image (*.jpg)"},
        {"All (*.a;*.b)|*.a;*.b", "All (*.a *.b)"},
        {"All images(*.bmp,*.jpg)|*.bmp;*.jpg|Bitmap (*.bmp)|*.bmp", "All images (*.bmp *.jpg);;Bitmap (*.bmp)"},
        {"Portable Network Graphics|*.png| (*.ged)|*.ged", "Portable Network Graphics (*.png);;(*.ged)"},
        {"Photo (x3) *.jpg *.jpeg|*.jpg;*.jpeg", "Photo (x3) (*.jpg *.jpeg)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QtFilterFromPipes(c.pipes), c.qt) << c.pipes;
    // The extension a type gives a bare name: only a single, plain one.
    EXPECT_EQ(FilterExtension("PNG Image (*.png)"), "png");
    EXPECT_EQ(FilterExtension("All (*.a *.b)"), "");
    EXPECT_EQ(FilterExtension("Any (*)"), "");
    EXPECT_EQ(FilterExtension("Some (*.j?g)"), "");
}
