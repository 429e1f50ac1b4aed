/*
 * Checks the Paint Shop Pro reader against sample pictures and against small files built in
 * memory. The helpers nest: byte writers feed Block, which wraps contents in a block header, and
 * CompositeFile and LayeredFile join such blocks behind FileHeader and Attributes. The two
 * builders cover two routes to a picture, a composite image bank and a raster layer, and take a
 * compression number so that the same pixels can be tried raw, run-length coded and zlib-packed.
 * Refusal and damage tests start from these built files and alter or cut them.
 */
#include "imaging/formats/psp.h"
#include "readerchecks.h"

#include <zlib.h>

using namespace readerchecks;

namespace {

// Low byte first: 0x1234 is appended as 34 12.
void Put16(QByteArray& b, int v)
{
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}
// Low half first, so the four bytes come out in little-endian order like those of Put16.
void Put32(QByteArray& b, uint32_t v)
{
    Put16(b, int(v & 0xFFFF));
    Put16(b, int(v >> 16));
}

// Blocks of a version 5 file: a 10-byte header, then the contents.
QByteArray Block(int id, const QByteArray& contents)
{
    // The length is given because the marker ends in a zero byte, which a plain string constructor
    // would drop. The stored size counts the contents only, not these 10 bytes.
    QByteArray b("~BK\0", 4);
    Put16(b, id);
    Put32(b, uint32_t(contents.size()));
    return b + contents;
}

QByteArray FileHeader(int major)
{
    // 25 letters and spaces, a newline and 0x1a make 27 bytes. Five zeros pad them to 32, where
    // the version begins.
    QByteArray b("Paint Shop Pro Image File\n\x1a", 27);
    b.append(QByteArray(5, '\0'));
    Put16(b, major);
    Put16(b, 0);
    return b;
}

QByteArray Attributes(int w, int h, int compression, int bitDepth)
{
    QByteArray b;
    // This length counts itself: the fields written down to the last Put32 add up to 46 bytes.
    // Adding or removing a field means changing it.
    Put32(b, 46);
    Put32(b, uint32_t(w));
    Put32(b, uint32_t(h));
    b.append(QByteArray(8, '\0')); // resolution
    b.append(char(0));
    Put16(b, compression);
    Put16(b, bitDepth);
    Put16(b, 1);
    Put32(b, bitDepth == 24 ? 0 : 256);
    b.append(char(0));
    Put32(b, 0);
    Put32(b, 0);
    Put16(b, 1);
    Put32(b, 1);
    return Block(0, b);
}

// 2 packs with zlib and 1 with run-length packets; other values return the bytes unchanged, which
// is how 0 gives an uncompressed file.
QByteArray Compress(const QByteArray& raw, int compression)
{
    if (compression == 2) {
        // size goes in as the room available, the worst case for this input, and comes back as the
        // length used. Without the truncate the block would carry trailing zeros that are not part
        // of the stream.
        uLongf size = compressBound(uLong(raw.size()));
        QByteArray out(qsizetype(size), '\0');
        compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.constData()),
                 uLong(raw.size()));
        out.truncate(qsizetype(size));
        return out;
    }
    if (compression == 1) {
        // Literal packets of at most 128 bytes.
        QByteArray out;
        // Each packet is a count byte followed by that many bytes, so the six index bytes of the
        // composite become 06 and then the six. Repeat packets are never produced here.
        for (qsizetype i = 0; i < raw.size(); i += 128) {
            QByteArray part = raw.mid(i, 128);
            out.append(char(part.size()));
            out += part;
        }
        return out;
    }
    return raw;
}

QByteArray ChannelBlock(const QByteArray& raw, int compression, int bitmapType, int channelType)
{
    QByteArray packed = Compress(raw, compression);
    QByteArray b;
    // The 16 covers this header: three 32-bit fields and two 16-bit ones. Both the packed and the
    // unpacked size follow, and for compression 0 they are equal.
    Put32(b, 16);
    Put32(b, uint32_t(packed.size()));
    Put32(b, uint32_t(raw.size()));
    Put16(b, bitmapType);
    Put16(b, channelType);
    return Block(5, b + packed);
}

QByteArray PaletteBlock(const QVector<QRgb>& colours)
{
    QByteArray b;
    Put32(b, 8);
    Put32(b, uint32_t(colours.size()));
    // Entries are stored blue, green, red and a zero byte, the reverse of qRgb's argument order.
    for (QRgb c : colours) {
        b.append(char(qBlue(c)));
        b.append(char(qGreen(c)));
        b.append(char(qRed(c)));
        b.append(char(0));
    }
    return Block(2, b);
}

QByteArray Bytes(std::initializer_list<int> v)
{
    QByteArray b;
    for (int x : v)
        b.append(char(x));
    return b;
}

const QVector<QRgb> kPalette = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(9, 8, 7)};

// A paletted 3 x 2 composite in a composite image bank, after a thumbnail entry.
QByteArray CompositeFile(int compression, bool jpeg = false)
{
    // Attributes of one bank entry. The leading 24 counts itself and the seven fields after it;
    // the depth sits 12 bytes into the contents, which the bad-depth case below depends on.
    auto attributes = [](int type, int compressionType) {
        QByteArray a;
        Put32(a, 24);
        Put32(a, 3);
        Put32(a, 2);
        Put16(a, 8);
        Put16(a, compressionType);
        Put16(a, 1);
        Put32(a, 4);
        Put16(a, type);
        return Block(17, a);
    };
    QByteArray imageInfo;
    Put32(imageInfo, 8);
    Put16(imageInfo, 1);
    Put16(imageInfo, 1);
    // The thumbnail has the same size as the composite but is filled with index 3 and has no
    // palette, so a reader that took the first entry would fail the pixel checks.
    QByteArray thumbnail = attributes(1, compression) + Block(9, imageInfo + ChannelBlock(QByteArray(6, '\3'), compression, 0, 0));
    // Only the entry's own compression field says 3 for the JPEG case; the file's general
    // attributes keep the value passed in.
    QByteArray composite = attributes(0, jpeg ? 3 : compression);
    if (jpeg)
        composite += Block(18, QByteArray(40, '\0'));
    else
        composite += Block(9, imageInfo + PaletteBlock(kPalette) + ChannelBlock(Bytes({0, 1, 2, 3, 2, 1}), compression, 0, 0));
    QByteArray bankInfo;
    Put32(bankInfo, 8);
    Put32(bankInfo, 2);
    return FileHeader(5) + Attributes(3, 2, compression, 8) + Block(16, bankInfo + thumbnail + composite);
}

// A 6 x 4 canvas whose one raster layer, 3 x 2 at (2, 1), has a transparency mask.
QByteArray LayeredFile(int compression)
{
    QByteArray info;
    Put16(info, 4);
    info.append("Back");
    info.append(char(1)); // raster layer
    // Two rectangles as left, top, right, bottom. The first runs from (2, 1) to (5, 3), giving 5 -
    // 2 = 3 columns and 3 - 1 = 2 rows; the second is the same size at the origin.
    for (int v : {2, 1, 5, 3, 0, 0, 3, 2})
        Put32(info, uint32_t(v));
    info.append(QByteArray(20, '\0'));
    QByteArray infoChunk;
    // The chunk length includes its own four bytes: 59 bytes of info give 63.
    Put32(infoChunk, uint32_t(4 + info.size()));
    infoChunk += info;
    QByteArray bitmapInfo;
    Put32(bitmapInfo, 8);
    // Two bitmaps, the colours and the mask, held in four channels. These counts must match the
    // blocks appended below.
    Put16(bitmapInfo, 2);
    Put16(bitmapInfo, 4);
    QByteArray channels = ChannelBlock(Bytes({10, 20, 30, 40, 50, 60}), compression, 0, 1) +
                          ChannelBlock(Bytes({11, 21, 31, 41, 51, 61}), compression, 0, 2) +
                          ChannelBlock(Bytes({12, 22, 32, 42, 52, 62}), compression, 0, 3) +
                          ChannelBlock(Bytes({255, 128, 0, 255, 255, 255}), compression, 1, 0);
    QByteArray layer = Block(4, infoChunk + bitmapInfo + channels);
    return FileHeader(5) + Attributes(6, 4, compression, 24) + Block(3, layer);
}

} // namespace

TEST(PspTest, SamplePicturesFollowTheManifest)
{
    EXPECT_GT(CheckManifestRows<TPSPGraphic>("psp", 0), 0);
}

TEST(PspTest, UncompressedRleAndLz77SamplesAgree)
{
    REQUIRE_SAMPLE_FILE(rawPath, "psp/devil/PSP_Uncompressed.psp", "psp/kinds/uncompressed.psp");
    REQUIRE_SAMPLE_FILE(rlePath, "psp/devil/PSP_RLE.psp", "psp/kinds/rle.psp");
    REQUIRE_SAMPLE_FILE(lzPath, "psp/devil/PSP_LZ77.psp", "psp/kinds/lz77.psp");
    TPSPGraphic raw, rle, lz;
    raw.LoadFromFile(rawPath);
    rle.LoadFromFile(rlePath);
    lz.LoadFromFile(lzPath);
    EXPECT_EQ(raw.PixelFormat(), TPixelFormat::pf24bit);
    // A limit of 0 demands identical pixels. Comparing both packed files with the raw one also
    // makes them equal to each other.
    EXPECT_EQ(testsupport::MaxChannelDifference(raw.Image(), rle.Image()), 0);
    EXPECT_EQ(testsupport::MaxChannelDifference(raw.Image(), lz.Image()), 0);
    // The uncompressed file's red plane is stored first, byte for byte: check a row of
    // it against the file itself (the layer's first channel block's data).
    const QByteArray file = testsupport::ReadWholeFile(rawPath);
    const qsizetype layerAt = file.indexOf(QByteArray("~BK\0\4\0", 6));
    // The search starts at the layer block, so channel blocks of an earlier thumbnail are passed
    // over. The data starts 26 bytes after the marker, the same distance as a 10-byte block header
    // plus a 16-byte channel header.
    const qsizetype redAt = file.indexOf(QByteArray("~BK\0\5\0", 6), layerAt) + 14 + 12;
    const int w = raw.Width();
    // Samples every seventh column of row 5. Rows are taken as packed without padding, hence 5 *
    // w, and uchar keeps bytes above 127 from turning negative.
    for (int x = 0; x < w; x += 7)
        EXPECT_EQ(qRed(raw.Image().pixel(x, 5)), uchar(file[redAt + 5 * w + x])) << x;
}

TEST(PspTest, PalettedCompositeFromTheCompositeBank)
{
    for (int compression : {0, 1, 2}) {
        SCOPED_TRACE(compression);
        TPSPGraphic g;
        g.LoadFromBytes(CompositeFile(compression));
        ASSERT_EQ(g.Width(), 3);
        ASSERT_EQ(g.Height(), 2);
        EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
        // The stored indexes 0 1 2 3 2 1 cut into rows of three. Pixel (0, 1) is therefore index
        // 3, the colour (9, 8, 7).
        const int expected[2][3] = {{0, 1, 2}, {3, 2, 1}};
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(g.Pixel(x, y), RgbToColor(kPalette[expected[y][x]]));
    }
}

TEST(PspTest, FirstRasterLayerIsPlacedOnTheCanvas)
{
    for (int compression : {0, 1, 2}) {
        SCOPED_TRACE(compression);
        TPSPGraphic g;
        g.LoadFromBytes(LayeredFile(compression));
        ASSERT_EQ(g.Width(), 6);
        ASSERT_EQ(g.Height(), 4);
        EXPECT_TRUE(g.AlphaDefined());
        // ARGB32 is not premultiplied, so the half-transparent pixel can be compared with the
        // channel bytes as stored.
        const QImage img = g.Image().convertToFormat(QImage::Format_ARGB32);
        EXPECT_EQ(qAlpha(img.pixel(0, 0)), 0);
        EXPECT_EQ(qAlpha(img.pixel(5, 3)), 0);
        // Layer pixel (0, 0) lands on canvas (2, 1). The next two take the mask values 128 and 0,
        // and the layer's last pixel (2, 1) lands on (4, 2).
        EXPECT_EQ(img.pixel(2, 1), qRgba(10, 11, 12, 255));
        EXPECT_EQ(img.pixel(3, 1), qRgba(20, 21, 22, 128));
        EXPECT_EQ(qAlpha(img.pixel(4, 1)), 0);
        EXPECT_EQ(img.pixel(4, 2), qRgba(60, 61, 62, 255));
    }
}

TEST(PspTest, UnsupportedFilesAreRefusedClearly)
{
    QByteArray oldVersion = FileHeader(2) + Attributes(3, 2, 0, 8);
    QByteArray badDepth = CompositeFile(0);
    // The composite's bit depth field (the second attributes block's).
    const qsizetype second = badDepth.lastIndexOf(QByteArray("~BK\0\x11\0", 6));
    // Skips the 10-byte block header, then the length, width and height of 4 bytes each, to reach
    // the low byte of the depth. The high byte is already zero, so the field reads 16.
    badDepth[second + 10 + 12] = 16;
    // Each case pairs bytes with the exact message expected. The first stops one letter short of
    // the signature, and the last drops three bytes while the block lengths still promise them.
    const Refusal cases[] = {
        {"not a PSP file", QByteArray("Paint Shop Pro Image Fil"), "Not a Paint Shop Pro image"},
        {"version 2", oldVersion, "Paint Shop Pro files before version 3 are not supported"},
        {"JPEG composite", CompositeFile(0, true), "Paint Shop Pro: JPEG-compressed composite images are not supported"},
        {"16-bit composite", badDepth, "Paint Shop Pro: 16 bits per pixel is not supported"},
        {"no image", FileHeader(5) + Attributes(3, 2, 0, 24), "Paint Shop Pro: the file holds no raster image"},
        {"block past the end", CompositeFile(2).chopped(3), "Paint Shop Pro: the file is truncated"},
    };
    CheckRefusals<TPSPGraphic>(cases);
}

TEST(PspTest, DamagedFilesNeverCrash)
{
    // The built files put damage through both the zlib and the run-length path, even when no
    // sample files are found for the loop below.
    CheckDamagedCopies<TPSPGraphic>(CompositeFile(2));
    CheckDamagedCopies<TPSPGraphic>(LayeredFile(1));
    for (const auto& [name, kind] : {std::pair{"PSP_RLE.psp", "rle.psp"}, std::pair{"PSP_LZ77.psp", "lz77.psp"}}) {
        const QString path = testsupport::SampleFile(QString("psp/devil/") + name, QString("psp/kinds/") + kind);
        if (!path.isEmpty())
            CheckDamagedCopies<TPSPGraphic>(testsupport::ReadWholeFile(path));
    }
}

TEST(PspTest, WritingIsRefused)
{
    CheckWriteRefused<TPSPGraphic>(CompositeFile(0), "Writing Paint Shop Pro files is not supported");
}
