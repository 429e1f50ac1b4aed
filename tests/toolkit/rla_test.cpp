/*
 * Checks the RLA reader with sample files and with tiny files assembled byte by byte. Rla writes a
 * 740-byte header, a table of scanline offsets and then the encoded channels, and the tests vary
 * the depth, matte, runs and window passed to it. Broken variants must give an error, and saving
 * must be refused without creating a file.
 */
#include "imaging/formats/rla.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "readerchecks.h"

using namespace readerchecks;

namespace {

// Overwrites two bytes in place, high byte first, so the buffer must already reach past at + 1.
// Negative values work too: -32768 is stored as 80 00.
void Put16(QByteArray& d, int at, int v)
{
    d[at] = char(v >> 8);
    d[at + 1] = char(v);
}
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

// A literal run of the bytes (count -n copies n bytes).
QByteArray Literal(const QByteArray& bytes)
{
    QByteArray r;
    // Two bytes get the count -2, stored as FE. The count is one signed byte, so at most 128 bytes
    // fit in a run.
    r += char(-int(bytes.size()));
    r += bytes;
    return r;
}

// An RLA file of width x height; each scanline (bottom first) is a list of encoded
// channels, each written with its 16-bit length.
QByteArray Rla(int width, int height, int chans, int mattes, int bits, const QVector<QVector<QByteArray>>& lines,
               int storage = 0)
{
    QByteArray d(740, 0);
    // Window edges are inclusive, hence width - 1. The left and bottom edges stay at the zeros the
    // header was filled with.
    Put16(d, 2, width - 1);  // window right
    Put16(d, 6, height - 1); // window top
    Put16(d, 10, width - 1);
    Put16(d, 14, height - 1);
    Put16(d, 18, storage);
    Put16(d, 20, chans);
    Put16(d, 22, mattes);
    Put16(d, 26, 0xfffe);
    Put16(d, 658, bits);
    Put16(d, 662, bits);
    QByteArray body;
    QVector<uint32_t> offsets;
    for (const auto& line : lines) {
        // Offsets count from the start of the file, past the header and the whole table. For the
        // two-line grey file below the first is 740 + 8 = 748, and its 8 bytes of data put the
        // second at 756.
        offsets << uint32_t(740 + 4 * lines.size() + body.size());
        for (const auto& ch : line) {
            Be16(body, int(ch.size()));
            body += ch;
        }
    }
    for (uint32_t o : offsets)
        Be32(d, o);
    return d + body;
}

} // namespace

TEST(RLA, SampleFiles)
{
    // The references were reduced to 8 bits by another decoder; straightening
    // premultiplied colour rounds differently by one level.
    CheckManifestRows<TRLAGraphic>("rla", 1);
}

TEST(RLA, GreySixteenBitsAsBytePlanes)
{
    // 2 x 2, one 16-bit channel: the high bytes of a scanline, then the low bytes.
    QByteArray bottom = Literal(QByteArray("\x00\xff", 2)) + Literal(QByteArray("\x00\xff", 2));
    // A count of 1 means two copies, so the high bytes are 80 80 and the low bytes 00 00.
    QByteArray top = QByteArray("\x01\x80", 2) + QByteArray("\x01\x00", 2); // runs of 2
    TRLAGraphic g;
    ASSERT_NO_THROW(g.LoadFromBytes(Rla(2, 2, 1, 0, 16, {{bottom}, {top}})));
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
    // The first scanline given is the lowest, so its pixels appear at y = 1. The top row holds
    // 0x8000, which becomes 128.
    EXPECT_EQ(g.Pixel(0, 1), RgbToColor(qRgb(0, 0, 0)));
    EXPECT_EQ(g.Pixel(1, 1), RgbToColor(qRgb(255, 255, 255)));
    EXPECT_EQ(g.Pixel(0, 0), RgbToColor(qRgb(128, 128, 128)));
}

TEST(RLA, MatteBecomesStraightAlpha)
{
    // One RGB pixel premultiplied by a half matte.
    QByteArray line[] = {Literal("\x40"), Literal("\x20"), Literal(QByteArray(1, 0)), Literal("\x80")};
    TRLAGraphic g;
    g.LoadFromBytes(Rla(1, 1, 3, 1, 8, {{line[0], line[1], line[2], line[3]}}));
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf32bit);
    // Dividing by the matte undoes the premultiplication: 64 * 255 / 128 rounds to 128 and 32 *
    // 255 / 128 to 64.
    EXPECT_EQ(g.Image().pixel(0, 0), qRgba(128, 64, 0, 128));
}

TEST(RLA, RefusesBrokenAndHostileFiles)
{
    testsupport::SmallPixelBudget budget;
    QByteArray good = Rla(2, 1, 1, 0, 8, {{Literal("\x01\x02")}});
    QByteArray badOffset = good;
    // Changes the top byte of the only table entry, turning offset 744 into one far beyond the
    // file.
    badOffset[740] = char(0x7f);
    QByteArray huge = good;
    // Stretches the second window to 65536 pixels each way while the file still has one scanline
    // entry.
    Put16(huge, 8, -32768);
    Put16(huge, 10, 32767);
    Put16(huge, 12, -32768);
    Put16(huge, 14, 32767);
    const struct {
        const char* what;
        QByteArray data;
    } cases[] = {
        {"empty", QByteArray()},
        {"short header", good.left(700)},
        {"float channels", Rla(2, 1, 1, 0, 32, {{Literal("\x01\x02")}}, 4)},
        {"32-bit integers", Rla(2, 1, 1, 0, 32, {{Literal("\x01\x02")}})},
        {"no colour channel", Rla(2, 1, 0, 1, 8, {{Literal("\x01\x02")}})},
        {"inverted window", Rla(0, 1, 1, 0, 8, {})},
        {"offset past end", badOffset},
        {"huge window, no table", huge},
        {"run past scanline", Rla(2, 1, 1, 0, 8, {{QByteArray("\x05\x01", 2)}})},
        {"literal past channel", Rla(2, 1, 1, 0, 8, {{QByteArray("\xfe\x01", 2)}})},
        {"channel length past end", good.left(good.size() - 1)},
    };
    // In the run case, count 5 asks for six copies in a two-pixel line. In the literal case, FE
    // promises two bytes and only one follows.
    for (const auto& c : cases)
        EXPECT_FALSE(ErrorOf<TRLAGraphic>(c.data).isEmpty()) << c.what;
}

TEST(RLA, DamagedCopies)
{
    for (const auto& [name, kind] : {std::pair{"rla/oiio-images/ginsu_rgba_nc10.rla", "rla/kinds/rgba8.rla"},
                                     std::pair{"rla/oiio-images/ginsu_rgb_nc8.rla", "rla/kinds/rgb16.rla"}}) {
        SCOPED_TRACE(name);
        REQUIRE_SAMPLE_FILE(path, name, kind);
        CheckDamagedCopies<TRLAGraphic>(testsupport::ReadWholeFile(path), QString(), 60);
    }
}

TEST(RLA, WritingIsRefusedAndTouchesNoFile)
{
    QTemporaryDir dir;
    TRLAGraphic g;
    // A valid picture is loaded first, so the refusal cannot come from an empty object.
    g.LoadFromBytes(Rla(2, 1, 1, 0, 8, {{Literal("\x01\x02")}}));
    EXPECT_THROW(g.SaveToFile(dir.filePath("x.rla")), EInvalidGraphic);
    // The refusal has to come before the target is opened, or an empty file would be left behind.
    EXPECT_FALSE(QFile::exists(dir.filePath("x.rla")));
}
