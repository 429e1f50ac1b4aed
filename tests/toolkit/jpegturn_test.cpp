// Quarter turns of JPEG pictures on their compressed blocks.
#include "imaging/bitmap.h"
#include "imaging/bitmapops.h"
#include "imaging/errors.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/jpegturn.h"
#include "imaging/orientation.h"
#include "testsupport.h"

#include <QBuffer>
#include <QImage>
#include <QtEndian>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

namespace {

// A smooth picture with edges, in a grey or colour JPEG read back as from a file.
TJPEGImage PhotoJpeg(int w, int h, bool grey = false)
{
    QImage img(w, h, QImage::Format_BGR888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int v = int(128 + 90 * std::sin(x * 0.07) * std::cos(y * 0.05));
            img.setPixel(x, y, grey ? qRgb(v, v, v) : qRgb(v, (x * 3 + y) % 256, x < w / 3 ? 40 : 220));
        }
    TBitmap b;
    b.SetImage(img, TPixelFormat::pf24bit);
    QByteArray data = BitmapToJPEG(&b, 85)->Data();
    if (grey) {
        QImage g = img.convertToFormat(QImage::Format_Grayscale8);
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        g.save(&buffer, "JPEG", 85);
        data = bytes;
    }
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(data);
    return jpeg;
}

struct Fail {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// Every component's coefficient blocks, row by row, with the picture's size and sampling.
struct Coefficients {
    int width = 0, height = 0;
    std::vector<std::pair<int, int>> sampling;
    std::vector<std::vector<JCOEF>> blocks;
    std::vector<std::vector<UINT16>> tables;
};

Coefficients ReadCoefficients(const QByteArray& data)
{
    Coefficients out;
    jpeg_decompress_struct info;
    Fail fail;
    info.err = jpeg_std_error(&fail.pub);
    fail.pub.error_exit = [](j_common_ptr c) { longjmp(reinterpret_cast<Fail*>(c->err)->jump, 1); };
    if (setjmp(fail.jump)) {
        jpeg_destroy_decompress(&info);
        ADD_FAILURE() << "coefficients do not read";
        return Coefficients();
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.constData()), (unsigned long)data.size());
    jpeg_read_header(&info, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&info);
    out.width = int(info.image_width);
    out.height = int(info.image_height);
    for (int ci = 0; ci < info.num_components; ++ci) {
        const jpeg_component_info& c = info.comp_info[ci];
        out.sampling.emplace_back(c.h_samp_factor, c.v_samp_factor);
        std::vector<JCOEF> all;
        for (JDIMENSION y = 0; y < c.height_in_blocks; ++y) {
            JBLOCKROW row = info.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&info), arrays[ci], y, 1, FALSE)[0];
            for (JDIMENSION x = 0; x < c.width_in_blocks; ++x)
                all.insert(all.end(), row[x], row[x] + DCTSIZE2);
        }
        out.blocks.push_back(std::move(all));
        out.tables.emplace_back(c.quant_table->quantval, c.quant_table->quantval + DCTSIZE2);
    }
    jpeg_destroy_decompress(&info);
    return out;
}

int LargestDifference(const QImage& a, const QImage& b)
{
    int worst = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q))});
        }
    return worst;
}

// The payload of the first EXIF APP1 segment of JPEG data.
QByteArray ExifSegment(const QByteArray& jpeg)
{
    for (qsizetype at = 2; at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF && uchar(jpeg[at + 1]) != 0xDA;) {
        const int length = uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]);
        if (uchar(jpeg[at + 1]) == 0xE1 && jpeg.mid(at + 4, 6) == QByteArray("Exif\0\0", 6))
            return jpeg.mid(at + 4, length - 2);
        at += 2 + length;
    }
    return {};
}

QByteArray WithExif(const QByteArray& jpeg, const QByteArray& exif)
{
    const int length = int(exif.size()) + 2;
    return jpeg.left(2) + QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) + exif + jpeg.mid(2);
}

// What a viewer reads from the EXIF of JPEG data: the orientation, the Exif directory's
// pixel sizes and the thumbnail IFD1 points to (empty without one).
struct ExifSeen {
    int orientation = 0, pixelX = -1, pixelY = -1;
    QByteArray make, thumbnail;
};

ExifSeen ReadExif(const QByteArray& jpeg)
{
    ExifSeen seen;
    const QByteArray t = ExifSegment(jpeg).mid(6);
    if (t.size() < 8)
        return seen;
    const bool big = t.startsWith("MM");
    auto u16 = [&](qint64 at) -> uint32_t {
        const QByteArray b = t.mid(at, 2);
        return b.size() < 2 ? 0 : big ? qFromBigEndian<quint16>(b.constData()) : qFromLittleEndian<quint16>(b.constData());
    };
    auto u32 = [&](qint64 at) -> uint32_t {
        const QByteArray b = t.mid(at, 4);
        return b.size() < 4 ? 0 : big ? qFromBigEndian<quint32>(b.constData()) : qFromLittleEndian<quint32>(b.constData());
    };
    // Each entry of one directory: (tag, type, count, place of the value).
    auto entries = [&](uint32_t ifd, auto&& visit) {
        for (uint32_t i = 0, n = u16(ifd); i < n && ifd + 2 + 12 * (i + 1) <= uint32_t(t.size()); ++i) {
            const uint32_t e = ifd + 2 + 12 * i;
            visit(u16(e), u16(e + 2), u32(e + 4), e + 8);
        }
    };
    auto number = [&](uint32_t type, uint32_t at) { return int(type == 3 ? u16(at) : u32(at)); };
    const uint32_t ifd0 = u32(4);
    uint32_t exifIfd = 0, thumbAt = 0, thumbLength = 0;
    entries(ifd0, [&](uint32_t tag, uint32_t type, uint32_t count, uint32_t at) {
        if (tag == 0x0112)
            seen.orientation = number(type, at);
        if (tag == 0x8769)
            exifIfd = u32(at);
        if (tag == 0x010F)
            seen.make = t.mid(count <= 4 ? at : u32(at), count);
    });
    entries(exifIfd, [&](uint32_t tag, uint32_t type, uint32_t, uint32_t at) {
        if (tag == 0xA002)
            seen.pixelX = number(type, at);
        if (tag == 0xA003)
            seen.pixelY = number(type, at);
    });
    if (const uint32_t ifd1 = u32(ifd0 + 2 + 12 * u16(ifd0)))
        entries(ifd1, [&](uint32_t tag, uint32_t type, uint32_t, uint32_t at) {
            if (tag == 0x0201)
                thumbAt = u32(at);
            if (tag == 0x0202)
                thumbLength = uint32_t(number(type, at));
        });
    if (thumbAt && thumbLength)
        seen.thumbnail = t.mid(thumbAt, thumbLength);
    return seen;
}

} // namespace

TEST(JpegTurn, FourTurnsGiveTheOriginalCoefficients)
{
    for (bool grey : {false, true}) {
        TJPEGImage jpeg = PhotoJpeg(64, 48, grey);
        ASSERT_TRUE(CanTurnLosslessly(jpeg)) << grey;
        const Coefficients original = ReadCoefficients(jpeg.Data());
        for (bool clockwise : {true, false}) {
            QByteArray data = jpeg.Data();
            for (int turn = 0; turn < 4; ++turn) {
                data = TurnJpegData(data, clockwise);
                const Coefficients now = ReadCoefficients(data);
                EXPECT_EQ(now.width, turn % 2 == 0 ? 48 : 64);
                EXPECT_EQ(now.height, turn % 2 == 0 ? 64 : 48);
            }
            const Coefficients back = ReadCoefficients(data);
            EXPECT_EQ(back.sampling, original.sampling);
            EXPECT_EQ(back.tables, original.tables);
            EXPECT_TRUE(back.blocks == original.blocks) << "grey " << grey << " clockwise " << clockwise;
        }
        // A turn and its opposite cancel as well.
        EXPECT_TRUE(ReadCoefficients(TurnJpegData(TurnJpegData(jpeg.Data(), true), false)).blocks == original.blocks);
    }
}

TEST(JpegTurn, TurnedPixelsMatchThePixelTurn)
{
    TJPEGImage jpeg = PhotoJpeg(96, 64);
    TBitmap decoded;
    decoded.Assign(jpeg);
    for (bool clockwise : {true, false}) {
        TBitmap turnedPixels = decoded;
        clockwise ? RotateRight(&turnedPixels) : RotateLeft(&turnedPixels);
        TJPEGImage turned = jpeg;
        ASSERT_TRUE(TurnJpegLosslessly(turned, clockwise));
        EXPECT_TRUE(turned.FromFile());
        EXPECT_EQ(turned.Width(), 64);
        // The data follow: exactly the block turn of the original's.
        EXPECT_EQ(turned.Data(), TurnJpegData(jpeg.Data(), clockwise));
        TBitmap shown;
        shown.Assign(turned);
        ASSERT_EQ(shown.Image().size(), QSize(64, 96));
        // Only the inverse transform's rounding and the colour upsampling's direction differ.
        EXPECT_LE(LargestDifference(shown.Image(), turnedPixels.Image()), 4) << clockwise;
    }
}

TEST(JpegTurn, OtherPicturesTakeThePixelWay)
{
    // Sizes that are no whole number of 16 x 16 units.
    for (QSize size : {QSize(50, 48), QSize(64, 40), QSize(8, 8)}) {
        TJPEGImage jpeg = PhotoJpeg(size.width(), size.height());
        EXPECT_FALSE(CanTurnLosslessly(jpeg)) << size.width() << "x" << size.height();
        TJPEGImage copy = jpeg;
        EXPECT_FALSE(TurnJpegLosslessly(copy, true));
        EXPECT_EQ(copy.Data(), jpeg.Data());
        EXPECT_THROW(TurnJpegData(jpeg.Data(), true), EInvalidGraphic);
    }
    // A grey picture turns in 8 x 8 units.
    EXPECT_TRUE(CanTurnLosslessly(PhotoJpeg(24, 40, true)));
    // A picture given new pixels is no longer the file's.
    TJPEGImage changed = PhotoJpeg(64, 48);
    TBitmap b;
    b.Assign(changed);
    changed.Assign(b);
    EXPECT_FALSE(CanTurnLosslessly(changed));
    // Broken data throw and are not turned.
    QByteArray cut = PhotoJpeg(64, 48).Data().left(300);
    EXPECT_THROW(TurnJpegData(cut, true), EInvalidGraphic);
    EXPECT_THROW(TurnJpegData(QByteArray("nonsense"), false), EInvalidGraphic);
}

TEST(JpegTurn, EveryTurnOfACameraJpegKeepsItsExifTrue)
{
    // The drawing stored on its side (32 x 48) with orientation 6, the stored picture's
    // pixel sizes and its half-size thumbnail, as a camera writes them.
    const QString path = testsupport::GeneratedSamplesDir() + "/jpeg/exif-thumbnail-6.jpg";
    if (!QFile::exists(path))
        GTEST_SKIP() << path.toStdString() << " was not generated (make_samples.py needs Pillow)";
    const QByteArray original = testsupport::ReadWholeFile(path);
    const ExifSeen made = ReadExif(original);
    ASSERT_EQ(made.orientation, 6);
    ASSERT_EQ(QSize(made.pixelX, made.pixelY), QSize(32, 48));
    ASSERT_EQ(QImage::fromData(made.thumbnail).size(), QSize(16, 24));

    struct Case {
        std::vector<bool> turns; // clockwise or not, in order, from the file as made
        bool thumbnailKept;
    };
    const Case cases[] = {
        {{false}, true},       // 6 then a quarter back: the blocks stay where they were
        {{true}, false},       // half a turn of the blocks, the sides as they were
        {{true, true}, false}, // a quarter turn of an upright file: the sides swap
        {{false, false}, false},
        {{false, true, true, true}, false},
    };
    for (const Case& c : cases) {
        QByteArray data = original;
        for (bool clockwise : c.turns)
            data = TurnJpegData(data, clockwise);
        std::string what;
        for (bool clockwise : c.turns)
            what += clockwise ? "cw " : "ccw ";
        const ExifSeen seen = ReadExif(data);
        TJPEGImage turned;
        turned.LoadFromBytes(data);
        const QImage shown = turned.DecodedImage();
        EXPECT_EQ(seen.orientation, 1) << what;
        EXPECT_EQ(seen.make, QByteArray("Camera1", 8)) << what << "the rest of EXIF is kept";
        // The size tags say what the file holds, which orientation 1 shows as it is.
        EXPECT_EQ(QSize(seen.pixelX, seen.pixelY), shown.size()) << what;
        EXPECT_EQ(!seen.thumbnail.isEmpty(), c.thumbnailKept) << what;
        if (!c.thumbnailKept) {
            EXPECT_FALSE(ExifSegment(data).contains(made.thumbnail)) << what << "the dropped thumbnail's bytes stay";
            continue;
        }
        // A thumbnail that stays shows what the picture shows, the right way round.
        const QImage thumb = QImage::fromData(seen.thumbnail);
        ASSERT_EQ(thumb.size() * 2, shown.size()) << what;
        EXPECT_LT(testsupport::MeanDifference(thumb, shown.scaled(thumb.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation)), 12)
            << what;
        EXPECT_GT(testsupport::MeanDifference(thumb, shown.mirrored(true, true).scaled(thumb.size())), 30) << what << "the test sees turns";
    }
}

TEST(JpegTurn, HostileExifTurnsWithoutReadingOrWritingOutsideIt)
{
    // Little-endian, laid out as cameras write it: IFD0 at 8 (orientation, the Exif
    // directory's place at 30, the link to IFD1 at 34), the Exif directory at 38 (pixel
    // sizes, values at 48 and 60), IFD1 at 68 (thumbnail place at 78, length at 90) and
    // the thumbnail at 98, ending the block.
    QByteArray t("II*\0", 4);
    auto u16 = [&](uint16_t v) { t.append(char(v & 0xFF)).append(char(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(uint16_t(v & 0xFFFF)), u16(uint16_t(v >> 16)); };
    auto entry = [&](uint16_t tag, uint16_t type, uint32_t value) { u16(tag), u16(type), u32(1), u32(value); };
    u32(8);
    u16(2), entry(0x0112, 3, 1), entry(0x8769, 4, 38), u32(68);
    u16(2), entry(0xA002, 4, 64), entry(0xA003, 3, 48), u32(0);
    u16(2), entry(0x0201, 4, 98), entry(0x0202, 4, 18), u32(0);
    t.append("\xFF\xD8", 2).append(QByteArray(14, 'T')).append("\xFF\xD9", 2);
    ASSERT_EQ(t.size(), 116);
    const QByteArray plain = PhotoJpeg(64, 48).Data();

    struct Case {
        const char* what;
        qsizetype at;
        QByteArray bytes; // written over the block at `at`; a negative `at` cuts it there
    };
    auto le32 = [](uint32_t v) {
        QByteArray b(4, 0);
        qToLittleEndian(v, b.data());
        return b;
    };
    const Case cases[] = {
        {"as written", 0, {}},
        {"Exif directory past the end", 30, le32(0xFFFFFFF0)},
        {"Exif directory at the last byte", 30, le32(115)},
        {"first directory counts 65535 entries", 8, QByteArray("\xFF\xFF", 2)},
        {"IFD1 past the end", 34, le32(0x7FFFFFFF)},
        {"IFD1 is the first directory", 34, le32(8)},
        {"thumbnail place wraps around", 78, le32(0xFFFFFFF0)},
        {"thumbnail longer than the block", 90, le32(0x10000)},
        {"thumbnail over the header", 78, le32(0)},
        {"pixel sizes as text", 42, QByteArray("\x02\0\x09\0\0\0", 6)},
        {"cut inside the Exif directory", -50, {}},
        {"cut inside the link to IFD1", -36, {}},
    };
    for (const Case& c : cases) {
        QByteArray block = t;
        if (c.at < 0)
            block.truncate(-c.at);
        else
            block.replace(c.at, c.bytes.size(), c.bytes);
        const QByteArray data = WithExif(plain, QByteArray("Exif\0\0", 6) + block);
        QByteArray turned;
        ASSERT_NO_THROW(turned = TurnJpegData(data, true)) << c.what;
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(turned);
        EXPECT_EQ(jpeg.DecodedImage().size(), QSize(48, 64)) << c.what;
        const ExifSeen seen = ReadExif(turned);
        EXPECT_EQ(seen.orientation, 1) << c.what;
        EXPECT_TRUE(seen.thumbnail.isEmpty()) << c.what;
        if (c.at == 0) {
            EXPECT_EQ(QSize(seen.pixelX, seen.pixelY), QSize(48, 64));
            EXPECT_EQ(ExifSegment(turned).size(), 6 + 98) << "the thumbnail that ended the block is cut off";
        }
    }
}
