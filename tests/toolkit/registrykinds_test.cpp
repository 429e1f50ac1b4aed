// The registry's own GIF and PNG readers: plain bitmaps over the GIF and PNG kinds.
#include "imaging/formats/gifgraphic.h"
#include "imaging/formats/pnggraphic.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "readerchecks.h"

using namespace readerchecks;

TEST(GIFGraphic, FirstFrameAsBitmap)
{
    // Shared files and their references, or the generated ones of the same kind.
    for (const auto& [name, kind] : {std::pair{"nature24bits.gif", "kinds/plain.gif"},
                                     std::pair{"81773-interlaced.gif", "interlaced.gif"},
                                     std::pair{"animated-timer-1fps-repeat-2.gif", "kinds/loop-once.gif"}}) {
        SCOPED_TRACE(name);
        // Picks the shared sample under its own name or else the file of the same kind; the
        // reference below has to follow the same choice.
        REQUIRE_SAMPLE_FILE(path, QString("gif/dotnet-runtime-assets/") + name, QString("gif/") + kind);
        // A shared reference keeps the whole name, as in ref/nature24bits.gif.png. A generated one
        // lies beside its picture with .ref.png added.
        const QString ref = testsupport::HaveSamplePictures()
                                ? testsupport::SamplePicturesDir() + "/gif/dotnet-runtime-assets/ref/" + name + ".png"
                                : path + ".ref.png";
        TGIFGraphic g;
        ASSERT_NO_THROW(g.LoadFromFile(path));
        // The animated sample must report one frame as well, because this kind is a plain bitmap.
        EXPECT_EQ(g.FrameCount(), 1);
        EXPECT_EQ(testsupport::MaxChannelDifference(g.ToDisplayImage(), QImage(ref)), 0);
    }
}

TEST(GIFGraphic, WritesGifAndRefusesBrokenData)
{
    QImage img(6, 4, QImage::Format_RGB32);
    // Columns 0 to 2 are red and 3 to 5 blue. Two colours fit a GIF palette exactly, so the round
    // trip can be held to a difference of 0.
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            img.setPixel(x, y, x < 3 ? qRgb(255, 0, 0) : qRgb(0, 0, 255));
    TBitmap b;
    b.SetImage(img, TPixelFormat::pf24bit);
    TGIFGraphic g;
    g.Assign(b);
    QByteArray bytes;
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    g.SaveToStream(buf);
    // Stops before the version digits, so 87a and 89a are both accepted.
    EXPECT_TRUE(bytes.startsWith("GIF8"));
    TGIFGraphic back;
    back.LoadFromBytes(bytes);
    EXPECT_EQ(testsupport::MaxChannelDifference(back.ToDisplayImage(), img), 0);

    testsupport::SmallPixelBudget budget;
    // No bytes at all, a bare signature, and a real file cut to its first 20 bytes: each must end
    // in an error message.
    for (const QByteArray& bad : {QByteArray(), QByteArray("GIF89a"), bytes.left(20)}) {
        EXPECT_FALSE(ErrorOf<TGIFGraphic>(bad).isEmpty());
    }
}

TEST(PNGGraphic, KeepsTransparencyAndWritesPng)
{
    QImage img(5, 3, QImage::Format_ARGB32);
    // An opaque background with one fully transparent and one partly transparent pixel, which
    // makes the alpha channel necessary when the file is read.
    img.fill(qRgba(0, 128, 255, 255));
    img.setPixel(1, 1, qRgba(255, 255, 0, 0));
    img.setPixel(2, 1, qRgba(255, 0, 0, 100));
    QByteArray png;
    {
        QBuffer buf(&png);
        buf.open(QIODevice::WriteOnly);
        ASSERT_TRUE(img.save(&buf, "PNG"));
    }
    TPNGGraphic g;
    g.LoadFromBytes(png);
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf32bit);
    EXPECT_TRUE(g.AlphaDefined());
    // One level of rounding is allowed for the picture with alpha; the opaque one below has to
    // match exactly.
    EXPECT_LE(testsupport::MaxChannelDifference(g.ToDisplayImage(), img), 1);

    // Written through the PNG kind's conversion from a bitmap, which keeps the colours
    // but not the alpha channel.
    QTemporaryDir dir;
    g.SaveToFile(dir.filePath("x.png"));
    TPNGGraphic back;
    back.LoadFromFile(dir.filePath("x.png"));
    EXPECT_EQ(back.Width(), 5);
    // Looks only at an opaque pixel, since the two transparent ones cannot be expected to survive
    // the loss of alpha.
    EXPECT_EQ(back.Pixel(0, 0), RgbToColor(qRgb(0, 128, 255)));

    // An opaque PNG is a 24-bit bitmap.
    QImage opaque(2, 2, QImage::Format_RGB32);
    opaque.fill(qRgb(1, 2, 3));
    QByteArray png2;
    {
        QBuffer buf(&png2);
        buf.open(QIODevice::WriteOnly);
        ASSERT_TRUE(opaque.save(&buf, "PNG"));
    }
    // g still holds the 32-bit picture, so this load also checks that the pixel format follows the
    // new file.
    g.LoadFromBytes(png2);
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(g.Pixel(1, 1), RgbToColor(qRgb(1, 2, 3)));
    g.SaveToFile(dir.filePath("y.png"));
    back.LoadFromFile(dir.filePath("y.png"));
    EXPECT_EQ(testsupport::MaxChannelDifference(back.ToDisplayImage(), opaque), 0);

    testsupport::SmallPixelBudget budget;
    // The signature takes 8 bytes and the first chunk 25, so a cut at 40 ends inside the header of
    // the chunk after it.
    for (const QByteArray& bad : {QByteArray(), QByteArray("\x89PNG\r\n\x1a\n"), png.left(40)})
        EXPECT_FALSE(ErrorOf<TPNGGraphic>(bad).isEmpty());
}
