#include "imaging/formats/ppm.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "readerchecks.h"

using namespace readerchecks;

TEST(PPM, SampleFiles)
{
    CheckManifestRows<TPPMGraphic>("pnm", 1);
}

TEST(PPM, NetpbmAndImageMagickFixtures)
{
    const struct {
        const char* name;
        TPixelFormat format;
    } cases[] = {
        {"pnm/plain_p1.pbm", TPixelFormat::pf1bit},    {"pnm/raw_p4.pbm", TPixelFormat::pf1bit},
        {"pnm/plain1000_p2.pgm", TPixelFormat::pf8bit}, {"pnm/raw1000_p5.pgm", TPixelFormat::pf8bit},
        {"pnm/raw31_p5.pgm", TPixelFormat::pf8bit},     {"pnm/plain_p3.ppm", TPixelFormat::pf24bit},
        {"pnm/raw16_p6.ppm", TPixelFormat::pf24bit},
    };
    for (const auto& c : cases)
        CheckFixture<TPPMGraphic>(c.name, c.format, 1);
}

TEST(PPM, HeaderForms)
{
    const struct {
        const char* data;
        int size;
        int w, h;
        QRgb first, last;
    } cases[] = {
        // Comments anywhere between header fields, any whitespace.
        {"P3\n# c\n2 # w\n1\t#h\n255\n255 0 0  0 0 255\n", -1, 2, 1, qRgb(255, 0, 0), qRgb(0, 0, 255)},
        // Plain bitmap digits need no separators; 1 is black.
        {"P1 3 1 010", -1, 3, 1, qRgb(255, 255, 255), qRgb(255, 255, 255)},
        // Maxval above 255: two bytes a sample, most significant first.
        {"P5 2 1 1000\n\x03\xE8\x01\xF4", 16, 2, 1, qRgb(255, 255, 255), qRgb(128, 128, 128)},
        // A plain sample above maxval counts as maxval.
        {"P2 1 1 15 99", -1, 1, 1, qRgb(255, 255, 255), qRgb(255, 255, 255)},
        // Only the first picture of a multi-picture file.
        {"P5 1 1 255\n\x40P5 1 1 255\n\x80", 25, 1, 1, qRgb(64, 64, 64), qRgb(64, 64, 64)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data);
        TPPMGraphic g;
        ASSERT_NO_THROW(g.LoadFromBytes(c.size < 0 ? QByteArray(c.data) : QByteArray(c.data, c.size)));
        EXPECT_EQ(g.Width(), c.w);
        EXPECT_EQ(g.Height(), c.h);
        QImage img = g.ToDisplayImage();
        EXPECT_EQ(img.pixel(0, 0) | 0xff000000u, c.first);
        EXPECT_EQ(img.pixel(c.w - 1, c.h - 1) | 0xff000000u, c.last);
    }
}

TEST(PPM, RefusesBrokenAndHostileFiles)
{
    testsupport::SmallPixelBudget budget;
    const QByteArray cases[] = {
        "",
        "P7\nWIDTH 1\n",                       // PAM is not one of these formats
        "P6 0 5 255\n",                       // zero size
        "P6 -1 5 255\n",                      // negative size
        "P6 99999999999 5 255\n",             // overflowing size
        "P5 2 2 0\n\0\0\0\0",                 // maxval 0
        "P5 2 2 65536\n\0\0\0\0\0\0\0\0",     // maxval too large
        "P6 60000 60000 255\n\0\0\0",         // claims far more than the file holds
        "P4 8 2\n\xff",                       // raw bitmap one row short
        "P2 2 2 255\n1 2 3",                  // plain graymap one sample short
        "P1 2 1 02",                          // not a bitmap digit
        "P3 1 1 255\n1 x 3",                  // not a number
        "P6 2 1 255",                         // header ends at the raster
    };
    for (const QByteArray& c : cases) {
        QString err = ErrorOf<TPPMGraphic>(c);
        EXPECT_FALSE(err.isEmpty()) << c.constData();
    }
}

TEST(PPM, DamagedCopies)
{
    for (const char* name : {"pnm/raw16_p6.ppm", "pnm/plain_p1.pbm", "pnm/raw1000_p5.pgm"}) {
        SCOPED_TRACE(name);
        CheckDamagedCopies<TPPMGraphic>(testsupport::ReadWholeFile(Fixture(name)), QString(), 150);
    }
}

TEST(PPM, WritesWhatItReadsBack)
{
    TPPMGraphic source;
    const struct {
        const char* file;
        const char* magic;
    } cases[] = {{"pnm/raw_p4.pbm", "P4"}, {"pnm/raw1000_p5.pgm", "P5"}, {"pnm/raw16_p6.ppm", "P6"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TPPMGraphic g;
        g.LoadFromFile(Fixture(c.file));
        QByteArray bytes;
        QBuffer buf(&bytes);
        buf.open(QIODevice::WriteOnly);
        g.SaveToStream(buf);
        EXPECT_TRUE(bytes.startsWith(c.magic));
        TPPMGraphic back;
        back.LoadFromBytes(bytes);
        EXPECT_EQ(back.PixelFormat(), g.PixelFormat());
        EXPECT_EQ(testsupport::MaxChannelDifference(back.ToDisplayImage(), g.ToDisplayImage()), 0);
    }
    // A 32-bit picture is written as a pixmap; an empty one is refused and no file made.
    QImage img(3, 2, QImage::Format_ARGB32);
    img.fill(qRgba(10, 20, 30, 255));
    TPPMGraphic rgba;
    TBitmap b;
    b.SetImage(img, TPixelFormat::pf32bit);
    rgba.Assign(b);
    QTemporaryDir dir;
    rgba.SaveToFile(dir.filePath("x.ppm"));
    TPPMGraphic back;
    back.LoadFromFile(dir.filePath("x.ppm"));
    EXPECT_EQ(back.Pixel(2, 1), RgbToColor(qRgb(10, 20, 30)));
    TPPMGraphic empty;
    EXPECT_THROW(empty.SaveToFile(dir.filePath("empty.ppm")), Exception);
    EXPECT_FALSE(QFile::exists(dir.filePath("empty.ppm")));
}
