/*
 * Checks the SGI reader against stored fixtures and against files built byte by byte, and the
 * writer by reading its output back. Header makes the fixed 512-byte start, and RleFile adds the
 * offset and length tables and the encoded rows behind it. A test can thus change one field or one
 * packet and know exactly what the reader meets. The shared checks for fixtures, damaged copies
 * and error texts come from readerchecks.
 */
#include "imaging/formats/sgi.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "readerchecks.h"

using namespace readerchecks;

namespace {

// Appends the high byte first, the order SGI files use: 474 becomes 0x01 0xDA.
void Be16(QByteArray& d, int v)
{
    d += char(v >> 8);
    d += char(v);
}
void Be32(QByteArray& d, uint32_t v)
{
    Be16(d, int(v >> 16));
    Be16(d, int(v & 0xffff));
}

QByteArray Header(int storage, int bpc, int dimension, int x, int y, int z)
{
    QByteArray d;
    Be16(d, 474);
    d += char(storage);
    d += char(bpc);
    Be16(d, dimension);
    Be16(d, x);
    Be16(d, y);
    Be16(d, z);
    Be32(d, 0);
    Be32(d, bpc == 1 ? 255 : 65535);
    // The fields above take 20 bytes, so 492 zeros follow. Pixel data or the RLE tables must begin
    // at exactly 512.
    d += QByteArray(512 - d.size(), 0);
    return d;
}

// RLE file from per-row encoded data (rows of channel 0 bottom to top, then channel 1...).
QByteArray RleFile(int bpc, int x, int y, int z, const QVector<QByteArray>& rows)
{
    QByteArray d = Header(1, bpc, z == 1 ? 2 : 3, x, y, z);
    // Two tables come before the data, first all offsets, then all lengths, with 4 bytes per row
    // in each. Four rows put the first row at 512+32=544.
    uint32_t at = 512 + uint32_t(rows.size()) * 8;
    for (const auto& r : rows) {
        Be32(d, at);
        at += uint32_t(r.size());
    }
    for (const auto& r : rows)
        Be32(d, uint32_t(r.size()));
    for (const auto& r : rows)
        d += r;
    return d;
}

} // namespace

TEST(SGI, SampleFiles)
{
    CheckManifestRows<TSGIGraphic>("sgi", 0);
}

TEST(SGI, ImageMagickAndPillowFixtures)
{
    const struct {
        const char* name;
        TPixelFormat format;
    } cases[] = {
        {"sgi/rle_rgb8.sgi", TPixelFormat::pf24bit},       {"sgi/raw_rgb8.rgb", TPixelFormat::pf24bit},
        {"sgi/raw_rgb16.sgi", TPixelFormat::pf24bit},      {"sgi/rle_rgba8.rgba", TPixelFormat::pf32bit},
        {"sgi/rle_grey8.bw", TPixelFormat::pf8bit},        {"sgi/rle_greyalpha8.sgi", TPixelFormat::pf32bit},
        {"sgi/pillow_rgba.sgi", TPixelFormat::pf32bit},    {"sgi/pillow_grey.sgi", TPixelFormat::pf8bit},
    };
    for (const auto& c : cases)
        CheckFixture<TSGIGraphic>(c.name, c.format, 1);
}

TEST(SGI, SixteenBitRleGreyWithAlpha)
{
    // 3 x 2, two channels. Rows bottom first; 0x83 copies three values, 0x03 repeats one.
    auto lit = [](std::initializer_list<int> v) {
        QByteArray r;
        // In 16-bit files the packet counts are 16 bits wide too. The 0x80 bit marks values to
        // copy, its absence a repeat, and a zero count ends the row.
        Be16(r, 0x80 | int(v.size()));
        for (int x : v)
            Be16(r, x);
        Be16(r, 0);
        return r;
    };
    auto run = [](int value) {
        QByteArray r;
        Be16(r, 3);
        Be16(r, value);
        Be16(r, 0);
        return r;
    };
    // Grey rows come first, bottom then top, followed by the alpha rows in the same order. The
    // rows take 10, 6, 6 and 10 bytes and so start at 544, 554, 560 and 566.
    QByteArray file = RleFile(2, 3, 2, 2, {lit({0, 0x8000, 0xffff}), run(0x4000), run(0xffff), lit({0, 0x8080, 0xffff})});
    // Two-channel images are written with dimension 3.
    TSGIGraphic g;
    ASSERT_NO_THROW(g.LoadFromBytes(file));
    ASSERT_EQ(g.PixelFormat(), TPixelFormat::pf32bit);
    QImage img = g.Image();
    // Top row of the picture is the file's second row.
    EXPECT_EQ(img.pixel(0, 0), qRgba(64, 64, 64, 0));
    // Samples keep their high byte: the grey run 0x4000 gives 64, and the middle alpha value
    // 0x8080 gives 128.
    EXPECT_EQ(img.pixel(1, 0), qRgba(64, 64, 64, 128));
    EXPECT_EQ(img.pixel(2, 0), qRgba(64, 64, 64, 255));
    EXPECT_EQ(img.pixel(1, 1), qRgba(128, 128, 128, 255));
}

TEST(SGI, ExtraChannelsAndOneDimension)
{
    // Five verbatim channels of one pixel: RGBA shown, the fifth ignored.
    QByteArray five = Header(0, 1, 3, 1, 1, 5) + QByteArray("\x10\x20\x30\x40\x50", 5);
    TSGIGraphic g;
    g.LoadFromBytes(five);
    EXPECT_EQ(g.Image().pixel(0, 0), qRgba(0x10, 0x20, 0x30, 0x40));
    // Dimension 1: one row whatever the other sizes say.
    QByteArray line = Header(0, 1, 1, 4, 9, 9) + QByteArray("\x00\x55\xaa\xff", 4);
    g.LoadFromBytes(line);
    EXPECT_EQ(g.Height(), 1);
    EXPECT_EQ(g.Pixel(2, 0), RgbToColor(qRgb(0xaa, 0xaa, 0xaa)));
}

TEST(SGI, RefusesBrokenAndHostileFiles)
{
    testsupport::SmallPixelBudget budget;
    QByteArray badOffset = RleFile(1, 2, 1, 1, {QByteArray("\x82\x01\x02\x00", 4)});
    // Byte 512 is the highest byte of the first offset, so 520 turns into 0x7f000208.
    badOffset[512] = char(0x7f); // first row starts far past the end
    // Byte strings carry explicit lengths because they contain zeros. In the RLE rows the picture
    // is 2 wide: 0x83 would copy three values, 0x05 repeat five, and 0x82 promises two but only
    // one follows.
    const struct {
        const char* what;
        QByteArray data;
    } cases[] = {
        {"empty", QByteArray()},
        {"short header", Header(0, 1, 2, 1, 1, 1).left(100)},
        {"bad magic", QByteArray(512, 'x')},
        {"storage 2", Header(2, 1, 2, 1, 1, 1) + QByteArray(1, 0)},
        {"3 bytes a channel", Header(0, 3, 2, 1, 1, 1) + QByteArray(3, 0)},
        {"dimension 4", Header(0, 1, 4, 1, 1, 1) + QByteArray(1, 0)},
        {"zero width", Header(0, 1, 2, 0, 1, 1)},
        {"verbatim data short", Header(0, 1, 3, 100, 100, 3) + QByteArray(100, 0)},
        {"huge RLE table missing", Header(1, 1, 3, 65535, 65535, 4)},
        {"row offset past end", badOffset},
        {"row longer than picture", RleFile(1, 2, 1, 1, {QByteArray("\x83\x01\x02\x03\x00", 5)})},
        {"run longer than picture", RleFile(1, 2, 1, 1, {QByteArray("\x05\x01\x00", 3)})},
        {"literal past end of file", RleFile(1, 2, 1, 1, {QByteArray("\x82\x01", 2)})},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ErrorOf<TSGIGraphic>(c.data).isEmpty()) << c.what;
}

TEST(SGI, DamagedCopies)
{
    for (const char* name : {"sgi/rle_rgba8.rgba", "sgi/raw_rgb16.sgi", "sgi/rle_grey8.bw"}) {
        SCOPED_TRACE(name);
        CheckDamagedCopies<TSGIGraphic>(testsupport::ReadWholeFile(Fixture(name)), QString(), 200);
    }
}

TEST(SGI, WritesWhatItReadsBack)
{
    QTemporaryDir dir;
    for (const char* name : {"sgi/rle_rgba8.rgba", "sgi/rle_rgb8.sgi", "sgi/rle_grey8.bw"}) {
        SCOPED_TRACE(name);
        TSGIGraphic g;
        g.LoadFromFile(Fixture(name));
        const QString out = dir.filePath("out.sgi");
        g.SaveToFile(out);
        TSGIGraphic back;
        back.LoadFromFile(out);
        EXPECT_EQ(back.PixelFormat(), g.PixelFormat());
        // The format stores samples without loss, so no difference is allowed between the first
        // and the second reading.
        EXPECT_EQ(testsupport::MaxChannelDifference(back.ToDisplayImage(), g.ToDisplayImage()), 0);
    }
}
