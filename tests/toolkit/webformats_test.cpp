// WebP, AVIF, HEIF and JPEG XL on files Debian's own encoders made in the build: decoded
// against the formats' own decoders (exactly where the file is lossless), alpha, animation
// frames and durations, the eight stored orientations of HEIF and AVIF, the WebP stand-in
// against the full picture, and refusals.
#include "damagedcopies.h"
#include "readerchecks.h"
#include "testsupport.h"

#include "imaging/errors.h"
#include "imaging/formats/avif.h"
#include "imaging/formats/heif.h"
#include "imaging/formats/jxl.h"
#include "imaging/formats/webp.h"
#include "imaging/pixelbudget.h"
#include "imaging/previewgraphic.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <functional>
#include <gtest/gtest.h>

namespace {

struct Format {
    const char* folder;
    std::function<std::unique_ptr<TBitmap>()> make;
    const char* prefix; // how the reader's errors begin
    const char* writeRefusal;
};

const Format kFormats[] = {
    {"webp", [] { return std::make_unique<TWebPGraphic>(); }, "WebP: ",
     "WebP pictures cannot be written; save the picture in another format"},
    {"avif", [] { return std::make_unique<TAVIFGraphic>(); }, "AVIF: ",
     "AVIF pictures cannot be written; save the picture in another format"},
    {"heif", [] { return std::make_unique<THEIFGraphic>(); }, "HEIF: ",
     "HEIF pictures cannot be written; save the picture in another format"},
    {"jxl", [] { return std::make_unique<TJXLGraphic>(); }, "JPEG XL: ",
     "JPEG XL pictures cannot be written; save the picture in another format"},
};

QVector<testsupport::ManifestRow> Rows(const char* folder)
{
    QVector<testsupport::ManifestRow> out;
    for (const auto& r : testsupport::ReadManifestOf(testsupport::GeneratedSamplesDir()))
        if (r.format == QLatin1String(folder))
            out.append(r);
    return out;
}

#define REQUIRE_ROWS(rows, folder)                                                                 \
    const auto rows = Rows(folder);                                                                \
    if (rows.isEmpty())                                                                            \
        GTEST_SKIP() << "no generated " << folder << " files in " << GENERATED_SAMPLES_DIR         \
                     << " (make_samples.py needs Pillow and the format's encoder: scripts/deps.sh test)"

QImage Rendered(const TGraphic& g)
{
    QImage out(g.Width(), g.Height(), QImage::Format_ARGB32);
    out.fill(Qt::transparent);
    QPainter p(&out);
    g.Draw(p, QRectF(0, 0, g.Width(), g.Height()));
    return out;
}

class WebFormats : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        static int argc = 1;
        static char name[] = "webformats_test";
        static char* argv[] = {name, nullptr};
        if (!QGuiApplication::instance())
            new QGuiApplication(argc, argv);
    }
};

TEST_F(WebFormats, DecodeAsTheirOwnDecodersDo)
{
    for (const Format& f : kFormats) {
        const auto rows = Rows(f.folder);
        if (rows.isEmpty()) {
            ADD_FAILURE() << "no generated " << f.folder << " files (make_samples.py needs Pillow and the encoder)";
            continue;
        }
        int orientations = 0;
        for (const auto& row : rows) {
            if (row.expected != "ok")
                continue;
            SCOPED_TRACE(row.FullPath().toStdString());
            auto k = f.make();
            ASSERT_NO_THROW(k->LoadFromFile(row.FullPath()));
            EXPECT_EQ(QSize(k->Width(), k->Height()), QSize(row.width, row.height));
            const bool alpha = row.notes.contains("alpha") || row.notes.contains("animation");
            EXPECT_EQ(k->PixelFormat(), alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit);
            EXPECT_EQ(k->AlphaDefined(), alpha);
            QImage ref(row.ReferencePath());
            ASSERT_FALSE(ref.isNull()) << row.reference.toStdString();
            ASSERT_EQ(ref.size(), QSize(k->Width(), k->Height()));
            // The references are the same libraries' decodes, or the pixels themselves where
            // the file is lossless.
            const int tolerance = 0;
            EXPECT_LE(testsupport::MaxChannelDifference(k->ToDisplayImage(), ref), tolerance);
            // Drawing goes through premultiplied pixels, which round half-transparent ones.
            EXPECT_LE(testsupport::MaxChannelDifference(Rendered(*k), ref), tolerance + (alpha ? 1 : 0));
            if (row.notes.startsWith("orientation")) {
                ++orientations;
                const int o = row.notes.mid(12, 1).toInt();
                EXPECT_EQ(k->Width() < k->Height(), o >= 5) << "a quarter turn makes the drawing portrait";
            }
        }
        if (QLatin1String(f.folder) == "heif" || QLatin1String(f.folder) == "avif") {
            EXPECT_EQ(orientations, 8) << f.folder;
        }
    }
}

// The quick stand-in the viewer shows while stepping through WebP photos is the full
// picture in small: turned upright by the EXIF orientation and converted from its profile
// to sRGB as the full decode is. Each quadrant of the drawing has its own flat colour, so a
// stand-in turned or mirrored wrongly, or left in the file's colours, differs by tens of
// levels where the two agree within a few.
TEST_F(WebFormats, WebPStandInIsTurnedAndConvertedLikeTheFullPicture)
{
    const QString folder = testsupport::GeneratedSamplesDir() + QStringLiteral("/standin/");
    for (const char* name : {"orientation-6.webp", "orientation-8.webp", "p3.webp", "p3-orientation-6.webp"}) {
        SCOPED_TRACE(name);
        const QString path = folder + QLatin1String(name);
        if (!QFile::exists(path)) {
            ADD_FAILURE() << "no standin/" << name << " (make_samples.py needs Pillow with WebP)";
            continue;
        }
        const QByteArray data = testsupport::ReadWholeFile(path);
        TWebPGraphic full;
        full.LoadFromBytes(data);
        ASSERT_EQ(QSize(full.Width(), full.Height()), QSize(2400, 1800));
        // Shown at a quarter of its size, as in a window smaller than the photo.
        std::unique_ptr<TGraphic> quick = full.QuickPreview(data, [](int w, int h) { return QSize(w / 4, h / 4); });
        ASSERT_TRUE(quick);
        ASSERT_TRUE(quick->InheritsFrom(TPreviewGraphic::StaticClass()));
        EXPECT_EQ(QSize(quick->Width(), quick->Height()), QSize(2400, 1800));
        const QImage small = static_cast<const TPreviewGraphic&>(*quick).Image().convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(small.width() * 3, small.height() * 4) << "the stand-in is upright";
        ASSERT_GE(small.width(), 600);
        const QImage scaled = full.ToDisplayImage().scaled(small.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // Inside each quadrant, away from the seams the two scalings blur differently.
        const int qw = small.width() / 2, qh = small.height() / 2, margin = 8;
        for (const QPoint corner : {QPoint(0, 0), QPoint(qw, 0), QPoint(0, qh), QPoint(qw, qh)}) {
            const QRect inside = QRect(corner, QSize(qw, qh)).adjusted(margin, margin, -margin, -margin);
            SCOPED_TRACE(corner.x());
            SCOPED_TRACE(corner.y());
            EXPECT_LE(testsupport::MaxChannelDifference(small.copy(inside), scaled.copy(inside)), 6);
        }
    }
}

// Saturated colours, edges and noise, so that conversions clip and chroma placement shows.
QImage Colourful(int width, int height, bool deep)
{
    QImage img(width, height, deep ? QImage::Format_RGBX64 : QImage::Format_RGB888);
    QRandomGenerator rng(7);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int noise = int(rng.bounded(17)) - 8;
            const int r = std::clamp(x * 300 / width - 20 + noise, 0, 255);
            const int g = std::clamp(y * 300 / height - 20 - noise, 0, 255);
            const int b = ((x / 7 + y / 5) % 3) ? 255 - r : 0;
            img.setPixelColor(x, y, QColor(r, g, b));
        }
    return img;
}

bool RunTool(const QString& tool, const QStringList& args)
{
    QProcess p;
    p.start(tool, args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The single picture heif-enc writes, with a colour box of the given matrix and range added
// to its properties (heif-enc itself writes none).
QByteArray WithColourBox(QByteArray f, int matrix, bool fullRange)
{
    const auto grow = [&](const char* type, int by) {
        const qsizetype at = f.indexOf(type) - 4;
        qToBigEndian<uint32_t>(qFromBigEndian<uint32_t>(f.constData() + at) + by, f.data() + at);
        return at;
    };
    // Primaries BT.709, transfer sRGB.
    QByteArray colr("\0\0\0\x13" "colrnclx" "\0\x01\0\x0d", 16);
    colr += char(0) + QByteArray(1, char(matrix)) + char(fullRange ? 0x80 : 0);
    const int properties = 3; // hvcC, ispe, pixi
    const qsizetype ipco = grow("ipco", colr.size());
    f.insert(ipco + qFromBigEndian<uint32_t>(f.constData() + ipco) - colr.size(), colr);
    // One item: its association count, then one byte an association.
    const qsizetype entry = f.indexOf("ipma") + 4 + 4 + 4 + 2;
    const int count = uchar(f[entry]);
    f[entry] = char(count + 1);
    f.insert(entry + 1 + count, char(0x80 | (properties + 1)));
    grow("ipma", 1);
    grow("iprp", colr.size() + 1);
    grow("meta", colr.size() + 1);
    // The picture's data moved along: its base offset (4 bytes, after the table's head and
    // the item's number and data reference).
    const qsizetype base = f.indexOf("iloc") + 4 + 4 + 2 + 2 + 2 + 2;
    qToBigEndian<uint32_t>(qFromBigEndian<uint32_t>(f.constData() + base) + colr.size() + 1, f.data() + base);
    return f;
}

TEST_F(WebFormats, HeifPicturesOfEveryLayoutDecodeAsHeifConvertDoes)
{
    if (QStandardPaths::findExecutable("heif-enc").isEmpty() || QStandardPaths::findExecutable("heif-convert").isEmpty())
        GTEST_SKIP() << "heif-enc and heif-convert are not installed (libheif-examples)";
    // Plain pictures are converted by the reader itself, which must match libheif's own
    // conversion; grids, deeper samples and matrices it does not take go through libheif.
    const struct {
        const char* what;
        QSize size;
        bool deep;
        QStringList args;
        // heif-convert writes deeper samples to a 16-bit PNG, which is read rounded.
        int tolerance = 0;
        int boxMatrix = -1; // a colour box added, which wins over the stream's own numbers
        bool boxFullRange = true;
    } cases[] = {
        {"4:2:0, coded larger and cropped", {642, 482}, false, {}},
        {"4:2:2", {322, 242}, false, {"-p", "chroma=422"}},
        {"4:4:4", {162, 122}, false, {"-p", "chroma=444"}},
        {"limited range", {162, 122}, false, {"-p", "x265:range=limited"}},
        {"BT.709 matrix", {162, 122}, false, {"-p", "x265:colormatrix=bt709"}},
        {"BT.2020 matrix, limited range, 4:2:2", {162, 122}, false,
         {"-p", "x265:colormatrix=bt2020nc", "-p", "x265:range=limited", "-p", "chroma=422"}},
        {"red, green and blue coded as they are", {162, 122}, false,
         {"-p", "x265:colormatrix=gbr", "-p", "chroma=444"}},
        {"odd size, a grid of one tile", {37, 23}, false, {}},
        {"10-bit", {162, 122}, true, {"-b", "10"}, 1},
        {"colour box of BT.709, limited range", {162, 122}, false, {}, 0, 1, false},
        {"colour box of a matrix made from the primaries", {162, 122}, false, {}, 0, 12, true},
    };
    QTemporaryDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QString source = dir.filePath(QStringLiteral("source.png"));
        const QString file = dir.filePath(QStringLiteral("picture.heic"));
        const QString reference = dir.filePath(QStringLiteral("reference.png"));
        ASSERT_TRUE(Colourful(c.size.width(), c.size.height(), c.deep).save(source));
        ASSERT_TRUE(RunTool("heif-enc", QStringList{"-q", "50"} + c.args + QStringList{source, "-o", file}));
        if (c.boxMatrix >= 0) {
            QFile out(file);
            const QByteArray patched = WithColourBox(testsupport::ReadWholeFile(file), c.boxMatrix, c.boxFullRange);
            ASSERT_TRUE(out.open(QIODevice::WriteOnly) && out.write(patched) == patched.size());
        }
        ASSERT_TRUE(RunTool("heif-convert", {file, reference}));
        const QImage ref = QImage(reference).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(ref.size(), c.size);
        THEIFGraphic k;
        ASSERT_NO_THROW(k.LoadFromFile(file));
        EXPECT_EQ(k.PixelFormat(), TPixelFormat::pf24bit);
        ASSERT_EQ(QSize(k.Width(), k.Height()), c.size);
        EXPECT_LE(testsupport::MaxChannelDifference(k.ToDisplayImage(), ref), c.tolerance);
    }
}

TEST_F(WebFormats, HeifStreamDeeperThanItsConfigurationSaysIsRefused)
{
    if (QStandardPaths::findExecutable("heif-enc").isEmpty())
        GTEST_SKIP() << "heif-enc is not installed (libheif-examples)";
    // A 10-bit stream whose decoder configuration claims 8-bit samples: the decoder then
    // hands over a picture of twice the bytes the reader would convert.
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("source.png")), file = dir.filePath(QStringLiteral("deep.heic"));
    ASSERT_TRUE(Colourful(162, 122, true).save(source));
    ASSERT_TRUE(RunTool("heif-enc", {"-q", "50", "-b", "10", source, "-o", file}));
    QByteArray bytes = testsupport::ReadWholeFile(file);
    const qsizetype config = bytes.indexOf("hvcC");
    ASSERT_GT(config, 0);
    ASSERT_EQ(bytes[config + 4 + 17] & 7, 2) << "10-bit luma";
    bytes[config + 4 + 17] = char(bytes[config + 4 + 17] & ~7);
    bytes[config + 4 + 18] = char(bytes[config + 4 + 18] & ~7);
    EXPECT_EQ(readerchecks::ErrorOf<THEIFGraphic>(bytes), "HEIF: the decoded picture does not match its header");
}

TEST_F(WebFormats, AnimationsKeepTheirFramesDurationsAndLoop)
{
    for (const char* rel : {"webp/animated.webp", "jxl/animated.jxl"}) {
        const QString path = testsupport::GeneratedSamplesDir() + "/" + rel;
        if (!QFile::exists(path)) {
            ADD_FAILURE() << "no " << rel << " (make_samples.py needs Pillow and the encoder)";
            continue;
        }
        SCOPED_TRACE(rel);
        std::unique_ptr<TAnimatedBitmap> a;
        if (QString(rel).endsWith("webp"))
            a = std::make_unique<TWebPGraphic>();
        else
            a = std::make_unique<TJXLGraphic>();
        a->LoadFromFile(path);
        ASSERT_EQ(a->FrameCount(), 3);
        EXPECT_TRUE(a->Animated());
        EXPECT_EQ(a->LoopCount(), 0);
        EXPECT_FALSE(a->Animate()) << "a new picture shows its first frame until asked to play";
        const int durations[] = {80, 200, 120};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(a->Frame(i).DurationMs, durations[i]);
            QImage frame(path + QStringLiteral(".frame%1.png").arg(i));
            ASSERT_FALSE(frame.isNull());
            EXPECT_EQ(testsupport::MaxChannelDifference(a->Frame(i).Image, frame), 0);
            a->SetCurrentFrame(i);
            EXPECT_EQ(testsupport::MaxChannelDifference(Rendered(*a), frame), 0) << "the current frame draws";
            EXPECT_EQ(a->FrameDelayMs(i), durations[i]);
            a->SetAnimationSpeed(200);
            EXPECT_EQ(a->FrameDelayMs(i), durations[i] / 2);
            a->SetAnimationSpeed(100);
        }
        // The bitmap every conversion sees is the first frame.
        EXPECT_EQ(testsupport::MaxChannelDifference(a->ToDisplayImage(), a->Frame(0).Image), 0);
        // Endless: the last frame leads back to the first.
        EXPECT_TRUE(a->AdvanceFrame());
        EXPECT_EQ(a->CurrentFrame(), 0);
        a->SetAnimationSpeed(0);
        EXPECT_EQ(a->FrameDelayMs(0), -1);

        // A copy keeps the animation; a bitmap assigned over it leaves a still picture.
        std::unique_ptr<TGraphic> copy = a->Clone();
        EXPECT_EQ(copy->FrameCount(), 3);
        TBitmap still;
        still.SetSize(5, 4);
        a->Assign(still);
        EXPECT_EQ(a->FrameCount(), 1);
        EXPECT_FALSE(a->Animated());
        EXPECT_EQ(a->Width(), 5);
        EXPECT_EQ(copy->Width(), 48);
    }
}

TEST_F(WebFormats, TheFirstFrameHoldsItsDelayAndTheTimerPlaysTheRest)
{
    const QString path = testsupport::GeneratedSamplesDir() + "/webp/animated.webp";
    if (!QFile::exists(path))
        GTEST_SKIP() << "no webp/animated.webp (make_samples.py needs Pillow and img2webp)";
    TWebPGraphic a;
    a.LoadFromFile(path);
    int changes = 0;
    a.StartAnimation([&] { ++changes; });
    EXPECT_FALSE(a.Animating()) << "not asked to play";
    a.SetAnimate(true);
    EXPECT_TRUE(a.Animating());
    // 80 ms for the first frame, then 200 ms: well within half a second two frames pass.
    QElapsedTimer t;
    t.start();
    while (changes < 2 && t.elapsed() < 3000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_GE(changes, 2);
    EXPECT_GE(t.elapsed(), 80 + 200 - 30);
    a.StopAnimation();
    EXPECT_FALSE(a.Animating());
}

TEST_F(WebFormats, DamagedHostileAndHugeFilesAreRefusedWithTheReadersMessage)
{
    for (const Format& f : kFormats) {
        const auto rows = Rows(f.folder);
        int huge = 0, cut = 0;
        for (const auto& row : rows) {
            if (row.expected != "must-fail")
                continue;
            SCOPED_TRACE(row.FullPath().toStdString());
            auto k = f.make();
            try {
                k->LoadFromFile(row.FullPath());
                ADD_FAILURE() << "read";
            } catch (const EOutOfResources& e) {
                EXPECT_TRUE(e.Message().startsWith("Picture too large")) << e.what();
                EXPECT_TRUE(row.notes.startsWith("claims")) << e.what();
                ++huge;
            } catch (const Exception& e) {
                EXPECT_TRUE(e.Message().startsWith(f.prefix)) << e.what();
                if (row.notes.startsWith("claims"))
                    ++huge;
                else
                    ++cut;
            }
            EXPECT_TRUE(k->Empty());
        }
        EXPECT_GE(huge, 1) << f.folder;
        EXPECT_GE(cut, 1) << f.folder;
    }
}

QByteArray LittleEndian(uint32_t v, int bytes)
{
    QByteArray out;
    for (int i = 0; i < bytes; ++i)
        out += char((v >> (8 * i)) & 0xff);
    return out;
}

QByteArray U24(int v) { return LittleEndian(uint32_t(v), 3); }

QByteArray RiffChunk(const char* type, const QByteArray& payload)
{
    QByteArray out = QByteArray(type, 4) + LittleEndian(uint32_t(payload.size()), 4) + payload;
    return payload.size() % 2 ? out + '\0' : out;
}

QByteArray WebPFile(const QByteArray& chunks) { return "RIFF" + LittleEndian(uint32_t(4 + chunks.size()), 4) + "WEBP" + chunks; }

TEST_F(WebFormats, ClaimsBeyondThePixelBudgetAreRefusedBeforeDecoding)
{
    const QString dir = testsupport::GeneratedSamplesDir();
    const QByteArray still = testsupport::ReadWholeFile(dir + "/webp/lossless.webp");
    ASSERT_EQ(still.mid(12, 4), "VP8L");
    // 100 frames of 48 x 32 on a 4000 x 4000 canvas: small in the file, but each frame
    // becomes a whole canvas.
    QByteArray frames = RiffChunk("ANIM", QByteArray(6, '\0'));
    for (int i = 0; i < 100; ++i)
        frames += RiffChunk("ANMF", U24(0) + U24(0) + U24(47) + U24(31) + U24(100) + '\0' + still.mid(12));
    const auto webp = [] { return std::make_unique<TWebPGraphic>(); };
    const struct {
        const char* what;
        QByteArray bytes;
        std::function<std::unique_ptr<TBitmap>()> make;
        const char* message;
    } cases[] = {
        {"WebP canvas of 100000 x 100000 and nothing after it",
         WebPFile(RiffChunk("VP8X", QByteArray(4, '\0') + U24(99999) + U24(99999))), webp, "Picture too large"},
        {"WebP animation canvas of 60000 x 60000", testsupport::ReadWholeFile(dir + "/webp/huge-animation.webp"), webp,
         "Picture too large"},
        {"WebP animation of 100 frames of 4000 x 4000",
         WebPFile(RiffChunk("VP8X", QByteArray(1, '\x02') + QByteArray(3, '\0') + U24(3999) + U24(3999)) + frames),
         webp, "Picture too large"},
        // libavif refuses a side this long itself, while parsing.
        {"AVIF of 100000 x 100000", testsupport::ReadWholeFile(dir + "/avif/huge.avif"), kFormats[1].make,
         "AVIF: BMFF parsing failed (Item ID [1] dimensions are too large"},
        {"HEIF of 100000 x 100000", testsupport::ReadWholeFile(dir + "/heif/huge.heic"), kFormats[2].make,
         "Picture too large"},
        {"JPEG XL of 100000 x 100000", testsupport::ReadWholeFile(dir + "/jxl/huge.jxl"), kFormats[3].make,
         "Picture too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.bytes.isEmpty());
        auto k = c.make();
        QElapsedTimer timer;
        timer.start();
        try {
            k->LoadFromBytes(c.bytes);
            ADD_FAILURE() << "read as " << k->Width() << " x " << k->Height();
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(c.message)) << e.what();
        }
        EXPECT_LT(timer.elapsed(), 300);
        EXPECT_TRUE(k->Empty());
    }
}

TEST_F(WebFormats, HeifStreamsCodingMoreThanTheFileCanHoldAreRefusedBeforeDecoding)
{
    // The first two: a 64 x 64 picture with its parameter set, and in the first also its
    // declared size, rewritten to 8000 x 8000; libheif decoded that in seconds and hundreds
    // of megabytes. The others, found by fuzzing: a 48 x 32 grid whose tile became an
    // overlay, whose canvas libheif made at the size the tile's bytes happen to give; and
    // the same behind item locations of a width libheif reads in its own way, and behind
    // extent indices, which libheif skips in a version 1 table.
    const struct {
        const char* file;
        const char* message;
    } cases[] = {
        {"picture_8000x8000_in_389_bytes.heic",
         "HEIF: 389 bytes cannot hold a picture of 8000 x 8000 pixels; the file is damaged"},
        {"coded_8000x8000_declared_64x64.heic",
         "HEIF: the coded picture of 8000 x 8000 pixels does not match the size the file gives"},
        {"grid_of_an_overlay_of_33040x2214_in_1205_bytes.heic",
         "HEIF: the coded picture of 33040 x 2214 pixels does not match the size the file gives"},
        {"item_table_of_6_byte_indices_1734_bytes.heic", "HEIF: the table of where the pictures lie is damaged"},
        {"version_1_item_table_with_indices_1215_bytes.heic", "HEIF: the table of where the pictures lie is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QByteArray bytes = testsupport::ReadWholeFile(QStringLiteral(TEST_FIXTURES_DIR "/../fuzz/corpus/heif/") + c.file);
        ASSERT_FALSE(bytes.isEmpty());
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(readerchecks::ErrorOf<THEIFGraphic>(bytes), c.message);
        EXPECT_LT(timer.elapsed(), 500);
    }
}

TEST_F(WebFormats, CutAndCorruptedCopiesFailCleanlyAndKeepThePictureReadBefore)
{
    for (const Format& f : kFormats) {
        for (const auto& row : Rows(f.folder)) {
            // Every decoding road: lossless, lossy, alpha, deeper samples, animation, and one
            // stored orientation (HEIF's is a derived picture, where fuzzing found faults).
            if (row.expected != "ok" || (row.notes.startsWith("orientation") && !row.path.contains("orientation-6")))
                continue;
            SCOPED_TRACE(row.FullPath().toStdString());
            const QByteArray good = testsupport::ReadWholeFile(row.FullPath());
            if (QLatin1String(f.folder) == "webp")
                readerchecks::CheckDamagedCopies<TWebPGraphic>(good, QString(), 60);
            else if (QLatin1String(f.folder) == "avif")
                readerchecks::CheckDamagedCopies<TAVIFGraphic>(good, QString(), 60);
            else if (QLatin1String(f.folder) == "heif")
                readerchecks::CheckDamagedCopies<THEIFGraphic>(good, QString(), 60);
            else
                readerchecks::CheckDamagedCopies<TJXLGraphic>(good, QString(), 60);
        }
    }
}

TEST_F(WebFormats, WritingIsRefusedAndTouchesNoFile)
{
    const struct {
        const char* rel;
        void (*check)(const QByteArray&, const QString&);
        const char* message;
    } cases[] = {
        {"webp/lossless.webp", readerchecks::CheckWriteRefused<TWebPGraphic>, kFormats[0].writeRefusal},
        {"avif/lossless.avif", readerchecks::CheckWriteRefused<TAVIFGraphic>, kFormats[1].writeRefusal},
        {"heif/alpha.heic", readerchecks::CheckWriteRefused<THEIFGraphic>, kFormats[2].writeRefusal},
        {"jxl/lossless.jxl", readerchecks::CheckWriteRefused<TJXLGraphic>, kFormats[3].writeRefusal},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rel);
        const QByteArray good = testsupport::ReadWholeFile(testsupport::GeneratedSamplesDir() + "/" + c.rel);
        if (good.isEmpty()) {
            ADD_FAILURE() << "missing " << c.rel;
            continue;
        }
        c.check(good, QString::fromLatin1(c.message));
    }
}

TEST_F(WebFormats, ThePixelBudgetIsCheckedBeforeDecoding)
{
    SetPixelBudgetOverrideForTests(1024);
    for (const Format& f : kFormats)
        for (const auto& row : Rows(f.folder)) {
            if (row.expected != "ok")
                continue;
            SCOPED_TRACE(row.FullPath().toStdString());
            auto k = f.make();
            EXPECT_THROW(k->LoadFromFile(row.FullPath()), EOutOfResources);
        }
    SetPixelBudgetOverrideForTests(0);
}

TEST_F(WebFormats, OtherFilesAreNotTakenForTheseFormats)
{
    const QByteArray png = testsupport::ReadWholeFile(testsupport::GeneratedSamplesDir() + "/source.png");
    ASSERT_FALSE(png.isEmpty());
    EXPECT_EQ(readerchecks::ErrorOf<TWebPGraphic>(png), "WebP: not a WebP picture");
    EXPECT_EQ(readerchecks::ErrorOf<TAVIFGraphic>(png), "AVIF: not an AVIF picture");
    EXPECT_EQ(readerchecks::ErrorOf<THEIFGraphic>(png), "HEIF: not a HEIF picture");
    EXPECT_EQ(readerchecks::ErrorOf<TJXLGraphic>(png), "JPEG XL: not a JPEG XL picture");
    for (const Format& f : kFormats) {
        auto k = f.make();
        EXPECT_THROW(k->LoadFromBytes(QByteArray()), EInvalidGraphic) << f.folder;
    }
}

} // namespace
