#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/gifsave.h"
#include "imaging/formats/giflzw.h"
#include "imaging/colourquant.h"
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

// Floyd-Steinberg the plain way, one pixel after another: errors kept in sixteenths and
// rounded when taken, the diffused colour held to 0..255, nearest by full search.
QByteArray PlainFloydSteinberg(const QImage& img, const QVector<QRgb>& pal, const QByteArray& mask, int transparent)
{
    const int w = img.width(), h = img.height();
    std::vector<int> err(size_t(w + 2) * size_t(h + 1) * 3, 0);
    auto at = [&](int x, int y) { return &err[(size_t(y) * size_t(w + 2) + size_t(x + 1)) * 3]; };
    QByteArray out(w * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (!mask.isEmpty() && mask[y * w + x]) {
                out[y * w + x] = char(transparent);
                continue;
            }
            const QRgb c = img.pixel(x, y);
            const int* e = at(x, y);
            const int want[3] = {std::clamp(qRed(c) + ((e[0] + 8) >> 4), 0, 255),
                                 std::clamp(qGreen(c) + ((e[1] + 8) >> 4), 0, 255),
                                 std::clamp(qBlue(c) + ((e[2] + 8) >> 4), 0, 255)};
            const int i = BruteNearest(pal, qRgb(want[0], want[1], want[2]), transparent);
            out[y * w + x] = char(i);
            const int got[3] = {qRed(pal[i]), qGreen(pal[i]), qBlue(pal[i])};
            for (int ch = 0; ch < 3; ++ch) {
                const int d = want[ch] - got[ch];
                at(x + 1, y)[ch] += 7 * d;
                at(x - 1, y + 1)[ch] += 3 * d;
                at(x, y + 1)[ch] += 5 * d;
                at(x + 1, y + 1)[ch] += d;
            }
        }
    return out;
}

QImage RandomPicture(int w, int h)
{
    auto* rng = QRandomGenerator::global();
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) // smooth with noise, so errors build up and spread
            img.setPixel(x, y, qRgb(std::clamp(x * 255 / w + rng->bounded(-40, 41), 0, 255),
                                    std::clamp(y * 255 / h + rng->bounded(-40, 41), 0, 255), rng->bounded(256)));
    return img;
}

// A one-frame GIF around LZW data, with a grey palette of 2^bits entries.
QByteArray GifAround(const QByteArray& lzw, int w, int h, int bits)
{
    QByteArray g("GIF87a");
    auto word = [&](int v) {
        g.append(char(v & 0xFF));
        g.append(char(v >> 8));
    };
    word(w);
    word(h);
    g.append(char(0xF0 | (bits - 1)));
    g.append('\0');
    g.append('\0');
    for (int i = 0; i < (1 << bits); ++i)
        g.append(QByteArray(3, char(i * 255 / ((1 << bits) - 1))));
    g.append(char(0x2C));
    word(0);
    word(0);
    word(w);
    word(h);
    g.append('\0');
    g += lzw;
    g.append(char(0x3B));
    return g;
}

} // namespace

TEST(GifSave, DiffusionMatchesAPlainPixelByPixelRun)
{
    // Odd sizes leave a last band of fewer rows; the larger picture is split between
    // two threads; masked pixels neither take nor pass error; the dense palette has a
    // duplicate (lowest index wins), the sparse one lets errors grow large.
    auto* rng = QRandomGenerator::global();
    QVector<QRgb> dense, sparse;
    for (int i = 0; i < 256; ++i)
        dense.append(qRgb(rng->bounded(256), rng->bounded(256), rng->bounded(256)));
    dense[200] = dense[3];
    for (int i = 0; i < 8; ++i)
        sparse.append(qRgb((i & 1) * 255, (i & 2) * 127, (i & 4) * 63));
    for (QSize size : {QSize(203, 157), QSize(613, 431)}) {
        const QImage img = RandomPicture(size.width(), size.height());
        QByteArray mask(img.width() * img.height(), 0);
        for (int i = 0; i < mask.size(); i += 37)
            mask[i] = 1;
        for (const QVector<QRgb>& pal : {dense, sparse})
            for (bool masked : {false, true}) {
                const QByteArray m = masked ? mask : QByteArray();
                // A short palette gains an entry for the transparent pixels; a full one gives
                // up the entry nearest the key colour.
                TReducedPicture r = ReduceToPalette(img, pal, m, true, pal[5]);
                const int t = !masked ? -1 : (pal.size() < 256 ? int(pal.size()) : 5);
                EXPECT_EQ(r.transparentIndex, t);
                const QByteArray want = PlainFloydSteinberg(img, r.palette, m, t);
                int wrong = 0;
                for (int i = 0; i < want.size(); ++i)
                    wrong += want[i] != r.indices[i];
                EXPECT_EQ(wrong, 0) << size.width() << " x " << size.height() << ", " << pal.size()
                                    << " colours, masked " << masked;
            }
    }
}

TEST(GifSave, SavedIndicesReadBackExactly)
{
    // Noise defeats the LZW string table, which then fills and starts over many times;
    // each table size has its own first code width.
    QTemporaryDir dir;
    auto* rng = QRandomGenerator::global();
    struct Case {
        TPixelFormat format;
        int colours, w, h;
    };
    for (const Case& c : {Case{TPixelFormat::pf8bit, 256, 611, 203}, Case{TPixelFormat::pf4bit, 16, 300, 99},
                          Case{TPixelFormat::pf1bit, 2, 257, 64}, Case{TPixelFormat::pf8bit, 256, 1, 1}}) {
        QImage img(c.w, c.h, QImage::Format_Indexed8);
        QVector<QRgb> pal;
        for (int i = 0; i < c.colours; ++i)
            pal.append(qRgb(i, 255 - i, (i * 37) & 0xFF));
        img.setColorTable(pal);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                img.scanLine(y)[x] = uchar(y % 3 == 0 ? (x / 7) % c.colours : rng->bounded(c.colours));
        TBitmap bmp;
        bmp.SetImage(img, c.format);
        const QString name = dir.path() + QStringLiteral("/noise%1.gif").arg(c.colours);
        SaveAsGIF(&bmp, name);
        TGIFImage back;
        back.LoadFromFile(name);
        ASSERT_EQ(back.FrameCount(), 1) << c.colours;
        EXPECT_EQ(back.Frame(0).Pixels, BitmapToGIF(&bmp)->Frame(0).Pixels) << c.colours;
        EXPECT_EQ(testsupport::MaxChannelDifference(back.ComposedFrame(0), bmp.Image()), 0) << c.colours;
    }
    // A photo-sized reduction, transparent, as written and as meant.
    TBitmap photo = PhotoLike(640, 480);
    photo.SetTransparent(true);
    SaveAsGIF(&photo, dir.path() + "/photo.gif");
    TGIFImage back;
    back.LoadFromFile(dir.path() + "/photo.gif");
    auto meant = BitmapToGIF(&photo);
    EXPECT_EQ(back.Frame(0).Pixels, meant->Frame(0).Pixels);
    EXPECT_EQ(back.Frame(0).TransparentIndex, meant->Frame(0).TransparentIndex);
    EXPECT_TRUE(back.Transparent());
}

TEST(GifSave, PhotoComesCloserThanWithTheLeafMeansAndUncappedError)
{
    REQUIRE_SAMPLE_FILE(path, "jpeg/pillow/exif-72dpi-int.jpg", "jpeg/kinds/photo-rgb.jpg");
    QImage photo(path);
    ASSERT_FALSE(photo.isNull());
    photo = photo.convertToFormat(QImage::Format_RGB32);
    TReducedPicture ours = ReduceWithSystemColours(photo, {}, true, 0);
    // The same octree leaves with their plain means, diffused without a cap.
    QVector<QRgb> plain = SystemStaticColours().mid(0, 10) + OctreePalette(photo, {}, 236);
    while (plain.size() < 246)
        plain.append(qRgb(0, 0, 0));
    plain += SystemStaticColours().mid(10, 10);
    TReducedPicture basic = ReduceToPalette(photo, plain, {}, true, 0);
    auto psnr = [&](const TReducedPicture& r) {
        QImage out(photo.size(), QImage::Format_Indexed8);
        out.setColorTable(r.palette);
        for (int y = 0; y < photo.height(); ++y)
            memcpy(out.scanLine(y), r.indices.constData() + y * photo.width(), size_t(photo.width()));
        return Psnr(out, photo);
    };
    EXPECT_GT(psnr(ours), psnr(basic) + 0.8);
}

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

// Large pictures are coded as two runs, the second after a clear code written at the width
// the decoder has reached, which grows as the first run's table fills: every place to
// split a short run of each code size, read back by giflib, covers each width change.
TEST(GifSave, LzwCodedInTwoRunsReadsBackExactly)
{
    auto* rng = QRandomGenerator::global();
    for (int bits : {2, 4, 8}) {
        const int w = 61, h = 13;
        QByteArray indices(w * h, 0);
        for (int i = 0; i < indices.size(); ++i) // runs and noise, so strings grow and break
            indices[i] = char(i % 97 < 60 ? (i / 5) % (1 << bits) : rng->bounded(1 << bits));
        const uchar* p = reinterpret_cast<const uchar*>(indices.constData());
        for (qsizetype at = 0; at <= indices.size(); ++at) {
            TGIFImage back;
            back.LoadFromBytes(GifAround(EncodeGifLzw(p, indices.size(), bits, at), w, h, bits));
            ASSERT_EQ(back.Frame(0).Pixels, indices) << bits << " bits, second run at " << at;
        }
    }
    // A picture large enough to be split by itself, noise that restarts the table often
    // and smooth runs that do not, read back by our reader and by Pillow.
    QTemporaryDir dir;
    const int w = 1031, h = 517;
    QByteArray indices(w * h, 0);
    for (int i = 0; i < indices.size(); ++i)
        indices[i] = char((i / w) % 4 == 0 ? rng->bounded(256) : (i / 3 + i / w) % 256);
    const QByteArray lzw = EncodeGifLzw(reinterpret_cast<const uchar*>(indices.constData()), indices.size(), 8);
    EXPECT_NE(lzw, EncodeGifLzw(reinterpret_cast<const uchar*>(indices.constData()), indices.size(), 8, 0))
        << "not split";
    const QString name = dir.path() + "/split.gif";
    {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(GifAround(lzw, w, h, 8));
    }
    TGIFImage back;
    back.LoadFromFile(name);
    EXPECT_EQ(back.Frame(0).Pixels, indices);
    QProcess py;
    py.start("/usr/bin/python3", {"-c", "import sys\nfrom PIL import Image\nsys.stdout.buffer.write(Image.open(sys.argv[1]).tobytes())", name});
    if (!py.waitForFinished(30000) || py.exitCode() != 0)
        GTEST_SKIP() << "Pillow not available";
    EXPECT_EQ(py.readAllStandardOutput(), indices);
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
