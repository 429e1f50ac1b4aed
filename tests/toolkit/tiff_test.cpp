/*
 * Checks TTIFFGraphic in both directions. The reading tests load sample files, or bytes cut and
 * altered in memory, and compare size, pixel format and colours with stored references or with a
 * decode by ImageMagick or Pillow. Bad input has to end in an exception and, where a picture was
 * loaded before, leave that picture as it was. The writing tests save pictures built from seeded
 * noise and read them back through the same class and through Pillow. The pixel budget is state
 * shared outside the objects, so the test that lowers it also puts it back.
 */
#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/pixelbudget.h"
#include "imaging/formats/tiff.h"
#include "readerchecks.h"

#include <QBuffer>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtEndian>

#include <tiffio.h>

using namespace testsupport;

namespace {

// The same seed gives the same picture on each run, so a failure can be repeated. Only green is
// random; red, blue and alpha follow from the position. Alpha varies too, so a target format that
// has no alpha channel loses it in the final conversion.
QImage Noise(int w, int h, QImage::Format format, quint32 seed = 3)
{
    QRandomGenerator rng(seed);
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgba(x * 4 % 256, int(rng.bounded(256)), (x + y) % 256, (x * 9 + y) % 256));
    return img.convertToFormat(format);
}

// An independent decode to 8 bits a channel: ImageMagick, else Pillow; null when neither runs.
QImage IndependentDecode(const QString& in, const QString& outPng)
{
    QProcess p;
    // The "[0]" makes ImageMagick take only the first page, and the "png:" prefix sets the output
    // type whatever the file is called.
    p.start("convert", {in + "[0]", "-depth", "8", "png:" + outPng});
    // waitForFinished also returns false when the program could not be started, so an absent
    // ImageMagick leads on to Pillow just as a failed conversion does.
    if (p.waitForFinished(60000) && p.exitCode() == 0)
        return QImage(outPng);
    p.start("/usr/bin/python3", {"-c", "import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])", in, outPng});
    if (p.waitForFinished(60000) && p.exitCode() == 0)
        return QImage(outPng);
    return QImage();
}

QByteArray Encode(const TTIFFGraphic& pic)
{
    QBuffer buf;
    // QBuffer takes no writes until it is opened, so this has to come before SaveToStream.
    buf.open(QIODevice::WriteOnly);
    pic.SaveToStream(buf);
    return buf.data();
}

// The raw strip bytes of a TIFF file's first page, concatenated.
QByteArray RawStrips(const QString& path)
{
    TIFF* tif = TIFFOpen(path.toLocal8Bit().constData(), "r");
    if (!tif)
        return {};
    QByteArray out;
    for (tstrip_t s = 0; s < TIFFNumberOfStrips(tif); ++s) {
        // This is the stored, still compressed size of the strip, so the buffer fits the raw read
        // exactly and no decoding takes place.
        tmsize_t n = TIFFRawStripSize(tif, s);
        QByteArray chunk(n, '\0');
        if (TIFFReadRawStrip(tif, s, chunk.data(), n) != n)
            return {};
        out += chunk;
    }
    TIFFClose(tif);
    return out;
}

} // namespace

// ---- reading ----

TEST(TiffRead, SamplePicturesAgainstReferences)
{
    QTemporaryDir dir;
    // Where the reference came from another library's colour conversion or JPEG decoder.
    const QMap<QString, int> tolerances = {
        {"tiff/oiio-images/quad-jpeg.tif", 3},   {"tiff/oiio-images/smallliz.tif", 6},
        {"tiff/oiio-images/zackthecat.tif", 6},  {"tiff/oiio-images/ycbcr-cat.tif", 3},
        {"tiff/pillow/tiff_strip_cmyk_jpeg.tif", 3}, {"tiff/pillow/tiff_tiled_ycbcr_jpeg_2x2_sampling.tif", 3},
        {"tiff/image-rs/hpredict.tiff", 4},      {"tiff/image-rs/hpredict_packbits.tiff", 4},
        {"tiff/image-rs/rgb32f_color.tiff", 1},  {"tiff/oiio-images/flower-separated-contig-08.tif", 1},
        {"tiff/oiio-images/flower-separated-planar-08.tif", 1}, {"tiff/image-rs/rgb-3c-16b.tiff", 1},
        {"tiff/pillow/tiff_16bit_RGB.tiff", 1},
        // 16-bit colour maps: decoders round them to 8 bits differently.
        {"tiff/oiio-images/jello.tif", 1},       {"tiff/oiio-images/flower-palette-02.tif", 1},
        {"tiff/oiio-images/flower-palette-04.tif", 1}, {"tiff/oiio-images/flower-palette-08.tif", 1},
    };
    // These files mark their alpha as associated yet store colours above it; their
    // references keep the stored values, while ImageMagick and Pillow divide by alpha, as we do.
    const QStringList storedValueRefs = {"tiff/image-rs/hpredict.tiff", "tiff/image-rs/hpredict_packbits.tiff"};
    readerchecks::CheckManifestRows<TTIFFGraphic>("tiff", -1, [&](const ManifestRow& row, const TTIFFGraphic& pic) {
        // The decoders are asked for rows that name no reference and for the two whose reference
        // keeps undivided colours. Each such row overwrites the same ref.png, which works because
        // the picture is loaded into memory at once.
        QImage expected = row.reference.isEmpty() || storedValueRefs.contains(row.path)
                              ? IndependentDecode(row.FullPath(), dir.filePath("ref.png"))
                              : QImage(row.ReferencePath());
        // With no expected picture there is nothing to compare, so the row ends here without a
        // size or colour check.
        if (expected.isNull())
            return;
        EXPECT_EQ(expected.size(), QSize(pic.Width(), pic.Height()));
        // A listed path wins. Otherwise a row with a reference must match exactly, and one without
        // may differ by 1. So hpredict.tiff gets 4 even though its expected picture comes from a
        // decoder.
        int tolerance = tolerances.value(row.path, row.reference.isEmpty() ? 1 : 0);
        EXPECT_LE(MaxChannelDifference(pic.ToDisplayImage(), expected), tolerance);
    });
}

TEST(TiffRead, PixelFormatsFollowTheFile)
{
    // Each shared file and the generated one of the same layout.
    const struct {
        const char* file;
        const char* kind;
        // The format expected after loading, which need not have the file's own depth: 12-bit grey
        // is expected as pf8bit, while a 4-bit palette stays pf4bit.
        TPixelFormat format;
        bool alpha;
    } cases[] = {
        {"oiio-images/g3test.tif", "kinds/fax.tif", TPixelFormat::pf1bit, false},
        {"oiio-images/cramps.tif", "kinds/grey8.tif", TPixelFormat::pf8bit, false},
        {"oiio-images/flower-minisblack-12.tif", "kinds/grey12.tif", TPixelFormat::pf8bit, false},
        {"oiio-images/jello.tif", "kinds/palette8.tif", TPixelFormat::pf8bit, false},
        {"oiio-images/flower-palette-04.tif", "kinds/palette4.tif", TPixelFormat::pf4bit, false},
        {"pillow/hopper_lzw.tif", "lzw.tif", TPixelFormat::pf24bit, false},
        {"oiio-images/strike.tif", "kinds/rgba.tif", TPixelFormat::pf32bit, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        REQUIRE_SAMPLE_FILE(path, QString("tiff/") + c.file, QString("tiff/") + c.kind);
        TTIFFGraphic pic;
        pic.LoadFromFile(path);
        EXPECT_EQ(pic.PixelFormat(), c.format);
        EXPECT_EQ(pic.AlphaDefined(), c.alpha);
        // Holds for the RGBA file as well: an alpha channel sets AlphaDefined and leaves
        // Transparent false.
        EXPECT_FALSE(pic.Transparent());
    }
}

TEST(TiffRead, TruncatedAndBrokenFilesRefusedPictureKept)
{
    REQUIRE_SAMPLE_FILE(first, "tiff/oiio-images/flower-rgb-contig-08.tif", "tiff/none.tif");
    TTIFFGraphic pic;
    pic.LoadFromFile(first);
    // A QImage copy shares its pixels only until one side is changed, so this keeps the old
    // picture even if a failed load were to write into pic.
    const QImage before = pic.Image();
    for (const auto& [file, kind] : {std::pair{"pillow/hopper_lzw.tif", "lzw.tif"}, std::pair{"oiio-images/g3test.tif", "kinds/fax.tif"},
                                     std::pair{"oiio-images/quad-jpeg.tif", "kinds/jpeg.tif"},
                                     std::pair{"pillow/tiff_16bit_RGB.tiff", "kinds/rgb16.tif"},
                                     std::pair{"image-rs/rgb32f_color.tiff", "kinds/float32.tif"}}) {
        REQUIRE_SAMPLE_FILE(path, QString("tiff/") + file, QString("tiff/") + kind);
        QByteArray whole = testsupport::ReadWholeFile(path);
        ASSERT_FALSE(whole.isEmpty());
        for (double part : {0.0, 0.001, 0.05, 0.3, 0.6}) {
            SCOPED_TRACE(std::string(file) + " cut at " + std::to_string(part));
            // Keeps at least one byte, so the 0.0 case tests a one-byte file and not an empty one.
            // For a file of 10000 bytes, 0.05 keeps 500.
            qsizetype keep = std::max<qsizetype>(1, qsizetype(whole.size() * part));
            EXPECT_THROW(pic.LoadFromBytes(whole.left(keep), "cut.tif"), Exception);
            EXPECT_EQ(pic.Image(), before);
        }
    }
    // A valid little-endian header whose first directory offset is 0x7fffffff, far past the end of
    // these 8 bytes. The length is given because the literal contains a zero byte, where a plain C
    // string would stop.
    EXPECT_THROW(pic.LoadFromBytes(QByteArray("II*\0\xff\xff\xff\x7f", 8), "x.tif"), EInvalidGraphic);
    try {
        pic.LoadFromBytes(QByteArray("BM not a tiff at all"), "x.tif");
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_TRUE(e.Message().startsWith("Not a TIFF file")) << e.Message().toStdString();
    }
}

TEST(TiffRead, PaletteFileCutBeforeItsColourMapIsRefused)
{
    // Our writer puts the directory and then its colour map at the end of the file, so a
    // cut inside the map leaves the pixels and the directory whole.
    QImage indexed(32, 8, QImage::Format_Indexed8);
    QVector<QRgb> table;
    for (int i = 0; i < 256; ++i)
        table.append(qRgb(i, 255 - i, (i * 7) % 256));
    indexed.setColorTable(table);
    // With 32 columns and 8 rows, x * 8 + y takes each value from 0 to 255 exactly once, so every
    // entry of the colour map is used by one pixel.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 32; ++x)
            indexed.setPixel(x, y, uint((x * 8 + y) % 256));
    TBitmap source;
    source.SetImage(indexed, TPixelFormat::pf8bit);
    const QByteArray whole = EncodeTiff(source);
    // Shows that the whole file gives back the full table, so the refusals below come from the
    // cuts.
    ASSERT_EQ(DecodeTiff(whole).image.colorTable(), table);

    // The ColorMap entry (tag 320, 3 x 256 shorts) and where its values lie.
    const QByteArray entry("\x40\x01\x03\x00\x00\x03\x00\x00", 8);
    // Finds the directory entry by its little-endian bytes: tag 0x0140, type 3 for shorts, count
    // 0x0300, which is 768.
    const int at = whole.indexOf(entry);
    ASSERT_GT(at, 0) << "no colour map entry";
    // An entry is 12 bytes: tag (2), type (2), count (4), then a 4-byte field. The 768 shorts do
    // not fit in that field, so it holds the file offset of the values.
    const int mapOffset = int(qFromLittleEndian<quint32>(whole.constData() + at + 8));
    ASSERT_GT(mapOffset, at);
    // 768 shorts take 1536 bytes. Ending exactly at the end of the file means that a cut at
    // mapOffset or later removes nothing but colour map bytes.
    ASSERT_EQ(mapOffset + 1536, whole.size()) << "the colour map is not at the end";

    TTIFFGraphic pic;
    pic.LoadFromBytes(whole, "whole.tif");
    const QImage before = pic.Image();
    // The cuts leave none of the map, 700 of its 1536 bytes, and all but the last byte.
    for (int keep : {mapOffset, mapOffset + 700, int(whole.size()) - 1}) {
        SCOPED_TRACE(keep);
        try {
            pic.LoadFromBytes(whole.left(keep), "cut.tif");
            ADD_FAILURE() << "a palette file without its colour map was read";
        } catch (const EInvalidGraphic& e) {
            EXPECT_TRUE(e.Message().contains("colour map")) << e.Message().toStdString();
        }
        EXPECT_EQ(pic.Image(), before);
    }
}

TEST(TiffRead, ErrorsAreReportedNotPrinted)
{
    REQUIRE_SAMPLE_FILE(lzw, "tiff/pillow/hopper_lzw.tif", "tiff/lzw.tif");
    REQUIRE_SAMPLE_FILE(badOffset, "tiff/pillow/seek_too_large.tif", "tiff/bad-offset.tif");
    QString message;
    // Both loads catch EInvalidGraphic inside the lambda, so a refusal does not end the capture
    // early and the second file is tried too.
    QByteArray printed = CaptureStderr([&] {
        TTIFFGraphic pic;
        QByteArray data = testsupport::ReadWholeFile(lzw);
        try {
            pic.LoadFromBytes(data.left(data.size() / 3), "cut.tif");
        } catch (const EInvalidGraphic& e) {
            message = e.Message();
        }
        try {
            pic.LoadFromFile(badOffset);
        } catch (const EInvalidGraphic&) {
        }
    });
    EXPECT_TRUE(printed.isEmpty()) << printed.toStdString();
    // The message is set only in the first catch block, so this also fails if the cut file was
    // read without an error.
    EXPECT_FALSE(message.isEmpty());
}

TEST(TiffRead, PixelBudgetCheckedBeforeDecoding)
{
    TTIFFGraphic src;
    src.SetImage(Noise(400, 300, QImage::Format_BGR888), TPixelFormat::pf24bit);
    QByteArray data = Encode(src);
    // The picture has 120000 pixels, fewer than 204800, so a refusal depends on the budget
    // counting bytes: at three a pixel it needs 360000.
    SetPixelBudgetOverrideForTests(200 * 1024);
    TTIFFGraphic pic;
    EXPECT_THROW(pic.LoadFromBytes(data, "big.tif"), EOutOfResources);
    // Zero lifts the override. The same bytes must then load, which ties the refusal above to the
    // budget and leaves later tests unaffected.
    SetPixelBudgetOverrideForTests(0);
    EXPECT_NO_THROW(pic.LoadFromBytes(data, "big.tif"));
}

// ---- raw fax ----

TEST(TiffRead, RawFaxWithoutHeaderDecodesLikeItsTiff)
{
    // g3test.tif holds CCITT G3 1-D rows 1728 pixels wide: its strips are a raw fax file.
    REQUIRE_SAMPLE_FILE(tiffPath, "tiff/oiio-images/g3test.tif", "tiff/kinds/fax.tif");
    QByteArray raw = RawStrips(tiffPath);
    ASSERT_FALSE(raw.isEmpty());
    TTIFFGraphic fromTiff, fromFax;
    fromTiff.LoadFromFile(tiffPath);
    // The data has no header, so the name is what marks it as fax. The capitals here and the small
    // letters further down check that case does not matter.
    fromFax.LoadFromBytes(raw, "scan.FAX");
    EXPECT_EQ(fromFax.Width(), 1728);
    EXPECT_EQ(fromFax.Height(), fromTiff.Height());
    EXPECT_EQ(fromFax.PixelFormat(), TPixelFormat::pf1bit);
    EXPECT_EQ(MaxChannelDifference(fromFax.ToDisplayImage(), fromTiff.ToDisplayImage()), 0);

    // The same bytes reversed bit by bit (fax software writes either order).
    QByteArray reversed = raw;
    // Looping by non-const reference detaches the copy, so raw keeps its bit order for the check
    // under the .tif name.
    for (auto& b : reversed) {
        uchar v = uchar(b), r = 0;
        // Bit i moves to bit 7 - i, so 0x13 (00010011) becomes 0xC8 (11001000).
        for (int i = 0; i < 8; ++i)
            r |= uchar(((v >> i) & 1) << (7 - i));
        b = char(r);
    }
    TTIFFGraphic fromLsb;
    fromLsb.LoadFromBytes(reversed, "scan.fax");
    EXPECT_EQ(MaxChannelDifference(fromLsb.ToDisplayImage(), fromTiff.ToDisplayImage()), 0);

    // Raw data is only tried under the fax extension.
    TTIFFGraphic other;
    EXPECT_THROW(other.LoadFromBytes(raw, "scan.tif"), EInvalidGraphic);
    EXPECT_THROW(other.LoadFromBytes(QByteArray(), "empty.fax"), EInvalidGraphic);
}

// ---- writing ----

TEST(TiffWrite, RoundTripsOurReaderAndIndependentReader)
{
    QTemporaryDir dir;
    QImage indexed = Noise(53, 37, QImage::Format_RGB32).convertToFormat(QImage::Format_Indexed8);
    const struct {
        const char* name;
        QImage image;
        TPixelFormat format;
        bool alpha;
        // Kept apart from format because two layouts come back changed: pf1bit is read as pf8bit
        // and pf16bit as pf24bit.
        TPixelFormat readBack;
    } cases[] = {
        {"rgb", Noise(131, 67, QImage::Format_BGR888), TPixelFormat::pf24bit, false, TPixelFormat::pf24bit},
        {"rgba", Noise(64, 50, QImage::Format_ARGB32), TPixelFormat::pf32bit, true, TPixelFormat::pf32bit},
        {"palette", indexed, TPixelFormat::pf8bit, false, TPixelFormat::pf8bit},
        {"mono", Noise(77, 20, QImage::Format_RGB32).convertToFormat(QImage::Format_Mono), TPixelFormat::pf1bit, false,
         TPixelFormat::pf8bit},
        {"rgb16", Noise(40, 30, QImage::Format_RGB16), TPixelFormat::pf16bit, false, TPixelFormat::pf24bit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TTIFFGraphic pic;
        pic.SetImage(c.image, c.format);
        pic.SetAlphaDefined(c.alpha);
        QString path = dir.filePath(QString::fromLatin1(c.name) + ".tif");
        pic.SaveToFile(path);

        TTIFFGraphic back;
        back.LoadFromFile(path);
        EXPECT_EQ(back.PixelFormat(), c.readBack);
        // Compares with what pic displays and not with the noise it was made from, so colour
        // precision already given up in the 16-bit case does not count as a difference.
        EXPECT_EQ(MaxChannelDifference(back.ToDisplayImage(), pic.ToDisplayImage()), 0);

        QProcess p;
        p.start("/usr/bin/python3", {"-c",
                                     "import sys; from PIL import Image; im=Image.open(sys.argv[1]);"
                                     "print(im.mode, im.info.get('compression')); im.save(sys.argv[2])",
                                     path, dir.filePath("pil.png")});
        // Without a working Python and Pillow the row ends here, with the check by our own reader
        // already done.
        if (!p.waitForFinished(60000) || p.exitCode() != 0)
            continue;
        QString info = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
        // The script prints the mode and then the compression, as in "RGB tiff_lzw", so the end of
        // the line shows that the file was written with LZW.
        EXPECT_TRUE(info.endsWith("tiff_lzw")) << info.toStdString();
        EXPECT_EQ(MaxChannelDifference(QImage(dir.filePath("pil.png")), pic.ToDisplayImage()), 0);
    }
}

TEST(TiffWrite, EmptyPictureRefusedOldFileKept)
{
    QTemporaryDir dir;
    QString path = dir.filePath("old.tif");
    ASSERT_TRUE(testsupport::WriteWholeFile(path, "old content"));
    TTIFFGraphic empty;
    EXPECT_THROW(empty.SaveToFile(path), EInvalidGraphic);
    EXPECT_EQ(testsupport::ReadWholeFile(path), QByteArray("old content"));
    // The old file must be the only one in the folder, so a refused save may not leave a temporary
    // file beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), 1);
}
