#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/gif.h"
#include "imaging/gifsave.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryDir>

#include <cmath>
#include <gtest/gtest.h>

namespace {

// A smooth colour field with detail: far more than 256 colours.
TBitmap PhotoLike(int w, int h)
{
    QImage img(w, h, QImage::Format_BGR888);
    for (int y = 0; y < h; ++y) {
        uchar* p = img.scanLine(y);
        for (int x = 0; x < w; ++x) {
            p[3 * x + 2] = uchar(127 + 120 * std::sin(x * 0.031 + y * 0.011));
            p[3 * x + 1] = uchar(127 + 120 * std::cos(y * 0.027 - x * 0.007));
            p[3 * x + 0] = uchar((x * 255 / std::max(1, w - 1) + y * 3) & 0xFF);
        }
    }
    TBitmap bmp;
    bmp.SetImage(img, TPixelFormat::pf24bit);
    return bmp;
}

double Psnr(const QImage& a, const QImage& b)
{
    QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double se = 0;
    for (int j = 0; j < x.height(); ++j)
        for (int i = 0; i < x.width(); ++i) {
            QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            double dr = qRed(p) - qRed(q), dg = qGreen(p) - qGreen(q), db = qBlue(p) - qBlue(q);
            se += dr * dr + dg * dg + db * db;
        }
    double mse = se / (3.0 * x.width() * x.height());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

int BruteNearest(const QVector<QRgb>& pal, QRgb c, int excluded)
{
    int best = -1, bestD = INT_MAX;
    for (int i = 0; i < pal.size(); ++i) {
        if (i == excluded)
            continue;
        int dr = qRed(pal[i]) - qRed(c), dg = qGreen(pal[i]) - qGreen(c), db = qBlue(pal[i]) - qBlue(c);
        int d = dr * dr + dg * dg + db * db;
        if (d < bestD) {
            bestD = d;
            best = i;
        }
    }
    return best;
}

} // namespace

TEST(GifSave, PaletteHoldsTheSystemColoursAroundTheOctreeColours)
{
    TBitmap bmp = PhotoLike(300, 200);
    auto gif = BitmapToGIF(&bmp);
    ASSERT_TRUE(gif);
    ASSERT_EQ(gif->FrameCount(), 1);
    const QVector<QRgb>& pal = gif->GlobalPalette();
    ASSERT_EQ(pal.size(), 256);
    const QVector<QRgb> first = {0x000000, 0x800000, 0x008000, 0x808000, 0x000080,
                                 0x800080, 0x008080, 0xC0C0C0, 0xC0DCC0, 0xA6CAF0};
    const QVector<QRgb> last = {0xFFFBF0, 0xA0A0A4, 0x808080, 0xFF0000, 0x00FF00,
                                0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF};
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(pal[i] & 0xFFFFFF, first[i]) << i;
        EXPECT_EQ(pal[246 + i] & 0xFFFFFF, last[i]) << 246 + i;
    }
    // The middle 236 are the picture's own colours, all distinct.
    QSet<QRgb> middle(pal.begin() + 10, pal.begin() + 246);
    EXPECT_GT(middle.size(), 200);
    EXPECT_FALSE(gif->Transparent());
    // Closer to the picture than the fixed 216-colour cube, dithered the same way.
    TGIFImage cube;
    cube.DitherMode = TGIFDitherMode::dmFloydSteinberg;
    cube.Assign(bmp);
    EXPECT_GT(Psnr(gif->ComposedFrame(0), bmp.Image()), Psnr(cube.ComposedFrame(0), bmp.Image()) + 1.0);
}

TEST(GifSave, FewColoursComeOutExactly)
{
    // 150 distinct colours fit the octree's 236 entries, so nothing is dithered away.
    QImage img(150, 40, QImage::Format_BGR888);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(x, 255 - x, (x * 37) & 0xFF));
    TBitmap bmp;
    bmp.SetImage(img, TPixelFormat::pf24bit);
    auto gif = BitmapToGIF(&bmp);
    EXPECT_EQ(testsupport::MaxChannelDifference(gif->ComposedFrame(0), img), 0);
}

TEST(GifSave, NearestColourMatchesAFullSearch)
{
    QVector<QRgb> pal;
    auto* rng = QRandomGenerator::global();
    for (int i = 0; i < 256; ++i)
        pal.append(qRgb(rng->bounded(256), rng->bounded(256), rng->bounded(256)));
    pal[7] = pal[100]; // a tie: the lower index wins
    QImage img(400, 100, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(rng->bounded(256), rng->bounded(256), rng->bounded(256)));
    img.setPixel(0, 0, pal[100]);
    QByteArray mask(img.width() * img.height(), 0);
    mask[5] = 1; // one transparent pixel sets an entry aside
    TReducedPicture r = ReduceToPalette(img, pal, mask, false, pal[42]);
    EXPECT_EQ(r.transparentIndex, 42);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            int got = uchar(r.indices[y * img.width() + x]);
            if (y == 0 && x == 5)
                EXPECT_EQ(got, 42);
            else
                ASSERT_EQ(got, BruteNearest(pal, img.pixel(x, y), 42)) << x << "," << y;
        }
    EXPECT_EQ(uchar(r.indices[0]), 7);
}

TEST(GifSave, FloydSteinbergKeepsTheAverage)
{
    // Mid grey with only black and white to choose from: nearest colour gives all black,
    // error diffusion a mix whose average is the grey.
    QImage img(64, 64, QImage::Format_RGB32);
    img.fill(qRgb(100, 100, 100));
    TReducedPicture nearest = ReduceToPalette(img, {qRgb(0, 0, 0), qRgb(255, 255, 255)}, {}, false, 0);
    TReducedPicture fs = ReduceToPalette(img, {qRgb(0, 0, 0), qRgb(255, 255, 255)}, {}, true, 0);
    EXPECT_EQ(nearest.indices.count('\x01'), 0);
    double mean = 255.0 * fs.indices.count('\x01') / fs.indices.size();
    EXPECT_NEAR(mean, 100.0, 2.0);
}

TEST(GifSave, TransparencyKeepsNearKeyColoursOpaque)
{
    TBitmap bmp = PhotoLike(60, 40);
    for (int x = 0; x < 60; ++x) {
        bmp.SetPixel(x, 39, clWhite);                         // the key colour
        bmp.SetPixel(x, 0, RgbToColor(qRgb(254, 254, 254))); // next to it, stays
    }
    bmp.SetTransparent(true); // automatic: the bottom-left pixel, white
    auto gif = BitmapToGIF(&bmp);
    ASSERT_TRUE(gif->Transparent());
    QImage img = gif->ComposedFrame(0);
    for (int x = 0; x < 60; ++x) {
        EXPECT_EQ(qAlpha(img.pixel(x, 39)), 0) << x;
        EXPECT_EQ(qAlpha(img.pixel(x, 0)), 255) << x;
    }
    int clear = 0;
    for (int y = 0; y < 39; ++y)
        for (int x = 0; x < 60; ++x)
            clear += qAlpha(img.pixel(x, y)) == 0;
    EXPECT_EQ(clear, 0);
}

TEST(GifSave, PaletteBitmapsKeepTheirPalette)
{
    for (TPixelFormat f : {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit}) {
        TBitmap bmp = PhotoLike(33, 17);
        bmp.SetPixelFormat(f);
        QVector<QRgb> own = bmp.Palette();
        auto gif = BitmapToGIF(&bmp);
        EXPECT_EQ(gif->GlobalPalette().mid(0, own.size()), own) << BitsPerPixel(f);
        EXPECT_EQ(testsupport::MaxChannelDifference(gif->ComposedFrame(0), bmp.Image()), 0) << BitsPerPixel(f);
    }
}

TEST(GifSave, FileReadBackByOurReaderAndPillow)
{
    QTemporaryDir dir;
    const QString name = dir.path() + "/pic.GIF";
    TBitmap bmp = PhotoLike(120, 90);
    SaveAsGIF(&bmp, name);
    TGIFImage back;
    back.LoadFromFile(name);
    EXPECT_EQ(back.Width(), 120);
    EXPECT_EQ(back.FrameCount(), 1);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"pic.GIF"});

    QProcess p;
    p.start("/usr/bin/python3", {"-c", "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1]).convert('RGB')\n"
                                       "sys.stdout.buffer.write(im.tobytes())",
                                 name});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        GTEST_SKIP() << "Pillow not available";
    QByteArray rgb = p.readAllStandardOutput();
    ASSERT_EQ(rgb.size(), 120 * 90 * 3);
    QImage theirs(reinterpret_cast<const uchar*>(rgb.constData()), 120, 90, 360, QImage::Format_RGB888);
    EXPECT_EQ(testsupport::MaxChannelDifference(theirs, back.ComposedFrame(0)), 0);
}

TEST(GifSave, NoBitmapWritesNothingAndFailuresLeaveNoFile)
{
    QTemporaryDir dir;
    SaveAsGIF(nullptr, dir.path() + "/none.gif");
    EXPECT_FALSE(QFile::exists(dir.path() + "/none.gif"));
    EXPECT_EQ(BitmapToGIF(nullptr), nullptr);

    TBitmap bmp = PhotoLike(8, 8);
    const QString missing = dir.path() + "/no/such/folder/x.gif";
    try {
        SaveAsGIF(&bmp, missing);
        FAIL() << "no error";
    } catch (const EFCreateError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(missing)))
            << e.Message().toStdString();
    }
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}
