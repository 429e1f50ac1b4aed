/*
 * Checks that a DOS EPS file is shown through its embedded TIFF preview, and that files without a
 * usable preview are refused with a fixed message. The tests assemble a header and its sections in
 * memory, load them under an EPS name and compare the pixels with the same TIFF read directly.
 * Damaged cases falsify the header fields while the section bytes stay intact. Writing must fail
 * without leaving a trace on disk.
 */
#include "imaging/formats/eps.h"
#include "imaging/errors.h"
#include "imaging/formats/tiff.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

using namespace testsupport;

namespace {

// One section of the file. A negative offset or length means the value is worked out from the
// bytes; zero or more replaces it in the header alone, so header and contents can contradict each
// other.
struct Part {
    QByteArray bytes;
    // Overrides of the header fields, for damaged files.
    qint64 offset = -1, length = -1;
};

// A DOS EPS binary file: 30-byte header, then PostScript, WMF and TIFF sections in order.
QByteArray MakeEps(const Part& ps, const Part& wmf, const Part& tiff)
{
    QByteArray body;
    QByteArray header(30, '\0');
    uchar* h = reinterpret_cast<uchar*>(header.data());
    h[0] = 0xC5, h[1] = 0xD0, h[2] = 0xD3, h[3] = 0xC6;
    int field = 4;
    for (const Part* p : {&ps, &wmf, &tiff}) {
        // Sections lie one behind another after the 30-byte header, so an offset is 30 plus what
        // has been collected so far. An absent section gets offset 0 and length 0.
        quint32 off = p->bytes.isEmpty() ? 0 : quint32(30 + body.size());
        quint32 len = quint32(p->bytes.size());
        if (p->offset >= 0)
            off = quint32(p->offset);
        if (p->length >= 0)
            len = quint32(p->length);
        qToLittleEndian<quint32>(off, h + field);
        qToLittleEndian<quint32>(len, h + field + 4);
        field += 8;
        body += p->bytes;
    }
    // In this header 0xFFFF in the last two bytes says that no checksum is given.
    qToLittleEndian<quint16>(0xFFFF, h + 28);
    return header + body;
}

// The steps of 28 and 36 reach 224 and 216 at most, so nothing wraps and each of the 63 pixels has
// its own colour. A shifted, mirrored or swapped preview would show as a difference.
QByteArray SmallTiff()
{
    TBitmap bmp;
    QImage img(9, 7, QImage::Format_BGR888);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            img.setPixel(x, y, qRgb(x * 28, y * 36, 100));
    bmp.SetImage(img, TPixelFormat::pf24bit);
    return EncodeTiff(bmp);
}

const QByteArray kPostScript = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 9 7\nshowpage\n%%EOF\n";

// Returns the refusal's message, or an empty string when the file loads. It also checks that a
// failed load leaves the picture empty. Exceptions of other types pass through and fail the test.
QString ErrorOf(const QByteArray& data)
{
    TEPSGraphic pic;
    try {
        pic.LoadFromBytes(data, "x.eps");
    } catch (const EInvalidGraphic& e) {
        EXPECT_TRUE(pic.Empty());
        return e.Message();
    }
    return QString();
}

} // namespace

TEST(EpsRead, KindIsAGraphicExBitmap)
{
    EXPECT_TRUE(TEPSGraphic::StaticClass()->InheritsFrom(TGraphicExGraphic::StaticClass()));
    EXPECT_EQ(TEPSGraphic().ClassName(), "TEPSGraphic");
}

TEST(EpsRead, SamplePicturesAgainstReferences)
{
    auto rows = ManifestRows(QStringLiteral("eps"));
    ASSERT_FALSE(rows.isEmpty());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        TEPSGraphic pic;
        // Such rows must be refused with the exact message and leave the picture empty.
        // ADD_FAILURE does not stop the test, so the remaining rows are still checked.
        if (row.expected == "must-fail") {
            try {
                pic.LoadFromFile(row.FullPath());
                ADD_FAILURE() << "decoded";
            } catch (const EInvalidGraphic& e) {
                EXPECT_EQ(e.Message(), "EPS file has no TIFF preview");
            }
            EXPECT_TRUE(pic.Empty());
            continue;
        }
        ASSERT_NO_THROW(pic.LoadFromFile(row.FullPath()));
        EXPECT_EQ(pic.Width(), row.width);
        EXPECT_EQ(pic.Height(), row.height);
        // Rows without a reference picture are checked for their size alone.
        if (!row.reference.isEmpty()) {
            EXPECT_EQ(MaxChannelDifference(pic.ToDisplayImage(), QImage(row.ReferencePath())), 0);
        }
    }
}

TEST(EpsRead, PreviewBeforeOrAfterPostScriptAndBesideWmf)
{
    QByteArray tiff = SmallTiff();
    TTIFFGraphic expected;
    // The preview's TIFF is also read by the TIFF class itself, so the comparison tests how the
    // section is found and not how TIFF is decoded.
    expected.LoadFromBytes(tiff, "x.tif");
    const struct {
        const char* name;
        QByteArray data;
    } cases[] = {
        {"after PostScript", MakeEps({kPostScript}, {}, {tiff})},
        {"with a WMF too", MakeEps({kPostScript}, {QByteArray(40, 'w')}, {tiff})},
        {"preview first", [&] {
             // The preview right after the header, PostScript behind it.
             QByteArray d = MakeEps({}, {}, {tiff});
             // MakeEps has left the PostScript fields at zero. At this point the data ends at 30 +
             // the TIFF's size, exactly where the PostScript is appended below, so that size is
             // its offset.
             qToLittleEndian<quint32>(quint32(d.size()), reinterpret_cast<uchar*>(d.data()) + 4);
             qToLittleEndian<quint32>(quint32(kPostScript.size()), reinterpret_cast<uchar*>(d.data()) + 8);
             return d + kPostScript;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TEPSGraphic pic;
        ASSERT_NO_THROW(pic.LoadFromBytes(c.data, "x.eps"));
        EXPECT_EQ(pic.Width(), 9);
        EXPECT_EQ(pic.Height(), 7);
        EXPECT_EQ(MaxChannelDifference(pic.ToDisplayImage(), expected.ToDisplayImage()), 0);
    }
}

TEST(EpsRead, RefusedFiles)
{
    QByteArray tiff = SmallTiff();
    QByteArray whole = MakeEps({kPostScript}, {}, {tiff});
    // The bounds are tried one step over: a length one byte too long, and an offset of 4 that
    // points into the header. 0xFFFFFFF0 + 0x100 would wrap to 0xF0 in 32 bits and look valid, so
    // the sum needs a wider type. A false PostScript length is refused even though the preview is
    // intact, and a preview that is not TIFF gives the TIFF reader's message.
    const struct {
        const char* name;
        QByteArray data;
        const char* error; // start of the message
    } cases[] = {
        {"plain PostScript", kPostScript, "EPS file has no TIFF preview"},
        {"WMF preview only", MakeEps({kPostScript}, {QByteArray(64, 'w')}, {}), "EPS file has no TIFF preview"},
        {"not EPS", QByteArray("GIF89a....................................."), "Not an EPS file"},
        {"header cut", whole.left(17), "EPS file is damaged"},
        {"TIFF beyond the end", MakeEps({kPostScript}, {}, {tiff, -1, tiff.size() + 1}), "EPS file is damaged"},
        {"TIFF offset inside header", MakeEps({kPostScript}, {}, {tiff, 4, -1}), "EPS file is damaged"},
        {"offset overflow", MakeEps({kPostScript}, {}, {tiff, 0xFFFFFFF0, 0x100}), "EPS file is damaged"},
        {"PostScript beyond the end", MakeEps({kPostScript, -1, 1 << 30}, {}, {tiff}), "EPS file is damaged"},
        {"preview not TIFF", MakeEps({kPostScript}, {}, {QByteArray(200, 'x')}), "Not a TIFF file"},
        {"file cut in the preview", whole.left(whole.size() - tiff.size() / 2), "EPS file is damaged"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QString message = ErrorOf(c.data);
        // Just the start is compared, since the message may go on with details.
        EXPECT_TRUE(message.startsWith(QString::fromLatin1(c.error))) << message.toStdString();
    }
}

TEST(EpsWrite, RefusedTouchingNoFile)
{
    QByteArray tiff = SmallTiff();
    TEPSGraphic pic;
    pic.LoadFromBytes(MakeEps({kPostScript}, {}, {tiff}), "x.eps");
    QTemporaryDir dir;
    QString existing = dir.filePath("old.eps");
    ASSERT_TRUE(testsupport::WriteWholeFile(existing, "old"));
    // Both an existing file and a new name are tried: the first must not be emptied, the second
    // must not be created.
    for (const QString& target : {existing, dir.filePath("new.eps")}) {
        try {
            pic.SaveToFile(target);
            FAIL() << "written";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), "Writing EPS files is not supported");
        }
    }
    EXPECT_EQ(testsupport::ReadWholeFile(existing), QByteArray("old"));
    // Hidden files are listed too, so a temporary file left behind by the refused write would be
    // noticed.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"old.eps"});
}
