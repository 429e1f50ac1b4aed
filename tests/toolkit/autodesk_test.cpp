/*
 * Checks TAutodeskGraphic against Animator and Animator Pro cels, mostly assembled in memory so
 * that each header field, palette entry and pixel is known to the test. The small writers append
 * little-endian fields and sized chunks; the two cel builders join them into whole files, and the
 * tests load these and compare pixels or error messages. Some tests read sample files from disk
 * and skip, or go on without them, when neither the shared nor the generated set has them. The
 * expected colours c0, c1 and c5 belong to the palette and pixel chunks built here, so they have
 * to change together.
 */
#include "imaging/formats/autodesk.h"
#include "readerchecks.h"

#include <QtEndian>

using namespace readerchecks;

namespace {

void Put16(QByteArray& b, int v)
{
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}
void Put32(QByteArray& b, uint32_t v)
{
    // The low half goes first, so the four bytes are little-endian: 0x12345678 becomes 78 56 34
    // 12.
    Put16(b, int(v & 0xFFFF));
    Put16(b, int(v >> 16));
}

// An Animator cel: 32-byte header, 256 six-bit colours, raw pixels.
QByteArray AnimatorCel(int w, int h, const QVector<QRgb>& dac, const QByteArray& pixels, int depth = 8,
                       int compression = 0)
{
    QByteArray b;
    Put16(b, 0x9119);
    Put16(b, w);
    Put16(b, h);
    Put16(b, 0);
    Put16(b, 0);
    b.append(char(depth));
    b.append(char(compression));
    Put32(b, uint32_t(w * h));
    b.append(QByteArray(16, '\0'));
    // Entries past the end of dac become black, so the palette fills 768 bytes however short the
    // list is, and the pixels start at byte 800.
    for (int i = 0; i < 256; ++i) {
        QRgb c = i < dac.size() ? dac[i] : 0;
        b.append(char(qRed(c)));
        b.append(char(qGreen(c)));
        b.append(char(qBlue(c)));
    }
    return b + pixels;
}

QByteArray Chunk(int type, const QByteArray& body)
{
    QByteArray b;
    // The size counts the chunk's own six header bytes: a 60-byte body gives 66, and wrapping that
    // chunk in another gives 72.
    Put32(b, uint32_t(6 + body.size()));
    Put16(b, type);
    return b + body;
}

// A one-frame Animator Pro cel, optionally with the prefix chunk Animator Pro writes.
QByteArray ProCel(int w, int h, const QVector<QByteArray>& chunks, bool prefix = true)
{
    QByteArray frame;
    for (const auto& c : chunks)
        frame += c;
    QByteArray frameHeader;
    Put32(frameHeader, uint32_t(16 + frame.size()));
    Put16(frameHeader, 0xF1FA);
    Put16(frameHeader, int(chunks.size()));
    frameHeader.append(QByteArray(8, '\0'));
    QByteArray pre = prefix ? Chunk(0xF100, Chunk(3, QByteArray(60, '\0'))) : QByteArray();
    QByteArray header(128, '\0');
    QByteArray file = header + pre + frameHeader + frame;
    qToLittleEndian<uint32_t>(uint32_t(file.size()), file.data());
    qToLittleEndian<uint16_t>(0xAF12, file.data() + 4);
    qToLittleEndian<uint16_t>(1, file.data() + 6);
    qToLittleEndian<uint16_t>(uint16_t(w), file.data() + 8);
    qToLittleEndian<uint16_t>(uint16_t(h), file.data() + 10);
    qToLittleEndian<uint16_t>(8, file.data() + 12);
    // Offset of the first frame: 200 with the 72-byte prefix chunk in between, 128 without it.
    qToLittleEndian<uint32_t>(uint32_t(128 + pre.size()), file.data() + 80);
    return file;
}

QByteArray Bytes(std::initializer_list<int> v)
{
    QByteArray b;
    for (int x : v)
        b.append(char(x));
    return b;
}

// Palette: two colours at 0, then one after skipping three entries (index 5).
QByteArray Colour256()
{
    // A 16-bit packet count, then for each packet a skip, a colour count and the colours. The
    // second packet goes on from index 2 and skips 3, which gives 5.
    return Chunk(4, Bytes({2, 0, 0, 2, 12, 20, 28, 40, 48, 60, 3, 1, 68, 80, 88}));
}

// 4 x 3: a run, a literal line, and a line mixing both.
QByteArray ByteRun()
{
    return Chunk(15, Bytes({1, 4, 1, 1, 0xFC, 0, 1, 5, 0, 2, 2, 5, 0xFE, 1, 0}));
}

// The components are multiples of four, so a colour-64 chunk can reach the same colours from
// six-bit values, such as 3, 5, 7 for 12, 20, 28.
const TColor c0 = RgbToColor(qRgb(12, 20, 28)), c1 = RgbToColor(qRgb(40, 48, 60)),
             c5 = RgbToColor(qRgb(68, 80, 88));

} // namespace

TEST(AutodeskTest, SamplePicturesFollowTheManifest)
{
    EXPECT_GT(CheckManifestRows<TAutodeskGraphic>("autodesk", 0), 0);
}

TEST(AutodeskTest, AnimatorProCelsMatchAnIndependentDecoder)
{
    // Without the shared set: the generated Animator Pro cel, whose reference the generator
    // made from its pixels (and Pillow's FLC reader agrees with).
    const bool shared = testsupport::HaveSamplePictures();
    for (const char* name : {"LOGO.CEL", "RED.CEL"}) {
        SCOPED_TRACE(name);
        REQUIRE_SAMPLE_FILE(path, QString("autodesk/animator-pro/") + name, "autodesk/kinds/animator-pro.cel");
        TAutodeskGraphic g;
        g.LoadFromFile(path);
        QImage ref(shared ? QString(TEST_FIXTURES_DIR) + "/autodesk/" + name + ".pillow.png" : path + ".ref.png");
        ASSERT_FALSE(ref.isNull());
        // MaxChannelDifference looks at the common area alone, so a wrong size has to be caught
        // here.
        EXPECT_EQ(g.Image().size(), ref.size());
        EXPECT_EQ(testsupport::MaxChannelDifference(g.Image(), ref), 0);
    }
}

TEST(AutodeskTest, SoftimagePicIsRefusedByName)
{
    REQUIRE_SAMPLE_FILE(path, "autodesk/oiio-images/A4.pic", "autodesk/kinds/softimage.pic");
    TAutodeskGraphic g;
    try {
        g.LoadFromFile(path);
        FAIL() << "a SOFTIMAGE picture was read";
    } catch (const EInvalidGraphic& e) {
        EXPECT_TRUE(e.Message().contains("SOFTIMAGE")) << e.what();
    }
}

TEST(AutodeskTest, AnimatorCelUsesItsSixBitPalette)
{
    QByteArray cel = AnimatorCel(3, 2, {qRgb(63, 0, 0), qRgb(0, 32, 0), qRgb(1, 2, 3)}, Bytes({0, 1, 2, 2, 1, 0}));
    TAutodeskGraphic g;
    g.LoadFromBytes(cel);
    ASSERT_EQ(g.Width(), 3);
    ASSERT_EQ(g.Height(), 2);
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
    // Six-bit values are multiplied by four, so full red 63 becomes 252 rather than 255.
    EXPECT_EQ(g.Pixel(0, 0), RgbToColor(qRgb(252, 0, 0)));
    EXPECT_EQ(g.Pixel(1, 0), RgbToColor(qRgb(0, 128, 0)));
    EXPECT_EQ(g.Pixel(2, 0), RgbToColor(qRgb(4, 8, 12)));
    EXPECT_EQ(g.Pixel(0, 1), RgbToColor(qRgb(4, 8, 12)));
    EXPECT_EQ(g.Pixel(2, 1), RgbToColor(qRgb(252, 0, 0)));
}

TEST(AutodeskTest, ProCelFirstFrameChunks)
{
    struct Case {
        const char* name;
        QByteArray file;
    };
    const Case cases[] = {
        {"colour 256 + byte run, prefix", ProCel(4, 3, {Colour256(), ByteRun()})},
        {"without prefix, stamp skipped", ProCel(4, 3, {Chunk(18, QByteArray(20, 'x')), Colour256(), ByteRun()}, false)},
        {"colour 64 + copy",
         ProCel(4, 3, {Chunk(11, Bytes({2, 0, 0, 2, 3, 5, 7, 10, 12, 15, 3, 1, 17, 20, 22})),
                       Chunk(16, Bytes({1, 1, 1, 1, 0, 1, 5, 0, 5, 5, 1, 0}))})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TAutodeskGraphic g;
        g.LoadFromBytes(c.file);
        ASSERT_EQ(g.Width(), 4);
        ASSERT_EQ(g.Height(), 3);
        const TColor expected[3][4] = {{c1, c1, c1, c1}, {c0, c1, c5, c0}, {c5, c5, c1, c0}};
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(g.Pixel(x, y), expected[y][x]) << x << "," << y;
    }
}

TEST(AutodeskTest, BrokenOrUnsupportedFilesAreRefusedClearly)
{
    const QByteArray pixels(6, '\0');
    const Refusal cases[] = {
        {"4-bit cel", AnimatorCel(3, 2, {}, pixels, 4), "Autodesk cel: 4 bits per pixel is not supported"},
        {"compressed cel", AnimatorCel(3, 2, {}, pixels, 8, 1), "Autodesk cel: compression 1 is not supported"},
        {"empty cel", AnimatorCel(0, 2, {}, pixels), "Autodesk cel: the picture size 0 x 2 is empty"},
        {"pixels cut short", AnimatorCel(3, 2, {}, pixels.left(5)), "Autodesk cel: the file is truncated"},
        {"delta frame", ProCel(4, 3, {Colour256(), Chunk(7, Bytes({0, 0}))}),
         "Autodesk cel: frame chunk type 7 is not supported"},
        {"not a cel", QByteArray("hello, this is text"), "Not an Autodesk Animator cel or picture"},
    };
    CheckRefusals<TAutodeskGraphic>(cases);
}

TEST(AutodeskTest, DamagedFilesNeverCrash)
{
    CheckDamagedCopies<TAutodeskGraphic>(ProCel(4, 3, {Colour256(), ByteRun()}));
    CheckDamagedCopies<TAutodeskGraphic>(AnimatorCel(3, 2, {qRgb(1, 2, 3)}, Bytes({0, 1, 2, 2, 1, 0})));
    for (const auto& [name, kind] : {std::pair{"CRSHAIR.CEL", "animator.cel"}, std::pair{"LOGO.CEL", "animator-pro.cel"}}) {
        const QString path = testsupport::SampleFile(QString("autodesk/animator-pro/") + name, QString("autodesk/kinds/") + kind);
        // A missing sample is passed over without skipping the test, since the two cels built
        // above have been checked by then.
        if (!path.isEmpty())
            CheckDamagedCopies<TAutodeskGraphic>(testsupport::ReadWholeFile(path));
    }
}

TEST(AutodeskTest, WritingIsRefused)
{
    // The same cel loads in ProCelFirstFrameChunks, so the refusal concerns writing and not a
    // broken picture.
    CheckWriteRefused<TAutodeskGraphic>(ProCel(4, 3, {Colour256(), ByteRun()}),
                                        "Writing Autodesk CEL files is not supported");
}
