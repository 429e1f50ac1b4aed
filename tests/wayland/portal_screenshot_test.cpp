// Screen copies through the desktop portal, against a portal of our own on a private bus:
// the picture of the answer read, mapped and cropped; refusals, a missing portal and a
// file that is no picture, each with what the user is told.
#include "capture/main.h"
#include "capture_support.h"
#include "fakeprompts.h"
#include "portalsupport.h"

#include "imagealign/imagealign.h"
#include "imaging/bitmap.h"
#include "platform/guard.h"
#include "platform/portal/portalscreenshot.h"
#include "platform/portal/session.h"
#include "platform/screengrab.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QUrl>
#include <gtest/gtest.h>

#include <functional>

namespace {
using portalsupport::FakePortal;
using portalsupport::PrivateBus;

// Quadrants of four colours, so any misplaced crop shows.
QImage Quadrants(QSize size)
{
    // A new QImage holds undefined pixels, so the four fills below must cover it completely.
    QImage img(size, QImage::Format_RGB32);
    QPainter p(&img);
    // The halves round down and the right and bottom fills take the remainder: a width of 5 gives
    // columns 0-1 on the left and 2-4 on the right, with no gap.
    const int w = size.width() / 2, h = size.height() / 2;
    p.fillRect(0, 0, w, h, QColor(200, 0, 0));
    p.fillRect(w, 0, size.width() - w, h, QColor(0, 200, 0));
    p.fillRect(0, h, w, size.height() - h, QColor(0, 0, 200));
    p.fillRect(w, h, size.width() - w, size.height() - h, QColor(200, 200, 0));
    return img;
}

// Gives each test a portal on its own bus connection, built but not yet started. A test sets the
// answer it wants and then calls Start itself, so one that never does runs without this portal's
// service.
class PortalScreenshotTest : public ::testing::Test {
protected:
    // QDBusConnection has no default constructor, so this names a connection that does not exist
    // until SetUp puts the real one in its place.
    QDBusConnection portalBus{QStringLiteral("unset")};
    std::unique_ptr<FakePortal> portal;
    QTemporaryDir dir;

    void SetUp() override
    {
        PrivateBus::Instance();
        CaptureTestApp();
        REQUIRE_PRIVATE_BUS();
        // Qt keeps connections by name, so the counter gives each test a name of its own and
        // TearDown can drop exactly that one.
        static int n = 0;
        portalBus = PrivateBus::Instance().Connect(QStringLiteral("shot-portal-%1").arg(++n));
        portal = std::make_unique<FakePortal>(portalBus);
        // Notes are shown once per run. Forgetting them lets each test count its boxes from zero,
        // whatever ran before it.
        ForgetShownNotes();
    }
    void TearDown() override
    {
        // The portal works on this connection, so it goes first and the connection's name is given
        // up after it.
        portal.reset();
        QDBusConnection::disconnectFromBus(portalBus.name());
    }
    QString WritePicture(const QImage& img)
    {
        // The name is fixed, so a second call within one test overwrites the first picture. The
        // folder lies under the system's temporary path, which the removal test relies on.
        QString path = dir.filePath(QStringLiteral("shot.png"));
        img.save(path, "PNG");
        return path;
    }
};

TEST_F(PortalScreenshotTest, TheAnsweredPictureIsCroppedToTheRectangleWithoutADialog)
{
    ASSERT_TRUE(portal->Start());
    portal->screenshotUri = QUrl::fromLocalFile(WritePicture(Quadrants({200, 100}))).toString();
    FakePrompts prompts;
    TBitmap bitmap;
    // Straddles the four quadrants: 10 x 10 of each colour.
    ASSERT_TRUE(CopyScreenRectThroughPortal(QRect(90, 40, 20, 20), QSize(200, 100), &bitmap, 3000));
    EXPECT_EQ(portal->screenshotOptions.value("interactive"), QVariant(false));
    EXPECT_TRUE(prompts.boxes.empty());
    QImage got = bitmap.Image().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(got.size(), QSize(20, 20));
    // Picture and layout are both 200 x 100, so the scale is 1. The quadrants meet at (100, 50),
    // and the crop starts at (90, 40), which puts the meeting point at (10, 10) of the result.
    EXPECT_EQ(QColor(got.pixel(0, 0)), QColor(200, 0, 0));
    EXPECT_EQ(QColor(got.pixel(19, 0)), QColor(0, 200, 0));
    EXPECT_EQ(QColor(got.pixel(0, 19)), QColor(0, 0, 200));
    EXPECT_EQ(QColor(got.pixel(19, 19)), QColor(200, 200, 0));
    EXPECT_EQ(QColor(got.pixel(9, 9)), QColor(200, 0, 0)) << "the crop is not shifted by a pixel";
    EXPECT_EQ(QColor(got.pixel(10, 10)), QColor(200, 200, 0));
}

TEST_F(PortalScreenshotTest, TheScreenCopyTakesThePortalRoadInAWaylandSessionOnly)
{
    ASSERT_TRUE(portal->Start());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    portal->screenshotUri = QUrl::fromLocalFile(WritePicture(Quadrants(screen.size()))).toString();
    const QByteArray oldWayland = qgetenv("WAYLAND_DISPLAY");
    const QByteArray oldType = qgetenv("XDG_SESSION_TYPE");
    FakePrompts prompts;
    TBitmap bitmap;
    // The edges are left, top, right and bottom, so this is 20 x 10 pixels. On an 800 x 600 screen
    // it would span 770-790 by 580-590, well inside the yellow quadrant.
    const TRect bottomRight{screen.width() - 30, screen.height() - 20, screen.width() - 10, screen.height() - 10};

    qputenv("WAYLAND_DISPLAY", "wayland-test");
    CopyScreenRect(bottomRight, &bitmap);
    // Put back before the first assertion, which could leave the test early.
    qputenv("WAYLAND_DISPLAY", oldWayland);
    EXPECT_EQ(portal->calls.count("Screenshot.Screenshot"), 1);
    ASSERT_EQ(QSize(bitmap.Width(), bitmap.Height()), QSize(20, 10));
    EXPECT_EQ(QColor(bitmap.Image().pixel(5, 5)), QColor(200, 200, 0));

    // The second copy reuses the same rectangle and portal, so the call count alone tells which
    // road was taken: it must stay at the 1 reached above.
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("XDG_SESSION_TYPE", "x11");
    CopyScreenRect(bottomRight, &bitmap);
    qputenv("WAYLAND_DISPLAY", oldWayland);
    qputenv("XDG_SESSION_TYPE", oldType);
    EXPECT_EQ(portal->calls.count("Screenshot.Screenshot"), 1) << "an X11 session reads the X server";
    EXPECT_TRUE(prompts.boxes.empty());
}

TEST_F(PortalScreenshotTest, ARefusedCaptureWindowKeepsThePictureAndThePanelAndShowsNoErrorBox)
{
    ASSERT_TRUE(portal->Start());
    portal->screenshotCode = 1;
    QImage start(60, 40, QImage::Format_RGB32);
    start.fill(QColor(10, 120, 30));
    const QString file = WritePicture(start);
    const QByteArray oldWayland = qgetenv("WAYLAND_DISPLAY");
    qputenv("WAYLAND_DISPLAY", "wayland-test");
    {
        // Declared before the form and so destroyed after it, which keeps the fake prompts in
        // place for the window's whole life.
        FakePrompts prompts;
        capture::TForm1 form;
        form.show();
        form.Help->hide();
        form.LoadPicture(form.ImageAlign1, file);
        ASSERT_TRUE(form.DispatchShortcut(Qt::Key_V, Qt::NoModifier)); // Screen view
        // The second round proves that the first refusal left the window in a state from which the
        // same key asks again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            ASSERT_TRUE(form.DispatchShortcut(Qt::Key_W, Qt::NoModifier)); // Capture window
            // The shown picture is copied into a bitmap and brought to the format of `start`,
            // because QImage's comparison also fails when only the formats differ.
            TBitmap now;
            now.Assign(*form.ImageAlign1->Picture()->Graphic());
            EXPECT_EQ(now.Image().convertToFormat(QImage::Format_RGB32), start);
            EXPECT_FALSE(form.TntPanel2->isHidden()) << "the user can place the window and try again";
            EXPECT_EQ(form.CurrentFile, file);
        }
        // A refusal is not remembered: both key presses reach the portal, and only the note about
        // it is held back the second time.
        EXPECT_EQ(portal->calls.count("Screenshot.Screenshot"), 2);
        ASSERT_EQ(prompts.boxes.size(), 1u);
        EXPECT_EQ(prompts.boxes[0].text, "Screen capture was refused by the desktop.");
        EXPECT_EQ(prompts.boxes[0].icon, MessageIcon::None);
    }
    qputenv("WAYLAND_DISPLAY", oldWayland);
}

// Needs neither bus nor portal, since the function works on images alone. The layout stays the
// same in each row while the picture's size varies, and the ratio of the two is the scale.
TEST(CropToLayoutRect, KeepsThePicturesOwnPixelsAtAnyScale)
{
    struct Case {
        const char* name;
        QSize picture;
        // In layout pixels, and it may reach beyond the layout; the expected size and the probes
        // below are in the picture's pixels.
        QRect rect;
        QSize size;
        // The two probes lie on either side of a colour edge, so a shift by one pixel shows. At
        // scale 1.5 the quadrants meet 10 layout pixels into the rectangle, which is pixel 15 of
        // the result: 14 is still red, 15 already yellow.
        QPoint probe1;
        QColor expected1;
        QPoint probe2;
        QColor expected2;
    };
    const QColor red(200, 0, 0), green(0, 200, 0), blue(0, 0, 200), yellow(200, 200, 0), black(0, 0, 0);
    // A layout of 200 x 100 logical pixels; the quadrants meet at its middle.
    const Case cases[] = {
        {"same size, across the middle", {200, 100}, {90, 40, 20, 20}, {20, 20}, {9, 9}, red, {10, 10}, yellow},
        {"scale 2 doubles the part", {400, 200}, {90, 40, 20, 20}, {40, 40}, {19, 19}, red, {20, 20}, yellow},
        {"scale 1.5", {300, 150}, {90, 40, 20, 20}, {30, 30}, {14, 14}, red, {15, 15}, yellow},
        {"off the layout is black", {200, 100}, {190, 90, 20, 20}, {20, 20}, {9, 9}, yellow, {10, 10}, black},
        {"off the layout at scale 2", {400, 200}, {-10, 90, 20, 20}, {40, 40}, {19, 19}, black, {20, 0}, blue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage out = CropToLayoutRect(Quadrants(c.picture), QSize(200, 100), c.rect);
        ASSERT_EQ(out.size(), c.size);
        EXPECT_EQ(QColor(out.pixel(c.probe1)), c.expected1);
        EXPECT_EQ(QColor(out.pixel(c.probe2)), c.expected2);
    }
    // A rectangle without width gives a null image, not a picture of size zero by ten.
    EXPECT_TRUE(CropToLayoutRect(Quadrants({200, 100}), QSize(200, 100), QRect(5, 5, 0, 10)).isNull());

    // Every pixel different: the part is the picture's own pixels, none blended.
    QImage fine(400, 200, QImage::Format_RGB32);
    for (int y = 0; y < fine.height(); ++y)
        for (int x = 0; x < fine.width(); ++x)
            fine.setPixel(x, y, qRgb(x * 37 % 256, y * 59 % 256, (x ^ y) * 23 % 256));
    // The scale is 2, so 33, 17, 40, 30 in the layout becomes 66, 34, 80, 60 in the picture.
    EXPECT_EQ(CropToLayoutRect(fine, QSize(200, 100), QRect(33, 17, 40, 30)), fine.copy(66, 34, 80, 60));
}

TEST_F(PortalScreenshotTest, RefusalsAndFailuresLeaveTheBitmapAloneAndSayWhatHappenedOnce)
{
    const QString refused = QStringLiteral("Screen capture was refused by the desktop.");
    // The name promises a PNG but the content is text, so the file is found and it is the decoding
    // that fails.
    QString notPicture = dir.filePath(QStringLiteral("notes.png"));
    {
        QFile f(notPicture);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("this is no picture\n");
    }
    struct Case {
        const char* name;
        // Runs before Start, so the portal already has its faults when it appears on the bus.
        std::function<void(FakePortal&)> setUp;
        bool start;
        bool throws;       // the capture ends without the error box
        QString message;   // what the first time shows ("" none; "*" the fall-back note)
    };
    const Case cases[] = {
        {"cancelled", [](FakePortal& p) { p.screenshotCode = 1; }, true, true, refused},
        {"other error", [](FakePortal& p) { p.screenshotCode = 2; }, true, true, refused},
        {"no portal on the bus", [](FakePortal&) {}, false, false, "*"},
        {"no Screenshot interface", [](FakePortal& p) { p.offerScreenshot = false; }, true, false, "*"},
        {"a file that is no picture", [&](FakePortal& p) { p.screenshotUri = QUrl::fromLocalFile(notPicture).toString(); },
         true, false, "*"},
        {"no file at all", [](FakePortal& p) { p.screenshotUri = QStringLiteral("https://example.invalid/x.png"); }, true,
         false, "*"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed for each case as well as in SetUp, because several cases expect the same note and
        // a later one would otherwise find it already shown.
        ForgetShownNotes();
        QDBusConnection bus = PrivateBus::Instance().Connect(QStringLiteral("fail-portal-%1").arg(++n));
        {
            // The fixture's own portal is never started in this test, so this one alone can
            // answer, and with `start` false nobody does.
            FakePortal p(bus);
            c.setUp(p);
            if (c.start) {
                ASSERT_TRUE(p.Start());
            }
            FakePrompts prompts;
            for (int attempt = 0; attempt < 2; ++attempt) {
                TBitmap bitmap;
                // A size unlike the 30 x 20 rectangle asked for, so a bitmap that was touched
                // gives itself away.
                bitmap.SetSize(7, 5);
                bool threw = false;
                bool filled = false;
                try {
                    filled = CopyScreenRectThroughPortal(QRect(0, 0, 30, 20), QSize(200, 100), &bitmap, 1000);
                } catch (const ESilentAbort&) {
                    threw = true;
                }
                EXPECT_EQ(threw, c.throws);
                EXPECT_FALSE(filled);
                EXPECT_EQ(bitmap.Width(), 7) << "the bitmap is left as it was";
            }
            ASSERT_EQ(prompts.boxes.size(), 1u) << "told once per run, not on every capture";
            if (c.message == "*")
                EXPECT_TRUE(prompts.boxes[0].text.contains("X11 programs")) << prompts.boxes[0].text.toStdString();
            else
                EXPECT_EQ(prompts.boxes[0].text, c.message);
            EXPECT_EQ(prompts.boxes[0].icon, MessageIcon::None);
        }
        // Follows the inner block, so the portal on this connection is already gone.
        QDBusConnection::disconnectFromBus(bus.name());
    }
}

TEST_F(PortalScreenshotTest, APictureMadeInATemporaryFolderIsRemovedOnceRead)
{
    ASSERT_TRUE(portal->Start());
    QString path = WritePicture(Quadrants({20, 10}));
    // The removal is tied to the temporary folder, so the test first makes sure that its picture
    // really lies there.
    ASSERT_TRUE(path.startsWith(QDir::tempPath()));
    portal->screenshotUri = QUrl::fromLocalFile(path).toString();
    // Called directly, not through the cropping function, to see the status and the whole picture.
    PortalPicture shot = TakePortalScreenshot(QDBusConnection::sessionBus(), 3000);
    ASSERT_EQ(shot.status, PortalPicture::Taken);
    EXPECT_EQ(shot.image.size(), QSize(20, 10));
    EXPECT_FALSE(QFile::exists(path));
}

} // namespace

namespace {

// Last in this file: a portal that never answers is remembered for the rest of the run.
TEST_F(PortalScreenshotTest, APortalThatNeverAnswersIsWaitedForOnceAndThenLeftAlone)
{
    // The portal still receives and counts the request but sends no response, so only the caller's
    // time limit ends the wait.
    portal->answer = false;
    ASSERT_TRUE(portal->Start());
    FakePrompts prompts;
    TBitmap bitmap;
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(CopyScreenRectThroughPortal(QRect(0, 0, 10, 10), QSize(200, 100), &bitmap, 300));
    // The limit is 300 ms. The lower bound leaves some room for timer precision and proves that
    // the call did wait; the upper one proves that the given limit was used.
    EXPECT_GE(clock.elapsed(), 250);
    EXPECT_LT(clock.elapsed(), 2000);
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_TRUE(prompts.boxes[0].text.contains("X11 programs"));
    EXPECT_EQ(portal->calls.count("Screenshot.Screenshot"), 1);

    // The next capture does not ask (and wait) again.
    EXPECT_FALSE(CopyScreenRectThroughPortal(QRect(0, 0, 10, 10), QSize(200, 100), &bitmap, 300));
    // The count stays at 1, so the second call gave up without sending a request.
    EXPECT_EQ(portal->calls.count("Screenshot.Screenshot"), 1);
}

} // namespace
