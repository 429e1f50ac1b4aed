/*
 * Checks the Photoshop reader by decoding stored fixtures and small files assembled in memory, and
 * checks that writing is refused. A builder turns a set of header fields and ready-made channel
 * data into the bytes of a file, which are then loaded through the same graphic class as the
 * fixtures. It does not check that its fields agree, so one wrong field is enough to make a
 * malformed file. Refusals are matched against part of the error text, so a file turned down for a
 * different reason fails the test.
 */
#include "imaging/formats/psd.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "readerchecks.h"

using namespace readerchecks;

namespace {

// Appends the low 16 bits, high byte first. Negative values come out in two's complement, so a
// layer count of -1 becomes FF FF.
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

// The defaults describe an uncompressed 8-bit RGB picture of 2 by 1, which needs 3 * 2 * 1 = 6
// bytes of planes. Samples are stored channel after channel, not pixel by pixel.
struct Psd {
    int version = 1, channels = 3, width = 2, height = 1, depth = 8, mode = 3;
    int compression = 0;
    int layerCount = 0; // 0: no layer section
    QByteArray colourData;
    QByteArray planes; // raw data or RLE counts and data, as given

    QByteArray Bytes() const
    {
        QByteArray d("8BPS");
        Be16(d, version);
        d += QByteArray(6, 0);
        Be16(d, channels);
        Be32(d, uint32_t(height));
        Be32(d, uint32_t(width));
        Be16(d, depth);
        Be16(d, mode);
        Be32(d, uint32_t(colourData.size()));
        d += colourData;
        Be32(d, 0);
        if (layerCount) {
            // The outer length of 8 covers the 4-byte inner length, the 2-byte layer count and 2
            // zero bytes. No layer records follow, whatever the count says.
            Be32(d, 8);
            Be32(d, 2);
            Be16(d, layerCount);
            Be16(d, 0);
        } else {
            Be32(d, 0);
        }
        Be16(d, compression);
        d += planes;
        return d;
    }
};

// After the conversion an opaque picture has alpha 255, so the result compares directly with qRgb
// values.
QRgb PixelOf(const QByteArray& bytes, int x = 0, int y = 0)
{
    TPSDGraphic g;
    g.LoadFromBytes(bytes);
    return g.ToDisplayImage().convertToFormat(QImage::Format_ARGB32).pixel(x, y);
}

} // namespace

TEST(PSD, SampleFiles)
{
    CheckManifestRows<TPSDGraphic>("psd", 1);
}

TEST(PSD, ImageMagickFixtures)
{
    const struct {
        const char* name;
        TPixelFormat format;
        int tolerance;
    } cases[] = {
        {"psd/raw_rgb8.psd", TPixelFormat::pf24bit, 0},    {"psd/rle_rgb8.psd", TPixelFormat::pf24bit, 0},
        {"psd/rle_rgb16.psd", TPixelFormat::pf24bit, 1},   {"psd/rle_rgba8.psd", TPixelFormat::pf32bit, 1},
        {"psd/rle_grey8.psd", TPixelFormat::pf8bit, 0},    {"psd/raw_grey16.psd", TPixelFormat::pf8bit, 1},
        {"psd/rle_cmyk8.psd", TPixelFormat::pf24bit, 1},   {"psd/rle_indexed8.psd", TPixelFormat::pf8bit, 0},
    };
    for (const auto& c : cases)
        CheckFixture<TPSDGraphic>(c.name, c.format, c.tolerance);
}

TEST(PSD, ColourModes)
{
    // Lab: white, black and a saturated red.
    Psd lab;
    lab.mode = 9;
    lab.width = 3;
    // The third pixel is L 0x88, a 0xD0, b 0xC3: lightness 136 / 255, about 53%, with a = 208 -
    // 128 = 80 and b = 195 - 128 = 67, close to pure sRGB red. The explicit length keeps the zero
    // byte from ending the data.
    lab.planes = QByteArray("\xff\x00\x88" "\x80\x80\xd0" "\x80\x80\xc3", 9);
    QByteArray labBytes = lab.Bytes();
    EXPECT_EQ(PixelOf(labBytes, 0), qRgb(255, 255, 255));
    EXPECT_EQ(PixelOf(labBytes, 1), qRgb(0, 0, 0));
    QRgb red = PixelOf(labBytes, 2);
    EXPECT_GE(qRed(red), 245);
    EXPECT_LE(qGreen(red), 12);
    EXPECT_LE(qBlue(red), 12);

    // Duotone and multichannel files show their first channel as grey.
    for (int mode : {7, 8}) {
        Psd grey;
        grey.mode = mode;
        grey.channels = mode == 7 ? 2 : 1;
        // The second channel of mode 7 is all FF, so blending it in would move pixel 1 away from
        // 0x80 = 128.
        grey.planes = mode == 7 ? QByteArray("\x40\x80\xff\xff", 4) : QByteArray("\x40\x80", 2);
        EXPECT_EQ(PixelOf(grey.Bytes(), 1), qRgb(128, 128, 128)) << mode;
    }

    // CMYK with its merged transparency (negative layer count), RLE.
    Psd cmyk;
    cmyk.mode = 4;
    cmyk.channels = 5;
    cmyk.width = 1;
    cmyk.compression = 1;
    cmyk.layerCount = -1;
    QByteArray counts, data;
    // Each one-pixel row packs into 2 bytes: a 0 meaning one literal byte, then the value. CMYK is
    // stored inverted, so FF is no ink and the 00 for magenta is full ink, giving red 255, green
    // 0, blue 255; the fifth channel, 0x80, becomes alpha 128.
    for (char v : {char(0xff), char(0x00), char(0xff), char(0xff), char(0x80)}) {
        Be16(counts, 2);
        data += char(0);
        data += v;
    }
    cmyk.planes = counts + data;
    TPSDGraphic g;
    g.LoadFromBytes(cmyk.Bytes());
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf32bit);
    EXPECT_EQ(g.Image().pixel(0, 0), qRgba(255, 0, 255, 128));

    // Without a negative layer count the extra channel is not transparency.
    cmyk.layerCount = 1;
    // Loading into the same object also shows that the alpha format of the previous picture does
    // not linger.
    g.LoadFromBytes(cmyk.Bytes());
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);
}

TEST(PSD, RefusesWhatItDoesNotRead)
{
    testsupport::SmallPixelBudget budget;
    // Starts from a valid picture, whose 6 plane bytes fit the defaults, so the change made by
    // each case is what causes its refusal.
    auto with = [](auto change) {
        Psd p;
        p.planes = QByteArray(6, 0);
        change(p);
        return p.Bytes();
    };
    const struct {
        const char* what;
        QByteArray data;
        const char* message; // part of the error text
    } cases[] = {
        {"not a PSD", QByteArray("8BPX") + QByteArray(40, 0), "not a Photoshop image"},
        {"PSB", with([](Psd& p) { p.version = 2; }), "PSB"},
        {"32-bit float", with([](Psd& p) { p.depth = 32; }), "32-bit"},
        {"ZIP data", with([](Psd& p) { p.compression = 2; }), "ZIP"},
        {"unknown mode", with([](Psd& p) { p.mode = 5; }), "colour mode"},
        {"too few channels", with([](Psd& p) { p.channels = 2; }), "channels"},
        {"indexed without palette", with([](Psd& p) { p.mode = 2; p.channels = 1; }), "palette"},
        {"zero size", with([](Psd& p) { p.width = 0; }), "size"},
        {"raw data short", with([](Psd& p) { p.width = 300; p.height = 300; }), "truncated"},
        {"RLE table short", with([](Psd& p) { p.compression = 1; p.width = 30000; p.height = 30000; }), "truncated"},
        {"RLE row overrun", with([](Psd& p) {
             p.compression = 1;
             p.planes.clear();
             for (int c = 0; c < 3; ++c)
                 Be16(p.planes, 2);
             // FD is -3 as a signed byte, which repeats the next byte 1 + 3 = 4 times.
             p.planes += QByteArray("\xfd\x01\xfd\x01\xfd\x01", 6); // 4 bytes into a 2-byte row
         }),
         "overruns"},
    };
    for (const auto& c : cases) {
        QString err = ErrorOf<TPSDGraphic>(c.data);
        EXPECT_TRUE(err.contains(c.message)) << c.what << ": " << err.toStdString();
    }
}

TEST(PSD, DamagedCopies)
{
    for (const char* name : {"psd/rle_rgba8.psd", "psd/rle_indexed8.psd", "psd/raw_grey16.psd"}) {
        SCOPED_TRACE(name);
        CheckDamagedCopies<TPSDGraphic>(testsupport::ReadWholeFile(Fixture(name)), QString(), 200);
    }
}

TEST(PSD, WritingIsRefusedAndTouchesNoFile)
{
    QTemporaryDir dir;
    const QString target = dir.filePath("keep.psd");
    {
        // The scope closes the file, so its contents are on disk before the save is tried.
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    TPSDGraphic g;
    g.LoadFromFile(Fixture("psd/rle_rgb8.psd"));
    EXPECT_THROW(g.SaveToFile(target), EInvalidGraphic);
    EXPECT_EQ(testsupport::ReadWholeFile(target), QByteArray("old"));
    // A single entry means the refused save left no temporary file beside the target either.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}
