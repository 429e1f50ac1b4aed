/*
 * Saves small generated bitmaps, mainly through SaveByExtension, and checks the returned name, the
 * bytes on disk and what is left in the folder. BlockPicture and SmoothPicture supply the input,
 * KindOfBytes names the format found in the output, and Render brings a saved and reread picture
 * and its source to one pixel form for comparison. The AtomicWrite tests put an old file in place
 * first, then either make the write fail and expect the old contents, or let it succeed and expect
 * full replacement. Tests share no files, because each one makes its own QTemporaryDir.
 */
#include "imaging/bitmap.h"
#include "imaging/bitmapops.h"
#include "imaging/errors.h"
#include "imaging/filetypes.h"
#include "imaging/formats/formatlist.h"
#include "imaging/formats/gifsave.h"
#include "imaging/colourquant.h"
#include "imaging/graphic.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/formats/metafile/metafile.h"
#include "imaging/formats/png.h"
#include "imaging/saving.h"
#include "imaging/formats/targa.h"

#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

void WriteBytes(const QString& name, const QByteArray& bytes)
{
    QFile f(name);
    // A fatal assertion leaves only this helper, so the calling test goes on after a failure here.
    // It also needs the function to return void.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << name.toStdString();
    // The QFile destructor flushes and closes on return, so the caller can read, chmod or replace
    // the file straight away.
    f.write(bytes);
}

QStringList Entries(const QString& dir)
{
    // Hidden and System bring dot files and broken links into the list, so a forgotten temporary
    // file can't go unnoticed. Sorting by name lets callers compare with a fixed list.
    return QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
}

// The file kind by its leading bytes: what each saveable extension must produce.
QString KindOfBytes(const QByteArray& d)
{
    if (d.startsWith("BM"))
        return ".bmp";
    if (d.startsWith("\xFF\xD8\xFF"))
        return ".jpg";
    if (d.startsWith("\x89PNG\r\n\x1A\n"))
        return ".png";
    if (d.startsWith("GIF87a") || d.startsWith("GIF89a"))
        return ".gif";
    // The length is given because the text begins with zero bytes. Without it the array would end
    // at the first zero and be empty, and every input starts with an empty array.
    if (d.startsWith(QByteArray("\x00\x00\x00\x0CjP  \r\n\x87\n", 12)))
        return ".jp2";
    // An EMF starts with record type 1 as a little-endian 32-bit number and has its signature at
    // offset 40. The size test comes first so that the index reads stay inside short data.
    if (d.size() >= 44 && d[0] == 1 && d[1] == 0 && d[2] == 0 && d[3] == 0 && d.mid(40, 4) == " EMF")
        return ".emf";
    // TGA has no signature: a colour-mapped or true-colour RLE header with a sane depth.
    if (d.size() >= 18 && (d[2] == 9 || d[2] == 10) && (d[16] == 8 || d[16] == 16 || d[16] == 24 || d[16] == 32))
        return ".tga";
    // Matches no expected kind, so empty or foreign output fails the comparison and shows up in
    // its message.
    return "unknown";
}

// Blocks of a few colours (exact through every lossless writer and GIF's palette).
std::unique_ptr<TBitmap> BlockPicture()
{
    const TColor colours[] = {0x0000FF, 0x00FF00, 0xFF0000, 0x808080, 0x20A0E0, 0xFFFFFF, 0x000000, 0x405060};
    auto b = NewSizedBitmap(37, 23, clNone);
    // Blocks are 5 by 4 pixels and the index moves one colour per block: x=12, y=9 gives 2+2, so
    // colours[4]. The size is no multiple of the block, so the last column is 2 wide and the last
    // row 3 high. A 24-bit row has 111 bytes, which makes writers with aligned rows add padding.
    for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
            b->SetPixel(x, y, colours[(x / 5 + y / 4) % 8]);
    return b;
}

// Smooth gradients for the lossy writers.
std::unique_ptr<TBitmap> SmoothPicture()
{
    auto b = NewSizedBitmap(64, 48, clNone);
    // The factors keep each channel within its byte: at most 63*4=252, 47*5=235 and (63+47)*2=220.
    // Larger factors would carry into the neighbouring channel and break the gradient.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            b->SetPixel(x, y, TColor((x * 4) | ((y * 5) << 8) | (((x + y) * 2) << 16)));
    return b;
}

// Draws onto opaque white so that two graphics can be compared by what they show, not by how they
// store it. The fill matters: a new QImage holds undefined pixels, and these would show through
// where drawing is transparent or blended.
QImage Render(const TGraphic& g)
{
    QImage out(g.Width(), g.Height(), QImage::Format_ARGB32);
    out.fill(Qt::white);
    QPainter p(&out);
    g.Draw(p, QRectF(0, 0, g.Width(), g.Height()));
    return out;
}

// Decodes a file with Pillow; a null image when Pillow is not installed.
QImage PillowDecode(const QString& file)
{
    // The script prints the size as text, a newline, then packed RGB rows. A 37 by 23 picture
    // arrives as "37 23", the newline and 2553 bytes.
    QProcess py;
    py.start("/usr/bin/python3",
             {"-c",
              "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]).convert('RGB')\n"
              "sys.stdout.buffer.write(b'%d %d\\n' % im.size + im.tobytes())",
              file});
    // A missing interpreter, a run of over a minute and a Python exception all end here as a null
    // image, so the caller can't tell them apart.
    if (!py.waitForFinished(60000) || py.exitCode() != 0)
        return QImage();
    QByteArray out = py.readAllStandardOutput();
    // Only the first newline ends the text part; later bytes of the same value are pixel data.
    int nl = out.indexOf('\n');
    QList<QByteArray> size = out.left(nl).split(' ');
    if (size.size() != 2)
        return QImage();
    int w = size[0].toInt(), h = size[1].toInt();
    QImage img(w, h, QImage::Format_RGB888);
    // The exact length is checked before copying, so the loop below can't read past the output.
    if (out.size() - nl - 1 != qsizetype(w) * h * 3)
        return QImage();
    // Rows are copied one at a time because QImage pads its lines to 4 bytes: 111 bytes of pixels
    // sit in a line of 112.
    for (int y = 0; y < h; ++y)
        memcpy(img.scanLine(y), out.constData() + nl + 1 + qsizetype(y) * w * 3, size_t(w) * 3);
    return img;
}

bool HavePillow()
{
    // QProcess::execute gives a negative number when the program can't start or crashes, so a
    // machine without Python also counts as having no Pillow.
    return QProcess::execute("/usr/bin/python3", {"-c", "import PIL"}) == 0;
}

// Each entry serves as file extension and as the result expected from KindOfBytes, so the spelling
// must match there. ReplacesAWritableFileWhole counts seven files from this list and has to change
// with it.
const char* const kSaveable[] = {".bmp", ".jpg", ".png", ".gif", ".tga", ".jp2", ".emf"};

} // namespace

TEST(UniqueFileName, FirstFreeNameWithFoldersInTheWay)
{
    QTemporaryDir tmp;
    const QString d = tmp.path();
    WriteBytes(d + "/a.jpg", "x");
    WriteBytes(d + "/a[1].jpg", "x");
    // The dot in the folder name must not be taken for the start of an extension: the number
    // belongs after "scan", not inside "p.v".
    QDir(d).mkpath("p.v");
    WriteBytes(d + "/p.v/scan", "x");
    WriteBytes(d + "/c.jpg", "x");
    QDir(d).mkpath("c[1].jpg");
    QDir(d).mkpath("d.jpg");
    WriteBytes(d + "/e.", "x");
    // Only the part after the last dot counts as extension, so the number goes between "f.tar" and
    // ".gz". With [1] taken below, the answer is [2].
    WriteBytes(d + "/f.tar.gz", "x");
    WriteBytes(d + "/f.tar[1].gz", "x");

    // A free name comes back unchanged; otherwise the lowest free number is put before the last
    // dot. "/a.jpg" and "/a[1].jpg" both exist, which gives [2]. In "/e." the number still goes
    // before the dot, although nothing follows it.
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"/a.jpg", "/a[2].jpg"},  {"/b.jpg", "/b.jpg"},       {"/p.v/scan", "/p.v/scan[1]"},
        {"/c.jpg", "/c[1].jpg"}, // a folder does not hold a file name
        {"/d.jpg", "/d.jpg"},     {"/e.", "/e[1]."},          {"/f.tar.gz", "/f.tar[2].gz"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UniqueFileName(d + c.name), d + c.expected) << c.name;
}

TEST(SaveByExtension, NamesAndFormats)
{
    auto b = BlockPicture();
    // An extension that can't be saved is replaced by the default, and a missing one is added. A
    // saveable one is matched without regard to case and keeps its spelling, as "X.GIF" shows.
    const struct {
        const char* name;
        const char* written;
        const char* kind;
    } cases[] = {
        {"x.jpeg", "x.bmp", ".bmp"}, {"x.tif", "x.bmp", ".bmp"},   {"x.jp", "x.bmp", ".bmp"},
        {"x.", "x.bmp", ".bmp"},     {"x", "x.bmp", ".bmp"},       {"X.GIF", "X.GIF", ".gif"},
        {"x.JPG", "x.JPG", ".jpg"},  {"x.Png", "x.Png", ".png"},   {"x.bmp", "x.bmp", ".bmp"},
        {"x.jpg", "x.jpg", ".jpg"},  {"x.png", "x.png", ".png"},   {"x.gif", "x.gif", ".gif"},
        {"x.tga", "x.tga", ".tga"},  {"x.jp2", "x.jp2", ".jp2"},   {"x.emf", "x.emf", ".emf"},
        {"x.wmf", "x.bmp", ".bmp"},  {"p.v/scan", "p.v/scan.bmp", ".bmp"},
    };
    for (const auto& c : cases) {
        // Several rows end up as x.bmp, so a fresh folder per row proves that this call wrote the
        // file and not an earlier one.
        QTemporaryDir tmp;
        QDir(tmp.path()).mkpath("p.v");
        const QString name = tmp.path() + "/" + c.name;
        QString used;
        try {
            used = SaveByExtension(b.get(), name, ".bmp");
        } catch (const std::exception& e) {
            // The failure is recorded and the loop goes on, so one failing format doesn't hide the
            // results of the rest.
            ADD_FAILURE() << c.name << ": " << e.what();
            continue;
        }
        EXPECT_EQ(used, tmp.path() + "/" + c.written) << c.name;
        EXPECT_EQ(KindOfBytes(testsupport::ReadWholeFile(used)), c.kind) << c.name;
        if (QString(c.name) != QString(c.written)) {
            EXPECT_FALSE(QFileInfo(name).isFile()) << c.name << " was written under its own name";
        }
    }
}

TEST(SaveByExtension, DefaultExtensionChoosesTheFormatOnlyWhenSaveable)
{
    auto b = BlockPicture();
    QTemporaryDir tmp;
    // ".tif" can't be saved, so the default alone decides here both the new extension and the
    // format of the bytes.
    for (const char* def : kSaveable) {
        const QString used = SaveByExtension(b.get(), tmp.path() + "/y.tif", def);
        EXPECT_EQ(used, tmp.path() + "/y" + def);
        EXPECT_EQ(KindOfBytes(testsupport::ReadWholeFile(used)), def);
    }
    QTemporaryDir none;
    // An unusable default makes the call return an empty name, even for z.png, whose own extension
    // would do. The default has to match exactly: ".BMP" is refused, though upper case is fine in
    // a file name.
    for (const char* def : {".BMP", ".tif", "bmp", "", ".jpeg"}) {
        EXPECT_EQ(SaveByExtension(b.get(), none.path() + "/z.png", def), QString()) << def;
        EXPECT_EQ(SaveByExtension(b.get(), none.path() + "/z", def), QString()) << def;
    }
    // No bitmap: the name is worked out, nothing is written.
    EXPECT_EQ(SaveByExtension(nullptr, none.path() + "/w.jpeg", ".png"), none.path() + "/w.png");
    EXPECT_EQ(SaveByExtension(nullptr, none.path() + "/w.bmp", ".png"), none.path() + "/w.bmp");
    // This folder is apart from the one used for the successful saves, so an empty listing proves
    // that neither the refused calls nor the null bitmap created anything.
    EXPECT_TRUE(Entries(none.path()).isEmpty()) << Entries(none.path()).join(' ').toStdString();
}

TEST(SaveByExtension, BmpNameWritesBmpWhateverTheBitmapsKind)
{
    // Bitmap kinds with writers of their own still give a BMP file under a .bmp name.
    auto b = BlockPicture();
    TTargaGraphic targa;
    targa.Assign(*b);
    TBitmap plain;
    plain.Assign(*b);
    QTemporaryDir tmp;
    // The element type is spelled out because the two pointers have different types and the list
    // can't be deduced from them. The class name in the file name keeps the two outputs apart.
    for (const TBitmap* source : std::initializer_list<const TBitmap*>{&targa, &plain}) {
        SCOPED_TRACE(source->ClassName().toStdString());
        const QString name = tmp.path() + "/" + source->ClassName() + ".bmp";
        EXPECT_EQ(SaveByExtension(source, name, ".bmp"), name);
        const QByteArray written = testsupport::ReadWholeFile(name);
        EXPECT_EQ(KindOfBytes(written), ".bmp");
        TBitmap back;
        back.LoadFromBytes(written);
        EXPECT_EQ(back.Width(), b->Width());
        // Pixel (1, 1) lies inside the first 5 by 4 block, away from a colour edge.
        EXPECT_EQ(back.Pixel(1, 1), b->Pixel(1, 1));
    }
}

// Every writer's file read back by our own reader of that kind.
TEST(Writers, RoundTripThroughOurReaders)
{
    const struct {
        const char* ext;
        bool smooth;
        int tolerance;
    } cases[] = {
        {".bmp", false, 0}, {".png", false, 0}, {".tga", false, 0}, {".gif", false, 0},
        // Metafile playback stretches through the frame rectangle, which blends a few edge
        // rows by some levels.
        {".emf", false, 8}, {".jpg", true, 8},  {".jp2", true, 8},
    };
    QTemporaryDir tmp;
    // Every writer in the format list, each with its case above.
    for (const FormatDescriptor* format : PictureFormats()) {
        if (!format->writer.write)
            continue;
        const QString ext = QStringLiteral(".") + format->extension;
        // Rows are looked up from the format list, not the other way round, so a newly added
        // writer without a row here fails the test instead of going untested.
        const auto found = std::find_if(std::begin(cases), std::end(cases), [&](const auto& row) { return ext == row.ext; });
        ASSERT_NE(found, std::end(cases)) << "no round-trip case for " << format->name;
        const auto& c = *found;
        // Lossy formats get gradients, as their compression smears sharp block edges; the others
        // must return the blocks within the tolerance of their row.
        auto b = c.smooth ? SmoothPicture() : BlockPicture();
        const QString name = tmp.path() + "/rt" + c.ext;
        try {
            SaveByExtension(b.get(), name, ".bmp");
            // The reader is picked from the file name, so the link between extension and graphic
            // class is tested along with the writer.
            TGraphicClass kind = GraphicClassForFile(name);
            ASSERT_NE(kind, nullptr);
            auto g = kind->create();
            g->LoadFromFile(name);
            ASSERT_EQ(g->Width(), b->Width()) << c.ext;
            ASSERT_EQ(g->Height(), b->Height()) << c.ext;
            EXPECT_LE(testsupport::MaxChannelDifference(Render(*g), Render(*b)), c.tolerance) << c.ext;
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.ext << ": " << e.what();
        }
    }
}

// The same files read by an independent decoder (EMF has none on this platform).
TEST(Writers, RoundTripThroughPillow)
{
    // Asked first because PillowDecode returns a null image for a missing Pillow and for a bad
    // file alike. Past this point a null image can only be blamed on the run or the file, and it
    // fails the test.
    if (!HavePillow())
        GTEST_SKIP() << "Pillow (python3-pil) is not installed";
    const struct {
        const char* ext;
        bool smooth;
        int tolerance;
    } cases[] = {
        {".bmp", false, 0}, {".png", false, 0}, {".tga", false, 0}, {".gif", false, 0},
        {".jpg", true, 8},  {".jp2", true, 8},
    };
    QTemporaryDir tmp;
    for (const auto& c : cases) {
        auto b = c.smooth ? SmoothPicture() : BlockPicture();
        const QString name = tmp.path() + "/pil" + c.ext;
        try {
            SaveByExtension(b.get(), name, ".bmp");
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.ext << ": " << e.what();
            continue;
        }
        QImage theirs = PillowDecode(name);
        ASSERT_FALSE(theirs.isNull()) << "Pillow could not read our " << c.ext;
        ASSERT_EQ(theirs.size(), QSize(b->Width(), b->Height())) << c.ext;
        EXPECT_LE(testsupport::MaxChannelDifference(theirs, Render(*b)), c.tolerance) << c.ext;
    }
}

TEST(Writers, GifPaletteHoldsTheSystemColours)
{
    // More than 256 colours forces the quantiser.
    auto b = NewSizedBitmap(64, 64, clNone);
    // The pair x*4, y*4 differs for every pixel, which gives 4096 colours. No factor takes a
    // channel above 252.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            b->SetPixel(x, y, TColor((x * 4) | ((y * 4) << 8) | (((x ^ y) * 4) << 16)));
    QTemporaryDir tmp;
    const QString name = tmp.path() + "/many.gif";
    SaveAsGIF(b.get(), name);
    const QByteArray d = testsupport::ReadWholeFile(name);
    // A GIF has 6 bytes of signature and 7 of screen descriptor before the global colour table,
    // and 256 entries of 3 bytes make 768. The reads below rely on this length.
    ASSERT_GE(d.size(), 13 + 768);
    // Byte 10 holds the flags: the top bit announces a global table and the low three bits n give
    // its size as 2^(n+1), so 7 means 256.
    ASSERT_TRUE(uchar(d[10]) & 0x80) << "global colour table expected";
    ASSERT_EQ(uchar(d[10]) & 7, 7) << "256 entries expected";
    const QVector<QRgb>& sys = SystemStaticColours();
    ASSERT_EQ(sys.size(), 20);
    // The casts keep bytes above 127 from turning negative where char is signed. Entry 255 reads
    // bytes 778 to 780, the last ones covered by the length check.
    auto entry = [&](int i) { return qRgb(uchar(d[13 + 3 * i]), uchar(d[14 + 3 * i]), uchar(d[15 + 3 * i])); };
    // The twenty system colours sit at both ends of the palette: the first ten at 0 to 9, the
    // other ten at 246 to 255. For i=0 this compares entries 0 and 246 with sys[0] and sys[10].
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(entry(i), sys[i]) << i;
        EXPECT_EQ(entry(246 + i), sys[10 + i]) << 246 + i;
    }
}

// ---- atomic replacement ----

namespace {
// Runs check in a child process without root's override of file permissions when this
// process is root, so the system refuses as it does for users. Returns the child's status.
int AsUnprivilegedUser(const std::function<int()>& check)
{
    // Without root the check runs in this very process. As root it runs in a forked child, where a
    // recorded gtest failure would be lost, so the check has to report through its return value,
    // within 0 to 255.
    if (geteuid() != 0)
        return check();
    pid_t pid = fork();
    if (pid == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(90);
        // _exit skips destructors and exit handlers. A normal exit could flush output inherited
        // from the parent a second time.
        _exit(check());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // 99 stands for a child ended by a signal and 90 for a failed change of user, so checks should
    // keep to other codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

bool IsCreateError(const Exception& e, const QString& name)
{
    const QString prefix = QStringLiteral("Cannot create file \"%1\". ").arg(name);
    // The message must be longer than the prefix, which means that some reason follows the file
    // name.
    return e.Message().startsWith(prefix) && e.Message().size() > prefix.size();
}
} // namespace

TEST(AtomicWrite, ReadOnlyTargetStaysForEveryWriter)
{
    auto b = BlockPicture();
    for (const char* ext : kSaveable) {
        QTemporaryDir tmp;
        const QString name = tmp.path() + "/old" + ext;
        WriteBytes(name, "old contents");
        // The folder stays writable, so the system itself would allow a rename over this file
        // whatever its mode. The refusal therefore has to come from the target's own permissions,
        // and it is expected under root too, as nothing here changes user.
        QFile::setPermissions(name, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
        try {
            SaveByExtension(b.get(), name, ".bmp");
            ADD_FAILURE() << ext << ": a read-only file was replaced";
        } catch (const Exception& e) {
            EXPECT_TRUE(IsCreateError(e, name)) << ext << ": " << e.what();
        }
        EXPECT_EQ(testsupport::ReadWholeFile(name), "old contents") << ext;
        EXPECT_EQ(Entries(tmp.path()), QStringList{QString("old") + ext}) << ext << ": something left behind";
    }
}

TEST(AtomicWrite, FolderWithoutWriteAccessFailsWithTheSystemsError)
{
    auto b = BlockPicture();
    for (const char* ext : kSaveable) {
        QTemporaryDir tmp;
        const QString dir = tmp.path() + "/locked";
        QDir(tmp.path()).mkpath("locked");
        const QString name = dir + "/pic" + ext;
        WriteBytes(name, "old contents");
        // A second target that doesn't exist yet: both replacing and creating must fail in the
        // locked folder.
        const QString fresh = dir + "/new" + ext;
        ::chmod(QFile::encodeName(tmp.path()).constData(), 0755);
        ::chmod(QFile::encodeName(dir).constData(), 0555);
        // The modes set just above let another user pass through the temporary folder, which
        // QTemporaryDir makes private to its owner, but forbid creating entries in "locked". Root
        // would ignore the 0555, hence the change of user.
        const int status = AsUnprivilegedUser([&]() -> int {
            for (const QString& target : {name, fresh}) {
                try {
                    SaveByExtension(b.get(), target, ".bmp");
                    return 1;
                } catch (const Exception& e) {
                    if (!IsCreateError(e, target))
                        return 2;
                }
            }
            return 0;
        });
        ::chmod(QFile::encodeName(dir).constData(), 0755);
        // Write access is back by now; without it an ordinary user's QTemporaryDir couldn't delete
        // the file inside.
        EXPECT_EQ(status, 0) << ext << " (1: written, 2: wrong error text)";
        EXPECT_EQ(testsupport::ReadWholeFile(name), "old contents") << ext;
        EXPECT_EQ(Entries(dir), QStringList{QString("pic") + ext}) << ext << ": something left behind";
    }
}

TEST(AtomicWrite, FailureInsideAWriterLeavesTheOldFile)
{
    QTemporaryDir tmp;
    const QString name = tmp.path() + "/keep.bmp";
    WriteBytes(name, "old contents");
    // The callback hands over a large block before it throws, so the failure comes after output
    // has begun. Its own exception type must reach the caller, not a create error.
    EXPECT_THROW(WriteFileAtomically(name,
                                     [](QIODevice& out) {
                                         out.write(QByteArray(100000, 'n'));
                                         throw EInvalidGraphic("writer failed half-way");
                                     }),
                 EInvalidGraphic);
    EXPECT_EQ(testsupport::ReadWholeFile(name), "old contents");
    EXPECT_EQ(Entries(tmp.path()), QStringList{"keep.bmp"});

    // A folder where the target should be: refused, nothing created.
    QDir(tmp.path()).mkpath("dir.png");
    auto b = BlockPicture();
    EXPECT_THROW(SaveAsPNG(b.get(), tmp.path() + "/dir.png"), Exception);
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(Entries(tmp.path()), (QStringList{"dir.png", "keep.bmp"}));
    EXPECT_TRUE(Entries(tmp.path() + "/dir.png").isEmpty());

    // A missing folder.
    try {
        SaveByExtension(b.get(), tmp.path() + "/missing/x.jpg", ".bmp");
        ADD_FAILURE() << "wrote into a missing folder";
    } catch (const Exception& e) {
        // The message must name the requested file, not a temporary name used on the way.
        EXPECT_TRUE(IsCreateError(e, tmp.path() + "/missing/x.jpg")) << e.what();
    }
}

TEST(AtomicWrite, ReplacesAWritableFileWhole)
{
    auto b = BlockPicture();
    QTemporaryDir tmp;
    for (const char* ext : kSaveable) {
        const QString name = tmp.path() + "/over" + ext;
        // Far larger than the picture, which takes 3404 bytes even as raw 32-bit pixels. A writer
        // that overwrote in place without cutting the file would leave 300000 bytes and fail the
        // size check.
        WriteBytes(name, QByteArray(300000, 'z'));
        SaveByExtension(b.get(), name, ".bmp");
        EXPECT_EQ(KindOfBytes(testsupport::ReadWholeFile(name)), ext);
        EXPECT_LT(testsupport::ReadWholeFile(name).size(), 300000) << ext << ": old tail kept";
    }
    // One file per extension and nothing else, so a leftover temporary file would raise the count.
    EXPECT_EQ(Entries(tmp.path()).size(), 7);
}

TEST(AtomicWrite, ReplacedFileKeepsOwnerAndGroupWherePossible)
{
    // An administrator gives the new file both; anyone else the group when a member of it.
    const bool admin = geteuid() == 0;
    gid_t groups[64];
    // With more than 64 groups the call returns -1, the loop below doesn't run, and the test skips
    // itself for an ordinary user.
    const int count = getgroups(64, groups);
    // An administrator can assign a number that has no account behind it. For anyone else the
    // current group means "none found yet".
    gid_t otherGroup = admin ? gid_t(54321) : getegid();
    for (int i = 0; i < count && !admin; ++i)
        if (groups[i] != getegid())
            otherGroup = groups[i];
    if (!admin && otherGroup == getegid())
        GTEST_SKIP() << "neither an administrator nor a member of a second group";
    const uid_t otherOwner = admin ? uid_t(54321) : geteuid();

    auto b = BlockPicture();
    QTemporaryDir tmp;
    for (const char* ext : {".bmp", ".png", ".jpg"}) {
        SCOPED_TRACE(ext);
        const QString name = tmp.path() + "/owned" + ext;
        WriteBytes(name, "old");
        // An ordinary user passes the present owner here and changes only the group, which the
        // system allows for a group they belong to.
        ASSERT_EQ(chown(QFile::encodeName(name).constData(), otherOwner, otherGroup), 0);
        ASSERT_EQ(chmod(QFile::encodeName(name).constData(), 0640), 0);
        SaveByExtension(b.get(), name, ".bmp");
        struct stat st;
        ASSERT_EQ(stat(QFile::encodeName(name).constData(), &st), 0);
        EXPECT_EQ(st.st_uid, otherOwner);
        EXPECT_EQ(st.st_gid, otherGroup);
        // The mask drops the file type bits and leaves the permissions set before the save.
        EXPECT_EQ(st.st_mode & 0777, 0640u);
        EXPECT_EQ(KindOfBytes(testsupport::ReadWholeFile(name)), ext);
    }
    // A new file belongs to whoever writes it.
    const QString fresh = tmp.path() + "/fresh.bmp";
    SaveByExtension(b.get(), fresh, ".bmp");
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(fresh).constData(), &st), 0);
    // Only the owner is compared, as the group of a new file can depend on the folder it is made
    // in.
    EXPECT_EQ(st.st_uid, geteuid());
}

TEST(AtomicWrite, UnicodeNames)
{
    auto b = BlockPicture();
    QTemporaryDir tmp;
    for (const char* ext : kSaveable) {
        // The literal is decoded explicitly as UTF-8. Accented letters, Japanese characters, a
        // symbol and spaces must survive both the save and the read back under the same name.
        const QString name = tmp.path() + QString::fromUtf8("/Ångström 写真 ✓") + ext;
        SaveByExtension(b.get(), name, ".bmp");
        EXPECT_EQ(KindOfBytes(testsupport::ReadWholeFile(name)), ext);
    }
}
