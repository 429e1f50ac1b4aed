// Screen copies across the two outputs of the sway test session (scripts/wayland_session.sh):
// HEADLESS-1 at scale 1 on the layout's left, HEADLESS-2 at scale 2 to its right. A known
// wallpaper on each (swaybg, as a user's desktop has one) is what the copies must show.
// Skips when the session is not there.
#include "capture/main.h"
#include "capture_support.h"
#include "fakeprompts.h"
#include "swaybed.h"
#include "x11support.h"

#include "imagealign/imagealign.h"
#include "imaging/bitmap.h"
#include "platform/screengrab.h"

#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {
using namespace x11support;

// The bed's layout, in logical pixels: both outputs are 1280 x 800 device pixels.
const QRect kLeft(0, 0, 1280, 800);    // scale 1
const QRect kRight(1280, 0, 640, 400); // scale 2
constexpr int kFinest = 2;             // the portal's picture has the finest output's scale
constexpr int kBlock = 16;

// Flat blocks for the scale-1 output: the compositor's picture holds it enlarged and
// smoothed, so only the blocks' insides keep their colour exactly.
QRgb BlockColour(int x, int y)
{
    const int bx = x / kBlock, by = y / kBlock;
    return qRgb(bx * 53 % 256, by * 97 % 256, (bx * 7 + by * 29) % 256);
}
bool InsideBlock(int x, int y)
{
    return x % kBlock >= 2 && x % kBlock < kBlock - 2 && y % kBlock >= 2 && y % kBlock < kBlock - 2;
}
// Every device pixel different for the scale-2 output, which the picture holds one for one.
QRgb FineColour(int x, int y) { return qRgb(x * 37 % 256, y * 59 % 256, (x ^ y) * 23 % 256); }

QImage Drawn(QRgb (*colour)(int, int))
{
    QImage img(1280, 800, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, colour(x, y));
    return img;
}

// What the copy of a layout point must hold at its device pixel (dx, dy within the
// kFinest x kFinest pixels of the point); nullopt where smoothing may blend.
std::optional<QRgb> Expected(QPoint layout, int dx, int dy)
{
    if (kLeft.contains(layout))
        return InsideBlock(layout.x(), layout.y()) ? std::optional<QRgb>(BlockColour(layout.x(), layout.y()))
                                                   : std::nullopt;
    if (kRight.contains(layout)) {
        const QPoint p = (layout - kRight.topLeft()) * 2 + QPoint(dx, dy);
        return FineColour(p.x(), p.y());
    }
    return qRgb(0, 0, 0); // below the scaled output no screen is
}

struct Wallpapers {
    QTemporaryDir dir;
    std::vector<std::unique_ptr<QProcess>> processes;
    Wallpapers()
    {
        Show("HEADLESS-1", Drawn(BlockColour));
        Show("HEADLESS-2", Drawn(FineColour));
    }
    ~Wallpapers()
    {
        for (auto& p : processes) {
            p->terminate();
            p->waitForFinished(2000);
        }
    }
    void Show(const QString& output, const QImage& img)
    {
        const QString path = dir.filePath(output + ".png");
        img.save(path, "PNG");
        auto p = std::make_unique<QProcess>();
        p->start("swaybg", {"-o", output, "-i", path, "-m", "center"});
        p->waitForStarted();
        processes.push_back(std::move(p));
    }
};

QImage Copy(const QRect& r)
{
    TBitmap bitmap;
    CopyScreenRect(Rect(r.left(), r.top(), r.right() + 1, r.bottom() + 1), &bitmap);
    return bitmap.Image().convertToFormat(QImage::Format_RGB32);
}

// Compares a copy of rect with the wallpapers: the copy has kFinest pixels a side for
// each layout pixel. Returns the mismatches, reporting the first few.
int Mismatches(const QImage& got, const QRect& rect, int* compared)
{
    int bad = 0;
    *compared = 0;
    for (int y = 0; y < rect.height(); y += 3)
        for (int x = 0; x < rect.width(); x += 3)
            for (int d = 0; d < kFinest * kFinest; ++d) {
                const int dx = d % kFinest, dy = d / kFinest;
                const std::optional<QRgb> want = Expected(rect.topLeft() + QPoint(x, y), dx, dy);
                if (!want)
                    continue;
                ++*compared;
                const QRgb have = got.pixel(x * kFinest + dx, y * kFinest + dy) | 0xff000000u;
                if (have != *want && ++bad <= 3)
                    ADD_FAILURE() << "layout point " << rect.x() + x << "," << rect.y() + y << " +" << dx << "," << dy
                                  << ": " << std::hex << have << " instead of " << *want;
            }
    return bad;
}

class SwayOutputsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_WAYLAND_BED();
        CaptureTestApp();
        QRect layout;
        for (QScreen* s : QGuiApplication::screens())
            layout |= s->geometry();
        ASSERT_EQ(layout, kLeft | kRight) << "the session's outputs are not the two this test knows";
        walls = std::make_unique<Wallpapers>();
        // The wallpapers are up once the scaled one shows in a copy.
        const QRect probe(kRight.topLeft() + QPoint(100, 100), QSize(4, 4));
        ASSERT_TRUE(WaitFor([&] {
            const QImage got = Copy(probe);
            return got.size() == probe.size() * kFinest && got.pixel(0, 0) == FineColour(200, 200);
        }, 15000)) << "the wallpapers did not appear";
    }
    void TearDown() override
    {
        // The window's trip took the focus to the scaled output; the session's other tests
        // expect new windows on the first, as the user would click back there.
        if (walls)
            RunTool("swaymsg", {"focus", "output", "HEADLESS-1"});
    }
    std::unique_ptr<Wallpapers> walls;
};

TEST_F(SwayOutputsTest, ACopyOnEachOutputAndAcrossBothHoldsTheScreensPixelsInPlace)
{
    FakePrompts prompts;
    struct Case {
        const char* name;
        QRect rect;
    };
    const Case cases[] = {
        {"on the scale-1 output", QRect(301, 203, 150, 90)},
        {"on the scale-2 output", QRect(1500, 57, 121, 83)},
        {"across both outputs", QRect(1180, 290, 200, 70)},
        {"across both and below the scaled one", QRect(1250, 380, 60, 50)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage got = Copy(c.rect);
        ASSERT_EQ(got.size(), c.rect.size() * kFinest);
        int compared = 0;
        EXPECT_EQ(Mismatches(got, c.rect, &compared), 0) << "of " << compared;
        EXPECT_GT(compared, 500);
    }
    EXPECT_TRUE(prompts.boxes.empty());
}

// The same through the program: "Capture window" over a picture shown in the window, on
// the scaled output and across both. XWayland draws the window at scale 1 and the
// compositor enlarges it, so the window's flat areas are what must come out exactly.
// sway 1.7 draws a floating window on one output only, so across both the capture shows
// the window on one side and that output's wallpaper on the other.
TEST_F(SwayOutputsTest, CaptureWindowGivesOneWholePictureOnTheScaledOutputAndAcrossBoth)
{
    // Bands of flat colour, wider than any smoothing.
    QImage bands(600, 400, QImage::Format_RGB32);
    for (int x = 0; x < bands.width(); ++x)
        for (int y = 0; y < bands.height(); ++y)
            bands.setPixel(x, y, qRgb(x / 30 * 40 % 256, y / 30 * 60 % 256, (x / 30 + y / 30) * 50 % 256));
    TBitmap shown;
    shown.SetImage(bands.convertToFormat(QImage::Format_BGR888), TPixelFormat::pf24bit);

    FakePrompts prompts;
    capture::TForm1 form;
    form.resize(420, 300);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    form.Help->hide();
    const QPoint places[] = {kRight.topLeft() + QPoint(150, 40), QPoint(kLeft.right() - 199, 250)};
    for (const QPoint& place : places) {
        SCOPED_TRACE(place.x());
        form.ImageAlign1->Picture()->SetGraphic(&shown);
        // The user drags the window there: sway centres a new floating X11 window and
        // keeps it where the user puts it, whatever the program asks.
        // (sway knows the window a moment after it shows.)
        QByteArray said;
        ASSERT_TRUE(WaitFor([&] {
            said = RunTool("swaymsg", {QStringLiteral("[id=%1]").arg(form.winId()), "move", "absolute", "position",
                                       QString::number(place.x()), QString::number(place.y())});
            return said.contains("\"success\": true");
        }, 5000)) << said.toStdString();
        ASSERT_TRUE(WaitFor([&] { return form.mapToGlobal(QPoint(0, 0)) == place; }, 3000))
            << form.mapToGlobal(QPoint(0, 0)).x() << "," << form.mapToGlobal(QPoint(0, 0)).y();
        Settle(500);
        const QPoint origin = place;
        // What the window shows (XWayland's own copy of a window reads black).
        const QImage own =
            form.grab(QRect(0, 0, form.ClientWidth(), form.ClientHeight())).toImage().convertToFormat(QImage::Format_RGB32);

        ASSERT_TRUE(form.DispatchShortcut(Qt::Key_W, Qt::NoModifier)); // Capture window
        EXPECT_TRUE(prompts.boxes.empty());
        TGraphic* graphic = form.ImageAlign1->Picture()->Graphic();
        ASSERT_NE(graphic, nullptr);
        TBitmap picture;
        picture.Assign(*graphic);
        const QImage img = picture.Image().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(img.size(), own.size() * kFinest);

        // Per output, the window's part is either the window or the wallpaper, whole; off
        // both outputs it is black.
        struct Side {
            int window = 0, wallpaper = 0, compared = 0;
        } sides[3];
        for (int y = 3; y < own.height() - 3; y += 5)
            for (int x = 3; x < own.width() - 3; x += 5) {
                const QPoint at = origin + QPoint(x, y);
                bool flat = true;
                for (int v = -2; v <= 2 && flat; ++v)
                    for (int u = -2; u <= 2 && flat; ++u)
                        flat = own.pixel(x + u, y + v) == own.pixel(x, y);
                const std::optional<QRgb> paper = Expected(at, 0, 0);
                if (!flat || !paper || std::abs(at.x() - kRight.left()) < 3)
                    continue;
                Side& side = sides[kLeft.contains(at) ? 0 : kRight.contains(at) ? 1 : 2];
                ++side.compared;
                const QRgb got = img.pixel(x * kFinest, y * kFinest) | 0xff000000u;
                side.window += got == own.pixel(x, y);
                side.wallpaper += got == *paper;
            }
        int windowSides = 0;
        for (int i = 0; i < 2; ++i) {
            const Side& side = sides[i];
            if (side.compared == 0)
                continue;
            EXPECT_GT(side.compared, 100) << "side " << i;
            EXPECT_TRUE(side.window == side.compared || side.wallpaper == side.compared)
                << "side " << i << ": " << side.window << " window and " << side.wallpaper << " wallpaper pixels of "
                << side.compared;
            windowSides += side.window == side.compared;
        }
        EXPECT_GE(windowSides, 1);
        EXPECT_GT(sides[1].compared, 0) << "the window is not on the scaled output";
        EXPECT_EQ(sides[2].wallpaper, sides[2].compared) << "off the outputs";
    }
}

} // namespace
