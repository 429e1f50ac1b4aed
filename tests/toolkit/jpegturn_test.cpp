// Quarter turns of JPEG pictures on their compressed blocks.
#include "imaging/bitmap.h"
#include "imaging/bitmapops.h"
#include "imaging/errors.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/jpegturn.h"

#include <QBuffer>
#include <QImage>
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
