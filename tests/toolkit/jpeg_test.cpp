// The JPEG kind: sample files, lazy and reduced decoding, the bytes kept, compression
// from a bitmap read back by us and by Pillow, and broken data.
#include "imaging/bitmap.h"
#include "imaging/bitmapops.h"
#include "imaging/errors.h"
#include "imaging/formats/jpeg.h"
#include "imaging/pixelbudget.h"
#include "imaging/formats/png.h"
#include "imaging/orientation.h"
#include "testsupport.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <vector>

#include <jpeglib.h>

namespace {

QImage AsBitmapImage(const TJPEGImage& jpeg)
{
    TBitmap bmp;
    bmp.Assign(jpeg);
    EXPECT_EQ(bmp.PixelFormat(), TPixelFormat::pf24bit);
    return bmp.Image();
}

// A smooth picture with some edges: compresses like a photo, so JPEG errors stay small.
TBitmap PhotoLikeBitmap(int w, int h)
{
    QImage img(w, h, QImage::Format_BGR888);
    for (int y = 0; y < h; ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < w; ++x) {
            row[3 * x + 0] = uchar(128 + 100 * std::sin(x * 0.05));
            row[3 * x + 1] = uchar((x + y) * 255 / (w + h));
            row[3 * x + 2] = uchar(x < w / 2 ? 60 : 200);
        }
    }
    TBitmap bmp;
    bmp.SetImage(img, TPixelFormat::pf24bit);
    return bmp;
}

double Psnr(const QImage& a, const QImage& b)
{
    QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double se = 0;
    for (int j = 0; j < x.height(); ++j)
        for (int i = 0; i < x.width(); ++i) {
            QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            double dr = qRed(p) - qRed(q), dg = qGreen(p) - qGreen(q), db = qBlue(p) - qBlue(q);
            se += dr * dr + dg * dg + db * db;
        }
    double mse = se / (3.0 * x.width() * x.height());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Markers of a JPEG stream up to the first scan.
QList<int> MarkersBeforeScan(const QByteArray& d)
{
    QList<int> out;
    int i = 2;
    while (i + 4 <= d.size() && uchar(d[i]) == 0xFF) {
        int m = uchar(d[i + 1]);
        out.append(m);
        if (m == 0xDA)
            break;
        i += 2 + (uchar(d[i + 2]) << 8 | uchar(d[i + 3]));
    }
    return out;
}

const char* kPython = "/usr/bin/python3";

} // namespace

TEST(JpegSamples, DecodeAsTheManifestSays)
{
    auto rows = testsupport::ManifestRows("jpeg");
    ASSERT_FALSE(rows.isEmpty());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        TJPEGImage jpeg;
        bool decoded = false;
        QImage pixels;
        try {
            jpeg.LoadFromFile(row.FullPath());
            pixels = AsBitmapImage(jpeg);
            decoded = true;
        } catch (const Exception& e) {
            EXPECT_NE(row.expected, "ok") << e.what();
            EXPECT_FALSE(e.Message().isEmpty());
        }
        if (row.expected == "must-fail") {
            EXPECT_FALSE(decoded);
        }
        if (!decoded || row.expected != "ok")
            continue;
        EXPECT_EQ(jpeg.Width(), row.width);
        EXPECT_EQ(jpeg.Height(), row.height);
        if (!row.reference.isEmpty()) {
            QImage ref(row.ReferencePath());
            ASSERT_FALSE(ref.isNull());
            // The corpus's reference of an oriented photo is the picture as stored; it shows upright.
            const QRegularExpressionMatch tagged = QRegularExpression("EXIF Orientation=(\\d)").match(row.notes);
            if (tagged.hasMatch())
                ref = OrientedImage(ref, tagged.captured(1).toInt());
            // IDCT and upsampling differ between decoders; CMYK goes through a colour model too.
            int tolerance = row.notes.contains("CMYK") ? 12 : 6;
            EXPECT_LE(testsupport::MaxChannelDifference(pixels, ref), tolerance);
        }
    }
}

TEST(JpegSamples, TwelveBitFilesAreRefusedWithAClearError)
{
    // The generated stand-in is an 8-bit file whose frame header claims 12 bits.
    REQUIRE_SAMPLE_FILE(path, "jpeg/libjpeg-turbo/monkey12.jpg", "jpeg/kinds/twelve-bit.jpg");
    TJPEGImage jpeg;
    try {
        jpeg.LoadFromFile(path);
        jpeg.Decode();
        FAIL() << "a 12-bit file decoded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_TRUE(e.Message().contains("precision 12")) << e.what();
    }
    EXPECT_TRUE(jpeg.Empty());
}

TEST(JpegSamples, GreyscaleAndCmykAreFlagged)
{
    REQUIRE_SAMPLE_FILE(greyPath, "jpeg/pillow/hopper_gray.jpg", "jpeg/kinds/photo-grey.jpg");
    REQUIRE_SAMPLE_FILE(cmykPath, "jpeg/pillow/pil_sample_cmyk.jpg", "jpeg/kinds/photo-cmyk.jpg");
    REQUIRE_SAMPLE_FILE(rgbPath, "jpeg/pillow/pil_sample_rgb.jpg", "jpeg/kinds/photo-rgb.jpg");
    TJPEGImage grey, cmyk, rgb;
    grey.LoadFromFile(greyPath);
    EXPECT_TRUE(grey.Grayscale());
    QImage g = AsBitmapImage(grey);
    EXPECT_EQ(g.pixelColor(40, 40).red(), g.pixelColor(40, 40).blue());
    // The same picture as CMYK (Adobe, inverted) and as RGB decode alike.
    cmyk.LoadFromFile(cmykPath);
    rgb.LoadFromFile(rgbPath);
    EXPECT_FALSE(cmyk.Grayscale());
    EXPECT_GT(Psnr(AsBitmapImage(cmyk), AsBitmapImage(rgb)), 28.0);
}

TEST(JpegLoad, KeepsTheBytesAndDecodesOnlyWhenNeeded)
{
    TBitmap source = PhotoLikeBitmap(640, 480);
    QByteArray bytes = BitmapToJPEG(&source, 85)->Data();
    bytes.append("trailing bytes after the end marker");

    TJPEGImage jpeg;
    jpeg.LoadFromBytes(bytes);
    EXPECT_EQ(jpeg.Width(), 640);
    EXPECT_EQ(jpeg.Height(), 480);
    EXPECT_EQ(jpeg.HeldPixelBytes(), 0) << "decoded at load";

    // A small target is served from a reduced decode; the picture keeps its size.
    QImage target(100, 80, QImage::Format_RGB32);
    {
        QPainter p(&target);
        jpeg.Draw(p, QRectF(0, 0, 100, 80));
    }
    EXPECT_GT(jpeg.HeldPixelBytes(), 0);
    // The 1/4 decode, and its copy fitted to the drawn size kept for repaints.
    EXPECT_LE(jpeg.HeldPixelBytes(), qint64(160 * 120 * 3 + 100 * 80 * 3));
    EXPECT_EQ(jpeg.Width(), 640);

    // The full decode replaces the reduced copy: one bitmap at most.
    QImage full = AsBitmapImage(jpeg);
    EXPECT_EQ(full.size(), QSize(640, 480));
    EXPECT_EQ(jpeg.HeldPixelBytes(), full.sizeInBytes());
    EXPECT_GT(Psnr(full, source.Image()), 35.0);
    // What the reduced copy drew is the same picture.
    EXPECT_GT(Psnr(target, full.scaled(100, 80, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)), 25.0);

    QBuffer out;
    out.open(QIODevice::WriteOnly);
    jpeg.SaveToStream(out);
    EXPECT_EQ(out.data(), bytes);

    // A copy shares the data and draws the same.
    auto copy = jpeg.Clone();
    EXPECT_EQ(copy->Width(), 640);
    EXPECT_EQ(static_cast<TJPEGImage&>(*copy).Data(), bytes);
}

TEST(JpegLoad, ReducedDrawPicksTheSmallestSufficientScale)
{
    TBitmap source = PhotoLikeBitmap(800, 800);
    auto jpeg = BitmapToJPEG(&source, 90);
    const qint64 fullBytes = qint64(800) * 800 * 3;
    struct Case {
        int target;
        qint64 heldAtMost;
    } cases[] = {{100, fullBytes / 64}, {150, fullBytes / 16}, {400, fullBytes / 4}, {401, fullBytes}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        TJPEGImage fresh;
        fresh.LoadFromBytes(jpeg->Data());
        QImage canvas(c.target, c.target, QImage::Format_RGB32);
        QPainter p(&canvas);
        fresh.Draw(p, QRectF(0, 0, c.target, c.target));
        const qint64 fitted = c.heldAtMost < fullBytes ? qint64(c.target) * (c.target * 3 + 3) : 0;
        EXPECT_LE(fresh.HeldPixelBytes(), c.heldAtMost + 3 * 800 + fitted);
        EXPECT_GT(fresh.HeldPixelBytes(), c.heldAtMost / 5);
    }
}

TEST(JpegFromBitmap, BaselineColourAtTheGivenQuality)
{
    // Every depth becomes a colour JPEG of the bitmap's size.
    for (TPixelFormat f : {TPixelFormat::pf1bit, TPixelFormat::pf8bit, TPixelFormat::pf16bit, TPixelFormat::pf24bit,
                           TPixelFormat::pf32bit}) {
        SCOPED_TRACE(BitsPerPixel(f));
        TBitmap bmp = PhotoLikeBitmap(64, 48);
        bmp.SetPixelFormat(f);
        auto jpeg = BitmapToJPEG(&bmp, 90);
        ASSERT_TRUE(jpeg);
        const QByteArray& d = jpeg->Data();
        ASSERT_GT(d.size(), 4);
        EXPECT_EQ(uchar(d[0]), 0xFF);
        EXPECT_EQ(uchar(d[1]), 0xD8);
        QList<int> markers = MarkersBeforeScan(d);
        EXPECT_TRUE(markers.contains(0xC0)) << "not baseline";
        EXPECT_FALSE(markers.contains(0xC2)) << "progressive";
        int sof = d.indexOf("\xFF\xC0");
        EXPECT_EQ(int(uchar(d[sof + 9])), 3) << "not three colour components";
        TJPEGImage back;
        back.LoadFromBytes(d);
        EXPECT_EQ(back.Width(), 64);
        EXPECT_FALSE(back.Grayscale());
        QImage expected = bmp.Image().convertToFormat(QImage::Format_RGB32);
        EXPECT_GT(Psnr(AsBitmapImage(back), expected), f == TPixelFormat::pf1bit ? 15.0 : 30.0);
    }

    TBitmap bmp = PhotoLikeBitmap(200, 150);
    auto low = BitmapToJPEG(&bmp, 20), high = BitmapToJPEG(&bmp, 95);
    EXPECT_LT(low->Data().size(), high->Data().size());
    EXPECT_EQ(high->Quality(), 95);
    // Baseline tables: 8-bit quantisation tables even at quality 1.
    auto worst = BitmapToJPEG(&bmp, 1);
    int dqt = worst->Data().indexOf("\xFF\xDB");
    ASSERT_GE(dqt, 0);
    EXPECT_EQ(uchar(worst->Data()[dqt + 4]) >> 4, 0) << "16-bit table";

    // Changing the quality re-encodes data made from a bitmap.
    QByteArray before = high->Data();
    high->SetQuality(40);
    EXPECT_LT(high->Data().size(), before.size());

    EXPECT_EQ(BitmapToJPEG(nullptr, 90), nullptr);
    // The picture made from a bitmap converts back at full size without a decode.
    TBitmap round;
    round.Assign(*high);
    EXPECT_EQ(round.Image(), bmp.Image());
}

TEST(JpegFromBitmap, QualityNinetyWritesLibjpegsTables)
{
    // libjpeg's own tables for quality 90 with baseline forced, in natural order.
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    cinfo.in_color_space = JCS_RGB;
    cinfo.input_components = 3;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    std::vector<std::vector<int>> expected;
    for (int t = 0; t < 2; ++t) {
        ASSERT_TRUE(cinfo.quant_tbl_ptrs[t]);
        expected.emplace_back(cinfo.quant_tbl_ptrs[t]->quantval, cinfo.quant_tbl_ptrs[t]->quantval + 64);
    }
    jpeg_destroy_compress(&cinfo);
    // Quality 90 scales the standard tables to 20 %, rounded: the first luminance entry
    // 16 and the first chrominance entry 17 both become 3.
    EXPECT_EQ(expected[0][0], 3);
    EXPECT_EQ(expected[1][0], 3);

    // The tables the writer put in its DQT segments, back in natural order.
    static const int zigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                   12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                   35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                   58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
    TBitmap bmp = PhotoLikeBitmap(64, 48);
    for (const QByteArray& d : {BitmapToJPEG(&bmp, 90)->Data(), [&] {
             QTemporaryDir dir;
             SaveAsJPEG(&bmp, dir.filePath("q.jpg"));
             return testsupport::ReadWholeFile(dir.filePath("q.jpg"));
         }()}) {
        std::map<int, std::vector<int>> written;
        for (int at = d.indexOf("\xFF\xDB"); at >= 0; at = d.indexOf("\xFF\xDB", at + 2)) {
            const int length = uchar(d[at + 2]) << 8 | uchar(d[at + 3]);
            for (int p = at + 4; p + 65 <= at + 2 + length; p += 65) {
                ASSERT_EQ(uchar(d[p]) >> 4, 0) << "not an 8-bit table";
                std::vector<int> natural(64);
                for (int i = 0; i < 64; ++i)
                    natural[size_t(zigzag[i])] = uchar(d[p + 1 + i]);
                written[uchar(d[p]) & 0x0F] = natural;
            }
        }
        ASSERT_EQ(written.size(), 2u);
        EXPECT_EQ(written[0], expected[0]) << "luminance";
        EXPECT_EQ(written[1], expected[1]) << "chrominance";
    }
}

TEST(JpegFromBitmap, SaveAsJpegIsReadByPillow)
{
    if (!QFile::exists(kPython))
        GTEST_SKIP() << "no python3 for the independent reader";
    QTemporaryDir dir;
    QString name = dir.filePath("photo ü.jpg");
    TBitmap bmp = PhotoLikeBitmap(120, 90);
    SaveAsJPEG(&bmp, name);
    SaveAsJPEG(nullptr, dir.filePath("none.jpg"));
    EXPECT_FALSE(QFile::exists(dir.filePath("none.jpg")));
    // Pillow's decode against the source pixels, and whether it calls the file progressive.
    QFile raw(dir.filePath("src.raw"));
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    QImage rgb = bmp.Image().convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < rgb.height(); ++y)
        raw.write(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    raw.close();
    QProcess py;
    py.start(kPython, {"-c",
                       "import sys, math\n"
                       "from PIL import Image\n"
                       "im = Image.open(sys.argv[1]); im.load()\n"
                       "src = open(sys.argv[2], 'rb').read()\n"
                       "px = im.convert('RGB').tobytes()\n"
                       "mse = sum((a - b) ** 2 for a, b in zip(px, src)) / len(src)\n"
                       "print(im.format, im.mode, im.size[0], im.size[1], int(im.info.get('progressive', 0)),"
                       " round(10 * math.log10(255 * 255 / max(mse, 1e-9))))\n",
                       name, dir.filePath("src.raw")});
    ASSERT_TRUE(py.waitForFinished(60000));
    QStringList out = QString::fromUtf8(py.readAllStandardOutput()).split(' ');
    ASSERT_EQ(out.size(), 6) << py.readAllStandardError().toStdString();
    EXPECT_EQ(out[0], "JPEG");
    EXPECT_EQ(out[1], "RGB");
    EXPECT_EQ(out[2], "120");
    EXPECT_EQ(out[3], "90");
    EXPECT_EQ(out[4], "0");
    EXPECT_GE(out[5].trimmed().toInt(), 35);
}

TEST(JpegFromBitmap, SavingOverAReadOnlyFileFailsAndKeepsIt)
{
    QTemporaryDir dir;
    QString name = dir.filePath("kept.jpg");
    {
        QFile f(name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    QFile::setPermissions(name, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    TBitmap bmp = PhotoLikeBitmap(16, 16);
    try {
        SaveAsJPEG(&bmp, name);
        FAIL() << "wrote over a read-only file";
    } catch (const EFCreateError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot create file \"%1\". ").arg(name))) << e.what();
    }
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(JpegBroken, RefusedWithAClearError)
{
    TBitmap bmp = PhotoLikeBitmap(300, 200);
    QByteArray good = BitmapToJPEG(&bmp, 90)->Data();
    struct Case {
        const char* name;
        QByteArray data;
        bool headerReads; // the header decodes, the pixels do not
    } cases[] = {
        {"empty", QByteArray(), false},
        {"not a JPEG", QByteArray("GIF89a not a jpeg at all"), false},
        {"header cut", good.left(100), false},
        {"data cut", good.left(good.size() / 2), true},
        {"data corrupted by a marker", good.left(good.size() / 2) + QByteArray("\xFF\xD0\xFF\xD9", 4), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TJPEGImage jpeg;
        if (!c.headerReads) {
            EXPECT_THROW(jpeg.LoadFromBytes(c.data), EInvalidGraphic);
            EXPECT_TRUE(jpeg.Empty());
            continue;
        }
        jpeg.LoadFromBytes(c.data);
        QImage target(300, 200, QImage::Format_RGB32);
        {
            QPainter p(&target);
            EXPECT_NO_THROW(jpeg.Draw(p, QRectF(0, 0, 300, 200)));
        }
        try {
            jpeg.Decode();
            FAIL() << "broken data decoded";
        } catch (const EInvalidGraphic& e) {
            EXPECT_TRUE(e.Message().startsWith("JPEG error: ")) << e.what();
        }
        TBitmap dest;
        EXPECT_THROW(dest.Assign(jpeg), EInvalidGraphic);
    }
}

// A file cut short reads its header, so the failure can only show where the pixels are
// decoded: there it must reach the caller instead of passing for an empty picture.
void ExpectCutFileFailsWhereItDecodes(const QByteArray& cut)
{
    TJPEGImage jpeg;
    try {
        jpeg.LoadFromBytes(cut);
    } catch (const EInvalidGraphic&) {
        return; // cut inside its header: refused by the reader itself
    }
    ASSERT_FALSE(jpeg.Empty());
    const int w = jpeg.Width(), h = jpeg.Height();

    // What the viewer does on loading: the reduced decode a small view paints from.
    EXPECT_THROW(jpeg.PrepareDraw(QSize(std::max(1, w / 8), std::max(1, h / 8))), EInvalidGraphic);
    // Painting afterwards stays silent; asking again still fails.
    QImage screen(w, h, QImage::Format_RGB32);
    {
        QPainter p(&screen);
        EXPECT_NO_THROW(jpeg.Draw(p, QRectF(0, 0, w, h)));
    }
    EXPECT_THROW(jpeg.PrepareDraw(QSize(w, h)), EInvalidGraphic);

    // Conversions decode at full size through their own drawing.
    TJPEGImage fresh;
    fresh.LoadFromBytes(cut);
    EXPECT_THROW(GraphicToBitmap(&fresh, true), EInvalidGraphic);
    QImage out(w, h, QImage::Format_ARGB32);
    {
        QPainter p(&out);
        EXPECT_THROW(fresh.DrawChecked(p, QRectF(0, 0, w, h)), EInvalidGraphic);
    }
    TJPEGImage turned;
    turned.LoadFromBytes(cut);
    EXPECT_THROW(RotateGraphicRight(&turned, 0), EInvalidGraphic);
    EXPECT_EQ(turned.Width(), w) << "the picture changed although the turn failed";
    EXPECT_EQ(turned.Data(), cut);
}

TEST(JpegBroken, CutShortFailsWhereverItDecodes)
{
    TBitmap bmp = PhotoLikeBitmap(320, 240);
    const QByteArray good = BitmapToJPEG(&bmp, 90)->Data();
    for (int percent : {50, 90}) {
        SCOPED_TRACE(percent);
        ExpectCutFileFailsWhereItDecodes(good.left(good.size() * percent / 100));
    }
    // The whole file passes the same road.
    TJPEGImage whole;
    whole.LoadFromBytes(good);
    EXPECT_NO_THROW(whole.PrepareDraw(QSize(40, 30)));
    EXPECT_EQ(GraphicToBitmap(&whole, true)->Width(), 320);

    // Real files, baseline and progressive, cut at half their length.
    int tried = 0;
    for (const auto& row : testsupport::ManifestRows("jpeg")) {
        if (row.expected != "ok")
            continue;
        SCOPED_TRACE(row.path.toStdString());
        const QByteArray data = testsupport::ReadWholeFile(row.FullPath());
        ExpectCutFileFailsWhereItDecodes(data.left(data.size() / 2));
        ++tried;
    }
    if (!testsupport::HaveSamplePictures())
        std::cout << "sample pictures absent: cut real files not tried\n";
    else
        EXPECT_GT(tried, 5);
}

// A JPEG written by libjpeg itself with a scan script of several scans: progressive, or
// sequential with each component in a scan of its own.
QByteArray EncodeInScans(const TBitmap& bitmap, bool progressive)
{
    const QImage rgb = bitmap.Image().convertToFormat(QImage::Format_RGB888);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = JDIMENSION(rgb.width());
    cinfo.image_height = JDIMENSION(rgb.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_scan_info perComponent[3];
    if (progressive) {
        jpeg_simple_progression(&cinfo);
    } else {
        for (int c = 0; c < 3; ++c)
            perComponent[c] = {1, {c, 0, 0, 0}, 0, 63, 0, 0};
        cinfo.scan_info = perComponent;
        cinfo.num_scans = 3;
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    QByteArray bytes(reinterpret_cast<const char*>(out), qsizetype(size));
    free(out);
    return bytes;
}

QImage DecodedPixels(const QByteArray& data)
{
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(data);
    return GraphicToBitmap(&jpeg, true)->Image();
}

struct ScanLayout {
    std::string name;
    QByteArray data;
};

std::vector<ScanLayout> ScanLayouts()
{
    const TBitmap bmp = PhotoLikeBitmap(160, 120);
    return {{"baseline", BitmapToJPEG(&bmp, 90)->Data()},
            {"progressive", EncodeInScans(bmp, true)},
            {"a scan per component", EncodeInScans(bmp, false)}};
}

// Whether the data are arithmetic-coded, whose decoder cannot tell a file missing its
// end marker from one cut short.
bool ArithmeticCoded(const QByteArray& data)
{
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.constData()), (unsigned long)data.size());
    jpeg_read_header(&cinfo, TRUE);
    const bool arithmetic = cinfo.arith_code;
    jpeg_destroy_decompress(&cinfo);
    return arithmetic;
}

// Every viewer shows a file that lacks only its end marker; libjpeg decodes all of it.
TEST(JpegBroken, AMissingEndMarkerAloneStillShows)
{
    std::vector<ScanLayout> layouts = ScanLayouts();
    for (const auto& row : testsupport::ManifestRows("jpeg")) {
        const QByteArray data = testsupport::ReadWholeFile(row.FullPath());
        if (row.expected == "ok" && !ArithmeticCoded(data))
            layouts.push_back({row.path.toStdString(), data});
    }
    int tried = 0;
    for (const ScanLayout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const QByteArray& whole = layout.data;
        if (!whole.endsWith("\xFF\xD9"))
            continue; // a sample that ends otherwise already
        const QImage expected = DecodedPixels(whole);
        // Without the marker, and with its first byte left over.
        for (int cut : {2, 1}) {
            const QByteArray data = whole.left(whole.size() - cut);
            TJPEGImage jpeg;
            jpeg.LoadFromBytes(data);
            EXPECT_NO_THROW(jpeg.PrepareDraw(QSize(std::max(1, jpeg.Width() / 8), std::max(1, jpeg.Height() / 8))));
            QImage shown;
            EXPECT_NO_THROW(shown = DecodedPixels(data)) << cut;
            EXPECT_EQ(shown, expected) << "the pixels differ, " << cut << " bytes cut";
        }
        ++tried;
    }
    EXPECT_GE(tried, 3);
}

// Coded data that end early still fail, also where they end between two whole scans and
// no scan is left half read.
TEST(JpegBroken, CodedDataEndingEarlyStillFail)
{
    for (const ScanLayout& layout : ScanLayouts()) {
        SCOPED_TRACE(layout.name);
        const QByteArray& whole = layout.data;
        ASSERT_TRUE(whole.endsWith("\xFF\xD9"));
        // Inside the last scan's data.
        ExpectCutFileFailsWhereItDecodes(whole.left(whole.size() - 12));
        // Right before each later scan.
        for (qsizetype sos = whole.indexOf("\xFF\xDA"); (sos = whole.indexOf("\xFF\xDA", sos + 2)) > 0;) {
            SCOPED_TRACE(sos);
            ExpectCutFileFailsWhereItDecodes(whole.left(sos));
        }
    }
}

TEST(JpegBroken, AbsurdSizesAreRefusedBeforeAllocating)
{
    TBitmap bmp = PhotoLikeBitmap(16, 16);
    QByteArray d = BitmapToJPEG(&bmp, 90)->Data();
    int sof = d.indexOf("\xFF\xC0");
    ASSERT_GT(sof, 0);
    // 60000 x 60000 in the frame header.
    d[sof + 5] = char(0xEA);
    d[sof + 6] = char(0x60);
    d[sof + 7] = char(0xEA);
    d[sof + 8] = char(0x60);
    TJPEGImage jpeg;
    EXPECT_THROW(jpeg.LoadFromBytes(d), EOutOfResources);
    EXPECT_TRUE(jpeg.Empty());
}

TEST(JpegAssign, ConversionsAndRefusals)
{
    TBitmap bmp = PhotoLikeBitmap(30, 20);
    bmp.SetTransparent(true);
    TJPEGImage jpeg;
    jpeg.Assign(bmp);
    EXPECT_FALSE(jpeg.Transparent());
    EXPECT_EQ(jpeg.Width(), 30);
    TJPEGImage other;
    other.Assign(jpeg);
    EXPECT_EQ(other.Data(), jpeg.Data());

    TPNGObject png;
    try {
        png.Assign(jpeg);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a TJPEGImage to a TPNGObject");
    }
    try {
        jpeg.Assign(png);
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), "Cannot assign a TPNGObject to a TJPEGImage");
    }
    EXPECT_EQ(jpeg.Width(), 30);
}
