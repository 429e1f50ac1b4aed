/*
 * Checks the JPEG 2000 reader and writer by comparing decoded pixels and raw header bytes with
 * independently known values. Reading tests load sample files, patched or cut byte arrays and a
 * file built with OpenJPEG, then compare with reference pictures, raw samples or the expected
 * exception. Writing tests build a noisy synthetic picture, encode it to memory or a temporary
 * folder, and either decode it again or look at marker fields at fixed offsets. Pillow and
 * opj_decompress act as second decoders where they can be run. The pixel budget override is state
 * outside the picture objects, so the test that sets it also has to reset it.
 */
#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/pixelbudget.h"
#include "readerchecks.h"

#include <QBuffer>
#include <QFile>
#include <QMap>
#include <QFileInfo>
#include <QtEndian>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

// The tests link the toolkit's OpenJPEG; its headers sit in a versioned folder on Debian.
#if __has_include(<openjpeg.h>)
#include <openjpeg.h>
#else
#include <openjpeg-2.5/openjpeg.h>
#endif

#include <cmath>

using namespace testsupport;

namespace {

// A picture with smooth areas, edges and fine texture, reproducible from the seed.
QImage TestPicture(int w, int h, bool alpha, quint32 seed = 7)
{
    // One random number is drawn per pixel in row order, so the same size and seed repeat exactly,
    // while another width gives a different noise pattern.
    QRandomGenerator rng(seed);
    QImage img(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The max guards a picture one pixel wide or high against division by zero. Otherwise
            // the ramp ends exactly at 255: for w = 97, x = 96 gives 96 * 255 / 96.
            int r = (x * 255) / std::max(1, w - 1);
            int g = (y * 255) / std::max(1, h - 1);
            int b = ((x / 8 + y / 8) % 2) ? 200 : 40;
            // bounded(40) yields 0 to 39, so n runs from -20 to 19. It pushes red and green in
            // opposite directions and can leave the byte range at the ends of the ramps, hence the
            // clamps below.
            int n = int(rng.bounded(40)) - 20;
            // Alpha wraps around, for example x = 40, y = 0 gives 280 % 256 = 24. Format_ARGB32 is
            // not premultiplied, so the colour under alpha 0, as at (0, 0), is stored too.
            int a = alpha ? (x * 7 + y * 3) % 256 : 255;
            img.setPixel(x, y, qRgba(std::clamp(r + n, 0, 255), std::clamp(g - n, 0, 255), std::clamp(b + n / 2, 0, 255), a));
        }
    return img;
}

// Signal-to-noise ratio in dB over red, green and blue; alpha is ignored. The size is taken from
// the first picture, so the second must be at least as large. A difference of 10 in all channels
// gives a mean square error of 100 and about 28.1 dB; equal pictures give 99 instead of a division
// by zero.
double Psnr(const QImage& a, const QImage& b)
{
    QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int j = 0; j < x.height(); ++j)
        for (int i = 0; i < x.width(); ++i) {
            QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            double dr = qRed(p) - qRed(q), dg = qGreen(p) - qGreen(q), db = qBlue(p) - qBlue(q);
            sum += dr * dr + dg * dg + db * db;
        }
    double mse = sum / (3.0 * x.width() * x.height());
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Saves into a memory buffer with the picture's current settings; the returned array stays valid
// after the buffer is gone.
QByteArray Encode(const TJpeg2000Bitmap& pic)
{
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    pic.SaveToStream(buf);
    return buf.data();
}

// Decodes a file with Pillow into a PNG; empty image when Pillow is not there.
QImage DecodeWithPillow(const QString& in, const QString& outPng)
{
    QProcess p;
    // With -c, sys.argv[0] is the option itself, so the input file is argv[1] and the PNG argv[2].
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"),
             QStringLiteral("import sys; from PIL import Image; im=Image.open(sys.argv[1]); "
                            "im.save(sys.argv[2]); print(im.mode)"),
             in, outPng});
    // An interpreter that cannot start fails the wait, and a script that raises gives a non-zero
    // exit code. Both return a null image, which the caller has to test for.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return QImage();
    return QImage(outPng);
}

// Marker segment of a codestream inside a JP2 file (the first occurrence).
int FindMarker(const QByteArray& data, uchar second)
{
    // This is a plain byte search that does not walk the segments. It suits SIZ and COD, which
    // stand in the main header ahead of the compressed data. The casts matter where char is
    // signed, since 0xFF would otherwise compare as -1. Empty and one-byte input give -1.
    for (int i = 0; i + 1 < data.size(); ++i)
        if (uchar(data[i]) == 0xFF && uchar(data[i + 1]) == second)
            return i;
    return -1;
}

} // namespace

// ---- reading ----

TEST(Jpeg2000Read, SamplePicturesAgainstReferences)
{
    auto rows = ManifestRows(QStringLiteral("jpeg2000"));
    // A single component subsampled on the reference grid: the picture is the grid
    // area, upsampled (the manifest's width is one decoder's component width).
    static const QMap<QString, QSize> gridSizes = {{"jpeg2000/pillow/00r0_gray_l.jp2", QSize(76, 13)},
                                                   {"jpeg2000/pillow/00r1_graya_la.jp2", QSize(32, 32)}};
    // The loop takes rows by reference, so the corrected sizes are in place when the check below
    // reads them.
    for (auto& row : rows)
        if (gridSizes.contains(row.path)) {
            row.width = gridSizes[row.path].width();
            row.height = gridSizes[row.path].height();
        }
    // Off by one where the reference was made from the source picture, not decoded.
    readerchecks::CheckManifestRows<TJpeg2000Bitmap>(rows, 1);
}

TEST(Jpeg2000Read, ConformanceCodestreamMatchesPgxComponent)
{
    REQUIRE_SAMPLE_FILE(path, "jpeg2000/openjpeg-data/p0_01.j2k", "jpeg2000/kinds/grey8.j2k");
    REQUIRE_SAMPLE_FILE(pgxPath, "jpeg2000/openjpeg-data/ref/c0p0_01.pgx", "jpeg2000/kinds/grey8.pgx");
    TJpeg2000Bitmap pic;
    pic.LoadFromFile(path);
    QByteArray pgx = testsupport::ReadWholeFile(pgxPath);
    // "PG ML + 8 128 128\n" followed by the raw 8-bit samples.
    int nl = pgx.indexOf('\n');
    // Also catches the -1 of a missing line end, before the position is used to split header and
    // samples.
    ASSERT_GT(nl, 0);
    // Six fields result, with the depth at index 3, the width at 4 and the height at 5.
    QList<QByteArray> head = pgx.left(nl).simplified().split(' ');
    ASSERT_EQ(head.size(), 6);
    ASSERT_EQ(head[3].toInt(), 8);
    int w = head[4].toInt(), h = head[5].toInt();
    // Proves one byte per sample, 16384 for 128 x 128, and keeps the index nl + 1 + y * w + x in
    // the loop below within the array.
    ASSERT_EQ(pgx.size() - nl - 1, w * h);
    ASSERT_EQ(pic.Width(), w);
    ASSERT_EQ(pic.Height(), h);
    EXPECT_EQ(pic.PixelFormat(), TPixelFormat::pf8bit);
    // The largest error is collected first, so a bad decode gives one failure and not thousands.
    // Red alone is compared because the picture is grey.
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            worst = std::max(worst, std::abs(int(uchar(pgx[nl + 1 + y * w + x])) - qRed(pic.Image().pixel(x, y))));
    EXPECT_EQ(worst, 0);
}

TEST(Jpeg2000Read, SixteenBitScaledToEightBits)
{
    REQUIRE_SAMPLE_FILE(refPath, "jpeg2000/pillow/ref/16bit.cropped.tif", "jpeg2000/kinds/grey16.tif");
    // Just the folder is kept, because the loop below opens two files from it that differ in
    // extension. The base name there must belong to the same set of samples as this folder, hence
    // the flag.
    const QString folder = QFileInfo(testsupport::SampleFile("jpeg2000/pillow/16bit.cropped.j2k", "jpeg2000/kinds/grey16.j2k")).path();
    const bool shared = testsupport::HaveSamplePictures();
    // Pillow reads the 16-bit source TIFF; each sample v becomes round(v * 255 / 65535).
    QTemporaryDir dir;
    QProcess p;
    p.start("/usr/bin/python3",
            {"-c",
             "import sys; from PIL import Image; im=Image.open(sys.argv[1]); w,h=im.size;"
             "sys.stdout.write(' '.join(str(im.getpixel((x,y))) for y in range(h) for x in range(w)))",
             refPath});
    // Pillow supplies the expected values, so without it there is nothing to compare and the test
    // is skipped.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        GTEST_SKIP() << "Pillow not available";
    // The script writes row by row without a trailing separator, so the number of fields equals
    // the number of pixels and sample (x, y) is at y * width + x.
    QList<QByteArray> values = p.readAllStandardOutput().split(' ');
    for (const char* ext : {".j2k", ".jp2"}) {
        SCOPED_TRACE(ext);
        TJpeg2000Bitmap pic;
        pic.LoadFromFile(folder + (shared ? "/16bit.cropped" : "/grey16") + ext);
        ASSERT_EQ(values.size(), pic.Width() * pic.Height());
        int worst = 0;
        for (int y = 0; y < pic.Height(); ++y)
            for (int x = 0; x < pic.Width(); ++x) {
                int v = values[y * pic.Width() + x].toInt();
                // Adding 32767 before the division rounds to nearest. 128 gives 65407 / 65535 = 0
                // and 129 gives 65662 / 65535 = 1, where simply dropping the low byte would give 0
                // for both. The largest product, 65535 * 255, still fits an int.
                int expected = (v * 255 + 32767) / 65535;
                worst = std::max(worst, std::abs(expected - qRed(pic.Image().pixel(x, y))));
            }
        EXPECT_EQ(worst, 0);
    }
}

TEST(Jpeg2000Read, KindFollowsSignatureNotName)
{
    // Both files are 128 pixels wide.
    REQUIRE_SAMPLE_FILE(jp2Path, "jpeg2000/jasper/goldenears.jp2", "jpeg2000/kinds/photo.jp2");
    REQUIRE_SAMPLE_FILE(j2kPath, "jpeg2000/openjpeg-data/p0_01.j2k", "jpeg2000/kinds/grey8.j2k");
    QByteArray jp2 = testsupport::ReadWholeFile(jp2Path);
    QByteArray j2k = testsupport::ReadWholeFile(j2kPath);
    TJpeg2000Bitmap a, b;
    // The names are crossed on purpose: JP2 bytes under a codestream name, and a bare codestream
    // under a JP2 name on the next line.
    a.LoadFromBytes(jp2, "picture.j2k");
    b.LoadFromBytes(j2k, "picture.jp2");
    EXPECT_EQ(a.Width(), 128);
    EXPECT_EQ(b.Width(), 128);

    TJpeg2000Bitmap c;
    try {
        c.LoadFromBytes(QByteArray("GIF89a not a JPEG 2000 file"), "x.jp2");
        FAIL() << "garbage accepted";
    } catch (const EInvalidGraphic& e) {
        EXPECT_TRUE(e.Message().contains("Not a JPEG 2000 file")) << e.Message().toStdString();
    }
}

TEST(Jpeg2000Read, TruncatedFilesRefusedAndPictureKept)
{
    REQUIRE_SAMPLE_FILE(first, "jpeg2000/openjpeg-data/p0_01.j2k", "jpeg2000/kinds/grey8.j2k");
    TJpeg2000Bitmap pic;
    pic.LoadFromFile(first);
    // A value of its own, taken while the picture is good; each failed load below must leave the
    // object equal to it.
    const QImage before = pic.Image();
    for (const auto& [file, kind] : {std::pair{"jasper/goldenears.jp2", "kinds/photo.jp2"},
                                     std::pair{"pillow/test-card-lossless.jp2", "lossless.jp2"},
                                     std::pair{"kimageformats/testcard_rgba.j2k", "kinds/rgba.j2k"}}) {
        REQUIRE_SAMPLE_FILE(path, QString("jpeg2000/") + file, QString("jpeg2000/") + kind);
        QByteArray whole = testsupport::ReadWholeFile(path);
        ASSERT_FALSE(whole.isEmpty());
        for (double part : {0.0, 0.01, 0.1, 0.5, 0.9, 0.99}) {
            SCOPED_TRACE(std::string(file) + " cut at " + std::to_string(part));
            // The 0.0 step becomes one byte, so the input is never empty; the 0.99 step loses
            // little more than the tail of the file.
            qsizetype keep = std::max<qsizetype>(1, qsizetype(whole.size() * part));
            // The base class is enough here: the test fixes that a cut file is refused, not which
            // error reports it.
            EXPECT_THROW(pic.LoadFromBytes(whole.left(keep)), Exception);
            EXPECT_EQ(pic.Image(), before);
        }
    }
}

TEST(Jpeg2000Read, ErrorsAreReportedNotPrinted)
{
    REQUIRE_SAMPLE_FILE(path, "jpeg2000/pillow/zero_height.j2k", "jpeg2000/kinds/zero-height.j2k");
    QString message;
    // The load runs inside the capture and hands its message out by reference. If nothing is
    // thrown, the message stays empty and the prefix check below fails.
    QByteArray printed = CaptureStderr([&] {
        TJpeg2000Bitmap pic;
        try {
            pic.LoadFromFile(path);
        } catch (const EInvalidGraphic& e) {
            message = e.Message();
        }
    });
    EXPECT_TRUE(printed.isEmpty()) << printed.toStdString();
    EXPECT_TRUE(message.startsWith("JPEG 2000 image could not be decoded")) << message.toStdString();
}

TEST(Jpeg2000Read, PixelBudgetCheckedBeforeDecoding)
{
    TJpeg2000Bitmap big;
    big.SetImage(TestPicture(300, 200, false));
    big.SetLossless(true);
    QByteArray data = Encode(big);
    // The file is encoded before the limit is set, so the limit applies to reading. 300 x 200 is
    // 60000 pixels, below 102400, but 180000 bytes at three per pixel, above it: the refusal
    // expected here rests on bytes being counted.
    SetPixelBudgetOverrideForTests(100 * 1024);
    TJpeg2000Bitmap pic;
    EXPECT_THROW(pic.LoadFromBytes(data), EOutOfResources);
    // Zero lifts the override. EXPECT_THROW does not leave the test when it fails, so this line is
    // still reached and later tests do not inherit the small limit. The same bytes must then load
    // into the same object.
    SetPixelBudgetOverrideForTests(0);
    EXPECT_NO_THROW(pic.LoadFromBytes(data));
}

// A few header bytes may declare a picture or a tile grid whose set-up alone would take
// the decoder seconds and gigabytes: refused before it starts, in both containers.
TEST(Jpeg2000Read, HugeDeclaredSizesRefusedBeforeDecoding)
{
    TJpeg2000Bitmap small;
    small.SetImage(TestPicture(30, 20, false));
    small.SetLossless(true);
    const QByteArray jp2 = Encode(small);
    // Start of the codestream: the SOC marker directly followed by SIZ. The JP2 boxes come first,
    // so a valid position is above zero.
    const qsizetype soc = jp2.indexOf(QByteArray("\xFF\x4F\xFF\x51", 4));
    ASSERT_GT(soc, 0);
    // What each patched header must be refused for before OpenJPEG sets up its tiles:
    // the pixel ceiling, the tile grid, or (kNeither) for neither of them.
    enum Refusal { kBudget, kTiles, kNeither };
    // The cases sit on both sides of an edge. 32 x 32 = 1024 tiles of one pixel pass; 33 x 33 =
    // 1089 tiles are refused at 31 x 33 = 1023 pixels each and pass at 32 x 32 = 1024. In the
    // 8193-tile case a tile covers just 1 x 95 pixels of the picture, although its declared height
    // is 8388609, and that covered part is what must count.
    struct Case {
        const char* what;
        quint32 width, height, tileWidth, tileHeight;
        Refusal refusal;
    } cases[] = {
        {"8399104 x 2105345 picture", 8399104, 2105345, 46, 8388608, kBudget},
        {"4000 x 4000 picture in 1 x 1 tiles", 4000, 4000, 1, 1, kTiles},
        {"65536 x 1 tiles", 65536, 1, 1, 1, kTiles},
        {"1025 x 58 picture in 1 x 1 tiles", 1025, 58, 1, 1, kTiles},
        {"33 x 33 tiles of 31 x 33 pixels", 1023, 1089, 31, 33, kTiles},
        {"33 x 33 tiles of 32 x 32 pixels", 1056, 1056, 32, 32, kNeither},
        {"8193 x 1 tiles 1 wide, taller than the 95-row picture", 8193, 95, 1, 8388609, kTiles},
        {"32 x 32 tiles of 1 x 1 pixel", 32, 32, 1, 1, kNeither},
    };
    for (const Case& c : cases) {
        QByteArray patched = jp2;
        // Skips SOC, the SIZ marker, its length and the capabilities field, two bytes each, to
        // reach the picture width. The height follows at 4 and the tile size at 16 and 20; the
        // offsets between them stay as written. Calling data() on the copy detaches it, so jp2 is
        // unchanged for the next case.
        uchar* siz = reinterpret_cast<uchar*>(patched.data()) + soc + 8;
        qToBigEndian(c.width, siz);
        qToBigEndian(c.height, siz + 4);
        qToBigEndian(c.tileWidth, siz + 16);
        qToBigEndian(c.tileHeight, siz + 20);
        // The second variant drops the boxes and leaves the bare codestream. In the first, the JP2
        // header box still states 30 x 20, so a refusal has to come from the SIZ fields.
        for (const QByteArray& data : {patched, patched.mid(soc)}) {
            SCOPED_TRACE(std::string(c.what) + (data.startsWith('\xFF') ? " (codestream)" : " (JP2)"));
            TJpeg2000Bitmap pic;
            try {
                pic.LoadFromBytes(data);
                // Reached when the load succeeds, which is acceptable just for the cases that
                // neither limit covers.
                EXPECT_EQ(c.refusal, kNeither) << "decoded";
            } catch (const EOutOfResources&) {
                EXPECT_EQ(c.refusal, kBudget);
            } catch (const EInvalidGraphic& e) {
                // The patched header no longer matches the tile data that follows.
                const bool tiles = e.Message().contains("tiles");
                // An equality, because both directions matter: a tile grid refusal must mention
                // tiles, while a kNeither header that fails later on its tile data must not.
                EXPECT_EQ(tiles, c.refusal == kTiles) << e.Message().toStdString();
            }
        }
    }
    // The unpatched file loads, so the refusals above are due to the patched fields.
    EXPECT_NO_THROW(TJpeg2000Bitmap().LoadFromBytes(jp2));
}

// Subsampled sYCC, written here through OpenJPEG itself: the reader must upsample the
// chroma planes and convert to RGB.
TEST(Jpeg2000Read, SubsampledSyccUpsampledAndConverted)
{
    const int w = 16, h = 8;
    opj_image_cmptparm_t parms[3];
    // Zeroes the fields not set below, which makes the samples unsigned and places the components
    // at the origin.
    memset(parms, 0, sizeof parms);
    for (int c = 0; c < 3; ++c) {
        // Chroma has one sample per 2 x 2 pixels, so its planes are 8 x 4 against 16 x 8 for luma.
        parms[c].dx = parms[c].dy = c == 0 ? 1 : 2;
        parms[c].w = c == 0 ? w : w / 2;
        parms[c].h = c == 0 ? h : h / 2;
        parms[c].prec = 8;
    }
    opj_image_t* img = opj_image_create(3, parms, OPJ_CLRSPC_SYCC);
    ASSERT_NE(img, nullptr);
    // opj_image_create does not derive the picture area from the components; the caller has to set
    // it.
    img->x1 = w;
    img->y1 = h;
    // Cb changes only across and Cr only down, so swapped planes or axes would show as wrong
    // colours. The values stay well inside a byte: Y 60 to 187, Cb 100 to 170, Cr 90 to 150.
    auto Y = [](int x, int y) { return 60 + x * 8 + y; };
    auto Cb = [](int cx, int cy) { return 100 + cx * 10; };
    auto Cr = [](int cx, int cy) { return 90 + cy * 20; };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img->comps[0].data[y * w + x] = Y(x, y);
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            img->comps[1].data[y * (w / 2) + x] = Cb(x, y);
            img->comps[2].data[y * (w / 2) + x] = Cr(x, y);
        }
    opj_cparameters_t cp;
    opj_set_default_encoder_parameters(&cp);
    cp.numresolution = 2;
    cp.tcp_numlayers = 1;
    // Rate 0 means no truncation, and the default wavelet is the reversible one. The planes are
    // therefore stored exactly, and a deviation found below arises in reading.
    cp.tcp_rates[0] = 0;
    cp.cp_disto_alloc = 1;
    opj_codec_t* codec = opj_create_compress(OPJ_CODEC_JP2);
    ASSERT_TRUE(opj_setup_encoder(codec, &cp, img));
    QTemporaryDir dir;
    QString path = dir.filePath("sycc.jp2");
    opj_stream_t* s = opj_stream_create_default_file_stream(path.toLocal8Bit().constData(), OPJ_FALSE);
    // The chain keeps the required order of start, encode and end, and stops at the first failure.
    // The result is asserted after the clean-up, which also closes the file before it is read.
    bool ok = opj_start_compress(codec, img, s) && opj_encode(codec, s) && opj_end_compress(codec, s);
    opj_stream_destroy(s);
    opj_destroy_codec(codec);
    opj_image_destroy(img);
    ASSERT_TRUE(ok);

    TJpeg2000Bitmap pic;
    pic.LoadFromFile(path);
    ASSERT_EQ(pic.Width(), w);
    ASSERT_EQ(pic.Height(), h);
    int worst = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Halving the coordinates repeats each chroma sample over its 2 x 2 block. At (5, 3),
            // Y is 103, Cb 120 - 128 = -8 and Cr 110 - 128 = -18, which gives RGB 78, 119, 89.
            double yy = Y(x, y), cb = Cb(x / 2, y / 2) - 128, cr = Cr(x / 2, y / 2) - 128;
            int r = std::clamp(int(std::lround(yy + 1.402 * cr)), 0, 255);
            int g = std::clamp(int(std::lround(yy - 0.344136 * cb - 0.714136 * cr)), 0, 255);
            int b = std::clamp(int(std::lround(yy + 1.772 * cb)), 0, 255);
            QRgb got = pic.Image().pixel(x, y);
            worst = std::max({worst, std::abs(qRed(got) - r), std::abs(qGreen(got) - g), std::abs(qBlue(got) - b)});
        }
    // One level is left for different rounding in the reader.
    EXPECT_LE(worst, 1);
}

// ---- writing ----

TEST(Jpeg2000Write, DefaultsAreLossyQuality80)
{
    TJpeg2000Bitmap pic;
    EXPECT_FALSE(pic.Lossless());
    EXPECT_EQ(pic.Quality(), 80);
    // Out-of-range qualities are clamped to 1 to 100 and not refused.
    pic.SetQuality(500);
    EXPECT_EQ(pic.Quality(), 100);
    pic.SetQuality(-3);
    EXPECT_EQ(pic.Quality(), 1);
}

TEST(Jpeg2000Write, TargetRatioFormula)
{
    // Worked by hand: S / (S x 100 / (115 - q)^2 + 550 + 142 (n - 1)), S = w h n.
    const struct {
        int w, h, n, q;
        double ratio;
    } cases[] = {
        {1920, 1080, 3, 90, 6.244767},  // 6220800 / (995328 + 550 + 284)
        {1920, 1080, 4, 90, 6.245407},  // 8294400 / (1327104 + 550 + 426)
        {64, 48, 3, 80, 5.809649},      // 9216 / (752.33 + 550 + 284)
        {1, 1, 3, 100, 0.00359138},     // 3 / (1.33 + 550 + 284)
        {800, 600, 3, 1, 120.862836},   // 1440000 / (11080.33 + 550 + 284)
        {800, 600, 3, 0, 120.862836},   // quality below 1 counts as 1
        {1, 1, 3, 150, 0.00359138},     // and above 100 as 100
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.q);
        // The tolerance is relative because the ratios run from 0.0036 to 120; a fixed one would
        // be too loose at one end or too strict at the other.
        EXPECT_NEAR(Jpeg2000TargetRatio(c.w, c.h, c.n, c.q), c.ratio, c.ratio * 1e-5);
    }
}

TEST(Jpeg2000Write, LosslessRoundTripOurReaderAndPillow)
{
    QTemporaryDir dir;
    for (bool alpha : {false, true}) {
        SCOPED_TRACE(alpha ? "32-bit" : "24-bit");
        QImage source = TestPicture(97, 61, alpha);
        TBitmap bmp;
        bmp.SetImage(source, alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
        bmp.SetAlphaDefined(alpha);
        // The quality is passed along with lossless, and the zero differences below require that
        // it does not affect the pixels.
        auto pic = GraphicToJPEG2000(&bmp, true, 90);
        ASSERT_TRUE(pic);
        QString path = dir.filePath(alpha ? "rgba.jp2" : "rgb.jp2");
        pic->SaveToFile(path);

        TJpeg2000Bitmap back;
        back.LoadFromFile(path);
        EXPECT_EQ(back.PixelFormat(), alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
        EXPECT_EQ(MaxChannelDifference(back.Image(), source), 0);

        QImage pil = DecodeWithPillow(path, dir.filePath("pil.png"));
        // Without a Pillow result just the second comparison is dropped; the round trip through
        // our own reader has already been checked.
        if (pil.isNull())
            continue;
        EXPECT_EQ(pil.hasAlphaChannel(), alpha);
        EXPECT_EQ(MaxChannelDifference(pil, source), 0);
    }
}

TEST(Jpeg2000Write, LossyQualityGivesFaithfulPicture)
{
    QImage source = TestPicture(256, 192, false);
    TJpeg2000Bitmap pic;
    pic.SetImage(source, TPixelFormat::pf24bit);
    // Uses the default quality of 80; the same object is encoded again below after a change of
    // quality.
    QByteArray q80 = Encode(pic);
    pic.SetQuality(30);
    QByteArray q30 = Encode(pic);
    EXPECT_LT(q30.size(), q80.size());

    TJpeg2000Bitmap back, rough;
    back.LoadFromBytes(q80);
    rough.LoadFromBytes(q30);
    // The picture is noisy on purpose, which keeps the PSNR modest.
    EXPECT_GT(Psnr(back.Image(), source), 26.0);
    // A lead of 2 dB means a mean square error about 1.6 times smaller, so the larger file must
    // buy a visible gain.
    EXPECT_GT(Psnr(back.Image(), source), Psnr(rough.Image(), source) + 2);

    // An independent decoder reads our file.
    QTemporaryDir dir;
    testsupport::WriteWholeFile(dir.filePath("q80.jp2"), q80);
    QProcess p;
    p.start("opj_decompress", {"-i", dir.filePath("q80.jp2"), "-o", dir.filePath("q80.ppm")});
    // If the tool cannot be run, this part is left out without failing the test. Where it runs,
    // one level of difference is allowed between two decoders of lossy data.
    if (p.waitForFinished(60000) && p.exitCode() == 0) {
        QImage other(dir.filePath("q80.ppm"));
        ASSERT_FALSE(other.isNull());
        EXPECT_LE(MaxChannelDifference(other, back.Image()), 1);
    }
}

TEST(Jpeg2000Write, CodestreamSettings)
{
    // One layer, six resolution levels (five decompositions), 9/7 with the colour
    // transform when lossy, 5/3 when lossless; a JP2 container marked sRGB.
    for (bool lossless : {false, true}) {
        SCOPED_TRACE(lossless ? "lossless" : "lossy");
        TBitmap bmp;
        bmp.SetImage(TestPicture(200, 100, false), TPixelFormat::pf24bit);
        auto pic = GraphicToJPEG2000(&bmp, lossless, 90);
        QByteArray data = Encode(*pic);
        ASSERT_GT(data.size(), 40);
        // A box starts with a four-byte length, so its type is at offset 4.
        EXPECT_EQ(data.mid(4, 4), QByteArray("jP  "));
        int colr = data.indexOf("colr");
        ASSERT_GT(colr, 0);
        EXPECT_EQ(uchar(data[colr + 4]), 1); // enumerated colour space
        // After the four type bytes come method, precedence and approximation, one byte each, so
        // the colour space number starts at 4 + 3 = 7.
        EXPECT_EQ(qFromBigEndian<quint32>(data.constData() + colr + 7), 16u); // sRGB
        int siz = FindMarker(data, 0x51);
        ASSERT_GT(siz, 0);
        // Marker, length and capabilities take 6 bytes and eight four-byte sizes and offsets
        // another 32, which puts the component count at 38.
        EXPECT_EQ(qFromBigEndian<quint16>(data.constData() + siz + 38), 3); // components
        int cod = FindMarker(data, 0x52);
        ASSERT_GT(cod, 0);
        // Offsets count from the marker itself: marker 2, length 2, coding style 1 and progression
        // order 1 put the layer count at 6.
        const uchar* c = reinterpret_cast<const uchar*>(data.constData()) + cod;
        EXPECT_EQ(qFromBigEndian<quint16>(c + 6), 1);  // layers
        EXPECT_EQ(c[8], 1);                             // multiple component transform
        EXPECT_EQ(c[9], 5);                             // decomposition levels
        EXPECT_EQ(c[13], lossless ? 1 : 0);             // 5/3 reversible or 9/7 irreversible
    }
}

TEST(Jpeg2000Write, LossyFileSizeFollowsTargetRatio)
{
    // A detailed 1920 x 1080 picture reaches the rate limit: the file is close to S / ratio.
    QImage source = TestPicture(1920, 1080, false, 11);
    TBitmap bmp;
    bmp.SetImage(source, TPixelFormat::pf24bit);
    QTemporaryDir dir;
    QString path = dir.filePath("full.jp2");
    SaveAsJPEG2000(&bmp, path);
    qint64 size = QFileInfo(path).size();
    // No quality was passed to the save, so this expects it to use lossy 90. The target is 6220800
    // / 6.244767, about 996162 bytes, and the accepted range about 796930 to 1045970.
    double target = 1920.0 * 1080 * 3 / Jpeg2000TargetRatio(1920, 1080, 3, 90);
    EXPECT_GT(size, target * 0.8);
    EXPECT_LT(size, target * 1.05);
}

TEST(Jpeg2000Write, OtherDepthsBecomeThreeComponents)
{
    TBitmap bmp;
    bmp.SetImage(TestPicture(40, 30, false).convertToFormat(QImage::Format_Indexed8), TPixelFormat::pf8bit);
    auto pic = GraphicToJPEG2000(&bmp, true, 90);
    QByteArray data = Encode(*pic);
    int siz = FindMarker(data, 0x51);
    ASSERT_GT(siz, 0);
    EXPECT_EQ(qFromBigEndian<quint16>(data.constData() + siz + 38), 3);
    TJpeg2000Bitmap back;
    back.LoadFromBytes(data);
    // Compared with the bitmap and not the test picture, because the conversion to a palette has
    // already changed colours.
    EXPECT_EQ(MaxChannelDifference(back.Image(), bmp.Image()), 0);
}

namespace {
// A picture kind that is not a bitmap: a red square on the left half, nothing on the right.
class HalfRedGraphic : public TGraphic {
public:
    TGraphicClass ClassType() const override { return &info; }
    std::unique_ptr<TGraphic> Clone() const override { return std::make_unique<HalfRedGraphic>(*this); }
    bool Empty() const override { return false; }
    int Width() const override { return 20; }
    int Height() const override { return 10; }
    // Does nothing, like the read and assign overrides, so Draw is the one source of pixels this
    // class offers.
    void SaveToStream(QIODevice&) const override {}
    void Draw(QPainter& p, const QRectF& r) const override
    {
        // The right half is left untouched, so whatever background the converter prepared shows
        // through there.
        p.fillRect(QRectF(r.left(), r.top(), r.width() / 2, r.height()), Qt::red);
    }

protected:
    void ReadData(const QByteArray&, const QString&) override {}
    bool AssignFrom(const TGraphic&) override { return false; }

private:
    static const TGraphicClassInfo info;
};
const TGraphicClassInfo HalfRedGraphic::info{"THalfRed", nullptr, nullptr};
} // namespace

TEST(Jpeg2000Write, NonBitmapGraphicDrawnOntoWhite)
{
    HalfRedGraphic g;
    auto pic = GraphicToJPEG2000(&g, true, 90);
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->Width(), 20);
    EXPECT_EQ(pic->Height(), 10);
    EXPECT_EQ(pic->PixelFormat(), TPixelFormat::pf24bit);
    // The edge between the halves is at x = 10; both sampled points lie well away from it.
    EXPECT_EQ(pic->Image().pixel(2, 5), qRgb(255, 0, 0));
    EXPECT_EQ(pic->Image().pixel(17, 5), qRgb(255, 255, 255));
}

TEST(Jpeg2000Write, NoGraphicNoPictureNoFile)
{
    EXPECT_EQ(GraphicToJPEG2000(nullptr, false, 90), nullptr);
    QTemporaryDir dir;
    QString path = dir.filePath("none.jp2");
    // A null graphic is quietly ignored: no exception and no file.
    SaveAsJPEG2000(nullptr, path);
    EXPECT_FALSE(QFile::exists(path));
}

TEST(Jpeg2000Write, EmptyPictureRefusedWithoutFile)
{
    TJpeg2000Bitmap pic;
    QTemporaryDir dir;
    QString path = dir.filePath("empty.jp2");
    try {
        pic.SaveToFile(path);
        FAIL() << "empty picture written";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "Failed to create JPEG 2000 image struct for saving");
    }
    // The refusal must not leave an empty or partial file behind.
    EXPECT_FALSE(QFile::exists(path));
}

TEST(Jpeg2000Write, TinyPicturesUseFewerLevels)
{
    // These widths are below 32, the side that five halvings reduce to one pixel, and a single
    // pixel cannot be halved at all. The height is one more, so a swap of the sides would be
    // noticed.
    for (int size : {1, 2, 5, 31}) {
        SCOPED_TRACE(size);
        TBitmap bmp;
        bmp.SetImage(TestPicture(size, size + 1, false), TPixelFormat::pf24bit);
        auto pic = GraphicToJPEG2000(&bmp, true, 90);
        TJpeg2000Bitmap back;
        back.LoadFromBytes(Encode(*pic));
        EXPECT_EQ(back.Width(), size);
        EXPECT_EQ(MaxChannelDifference(back.Image(), bmp.Image()), 0);
    }
}
