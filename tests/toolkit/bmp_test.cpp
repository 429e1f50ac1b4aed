/*
 * Tests the BMP reader and writer through TBitmap, and through DecodeBmp or EncodeBmp where the
 * bytes themselves matter. Reader tests on sample files decode a suite picture or a generated one
 * of the same layout, and compare it with reference images, a sibling file or expected properties.
 * Writer tests start from a bitmap built by Pattern, save it and load it back, in one case also
 * with Qt's own reader. The last three tests assemble files byte by byte, with offsets counted
 * from the file start: a 14-byte file header, then the info header.
 */
#include "imaging/bitmap.h"
#include "imaging/formats/bmp.h"
#include "imaging/errors.h"
#include "imaging/pixelbudget.h"

#include "readerchecks.h"

#include <QBuffer>
#include <QPainter>
#include <QRegularExpression>
#include <QtEndian>

using testsupport::MaxChannelDifference;

namespace {

// The reference and any equally valid alternatives the manifest lists.
QStringList References(const testsupport::ManifestRow& row)
{
    // Stays empty when a row names no reference at all; the suite test then keeps its starting
    // value of 256 and fails for that row.
    QStringList refs;
    if (!row.reference.isEmpty())
        refs << row.ReferencePath();
    // Captures the text up to the closing bracket, so "alternative references: a.png, b.png]"
    // yields "a.png, b.png". It is then split at commas and trimmed, which means a listed name
    // cannot contain a comma or a closing bracket.
    QRegularExpression alt(QStringLiteral("alternative references: ([^\\]]+)\\]"));
    auto m = alt.match(row.notes);
    if (m.hasMatch())
        for (const QString& r : m.captured(1).split(',', Qt::SkipEmptyParts))
            refs << row.root + "/" + r.trimmed();
    return refs;
}

TBitmap ReadBmp(const QString& path)
{
    TBitmap b;
    b.LoadFromFile(path);
    return b;
}

} // namespace

TEST(BmpReader, SampleSuiteAgainstReferences)
{
    const int rows = readerchecks::CheckManifestRows<TBitmap>("bmp", -1, [](const testsupport::ManifestRow& row, const TBitmap& b) {
        EXPECT_FALSE(b.Transparent());
        const QImage shown = b.ToDisplayImage();
        // One more than the largest possible channel difference, so a row where no reference has
        // the right size fails instead of passing unchecked.
        int best = 256;
        for (const QString& ref : References(row)) {
            QImage r(ref);
            // A failed ASSERT returns from this lambda only, not from the test.
            ASSERT_FALSE(r.isNull()) << ref.toStdString();
            if (r.size() == shown.size())
                best = std::min(best, MaxChannelDifference(shown, r));
        }
        // This file's embedded colour profile swaps red and green back; colour
        // profiles are not applied, as the Windows bitmap reader does not apply them.
        if (!row.path.endsWith("rgb24prof2.bmp")) {
            // Agreement with a single reference is enough, as best holds the smallest difference
            // found. The margin of 1 leaves room for rounding.
            EXPECT_LE(best, 1);
        }
    });
    // Guards against a manifest with few or no rows, for which the callback would hardly run and
    // the test would pass without proving much.
    EXPECT_GT(rows, testsupport::HaveSamplePictures() ? 80 : 20);
}

TEST(BmpReader, KeepsPixelFormatAndPalette)
{
    // Each shared file and the generated file of the same layout.
    const struct {
        const char* file;
        const char* kind;
        // The format after loading, which need not have the file's bit depth: 16-bit pixels with
        // four bits each for colour and alpha are expected as pf32bit.
        TPixelFormat format;
        // The palette keeps the file's own count, such as 12 or 252, and is not padded to the 16
        // or 256 entries the format could hold.
        int paletteSize; // -1: no palette
        bool alpha;
    } cases[] = {
        {"g/pal1.bmp", "pal1", TPixelFormat::pf1bit, 2, false},
        {"g/pal4.bmp", "pal4", TPixelFormat::pf4bit, 12, false},
        {"g/pal4rle.bmp", "pal4rle", TPixelFormat::pf4bit, 12, false},
        {"g/pal8.bmp", "pal8", TPixelFormat::pf8bit, 252, false},
        {"g/pal8os2.bmp", "pal8os2", TPixelFormat::pf8bit, 256, false},
        {"g/pal8rle.bmp", "pal8rle", TPixelFormat::pf8bit, 252, false},
        {"g/rgb16.bmp", "rgb16", TPixelFormat::pf15bit, -1, false},
        {"g/rgb16bfdef.bmp", "rgb16bfdef", TPixelFormat::pf15bit, -1, false},
        {"g/rgb16-565.bmp", "rgb16-565", TPixelFormat::pf16bit, -1, false},
        {"g/rgb24.bmp", "rgb24", TPixelFormat::pf24bit, -1, false},
        {"g/rgb32.bmp", "rgb32", TPixelFormat::pf32bit, -1, false},
        {"g/rgb32bf.bmp", "rgb32bf", TPixelFormat::pf32bit, -1, false},
        {"q/rgb32fakealpha.bmp", "rgb32fakealpha", TPixelFormat::pf32bit, -1, false},
        {"q/rgba32-1.bmp", "rgba32", TPixelFormat::pf32bit, -1, true},
        {"q/rgba32abf.bmp", "rgba32abf", TPixelFormat::pf32bit, -1, true},
        {"q/rgba16-4444.bmp", "rgba16-4444", TPixelFormat::pf32bit, -1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Declares path for whichever of the two files is used; both have to meet the same
        // expectations.
        REQUIRE_SAMPLE_FILE(path, QString("bmp/bmpsuite/") + c.file, QString("bmp/kinds/") + c.kind + ".bmp");
        TBitmap b = ReadBmp(path);
        EXPECT_EQ(b.PixelFormat(), c.format);
        EXPECT_EQ(b.AlphaDefined(), c.alpha);
        if (c.paletteSize >= 0)
            EXPECT_EQ(b.Palette().size(), c.paletteSize);
        else
            EXPECT_TRUE(b.Palette().isEmpty());
    }
}

TEST(BmpReader, TopDownAndBottomUpGiveTheSamePicture)
{
    REQUIRE_SAMPLE_FILE(upPath, "bmp/bmpsuite/g/pal8.bmp", "bmp/kinds/pal8.bmp");
    REQUIRE_SAMPLE_FILE(downPath, "bmp/bmpsuite/g/pal8topdown.bmp", "bmp/kinds/pal8topdown.bmp");
    TBitmap up = ReadBmp(upPath), down = ReadBmp(downPath);
    EXPECT_EQ(MaxChannelDifference(up.ToDisplayImage(), down.ToDisplayImage()), 0);
    // Pixel is checked on its own because a row-order mistake in its addressing would not show in
    // the display images.
    EXPECT_EQ(up.Pixel(0, 0), down.Pixel(0, 0));
}

namespace {

// A bitmap of the given format filled with a pattern that uses many colours / indices.
TBitmap Pattern(TPixelFormat f, int w, int h)
{
    QImage src(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            src.setPixel(x, y, qRgb((x * 37 + y * 11) & 0xFF, (x * 5 + y * 53) & 0xFF, (x * y) & 0xFF));
    TBitmap b;
    if (f == TPixelFormat::pf1bit || f == TPixelFormat::pf4bit || f == TPixelFormat::pf8bit) {
        const int n = f == TPixelFormat::pf1bit ? 2 : f == TPixelFormat::pf4bit ? 16 : 256;
        QVector<QRgb> table;
        // Blue is 255 - i, so no two entries are equal and a wrong index always shows as a wrong
        // colour. Entry 1, for example, is (97, 38, 254).
        for (int i = 0; i < n; ++i)
            table.append(qRgb((i * 97) & 0xFF, (i * 31 + 7) & 0xFF, 255 - i));
        // QImage has no 4-bit indexed format, so pf4bit starts from one byte per pixel with
        // indices below 16, and SetImage is told the intended format.
        QImage idx(w, h, f == TPixelFormat::pf1bit ? QImage::Format_Mono : QImage::Format_Indexed8);
        idx.fill(0);
        idx.setColorTable(table);
        // Each row is shifted by three indices against the one above; with n = 2 this gives a
        // checkerboard.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                idx.setPixel(x, y, uint((x + 3 * y) % n));
        b.SetImage(idx, f);
    } else {
        // Narrow formats cannot hold every colour of src, so the tests compare with the resulting
        // bitmap and not with this source.
        b.SetImage(src, f);
        // Written into the rows after SetImage, which would otherwise replace these bytes. At 32 x
        // 9 the largest value is 31 * 7 + 8 = 225, so nothing wraps there.
        if (f == TPixelFormat::pf32bit) {
            // The fourth byte must survive as it is.
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    b.ScanLine(y)[4 * x + 3] = uchar(x * 7 + y);
        }
    }
    return b;
}

} // namespace

TEST(BmpWriter, RoundTripsEveryPixelFormat)
{
    const TPixelFormat formats[] = {TPixelFormat::pf1bit,  TPixelFormat::pf4bit,  TPixelFormat::pf8bit, TPixelFormat::pf15bit,
                                    TPixelFormat::pf16bit, TPixelFormat::pf24bit, TPixelFormat::pf32bit};
    // BMP rows are padded to four bytes, and these widths vary the padding: at 24 bits they need
    // 1, 1, 3 and 0 extra bytes.
    const int widths[] = {1, 13, 31, 32};
    for (TPixelFormat f : formats)
        for (int w : widths) {
            SCOPED_TRACE(testing::Message() << "bits " << BitsPerPixel(f) << " width " << w);
            TBitmap b = Pattern(f, w, 9);
            const QByteArray bytes = EncodeBmp(b);
            EXPECT_EQ(qFromLittleEndian<uint32_t>(bytes.constData() + 14), 40u); // BITMAPINFOHEADER
            EXPECT_EQ(qFromLittleEndian<int32_t>(bytes.constData() + 22), 9);  // bottom-up
            TBitmap back;
            back.LoadFromBytes(bytes);
            // Has to stop the test: with another format the rows could be shorter than the byte
            // count compared below.
            ASSERT_EQ(back.PixelFormat(), f);
            EXPECT_EQ(back.Palette(), b.Palette());
            // Compares only the bytes that hold pixels, leaving out row padding. pf4bit counts as
            // 8 bits because its rows hold one byte per pixel in memory, and pf15bit as 16. Width
            // 13 thus gives (104 + 7) / 8 = 13 bytes for pf4bit and (13 + 7) / 8 = 2 for pf1bit.
            for (int y = 0; y < 9; ++y)
                EXPECT_EQ(memcmp(back.ScanLine(y), b.ScanLine(y), size_t((w * (f == TPixelFormat::pf4bit ? 8 : BitsPerPixel(f) == 15 ? 16 : BitsPerPixel(f)) + 7) / 8)), 0)
                    << "row " << y;
            // An independent reader sees the same picture.
            QImage other = QImage::fromData(bytes, "BMP");
            ASSERT_FALSE(other.isNull());
            QImage expect = b.ToDisplayImage();
            // Qt's reader widens 5-bit channels by shifting alone (31 -> 248).
            const bool fiveBits = f == TPixelFormat::pf15bit || f == TPixelFormat::pf16bit;
            // A full 5-bit channel is off by 255 - 248 = 7 and a full 6-bit one by 255 - 252 = 3,
            // so 7 covers both. The other formats must match exactly; converting to RGB32 leaves
            // the fourth byte out of the comparison.
            EXPECT_LE(MaxChannelDifference(other.convertToFormat(QImage::Format_RGB32), expect), fiveBits ? 7 : 0);
        }
}

TEST(BmpWriter, SaveToFileWritesABmpFile)
{
    // Removes the directory and the saved file when the test ends.
    QTemporaryDir dir;
    TBitmap b = Pattern(TPixelFormat::pf24bit, 20, 10);
    const QString name = dir.filePath("x.bmp");
    b.SaveToFile(name);
    TBitmap back;
    back.LoadFromFile(name);
    EXPECT_EQ(MaxChannelDifference(back.ToDisplayImage(), b.ToDisplayImage()), 0);
}

TEST(BmpReader, RefusesDamagedFilesWithoutCrashing)
{
    const char* files[] = {"pal1", "pal4rle", "pal8rle", "rgb16-565", "rgb32bf", "pal8os2", "pal8v5"};
    // Has to stay in scope for the whole test, since a corrupted size field can claim a huge
    // picture in the decodes below.
    testsupport::SmallPixelBudget budget;
    for (const char* f : files) {
        SCOPED_TRACE(f);
        REQUIRE_SAMPLE_FILE(path, QString("bmp/bmpsuite/g/") + f + ".bmp", QString("bmp/kinds/") + f + ".bmp");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray data = file.readAll();
        testsupport::ForEachTruncation(data, [](const QByteArray& cut, int len) {
            TBitmap b;
            // A cut file must be refused outright and leave the bitmap empty, with no partly
            // decoded picture. A new bitmap for each cut keeps one result from hiding another.
            EXPECT_THROW(b.LoadFromBytes(cut), EInvalidGraphic) << "length " << len;
            EXPECT_TRUE(b.Empty());
        });
        testsupport::ForEachCorruption(data, 300, [](const QByteArray& bad, int) {
            TBitmap b;
            // A changed byte may still leave a valid picture, so both success and an Exception are
            // accepted. An exception of an unrelated type escapes and fails the test.
            try {
                b.LoadFromBytes(bad);
            } catch (const Exception&) {
            }
        });
    }
}

TEST(BmpReader, RefusesAbsurdDimensionsBeforeAllocating)
{
    // A header claiming 60000 x 60000 pixels of 32 bits, with a few pixel bytes behind it.
    QByteArray bmp(14 + 40 + 4, '\0');
    auto* p = reinterpret_cast<uchar*>(bmp.data());
    p[0] = 'B';
    p[1] = 'M';
    // Offset 10 says where the pixels start, here 14 + 40 = 54. After it come the header size at
    // 14, width at 18, height at 22, planes at 26, bits per pixel at 28 and compression at 30.
    qToLittleEndian<uint32_t>(54, p + 10);
    qToLittleEndian<uint32_t>(40, p + 14);
    qToLittleEndian<int32_t>(60000, p + 18);
    qToLittleEndian<int32_t>(60000, p + 22);
    qToLittleEndian<uint16_t>(1, p + 26);
    qToLittleEndian<uint16_t>(32, p + 28);
    // The picture would take 60000 * 60000 * 4 = 14.4 billion bytes. The expected error is the one
    // for resources, so the size has to be judged before the missing pixel data is noticed.
    EXPECT_THROW(DecodeBmp(bmp), EOutOfResources);
    // An RLE8 stream ending at once, for a picture within the ceiling the test sets.
    SetPixelBudgetOverrideForTests(1 << 20);
    // Width and height remain 60000, so the 3.6 billion pixels are far beyond 1 << 20, which is
    // 1048576.
    qToLittleEndian<uint16_t>(8, p + 28);
    qToLittleEndian<uint32_t>(1, p + 30);
    // The pair 0, 1 is the end-of-bitmap code. A run-length stream may stop early, so a short file
    // does not rule out a large picture and the size itself must be checked.
    bmp[54] = 0;
    bmp[55] = 1;
    EXPECT_THROW(DecodeBmp(bmp), EOutOfResources);
    // Set back so that the small budget does not reach tests run later in the process.
    // EXPECT_THROW carries on after a failure, so this line is still reached.
    SetPixelBudgetOverrideForTests(0);
}

TEST(BmpReader, RleDeltaLeavesSkippedPixelsAtIndexZero)
{
    // 4 x 2 RLE8: row 0 = run of 2 x index 1, delta (1, 1), then index 2 once; end.
    QByteArray bmp(14 + 40, '\0');
    // Valid only until the first append below, which may move the array; every header field is
    // therefore written before that.
    auto* p = reinterpret_cast<uchar*>(bmp.data());
    p[0] = 'B';
    p[1] = 'M';
    // The pixels start after the palette of three 4-byte entries, at 54 + 12 = 66.
    qToLittleEndian<uint32_t>(14 + 40 + 3 * 4, p + 10);
    qToLittleEndian<uint32_t>(40, p + 14);
    qToLittleEndian<int32_t>(4, p + 18);
    qToLittleEndian<int32_t>(2, p + 22);
    qToLittleEndian<uint16_t>(1, p + 26);
    qToLittleEndian<uint16_t>(8, p + 28);
    qToLittleEndian<uint32_t>(1, p + 30);
    // Number of palette entries used. Zero would mean the full 256 for an 8-bit file, more than is
    // appended here.
    qToLittleEndian<uint32_t>(3, p + 46);
    // Entries are stored blue, green, red, reserved: black, red, blue.
    const char palette[] = {0, 0, 0, 0, 0, 0, char(255), 0, char(255), 0, 0, 0};
    bmp.append(palette, 12);
    // The run 2, 1 moves to column 2 of file row 0. The delta 0, 2, 1, 1 adds one column and one
    // row, reaching column 3 of file row 1, where 1, 2 writes index 2. The pair 0, 1 ends the
    // picture.
    const char rle[] = {2, 1, 0, 2, 1, 1, 1, 2, 0, 1};
    bmp.append(rle, sizeof rle);
    DecodedBmp d = DecodeBmp(bmp);
    ASSERT_EQ(d.image.size(), QSize(4, 2));
    // Bottom row (file row 0): 1 1 0 0; top row: 0 0 0 2.
    EXPECT_EQ(d.image.pixelIndex(0, 1), 1);
    EXPECT_EQ(d.image.pixelIndex(1, 1), 1);
    EXPECT_EQ(d.image.pixelIndex(2, 1), 0);
    EXPECT_EQ(d.image.pixelIndex(2, 0), 0);
    EXPECT_EQ(d.image.pixelIndex(3, 0), 2);
    EXPECT_EQ(d.format, TPixelFormat::pf8bit);
}

namespace {

// A 4 x 1 bitmap of 32 bits per pixel, blue-green-red-x, with the given fourth bytes;
// an alpha mask in a 56-byte header when alphaMask is set, else the plain 40-byte header.
QByteArray ThirtyTwoBitBmp(const uchar (&fourth)[4], bool alphaMask)
{
    // The longer header has room for four masks after its first 40 bytes, at offsets 54 to 69,
    // just before the pixels at 70.
    const int header = alphaMask ? 56 : 40;
    QByteArray bmp(14 + header, '\0');
    auto* p = reinterpret_cast<uchar*>(bmp.data());
    p[0] = 'B';
    p[1] = 'M';
    qToLittleEndian<uint32_t>(14 + header, p + 10);
    qToLittleEndian<uint32_t>(header, p + 14);
    qToLittleEndian<int32_t>(4, p + 18);
    qToLittleEndian<int32_t>(1, p + 22);
    qToLittleEndian<uint16_t>(1, p + 26);
    qToLittleEndian<uint16_t>(32, p + 28);
    if (alphaMask) {
        qToLittleEndian<uint32_t>(3, p + 30); // bit fields
        // The masks apply to a little-endian value, so red at 0x00FF0000 is the third byte in the
        // file, matching the blue, green, red order written below.
        qToLittleEndian<uint32_t>(0x00FF0000, p + 54);
        qToLittleEndian<uint32_t>(0x0000FF00, p + 58);
        qToLittleEndian<uint32_t>(0x000000FF, p + 62);
        qToLittleEndian<uint32_t>(0xFF000000, p + 66);
    }
    const QRgb colours[4] = {qRgb(200, 10, 10), qRgb(10, 200, 10), qRgb(10, 10, 200), qRgb(90, 90, 90)};
    for (int x = 0; x < 4; ++x) {
        const char px[4] = {char(qBlue(colours[x])), char(qGreen(colours[x])), char(qRed(colours[x])), char(fourth[x])};
        bmp.append(px, 4);
    }
    return bmp;
}

} // namespace

TEST(BmpReader, ThirtyTwoBitsWithoutAlphaMaskDrawOpaque)
{
    // Older tools leave the fourth byte zero or fill it with anything: without an alpha
    // mask it is padding, not transparency. With the mask it is alpha.
    const uchar fourth[4] = {0, 0x10, 0x80, 0xFF};
    // Must stay equal to the colours in ThirtyTwoBitBmp, which the drawn pixels are compared with.
    const QRgb colours[4] = {qRgb(200, 10, 10), qRgb(10, 200, 10), qRgb(10, 10, 200), qRgb(90, 90, 90)};
    for (bool alphaMask : {false, true}) {
        SCOPED_TRACE(alphaMask ? "alpha mask" : "plain header");
        TBitmap b;
        b.LoadFromBytes(ThirtyTwoBitBmp(fourth, alphaMask));
        ASSERT_EQ(b.PixelFormat(), TPixelFormat::pf32bit);
        EXPECT_EQ(b.AlphaDefined(), alphaMask);
        // Drawn on a clear surface at its size and enlarged smoothly, as pictures are
        // painted and written out.
        for (int scale : {1, 3}) {
            SCOPED_TRACE(scale);
            QImage surface(4 * scale, scale, QImage::Format_ARGB32_Premultiplied);
            surface.fill(Qt::transparent);
            {
                // The inner block destroys the painter, and so ends painting, before the surface
                // is read.
                QPainter p(&surface);
                p.setRenderHint(QPainter::SmoothPixmapTransform, scale > 1);
                b.Draw(p, QRectF(0, 0, 4 * scale, scale));
            }
            const QImage drawn = surface.convertToFormat(QImage::Format_ARGB32);
            for (int x = 0; x < 4; ++x) {
                // Samples the centre of each enlarged pixel. At scale 3, pixel 2 is read at column
                // 7, whose centre 7.5 / 3 = 2.5 is the centre of the source pixel, so smoothing
                // blends in no neighbour.
                const QRgb got = drawn.pixel(x * scale + scale / 2, scale / 2);
                const int alpha = alphaMask ? fourth[x] : 255;
                EXPECT_NEAR(qAlpha(got), alpha, 1) << "pixel " << x;
                // Colour is compared only at full opacity: the premultiplied surface loses colour
                // precision at low alpha and keeps no colour at zero.
                if (alpha == 255) {
                    EXPECT_NEAR(qRed(got), qRed(colours[x]), 2) << "pixel " << x;
                    EXPECT_NEAR(qBlue(got), qBlue(colours[x]), 2) << "pixel " << x;
                }
            }
        }
        // The fourth byte is carried along unchanged.
        QBuffer out;
        out.open(QIODevice::WriteOnly);
        b.SaveToStream(out);
        const QByteArray& written = out.data();
        // Four pixels of four bytes end the file, so counting back 16 bytes finds them whatever
        // header size was written. Anything shorter would make the index below negative.
        ASSERT_GE(written.size(), 16);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(uchar(written[written.size() - 16 + 4 * x + 3]), fourth[x]) << "pixel " << x;
    }
}
