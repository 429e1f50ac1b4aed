// Camera orientation: the EXIF value read safely, the eight orientations applied to pixels,
// every carrying format shown upright, and the lossless turn of an oriented JPEG.
#include "testsupport.h"

#include "imaging/bitmap.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/jpegturn.h"
#include "imaging/graphic.h"
#include "imaging/kindbyname.h"
#include "imaging/orientation.h"
#include "imaging/registry.h"

#include <QGuiApplication>
#include <QPainter>
#include <QTransform>
#include <QtEndian>

#include <gtest/gtest.h>

namespace {

// An EXIF block ("Exif\0\0" and TIFF structure) whose first directory holds a camera make
// and the orientation, in either byte order.
QByteArray Exif(int orientation, bool bigEndian)
{
    QByteArray t = bigEndian ? QByteArray("MM\0*", 4) : QByteArray("II*\0", 4);
    auto u16 = [&](uint16_t v) {
        char b[2];
        bigEndian ? qToBigEndian(v, b) : qToLittleEndian(v, b);
        t.append(b, 2);
    };
    auto u32 = [&](uint32_t v) {
        char b[4];
        bigEndian ? qToBigEndian(v, b) : qToLittleEndian(v, b);
        t.append(b, 4);
    };
    u32(8);
    u16(2);
    // Make, ASCII, 8 bytes at offset 38 (after the directory and its next-offset).
    u16(0x010F), u16(2), u32(8), u32(38);
    u16(0x0112), u16(3), u32(1), u16(uint16_t(orientation)), u16(0);
    u32(0);
    t.append("Camera1\0", 8);
    return QByteArray("Exif\0\0", 6) + t;
}

// The JPEG data with an APP1 segment holding payload right after the start marker.
QByteArray WithApp1(const QByteArray& jpeg, const QByteArray& payload)
{
    QByteArray segment("\xFF\xE1", 2);
    const int length = int(payload.size()) + 2;
    segment.append(char(length >> 8)).append(char(length & 0xFF)).append(payload);
    return jpeg.left(2) + segment + jpeg.mid(2);
}

// The payload of the first EXIF APP1 segment of JPEG data.
QByteArray ExifOf(const QByteArray& jpeg)
{
    for (qsizetype at = 2; at + 4 <= jpeg.size();) {
        if (uchar(jpeg[at]) != 0xFF)
            break;
        const int marker = uchar(jpeg[at + 1]);
        const int length = uchar(jpeg[at + 2]) << 8 | uchar(jpeg[at + 3]);
        if (marker == 0xE1 && jpeg.mid(at + 4, 6) == QByteArray("Exif\0\0", 6))
            return jpeg.mid(at + 4, length - 2);
        if (marker == 0xDA)
            break;
        at += 2 + length;
    }
    return {};
}

int OrientationOf(const QByteArray& exif)
{
    return ExifOrientation(reinterpret_cast<const uchar*>(exif.constData()), size_t(exif.size()));
}

// Four coloured quarters and a gradient: any turn or mirror changes it.
QImage Quarters(int w, int h)
{
    QImage img(w, h, QImage::Format_BGR888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool right = x >= w / 2, low = y >= h / 2;
            const QRgb base = right ? (low ? qRgb(30, 60, 220) : qRgb(40, 200, 40)) : (low ? qRgb(240, 230, 40) : qRgb(220, 30, 30));
            img.setPixel(x, y, qRgb(qRed(base), qGreen(base), std::min(255, qBlue(base) + x / 8)));
        }
    return img;
}

QByteArray JpegOf(const QImage& img)
{
    TBitmap b;
    b.SetImage(img.convertToFormat(QImage::Format_BGR888), TPixelFormat::pf24bit);
    return BitmapToJPEG(&b, 92)->Data();
}

QImage Decoded(const QByteArray& data)
{
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(data);
    return jpeg.DecodedImage();
}

// Qt's own turns and mirrors, as a second opinion on each orientation.
QImage QtUpright(const QImage& stored, int orientation)
{
    const QImage cw = stored.transformed(QTransform().rotate(90));
    switch (orientation) {
    case 2: return stored.mirrored(true, false);
    case 3: return stored.mirrored(true, true);
    case 4: return stored.mirrored(false, true);
    case 5: return cw.mirrored(true, false);
    case 6: return cw;
    case 7: return cw.mirrored(false, true);
    case 8: return stored.transformed(QTransform().rotate(-90));
    default: return stored;
    }
}

class Orientation : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char arg0[] = "orientation_test";
        static char* argv[] = {arg0, nullptr};
        if (!QGuiApplication::instance())
            new QGuiApplication(argc, argv);
        // The kinds as the capture program chooses them by name.
        FillRegistryForCapture();
    }
};

} // namespace

TEST_F(Orientation, EachOrientationMatchesQtsTurnsInEveryPixelFormat)
{
    // Odd sides catch off-by-one mirrors; the large one is split over threads.
    const QImage base = Quarters(37, 23);
    const QImage large = Quarters(1001, 701);
    struct Case {
        QImage image;
        const char* what;
    };
    QImage indexed = base.convertToFormat(QImage::Format_Indexed8);
    const Case cases[] = {
        {base, "24-bit"},
        {base.convertToFormat(QImage::Format_ARGB32), "32-bit"},
        {indexed, "palette"},
        {base.convertToFormat(QImage::Format_Grayscale8), "grey"},
        {base.convertToFormat(QImage::Format_RGBA64), "64-bit"},
        {base.convertToFormat(QImage::Format_Mono), "1-bit"},
        {base.convertToFormat(QImage::Format_MonoLSB), "1-bit, low bit first"},
        {large, "24-bit, large"},
    };
    for (const Case& c : cases)
        for (int o = 1; o <= 8; ++o) {
            const QImage mine = OrientedImage(c.image, o);
            const QImage qt = QtUpright(c.image, o);
            ASSERT_EQ(mine.size(), qt.size()) << c.what << " orientation " << o;
            EXPECT_EQ(mine.size(), OrientedSize(c.image.size(), o));
            EXPECT_EQ(mine.format(), c.image.format()) << c.what;
            EXPECT_TRUE(mine.convertToFormat(QImage::Format_ARGB32) == qt.convertToFormat(QImage::Format_ARGB32))
                << c.what << " orientation " << o;
        }
}

TEST_F(Orientation, ComposedOrientationShowsTheSameAsApplyingBoth)
{
    const QImage img = Quarters(12, 7);
    for (int first = 1; first <= 8; ++first)
        for (int then = 1; then <= 8; ++then)
            EXPECT_TRUE(OrientedImage(OrientedImage(img, first), then) == OrientedImage(img, ComposeOrientations(first, then)))
                << first << " then " << then;
}

TEST_F(Orientation, ExifValueReadInBothByteOrdersAndDamageMeansUnturned)
{
    auto patched = [](QByteArray e, int at, QByteArray bytes) { return e.replace(at, bytes.size(), bytes); };
    const QByteArray le = Exif(6, false), be = Exif(8, true);
    // Offsets into the block: 6 prefix, IFD at 14, its count, entries from 16.
    struct Case {
        QByteArray exif;
        int expected;
        const char* what;
    };
    const Case cases[] = {
        {le, 6, "little-endian"},
        {be, 8, "big-endian"},
        {le.mid(6), 6, "without the Exif prefix"},
        {Exif(9, false), 1, "value out of range"},
        {Exif(0, true), 1, "value zero"},
        {patched(le, 10, QByteArray("\xF0\xFF\xFF\x7F", 4)), 1, "directory offset past the end"},
        {patched(le, 10, QByteArray("\x04\0\0\0", 4)), 1, "directory offset inside the header"},
        {patched(le, 14, QByteArray("\xFF\xFF", 2)), 6, "entry count far beyond the data"},
        {patched(le.left(30), 14, QByteArray("\xFF\xFF", 2)), 1, "huge count, orientation entry cut off"},
        {patched(le, 30, QByteArray("\x04\0", 2)), 1, "orientation stored as a long"},
        {patched(le, 32, QByteArray("\0\0\0\0", 4)), 1, "orientation of count zero"},
        {patched(le, 40, QByteArray("\x08\0\0\0", 4)), 6, "next directory pointing back at the first"},
        {le.left(8), 1, "header cut short"},
        {QByteArray("Exif\0\0XX*\0\x08\0\0\0", 14), 1, "unknown byte order"},
        {QByteArray(), 1, "empty"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OrientationOf(c.exif), c.expected) << c.what;
    EXPECT_EQ(ExifOrientation(nullptr, 100), 1);

    // Rewriting the value touches those two bytes only.
    for (bool big : {false, true}) {
        QByteArray e = Exif(7, big);
        const QByteArray before = e;
        ASSERT_TRUE(SetExifOrientation(reinterpret_cast<uchar*>(e.data()), size_t(e.size()), 1));
        EXPECT_EQ(OrientationOf(e), 1);
        int changed = 0;
        for (qsizetype i = 0; i < e.size(); ++i)
            changed += e[i] != before[i];
        EXPECT_EQ(changed, 1) << big;
    }
    QByteArray none = patched(le, 28, QByteArray("\x10\x01", 2)); // the tag renamed
    EXPECT_FALSE(SetExifOrientation(reinterpret_cast<uchar*>(none.data()), size_t(none.size()), 1));
}

TEST_F(Orientation, HostileExifInAJpegLeavesThePictureUnturned)
{
    const QImage img = Quarters(40, 24);
    const QByteArray plain = JpegOf(img);
    const QImage stored = Decoded(plain);
    QByteArray far = Exif(6, false);
    far.replace(10, 4, QByteArray("\xF0\xFF\xFF\x7F", 4));
    for (const QByteArray& payload : {far, Exif(6, false).left(20), QByteArray("Exif\0\0MM\0*\xFF\xFF\xFF\xFF", 14)}) {
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(WithApp1(plain, payload));
        EXPECT_EQ(jpeg.Width(), 40);
        EXPECT_TRUE(jpeg.DecodedImage() == stored);
    }
}

TEST_F(Orientation, EveryCarryingFormatShowsAllEightUpright)
{
    // The generated files store the drawing turned and mirrored and say how to undo it.
    for (const char* folder : {"jpeg", "png", "webp", "tiff", "jxl"}) {
        int found = 0;
        for (const testsupport::ManifestRow& row : testsupport::ReadManifestOf(testsupport::GeneratedSamplesDir())) {
            if (row.format != folder || !row.path.contains("/orientation-"))
                continue;
            ++found;
            const QString path = testsupport::GeneratedSamplesDir() + "/" + row.path;
            TGraphicClass kind = KindForFileName(path).kind;
            ASSERT_TRUE(kind) << row.path.toStdString();
            std::unique_ptr<TGraphic> g(kind->create());
            g->LoadFromFile(path);
            ASSERT_EQ(QSize(g->Width(), g->Height()), QSize(48, 32)) << row.path.toStdString();
            TBitmap shown;
            shown.Assign(*g);
            const QImage ref(testsupport::GeneratedSamplesDir() + "/" + row.reference);
            EXPECT_LE(testsupport::MaxChannelDifference(shown.Image(), ref), QString(folder) == "jpeg" ? 2 : 0)
                << row.path.toStdString();
        }
        EXPECT_EQ(found, 8) << folder;
    }
}

TEST_F(Orientation, ReducedJpegDecodeIsUprightToo)
{
    // The stored picture lies on its side; drawn small, it comes from the reduced decode.
    const QImage upright = Quarters(128, 256);
    const QByteArray data = WithApp1(JpegOf(upright.transformed(QTransform().rotate(-90))), Exif(6, false));
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(data);
    ASSERT_EQ(QSize(jpeg.Width(), jpeg.Height()), QSize(128, 256));
    QImage small(16, 32, QImage::Format_RGB32);
    {
        QPainter p(&small);
        jpeg.Draw(p, QRectF(0, 0, 16, 32));
    }
    EXPECT_EQ(jpeg.HeldPixelBytes() < 128 * 256 * 3, true) << "the full picture was decoded";
    const QImage expected = upright.scaled(16, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    for (QPoint at : {QPoint(3, 5), QPoint(12, 5), QPoint(3, 27), QPoint(12, 27)})
        EXPECT_LE(testsupport::MaxChannelDifference(small.copy(QRect(at, QSize(1, 1))), expected.copy(QRect(at, QSize(1, 1)))), 40)
            << at.x() << "," << at.y();
}

TEST_F(Orientation, LosslessTurnOfAnOrientedJpegWritesWhatWasShownTurned)
{
    // 64 x 48 is whole coding units either way round, so every orientation turns losslessly.
    const QImage picture = Quarters(64, 48);
    const QByteArray plain = JpegOf(picture);
    for (int o = 1; o <= 8; ++o)
        for (bool clockwise : {true, false}) {
            const QByteArray data = WithApp1(plain, Exif(o, o % 2 == 0));
            TJPEGImage jpeg;
            jpeg.LoadFromBytes(data);
            const QImage shown = jpeg.DecodedImage();
            ASSERT_TRUE(jpeg.TurnLosslessly(clockwise)) << o;
            const QByteArray written = jpeg.Data();
            const QImage expected = shown.transformed(QTransform().rotate(clockwise ? 90 : -90));
            // What any viewer reads from the written file: the picture, stored upright.
            const QByteArray exif = ExifOf(written);
            EXPECT_EQ(OrientationOf(exif), 1) << o;
            EXPECT_TRUE(exif.contains(QByteArray("Camera1"))) << "the rest of EXIF is kept";
            const QImage reread = Decoded(written);
            ASSERT_EQ(reread.size(), expected.size()) << o << " " << clockwise;
            EXPECT_LE(testsupport::MaxChannelDifference(reread, expected), 4) << o << " " << clockwise;
            // The held pixels, turned at once, agree with the data.
            EXPECT_TRUE(jpeg.DecodedImage() == expected) << o;
        }
}

TEST_F(Orientation, PixelTurnOfAnUnevenOrientedJpegSavesUprightWithoutTheTag)
{
    // 50 x 40 does not turn on its blocks: the picture goes through pixels, re-encoded.
    const QByteArray data = WithApp1(JpegOf(Quarters(50, 40)), Exif(6, false));
    TJPEGImage jpeg;
    jpeg.LoadFromBytes(data);
    EXPECT_FALSE(jpeg.TurnLosslessly(true));
    TBitmap shown;
    shown.Assign(jpeg);
    ASSERT_EQ(shown.Image().size(), QSize(40, 50));
    const QByteArray saved = BitmapToJPEG(&shown, 95)->Data();
    EXPECT_TRUE(ExifOf(saved).isEmpty());
    // Away from the quarters' edges the saved pixels are the upright ones.
    const QImage reread = Decoded(saved);
    ASSERT_EQ(reread.size(), QSize(40, 50));
    for (QPoint at : {QPoint(8, 8), QPoint(32, 8), QPoint(8, 42), QPoint(32, 42)})
        EXPECT_LE(testsupport::MaxChannelDifference(reread.copy(QRect(at, QSize(1, 1))), shown.Image().copy(QRect(at, QSize(1, 1)))), 12)
            << at.x() << "," << at.y();
}
