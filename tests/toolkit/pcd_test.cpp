#include "imaging/formats/pcd.h"
#include "readerchecks.h"

using namespace readerchecks;

namespace {

constexpr int kW = 768, kH = 512;
constexpr int kBase = 0x30000;

// A minimal image pack: the signature, the orientation byte and a Base image of one
// luma value with neutral chroma, except for one bright pixel at the stored top-left.
QByteArray SyntheticPack(int orientationByte, int luma = 100)
{
    QByteArray b(kBase + kW * 3 * (kH / 2) + 2048, '\0');
    memcpy(b.data() + 0x800, "PCD_IPI", 7);
    b[0x0E02] = char(orientationByte);
    for (int pair = 0; pair < kH / 2; ++pair) {
        char* block = b.data() + kBase + pair * kW * 3;
        memset(block, luma, 2 * kW);
        memset(block + 2 * kW, 156, kW / 2);          // C1 neutral
        memset(block + 2 * kW + kW / 2, 137, kW / 2); // C2 neutral
    }
    b[kBase] = char(180);
    return b;
}

} // namespace

TEST(PcdTest, SamplePicturesFollowTheManifest)
{
    EXPECT_GT(CheckManifestRows<TPCDGraphic>("pcd"), 0);
}

TEST(PcdTest, ColoursMatchAnIndependentDecoder)
{
    // Without the shared set: ImageMagick's image pack of the generated photo, and Pillow's decode.
    REQUIRE_SAMPLE_FILE(path, "pcd/pillow/hopper.pcd", "pcd/kinds/photo.pcd");
    TPCDGraphic g;
    g.LoadFromFile(path);
    QImage ref(testsupport::HaveSamplePictures() ? QString(TEST_FIXTURES_DIR) + "/pcd/hopper.pcd.pillow.png"
                                                 : path + ".pillow.png");
    ASSERT_FALSE(ref.isNull());
    EXPECT_EQ(g.Image().size(), ref.size());
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf24bit);
    // Pillow interpolates the chroma; the levels agree within a few steps.
    EXPECT_LE(testsupport::MaxChannelDifference(g.Image(), ref), 4);
}

TEST(PcdTest, NeutralChromaGivesGreyScaledLuma)
{
    TPCDGraphic g;
    g.LoadFromBytes(SyntheticPack(0, 100));
    ASSERT_EQ(g.Width(), kW);
    ASSERT_EQ(g.Height(), kH);
    // PhotoYCC luma 100 is 100 x 1.3584 = 135.8 on the RGB scale; 180 is past white.
    EXPECT_EQ(g.Pixel(10, 10), RgbToColor(qRgb(136, 136, 136)));
    EXPECT_EQ(g.Pixel(0, 0), RgbToColor(qRgb(245, 245, 245)));
}

TEST(PcdTest, OrientationTurnsThePicture)
{
    // The orientation's low two bits count quarter turns counter-clockwise; the stored
    // top-left corner therefore lands in a different corner for each.
    struct Case {
        int byte;
        int width, height;
        int markX, markY;
    };
    const Case cases[] = {
        {0x00, kW, kH, 0, 0},
        {0x01, kH, kW, 0, kW - 1},
        {0x02, kW, kH, kW - 1, kH - 1},
        {0x03, kH, kW, kH - 1, 0},
        {0xF5, kH, kW, 0, kW - 1}, // higher bits are not the orientation
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.byte);
        TPCDGraphic g;
        g.LoadFromBytes(SyntheticPack(c.byte));
        ASSERT_EQ(g.Width(), c.width);
        ASSERT_EQ(g.Height(), c.height);
        EXPECT_EQ(g.Pixel(c.markX, c.markY), RgbToColor(qRgb(245, 245, 245)));
    }
}

TEST(PcdTest, PortraitSampleIsTheLandscapeTurnedLeft)
{
    REQUIRE_SAMPLE_FILE(path, "pcd/pillow/hopper.pcd", "pcd/kinds/photo.pcd");
    QByteArray data = testsupport::ReadWholeFile(path);
    TPCDGraphic landscape, portrait;
    landscape.LoadFromBytes(data);
    data[0x0E02] = 1;
    portrait.LoadFromBytes(data);
    ASSERT_EQ(portrait.Width(), 512);
    ASSERT_EQ(portrait.Height(), 768);
    // Turned counter-clockwise: portrait (x, y) shows landscape (767 - y, x).
    for (auto [x, y] : {std::pair{0, 0}, {511, 0}, {0, 767}, {200, 300}, {511, 767}})
        EXPECT_EQ(portrait.Pixel(x, y), landscape.Pixel(767 - y, x)) << x << "," << y;
}

TEST(PcdTest, OtherFilesAreRefusedClearly)
{
    QByteArray pack = SyntheticPack(0);
    QByteArray noSignature = pack;
    noSignature[0x800] = 'X';
    const Refusal cases[] = {
        {"empty", QByteArray(), "Not a Kodak Photo CD image pack"},
        {"no signature", noSignature, "Not a Kodak Photo CD image pack"},
        {"overview pack size", pack.left(0x30000 + 100),
         "Kodak Photo CD: the file is truncated before the end of its base image"},
    };
    CheckRefusals<TPCDGraphic>(cases);
}

TEST(PcdTest, DamagedFilesNeverCrash)
{
    CheckDamagedCopies<TPCDGraphic>(SyntheticPack(1));
}

TEST(PcdTest, WritingIsRefused)
{
    CheckWriteRefused<TPCDGraphic>(SyntheticPack(0), "Writing Kodak Photo CD files is not supported");
}
