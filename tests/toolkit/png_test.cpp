// The PNG kind: PngSuite and the other samples against their references, our writer read
// back by us and by Pillow, the bitmap conversion rules, and saving over files.
#include "imaging/bitmap.h"
#include "imaging/colourprofile.h"
#include "imaging/errors.h"
#include "imaging/pixelbudget.h"
#include "imaging/formats/png.h"
#include "testsupport.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QFileInfo>
#include <zlib.h>

namespace {

const char* kPython = "/usr/bin/python3";

QByteArray Written(const TPNGObject& png)
{
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    png.SaveToStream(out);
    return out.data();
}

// The picture as drawn onto transparent, straight alpha.
QImage Drawn(const TGraphic& g)
{
    QImage img(g.Width(), g.Height(), QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        g.Draw(p, QRectF(0, 0, g.Width(), g.Height()));
    }
    return img.convertToFormat(QImage::Format_ARGB32);
}

struct Header {
    int width = 0, height = 0, depth = 0, colorType = -1;
    QByteArray plte, trns;
};

Header ParseChunks(const QByteArray& d)
{
    Header h;
    for (int i = 8; i + 12 <= d.size();) {
        quint32 len = qFromBigEndian<quint32>(d.constData() + i);
        QByteArray type = d.mid(i + 4, 4);
        QByteArray body = d.mid(i + 8, int(len));
        if (type == "IHDR") {
            h.width = int(qFromBigEndian<quint32>(body.constData()));
            h.height = int(qFromBigEndian<quint32>(body.constData() + 4));
            h.depth = uchar(body[8]);
            h.colorType = uchar(body[9]);
        } else if (type == "PLTE") {
            h.plte = body;
        } else if (type == "tRNS") {
            h.trns = body;
        }
        i += 12 + int(len);
    }
    return h;
}

TBitmap TestBitmap(TPixelFormat f, int w = 13, int h = 7)
{
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgb(x * 19, y * 35, (x * y) % 256));
    img.setPixel(0, h - 1, qRgb(255, 0, 255)); // bottom-left: the automatic transparent colour
    TBitmap bmp;
    bmp.SetImage(img, TPixelFormat::pf24bit);
    bmp.SetPixelFormat(f);
    return bmp;
}

} // namespace

TEST(PngSamples, DecodeAsTheManifestSaysAndMatchReferences)
{
    auto rows = testsupport::ManifestRows("png");
    ASSERT_GT(rows.size(), testsupport::HaveSamplePictures() ? 150 : 20);
    int compared = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        TPNGObject png;
        bool decoded = false;
        try {
            png.LoadFromFile(row.FullPath());
            decoded = true;
        } catch (const Exception& e) {
            EXPECT_NE(row.expected, "ok") << e.what();
            EXPECT_TRUE(e.Message().startsWith("PNG error: ")) << e.what();
        }
        if (row.expected == "must-fail") {
            EXPECT_FALSE(decoded);
            EXPECT_TRUE(png.Empty());
        }
        if (!decoded || row.expected != "ok")
            continue;
        EXPECT_EQ(png.Width(), row.width);
        EXPECT_EQ(png.Height(), row.height);
        if (!row.reference.isEmpty()) {
            QImage ref(row.ReferencePath());
            ASSERT_FALSE(ref.isNull());
            // Gamma and chromaticity chunks are shown converted to sRGB; the reader keeps a
            // grey picture grey where the channels of the converted reference may part by a level.
            ref.convertTo(QImage::Format_ARGB32);
            const bool converted = colourprofile::ConvertToSrgb(
                ref, testsupport::PngGammaChromaProfile(testsupport::ReadWholeFile(row.FullPath())));
            // Generated references hold exact straight colours (and ImageMagick's rounding
            // of 16 bits); drawing half-transparent pixels through premultiplied alpha, or
            // another rounding, may differ by one level.
            EXPECT_LE(testsupport::MaxChannelDifference(Drawn(png), ref), row.Generated() || converted ? 1 : 0);
            ++compared;
        }
    }
    EXPECT_GT(compared, testsupport::HaveSamplePictures() ? 100 : 15);
}

TEST(PngSamples, TransparencyKinds)
{
    // Each shared file and the generated file of the same kind.
    auto sample = [](const char* file, const char* kind) {
        return testsupport::SampleFile(QString("png/image-png/") + file, QString("png/kinds/") + kind + ".png");
    };
    struct Case {
        const char* file;
        const char* kind;
        bool transparent;
        TColor key; // a single see-through colour, or clNone
        QImage::Format format;
    } cases[] = {
        {"basn2c08.png", "rgb8", false, clNone, QImage::Format_RGB32},
        {"basn6a08.png", "rgba8", true, clNone, QImage::Format_ARGB32},       // alpha channel
        {"basn4a08.png", "greyalpha8", true, clNone, QImage::Format_ARGB32},       // grey + alpha
        {"tbrn2c08.png", "rgb8-key", true, RgbToColor(qRgb(255, 255, 255)), QImage::Format_ARGB32}, // RGB key
        {"tbbn0g04.png", "grey4-key", true, RgbToColor(qRgb(255, 255, 255)), QImage::Format_ARGB32}, // 4-bit grey key
        {"tm3n3p02.png", "pal2-alphas", true, clNone, QImage::Format_Indexed8},     // palette with several alpha values
        {"tbbn2c16.png", "rgb16-key", true, clNone, QImage::Format_ARGB32},       // 16-bit key lives on as alpha
        {"basn3p02.png", "pal2", false, clNone, QImage::Format_Indexed8},
        {"tp1n3p08.png", "pal8-key", true, RgbToColor(qRgb(255, 255, 255)), QImage::Format_Indexed8}, // one see-through entry
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = sample(c.file, c.kind);
        if (path.isEmpty())
            GTEST_SKIP() << "no " << c.file << " nor a generated " << c.kind << ".png";
        TPNGObject png;
        png.LoadFromFile(path);
        EXPECT_EQ(png.Transparent(), c.transparent);
        // Converted through a gamma chunk, other colours may meet the key's: alpha alone
        // then says what is see-through.
        const bool converted = !testsupport::PngGammaChromaProfile(testsupport::ReadWholeFile(path)).isEmpty() &&
                               png.Image().format() != QImage::Format_Indexed8;
        EXPECT_EQ(png.TransparentColor(), converted ? clNone : c.key);
        EXPECT_EQ(png.Image().format(), c.format);
    }
    TPNGObject pal;
    pal.LoadFromFile(sample("basn3p02.png", "pal2"));
    EXPECT_EQ(pal.BitDepth(), 2);
    EXPECT_EQ(pal.Palette().size(), 4);
}

TEST(PngRoundTrip, EverySampleSurvivesOurWriter)
{
    for (const auto& row : testsupport::ManifestRows("png")) {
        if (row.expected != "ok")
            continue;
        SCOPED_TRACE(row.path.toStdString());
        TPNGObject png;
        png.LoadFromFile(row.FullPath());
        for (int level : {0, 9}) {
            png.SetCompressionLevel(level);
            QByteArray bytes = Written(png);
            TPNGObject back;
            back.LoadFromBytes(bytes);
            EXPECT_EQ(testsupport::MaxChannelDifference(Drawn(back), Drawn(png)), 0);
            EXPECT_EQ(back.Image().format(), png.Image().format());
            EXPECT_EQ(back.TransparentColor(), png.TransparentColor());
            if (png.Image().format() == QImage::Format_Indexed8) {
                EXPECT_EQ(back.BitDepth(), png.BitDepth());
            }
        }
    }
}

TEST(PngRoundTrip, PillowReadsWhatWeWrite)
{
    if (!QFile::exists(kPython))
        GTEST_SKIP() << "no python3 for the independent reader";
    QTemporaryDir dir;
    QStringList pairs;
    for (const auto& row : testsupport::ManifestRows("png")) {
        if (row.expected != "ok" || row.reference.isEmpty())
            continue;
        // Pictures shown converted through their gamma chunk are written converted: their
        // reference is converted alike (but for grey ones, which the reader keeps grey).
        QString reference = row.ReferencePath();
        const QByteArray profile = testsupport::PngGammaChromaProfile(testsupport::ReadWholeFile(row.FullPath()));
        if (!profile.isEmpty()) {
            QImage ref = QImage(reference).convertToFormat(QImage::Format_ARGB32);
            if (ref.allGray())
                continue;
            colourprofile::ConvertToSrgb(ref, profile);
            reference = dir.filePath(QString::number(pairs.size()) + ".ref.png");
            ASSERT_TRUE(ref.save(reference));
        }
        TPNGObject png;
        png.LoadFromFile(row.FullPath());
        // Numbered, as both corpora may hold a file of the same name.
        QString out = dir.filePath(QString::number(pairs.size()) + ".png");
        png.SaveToFile(out);
        pairs << out << reference;
    }
    ASSERT_GT(pairs.size(), testsupport::HaveSamplePictures() ? 200 : 30);
    // Pillow decodes each written file; it must equal the reference in RGBA, where
    // fully transparent pixels count as equal whatever their colour.
    QProcess py;
    py.start(kPython, QStringList{"-c",
                                  "import sys\n"
                                  "from PIL import Image\n"
                                  "a = sys.argv[1:]\n"
                                  "for w, r in zip(a[0::2], a[1::2]):\n"
                                  "    x = Image.open(w).convert('RGBA').getdata()\n"
                                  "    y = Image.open(r).convert('RGBA').getdata()\n"
                                  "    bad = sum(1 for p, q in zip(x, y) if p != q and (p[3] or q[3]))\n"
                                  "    if bad or len(x) != len(y): print(w, bad)\n"
                                  "print('done')\n"} +
                          pairs);
    ASSERT_TRUE(py.waitForFinished(120000));
    EXPECT_EQ(QString::fromUtf8(py.readAllStandardOutput()).trimmed(), "done")
        << py.readAllStandardError().toStdString();
}

TEST(PngFromBitmap, LayoutFollowsTheBitmapsDepth)
{
    struct Case {
        TPixelFormat format;
        int colorType, depth;
    } cases[] = {
        {TPixelFormat::pf1bit, 3, 1},  {TPixelFormat::pf4bit, 3, 4},  {TPixelFormat::pf8bit, 3, 8},
        {TPixelFormat::pf15bit, 2, 8}, {TPixelFormat::pf16bit, 2, 8}, {TPixelFormat::pf24bit, 2, 8},
        {TPixelFormat::pf32bit, 2, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(BitsPerPixel(c.format));
        TBitmap bmp = TestBitmap(c.format);
        auto png = BitmapToPNG(&bmp, 8);
        ASSERT_TRUE(png);
        QByteArray bytes = Written(*png);
        Header h = ParseChunks(bytes);
        EXPECT_EQ(h.width, 13);
        EXPECT_EQ(h.height, 7);
        EXPECT_EQ(h.colorType, c.colorType);
        EXPECT_EQ(h.depth, c.depth);
        EXPECT_TRUE(h.trns.isEmpty());
        if (c.colorType == 3) {
            QVector<QRgb> palette = bmp.Palette();
            ASSERT_EQ(h.plte.size(), palette.size() * 3);
            for (int i = 0; i < palette.size(); ++i)
                EXPECT_EQ(qRgb(uchar(h.plte[3 * i]), uchar(h.plte[3 * i + 1]), uchar(h.plte[3 * i + 2])),
                          palette[i] | 0xFF000000u);
        }
        // Read back: the bitmap's pixels exactly.
        TPNGObject back;
        back.LoadFromBytes(bytes);
        QImage expected = bmp.Image().convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(testsupport::MaxChannelDifference(Drawn(back), expected), 0);
        TBitmap again;
        again.Assign(back);
        EXPECT_EQ(again.PixelFormat(), c.colorType == 3 ? c.format : TPixelFormat::pf24bit);
        EXPECT_FALSE(again.Transparent());
    }
    EXPECT_EQ(BitmapToPNG(nullptr, 8), nullptr);
}

TEST(PngFromBitmap, TransparentBitmapsMarkTheirColour)
{
    struct Case {
        const char* name;
        TPixelFormat format;
        TColor fixed; // clNone: automatic, the bottom-left pixel
        QPoint seeThrough;
    } cases[] = {
        {"24-bit automatic", TPixelFormat::pf24bit, clNone, QPoint(0, 6)},
        {"24-bit fixed", TPixelFormat::pf24bit, RgbToColor(qRgb(19, 35, 1)), QPoint(1, 1)},
        {"32-bit automatic", TPixelFormat::pf32bit, clNone, QPoint(0, 6)},
        {"8-bit automatic", TPixelFormat::pf8bit, clNone, QPoint(0, 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap bmp = TestBitmap(c.format);
        if (c.fixed != clNone)
            bmp.SetTransparentColor(c.fixed);
        bmp.SetTransparent(true);
        const TColor key = bmp.TransparentColor();
        auto png = BitmapToPNG(&bmp, 8);
        Header h = ParseChunks(Written(*png));
        ASSERT_FALSE(h.trns.isEmpty());
        if (h.colorType == 2) {
            QRgb k = ColorToRgb(key);
            const char expected[6] = {0, char(qRed(k)), 0, char(qGreen(k)), 0, char(qBlue(k))};
            EXPECT_EQ(h.trns, QByteArray(expected, 6));
        } else {
            for (int i = 0; i < h.trns.size(); ++i) {
                QRgb entry = qRgb(uchar(h.plte[3 * i]), uchar(h.plte[3 * i + 1]), uchar(h.plte[3 * i + 2]));
                EXPECT_EQ(uchar(h.trns[i]), entry == (ColorToRgb(key) | 0xFF000000u) ? 0 : 255) << i;
            }
        }
        // Drawn: the key's pixels see-through, the rest as the bitmap.
        QImage drawn = Drawn(*png);
        EXPECT_EQ(qAlpha(drawn.pixel(c.seeThrough)), 0);
        EXPECT_EQ(qAlpha(drawn.pixel(5, 2)), 255);
        // And back to a bitmap: the single colour carries over as a fixed transparent colour.
        TBitmap back;
        back.Assign(*png);
        EXPECT_TRUE(back.Transparent());
        EXPECT_EQ(back.TransparentMode(), TTransparentMode::tmFixed);
        EXPECT_EQ(back.TransparentColor(), key);
        EXPECT_EQ(back.Pixel(c.seeThrough.x(), c.seeThrough.y()), bmp.Pixel(c.seeThrough.x(), c.seeThrough.y()));
    }
}

TEST(PngToBitmap, AlphaBecomesA32BitAlphaBitmap)
{
    REQUIRE_SAMPLE_FILE(path, "png/image-png/basn6a08.png", "png/kinds/rgba8.png");
    TPNGObject png;
    png.LoadFromFile(path);
    TBitmap bmp;
    bmp.Assign(png);
    EXPECT_EQ(bmp.PixelFormat(), TPixelFormat::pf32bit);
    EXPECT_TRUE(bmp.AlphaDefined());
    EXPECT_FALSE(bmp.Transparent());
    EXPECT_EQ(bmp.Image().convertToFormat(QImage::Format_ARGB32), png.Image());
}

TEST(PngSave, AtomicReplaceAndReadOnlyTargets)
{
    QTemporaryDir dir;
    TBitmap bmp = TestBitmap(TPixelFormat::pf24bit, 40, 30);
    // Any Unicode name; an existing file is replaced.
    QString name = dir.filePath("défaut ✓.png");
    {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old contents");
    }
    SaveAsPNG(&bmp, name);
    TPNGObject back;
    back.LoadFromFile(name);
    EXPECT_EQ(back.Width(), 40);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

    SaveAsPNG(nullptr, dir.filePath("nothing.png"));
    EXPECT_FALSE(QFile::exists(dir.filePath("nothing.png")));

    QString locked = dir.filePath("locked.png");
    {
        QFile f(locked);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    try {
        SaveAsPNG(&bmp, locked);
        FAIL() << "wrote over a read-only file";
    } catch (const EFCreateError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(locked))) << e.what();
        EXPECT_GT(e.Message().size(), QStringLiteral("Cannot create file \"%1\". ").arg(locked).size());
    }
    QFile f(locked);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    // A folder that does not exist.
    EXPECT_THROW(SaveAsPNG(&bmp, dir.filePath("missing/x.png")), EFCreateError);
}

TEST(PngSave, LevelsTradeSizeAndDefaultIsSeven)
{
    TPNGObject fresh;
    EXPECT_EQ(fresh.CompressionLevel(), 7);
    TBitmap bmp = TestBitmap(TPixelFormat::pf24bit, 300, 200);
    auto stored = BitmapToPNG(&bmp, 0), packed = BitmapToPNG(&bmp, 9);
    EXPECT_EQ(packed->CompressionLevel(), 9);
    EXPECT_GT(Written(*stored).size(), 300 * 200 * 3);
    EXPECT_LT(Written(*packed).size(), Written(*stored).size() / 2);
}

TEST(PngBroken, RefusedWithAClearError)
{
    TBitmap bmp = TestBitmap(TPixelFormat::pf24bit, 64, 64);
    QByteArray good = Written(*BitmapToPNG(&bmp, 6));
    QByteArray badCrc = good;
    badCrc[good.indexOf("IDAT") + 6] = char(badCrc[good.indexOf("IDAT") + 6] ^ 0x55);
    QByteArray huge = good;
    // 100000 x 100000 pixels claimed by the header (CRC fixed up so only the size is wrong).
    qToBigEndian(quint32(100000), huge.data() + 16);
    qToBigEndian(quint32(100000), huge.data() + 20);
    qToBigEndian(quint32(crc32(0, reinterpret_cast<const Bytef*>(huge.constData() + 12), 17)), huge.data() + 29);
    struct Case {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"empty", QByteArray()},
        {"signature only", good.left(8)},
        {"cut in the header", good.left(20)},
        {"cut in the image data", good.left(good.size() / 2)},
        {"without the end chunk", good.left(good.size() - 12)},
        {"damaged image data", badCrc},
        {"not a PNG", QByteArray("BM not a png at all, really not")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TPNGObject png;
        png.LoadFromBytes(good);
        try {
            png.LoadFromBytes(c.data);
            FAIL() << "decoded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_TRUE(e.Message().startsWith("PNG error: ")) << e.what();
        }
        EXPECT_EQ(png.Width(), 64) << "the old picture was touched";
    }
    TPNGObject png;
    EXPECT_THROW(png.LoadFromBytes(huge), EOutOfResources);
}
