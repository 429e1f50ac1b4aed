/*
 * Exercises GIF decoding, writing, frame composition, bitmap conversion and timed playback. Small
 * animations built from palette indices are composed directly and again after a trip through Save
 * and LoadFromBytes, so writer and reader check each other; sample files are compared with
 * reference pictures and, where it is installed, with Pillow run as a child process. Damaged input
 * is made by cutting or flipping saved bytes, or by joining raw blocks that claim sizes they do
 * not have. The playback test needs an application object, since frames advance there only while
 * events are processed.
 */
#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/formats/gif.h"
#include "imaging/pixelbudget.h"
#include "testsupport.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using testsupport::MaxChannelDifference;

namespace {

TGIFImage LoadGif(const QString& path)
{
    TGIFImage gif;
    gif.LoadFromFile(path);
    return gif;
}

QByteArray Save(const TGIFImage& gif)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    gif.SaveToStream(buf);
    return buf.data();
}

// One byte per pixel, row by row, each a palette index. HasControl is set so that a disposal,
// delay or transparent index given later counts; without it a frame has no control extension to
// hold them.
TGIFFrame SolidFrame(int left, int top, int w, int h, uchar index)
{
    TGIFFrame f;
    f.Left = left;
    f.Top = top;
    f.Width = w;
    f.Height = h;
    f.Pixels = QByteArray(w * h, char(index));
    f.HasControl = true;
    return f;
}

// Palette: 0 black, 1 red, 2 green, 3 blue.
const QVector<QRgb> kPal = {qRgb(0, 0, 0), qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)};
// Clear pixels are compared as the whole value 0, so a composed pixel with alpha 0 but leftover
// colour would fail.
constexpr QRgb kRed = 0xFFFF0000u, kGreen = 0xFF00FF00u, kBlue = 0xFF0000FFu, kClear = 0;

// A 4 x 1 screen: frame 0 red over all of it, then green at x = 1 with the disposal
// under test, then blue at x = 2.
TGIFImage DisposalFixture(TGIFDisposal middle)
{
    // Frames 1 and 2 cover one pixel each and do not overlap, so whatever the middle disposal does
    // stays visible at x = 1 when frame 2 is composed.
    TGIFImage gif;
    gif.SetScreen(4, 1, kPal);
    TGIFFrame f0 = SolidFrame(0, 0, 4, 1, 1);
    f0.Disposal = TGIFDisposal::dmKeep;
    TGIFFrame f1 = SolidFrame(1, 0, 1, 1, 2);
    f1.Disposal = middle;
    TGIFFrame f2 = SolidFrame(2, 0, 1, 1, 3);
    gif.AddFrame(f0);
    gif.AddFrame(f1);
    gif.AddFrame(f2);
    return gif;
}

// Reads the top row only, which is the whole picture for the 4 x 1 fixture.
QVector<QRgb> Row(const QImage& img)
{
    QVector<QRgb> out;
    for (int x = 0; x < img.width(); ++x)
        out.append(img.pixel(x, 0));
    return out;
}

// Low byte first, as GIF stores its sizes; v must lie in 0 to 65535. 258 gives the bytes 2 and 1.
QByteArray Le16(int v) { return QByteArray(1, char(v & 0xFF)) + QByteArray(1, char(v >> 8)); }

// A GIF89a header with a two-colour global table.
QByteArray ScreenHeader(int w, int h)
{
    return QByteArray("GIF89a") + Le16(w) + Le16(h) + QByteArray::fromHex("800000000000ffffff");
}

// An image descriptor claiming w x h whose data hold a single pixel.
QByteArray OnePixelFrame(int w, int h)
{
    // Only the claimed size varies. The pixel data stay the same few bytes, so a frame claiming
    // 65535 x 65535 costs no more to build than an honest one.
    return QByteArray(1, ',') + Le16(0) + Le16(0) + Le16(w) + Le16(h) + QByteArray::fromHex("0002024401") + QByteArray(1, 0);
}

QString Python() { return QStringLiteral("/usr/bin/python3"); }

bool HavePillow()
{
    QProcess p;
    p.start(Python(), {"-c", "import PIL"});
    // A crashed interpreter has no meaningful exit code, so the exit status is asked first. A
    // missing interpreter or a wait of over 20 seconds also counts as no Pillow.
    return p.waitForFinished(20000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The arguments reach the script from sys.argv[1] on. A non-zero exit marks the test failed but
// does not stop it: the caller still gets whatever was printed, perhaps an empty string.
QString RunPython(const QString& script, const QStringList& args)
{
    QProcess p;
    p.start(Python(), QStringList{"-c", script} + args);
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

TEST(GifSamples, ManifestRowsDecodeAsExpected)
{
    auto rows = testsupport::ManifestRows("gif");
    ASSERT_FALSE(rows.isEmpty());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        TGIFImage gif;
        if (row.expected == "must-fail") {
            EXPECT_THROW(gif.LoadFromFile(row.FullPath()), Exception);
            EXPECT_TRUE(gif.Empty());
            continue;
        }
        // Either outcome is accepted for these rows. Composing a frame after a successful read
        // takes the odd data through the compositor as well as the decoder.
        if (row.expected == "no-crash") {
            try {
                gif.LoadFromFile(row.FullPath());
                (void)gif.ComposedFrame(0);
            } catch (const Exception&) {
            }
            continue;
        }
        ASSERT_NO_THROW(gif.LoadFromFile(row.FullPath()));
        EXPECT_EQ(gif.Width(), row.width);
        EXPECT_EQ(gif.Height(), row.height);
        EXPECT_GE(gif.FrameCount(), 1);
        if (row.reference.isEmpty())
            continue;
        QImage ref(row.ReferencePath());
        ASSERT_FALSE(ref.isNull());
        QImage first = gif.ComposedFrame(0);
        ASSERT_EQ(first.size(), ref.size());
        EXPECT_EQ(MaxChannelDifference(first, ref), 0);
    }
}

TEST(GifSamples, FramesLoopCountsAndDelays)
{
    // Each shared file and the generated one with the same frames, loops and delays.
    const struct {
        const char* file;
        const char* kind;
        // A loop of -1 means the file names no count, and 0 means endless. The delay is the time
        // the player waits, not the stored number: a stored 1 is raised to 3 hundredths and gives
        // 36 ms. GifTiming has the full rules.
        int frames, loop, firstDelayMs;
    } cases[] = {
        {"dotnet-runtime-assets/animated-timer-1fps-repeat-2.gif", "loop-once", 39, 1, 1200},
        {"dotnet-runtime-assets/animated-timer-1fps-repeat-infinite.gif", "loop-forever", 45, 0, 1200},
        {"dotnet-runtime-assets/animated-timer-0-delay-all-frames.gif", "tiny-delays", 7, 0, 36}, // its delays are 1
        {"dotnet-runtime-assets/animated-timer-100fps-repeat-2.gif", "fast", 227, 1, 36},
        {"oiio-images/gif_test_loop_count.gif", "loop-count", 1, 12345, 120},
        {"dotnet-runtime-assets/nature24bits.gif", "plain", 1, -1, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        REQUIRE_SAMPLE_FILE(path, QString("gif/") + c.file, QString("gif/kinds/") + c.kind + ".gif");
        TGIFImage gif = LoadGif(path);
        EXPECT_EQ(gif.FrameCount(), c.frames);
        EXPECT_EQ(gif.LoopCount(), c.loop);
        EXPECT_EQ(gif.FrameDelayMs(0), c.firstDelayMs);
    }
}

TEST(GifSamples, DisposalSamplesMatchIndependentReaderOnEveryFrame)
{
    if (!HavePillow())
        GTEST_SKIP() << "Pillow not available";
    // Pillow composes each frame of these files fully onto the screen as RGBA.
    const char* script = R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
for i in range(im.n_frames):
    im.seek(i)
    im.convert('RGBA').save('%s/%d.png' % (sys.argv[2], i))
print(im.n_frames)
)";
    QTemporaryDir tmp;
    for (const auto& [name, kind] : {std::pair{"pillow/dispose_bgnd.gif", "dispose-background"},
                                     std::pair{"pillow/dispose_prev.gif", "dispose-previous"},
                                     std::pair{"dotnet-runtime-assets/animated-timer-1fps-repeat-2.gif", "loop-once"}}) {
        SCOPED_TRACE(name);
        REQUIRE_SAMPLE_FILE(path, QString("gif/") + name, QString("gif/kinds/") + kind + ".gif");
        // Emptied for each file, so a picture left by a longer animation cannot stand in for one
        // that the script failed to write. The removal takes the folder itself too, hence the
        // mkpath.
        QDir(tmp.path()).removeRecursively();
        QDir().mkpath(tmp.path());
        // Output that is not a number turns into 0, which the frame count check then catches.
        int frames = RunPython(script, {path, tmp.path()}).toInt();
        TGIFImage gif = LoadGif(path);
        ASSERT_EQ(gif.FrameCount(), frames);
        // Pillow paints a disposed area in a background colour of its choice; we clear
        // it, as browsers do. Where ours is clear, Pillow must show one fill colour.
        for (int i = 0; i < frames; ++i) {
            QImage ref = QImage(QStringLiteral("%1/%2.png").arg(tmp.path()).arg(i)).convertToFormat(QImage::Format_ARGB32);
            // A copy of its own, because the loop below overwrites its clear pixels.
            QImage ours = gif.ComposedFrame(i).copy();
            // Gathers the colours Pillow shows where our frame is clear. Frame 0 is left out:
            // nothing has been disposed of yet, so its clear pixels must match as they are.
            QSet<QRgb> fills;
            for (int y = 0; y < ours.height(); ++y)
                for (int x = 0; x < ours.width(); ++x)
                    if (i > 0 && qAlpha(ours.pixel(x, y)) == 0) {
                        fills.insert(ref.pixel(x, y));
                        // Taking over Pillow's pixel removes the agreed difference, so the
                        // comparison below judges only what was really drawn.
                        ours.setPixel(x, y, ref.pixel(x, y));
                    }
            // More than one colour would mean that we cleared pixels where Pillow still shows
            // picture content. None at all is fine, as not every frame leaves a clear area.
            EXPECT_LE(fills.size(), 1) << "frame " << i;
            EXPECT_EQ(MaxChannelDifference(ours, ref), 0) << "frame " << i;
        }
        // Going back recomposes from the start.
        EXPECT_EQ(MaxChannelDifference(gif.ComposedFrame(1), QImage(tmp.path() + "/1.png")), 0);
    }
}

TEST(GifTiming, DelayRulesAndSpeed)
{
    // Delays: no control extension, 0, 1, 2, 3, 10, 250 hundredths.
    TGIFImage gif;
    gif.SetScreen(1, 1, kPal);
    const int delays[] = {-1, 0, 1, 2, 3, 10, 250};
    for (int d : delays) {
        TGIFFrame f = SolidFrame(0, 0, 1, 1, 1);
        // The -1 entry differs from the 0 entry only in lacking the control extension; both are
        // given delay 0 and must come out alike.
        f.HasControl = d >= 0;
        f.Delay = std::max(d, 0);
        gif.AddFrame(f);
    }
    // At speed 100 a stored delay counts 12 ms per hundredth: 10 gives 120 and 250 gives 3000.
    // None or 0 counts as 10, and 1 and 2 count as 3. Other speeds divide in proportion and round:
    // 36 ms at speed 1000 is 3.6, held as 4. Speeds are kept within 0 to 1000, and at 0 the delay
    // is -1, for no next frame.
    const struct {
        int speedSet, speedHeld;
        int ms[7];
    } cases[] = {
        {100, 100, {120, 120, 36, 36, 36, 120, 3000}},
        {50, 50, {240, 240, 72, 72, 72, 240, 6000}},
        {200, 200, {60, 60, 18, 18, 18, 60, 1500}},
        {1000, 1000, {12, 12, 4, 4, 4, 12, 300}},
        {5000, 1000, {12, 12, 4, 4, 4, 12, 300}},
        {300, 300, {40, 40, 12, 12, 12, 40, 1000}},
        {0, 0, {-1, -1, -1, -1, -1, -1, -1}},
        {-20, 0, {-1, -1, -1, -1, -1, -1, -1}},
    };
    // The defaults have to be read before the loop below changes the speed.
    EXPECT_EQ(gif.AnimationSpeed(), 100);
    EXPECT_TRUE(gif.Animate());
    for (const auto& c : cases) {
        gif.SetAnimationSpeed(c.speedSet);
        EXPECT_EQ(gif.AnimationSpeed(), c.speedHeld);
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(gif.FrameDelayMs(i), c.ms[i]) << "speed " << c.speedSet << " frame " << i;
    }
}

TEST(GifTiming, PassesFollowTheLoopCount)
{
    // The count is the number of whole passes, and the first frame already shows, so three frames
    // played twice take 3 * 2 - 1 = 5 advances. A missing count plays once, like 1.
    const struct {
        int loop;
        int advances; // successful advances before the animation stops; -1: endless
    } cases[] = {{-1, 2}, {1, 2}, {2, 5}, {3, 8}, {0, -1}};
    for (const auto& c : cases) {
        TGIFImage gif = DisposalFixture(TGIFDisposal::dmKeep);
        gif.SetLoopCount(c.loop);
        int n = 0;
        // The bound of 100 is what ends the endless case; the longest finite one stops by itself
        // after 8.
        while (n < 100 && gif.AdvanceFrame())
            ++n;
        if (c.advances < 0) {
            EXPECT_EQ(n, 100) << "loop " << c.loop;
        } else {
            EXPECT_EQ(n, c.advances) << "loop " << c.loop;
            EXPECT_EQ(gif.CurrentFrame(), 2) << "the last frame stays";
        }
    }
    TGIFImage still;
    still.SetScreen(1, 1, kPal);
    still.AddFrame(SolidFrame(0, 0, 1, 1, 1));
    // A single frame has nothing to advance to, even on the first call.
    EXPECT_FALSE(still.AdvanceFrame());
}

TEST(GifComposition, DisposalMethods)
{
    // The second pixel tells the methods apart. It stays green when the frame is kept, turns clear
    // rather than a palette colour for dmBackground, and goes back to frame 0's red for
    // dmPrevious.
    const struct {
        TGIFDisposal disposal;
        QVector<QRgb> frame2;
    } cases[] = {
        {TGIFDisposal::dmNone, {kRed, kGreen, kBlue, kRed}},
        {TGIFDisposal::dmKeep, {kRed, kGreen, kBlue, kRed}},
        {TGIFDisposal::dmBackground, {kRed, kClear, kBlue, kRed}},
        {TGIFDisposal::dmPrevious, {kRed, kRed, kBlue, kRed}},
    };
    for (const auto& c : cases) {
        TGIFImage gif = DisposalFixture(c.disposal);
        // Disposal takes effect only when the next frame is composed, so frame 1 itself looks the
        // same in all four cases.
        EXPECT_EQ(Row(gif.ComposedFrame(1)), (QVector<QRgb>{kRed, kGreen, kRed, kRed}));
        EXPECT_EQ(Row(gif.ComposedFrame(2)), c.frame2) << int(c.disposal);
        // The same after a trip through our writer and reader.
        TGIFImage back;
        back.LoadFromBytes(Save(gif));
        EXPECT_EQ(Row(back.ComposedFrame(2)), c.frame2) << int(c.disposal);
    }
}

TEST(GifComposition, TransparencyPlacementAndClipping)
{
    TGIFImage gif;
    gif.SetScreen(3, 2, kPal);
    // The frame is 4 x 3 at (1, 1) on a 3 x 2 screen, so only its first two pixels land on it, at
    // (1, 1) and (2, 1). Pixels[0] is the first of these and so the clear one.
    TGIFFrame f = SolidFrame(1, 1, 4, 3, 3); // runs past the screen's edges
    f.Pixels[0] = 0;                         // index 0 is transparent
    f.TransparentIndex = 0;
    gif.AddFrame(f);
    EXPECT_TRUE(gif.Transparent());
    QImage img = gif.ComposedFrame(0);
    ASSERT_EQ(img.size(), QSize(3, 2));
    EXPECT_EQ(img.pixel(0, 0), kClear);
    EXPECT_EQ(img.pixel(1, 1), kClear); // transparent index
    EXPECT_EQ(img.pixel(2, 1), kBlue);

    // Drawn into a larger target over white: transparent pixels stay white.
    QImage target(6, 4, QImage::Format_ARGB32);
    target.fill(0xFFFFFFFFu);
    {
        // The inner block ends the painter before the target's pixels are read.
        QPainter p(&target);
        gif.Draw(p, QRectF(0, 0, 6, 4));
    }
    EXPECT_EQ(target.pixel(0, 0), 0xFFFFFFFFu);
    // The drawing is doubled in size: screen pixel (1, 1) covers target pixels 2 to 3 both ways,
    // and the blue (2, 1) reaches the corner (5, 3).
    EXPECT_EQ(target.pixel(2, 2), 0xFFFFFFFFu);
    EXPECT_EQ(target.pixel(5, 3), kBlue);
}

TEST(GifRoundTrip, OurWriterReadByOurReaderAndPillow)
{
    TGIFImage gif;
    gif.SetScreen(5, 4, kPal, 0);
    gif.SetLoopCount(3);
    TGIFFrame a = SolidFrame(0, 0, 5, 4, 1);
    a.Delay = 7;
    a.Disposal = TGIFDisposal::dmBackground;
    TGIFFrame b = SolidFrame(1, 1, 3, 3, 2);
    b.Delay = 25;
    b.TransparentIndex = 0;
    // Index 4 is the middle of the 3 x 3 frame, screen pixel (2, 2), where the red of frame 0
    // would show had that frame not been cleared by its disposal.
    b.Pixels[4] = 0;
    // Interlacing changes only the order of rows in the file, here 0, 2, 1. Pixels holds them from
    // top to bottom on both sides, so the arrays can be compared directly.
    b.Interlaced = true;
    b.LocalPalette = {qRgb(9, 9, 9), qRgb(1, 2, 3), qRgb(200, 100, 50)};
    gif.AddFrame(a);
    gif.AddFrame(b);
    const QByteArray bytes = Save(gif);
    ASSERT_TRUE(bytes.startsWith("GIF89a"));

    TGIFImage back;
    back.LoadFromBytes(bytes);
    ASSERT_EQ(back.FrameCount(), 2);
    EXPECT_EQ(back.LoopCount(), 3);
    EXPECT_EQ(back.Width(), 5);
    EXPECT_EQ(back.Height(), 4);
    const TGIFFrame& bb = back.Frame(1);
    EXPECT_EQ(bb.Delay, 25);
    EXPECT_EQ(bb.TransparentIndex, 0);
    EXPECT_TRUE(bb.Interlaced);
    EXPECT_EQ(bb.Pixels, b.Pixels);
    // Colour tables in a GIF have a power of two entries, so three colours come back in a table of
    // at least four. Only the first three are ours to compare.
    EXPECT_EQ(bb.LocalPalette.mid(0, 3), b.LocalPalette);
    EXPECT_EQ(back.Frame(0).Disposal, TGIFDisposal::dmBackground);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(back.ComposedFrame(i), gif.ComposedFrame(i)) << i;

    if (!HavePillow())
        GTEST_SKIP() << "Pillow not available";
    QTemporaryDir tmp;
    QFile out(tmp.path() + "/rt.gif");
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    // Closed before Pillow opens the file, so that all bytes have reached the disk.
    out.close();
    QString said = RunPython(R"(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
r = [im.size, im.n_frames, im.info.get('loop')]
im.seek(1)
r += [im.info.get('duration'), im.convert('RGBA').getpixel((3, 2))]
print(r)
)", {out.fileName()});
    // Pillow reports the stored 25 hundredths as 250 ms, without the player's factor of 12. Pixel
    // (3, 2) holds index 2, which must be looked up in the local palette; the global one would
    // give green.
    EXPECT_EQ(said.toStdString(), "[(5, 4), 2, 3, 250, (200, 100, 50, 255)]");
}

TEST(GifBitmap, FromTrueColourUsesTheCubeAndNearestColour)
{
    TBitmap bmp;
    bmp.SetPixelFormat(TPixelFormat::pf24bit);
    bmp.SetSize(4, 1);
    const TColor in[4] = {RgbToColor(qRgb(25, 26, 255)), RgbToColor(qRgb(100, 130, 200)), RgbToColor(qRgb(1, 2, 3)),
                          RgbToColor(qRgb(250, 180, 77))};
    // Each channel goes to the nearest multiple of 51: 25 falls to 0 and 26 rises to 51, while 130
    // lies nearer to 153 than to 102.
    const QRgb want[4] = {qRgb(0, 51, 255), qRgb(102, 153, 204), qRgb(0, 0, 0), qRgb(255, 204, 102)};
    for (int x = 0; x < 4; ++x)
        bmp.SetPixel(x, 0, in[x]);
    TGIFImage gif;
    gif.Assign(bmp);
    ASSERT_EQ(gif.FrameCount(), 1);
    EXPECT_FALSE(gif.Transparent());
    ASSERT_EQ(gif.GlobalPalette().size(), 256);
    // The first 216 entries form a 6 x 6 x 6 cube with blue running fastest. Entry 94 is 2 * 36 +
    // 3 * 6 + 4, the colour (102, 153, 204).
    for (int i = 0; i < 216; ++i)
        EXPECT_EQ(gif.GlobalPalette()[i], qRgb(i / 36 * 51, i / 6 % 6 * 51, i % 6 * 51));
    QImage img = gif.ComposedFrame(0);
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(img.pixel(x, 0), want[x]) << x;
}

TEST(GifBitmap, TransparentColourBecomesTransparent)
{
    TBitmap bmp;
    bmp.SetPixelFormat(TPixelFormat::pf24bit);
    bmp.SetSize(3, 2);
    bmp.Canvas().Brush.Color = RgbToColor(qRgb(10, 200, 30));
    bmp.Canvas().FillRect(Rect(0, 0, 3, 2));
    bmp.SetPixel(1, 0, RgbToColor(qRgb(255, 0, 255)));
    bmp.SetPixel(2, 1, RgbToColor(qRgb(255, 0, 255)));
    bmp.SetTransparent(true);
    bmp.SetTransparentColor(RgbToColor(qRgb(255, 0, 255)));
    TGIFImage gif;
    gif.Assign(bmp);
    EXPECT_TRUE(gif.Transparent());
    TGIFImage back;
    back.LoadFromBytes(Save(gif));
    QImage img = back.ComposedFrame(0);
    EXPECT_EQ(qAlpha(img.pixel(1, 0)), 0);
    EXPECT_EQ(qAlpha(img.pixel(2, 1)), 0);
    // The fill goes to its nearest cube colour and stays opaque: 10 to 0, 200 to 204, 30 to 51.
    EXPECT_EQ(img.pixel(0, 0), qRgb(0, 204, 51));

    // A palette bitmap keeps its colours, and its key colour's entry turns transparent.
    TBitmap pal;
    pal.SetPixelFormat(TPixelFormat::pf8bit);
    QImage idx(2, 2, QImage::Format_Indexed8);
    idx.setColorTable({qRgb(1, 2, 3), qRgb(4, 5, 6), qRgb(7, 8, 9)});
    idx.fill(1);
    idx.setPixel(0, 1, 2); // bottom-left: the automatic transparent colour
    pal.SetImage(idx, TPixelFormat::pf8bit);
    pal.SetTransparent(true);
    TGIFImage g8;
    g8.Assign(pal);
    EXPECT_EQ(g8.GlobalPalette().mid(0, 3), idx.colorTable());
    EXPECT_EQ(g8.Frame(0).TransparentIndex, 2);
    // Top row first and without padding, although QImage aligns its own rows to four bytes.
    EXPECT_EQ(g8.Frame(0).Pixels, QByteArray("\x01\x01\x02\x01", 4));
}

TEST(GifBitmap, ToBitmapGivesTheFirstFrame)
{
    TGIFImage gif = DisposalFixture(TGIFDisposal::dmKeep);
    TBitmap bmp;
    bmp.Assign(gif);
    EXPECT_EQ(bmp.PixelFormat(), TPixelFormat::pf8bit);
    EXPECT_EQ(bmp.Width(), 4);
    // Red, not green: the bitmap shows frame 0 alone, before frame 1 paints this pixel.
    EXPECT_EQ(bmp.Pixel(1, 0), RgbToColor(qRgb(255, 0, 0)));

    // A frame that leaves part of the screen uncovered gives alpha.
    TGIFImage partial;
    // The only frame covers x = 1, so x = 0 is never painted. An 8-bit bitmap serves a fully
    // covered screen, but here the result must switch to 32 bits to hold the alpha.
    partial.SetScreen(2, 1, kPal);
    partial.AddFrame(SolidFrame(1, 0, 1, 1, 3));
    TBitmap b2;
    b2.Assign(partial);
    EXPECT_EQ(b2.PixelFormat(), TPixelFormat::pf32bit);
    EXPECT_TRUE(b2.AlphaDefined());
    EXPECT_EQ(qAlpha(b2.Image().pixel(0, 0)), 0);
    EXPECT_EQ(b2.Image().pixel(1, 0), kBlue);
}

TEST(GifHostile, TruncatedAndCorruptFilesNeverCrash)
{
    TGIFImage gif = DisposalFixture(TGIFDisposal::dmPrevious);
    // A set loop count is saved too, so the cuts and flips below also hit the loop data.
    gif.SetLoopCount(0);
    const QByteArray good = Save(gif);
    // Every prefix either fails cleanly or reads (a missing trailer is tolerated).
    for (int n = 0; n < good.size(); ++n) {
        TGIFImage g;
        try {
            g.LoadFromBytes(good.left(n));
            // A prefix that reads must have given at least one frame. Composing the last one makes
            // sure that its decoded pixels can be used.
            EXPECT_GE(g.FrameCount(), 1);
            (void)g.ComposedFrame(g.FrameCount() - 1);
        } catch (const EInvalidGraphic&) {
            EXPECT_TRUE(g.Empty());
        }
    }
    TGIFImage noTrailer;
    noTrailer.LoadFromBytes(good.left(good.size() - 1));
    EXPECT_EQ(noTrailer.FrameCount(), 3);

    // Flipped bytes all over the file.
    for (int i = 6; i < good.size(); ++i) {
        QByteArray bad = good;
        bad[i] = char(bad[i] ^ 0xA5);
        TGIFImage g;
        // Catches the general Exception, not just EInvalidGraphic: a flipped size byte can claim a
        // huge frame, and that is refused as EOutOfResources.
        try {
            g.LoadFromBytes(bad);
            (void)g.ComposedFrame(g.FrameCount() - 1);
        } catch (const Exception&) {
        }
    }
}

// A file cut inside a frame says so; giflib's own code for a read past the end is at
// times none at all ("error 0").
TEST(GifHostile, CutFilesSayWhereTheyEnd)
{
    TGIFImage gif;
    gif.SetScreen(40, 30, kPal);
    for (int i = 0; i < 2; ++i) {
        TGIFFrame f = SolidFrame(0, 0, 40, 30, 1);
        // A varied pattern, beginning 0, 3, 2, 2, 1, 0, keeps the compressed data long. A solid
        // frame would shrink to so few bytes that hardly any cut fell inside it.
        for (int p = 0; p < f.Pixels.size(); ++p)
            f.Pixels[p] = char((p * 7 + p / 3 + i) % 4);
        gif.AddFrame(f);
    }
    const QByteArray good = Save(gif);
    // The first frame's image descriptor: where reading a frame begins.
    const qsizetype frameStart = good.indexOf(',', 13 + 3 * 4);
    ASSERT_GT(frameStart, 0);
    int insideFirstFrame = 0;
    for (qsizetype n = 0; n < good.size(); ++n) {
        SCOPED_TRACE(n);
        TGIFImage g;
        QString message;
        try {
            g.LoadFromBytes(good.left(n));
        } catch (const EInvalidGraphic& e) {
            message = e.Message();
        }
        if (n > frameStart && message.isEmpty())
            continue; // cut after a whole frame: that frame shows
        ASSERT_FALSE(message.isEmpty());
        EXPECT_FALSE(message.contains(QStringLiteral("error "))) << message.toStdString();
        // A cut at n keeps bytes 0 to n - 1. Below 25 the header or colour table is incomplete; up
        // to and including frameStart the descriptor's own comma is still absent, so no frame has
        // begun.
        const char* expected = n == 0 ? "the file is empty"
                               : n < 13 + 3 * 4 ? "the file ends inside its header"
                               : n <= frameStart ? "the file ends before its first frame"
                                                 : "the file ends inside a frame";
        EXPECT_EQ(message.toStdString(), std::string("Invalid GIF image: ") + expected);
        insideFirstFrame += n > frameStart;
    }
    // Guards the test itself: without enough cuts inside the first frame, its message would have
    // gone almost unchecked.
    EXPECT_GT(insideFirstFrame, 100);
}

TEST(GifHostile, HugeScreensAndFramesAreRefusedBeforeAllocating)
{
    // Screen of 65535 x 65535 with a one-pixel frame.
    QByteArray huge = ScreenHeader(65535, 65535) + OnePixelFrame(1, 1) + ";";
    // 65535 x 65535 is over four thousand million pixels, far above this limit of 67108864. The
    // checks up to the reset are EXPECTs, which do not leave the test, so the override is put back
    // to 0 even when one fails.
    SetPixelBudgetOverrideForTests(64 << 20);
    TGIFImage g;
    EXPECT_THROW(g.LoadFromBytes(huge), EOutOfResources);
    // A frame that claims 65535 x 65535 on a small screen.
    QByteArray frame = ScreenHeader(1, 1) + OnePixelFrame(65535, 65535) + ";";
    EXPECT_THROW(g.LoadFromBytes(frame), EOutOfResources);
    SetPixelBudgetOverrideForTests(0);
    EXPECT_TRUE(g.Empty());

    // Garbage and empty input.
    EXPECT_THROW(g.LoadFromBytes(QByteArray()), EInvalidGraphic);
    // The signature and a width, but no height: the input ends inside the screen size. The length
    // is given because the last byte is NUL.
    EXPECT_THROW(g.LoadFromBytes(QByteArray("GIF89a\x01\x00", 8)), EInvalidGraphic);
    EXPECT_THROW(g.LoadFromBytes(QByteArray(200, 'x')), EInvalidGraphic);
}

TEST(GifHostile, TooManyFramesAreRefused)
{
    QByteArray bytes = ScreenHeader(1, 1);
    const QByteArray frame = OnePixelFrame(1, 1);
    // Runs up to and including kMaxFrames, which makes one frame too many.
    for (int i = 0; i <= TGIFImage::kMaxFrames; ++i)
        bytes += frame;
    bytes += ';';
    TGIFImage g;
    EXPECT_THROW(g.LoadFromBytes(bytes), EInvalidGraphic);
    // Takes out the last frame, just ahead of the one-byte trailer. What is left has exactly the
    // permitted number and must read, on the same object that refused before.
    bytes.remove(bytes.size() - 1 - frame.size(), frame.size());
    g.LoadFromBytes(bytes);
    EXPECT_EQ(g.FrameCount(), TGIFImage::kMaxFrames);
}

TEST(GifHostile, FailedReadLeavesThePictureAsItWas)
{
    TGIFImage gif = DisposalFixture(TGIFDisposal::dmKeep);
    QByteArray bytes = Save(gif);
    TGIFImage g;
    g.LoadFromBytes(bytes);
    // The cut comes before the first frame is complete; a later one would read as a shorter
    // animation instead of failing.
    EXPECT_THROW(g.LoadFromBytes(bytes.left(40)), EInvalidGraphic);
    EXPECT_EQ(g.FrameCount(), 3);
    EXPECT_EQ(g.Width(), 4);
}

TEST(GifAnimation, PlaysOnTheEventLoopAndStopsAfterItsPasses)
{
    int argc = 0;
    // Timers need an application object and a process may have only one, so one that exists
    // already is used.
    static QCoreApplication* app = QCoreApplication::instance() ? QCoreApplication::instance()
                                                                 : new QCoreApplication(argc, nullptr);
    TGIFImage gif = DisposalFixture(TGIFDisposal::dmKeep); // no loop extension: one pass
    gif.SetAnimationSpeed(1000);                           // 12 ms a frame
    QVector<int> seen;
    // Called after each advance, so the frame showing at the start is not reported and one pass
    // over three frames records 1 and 2.
    gif.StartAnimation([&] { seen.append(gif.CurrentFrame()); });
    EXPECT_TRUE(gif.Animating());
    QElapsedTimer t;
    t.start();
    // Waits for events in steps of at most 50 ms. The two-second bound keeps a player that never
    // stops from hanging the test.
    while (t.elapsed() < 2000 && gif.Animating())
        app->processEvents(QEventLoop::WaitForMoreEvents, 50);
    EXPECT_EQ(seen, (QVector<int>{1, 2}));
    EXPECT_FALSE(gif.Animating());
    EXPECT_EQ(gif.CurrentFrame(), 2);

    // Speed 0 holds the frame; a later speed resumes it.
    gif.SetCurrentFrame(0);
    gif.SetLoopCount(0);
    gif.SetAnimationSpeed(0);
    seen.clear();
    // Starting at speed 0 is remembered though nothing runs: raising the speed below sets it
    // playing without a second StartAnimation.
    gif.StartAnimation([&] { seen.append(gif.CurrentFrame()); });
    EXPECT_FALSE(gif.Animating());
    t.restart();
    // 60 ms would be five frames at the fastest speed, so a player that ignored speed 0 would show
    // up in seen.
    while (t.elapsed() < 60)
        app->processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(seen.isEmpty());
    gif.SetAnimationSpeed(1000);
    EXPECT_TRUE(gif.Animating());
    t.restart();
    while (t.elapsed() < 2000 && seen.size() < 4)
        app->processEvents(QEventLoop::WaitForMoreEvents, 50);
    // With endless looping the pass wraps from 2 to 0. Only the first four are compared, as one
    // round of events may deliver more.
    EXPECT_EQ(seen.mid(0, 4), (QVector<int>{1, 2, 0, 1}));
    // An endless animation has to be stopped here; its callback refers to locals of this test.
    gif.StopAnimation();
    EXPECT_FALSE(gif.Animating());

    // Animate off: nothing plays.
    gif.SetAnimate(false);
    gif.StartAnimation([] {});
    EXPECT_FALSE(gif.Animating());
}
