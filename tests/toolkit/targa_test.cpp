/*
 * Tests the Targa reader on sample files, cut copies and corrupted ones, and the writer on
 * patterns in the different pixel formats. Pattern builds a bitmap with runs on the left and
 * changing pixels on the right, so that both packet kinds are exercised. Written turns a graphic
 * into bytes in memory, where the header fields are compared and RowsEncodedApart walks the
 * packets. The bytes are then read back and compared as display images. A separate test lets
 * ImageMagick decode the written files when its convert program is present.
 */
#include "imaging/errors.h"
#include "imaging/formats/targa.h"

#include "readerchecks.h"

#include <QBuffer>
#include <QProcess>
#include <QStandardPaths>
#include <QtEndian>

using testsupport::MaxChannelDifference;

namespace {

TTargaGraphic ReadTga(const QString& path)
{
    TTargaGraphic t;
    t.LoadFromFile(path);
    return t;
}

// A bitmap of the given format with a pattern of many colours; palettes of 2, 16, 256.
TBitmap Pattern(TPixelFormat f, int w, int h)
{
    TBitmap b;
    if (f == TPixelFormat::pf1bit || f == TPixelFormat::pf4bit || f == TPixelFormat::pf8bit) {
        const int n = f == TPixelFormat::pf1bit ? 2 : f == TPixelFormat::pf4bit ? 16 : 256;
        QVector<QRgb> table;
        // 255-i differs for each index, so no two palette entries are equal and a mixed-up index
        // shows as a wrong colour.
        for (int i = 0; i < n; ++i)
            table.append(qRgb((i * 97) & 0xFF, (i * 31 + 7) & 0xFF, 255 - i));
        QImage idx(w, h, f == TPixelFormat::pf1bit ? QImage::Format_Mono : QImage::Format_Indexed8);
        idx.fill(0);
        idx.setColorTable(table);
        // The left half repeats index 1. On the right the index grows by one per pixel modulo n,
        // so neighbours differ even with two colours. At width 1 the left half is empty and the
        // single pixel comes from the formula.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                idx.setPixel(x, y, uint(x < w / 2 ? 1 : (x + 3 * y) % n)); // runs on the left
        b.SetImage(idx, f);
        return b;
    }
    QImage src(w, h, QImage::Format_ARGB32);
    // The left third is one opaque colour, which makes runs; the rest varies in colour and alpha.
    // The alpha matters only for formats that keep it.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            src.setPixel(x, y, x < w / 3 ? qRgba(200, 10, 30, 255) : qRgba((x * 37 + y * 11) & 0xFF, (x * 5 + y * 53) & 0xFF, (x * y) & 0xFF, (x * 9 + y) & 0xFF));
    b.SetImage(src, f);
    return b;
}

QByteArray Written(const TGraphic& g)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    g.SaveToStream(buf);
    return buf.data();
}

// Walks the run-length packets row by row; false when a packet crosses a row end or the
// data ends early.
bool RowsEncodedApart(const QByteArray& tga, int w, int h, int pixelBytes, qsizetype start)
{
    const auto* p = reinterpret_cast<const uchar*>(tga.constData()) + start;
    const auto* end = reinterpret_cast<const uchar*>(tga.constData()) + tga.size();
    for (int y = 0; y < h; ++y) {
        int x = 0;
        while (x < w) {
            if (p >= end)
                return false;
            // The low seven bits hold the count less one: 0x82 is a run of 3 pixels, 0x02 three
            // separate pixels.
            int n = (*p & 0x7F) + 1;
            // A run stores its pixel once, a raw packet stores n of them.
            p += 1 + ((*p & 0x80) ? pixelBytes : n * pixelBytes);
            x += n;
        }
        // A packet that reaches into the next row leaves x above w: with w=7, a count of 5 after 4
        // pixels gives 9.
        if (x != w)
            return false;
    }
    // The walk must stop exactly at the end of the data, so extra bytes after the last row fail as
    // well.
    return p == end;
}

} // namespace

TEST(TargaReader, SamplesAgainstReferences)
{
    // The number of compared rows has a lower limit, so a run that found hardly any files can't
    // pass. The limit is higher where the shared sample pictures are present.
    EXPECT_GT(readerchecks::CheckManifestRows<TTargaGraphic>("tga", 1), testsupport::HaveSamplePictures() ? 40 : 10);
}

TEST(TargaReader, PixelFormats)
{
    // Each shared file and the generated file of the same layout.
    const struct {
        const char* file;
        const char* kind;
        TPixelFormat format;
        bool alpha;
        int paletteSize;
    } cases[] = {
        {"image-rs/utc16.tga", "utc16", TPixelFormat::pf15bit, false, 0},
        {"image-rs/utc24.tga", "utc24", TPixelFormat::pf24bit, false, 0},
        {"image-rs/utc32.tga", "utc32", TPixelFormat::pf32bit, true, 0},
        {"image-rs/ucm8.tga", "ucm8", TPixelFormat::pf8bit, false, 256},
        {"image-rs/ccm8.tga", "ccm8", TPixelFormat::pf8bit, false, 256},
        {"image-rs/ubw8.tga", "ubw8", TPixelFormat::pf8bit, false, 256},
        {"pillow/200x32_la_tl_raw.tga", "la-top-raw", TPixelFormat::pf32bit, true, 0},
        {"pillow/rgba16.tga", "rgba16", TPixelFormat::pf15bit, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // The macro declares path, which the next line uses.
        REQUIRE_SAMPLE_FILE(path, QString("tga/") + c.file, QString("tga/kinds/") + c.kind + ".tga");
        TTargaGraphic t = ReadTga(path);
        EXPECT_EQ(t.PixelFormat(), c.format);
        EXPECT_EQ(t.AlphaDefined(), c.alpha);
        EXPECT_EQ(t.Palette().size(), c.paletteSize);
        EXPECT_FALSE(t.Transparent());
    }
}

TEST(TargaReader, RefusesDamagedFilesWithoutCrashing)
{
    const std::pair<const char*, const char*> files[] = {{"image-rs/ctc24.tga", "ctc24"}, {"image-rs/ucm8.tga", "ucm8"}, {"oiio-images/CTC16.TGA", "ctc16"}, {"pillow/200x32_la_bl_rle.tga", "la-bottom-rle"}, {"pillow/cross_scan_line.tga", "cross-scan-line"}};
    testsupport::SmallPixelBudget budget;
    for (const auto& [f, kind] : files) {
        SCOPED_TRACE(f);
        REQUIRE_SAMPLE_FILE(path, QString("tga/") + f, QString("tga/kinds/") + kind + ".tga");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        TTargaGraphic whole;
        whole.LoadFromBytes(data);
        // A cut copy is refused, unless only trailing extension data was cut off: never a
        // partial picture.
        testsupport::ForEachTruncation(data, [&](const QByteArray& cut, int len) {
            // A new graphic for each cut, so Empty() after a refusal shows that nothing of the
            // partial data was kept.
            TTargaGraphic t;
            try {
                t.LoadFromBytes(cut);
                // The assertion stops only this one call of the lambda; the other lengths are
                // still tried.
                ASSERT_EQ(t.Width(), whole.Width()) << "length " << len;
                EXPECT_EQ(MaxChannelDifference(t.ToDisplayImage(), whole.ToDisplayImage()), 0) << "length " << len;
            } catch (const EInvalidGraphic&) {
                EXPECT_TRUE(t.Empty());
            }
        });
        // Changed bytes may still form a valid picture, so both success and an Exception are
        // accepted. A crash or an exception of another type makes the test fail.
        testsupport::ForEachCorruption(data, 300, [](const QByteArray& bad, int) {
            TTargaGraphic t;
            try {
                t.LoadFromBytes(bad);
            } catch (const Exception&) {
            }
        });
    }
}

TEST(TargaReader, FailedReadKeepsThePicture)
{
    TTargaGraphic t;
    t.Assign(Pattern(TPixelFormat::pf24bit, 5, 4));
    // Ten bytes can't even hold the 18-byte header. The earlier picture must survive with its size
    // and format, so loading may not clear the graphic before the new data has proved good.
    EXPECT_THROW(t.LoadFromBytes(QByteArray(10, 'x')), EInvalidGraphic);
    EXPECT_EQ(t.Width(), 5);
    EXPECT_EQ(t.PixelFormat(), TPixelFormat::pf24bit);
}

TEST(TargaWriter, HeaderAndRowsFollowTheBitmapFormat)
{
    // Type 9 is run-length coded with a colour map, type 10 run-length coded true colour.
    // Descriptor bit 0x20 puts the first row at the top, and the low four bits count alpha bits,
    // so 0x28 means 8 of them. Palettes of 2 and 16 colours are also written as a full map of 256
    // and come back as 8-bit.
    const struct {
        TPixelFormat format;
        bool alpha;
        int type, depth, descriptor, mapLength;
        TPixelFormat readBack;
    } cases[] = {
        {TPixelFormat::pf1bit, false, 9, 8, 0x20, 256, TPixelFormat::pf8bit},
        {TPixelFormat::pf4bit, false, 9, 8, 0x20, 256, TPixelFormat::pf8bit},
        {TPixelFormat::pf8bit, false, 9, 8, 0x20, 256, TPixelFormat::pf8bit},
        {TPixelFormat::pf15bit, false, 10, 16, 0x20, 0, TPixelFormat::pf15bit},
        {TPixelFormat::pf16bit, false, 10, 16, 0x20, 0, TPixelFormat::pf15bit},
        {TPixelFormat::pf24bit, false, 10, 24, 0x20, 0, TPixelFormat::pf24bit},
        {TPixelFormat::pf32bit, false, 10, 32, 0x20, 0, TPixelFormat::pf32bit},
        {TPixelFormat::pf32bit, true, 10, 32, 0x28, 0, TPixelFormat::pf32bit},
    };
    for (const auto& c : cases) {
        // A packet holds at most 128 pixels, so a row of 300 needs several. In the palette formats
        // its left half is a run of 150, which must be split. Width 1 leaves no neighbour to form
        // a run within the row.
        for (int w : {1, 7, 300}) {
            SCOPED_TRACE(testing::Message() << "bits " << BitsPerPixel(c.format) << " alpha " << c.alpha << " width " << w);
            const int h = 6;
            TBitmap b = Pattern(c.format, w, h);
            b.SetAlphaDefined(c.alpha);
            auto tga = BitmapToTarga(&b);
            ASSERT_TRUE(tga);
            const QByteArray bytes = Written(*tga);
            const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
            EXPECT_EQ(p[2], c.type);
            EXPECT_EQ(p[16], c.depth);
            EXPECT_EQ(p[17], c.descriptor);
            // Header numbers are little-endian: the map length is at byte 5, the bits per map
            // entry at 7, width at 12 and height at 14.
            EXPECT_EQ(qFromLittleEndian<uint16_t>(p + 5), c.mapLength);
            if (c.mapLength) {
                EXPECT_EQ(p[7], 24);
            }
            EXPECT_EQ(qFromLittleEndian<uint16_t>(p + 12), w);
            EXPECT_EQ(qFromLittleEndian<uint16_t>(p + 14), h);
            // Pixel data follows the 18-byte header and the map of 3 bytes per entry, so it starts
            // at 786 for palette files and at 18 for the others.
            EXPECT_TRUE(RowsEncodedApart(bytes, w, h, c.depth / 8, 18 + c.mapLength * 3));

            TTargaGraphic back;
            back.LoadFromBytes(bytes);
            EXPECT_EQ(back.PixelFormat(), c.readBack);
            EXPECT_EQ(back.AlphaDefined(), c.alpha);
            // 5-6-5 loses its lowest green bit in the 16-bit file.
            const int tolerance = c.format == TPixelFormat::pf16bit ? 8 : 0;
            EXPECT_LE(MaxChannelDifference(back.ToDisplayImage(), b.ToDisplayImage()), tolerance);
        }
    }
}

TEST(TargaWriter, OtherReadersAgree)
{
    const QString convert = QStandardPaths::findExecutable("convert");
    if (convert.isEmpty())
        GTEST_SKIP() << "ImageMagick convert not installed";
    QTemporaryDir dir;
    for (TPixelFormat f : {TPixelFormat::pf8bit, TPixelFormat::pf15bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit}) {
        SCOPED_TRACE(BitsPerPixel(f));
        TBitmap b = Pattern(f, 41, 13);
        b.SetAlphaDefined(f == TPixelFormat::pf32bit);
        const QString tga = dir.filePath(QStringLiteral("p%1.tga").arg(BitsPerPixel(f)));
        const QString png = dir.filePath(QStringLiteral("p%1.png").arg(BitsPerPixel(f)));
        SaveAsTarga(&b, tga);
        // The PNG32 prefix makes convert write red, green, blue and alpha for each format, so
        // alpha is part of the comparison.
        ASSERT_EQ(QProcess::execute(convert, {tga, "PNG32:" + png}), 0);
        QImage other(png);
        ASSERT_EQ(other.size(), QSize(41, 13));
        // One level of difference leaves room for rounding, as when two programs widen 5-bit
        // channels to 8 bits.
        EXPECT_LE(MaxChannelDifference(other, b.ToDisplayImage()), 1);
    }
}

TEST(TargaWriter, TransparentColourIsNotStored)
{
    TBitmap b = Pattern(TPixelFormat::pf24bit, 8, 8);
    // Copied before the transparent colour is set, so the two bitmaps differ in nothing else and
    // equal bytes prove that the setting leaves no trace in the file.
    TBitmap plain = b;
    b.SetTransparentColor(b.Pixel(0, 7));
    b.SetTransparent(true);
    EXPECT_EQ(Written(*BitmapToTarga(&b)), Written(*BitmapToTarga(&plain)));
}

TEST(TargaWriter, NoBitmapGivesNothing)
{
    QTemporaryDir dir;
    EXPECT_EQ(BitmapToTarga(nullptr), nullptr);
    const QString name = dir.filePath("none.tga");
    // A null bitmap is accepted without an error and must not leave an empty file behind.
    SaveAsTarga(nullptr, name);
    EXPECT_FALSE(QFile::exists(name));
    TBitmap b = Pattern(TPixelFormat::pf24bit, 3, 3);
    try {
        // A missing folder must raise the specific create error. FAIL below catches the case where
        // the call returns quietly.
        SaveAsTarga(&b, dir.filePath("missing/x.tga"));
        FAIL() << "no error";
    } catch (const EFCreateError& e) {
        EXPECT_TRUE(e.Message().startsWith("Cannot create file \"")) << e.what();
    }
}

TEST(TargaGraphic, ConvertsToAndFromBitmap)
{
    TBitmap b = Pattern(TPixelFormat::pf8bit, 9, 5);
    TTargaGraphic t;
    t.Assign(b);
    TBitmap back;
    back.Assign(t);
    EXPECT_EQ(back.PixelFormat(), TPixelFormat::pf8bit);
    // The palette is compared by itself, because equal display images would also pass with
    // reordered entries and matching indexes.
    EXPECT_EQ(back.Palette(), b.Palette());
    EXPECT_EQ(MaxChannelDifference(back.ToDisplayImage(), b.ToDisplayImage()), 0);
}
