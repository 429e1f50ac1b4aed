// Metafile kind: reading EMF and placeable WMF, vector drawing, writing and recording.
#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/formats/metafile/clipping.h"
#include "imaging/formats/metafile/metafile.h"
#include "testsupport.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QRawFont>
#include <QTemporaryDir>
#include <QtEndian>
#include <cmath>
#include <functional>

namespace {

// Fonts need a GUI application; made once, when a text test first runs.
void EnsureGuiApp()
{
    // QGuiApplication keeps a reference to argc and the argv pointer for as long as it lives, so
    // all three must be static; locals would dangle once this function returns.
    static int argc = 1;
    static char name[] = "metafile_test";
    static char* argv[] = {name, nullptr};
    // The check makes repeated calls harmless, since Qt allows one application object per process.
    // It is left alive to the end of the run, because later tests use the same instance.
    if (!QCoreApplication::instance())
        new QGuiApplication(argc, argv);
}

// Builds little-endian binary data piece by piece. Each method appends to b and returns the same
// object, so the order of a call chain is the byte order in the file, whatever the host's own byte
// order is.
struct Bytes {
    QByteArray b;
    // The length is passed explicitly because the four bytes may contain zeros; appending x as a C
    // string would stop at the first one.
    Bytes& u32(uint32_t v) { char x[4]; qToLittleEndian(v, x); b.append(x, 4); return *this; }
    // Goes through the unsigned writer, which keeps the two's complement bits: -1 becomes FF FF FF
    // FF.
    Bytes& i32(int32_t v) { return u32(uint32_t(v)); }
    Bytes& u16(uint16_t v) { char x[2]; qToLittleEndian(v, x); b.append(x, 2); return *this; }
    Bytes& i16(int16_t v) { return u16(uint16_t(v)); }
    // Copies the bit pattern rather than converting the value: 1.0f is 0x3F800000 and is written
    // as 00 00 80 3F.
    Bytes& f32(float f) { uint32_t v; memcpy(&v, &f, 4); return u32(v); }
    Bytes& raw(const QByteArray& x) { b.append(x); return *this; }
    // Writes the four edges as given, without ordering them or adjusting for inclusive edges;
    // callers decide which convention a record needs.
    Bytes& rect(int l, int t, int r, int bt) { return i32(l).i32(t).i32(r).i32(bt); }
};

// An EMF whose reference device is 96 dpi, so logical MM_TEXT units are output pixels.
class Emf {
public:
    // Frames one record: type, size, parameters. The size counts the 8 bytes of type and size too,
    // so a rectangle with 16 bytes of parameters is written as 24. Nothing is padded here, so
    // params must already be a multiple of 4 bytes long.
    Emf& rec(uint32_t type, const Bytes& params = {})
    {
        Bytes r;
        r.u32(type).u32(uint32_t(8 + params.b.size())).raw(params.b);
        body_.append(r.b);
        ++count_;
        return *this;
    }
    // A record with a size field of our own choosing (hostile tests).
    Emf& rawRecord(const QByteArray& whole)
    {
        // The bytes go in untouched but are still counted, so the record total in the header stays
        // right and the bad framing is the one thing wrong with the file.
        body_.append(whole);
        ++count_;
        return *this;
    }
    // Puts a 108-byte header and a 20-byte end record around the collected body. It changes no
    // member, so the same object can be built more than once, with the same or another size.
    QByteArray build(int w, int h) const
    {
        Bytes hd;
        // The bounds are inclusive pixels, hence w - 1, while the frame is in hundredths of a
        // millimetre: 100 pixels give 100 * 2540 / 96 = 2646. The device is 1920 pixels over 508
        // mm, which is 96 dpi. The record count adds 2 for the header and the end record.
        hd.u32(1).u32(108).rect(0, 0, w - 1, h - 1)
            .rect(0, 0, int(std::lround(w * 2540.0 / 96)), int(std::lround(h * 2540.0 / 96)))
            .u32(0x464D4520).u32(0x10000).u32(0).u32(uint32_t(count_ + 2)).u16(16).u16(0)
            .u32(0).u32(0).u32(0).i32(1920).i32(1440).i32(508).i32(381).u32(0).u32(0).u32(0).i32(508000).i32(381000);
        QByteArray all = hd.b + body_;
        Bytes eof;
        // The end record repeats its own size, 20, as its last field, after an empty palette.
        eof.u32(14).u32(20).u32(0).u32(16).u32(20);
        all += eof.b;
        // The total size is known only now, so it is patched over the zero written earlier. Offset
        // 48 follows type and size (8), two rectangles (32), the signature and the version (8).
        qToLittleEndian(uint32_t(all.size()), all.data() + 48);
        return all;
    }

    // Common records.
    Emf& solidBrush(int ih, uint32_t color) { return rec(39, Bytes().u32(ih).u32(0).u32(color).u32(0)).rec(37, Bytes().u32(ih)); }
    // The high bit marks a stock object, here the null pen, which needs no create record. Without
    // an outline, a probe sees either the fill or the background.
    Emf& nullPen() { return rec(37, Bytes().u32(0x80000008)); }
    Emf& rectangle(int l, int t, int r, int b) { return rec(43, Bytes().rect(l, t, r, b)); }

private:
    QByteArray body_;
    // Counts the records in body_; the header and the end record are added by build.
    int count_ = 0;
};

// A placeable WMF with the given bounding box at 96 units per inch.
class Wmf {
public:
    // Frames one WMF record. Sizes here are in 16-bit words and include the three words of size
    // and function number, so four parameters give 7. The tail carries data that is not a list of
    // words, such as fonts, strings and bitmaps, and must have an even length or the halved size
    // would lose a byte.
    Wmf& rec(uint16_t fn, const QVector<int16_t>& params = {}, const QByteArray& tail = {})
    {
        Bytes r;
        r.u32(uint32_t(3 + params.size() + tail.size() / 2)).u16(fn);
        for (auto v : params)
            r.i16(v);
        r.raw(tail);
        body_.append(r.b);
        return *this;
    }
    // Lays out the 22-byte placeable header, the 18-byte standard header and the records. With
    // placeable false the first part is left out, which gives a plain WMF without a bounding box.
    QByteArray build(int l, int t, int r, int b, bool placeable = true, int inch = 96) const
    {
        Bytes ph;
        ph.u32(0x9AC6CDD7).u16(0).i16(int16_t(l)).i16(int16_t(t)).i16(int16_t(r)).i16(int16_t(b)).u16(uint16_t(inch)).u32(0);
        uint16_t sum = 0;
        // The checksum is the exclusive or of the ten words before it, 20 bytes in all, read back
        // from the bytes just written so that it covers exactly what the file holds.
        for (int i = 0; i < 10; ++i)
            sum ^= qFromLittleEndian<uint16_t>(ph.b.constData() + 2 * i);
        ph.u16(sum);
        Bytes eof;
        // The end record is the smallest possible one: three words long, function 0.
        eof.u32(3).u16(0);
        QByteArray records = body_ + eof.b;
        Bytes hd;
        // The file size is in words and covers this 9-word header and the records, but not the
        // placeable header. The object count 8 and the largest record size 100 are fixed values,
        // not worked out from the records.
        hd.u16(1).u16(9).u16(0x300).u32(uint32_t(9 + records.size() / 2)).u16(8).u32(100).u16(0);
        return (placeable ? ph.b : QByteArray()) + hd.b + records;
    }

private:
    QByteArray body_;
};

// A refused file throws out of here, so a test using Load fails by itself unless it expects the
// exception.
TMetafile Load(const QByteArray& data)
{
    TMetafile m;
    m.LoadFromBytes(data);
    return m;
}

// Stretches the whole picture over a w x h image. Undrawn pixels keep the background, so a second
// call with another colour shows whether a part was left open or painted white.
QImage Render(const TMetafile& m, int w, int h, QColor background = Qt::white)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(background);
    QPainter p(&img);
    m.Draw(p, QRectF(0, 0, w, h));
    p.end();
    return img;
}

// Forces the alpha to 255, so comparing with the opaque constants below depends on the colour
// alone.
QRgb At(const QImage& img, int x, int y) { return img.pixel(x, y) | 0xFF000000u; }

// Compares channel by channel: every one of the three must be within tol, so a large error in one
// is not made up for by the others. Alpha is ignored.
bool Near(QRgb a, QRgb b, int tol = 40)
{
    return std::abs(qRed(a) - qRed(b)) <= tol && std::abs(qGreen(a) - qGreen(b)) <= tol && std::abs(qBlue(a) - qBlue(b)) <= tol;
}

// Count of pixels in a rectangle that differ clearly from a colour.
int CountNot(const QImage& img, const QRect& r, QRgb colour)
{
    int n = 0;
    // QRect's right() and bottom() are the last pixels inside, hence <= in both loops: QRect(32,
    // 60, 100, 35) covers x 32 to 131 and y 60 to 94. The rectangle must lie within the image.
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (!Near(At(img, x, y), colour, 60))
                ++n;
    return n;
}

QRect InkBox(const QImage& img, QRgb background)
{
    // Starts as a null rectangle, which leaves the first union equal to the first pixel found. A
    // blank image therefore returns an empty box, which callers must check before they crop or
    // measure.
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (!Near(At(img, x, y), background, 60))
                box |= QRect(x, y, 1, 1);
    return box;
}

// Average error per channel on a scale of 0 to 255. It walks the size of a, so b must be at least
// as large. One pixel of a 100 x 80 picture going from black to white adds 765 / 24000, about
// 0.03, so small faults need pixel probes as well.
double MeanDifference(const QImage& a, const QImage& b)
{
    QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double sum = 0;
    for (int j = 0; j < x.height(); ++j)
        for (int i = 0; i < x.width(); ++i) {
            QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * x.width() * x.height());
}

// These are in Qt's order, alpha, red, green, blue. Colours inside the records have red in the
// lowest byte, so the record value 0x0000FF is kRed and 0xFF0000 is kBlue.
constexpr QRgb kRed = 0xFFFF0000, kWhite = 0xFFFFFFFF, kBlue = 0xFF0000FF, kGreen = 0xFF00FF00, kBlack = 0xFF000000;

// A 24-bit bottom-up DIB: info header then bits, for w x h pixels given top row first.
std::pair<QByteArray, QByteArray> Dib24(int w, int h, const std::vector<QRgb>& topFirst)
{
    Bytes info;
    // Rows are padded to a multiple of 4 bytes: two pixels take 6 bytes, and (6 + 3) & ~3 gives 8.
    int stride = (w * 3 + 3) & ~3;
    // A positive height in the 40-byte info header means the rows are stored bottom first.
    info.u32(40).i32(w).i32(h).u16(1).u16(24).u32(0).u32(uint32_t(stride * h)).i32(0).i32(0).u32(0).u32(0);
    QByteArray bits(stride * h, '\0');
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Stored row y is picture row h - 1 - y, so for a 2 x 2 picture the first stored row
            // takes elements 2 and 3 of topFirst.
            QRgb c = topFirst[size_t((h - 1 - y) * w + x)];
            uchar* d = reinterpret_cast<uchar*>(bits.data()) + y * stride + 3 * x;
            d[0] = uchar(qBlue(c)), d[1] = uchar(qGreen(c)), d[2] = uchar(qRed(c));
        }
    return {info.b, bits};
}

// EMR_STRETCHDIBITS of a whole DIB into a destination rectangle.
Emf& StretchDib(Emf& e, int x, int y, int cx, int cy, int w, int h, const std::vector<QRgb>& px)
{
    auto [info, bits] = Dib24(w, h, px);
    Bytes p;
    // Offsets count from the start of the record: 72 bytes of fixed parameters plus the 8 of type
    // and size put the info header at 80 and, after its 40 bytes, the bits at 120. The bounds are
    // inclusive, hence the - 1.
    p.rect(x, y, x + cx - 1, y + cy - 1).i32(x).i32(y).i32(0).i32(0).i32(w).i32(h)
        .u32(80).u32(uint32_t(info.size())).u32(uint32_t(80 + info.size())).u32(uint32_t(bits.size()))
        .u32(0).u32(0x00CC0020).i32(cx).i32(cy).raw(info).raw(bits);
    return e.rec(81, p);
}

// ---------------------------------------------------------------- sample files

TEST(MetafileSamples, ManifestRowsDecodeOrAreRefused)
{
    auto rows = testsupport::ManifestRows("metafile");
    // Without this, a missing or unreadable manifest would let the test pass with no file looked
    // at.
    ASSERT_FALSE(rows.isEmpty());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path.toStdString());
        TMetafile m;
        if (row.expected == "must-fail") {
            // The refusal must be this exception type, and an object that never held a picture
            // must still be empty afterwards.
            EXPECT_THROW(m.LoadFromFile(row.FullPath()), EInvalidGraphic);
            EXPECT_TRUE(m.Empty());
            continue;
        }
        try {
            m.LoadFromFile(row.FullPath());
        } catch (const Exception& e) {
            // A row marked neither "ok" nor "must-fail" may be refused, but if it does load it
            // goes through the same checks as a good one.
            if (row.expected == "ok")
                ADD_FAILURE() << e.Message().toStdString();
            continue;
        }
        // Rows with a width of 0 state no size, so there is nothing to compare.
        if (row.width > 0) {
            EXPECT_EQ(m.Width(), row.width);
            EXPECT_EQ(m.Height(), row.height);
        }
        EXPECT_EQ(m.Enhanced(), row.path.endsWith(".emf"));
        QImage img = Render(m, m.Width(), m.Height());
        // More than a fiftieth of the pixels must be clearly not white: over 200 for a 100 x 100
        // picture.
        EXPECT_GT(CountNot(img, img.rect(), kWhite), m.Width() * m.Height() / 50) << "drawing is blank";
    }
}

TEST(MetafileSamples, DrawingsResembleTheirReferences)
{
    int compared = 0;
    for (const auto& row : testsupport::ManifestRows("metafile")) {
        if (row.expected != "ok" || row.reference.isEmpty())
            continue;
        SCOPED_TRACE(row.path.toStdString());
        TMetafile m;
        m.LoadFromFile(row.FullPath());
        QImage ref = QImage(row.ReferencePath()).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(ref.isNull());
        QImage ours;
        if (m.Enhanced()) {
            // The reference maps the picture frame onto its whole area, as we do.
            ours = Render(m, ref.width(), ref.height());
        } else {
            // The WMF reference was fitted to the drawing's own extent rather than to the
            // placeable header's box (which cuts this drawing off), so compare the drawn
            // shape: draw with room around it, crop to the ink and scale to the reference.
            const int s = 4;
            // The canvas is twice as wide and high as the drawing on it: a 100 x 50 picture is
            // drawn at 400 x 200 on 800 x 400. Ink past the right or bottom of the header's box is
            // therefore kept.
            QImage big(m.Width() * s * 2, m.Height() * s * 2, QImage::Format_ARGB32);
            big.fill(Qt::white);
            QPainter p(&big);
            m.Draw(p, QRectF(0, 0, m.Width() * s, m.Height() * s));
            p.end();
            QRect ink = InkBox(big, kWhite);
            ASSERT_FALSE(ink.isEmpty());
            // Stretching without regard to aspect makes both images the same size, which
            // MeanDifference and the centre probe below depend on.
            ours = big.copy(ink).scaled(ref.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
        // The mean leaves room for different antialiasing. The centre pixel is held to a tighter
        // limit, because a wrong fill in a small area hardly moves the mean.
        EXPECT_LT(MeanDifference(ours, ref), 12.0);
        QPoint c(ref.width() / 2, ref.height() / 2);
        EXPECT_TRUE(Near(At(ours, c.x(), c.y()), At(ref, c.x(), c.y()), 10));
        ++compared;
    }
    // Rows without a reference are skipped, so this keeps the test from passing with next to
    // nothing compared.
    EXPECT_GE(compared, 2);
}

// ---------------------------------------------------------------- drawing fixtures

struct ProbeCase {
    // Becomes part of the test's name through the generators below, so it may hold only letters,
    // digits and underscores and must be unique within its table.
    const char* name;
    // Adds the case's records to an empty Emf; header and end record come later from build.
    std::function<void(Emf&)> build;
    // Pixel positions in a 100 x 100 rendering and the colour wanted there, background pixels
    // included.
    std::vector<std::pair<QPoint, QRgb>> expect;
};

// GoogleTest finds this by argument-dependent lookup and prints the name; without it a failing
// case would be shown as raw bytes.
void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class EmfDrawing : public ::testing::TestWithParam<ProbeCase> {};

// Runs once for each entry of the shape, mapping and clipping tables. Picture and image are both
// 100 x 100, so with the default mapping a record's coordinates are the pixels probed.
TEST_P(EmfDrawing, ProbedPixels)
{
    const ProbeCase& c = GetParam();
    Emf e;
    c.build(e);
    TMetafile m = Load(e.build(100, 100));
    EXPECT_EQ(m.Width(), 100);
    EXPECT_EQ(m.Height(), 100);
    QImage img = Render(m, 100, 100);
    for (const auto& [pt, colour] : c.expect)
        EXPECT_TRUE(Near(At(img, pt.x(), pt.y()), colour))
            << "at " << pt.x() << "," << pt.y() << " got " << std::hex << At(img, pt.x(), pt.y()) << " want " << colour;
}

// Parameters of a 16-bit point record: bounds, count, then 4 bytes a point, which keeps the record
// length a multiple of 4. The bounds are left at zero, so drawing must not depend on them.
// Coordinates must fit in 16 signed bits.
Bytes Points16(std::initializer_list<QPoint> pts)
{
    Bytes b;
    b.rect(0, 0, 0, 0).u32(uint32_t(pts.size()));
    for (auto p : pts)
        b.i16(int16_t(p.x())).i16(int16_t(p.y()));
    return b;
}

// Probes stay clear of edges, where antialiasing mixes colours. Most cases pick a null pen so that
// the fill alone decides the result.
const ProbeCase kShapeCases[] = {
    {"Rectangle", [](Emf& e) { e.solidBrush(1, 0x0000FF).nullPen().rectangle(10, 10, 50, 50); },
     {{{30, 30}, kRed}, {{60, 30}, kWhite}, {{5, 5}, kWhite}}},
    {"EllipseLeavesCornersEmpty", [](Emf& e) { e.solidBrush(1, 0xFF0000).nullPen().rec(42, Bytes().rect(0, 0, 100, 100)); },
     {{{50, 50}, kBlue}, {{3, 3}, kWhite}, {{96, 96}, kWhite}}},
    {"RoundRect", [](Emf& e) { e.solidBrush(1, 0x00FF00).nullPen().rec(44, Bytes().rect(0, 0, 100, 100).i32(60).i32(60)); },
     {{{50, 50}, kGreen}, {{2, 2}, kWhite}, {{50, 2}, kGreen}}},
    // Pie from 3 o'clock counter-clockwise to 12 o'clock: the upper right quarter.
    {"PieQuarter", [](Emf& e) { e.solidBrush(1, 0x0000FF).nullPen().rec(47, Bytes().rect(0, 0, 100, 100).i32(100).i32(50).i32(50).i32(0)); },
     {{{70, 30}, kRed}, {{30, 30}, kWhite}, {{70, 70}, kWhite}, {{30, 70}, kWhite}}},
    {"PieClockwise", [](Emf& e) {
         // Record 57 with 2 makes arcs run clockwise. The same two end points as in PieQuarter
         // then enclose the other three quarters.
         e.rec(57, Bytes().u32(2)).solidBrush(1, 0x0000FF).nullPen().rec(47, Bytes().rect(0, 0, 100, 100).i32(100).i32(50).i32(50).i32(0));
     },
     {{{70, 30}, kWhite}, {{30, 30}, kRed}, {{70, 70}, kRed}}},
    // Chord over the top half: from 3 o'clock to 9 o'clock counter-clockwise.
    {"Chord", [](Emf& e) { e.solidBrush(1, 0x0000FF).nullPen().rec(46, Bytes().rect(0, 0, 100, 100).i32(100).i32(50).i32(0).i32(50)); },
     {{{50, 20}, kRed}, {{50, 80}, kWhite}}},
    {"Polygon16", [](Emf& e) { e.solidBrush(1, 0x0000FF).nullPen().rec(86, Points16({{10, 10}, {90, 10}, {10, 90}})); },
     {{{20, 20}, kRed}, {{80, 80}, kWhite}}},
    {"Polygon32", [](Emf& e) {
         // The long side runs along x + y = 100, so (80, 80) is inside and (20, 20) outside, the
         // reverse of Polygon16.
         e.solidBrush(1, 0x0000FF).nullPen().rec(3, Bytes().rect(0, 0, 0, 0).u32(3).i32(90).i32(90).i32(90).i32(10).i32(10).i32(90));
     },
     {{{80, 80}, kRed}, {{20, 20}, kWhite}}},
    // Two nested squares: alternate filling leaves the inner one open, winding fills it.
    {"PolyPolygonAlternate", [](Emf& e) {
         // Two polygons, eight points in all, four in each. No fill mode is set, so this also
         // checks that alternate is the default: a ray from (50, 50) crosses two edges and the
         // centre stays open.
         e.solidBrush(1, 0x0000FF).nullPen().rec(91, Bytes().rect(0, 0, 0, 0).u32(2).u32(8).u32(4).u32(4)
             .i16(0).i16(0).i16(100).i16(0).i16(100).i16(100).i16(0).i16(100)
             .i16(30).i16(30).i16(70).i16(30).i16(70).i16(70).i16(30).i16(70));
     },
     {{{10, 10}, kRed}, {{50, 50}, kWhite}}},
    {"PolyPolygonWinding", [](Emf& e) {
         // Fill mode 2 is winding. Both squares run the same way round, so the centre has winding
         // number 2 and is filled. This uses the 32-bit record, the case above the 16-bit one.
         e.rec(19, Bytes().u32(2)).solidBrush(1, 0x0000FF).nullPen().rec(8, Bytes().rect(0, 0, 0, 0).u32(2).u32(8).u32(4).u32(4)
             .i32(0).i32(0).i32(100).i32(0).i32(100).i32(100).i32(0).i32(100)
             .i32(30).i32(30).i32(70).i32(30).i32(70).i32(70).i32(30).i32(70));
     },
     {{{10, 10}, kRed}, {{50, 50}, kRed}}},
    {"NullBrushDrawsOnlyThePen", [](Emf& e) {
         // The null stock brush leaves the middle open. The pen is 6 wide and centred on the edge,
         // so the left side covers x 7 to 13 and the probe at 10 is well inside.
         e.rec(37, Bytes().u32(0x80000005)).rec(38, Bytes().u32(1).u32(0).i32(6).i32(0).u32(0x0000FF)).rec(37, Bytes().u32(1))
             .rectangle(10, 10, 90, 90);
     },
     {{{50, 50}, kWhite}, {{10, 50}, kRed}, {{90, 50}, kRed}}},
    {"ThickGeometricPenLine", [](Emf& e) {
         // A geometric pen 10 wide covers y 45 to 55. The 0x200 asks for flat caps: a square or
         // round one would reach 5 units past the start at x = 10 and colour the probe at (5, 50).
         e.rec(95, Bytes().u32(1).u32(0).u32(0).u32(0).u32(0).u32(0x10000 | 0x200).u32(10).u32(0).u32(0xFF0000).u32(0).u32(0))
             .rec(37, Bytes().u32(1)).rec(27, Bytes().i32(10).i32(50)).rec(54, Bytes().i32(90).i32(50));
     },
     {{{50, 46}, kBlue}, {{50, 54}, kBlue}, {{50, 40}, kWhite}, {{5, 50}, kWhite}}},
    // A closed path of a bezier and lines, filled; its outside stays empty.
    {"PathFill", [](Emf& e) {
         // Begin path, move, two lines, close, end, fill. The closing line runs from (90, 90) back
         // to (10, 10), so the triangle is the half above the diagonal: (70, 30) is in, (30, 70)
         // is out.
         e.solidBrush(1, 0x0000FF).nullPen().rec(59).rec(27, Bytes().i32(10).i32(10))
             .rec(89, Points16({{90, 10}, {90, 90}})).rec(61).rec(60).rec(62, Bytes().rect(0, 0, 0, 0));
     },
     {{{70, 30}, kRed}, {{30, 70}, kWhite}}},
    {"PathStrokeAndFillWithBezier", [](Emf& e) {
         // The control points at y = -16 pull the curve up to (50 - 48 - 48 + 50) / 8 = 0.5 at its
         // middle, so the arch just fits the picture. Closing it along y = 50 leaves (50, 70)
         // empty.
         e.solidBrush(1, 0x00FF00).nullPen().rec(59).rec(27, Bytes().i32(0).i32(50))
             .rec(88, Points16({{0, -16}, {100, -16}, {100, 50}})).rec(61).rec(60).rec(63, Bytes().rect(0, 0, 0, 0));
     },
     {{{50, 30}, kGreen}, {{50, 70}, kWhite}}},
    {"AbortedPathDrawsNothing", [](Emf& e) { e.solidBrush(1, 0x0000FF).nullPen().rec(59).rectangle(0, 0, 100, 100).rec(68).rec(62, Bytes().rect(0, 0, 0, 0)); },
     {{{50, 50}, kWhite}}},
    {"DeletedObjectStaysSelected", [](Emf& e) { e.solidBrush(1, 0x0000FF).rec(40, Bytes().u32(1)).nullPen().rectangle(0, 0, 100, 100); },
     {{{50, 50}, kRed}}},
    {"StretchDiBits", [](Emf& e) { StretchDib(e, 0, 0, 100, 100, 2, 2, {kRed, kGreen, kBlue, kWhite}); },
     {{{20, 20}, kRed}, {{80, 20}, kGreen}, {{20, 80}, kBlue}, {{80, 80}, kWhite}}},
    {"BitBltPatCopyFillsWithBrush", [](Emf& e) {
         Bytes p;
         // A copy of the brush needs no source bitmap, so the four offset and size fields at the
         // end are zero. The six floats are an identity source transform.
         p.rect(0, 0, 0, 0).i32(0).i32(0).i32(50).i32(100).u32(0x00F00021).i32(0).i32(0)
             .f32(1).f32(0).f32(0).f32(1).f32(0).f32(0).u32(0).u32(0).u32(0).u32(0).u32(0).u32(0);
         e.solidBrush(1, 0xFF0000).rec(76, p);
     },
     {{{25, 50}, kBlue}, {{75, 50}, kWhite}}},
};
INSTANTIATE_TEST_SUITE_P(Shapes, EmfDrawing, ::testing::ValuesIn(kShapeCases),
                         [](const auto& info) { return std::string(info.param.name); });

const ProbeCase kMappingCases[] = {
    {"AnisotropicWindowToViewport", [](Emf& e) {
         // The extents have an effect only in the scalable modes, so the mode comes first. 1000
         // units onto 100 pixels is a scale of 0.1, and the rectangle of 500 ends at pixel 50.
         e.rec(17, Bytes().u32(8)).rec(9, Bytes().i32(1000).i32(1000)).rec(11, Bytes().i32(100).i32(100))
             .solidBrush(1, 0x0000FF).nullPen().rectangle(0, 0, 500, 500);
     },
     {{{25, 25}, kRed}, {{75, 25}, kWhite}, {{25, 75}, kWhite}}},
    // Isotropic keeps units square: the smaller scale (x) wins.
    {"IsotropicKeepsAspect", [](Emf& e) {
         // The extents alone give 100 / 100 = 1 across and 100 / 50 = 2 down. With 1 used for
         // both, the rectangle stops at y = 50; with 2 it would reach 100 and colour (25, 75).
         e.rec(17, Bytes().u32(7)).rec(9, Bytes().i32(100).i32(50)).rec(11, Bytes().i32(100).i32(100))
             .solidBrush(1, 0x0000FF).nullPen().rectangle(0, 0, 50, 50);
     },
     {{{25, 25}, kRed}, {{25, 75}, kWhite}}},
    {"WindowAndViewportOrigins", [](Emf& e) {
         // The window origin is subtracted and the viewport origin added: 100 - 100 + 50 = 50 and
         // 120 - 100 + 50 = 70.
         e.rec(10, Bytes().i32(100).i32(100)).rec(12, Bytes().i32(50).i32(50))
             .solidBrush(1, 0x0000FF).nullPen().rectangle(100, 100, 120, 120);
     },
     {{{60, 60}, kRed}, {{40, 40}, kWhite}, {{75, 75}, kWhite}}},
    // Metric mapping: y grows upward, 0.1 mm units; 96 dpi gives 3.78 px per mm.
    {"LoMetricYUp", [](Emf& e) {
         // The viewport origin moves logical y = 0 to the bottom edge. 100 units are 10 mm or 37.8
         // pixels, so the square covers x 0 to 37.8 and y 62.2 to 100.
         e.rec(17, Bytes().u32(2)).rec(12, Bytes().i32(0).i32(100))
             .solidBrush(1, 0x0000FF).nullPen().rectangle(0, 0, 100, 100);
     },
     {{{20, 70}, kRed}, {{50, 80}, kWhite}, {{20, 50}, kWhite}}},
    {"SetWorldTransformScales", [](Emf& e) {
         // The offset 10 is added after scaling: x runs from 2 * 10 + 10 = 30 to 50 and y from 20
         // to 40.
         e.rec(35, Bytes().f32(2).f32(0).f32(0).f32(2).f32(10).f32(0)).solidBrush(1, 0x0000FF).nullPen().rectangle(10, 10, 20, 20);
     },
     {{{40, 30}, kRed}, {{25, 15}, kWhite}}},
    {"ModifyWorldTransformLeftMultiply", [](Emf& e) {
         // Mode 2 applies the new matrix before the current one. Multiplied the other way round,
         // x' would be 2x + 100 and the rectangle would fall outside the picture.
         e.rec(35, Bytes().f32(1).f32(0).f32(0).f32(1).f32(50).f32(0))
             .rec(36, Bytes().f32(2).f32(0).f32(0).f32(2).f32(0).f32(0).u32(2))
             .solidBrush(1, 0x0000FF).nullPen().rectangle(0, 0, 10, 10);
     },
     // x' = 2x + 50: 50..70
     {{{60, 10}, kRed}, {{10, 10}, kWhite}, {{80, 10}, kWhite}}},
    {"ModifyWorldTransformIdentityResets", [](Emf& e) {
         // Mode 1 resets to the identity and must ignore the matrix in the record. That matrix is
         // all zeros, so using it would shrink the drawing to a point.
         e.rec(35, Bytes().f32(1).f32(0).f32(0).f32(1).f32(50).f32(50))
             .rec(36, Bytes().f32(0).f32(0).f32(0).f32(0).f32(0).f32(0).u32(1))
             .solidBrush(1, 0x0000FF).nullPen().rectangle(0, 0, 10, 10);
     },
     {{{5, 5}, kRed}, {{55, 55}, kWhite}}},
};
INSTANTIATE_TEST_SUITE_P(Mapping, EmfDrawing, ::testing::ValuesIn(kMappingCases),
                         [](const auto& info) { return std::string(info.param.name); });

const ProbeCase kClipCases[] = {
    {"IntersectClipRect", [](Emf& e) {
         e.rec(30, Bytes().rect(0, 0, 50, 100)).solidBrush(1, 0x0000FF).nullPen().rectangle(0, 0, 100, 100);
     },
     {{{25, 50}, kRed}, {{75, 50}, kWhite}}},
    {"ExcludeClipRect", [](Emf& e) {
         e.rec(29, Bytes().rect(40, 40, 60, 60)).solidBrush(1, 0x0000FF).nullPen().rectangle(0, 0, 100, 100);
     },
     {{{50, 50}, kWhite}, {{10, 10}, kRed}}},
    {"RestoreDcBringsBackTheClip", [](Emf& e) {
         // Restore with -1 returns to the latest saved state. If the small clip survived, the
         // probe at (50, 50) would stay white.
         e.rec(33).rec(30, Bytes().rect(0, 0, 10, 10)).rec(34, Bytes().i32(-1))
             .solidBrush(1, 0x0000FF).nullPen().rectangle(0, 0, 100, 100);
     },
     {{{50, 50}, kRed}}},
    {"RestoreDcBringsBackObjectsAndMapping", [](Emf& e) {
         // The second brush and the window origin are both set after the save. A leftover brush
         // would show as blue, and a leftover origin would move the rectangle to -50..-30, out of
         // sight.
         e.solidBrush(1, 0x0000FF).rec(33).solidBrush(2, 0xFF0000).rec(10, Bytes().i32(50).i32(50)).rec(34, Bytes().i32(-1))
             .nullPen().rectangle(0, 0, 20, 20);
     },
     {{{10, 10}, kRed}}},
    {"SelectClipPath", [](Emf& e) {
         // The ellipse is recorded into the path, not painted, and becomes the clip with mode 5,
         // copy. The rectangle then shows through it, with the corners left white.
         e.rec(59).rec(42, Bytes().rect(0, 0, 100, 100)).rec(60).rec(67, Bytes().u32(5))
             .solidBrush(1, 0x0000FF).nullPen().rectangle(0, 0, 100, 100);
     },
     {{{50, 50}, kRed}, {{2, 2}, kWhite}}},
    {"ExtSelectClipRgnCopyThenReset", [](Emf& e) {
         Bytes rgn;
         // Region data is a 32-byte header (its size, type, one rectangle, 16 bytes of rectangles,
         // bounds) and then the rectangle itself, 48 bytes in all.
         rgn.u32(32).u32(1).u32(1).u32(16).rect(0, 0, 30, 100).rect(0, 0, 30, 100);
         // Mode 5 replaces the clip. The later record with 0 bytes of data and the same mode
         // removes it, which is why the lower half is red at x = 60 where the upper half is white.
         e.rec(75, Bytes().u32(uint32_t(rgn.b.size())).u32(5).raw(rgn.b))
             .solidBrush(1, 0x0000FF).nullPen().rectangle(0, 0, 100, 50)
             .rec(75, Bytes().u32(0).u32(5))
             .rectangle(0, 50, 100, 100);
     },
     {{{10, 25}, kRed}, {{60, 25}, kWhite}, {{60, 75}, kRed}}},
};
INSTANTIATE_TEST_SUITE_P(Clipping, EmfDrawing, ::testing::ValuesIn(kClipCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Cross hatching in the brush colour over the background colour, nothing left white.
TEST(MetafileBrushes, HatchedBrushOnOpaqueAndTransparentBackground)
{
    // Mode 2 fills the gaps between the hatch lines with the background colour, mode 1 leaves them
    // as they were. The records are otherwise the same.
    for (int mode : {2, 1}) {
        SCOPED_TRACE(mode);
        Emf e;
        e.rec(18, Bytes().u32(uint32_t(mode))).rec(25, Bytes().u32(0x00FF00))
            .rec(39, Bytes().u32(1).u32(2).u32(0x0000FF).u32(4)).rec(37, Bytes().u32(1)).nullPen().rectangle(0, 0, 100, 100);
        QImage img = Render(Load(e.build(100, 100)), 100, 100);
        int red = 0, green = 0, white = 0;
        for (int y = 20; y < 80; ++y)
            for (int x = 20; x < 80; ++x) {
                QRgb c = At(img, x, y);
                // Each comparison adds 0 or 1. Blended pixels may match none of the three, so the
                // counts need not add up to the 3600 pixels looked at.
                red += Near(c, kRed, 60);
                green += Near(c, kGreen, 60);
                white += Near(c, kWhite, 60);
            }
        // The two red limits tell a pattern from both a missing and a solid fill: between 300 and
        // 2400 of 3600 pixels.
        EXPECT_GT(red, 300);
        EXPECT_LT(red, 2400);
        if (mode == 2) {
            EXPECT_GT(green, 1200);
            EXPECT_EQ(white, 0);
        } else {
            EXPECT_EQ(green, 0);
            EXPECT_GT(white, 1200);
        }
    }
}

// ---------------------------------------------------------------- text

QByteArray FontRecord(int ih, int height, const QString& face = QStringLiteral("DejaVu Sans"))
{
    Bytes f;
    // Object index and font description, 96 bytes in all. A negative height asks for the character
    // height rather than the cell height, and 400 is normal weight.
    f.u32(uint32_t(ih)).i32(height).i32(0).i32(0).i32(0).i32(400).u32(0).u32(0);
    // The face field has a fixed 32 UTF-16 units, the rest filled with zeros. A name of 32 or more
    // characters would leave no terminator.
    for (int i = 0; i < 32; ++i)
        f.u16(i < face.size() ? face[i].unicode() : 0);
    return f.b;
}

Bytes TextRecord(int x, int y, const QString& s, int options = 0, QRect clip = {})
{
    Bytes t;
    // Where the string starts, counted from the start of the record: 68 bytes of fixed parameters
    // plus the 8 of type and size that rec adds later.
    uint32_t offString = 76;
    // Rounds the string up to 4 bytes so that the advances behind it stay aligned: three
    // characters take 6 bytes, stored as 8.
    uint32_t strBytes = uint32_t((s.size() * 2 + 3) & ~3);
    // QRect's right and bottom are inclusive, so 1 is added: QRect(0, 60, 30, 40) is written as 0,
    // 60, 30, 100. The default empty rectangle comes out as four zeros.
    t.rect(0, 0, 0, 0).u32(1).f32(1).f32(1).i32(x).i32(y).u32(uint32_t(s.size())).u32(offString).u32(uint32_t(options))
        .rect(clip.left(), clip.top(), clip.right() + 1, clip.bottom() + 1).u32(offString + strBytes);
    QByteArray str(int(strBytes), '\0');
    for (int i = 0; i < s.size(); ++i)
        qToLittleEndian(s[i].unicode(), str.data() + 2 * i);
    t.raw(str);
    // One advance per character. A fixed 20 units makes the text width independent of the font in
    // use: four characters take 80.
    for (int i = 0; i < s.size(); ++i)
        t.i32(20);
    return t;
}

TEST(MetafileText, ExtTextOutDrawsGlyphsWhereAligned)
{
    EnsureGuiApp();
    struct Case { const char* name; int align; int x; bool inkRightOfX; bool inkBelowY; };
    // Alignment 0 is left and top, 2 is right, 6 is centre and 24 is baseline. The y of 50 is thus
    // the top of the text in the first two cases and its baseline in the third.
    const Case cases[] = {
        {"left top", 0, 10, true, true},
        {"right", 2, 190, false, true},
        {"centre baseline", 6 | 24, 100, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Emf e;
        e.rec(82, Bytes().raw(FontRecord(1, -30))).rec(37, Bytes().u32(1))
            .rec(24, Bytes().u32(0x0000FF)).rec(18, Bytes().u32(1)).rec(22, Bytes().u32(uint32_t(c.align)))
            .rec(84, TextRecord(c.x, 50, "HHHH"));
        QImage img = Render(Load(e.build(200, 100)), 200, 100);
        QRect ink = InkBox(img, kWhite);
        ASSERT_FALSE(ink.isEmpty());
        // Four advances of 20 units: the ink spans close to 80 pixels, in red.
        EXPECT_GT(ink.width(), 60);
        EXPECT_LT(ink.width(), 85);
        // The centre of the ink may fall into the gap between two letters, so a fair number of
        // inked pixels is accepted instead.
        EXPECT_TRUE(Near(At(img, ink.center().x(), ink.center().y()), kRed, 120) || CountNot(img, ink, kWhite) > 50);
        // Right alignment has to be tested first: centre is 6 and shares a bit with 2, so c.align
        // & 6 is also non-zero for right-aligned text.
        if (c.align == 2)
            EXPECT_LE(ink.right(), c.x);
        else if (c.align & 6)
            EXPECT_NEAR(ink.center().x(), c.x, 6);
        else
            EXPECT_GE(ink.left(), c.x - 1);
        if (c.inkBelowY)
            EXPECT_GE(ink.top(), 50);
        else
            EXPECT_LE(ink.bottom(), 52);
    }
}

TEST(MetafileText, OpaqueBackgroundAndClippedOption)
{
    EnsureGuiApp();
    Emf e;
    // The first text has an opaque green background; the second switches back to a transparent
    // one, so the pixels counted in it are glyphs alone.
    e.rec(82, Bytes().raw(FontRecord(1, -30))).rec(37, Bytes().u32(1)).rec(25, Bytes().u32(0x00FF00)).rec(18, Bytes().u32(2))
        .rec(84, TextRecord(10, 10, "HH"))
        // ETO_CLIPPED to a rectangle that keeps only the left part.
        .rec(18, Bytes().u32(1)).rec(84, TextRecord(10, 60, "HHHH", 4, QRect(0, 60, 30, 40)));
    QImage img = Render(Load(e.build(200, 100)), 200, 100);
    // Two advances of 20 from x = 10 span 10 to 50, so x = 45 lies inside the text's background
    // box.
    EXPECT_TRUE(Near(At(img, 45, 12), kGreen, 10)) << "opaque text background";
    EXPECT_GT(CountNot(img, QRect(10, 60, 20, 35), kWhite), 10);
    // The clip ends at x = 30 and the count starts at 32, leaving room for a soft edge. Unclipped,
    // four letters would run to about x = 90.
    EXPECT_EQ(CountNot(img, QRect(32, 60, 100, 35), kWhite), 0);
}

TEST(MetafileText, GlyphIndexesDrawOnlyWithTheirOwnFont)
{
    EnsureGuiApp();
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(30);
    QRawFont raw = QRawFont::fromFont(f);
    ASSERT_TRUE(raw.isValid());
    // Qt may hand back another font when the one asked for is missing. The glyph numbers would
    // then belong to that font, so the test cannot say anything.
    if (raw.familyName() != QStringLiteral("DejaVu Sans"))
        GTEST_SKIP() << "DejaVu Sans is not installed";
    QVector<quint32> idx = raw.glyphIndexesForString(QStringLiteral("HH"));
    ASSERT_EQ(idx.size(), 2);
    // Option 0x10 below says that the string holds glyph numbers, not characters, so each number
    // is stored as one UTF-16 unit.
    QString asGlyphs;
    for (quint32 g : idx)
        asGlyphs.append(QChar(char16_t(g)));
    // Glyph numbers mean something in one font only. With a face that cannot be found, drawing
    // them from a substitute would show wrong letters, so nothing may appear.
    for (const QString& face : {QStringLiteral("DejaVu Sans"), QStringLiteral("No Such Font Anywhere")}) {
        SCOPED_TRACE(face.toStdString());
        Emf e;
        e.rec(82, Bytes().raw(FontRecord(1, -30, face))).rec(37, Bytes().u32(1)).rec(18, Bytes().u32(1))
            .rec(84, TextRecord(10, 10, asGlyphs, 0x10));
        QImage img = Render(Load(e.build(200, 100)), 200, 100);
        int ink = CountNot(img, img.rect(), kWhite);
        if (face.startsWith("DejaVu"))
            EXPECT_GT(ink, 50);
        else
            EXPECT_EQ(ink, 0) << "glyph numbers drawn as characters";
    }
}

TEST(MetafileText, WmfTextOut)
{
    EnsureGuiApp();
    Wmf w;
    QByteArray face("DejaVu Sans");
    // The face name has a fixed 32 bytes in a WMF font. With 10 bytes of numbers and 8 of flags
    // the record tail is 50 bytes, an even length as rec needs.
    face.resize(32, '\0');
    QByteArray font;
    Bytes f;
    f.i16(-30).i16(0).i16(0).i16(0).i16(400).raw(QByteArray(8, '\0')).raw(face);
    // Creates the font in slot 0 and selects it, then sets red text (low word first) and a
    // transparent background.
    w.rec(0x02FB, {}, f.b).rec(0x012D, {0}).rec(0x0209, {int16_t(0xFF), 0}).rec(0x0102, {1});
    Bytes t;
    t.raw("HHHH").i16(20).i16(10); // string, then y, x
    w.rec(0x0521, {4}, t.b);
    QImage img = Render(Load(w.build(0, 0, 200, 100)), 200, 100);
    QRect ink = InkBox(img, kWhite);
    ASSERT_FALSE(ink.isEmpty());
    EXPECT_GE(ink.left(), 9);
    EXPECT_GE(ink.top(), 19);
    EXPECT_LT(ink.bottom(), 60);
}

// ---------------------------------------------------------------- WMF fixtures

TEST(MetafileWmf, ShapesMappingAndClipping)
{
    struct Case {
        const char* name;
        std::function<void(Wmf&)> build;
        std::vector<std::pair<QPoint, QRgb>> expect;
    };
    // Brush and pen are selected by slot number, 0 and 1. This holds only if no object was created
    // before, so a case calls it once and before other creations. Pen style 5 is the null pen.
    auto redBrush = [](Wmf& w) { w.rec(0x02FC, {0, 0x00FF, 0, 0}).rec(0x012D, {0}).rec(0x02FA, {5, 0, 0, 0, 0}).rec(0x012D, {1}); };
    // WMF parameters are stored last argument first: {60, 60, 20, 20} is bottom, right, top, left.
    // Polygon points are the exception and stay in x, y order.
    const Case cases[] = {
        {"Rectangle", [&](Wmf& w) { redBrush(w); w.rec(0x041B, {60, 60, 20, 20}); },
         {{{40, 40}, kRed}, {{10, 10}, kWhite}, {{70, 70}, kWhite}}},
        // The window maps onto the whole picture.
        {"WindowExtent", [&](Wmf& w) { w.rec(0x0103, {8}).rec(0x020B, {0, 0}).rec(0x020C, {1000, 1000}); redBrush(w); w.rec(0x041B, {500, 500, 0, 0}); },
         {{{25, 25}, kRed}, {{75, 75}, kWhite}}},
        {"Polygon", [&](Wmf& w) { redBrush(w); w.rec(0x0324, {3, 10, 10, 90, 10, 10, 90}); },
         {{{20, 20}, kRed}, {{80, 80}, kWhite}}},
        {"PolyPolygonHole", [&](Wmf& w) {
             redBrush(w);
             // Two polygons, their counts 4 and 4, then the points. The default alternate filling
             // leaves the inner square open.
             w.rec(0x0538, {2, 4, 4, 0, 0, 100, 0, 100, 100, 0, 100, 30, 30, 70, 30, 70, 70, 30, 70});
         },
         {{{10, 10}, kRed}, {{50, 50}, kWhite}}},
        {"Ellipse", [&](Wmf& w) { redBrush(w); w.rec(0x0418, {100, 100, 0, 0}); }, {{{50, 50}, kRed}, {{3, 3}, kWhite}}},
        {"Pie", [&](Wmf& w) { redBrush(w); w.rec(0x081A, {0, 50, 50, 100, 100, 100, 0, 0}); },
         {{{70, 30}, kRed}, {{30, 70}, kWhite}}},
        {"IntersectClip", [&](Wmf& w) { w.rec(0x0416, {100, 50, 0, 0}); redBrush(w); w.rec(0x041B, {100, 100, 0, 0}); },
         {{{25, 50}, kRed}, {{75, 50}, kWhite}}},
        {"SaveRestore", [&](Wmf& w) { w.rec(0x001E).rec(0x0416, {10, 10, 0, 0}).rec(0x0127, {-1}); redBrush(w); w.rec(0x041B, {100, 100, 0, 0}); },
         {{{75, 50}, kRed}}},
        // Slots freed by DeleteObject are reused by the next object created.
        {"ObjectSlotsReused", [&](Wmf& w) {
             // Red takes slot 0 and blue slot 1. Deleting 0 lets the green brush take that slot,
             // so selecting 0 gives green and the pen lands in slot 2. Without reuse, green would
             // be in 2 and the pen in 3.
             w.rec(0x02FC, {0, 0x00FF, 0, 0}).rec(0x02FC, {0, 0, 0x00FF, 0}).rec(0x01F0, {0})
                 .rec(0x02FC, {0, int16_t(0xFF00), 0, 0}).rec(0x012D, {0}).rec(0x02FA, {5, 0, 0, 0, 0}).rec(0x012D, {2});
             w.rec(0x041B, {100, 100, 0, 0});
         },
         {{{50, 50}, kGreen}}},
        {"StretchDib", [&](Wmf& w) {
             auto [info, bits] = Dib24(2, 1, {kBlue, kGreen});
             // After the two words of the raster operation come the colour usage, source height 1
             // and width 2, source origin, destination height and width, and destination origin.
             // The two pixels become two halves.
             w.rec(0x0F43, {0x0020, 0x00CC, 0, 1, 2, 0, 0, 100, 100, 0, 0}, info + bits);
         },
         {{{25, 50}, kBlue}, {{75, 50}, kGreen}}},
        {"DibStretchBlt", [&](Wmf& w) {
             auto [info, bits] = Dib24(2, 1, {kBlue, kGreen});
             // This record has no colour usage word, so the parameters sit one place earlier than
             // in StretchDib. The destination height is 50, which leaves (50, 75) white.
             w.rec(0x0B41, {0x0020, 0x00CC, 1, 2, 0, 0, 50, 100, 0, 0}, info + bits);
         },
         {{{25, 25}, kBlue}, {{75, 25}, kGreen}, {{50, 75}, kWhite}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Wmf w;
        c.build(w);
        TMetafile m = Load(w.build(0, 0, 100, 100));
        EXPECT_FALSE(m.Enhanced());
        QImage img = Render(m, 100, 100);
        for (const auto& [pt, colour] : c.expect)
            EXPECT_TRUE(Near(At(img, pt.x(), pt.y()), colour)) << "at " << pt.x() << "," << pt.y() << " got " << std::hex << At(img, pt.x(), pt.y());
    }
}

TEST(MetafileWmf, SizeFromBoundingBoxAndUnitsPerInch)
{
    Wmf w;
    // The width is 3066 + 30 = 3096 units at 606 per inch: 3096 * 96 / 606 = 490.5, just below the
    // half, gives 490. The height is 4127 * 96 / 606 = 653.8, rounded up to 654, so negative
    // origins and rounding are both covered.
    TMetafile m = Load(w.build(-30, -40, 3066, 4087, true, 606));
    EXPECT_EQ(m.Width(), 490);
    EXPECT_EQ(m.Height(), 654);
}

TEST(MetafileWmf, RefusesNonPlaceableAndBadChecksum)
{
    Wmf w;
    w.rec(0x041B, {10, 10, 0, 0});
    TMetafile m;
    EXPECT_THROW(m.LoadFromBytes(w.build(0, 0, 10, 10, false)), EInvalidGraphic);
    QByteArray bad = w.build(0, 0, 10, 10);
    // Byte 20 is the low byte of the checksum, straight after the ten words it covers, so nothing
    // else in the file changes.
    bad[20] = char(bad[20] ^ 0xFF);
    // Caught by hand rather than with EXPECT_THROW because the message is checked too: other
    // faults throw the same type.
    try {
        m.LoadFromBytes(bad);
        FAIL() << "bad checksum accepted";
    } catch (const EInvalidGraphic& e) {
        EXPECT_TRUE(e.Message().contains("checksum")) << e.Message().toStdString();
    }
    EXPECT_TRUE(m.Empty());
}

// ---------------------------------------------------------------- writing

TEST(MetafileWrite, OwnFormatWritesTheBytesBack)
{
    Emf e;
    e.solidBrush(1, 0x0000FF).nullPen().rectangle(10, 10, 50, 50);
    QByteArray emf = e.build(64, 48);
    Wmf w;
    w.rec(0x041B, {10, 10, 0, 0});
    QByteArray wmf = w.build(0, 0, 64, 48);
    QTemporaryDir dir;
    // The second name has its extension in capitals, so choosing the format by name must ignore
    // case.
    for (const auto& [data, name] : {std::pair{emf, QString("a.emf")}, std::pair{wmf, QString("b.WMF")}}) {
        TMetafile m = Load(data);
        QString path = dir.filePath(name);
        m.SaveToFile(path);
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Byte for byte equality shows that the source data is written as it is, not encoded
        // again.
        EXPECT_EQ(f.readAll(), data) << name.toStdString();
        TMetafile back;
        back.LoadFromFile(path);
        EXPECT_EQ(back.Width(), 64);
        EXPECT_EQ(back.Height(), 48);
    }
}

TEST(MetafileWrite, ConvertsBetweenEmfAndWmfKeepingTheDrawing)
{
    Emf e;
    // The ellipse overlaps the lower right corner of the rectangle, so records replayed in the
    // wrong order would change the picture.
    e.solidBrush(1, 0x0000FF).nullPen().rectangle(10, 10, 50, 40).solidBrush(2, 0xFF0000).rec(42, Bytes().rect(40, 20, 90, 70));
    TMetafile emf = Load(e.build(100, 80));
    QImage original = Render(emf, 100, 80);
    QTemporaryDir dir;

    // EMF read, written under a .wmf name: placeable WMF that draws the same.
    emf.SaveToFile(dir.filePath("x.wmf"));
    TMetafile wmf;
    wmf.LoadFromFile(dir.filePath("x.wmf"));
    EXPECT_FALSE(wmf.Enhanced());
    EXPECT_EQ(wmf.Width(), 100);
    EXPECT_EQ(wmf.Height(), 80);
    EXPECT_LT(MeanDifference(Render(wmf, 100, 80), original), 3.0);

    // That WMF, marked enhanced, streams out as EMF; unmarked, as WMF again.
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    wmf.SaveToStream(buf);
    // With the kind unchanged, the stream gets the stored bytes themselves.
    EXPECT_EQ(buf.data(), wmf.Data());
    wmf.SetEnhanced(true);
    QBuffer buf2;
    buf2.open(QIODevice::WriteOnly);
    wmf.SaveToStream(buf2);
    // Bytes carry no file name, so the kind has to be recognised from the content.
    TMetafile again = Load(buf2.data());
    EXPECT_TRUE(again.Enhanced());
    EXPECT_EQ(again.Width(), 100);
    EXPECT_LT(MeanDifference(Render(again, 100, 80), original), 3.0);
    // Not drawn parts stay see-through through both conversions.
    QImage onBlue = Render(again, 100, 80, Qt::blue);
    // (2, 78) lies outside both shapes. A conversion that painted a white background would pass
    // the comparisons on white above, but not this exact match on blue.
    EXPECT_EQ(At(onBlue, 2, 78), kBlue);
}

TEST(MetafileWrite, RecordsARasterGraphicWithTransparentPartsUndrawn)
{
    TBitmap bmp;
    QImage img(20, 10, QImage::Format_RGB888);
    img.fill(QColor(255, 0, 255));
    // The solid block covers x 0 to 9 and y 2 to 7; the rest stays magenta, which is made the
    // transparent colour below.
    for (int y = 2; y < 8; ++y)
        for (int x = 0; x < 10; ++x)
            img.setPixelColor(x, y, QColor(200, 30, 10));
    bmp.SetImage(img, TPixelFormat::pf24bit);
    bmp.SetTransparentColor(RgbToColor(qRgb(255, 0, 255)));
    bmp.SetTransparent(true);

    std::unique_ptr<TMetafile> m = GraphicToEnhancedMetafile(&bmp);
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->Enhanced());
    EXPECT_EQ(m->Width(), 20);
    EXPECT_EQ(m->Height(), 10);
    QImage out = Render(*m, 20, 10, Qt::blue);
    EXPECT_TRUE(Near(At(out, 5, 5), qRgb(200, 30, 10), 2));
    // Both (15, 5) and (5, 0) were magenta in the source, one beside the block and one above it.
    // Exact blue means that not even a blended trace was drawn.
    EXPECT_EQ(At(out, 15, 5), kBlue);
    EXPECT_EQ(At(out, 5, 0), kBlue);

    // Written by SaveAsEMF and read back, it draws the same.
    QTemporaryDir dir;
    QString path = dir.filePath("r.emf");
    SaveAsEMF(&bmp, path);
    TMetafile back;
    back.LoadFromFile(path);
    // Saving and loading must change nothing at all, hence 0 rather than a tolerance.
    EXPECT_EQ(testsupport::MaxChannelDifference(Render(back, 20, 10, Qt::blue), out), 0);

    // Partly see-through pixels blend.
    QImage half(4, 4, QImage::Format_ARGB32);
    half.fill(qRgba(255, 0, 0, 128));
    QImage blended = Render(TMetafile::FromImage(half), 4, 4, Qt::white);
    // Alpha 128 over white leaves 255 * (255 - 128) / 255 = 127 in green and blue, while red stays
    // at 255.
    EXPECT_TRUE(Near(At(blended, 1, 1), qRgb(255, 127, 127), 4)) << std::hex << At(blended, 1, 1);

    // No graphic: nothing made and nothing written.
    EXPECT_EQ(GraphicToEnhancedMetafile(nullptr), nullptr);
    SaveAsEMF(nullptr, dir.filePath("none.emf"));
    EXPECT_FALSE(QFile::exists(dir.filePath("none.emf")));
}

TEST(MetafileWrite, MetafileSourceKeepsItsRecords)
{
    Emf e;
    e.solidBrush(1, 0x0000FF).nullPen().rectangle(10, 10, 50, 50);
    TMetafile m = Load(e.build(60, 60));
    auto copy = GraphicToEnhancedMetafile(&m);
    ASSERT_TRUE(copy);
    // A metafile source is copied record for record. Drawing it into a bitmap first would give
    // other bytes.
    EXPECT_EQ(copy->Data(), m.Data());
}

// ---------------------------------------------------------------- assignment

TEST(MetafileAssign, CopiesMetafilesAndRefusesBitmaps)
{
    Emf e;
    e.rectangle(0, 0, 5, 5);
    TMetafile a = Load(e.build(30, 20));
    TMetafile b;
    b.Assign(a);
    EXPECT_EQ(b.Width(), 30);
    EXPECT_EQ(b.Data(), a.Data());

    TBitmap bmp;
    bmp.SetSize(4, 4);
    try {
        // Assign must throw here; FAIL would end the test otherwise. The message names the source
        // class first and the target second, and the block below checks the opposite direction.
        bmp.Assign(a);
        FAIL();
    } catch (const EConvertError& err) {
        EXPECT_EQ(err.Message(), "Cannot assign a TMetafile to a TBitmap");
    }
    try {
        b.Assign(bmp);
        FAIL();
    } catch (const EConvertError& err) {
        EXPECT_EQ(err.Message(), "Cannot assign a TBitmap to a TMetafile");
    }
}

TEST(MetafileRead, FailedReadKeepsThePicture)
{
    Emf e;
    e.rectangle(0, 0, 5, 5);
    TMetafile m = Load(e.build(30, 20));
    QByteArray cut = e.build(30, 20);
    // Removes the 20-byte end record and the last 10 bytes of the rectangle before it, so the file
    // breaks off inside a record.
    cut.chop(30);
    EXPECT_THROW(m.LoadFromBytes(cut), EInvalidGraphic);
    // Loading must not touch the old picture until the new data is accepted: m still has the width
    // of the first file.
    EXPECT_EQ(m.Width(), 30);
    EXPECT_THROW(m.LoadFromBytes(QByteArray("not a metafile at all")), EInvalidGraphic);
    EXPECT_EQ(m.Width(), 30);
}

// ---------------------------------------------------------------- hostile input

TEST(MetafileHostile, FramingErrorsAreRefused)
{
    // Three ways to break the framing: a size far past the end of the file, one smaller than the 8
    // bytes of type and size, and one that is not a multiple of 4.
    Bytes tooBig;
    tooBig.u32(43).u32(0x7FFFFFF0).rect(0, 0, 10, 10);
    Bytes tooSmall;
    tooSmall.u32(43).u32(4);
    Bytes odd;
    odd.u32(43).u32(10).u16(0);
    for (const QByteArray& rec : {tooBig.b, tooSmall.b, odd.b}) {
        Emf e;
        e.rawRecord(rec);
        TMetafile m;
        EXPECT_THROW(m.LoadFromBytes(e.build(10, 10)), EInvalidGraphic);
    }
    // A WMF record whose word count runs past the end.
    Wmf w;
    w.rec(0x041B, {10, 10, 0, 0});
    QByteArray wmf = w.build(0, 0, 10, 10);
    // 22 bytes of placeable header and 18 of standard header come first, so this overwrites the
    // size field of the first record.
    qToLittleEndian(uint32_t(100000), wmf.data() + 22 + 18);
    TMetafile m;
    EXPECT_THROW(m.LoadFromBytes(wmf), EInvalidGraphic);
}

TEST(MetafileHostile, BadRecordContentsAreSkipped)
{
    // Each hostile record is followed by a good rectangle, which must still draw.
    const std::vector<std::pair<const char*, std::function<void(Emf&)>>> cases = {
        {"polygon count beyond the record", [](Emf& e) { e.rec(3, Bytes().rect(0, 0, 0, 0).u32(0x40000000).i32(1).i32(1)); }},
        {"polypolygon counts beyond the points", [](Emf& e) {
             // The total says three points, but the counts are 0xFFFFFFF0 and 20. Added in 32 bits
             // they wrap round to 4, so a check on the sum alone could be fooled.
             e.rec(8, Bytes().rect(0, 0, 0, 0).u32(2).u32(3).u32(0xFFFFFFF0).u32(20).i32(0).i32(0).i32(5).i32(5).i32(0).i32(5));
         }},
        {"huge DIB with few bits", [](Emf& e) {
             Bytes info;
             // The header describes rows of 300000 bytes, 100000 of them, about 30 GB, while the
             // record carries 16 bytes of pixels.
             info.u32(40).i32(100000).i32(100000).u16(1).u16(24).u32(0).u32(0).i32(0).i32(0).u32(0).u32(0);
             Bytes p;
             p.rect(0, 0, 0, 0).i32(0).i32(0).i32(0).i32(0).i32(100000).i32(100000)
                 .u32(80).u32(40).u32(120).u32(16).u32(0).u32(0x00CC0020).i32(50).i32(50).raw(info.b).raw(QByteArray(16, '\0'));
             e.rec(81, p);
         }},
        {"DIB offsets outside the record", [](Emf& e) {
             Bytes p;
             p.rect(0, 0, 0, 0).i32(0).i32(0).i32(0).i32(0).i32(1).i32(1)
                 .u32(0xFFFFFFF0).u32(40).u32(0xFFFFFF00).u32(16).u32(0).u32(0x00CC0020).i32(50).i32(50);
             e.rec(81, p);
         }},
        {"text longer than the record", [](Emf& e) {
             Bytes t = TextRecord(0, 0, "ab");
             // The character count is 44 bytes into the record; t holds the parameters without the
             // 8 bytes of type and size, hence the subtraction.
             qToLittleEndian(uint32_t(0x00FFFFFF), t.b.data() + 44 - 8);
             e.rec(84, t);
         }},
        {"object index far out of range", [](Emf& e) { e.rec(39, Bytes().u32(0x7FFFFFFF).u32(0).u32(0xFF).u32(0)).rec(37, Bytes().u32(0x7FFFFFFF)); }},
        {"non-finite world transform", [](Emf& e) { e.rec(35, Bytes().f32(NAN).f32(0).f32(0).f32(INFINITY).f32(0).f32(0)); }},
        {"zero window extent", [](Emf& e) { e.rec(17, Bytes().u32(8)).rec(9, Bytes().i32(0).i32(0)).rec(17, Bytes().u32(1)); }},
        {"restore beyond the saved states", [](Emf& e) { e.rec(34, Bytes().i32(-1000)).rec(34, Bytes().i32(12345)); }},
        {"region counts beyond the data", [](Emf& e) {
             // 0x10000000 rectangles of 16 bytes come to exactly 2^32, which is 0 in 32 bits, so
             // the count has to be checked without overflow.
             e.rec(75, Bytes().u32(48).u32(1).u32(32).u32(1).u32(0x10000000).u32(0).rect(0, 0, 1, 1).rect(0, 0, 1, 1));
         }},
        {"truncated records", [](Emf& e) { e.rec(43).rec(84).rec(81).rec(95).rec(82).rec(76).rec(75).rec(36); }},
    };
    for (const auto& [name, build] : cases) {
        SCOPED_TRACE(name);
        Emf e;
        e.solidBrush(1, 0x0000FF).nullPen();
        build(e);
        // Puts brush, pen, transform and mapping mode back, since a bad record may be partly
        // applied. The clip is not reset, so a broken region must leave the drawing area open.
        e.rec(37, Bytes().u32(1)).nullPen().rec(35, Bytes().f32(1).f32(0).f32(0).f32(1).f32(0).f32(0)).rec(17, Bytes().u32(1))
            .rectangle(60, 60, 100, 100);
        TMetafile m = Load(e.build(100, 100));
        QImage img = Render(m, 100, 100);
        EXPECT_TRUE(Near(At(img, 80, 80), kRed)) << std::hex << At(img, 80, 80);
    }
}

TEST(MetafileHostile, HugeCoordinatesAndPensFinishQuickly)
{
    // The coordinates are close to the 32-bit limit of 2147483647, and the distance between two
    // such points, 4000000000, is beyond it. The picture itself is not checked, only that drawing
    // ends in time.
    Emf e;
    // Dashed cosmetic pen, then a huge geometric dashed pen, over lines and shapes far out of range.
    e.rec(38, Bytes().u32(1).u32(1).i32(0).i32(0).u32(0)).rec(37, Bytes().u32(1))
        .rec(27, Bytes().i32(-2000000000).i32(-2000000000)).rec(54, Bytes().i32(2000000000).i32(2000000000))
        .rec(42, Bytes().rect(-2000000000, -2000000000, 2000000000, 2000000000))
        .rec(95, Bytes().u32(2).u32(0).u32(0).u32(0).u32(0).u32(0x10000 | 1).u32(2000000000).u32(0).u32(0xFF).u32(0).u32(0))
        .rec(37, Bytes().u32(2))
        .rec(45, Bytes().rect(-2000000000, -2000000000, 2000000000, 2000000000).i32(0).i32(0).i32(5).i32(9))
        .rec(4, Bytes().rect(0, 0, 0, 0).u32(3).i32(-2000000000).i32(0).i32(2000000000).i32(1).i32(0).i32(2000000000))
        .rec(37, Bytes().u32(0x80000007))
        .rec(35, Bytes().f32(1e6f).f32(0).f32(0).f32(1e6f).f32(0).f32(0))
        .rec(38, Bytes().u32(3).u32(1).i32(1).i32(0).u32(0)).rec(37, Bytes().u32(3))
        .rec(42, Bytes().rect(-100000, -100000, 100000, 100000));
    QElapsedTimer t;
    t.start();
    QImage img = Render(Load(e.build(100, 100)), 100, 100);
    EXPECT_LT(t.elapsed(), 5000);
}

namespace {

// Shapes reaching up to about 600 pixels beyond a 100 x 100 picture: a thick pen
// (geometric, dashed when asked) and a green brush, then records made by add.
QByteArray FarReachingShapes(uint32_t penStyle, const std::function<void(Emf&)>& add)
{
    Emf e;
    // The pen is 24 wide and red and takes index 1; the green brush takes index 2. Both are
    // selected before add runs, so its records need only set modes and geometry.
    e.rec(95, Bytes().u32(1).u32(0).u32(0).u32(0).u32(0).u32(0x10000 | penStyle).u32(24).u32(0).u32(0xFF).u32(0).u32(0))
        .rec(37, Bytes().u32(1))
        .solidBrush(2, 0x00C000);
    add(e);
    return e.build(100, 100);
}

// A polygon (3) or polyline (4) record of many points spread over +-spread around the picture.
Bytes Scattered(int count, int spread, unsigned seed)
{
    Bytes b;
    b.rect(0, 0, 0, 0).u32(uint32_t(count));
    uint32_t r = seed;
    // A fixed pseudo-random sequence, the same on every run for a given seed. The low bits of such
    // a generator repeat quickly, so 8 are dropped. With a spread of 600 the remainder is 0 to
    // 1200 and the result -550 to 650, centred on the picture's middle at 50.
    auto next = [&] { r = r * 1103515245u + 12345u; return int((r >> 8) % uint32_t(2 * spread + 1)) - spread + 50; };
    for (int i = 0; i < count; ++i)
        b.i32(next()).i32(next());
    return b;
}

} // namespace

TEST(MetafileHostile, FarReachingShapesDrawAsIfWhole)
{
    // The picture drawn alone, where shapes are cut to it, against the same drawing in the
    // middle of a canvas large enough to hold the shapes whole. (Qt's own dashing of a long
    // outline differs between such canvases, so dash phases are checked apart, below.)
    const struct {
        const char* name;
        uint32_t penStyle; // PS_SOLID 0, PS_DASH 1
        std::function<void(Emf&)> add;
    } cases[] = {
        {"polygon, winding fill", 0, [](Emf& e) { e.rec(19, Bytes().u32(2)).rec(3, Scattered(12, 600, 7)); }},
        {"polygon, alternate fill", 0, [](Emf& e) { e.rec(19, Bytes().u32(1)).rec(3, Scattered(12, 600, 8)); }},
        {"polyline", 0, [](Emf& e) { e.rec(4, Scattered(10, 600, 9)); }},
        {"dashed line", 1, [](Emf& e) { e.rec(27, Bytes().i32(-600).i32(40)).rec(54, Bytes().i32(600).i32(60)); }},
        {"ellipse across the picture", 0, [](Emf& e) { e.rec(42, Bytes().rect(-550, -500, 60, 600)); }},
        {"closed outline starting inside", 0, [](Emf& e) {
             e.rec(3, Bytes().rect(0, 0, 0, 0).u32(4).i32(50).i32(50).i32(600).i32(60).i32(600).i32(600).i32(40).i32(600));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TMetafile m = Load(FarReachingShapes(c.penStyle, c.add));
        const QImage alone = Render(m, 100, 100);
        // With the picture at 650 the canvas covers -650 to 750 in picture coordinates, which
        // holds the points from -550 to 650 together with half the pen's width.
        QImage canvas(1400, 1400, QImage::Format_ARGB32);
        canvas.fill(Qt::white);
        {
            // The block ends the painter before the canvas is read below.
            QPainter p(&canvas);
            m.Draw(p, QRectF(650, 650, 100, 100));
        }
        const QImage whole = canvas.copy(650, 650, 100, 100);
        // Two blank images would compare as equal, so the shape must be seen in the picture first.
        ASSERT_GT(CountNot(whole, whole.rect(), kWhite), 100) << "nothing of the shape shows";
        EXPECT_LT(MeanDifference(alone, whole), 0.5);
        EXPECT_LT(CountNot(alone, alone.rect(), 0) - CountNot(whole, whole.rect(), 0), 5);
        int differing = 0;
        // Counts single pixels as well, because a short missing edge would hardly show in the
        // mean: at most 10 of 10000 may differ.
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 100; ++x)
                differing += !Near(At(alone, x, y), At(whole, x, y), 24);
        EXPECT_LE(differing, 10);
    }
}

TEST(MetafileHostile, CutDashedOutlinesKeepThePatternsPhase)
{
    // Qt dashing a whole outline on a small picture against the pieces that lie near it,
    // each dashed from where it starts along the outline.
    QPainterPath polyline;
    uint32_t r = 9;
    // Gives coordinates from -1450 to 1550, so most of the 41 points lie far outside the 100 x 100
    // picture.
    auto next = [&] { r = r * 1103515245u + 12345u; return int((r >> 8) % 3001u) - 1450; };
    polyline.moveTo(next(), next());
    for (int i = 0; i < 40; ++i)
        polyline.lineTo(next(), next());
    QPainterPath ellipse;
    // Spans x -1400 to 80 and y -650 to 750, so the part that shows is the right end of the
    // ellipse, around (80, 50).
    ellipse.addEllipse(QRectF(-1400, -650, 1480, 1400));
    for (const QPainterPath& path : {polyline, ellipse})
        for (double scale : {1.0, 1.0101}) {
            SCOPED_TRACE(scale);
            QPen pen(Qt::red, 24, Qt::DashLine, Qt::RoundCap, Qt::RoundJoin);
            const QTransform t = QTransform::fromScale(scale, scale);
            QImage whole(100, 100, QImage::Format_ARGB32), cut(100, 100, QImage::Format_ARGB32);
            whole.fill(Qt::white);
            cut.fill(Qt::white);
            {
                QPainter p(&whole);
                p.setRenderHint(QPainter::Antialiasing);
                p.setWorldTransform(t);
                p.setPen(pen);
                p.drawPath(path);
            }
            QPainter p(&cut);
            p.setRenderHint(QPainter::Antialiasing);
            p.setWorldTransform(t);
            // The path is cut in output pixels, to the picture plus 20 on each side. Half the pen
            // is 12 * 1.0101, about 12.1 pixels, so a part left out is too far away to mark the
            // picture.
            const auto pieces = metafile::ClipForStroke(t.map(path), QRectF(-20, -20, 140, 140), t.inverted(), true);
            ASSERT_FALSE(pieces.empty());
            for (const auto& piece : pieces) {
                QPen phased = pen;
                // Qt measures dash offsets in pen widths: a piece that starts 240 units along the
                // outline needs an offset of 240 / 24 = 10. Without it each piece would begin with
                // a fresh dash.
                phased.setDashOffset(piece.lengthBefore / pen.widthF());
                p.setPen(phased);
                // The pieces are in output pixels but the painter still scales, so the points are
                // mapped back first; otherwise the scale would be applied twice.
                p.drawPolyline(t.inverted().map(piece.points));
            }
            p.end();
            int differing = 0;
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 100; ++x)
                    differing += !Near(At(cut, x, y), At(whole, x, y), 24);
            EXPECT_LE(differing, 10);
            EXPECT_GT(CountNot(whole, whole.rect(), kWhite), 100) << "nothing of the outline shows";
        }
}

TEST(MetafileHostile, ThickOutlinesFarOffCostNoMoreThanNearOnes)
{
    // Thick outlines of many long edges crossing the picture took seconds each while the
    // whole outline was stroked; only what can show is stroked now.
    QByteArray far = FarReachingShapes(0, [](Emf& e) {
        // Five polylines of 1000 points, with seeds 20 to 24 so that they differ, over coordinates
        // from -2950 to 3050.
        for (unsigned i = 0; i < 5; ++i)
            e.rec(4, Scattered(1000, 3000, 20 + i));
    });
    // Started after the file is built, so only loading and drawing count.
    QElapsedTimer t;
    t.start();
    Render(Load(far), 100, 100);
    EXPECT_LT(t.elapsed(), 2000);
}

TEST(MetafileHostile, DeepSaveNestingIsBounded)
{
    Emf e;
    // The brush is selected after the last save, so it belongs to the innermost level and has to
    // be gone once as many restores have run.
    for (int i = 0; i < 100000; ++i)
        e.rec(33);
    e.solidBrush(1, 0x0000FF).nullPen().rectangle(0, 0, 10, 10);
    for (int i = 0; i < 100000; ++i)
        e.rec(34, Bytes().i32(-1));
    e.rectangle(20, 20, 30, 30);
    QElapsedTimer t;
    t.start();
    TMetafile m = Load(e.build(40, 40));
    QImage img = Render(m, 40, 40);
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_TRUE(Near(At(img, 5, 5), kRed));
    // Restoring every level brings back the white stock brush.
    EXPECT_TRUE(Near(At(img, 25, 25), kWhite));
}

// Random byte changes to files that use many record kinds: refused or drawn, never a crash.
TEST(MetafileHostile, MutatedFilesNeverCrash)
{
    // The unchanged EMF and WMF both contain text records, so drawing them needs fonts.
    EnsureGuiApp();
    Emf e;
    Bytes rgn;
    rgn.u32(32).u32(1).u32(1).u32(16).rect(0, 0, 30, 100).rect(0, 0, 30, 100);
    // A valid file to start from: saved state, mapping, shapes, a path used as clip, a region,
    // text, a pen with its own dash list and a bitmap, so that changes can hit many different
    // readers.
    e.solidBrush(1, 0x0000FF).rec(33).rec(17, Bytes().u32(8)).rec(9, Bytes().i32(200).i32(200)).rec(11, Bytes().i32(100).i32(100))
        .rec(42, Bytes().rect(0, 0, 50, 50)).rec(47, Bytes().rect(0, 0, 100, 100).i32(100).i32(50).i32(50).i32(0))
        .rec(91, Bytes().rect(0, 0, 0, 0).u32(2).u32(6).u32(3).u32(3).i16(0).i16(0).i16(9).i16(0).i16(0).i16(9)
                     .i16(1).i16(1).i16(5).i16(1).i16(1).i16(5))
        .rec(59).rec(27, Bytes().i32(1).i32(1)).rec(88, Points16({{9, 1}, {9, 9}, {1, 9}})).rec(61).rec(60).rec(67, Bytes().u32(1))
        .rec(34, Bytes().i32(-1)).rec(75, Bytes().u32(uint32_t(rgn.b.size())).u32(5).raw(rgn.b))
        .rec(82, Bytes().raw(FontRecord(2, -12))).rec(37, Bytes().u32(2)).rec(84, TextRecord(5, 5, "Hi"))
        .rec(95, Bytes().u32(3).u32(0).u32(0).u32(0).u32(0).u32(0x10007).u32(3).u32(0).u32(0xFF).u32(0).u32(2).u32(4).u32(2));
    StretchDib(e, 0, 0, 50, 50, 2, 2, {kRed, kGreen, kBlue, kWhite});
    Wmf w;
    auto [info, bits] = Dib24(2, 1, {kBlue, kGreen});
    w.rec(0x02FC, {0, 0x00FF, 0, 0}).rec(0x012D, {0}).rec(0x041B, {60, 60, 20, 20}).rec(0x0324, {3, 10, 10, 90, 10, 10, 90})
        .rec(0x0F43, {0x0020, 0x00CC, 0, 1, 2, 0, 0, 100, 100, 0, 0}, info + bits).rec(0x0416, {100, 50, 0, 0})
        .rec(0x081A, {0, 50, 50, 100, 100, 100, 0, 0});
    Bytes t;
    t.raw("Hi").i16(20).i16(10);
    w.rec(0x0521, {2}, t.b);
    // The fixed seed makes a failure happen again at the same round on the next run.
    uint32_t seed = 12345;
    auto next = [&] { seed = seed * 1103515245u + 12345u; return seed >> 8; };
    for (const QByteArray& original : {e.build(64, 64), w.build(0, 0, 64, 64)}) {
        for (int round = 0; round < 300; ++round) {
            QByteArray data = original;
            // One to eight bytes are changed in a fresh copy, so most of the file stays valid and
            // the damage can get past the first header checks.
            int changes = 1 + int(next() % 8);
            for (int i = 0; i < changes; ++i) {
                int at = int(next() % uint32_t(data.size()));
                // About a third of the changes write 0xFF, which turns sizes, counts and offsets
                // into very large or negative values far more often than random bytes would.
                data[at] = char(next() % 3 == 0 ? 0xFF : next());
            }
            TMetafile m;
            try {
                m.LoadFromBytes(data);
            } catch (const Exception&) {
                // A refusal is a good result, but only by the library's own exception type; any
                // other would escape and fail the test.
                continue;
            }
            Render(m, 48, 48);
        }
    }
}

TEST(MetafileHostile, WmfBadParametersAreSkipped)
{
    Wmf w;
    // Each record has a correct length and only its contents are wrong, so the file must load and
    // the reader must step over them one by one.
    w.rec(0x0324, {30000, 1, 1});                          // more points than the record holds
    w.rec(0x0538, {5000, 1});                              // polygon counts beyond the record
    w.rec(0x0521, {30000});                                // text beyond the record
    w.rec(0x0F43, {0x20, 0xCC, 0, 1, 1, 0, 0, 50, 50, 0, 0}, QByteArray(8, '\x7f')); // broken DIB
    w.rec(0x012D, {int16_t(0xFFFF)});
    w.rec(0x0127, {-30000});
    // Selecting slots 0 and 1 works only if none of the bad records above has created an object.
    w.rec(0x02FC, {0, 0x00FF, 0, 0}).rec(0x012D, {0}).rec(0x02FA, {5, 0, 0, 0, 0}).rec(0x012D, {1});
    w.rec(0x041B, {100, 100, 60, 60});
    QImage img = Render(Load(w.build(0, 0, 100, 100)), 100, 100);
    // The rectangle comes last, so red here shows that drawing went on past every bad record.
    EXPECT_TRUE(Near(At(img, 80, 80), kRed));
}

} // namespace
