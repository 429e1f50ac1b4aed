// Embedded colour profiles: pictures made in the build with Display P3, Adobe RGB, CMYK and
// grey profiles (and PNG's gamma chunks) decoded against Little CMS's own conversion, the
// reduced JPEG decode, the bitmap layouts, and profiles that must be ignored.
#include "testsupport.h"

#include "imaging/bitmap.h"
#include "imaging/colourprofile.h"
#include "imaging/formats/jpeg.h"
#include "imaging/kindbyname.h"
#include "imaging/parallel.h"
#include "imaging/registry.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QGuiApplication>
#include <QPainter>
#include <QTextStream>
#include <functional>
#include <gtest/gtest.h>
#include <random>

namespace {

// One data line of COLOUR.tsv: a picture, the reference it is compared with, notes for the failure
// trace, and the largest channel difference allowed. The fields are not in column order: in the
// table the tolerance is third and the notes are last.
struct Row {
    QString file, reference, notes;
    int tolerance = 0;
};

QString ColourDir() { return testsupport::GeneratedSamplesDir() + "/colour"; }

// Gives an empty list when the table cannot be opened, so the caller must assert that there are
// rows; otherwise its loop would pass without checking anything.
QVector<Row> Rows()
{
    QVector<Row> rows;
    QFile f(ColourDir() + "/COLOUR.tsv");
    if (!f.open(QIODevice::ReadOnly))
        return rows;
    QTextStream in(&f);
    in.readLine();
    while (!in.atEnd()) {
        const QStringList c = in.readLine().split('\t');
        // A line with more or fewer than four columns is passed over without a message. A third
        // column that is not a number becomes 0 through toInt, which demands an exact match.
        if (c.size() == 4)
            rows.append({c[0], c[1], c[3], c[2].toInt()});
    }
    return rows;
}

// The pixels as every conversion to a bitmap (view, clipboard, saving) takes them.
QImage Decoded(const QString& path)
{
    // The kind the programs choose for the name.
    const TGraphicClass kind = KindForFileName(path).kind;
    // Without this check a null kind would be dereferenced below. Thrown as an exception, an
    // unknown name fails the caller's ASSERT_NO_THROW just as a failed decode does.
    if (!kind)
        throw std::runtime_error("no kind reads " + path.toStdString());
    auto g = kind->create();
    g->LoadFromFile(path);
    TBitmap b;
    b.Assign(*g);
    return b.Image().convertToFormat(QImage::Format_ARGB32);
}

// The file's bytes without its APP2 markers: the same coded pixels with no profile.
QByteArray WithoutApp2(const QByteArray& jpeg)
{
    // The start marker is two bytes with no length field, so it is copied by itself before the
    // walk over the segments begins.
    QByteArray out = jpeg.left(2);
    int at = 2;
    // The walk stops at the scan marker 0xDA, since the coded picture data behind it is not made
    // of segments. It also stops where fewer than four bytes remain or no 0xFF stands; whatever is
    // left is then copied whole.
    while (at + 4 <= jpeg.size() && uchar(jpeg[at]) == 0xFF && uchar(jpeg[at + 1]) != 0xDA) {
        // The length is big-endian and counts its own two bytes but not the two of the marker.
        // Bytes 00 10 mean 16, so the next segment starts 18 bytes further on.
        const int length = (uchar(jpeg[at + 2]) << 8) | uchar(jpeg[at + 3]);
        if (uchar(jpeg[at + 1]) != 0xE2)
            out += jpeg.mid(at, length + 2);
        at += length + 2;
    }
    return out + jpeg.mid(at);
}

// The JPEG data with one more segment right after the start marker.
QByteArray WithSegment(const QByteArray& jpeg, uchar marker, const QByteArray& payload)
{
    // The length field covers itself and the payload, so a payload may have at most 65533 bytes
    // before the two bytes overflow.
    const int length = 2 + int(payload.size());
    QByteArray segment;
    segment += char(0xFF);
    segment += char(marker);
    segment += char(length >> 8);
    segment += char(length & 0xFF);
    return jpeg.left(2) + segment + payload + jpeg.mid(2);
}

QByteArray WithProfile(const QByteArray& jpeg, const QByteArray& icc)
{
    // The size 14 is given because the text contains a zero byte, at which a plain literal would
    // end. After the 12-byte identifier come the chunk number and the chunk count, here 1 of 1, so
    // the whole profile must fit in one segment.
    return WithSegment(jpeg, 0xE2, QByteArray("ICC_PROFILE\0\1\1", 14) + icc);
}

// Little-endian EXIF whose only entry is the orientation.
QByteArray WithOrientation(const QByteArray& jpeg, int orientation)
{
    // The 24 bytes are the Exif identifier (6), the TIFF header with the directory at offset 8
    // (8), the entry count 1 (2), tag 0x0112 (2), type 3 for a 16-bit value (2) and the value
    // count 1 (4). The explicit size keeps the zero bytes.
    QByteArray exif("Exif\0\0II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0", 24);
    exif += char(orientation);
    // Three of the zeros fill up the entry's four-byte value field and four are the offset of the
    // next directory, where zero means there is none.
    exif += QByteArray(7, '\0');
    return WithSegment(jpeg, 0xE1, exif);
}

// Decoding errors leave as exceptions; the test of cut files depends on that to compare their
// messages.
QImage ReadJpeg(const QByteArray& data)
{
    QBuffer buffer;
    buffer.setData(data);
    buffer.open(QIODevice::ReadOnly);
    TJPEGImage jpeg;
    jpeg.LoadFromStream(buffer);
    return jpeg.DecodedImage();
}

QImage DrawnAt(const TGraphic& g, QSize size)
{
    // The image's memory starts uninitialised, so the picture has to be drawn over the full
    // rectangle for the result to be comparable.
    QImage out(size, QImage::Format_RGB32);
    QPainter p(&out);
    g.Draw(p, QRectF(QPointF(0, 0), QSizeF(size)));
    return out;
}

// A coloured test card in the given store format.
QImage Card(QImage::Format format, int w = 64, int h = 48)
{
    // Red rises from 0 to 255 across and green from top to bottom, while blue and alpha wrap at
    // 256. Width and height must be at least 2, or the ramps divide by zero.
    QImage img(w, h, QImage::Format_ARGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.setPixel(x, y, qRgba(x * 255 / (w - 1), y * 255 / (h - 1), (x * 7 + y * 13) % 256, (x * 3 + y) % 256));
    // Going through RGB32 drops the alpha first, so the colour table comes out opaque.
    // ThresholdDither keeps Qt from spreading colour errors to neighbouring pixels.
    if (format == QImage::Format_Indexed8)
        return img.convertToFormat(QImage::Format_RGB32).convertToFormat(format, Qt::ThresholdDither);
    return img.convertToFormat(format);
}

// Supplies the application object and filled registry shared by the suite, and a Display P3
// profile that is built anew for each test, because the test framework creates one fixture object
// per test.
class ColourProfiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so
        // these must be static and outlast this function.
        static int argc = 1;
        static char name[] = "colourprofile_test";
        static char* argv[] = {name, nullptr};
        if (!QGuiApplication::instance())
            new QGuiApplication(argc, argv);
        FillRegistryForCapture();
    }
    // Colour numbers 12 and 13 stand for the Display P3 primaries and the sRGB transfer curve, so
    // conversion to sRGB changes the colours through the primaries alone.
    const QByteArray p3 = colourprofile::ProfileFromCodePoints(12, 13);
};

TEST_F(ColourProfiles, DecodedAsLittleCmsConvertsThem)
{
    const QVector<Row> rows = Rows();
    ASSERT_FALSE(rows.isEmpty()) << "no colour/COLOUR.tsv in " << GENERATED_SAMPLES_DIR
                                 << " (make_samples.py needs Pillow: scripts/deps.sh test)";
    // Asks for at least one sample per file type. A sample build that left a format out would
    // otherwise just shorten the table and still pass.
    for (const QString ext : {"jpg", "png", "tif", "webp", "avif", "heic", "jxl"})
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const Row& r) { return r.file.endsWith(ext); }))
            << "no profiled " << ext.toStdString() << " sample";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file.toStdString() + ": " + row.notes.toStdString());
        QImage got;
        ASSERT_NO_THROW(got = Decoded(ColourDir() + "/" + row.file));
        // A missing or unreadable reference loads as a null image of size 0 x 0, which the size
        // check below turns into a failure before pixels are compared.
        const QImage ref(ColourDir() + "/" + row.reference);
        ASSERT_EQ(got.size(), ref.size());
        EXPECT_LE(testsupport::MaxChannelDifference(got, ref), row.tolerance);
    }
}

// Decodes the same coded pixels with and without their profile, draws both at an eighth of the
// size, converts the plain one by hand and expects the two to agree.
TEST_F(ColourProfiles, ReducedJpegDecodeIsConvertedToo)
{
    const QByteArray profiled = testsupport::ReadWholeFile(ColourDir() + "/p3.jpg");
    if (profiled.isEmpty())
        GTEST_SKIP() << "no colour/p3.jpg (make_samples.py)";
    const QByteArray bare = WithoutApp2(profiled);
    // Proves that a segment really was removed; otherwise both pictures would carry the profile
    // and the comparison would mean nothing.
    ASSERT_LT(bare.size(), profiled.size());
    TJPEGImage withProfile, without;
    QBuffer profiledBuffer, bareBuffer;
    profiledBuffer.setData(profiled);
    bareBuffer.setData(bare);
    ASSERT_TRUE(profiledBuffer.open(QIODevice::ReadOnly) && bareBuffer.open(QIODevice::ReadOnly));
    withProfile.LoadFromStream(profiledBuffer);
    without.LoadFromStream(bareBuffer);
    // An eighth of the size is what the stepper asks for; drawn at exactly that size the
    // reduced decode is shown as it is.
    const QSize eighth((withProfile.Width() + 7) / 8, (withProfile.Height() + 7) / 8);
    // The eighth is rounded up, as JPEG's reduced decode does: a width of 65 gives 9. Both
    // drawings go to BGR888 so that they are compared in one format.
    QImage shown = DrawnAt(withProfile, eighth).convertToFormat(QImage::Format_BGR888);
    QImage plain = DrawnAt(without, eighth).convertToFormat(QImage::Format_BGR888);
    // The expected picture is converted with the fixture's profile, not with the one embedded in
    // the file, and the final check allows one step of difference.
    QImage expected = plain;
    ASSERT_TRUE(colourprofile::ConvertToSrgb(expected, p3));
    EXPECT_GT(testsupport::MaxChannelDifference(plain, expected), 5) << "the fixture must show the conversion";
    EXPECT_LE(testsupport::MaxChannelDifference(shown, expected), 1);
}

TEST_F(ColourProfiles, EveryStoreFormatConvertsAlikeAndKeepsAlpha)
{
    // Wide gamuts drive sRGB's sums far below black and above white; an odd width leaves
    // 24-bit rows a tail of single pixels.
    const struct {
        const char* what;
        QByteArray icc;
    } profiles[] = {
        {"Display P3", p3},
        {"BT.2020 primaries", colourprofile::ProfileFromCodePoints(9, 13)},
        {"linear light", colourprofile::ProfileFromCodePoints(1, 8)},
    };
    for (const auto& profile : profiles) {
        SCOPED_TRACE(profile.what);
        // Every format is measured against one 24-bit conversion. The lambda uses EXPECT_TRUE
        // because ASSERT_TRUE returns without a value and would not compile in a function that
        // returns an image.
        const QImage reference = [&] {
            QImage bgr = Card(QImage::Format_BGR888, 67, 48);
            EXPECT_TRUE(colourprofile::ConvertToSrgb(bgr, profile.icc));
            return bgr.convertToFormat(QImage::Format_ARGB32);
        }();
        for (QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32, QImage::Format_Indexed8}) {
            SCOPED_TRACE(int(format));
            const QImage before = Card(format, 67, 48);
            QImage img = before;
            ASSERT_TRUE(colourprofile::ConvertToSrgb(img, profile.icc));
            ASSERT_EQ(img.format(), format);
            // Reducing the card to a colour table has already changed its colours, so the shared
            // reference does not apply. The reduced picture is converted as 24-bit pixels instead,
            // and both ways must agree exactly.
            if (format == QImage::Format_Indexed8) {
                // The table is converted: the picture's pixels are entries of the reference's.
                QImage expected = before.convertToFormat(QImage::Format_BGR888);
                colourprofile::ConvertToSrgb(expected, profile.icc);
                EXPECT_LE(testsupport::MaxChannelDifference(img.convertToFormat(QImage::Format_RGB32), expected), 0);
                continue;
            }
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    const QRgb got = img.pixel(x, y), want = reference.pixel(x, y);
                    // Alpha is compared with the card before conversion, because the 24-bit
                    // reference has lost it. The card's alpha varies from pixel to pixel, so a
                    // constant or shifted alpha would be noticed.
                    ASSERT_EQ(qAlpha(got), qAlpha(before.pixel(x, y))) << x << "," << y;
                    ASSERT_LE(std::abs(qRed(got) - qRed(want)) + std::abs(qGreen(got) - qGreen(want)) +
                                  std::abs(qBlue(got) - qBlue(want)), 0)
                        << x << "," << y;
                }
        }
    }
}

TEST_F(ColourProfiles, ExtremeColoursOfWideGamutsClipToSrgbsEdge)
{
    // What lies outside sRGB clips channel by channel: pure primaries of a wider gamut keep
    // their own channel at full and lose the others; black and white stay.
    const QByteArray wide = colourprofile::ProfileFromCodePoints(9, 13);
    QImage img(5, 1, QImage::Format_BGR888);
    // In linear light, pure BT.2020 red is roughly 1.66, -0.12, -0.02 in sRGB. Clipping each
    // channel gives 255, 0, 0, so the output expected below equals the input, also for black and
    // white.
    const QRgb in[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(0, 0, 0), qRgb(255, 255, 255)};
    for (int x = 0; x < 5; ++x)
        img.setPixel(x, 0, in[x]);
    ASSERT_TRUE(colourprofile::ConvertToSrgb(img, wide));
    const QRgb out[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(0, 0, 0), qRgb(255, 255, 255)};
    for (int x = 0; x < 5; ++x)
        EXPECT_EQ(img.pixel(x, 0), out[x]) << "pixel " << x << " is " << std::hex << img.pixel(x, 0);
}

// Decodes a large JPEG with a profile and expects exactly the pixels got by decoding it without
// one and converting the finished image.
TEST_F(ColourProfiles, LargeJpegsConvertAsTheSamePixelsWithoutProfileWould)
{
    // Large enough to be converted beside the decoder rather than row by row; upright, and
    // turned, whose rows reach their places a band at a time.
    const int w = 1203, h = int(parallel::kParallelPixels / w) + 37;
    // The height is kParallelPixels / 1203 rounded down plus 37 rows, so the pixel count exceeds
    // the threshold whatever its value.
    QImage photo(w, h, QImage::Format_BGR888);
    QRandomGenerator random(24);
    // Red is a ramp with noise that wraps: 254 + 8 = 262 becomes 6. The fixed seed makes the same
    // picture on each run.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            photo.setPixel(x, y, qRgb((x * 255 / w + int(random.bounded(9))) & 255, y * 255 / h, (x ^ y) & 255));
    TBitmap b;
    b.SetImage(photo, TPixelFormat::pf24bit);
    const QByteArray plain = BitmapToJPEG(&b, 90)->Data();
    // Orientation 1 is upright. Orientation 6 is a quarter turn, so stored rows become columns and
    // width and height change places.
    for (int orientation : {1, 6}) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const QByteArray bare = orientation == 1 ? plain : WithOrientation(plain, orientation);
        QImage expected = ReadJpeg(bare);
        ASSERT_FALSE(expected.isNull());
        ASSERT_EQ(expected.format(), QImage::Format_BGR888);
        // ConvertToSrgb works in place, so the decoded pixels are kept aside to show that the
        // conversion makes a visible difference.
        const QImage unconverted = expected.copy();
        ASSERT_TRUE(colourprofile::ConvertToSrgb(expected, p3));
        ASSERT_GT(testsupport::MaxChannelDifference(expected, unconverted), 5) << "the fixture must show the conversion";
        // The profile goes in right after the start marker and therefore ahead of the EXIF
        // segment, so the reader meets the profile before the orientation.
        const QImage got = ReadJpeg(WithProfile(bare, p3));
        ASSERT_EQ(got.size(), expected.size());
        EXPECT_EQ(testsupport::MaxChannelDifference(got, expected), 0);
    }
}

TEST_F(ColourProfiles, CutLargeProfiledJpegFailsAsAPlainOneDoes)
{
    // The decoder stops partway, with rows still waiting for their conversion.
    const int w = 1600, h = 800;
    QImage photo(w, h, QImage::Format_BGR888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            photo.setPixel(x, y, qRgb(x & 255, y & 255, (x * y) & 255));
    TBitmap b;
    b.SetImage(photo, TPixelFormat::pf24bit);
    const QByteArray plain = BitmapToJPEG(&b, 90)->Data();
    for (double kept : {0.3, 0.9}) {
        SCOPED_TRACE(kept);
        // The cut is measured in the plain file, so both versions lose the same part of the coded
        // picture.
        const int cut = int(plain.size() * kept);
        QString plainError, profiledError;
        try {
            ReadJpeg(plain.left(cut));
        } catch (const EInvalidGraphic& e) {
            plainError = e.Message();
        }
        try {
            // The profile adds its own size plus 18 bytes: 2 for the marker, 2 for the length and
            // 14 for the identifier and chunk numbers. If WithProfile changes its prefix, this
            // number must follow.
            ReadJpeg(WithProfile(plain, p3).left(cut + int(p3.size()) + 18));
        } catch (const EInvalidGraphic& e) {
            profiledError = e.Message();
        }
        // Without this, two reads that both succeed would leave two empty messages and count as
        // equal.
        EXPECT_FALSE(plainError.isEmpty());
        EXPECT_EQ(profiledError, plainError);
    }
}

TEST_F(ColourProfiles, LargePicturesSplitOverThreadsConvertEveryRowAlike)
{
    // Tall enough to be split; each row is converted on its own as a one-row picture.
    const int w = 512, h = int(parallel::kParallelPixels / w) + 3;
    // Three rows more than kParallelPixels / 512 rounded down put the picture over the threshold.
    QImage big = Card(QImage::Format_BGR888, w, h);
    QImage rowsAlone = big.copy();
    ASSERT_TRUE(colourprofile::ConvertToSrgb(big, p3));
    // Besides the first and last rows, those around the middle are taken, where two halves of the
    // work would join.
    for (int y : {0, h / 2 - 1, h / 2, h / 2 + 1, h - 1}) {
        QImage row = rowsAlone.copy(0, y, w, 1);
        // The result is not checked here; a row left unconverted shows up as a difference from the
        // big picture.
        colourprofile::ConvertToSrgb(row, p3);
        EXPECT_EQ(row, big.copy(0, y, w, 1)) << "row " << y;
    }
}

TEST_F(ColourProfiles, ProfilesThatChangeNothingOrCannotServeLeaveThePixels)
{
    // The system profiles may not be installed. Their bytes are then empty, and those cases merely
    // repeat the one without a profile.
    QFile srgbFile("/usr/share/color/icc/sRGB.icc");
    const QByteArray srgbIcc = srgbFile.open(QIODevice::ReadOnly) ? srgbFile.readAll() : QByteArray();
    QFile cmykFile("/usr/share/color/icc/ghostscript/default_cmyk.icc");
    const QByteArray cmykIcc = cmykFile.open(QIODevice::ReadOnly) ? cmykFile.readAll() : QByteArray();
    // The repeated text makes 440 bytes, more than the 128 of an ICC header, so size alone does
    // not give it away. The half profile has a genuine header with data missing behind it.
    const struct {
        const char* what;
        QByteArray icc;
    } cases[] = {
        {"none", {}},
        {"garbage", QByteArray("not a profile at all, ").repeated(20)},
        {"cut short", p3.left(p3.size() / 2)},
        {"sRGB from Debian's package", srgbIcc},
        {"sRGB as colour numbers", colourprofile::ProfileFromCodePoints(1, 13)},
        {"a CMYK profile for RGB pixels", cmykIcc},
    };
    const QImage card = Card(QImage::Format_BGR888);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QImage img = card;
        // A false result must also mean untouched pixels, so callers can go on using the image
        // without a copy.
        EXPECT_FALSE(colourprofile::ConvertToSrgb(img, c.icc));
        EXPECT_EQ(img, card);
    }
    // The opposite mismatch to the CMYK case above: For must give nothing for a profile of the
    // wrong colour space. The check passes when the system file is absent.
    EXPECT_TRUE(srgbIcc.isEmpty() || !colourprofile::CmykRows::For(srgbIcc, true)) << "an RGB profile for CMYK rows";
}

TEST_F(ColourProfiles, DamagedProfilesNeverCrash)
{
    // Bytes of a real profile overwritten at random: each is read, refused or converted.
    std::mt19937 random(24);
    const QImage card = Card(QImage::Format_ARGB32, 16, 16);
    // Each round starts from the intact profile and overwrites 1 to 8 bytes; round 0 changes one,
    // round 7 eight. Places are drawn independently, so two may coincide. The fixed seed lets a
    // failing round be repeated.
    for (int round = 0; round < 300; ++round) {
        QByteArray icc = p3;
        for (int n = 0; n < 1 + round % 8; ++n)
            icc[int(random() % uint32_t(icc.size()))] = char(random() & 0xFF);
        QImage img = card;
        // The result is ignored because refusing and converting are both allowed. What must hold
        // either way is that the alpha stays as it was.
        colourprofile::ConvertToSrgb(img, icc);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                ASSERT_EQ(qAlpha(img.pixel(x, y)), qAlpha(card.pixel(x, y)));
    }
}

TEST_F(ColourProfiles, ColourNumbersMakeProfilesOnlyWhereTheyDifferFromSrgb)
{
    // An empty result means no conversion is needed or possible. Pair 1/8 has sRGB's primaries but
    // linear light, so it needs a profile, while 99 is not a known set of primaries and gives
    // none.
    const struct {
        int primaries, transfer;
        bool profile;
    } cases[] = {
        {1, 13, false}, {2, 2, false}, {1, 1, false}, // sRGB, unspecified, BT.709
        {12, 13, true}, {9, 13, true}, {11, 13, true}, {1, 8, true},
        {9, 16, false}, {9, 18, false}, // PQ and HLG need tone mapping
        {99, 13, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.primaries) + "/" + std::to_string(c.transfer));
        const QByteArray icc = colourprofile::ProfileFromCodePoints(c.primaries, c.transfer);
        EXPECT_EQ(!icc.isEmpty(), c.profile);
        if (c.profile) {
            QImage img = Card(QImage::Format_BGR888);
            // Shows that the bytes made are a usable profile and not merely some data.
            EXPECT_TRUE(colourprofile::ConvertToSrgb(img, icc));
        }
    }
}

} // namespace
