/*
 * Checks the table that maps file extensions to picture readers, the dialog texts made from it,
 * and loading a file into a picture through it. The expected table is assembled here from groups
 * whose order depends on the program name, and that order matters: texts list the newest entry
 * first, and a lookup returns the newest entry for a repeated extension. The registry is shared by
 * the whole process, so tests that use it fill it for a program first. The last tests cover
 * TOleGraphic, the reader behind the empty extension, which picks its delegate by content.
 */
#include "imaging/errors.h"
#include "imaging/formats/olegraphic.h"
#include "imaging/picture.h"
#include "imaging/registry.h"

#include "imaging/bitmap.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "testsupport.h"

namespace {

// One expected registry entry. The extension has no dot, and an empty one marks the system reader,
// which is registered but left out of the texts.
struct Row {
    const char* ext;
    const char* desc;
    const char* kind;
};

// The groups as the codec components register them, written out here independently.
const Row kGeneralSet[] = {
    {"bmp", "", "TBitmap"},         {"ico", "", "TIcon"},          {"wmf", "", "TMetafile"},
    {"emf", "", "TMetafile"},       {"jfif", "", "TJPEGImage"},    {"jpg", "", "TJPEGImage"},
    {"jpe", "", "TJPEGImage"},      {"jpeg", "", "TJPEGImage"},    {"msk", "", "TBitmap"},
    {"rle", "", "TBitmap"},         {"dib", "", "TBitmap"},        {"tga", "", "TTargaGraphic"},
    {"vst", "", "TTargaGraphic"},   {"vda", "", "TTargaGraphic"},  {"win", "", "TTargaGraphic"},
    {"icb", "", "TTargaGraphic"},   {"tif", "", "TTIFFGraphic"},   {"tiff", "", "TTIFFGraphic"},
    {"fax", "", "TTIFFGraphic"},    {"eps", "", "TEPSGraphic"},    {"pcx", "", "TPCXGraphic"},
    {"pcc", "", "TPCXGraphic"},     {"scr", "", "TPCXGraphic"},    {"rpf", "", "TRLAGraphic"},
    {"rla", "", "TRLAGraphic"},     {"sgi", "", "TSGIGraphic"},    {"rgba", "", "TSGIGraphic"},
    {"rgb", "", "TSGIGraphic"},     {"bw", "", "TSGIGraphic"},     {"psd", "", "TPSDGraphic"},
    {"pdd", "", "TPSDGraphic"},     {"ppm", "", "TPPMGraphic"},    {"pgm", "", "TPPMGraphic"},
    {"pbm", "", "TPPMGraphic"},     {"cel", "", "TAutodeskGraphic"}, {"pic", "", "TAutodeskGraphic"},
    {"pcd", "", "TPCDGraphic"},     {"gif", "", "TGIFGraphic"},    {"cut", "", "TCUTGraphic"},
    {"psp", "", "TPSPGraphic"},     {"pfr", "", "TPSPGraphic"},    {"tub", "", "TPSPGraphic"},
    {"png", "", "TPNGGraphic"},     {"ged", "", "TGEDGraphic"},
    // Registered after all the others, so the older order stays.
    {"webp", "", "TWebPGraphic"},   {"avif", "", "TAVIFGraphic"},  {"heic", "", "THEIFGraphic"},
    {"heif", "", "THEIFGraphic"},   {"jxl", "", "TJXLGraphic"},
};
// gif is also in kGeneralSet with another class, so the place of this group decides which class a
// lookup finds.
const Row kGif[] = {{"gif", "GIF Image", "TGIFImage"}};
const Row kPng[] = {{"png", "Portable Network Graphics", "TPNGObject"}};
const Row kJpeg2000[] = {
    {"jp2", "JPEG 2000 Image", "TJpeg2000Bitmap"},
    {"j2k", "JPEG 2000 Image", "TJpeg2000Bitmap"},
    {"jpc", "JPEG 2000 Image", "TJpeg2000Bitmap"},
};
const Row kSystem[] = {{"", "", "TOleGraphic"}};

// Taking the array by reference lets N be deduced. Rows are added at the end in their given order
// and duplicates are kept, since the registry keeps them too.
template <size_t N>
void Append(std::vector<Row>& out, const Row (&group)[N])
{
    out.insert(out.end(), group, group + N);
}

// The order is the point of this function. With orvanecapture kGif comes after kGeneralSet, so gif
// resolves to TGIFImage; otherwise it comes before, and gif resolves to TGIFGraphic. kPng follows
// the general set in both orders, so png is TPNGObject either way.
std::vector<Row> Expected(const QString& program)
{
    std::vector<Row> rows;
    if (program == "orvanecapture") {
        Append(rows, kGeneralSet);
        Append(rows, kSystem);
        Append(rows, kGif);
        Append(rows, kPng);
        Append(rows, kJpeg2000);
    } else {
        Append(rows, kSystem);
        Append(rows, kGif);
        Append(rows, kGeneralSet);
        Append(rows, kJpeg2000);
        Append(rows, kPng);
    }
    return rows;
}

// Walks the rows backwards, newest registration first, and keeps repeated extensions, so *.gif and
// *.png each appear twice.
QString ExpectedMask(const std::vector<Row>& rows)
{
    QString mask;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        // Tests the first character of the extension, which is the terminator for the system
        // reader's empty one.
        if (!*it->ext)
            continue;
        if (!mask.isEmpty())
            mask += ";";
        mask += QString("*.") + it->ext;
    }
    return mask;
}

// Builds label and pattern pairs divided by bars, newest first, after a leading pair that covers
// the full mask.
QString ExpectedFilter(const std::vector<Row>& rows)
{
    QString pairs;
    int count = 0;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (!*it->ext)
            continue;
        // Counts only the rows written, so a skipped row adds no stray bar at the front or between
        // pairs.
        if (count++)
            pairs += "|";
        // An empty description leaves the label starting with a space: bmp gives " (*.bmp)|*.bmp".
        pairs += QString(it->desc) + " (*." + it->ext + ")|*." + it->ext;
    }
    QString mask = ExpectedMask(rows);
    return "All (" + mask + ")|" + mask + "|" + pairs;
}

void Fill(const QString& program) { FillRegistryForProgram(program); }

// Both names must be tried because the registration order differs. Expected compares against the
// first one, so the spelling has to agree.
const char* kPrograms[] = {"orvanecapture", "pavisk"};

} // namespace

TEST(Registry, EntriesInRegistrationOrder)
{
    for (const char* program : kPrograms) {
        // Filling has to replace what was there: if it added to the table, the second program
        // would find 110 entries and fail the size check.
        Fill(program);
        auto expected = Expected(program);
        auto actual = RegistryEntries();
        // Stops the test on a mismatch, because the loop below indexes both lists up to the
        // expected size.
        ASSERT_EQ(actual.size(), expected.size()) << program;
        // 49 general rows, one GIF, one PNG and three JPEG 2000 make 54 extensions, with gif and
        // png counted twice. This number must change whenever a format is added to the groups.
        ASSERT_EQ(actual.size(), 55u) << "54 extensions and the system reader";
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(QString("%1 entry %2").arg(program).arg(i).toStdString());
            EXPECT_EQ(actual[i].extension, QString(expected[i].ext));
            EXPECT_EQ(actual[i].description, QString(expected[i].desc));
            // A null reader has to end the test here, as the next line calls through it.
            ASSERT_NE(actual[i].reader, nullptr);
            EXPECT_EQ(actual[i].reader->ClassName(), QString(expected[i].kind));
        }
    }
}

TEST(Registry, MaskAndFilterTexts)
{
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        Fill(program);
        auto rows = Expected(program);
        EXPECT_EQ(RegisteredExtensionMask(), ExpectedMask(rows));
        EXPECT_EQ(RegisteredFormatFilter(), ExpectedFilter(rows));
        // The empty extension never shows.
        EXPECT_FALSE(RegisteredExtensionMask().contains("*.;"));
        // Covers an empty extension at the end of the mask, where no semicolon would follow the
        // dot.
        EXPECT_FALSE(RegisteredExtensionMask().endsWith("*."));
        EXPECT_TRUE(RegisteredFormatFilter().contains("Portable Network Graphics (*.png)|*.png"));
        // ged has no description, so its label is only the space and the pattern in brackets.
        EXPECT_TRUE(RegisteredFormatFilter().contains("| (*.ged)|*.ged|"));
    }
    // The ends of the texts as the programs show them.
    Fill("orvanecapture");
    // Written out by hand, so a mistake shared by ExpectedMask and the registry would still show.
    // The second *.png comes from the general set.
    EXPECT_TRUE(RegisteredExtensionMask().startsWith("*.jpc;*.j2k;*.jp2;*.png;*.gif;*.jxl;*.heif;*.heic;*.avif;*.webp;*.ged;*.png;*.tub;"));
    EXPECT_TRUE(RegisteredExtensionMask().endsWith(";*.jfif;*.emf;*.wmf;*.ico;*.bmp"));
    EXPECT_TRUE(RegisteredFormatFilter().endsWith("| (*.bmp)|*.bmp"));
    Fill("pavisk");
    EXPECT_TRUE(RegisteredExtensionMask().startsWith("*.png;*.jpc;*.j2k;*.jp2;*.jxl;*.heif;*.heic;*.avif;*.webp;*.ged;*.png;"));
    // For pavisk the GIF group is registered right after the system reader, which has no
    // extension, so *.gif closes the mask.
    EXPECT_TRUE(RegisteredExtensionMask().endsWith(";*.emf;*.wmf;*.ico;*.bmp;*.gif"));
    EXPECT_TRUE(RegisteredFormatFilter().endsWith("|GIF Image (*.gif)|*.gif"));
}

TEST(Registry, Lookups)
{
    // Case is ignored, but the match is otherwise exact: ".gif" with its dot, the beginning "tg"
    // of tga, and "jpeg2000", which merely starts like jpeg, find nothing. The gif rows differ by
    // program because of the registration order.
    const struct {
        const char* program;
        const char* ext;
        const char* kind; // nullptr: none
    } cases[] = {
        {"orvanecapture", "gif", "TGIFImage"},    {"orvanecapture", "GIF", "TGIFImage"},
        {"pavisk", "gif", "TGIFGraphic"},         {"pavisk", "Gif", "TGIFGraphic"},
        {"orvanecapture", "png", "TPNGObject"},   {"pavisk", "PNG", "TPNGObject"},
        {"orvanecapture", "jpe", "TJPEGImage"},   {"pavisk", "jpe", "TJPEGImage"},
        {"orvanecapture", "psd", "TPSDGraphic"},  {"pavisk", "pdd", "TPSDGraphic"},
        {"orvanecapture", "JP2", "TJpeg2000Bitmap"}, {"pavisk", "rgba", "TSGIGraphic"},
        {"orvanecapture", "", "TOleGraphic"},     {"pavisk", "", "TOleGraphic"},
        {"orvanecapture", "txt", nullptr},        {"pavisk", ".gif", nullptr},
        {"orvanecapture", "tg", nullptr},         {"pavisk", "jpeg2000", nullptr},
        {"orvanecapture", "WebP", "TWebPGraphic"}, {"pavisk", "webp", "TWebPGraphic"},
        {"orvanecapture", "HEIC", "THEIFGraphic"}, {"pavisk", "heif", "THEIFGraphic"},
        {"orvanecapture", "avif", "TAVIFGraphic"}, {"pavisk", "jxl", "TJXLGraphic"},
    };
    for (const auto& c : cases) {
        // The rows alternate between programs, so the registry is refilled for each one.
        Fill(c.program);
        TGraphicClass kind = FindGraphicClassByExtension(c.ext);
        // A missing class becomes the text none, so a failure prints readable names on both sides
        // and no null is dereferenced.
        QString got = kind ? kind->ClassName() : QString("none");
        EXPECT_EQ(got, QString(c.kind ? c.kind : "none")) << c.program << " " << c.ext;
    }
}

namespace {

// The smallest PSD: 2 x 1 RGB, raw data.
QByteArray TinyPsd()
{
    QByteArray d("8BPS");
    // PSD numbers are stored high byte first, and be32 writes its upper half first through the
    // same helper.
    auto be16 = [&](int v) { d += char(v >> 8); d += char(v); };
    auto be32 = [&](uint32_t v) { be16(int(v >> 16)); be16(int(v & 0xffff)); };
    be16(1);
    d += QByteArray(6, 0);
    be16(3);
    be32(1); // height
    be32(2); // width
    be16(8);
    be16(3);
    // Three section lengths of zero, so the sections are empty and the image data follows
    // directly.
    be32(0);
    be32(0);
    be32(0);
    be16(0);
    // Planes are stored one after another, not pixel by pixel. Reading down the columns gives FF
    // 00 00 and 00 FF 00, a red pixel and then a green one.
    d += QByteArray("\xff\x00", 2); // red plane
    d += QByteArray("\x00\xff", 2); // green
    d += QByteArray("\x00\x00", 2); // blue
    return d;
}

// The file is closed when f goes out of scope, so the bytes are on disk before the caller loads
// them. A failed ASSERT_TRUE leaves only this helper, not the calling test.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// A picture that already holds a 3 x 2 bitmap and counts its change notices, so a test can tell
// replaced contents from kept ones.
struct Holder {
    TTntPicture picture;
    int changes = 0;
    Holder()
    {
        QImage img(3, 2, QImage::Format_RGB32);
        img.fill(Qt::blue);
        TBitmap b;
        b.SetImage(img, TPixelFormat::pf24bit);
        picture.SetGraphic(&b);
        // Attached after SetGraphic, so the setup is not counted. The handler captures this, so a
        // Holder has to stay where it was constructed.
        picture.OnChange = [this] { ++changes; };
    }
    TGraphic* Graphic() const { return picture.Graphic(); }
};

} // namespace

TEST(Registry, LoadFromFileByRegistryReadsUnfixedExtensions)
{
    QTemporaryDir dir;
    Fill("orvanecapture");

    Holder psd;
    WriteFile(dir.filePath("image.psd"), TinyPsd());
    LoadFromFileByRegistry(&psd.picture, dir.filePath("image.psd"));
    ASSERT_NE(psd.Graphic(), nullptr);
    EXPECT_EQ(psd.Graphic()->ClassName(), "TPSDGraphic");
    EXPECT_EQ(psd.picture.Width(), 2);
    // A successful load must report exactly one change, not one for each internal step.
    EXPECT_EQ(psd.changes, 1);
    auto* bitmap = dynamic_cast<TBitmap*>(psd.Graphic());
    ASSERT_NE(bitmap, nullptr);
    // TColor keeps red in the lowest byte, so 0x0000FF is red and 0x00FF00 is green.
    EXPECT_EQ(bitmap->Pixel(0, 0), TColor(0x0000FF));
    EXPECT_EQ(bitmap->Pixel(1, 0), TColor(0x00FF00));

    // A name without an extension goes to the system reader, which goes by content.
    Holder ole;
    QImage img(5, 4, QImage::Format_RGB32);
    img.fill(Qt::red);
    // The format is named because the file name has no suffix from which QImage could choose one.
    ASSERT_TRUE(img.save(dir.filePath("noext"), "BMP"));
    LoadFromFileByRegistry(&ole.picture, dir.filePath("noext"));
    ASSERT_NE(ole.Graphic(), nullptr);
    EXPECT_EQ(ole.Graphic()->ClassName(), "TOleGraphic");
    EXPECT_EQ(ole.picture.Width(), 5);
    EXPECT_EQ(ole.picture.Height(), 4);
    auto* delegate = static_cast<TOleGraphic*>(ole.Graphic())->Delegate();
    ASSERT_NE(delegate, nullptr);
    EXPECT_EQ(delegate->ClassName(), "TBitmap");
}

TEST(Registry, LoadFromFileByRegistryFailureKeepsTheHolder)
{
    QTemporaryDir dir;
    // The unknown-extension message must quote the suffix as typed, .TXT included, although
    // lookups ignore case. The broken PSD is cut at 30 bytes: 26 bytes of header and the first
    // section length remain, but no pixels.
    const struct {
        const char* program;
        const char* name;
        QByteArray content;
        const char* message; // exact text, or empty for the reader's own error
    } cases[] = {
        {"orvanecapture", "notes.txt", "hello", "Unknown picture file extension (.txt)"},
        {"pavisk", "NOTES.TXT", "hello", "Unknown picture file extension (.TXT)"},
        {"orvanecapture", "broken.psd", TinyPsd().left(30), ""},
        {"pavisk", "empty.sgi", QByteArray(), ""},
        {"orvanecapture", "plain", "not a picture at all", ""},
        {"pavisk", "missing.ppm", QByteArray(), ""}, // not written: cannot open
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fill(c.program);
        if (QString(c.name) != "missing.ppm")
            WriteFile(dir.filePath(c.name), c.content);
        Holder h;
        // The same pointer afterwards proves that the old graphic was kept, not swapped for an
        // equal one.
        TGraphic* before = h.Graphic();
        try {
            LoadFromFileByRegistry(&h.picture, dir.filePath(c.name));
            ADD_FAILURE() << "no error";
        } catch (const Exception& e) {
            // With an empty expected text, any non-empty message is accepted.
            if (*c.message)
                EXPECT_EQ(e.Message(), QString(c.message));
            else
                EXPECT_FALSE(e.Message().isEmpty());
        }
        EXPECT_EQ(h.Graphic(), before);
        EXPECT_EQ(h.changes, 0);
        EXPECT_EQ(h.picture.Width(), 3);
        EXPECT_EQ(h.Graphic()->ClassName(), "TBitmap");
    }
}

TEST(OleGraphic, SniffsContentNotName)
{
    auto sniff = [](const QByteArray& d) {
        TGraphicClass k = TOleGraphic::SniffKind(d);
        return k ? k->ClassName() : QString("none");
    };
    // An enhanced metafile is recognised by more than its first byte: this one starts with 1 and
    // has its signature at offset 40, ending exactly at 44 bytes.
    QByteArray emf(44, 0);
    emf[0] = 1;
    emf.replace(40, 4, " EMF");
    EXPECT_EQ(sniff("BM" + QByteArray(60, 0)), "TBitmap");
    EXPECT_EQ(sniff(QByteArray("\xff\xd8\xff\xe0", 4)), "TJPEGImage");
    EXPECT_EQ(sniff("GIF89a..."), "TGIFImage");
    EXPECT_EQ(sniff("GIF87a..."), "TGIFImage");
    // The lengths are explicit because these headers contain zero bytes. An icon and a cursor
    // differ only in the third byte, 1 against 2.
    EXPECT_EQ(sniff(QByteArray("\0\0\1\0\1\0", 6)), "TIcon");
    EXPECT_EQ(sniff(QByteArray("\0\0\2\0\1\0", 6)), "none"); // a cursor
    EXPECT_EQ(sniff(QByteArray("\xd7\xcd\xc6\x9a", 4)), "TMetafile");
    EXPECT_EQ(sniff(QByteArray("\1\0\x09\0\0\3", 6)), "TMetafile");
    EXPECT_EQ(sniff(emf), "TMetafile");
    // PNG has a registered reader, yet sniffing does not offer it, so the load below is refused
    // and must leave the object empty.
    EXPECT_EQ(sniff("\x89PNG\r\n\x1a\n"), "none");
    EXPECT_EQ(sniff(""), "none");

    TOleGraphic g;
    EXPECT_THROW(g.LoadFromBytes("\x89PNG\r\n\x1a\n"), EInvalidGraphic);
    EXPECT_TRUE(g.Empty());
}

TEST(OleGraphic, DrawsAndCopiesItsDelegate)
{
    QImage img(4, 3, QImage::Format_RGB32);
    img.fill(QColor(10, 200, 30));
    QByteArray bmp;
    {
        QBuffer buf(&bmp);
        buf.open(QIODevice::WriteOnly);
        ASSERT_TRUE(img.save(&buf, "BMP"));
    }
    TOleGraphic g;
    g.LoadFromBytes(bmp);
    // The checks draw the clone, not the original, so a clone that lost its delegate would fail
    // them.
    auto copy = g.Clone();
    EXPECT_EQ(copy->Width(), 4);
    QImage out(4, 3, QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the image is read.
        QPainter p(&out);
        copy->Draw(p, QRectF(0, 0, 4, 3));
    }
    // The canvas started transparent, and qRgb has full alpha, so this checks the opacity as well
    // as the colour.
    EXPECT_EQ(out.pixel(2, 1), qRgb(10, 200, 30));
    // A bitmap takes the delegate's pixels.
    TBitmap b;
    b.Assign(g);
    EXPECT_EQ(b.Width(), 4);
    EXPECT_EQ(b.Pixel(0, 0), RgbToColor(qRgb(10, 200, 30)));
    // Writing gives back the bytes read.
    QByteArray written;
    QBuffer out2(&written);
    out2.open(QIODevice::WriteOnly);
    g.SaveToStream(out2);
    EXPECT_EQ(written, bmp);
}
