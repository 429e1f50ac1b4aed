/*
 * Checks the reading of Dr. Halo CUT pictures against hand-built files, samples and reference
 * decodes. The helpers write the format byte by byte: numbers go into lines, lines into a picture,
 * and colours into a palette file, which one test places beside a picture in a temporary
 * directory. The same small picture serves as the good case, as the source of damaged copies and
 * as input for the refused write. Nothing is shared between the tests except these builders.
 */
#include "imaging/formats/cut.h"
#include "readerchecks.h"

#include <QDir>

using namespace readerchecks;

namespace {

// Low byte first; bits above the sixteenth are lost. 60000 is 0xEA60 and is written as 60 EA.
void Put16(QByteArray& b, int v)
{
    b.append(char(v & 0xFF));
    b.append(char((v >> 8) & 0xFF));
}

// Taking int values allows bytes such as 0x82 to be listed without a narrowing error where char is
// signed.
QByteArray Bytes(std::initializer_list<int> v)
{
    QByteArray b;
    for (int x : v)
        b.append(char(x));
    return b;
}

// Writes a six-byte header and then the lines, each preceded by its byte count. The height is not
// checked against the number of lines, which lets the refusal cases promise more lines than they
// hold.
QByteArray Cut(int w, int h, const QVector<QByteArray>& lines)
{
    QByteArray b;
    Put16(b, w);
    Put16(b, h);
    Put16(b, 0);
    for (const auto& line : lines) {
        Put16(b, int(line.size()));
        b += line;
    }
    return b;
}

// 4 x 3: a run and a literal; a literal cut short by the line end; a run past the width.
QByteArray SmallCut()
{
    // A code byte with the high bit set repeats the next byte; without it that many literal bytes
    // follow, and 0 ends the line. So 82 07 is two pixels of 7 and 02 01 63 gives 1 and 99. The
    // last line asks for six pixels of 3, of which four fit.
    return Cut(4, 3, {Bytes({0x82, 7, 0x02, 1, 99, 0}), Bytes({0x01, 80, 0}), Bytes({0x86, 3, 0})});
}

// A Dr. Halo palette: 40-byte header, colours as 16-bit triples that never straddle a
// 512-byte block.
QByteArray HaloPalette(const QVector<QRgb>& colours, int maxValue)
{
    QByteArray b("AH");
    Put16(b, 0xE3);
    Put16(b, 0);
    b.append(char(0x0A));
    b.append(char(0));
    Put16(b, 0);
    Put16(b, 0);
    // The header stores the highest colour index, not the count: 100 colours give 99. The three
    // maxima after it state which value means full red, green and blue.
    Put16(b, int(colours.size()) - 1);
    Put16(b, maxValue);
    Put16(b, maxValue);
    Put16(b, maxValue);
    b.append("Dr. Halo");
    b.append(QByteArray(12, '\0'));
    for (QRgb c : colours) {
        // Colour 78 would start at 40 + 78 * 6 = 508 and end at 514, across the block border. Four
        // zero bytes are added, and it starts at 512.
        if (b.size() % 512 + 6 > 512)
            b.append(QByteArray(512 - b.size() % 512, '\0'));
        Put16(b, qRed(c));
        Put16(b, qGreen(c));
        Put16(b, qBlue(c));
    }
    return b;
}

// A failed assertion leaves just this helper, not the test that called it. Opening for writing
// empties an existing file, so the palette can be replaced between reads.
void WriteFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(data);
}

TColor Grey(int v) { return RgbToColor(qRgb(v, v, v)); }

} // namespace

TEST(CutTest, SamplePicturesFollowTheManifest)
{
    // A count of zero fails, so an empty manifest cannot pass for success.
    EXPECT_GT(CheckManifestRows<TCUTGraphic>("cut"), 0);
}

TEST(CutTest, SamplesWithoutPaletteMatchAnIndependentDecoder)
{
    // Without the shared set: the generated CUT and ImageMagick's decode of it.
    const bool shared = testsupport::HaveSamplePictures();
    for (const char* name : {"TRU256.CUT", "VENUS.CUT"}) {
        SCOPED_TRACE(name);
        REQUIRE_SAMPLE_FILE(path, QString("cut/devil/") + name, "cut/kinds/grey.cut");
        TCUTGraphic g;
        g.LoadFromFile(path);
        // With the shared samples the reference is kept among the fixtures under the sample's
        // name; otherwise it lies beside the generated picture.
        QImage ref(shared ? QString(TEST_FIXTURES_DIR) + "/cut/" + name + ".imagemagick.png" : path + ".imagemagick.png");
        ASSERT_FALSE(ref.isNull());
        EXPECT_EQ(g.Image().size(), ref.size());
        EXPECT_EQ(testsupport::MaxChannelDifference(g.Image(), ref), 0);
    }
}

TEST(CutTest, RunLengthLinesWithoutPaletteGiveGreyLevels)
{
    TCUTGraphic g;
    g.LoadFromBytes(SmallCut());
    ASSERT_EQ(g.Width(), 4);
    ASSERT_EQ(g.Height(), 3);
    EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
    // The second line codes a single pixel, and the remaining three are expected as 0. The third
    // shows the run of six clipped to the width.
    const int expected[3][4] = {{7, 7, 1, 99}, {80, 0, 0, 0}, {3, 3, 3, 3}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(g.Pixel(x, y), Grey(expected[y][x])) << x << "," << y;
}

TEST(CutTest, PaletteFileBesideThePictureGivesTheColours)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // 100 colours, so the palette crosses its first 512-byte block at colour 78.
    QVector<QRgb> colours;
    for (int i = 0; i < 100; ++i)
        colours.append(qRgb(i * 2, 255 - i * 2, (i * 37) % 256));
    // The picture's name is in lower case and the palette's in upper case, so the palette must be
    // found without regard to case.
    const QString picture = dir.filePath("scene.cut");
    WriteFile(picture, Cut(3, 1, {Bytes({0x03, 1, 78, 99, 0})}));
    WriteFile(dir.filePath("SCENE.PAL"), HaloPalette(colours, 255));
    TCUTGraphic g;
    g.LoadFromFile(picture);
    EXPECT_EQ(g.Pixel(0, 0), RgbToColor(colours[1]));
    EXPECT_EQ(g.Pixel(1, 0), RgbToColor(colours[78]));
    EXPECT_EQ(g.Pixel(2, 0), RgbToColor(colours[99]));

    // Colour values scale by the palette's maximum (a 6-bit VGA palette here).
    WriteFile(dir.filePath("SCENE.PAL"), HaloPalette({qRgb(0, 0, 0), qRgb(63, 21, 0)}, 63));
    // The same object reads again and must take up the new palette. With a maximum of 63, 63
    // becomes 255 and 21 becomes 21 * 255 / 63 = 85.
    g.LoadFromFile(picture);
    EXPECT_EQ(g.Pixel(0, 0), RgbToColor(qRgb(255, 85, 0)));

    // Not a Dr. Halo palette: the grey ramp stands in.
    WriteFile(dir.filePath("SCENE.PAL"), QByteArray(600, 'x'));
    g.LoadFromFile(picture);
    EXPECT_EQ(g.Pixel(1, 0), Grey(78));

    // Read from bytes with no file name: no palette can be found.
    TCUTGraphic h;
    h.LoadFromBytes(Cut(3, 1, {Bytes({0x03, 1, 78, 99, 0})}));
    EXPECT_EQ(h.Pixel(2, 0), Grey(99));
}

TEST(CutTest, BrokenFilesAreRefusedClearly)
{
    // Four bytes are less than the six-byte header. Removing two bytes from the small picture
    // leaves its last line announcing three bytes and holding one. The last case promises 60000
    // lines with no data behind the header.
    const Refusal cases[] = {
        {"zero width", Cut(0, 1, {Bytes({0})}), "Dr. Halo CUT: the picture size 0 x 1 is empty"},
        {"header only", Bytes({4, 0, 3, 0}), "Dr. Halo CUT: the file is truncated"},
        {"missing lines", Cut(4, 3, {Bytes({0x84, 1, 0})}), "Dr. Halo CUT: the file is truncated"},
        {"line length past the end", SmallCut().left(SmallCut().size() - 2), "Dr. Halo CUT: the file is truncated"},
        {"height the file cannot hold", Cut(10, 60000, {}), "Dr. Halo CUT: the file is truncated"},
    };
    CheckRefusals<TCUTGraphic>(cases);
}

TEST(CutTest, DamagedFilesNeverCrash)
{
    CheckDamagedCopies<TCUTGraphic>(SmallCut());
    const QString path = testsupport::SampleFile("cut/devil/VENUS.CUT", "cut/kinds/grey.cut");
    // The sample adds a larger picture when it is available; the built one is tested in either
    // case.
    if (!path.isEmpty())
        CheckDamagedCopies<TCUTGraphic>(testsupport::ReadWholeFile(path));
}

TEST(CutTest, WritingIsRefused)
{
    CheckWriteRefused<TCUTGraphic>(SmallCut(), "Writing Dr. Halo CUT files is not supported");
}
