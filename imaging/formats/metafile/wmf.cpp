// Placeable Windows metafile (WMF) records: header checks and playback onto the GDI model.
#include "imaging/errors.h"
#include "imaging/formats/metafile/player.h"

namespace metafile {

namespace {

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
// Covers the key, the bounds, the units per inch, a reserved field and the checksum word at byte
// 20; the metafile's own header starts right after it.
constexpr size_t kPlaceableSize = 22;

[[noreturn]] void Fail(const QString& why)
{
    throw EInvalidGraphic(QStringLiteral("Invalid Windows metafile: %1").arg(why));
}

// The lowest byte is red and the top byte is ignored: 0x000080FF gives red 255, green 128, blue 0.
QColor ColorRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// A record's parameters follow its 6-byte head as 16-bit words.
struct Params {
    // Held by reference, so a read past the record's end clears ok on the caller's reader. Indices
    // count 16-bit words even for D: D(0) takes words 0 and 1, and the next parameter is W(2).
    RecordReader& r;
    int16_t W(int i) { return r.I16(6 + 2 * size_t(i)); }
    uint16_t U(int i) { return r.U16(6 + 2 * size_t(i)); }
    uint32_t D(int i) { return r.U32(6 + 2 * size_t(i)); }
    size_t Words() const { return r.size() >= 6 ? (r.size() - 6) / 2 : 0; }
};

// Parameters of GDI's rectangle records come bottom, right, top, left.
QRectF RectBRTL(Params& p, int first)
{
    // The corners are passed on as stored, without sorting, so a record with swapped edges yields
    // a negative width or height.
    return QRectF(QPointF(p.W(first + 3), p.W(first + 2)), QPointF(p.W(first + 1), p.W(first)));
}

bool Points(Params& p, int firstWord, int count, QVector<QPointF>& out)
{
    // The whole run is checked before the resize, so a large count in a short record allocates
    // nothing and leaves ok and out as they were.
    if (count < 0 || size_t(firstWord) + 2 * size_t(count) > p.Words())
        return false;
    out.resize(count);
    for (int i = 0; i < count; ++i)
        out[i] = QPointF(p.W(firstWord + 2 * i), p.W(firstWord + 2 * i + 1));
    return true;
}

QImage PackedDib(RecordReader& r, size_t off, int usage)
{
    // Stops an offset beyond the record from becoming a pointer; a null image is the answer here
    // and when the header cannot be sized.
    if (!r.Has(off, 4))
        return {};
    const uchar* d = r.data() + off;
    size_t n = r.size() - off;
    size_t info = PackedDibInfoSize(d, n, usage);
    if (!info)
        return {};
    return DecodeDib(d, info, d + info, n - info, usage);
}

// Carries out one record. Parameters lie in the reverse of GDI's argument order, so y comes before
// x and height before width. Cases read everything first and test ok once before acting, so a
// short record changes nothing; object-creating records differ, because they must fill a slot even
// when short. Function numbers not listed are skipped.
void Play(GdiPlayer& g, RecordReader& r, uint16_t fn)
{
    Params p{r};
    switch (fn) {
    case 0x0201: { uint32_t c = p.D(0); if (r.ok) g.dc.bkColor = ColorRef(c); return; }
    case 0x0209: { uint32_t c = p.D(0); if (r.ok) g.dc.textColor = ColorRef(c); return; }
    case 0x0102: { int v = p.U(0); if (r.ok) g.dc.bkMode = v; return; }
    case 0x0103: { int v = p.U(0); if (r.ok) g.SetMapMode(v); return; }
    case 0x0104: { int v = p.U(0); if (r.ok) g.dc.rop2 = v; return; }
    case 0x0106: { int v = p.U(0); if (r.ok) g.dc.polyFill = v; return; }
    case 0x012E: { int v = p.U(0); if (r.ok) g.dc.textAlign = v; return; }
    case 0x020B: { double y = p.W(0), x = p.W(1); if (r.ok) g.SetWindowOrg(QPointF(x, y)); return; }
    case 0x020C: { double y = p.W(0), x = p.W(1); if (r.ok) g.SetWindowExt(QSizeF(x, y)); return; }
    case 0x020D: { double y = p.W(0), x = p.W(1); if (r.ok) g.SetViewportOrg(QPointF(x, y)); return; }
    case 0x020E: { double y = p.W(0), x = p.W(1); if (r.ok) g.SetViewportExt(QSizeF(x, y)); return; }
    case 0x020F: { double y = p.W(0), x = p.W(1); if (r.ok) g.SetWindowOrg(g.dc.windowOrg + QPointF(x, y)); return; }
    case 0x0211: { double y = p.W(0), x = p.W(1); if (r.ok) g.SetViewportOrg(g.dc.viewportOrg + QPointF(x, y)); return; }
    case 0x0410: case 0x0412: {
        // Each axis stores its denominator before its numerator. A zero in either denominator
        // drops the whole record, because the division below would give an unusable extent. With a
        // width of 1000, xn 3 and xd 2 the new width is 1500.
        double yd = p.W(0), yn = p.W(1), xd = p.W(2), xn = p.W(3);
        if (!r.ok || xd == 0 || yd == 0)
            return;
        if (fn == 0x0410)
            g.SetWindowExt(QSizeF(g.dc.windowExt.width() * xn / xd, g.dc.windowExt.height() * yn / yd));
        else
            g.SetViewportExt(QSizeF(g.dc.viewportExt.width() * xn / xd, g.dc.viewportExt.height() * yn / yd));
        return;
    }
    case 0x0213: { double y = p.W(0), x = p.W(1); if (r.ok) g.LineTo(QPointF(x, y)); return; }
    case 0x0214: { double y = p.W(0), x = p.W(1); if (r.ok) g.MoveTo(QPointF(x, y)); return; }
    case 0x0415: { QRectF b = RectBRTL(p, 0); if (r.ok) g.ExcludeClipRect(b); return; }
    case 0x0416: { QRectF b = RectBRTL(p, 0); if (r.ok) g.IntersectClipRect(b); return; }
    case 0x0220: { double y = p.W(0), x = p.W(1); if (r.ok) g.OffsetClip(QPointF(x, y)); return; }
    case 0x0817: case 0x0830: case 0x081A: {
        // The end point is stored before the start point, and the bounding rectangle follows from
        // word 4.
        QPointF e(p.W(1), p.W(0)), s(p.W(3), p.W(2));
        QRectF b = RectBRTL(p, 4);
        if (!r.ok)
            return;
        g.Arc(b, s, e, fn == 0x0817 ? GdiPlayer::ArcOnly : fn == 0x0830 ? GdiPlayer::Chord : GdiPlayer::Pie);
        return;
    }
    case 0x0418: { QRectF b = RectBRTL(p, 0); if (r.ok) g.Ellipse(b); return; }
    case 0x041B: { QRectF b = RectBRTL(p, 0); if (r.ok) g.Rectangle(b); return; }
    case 0x061C: {
        double h = p.W(0), w = p.W(1);
        QRectF b = RectBRTL(p, 2);
        if (r.ok)
            g.RoundRect(b, QSizeF(w, h));
        return;
    }
    case 0x061D: {
        // The 32-bit operation code fills words 0 and 1, so the height starts at word 2.
        uint32_t rop = p.D(0);
        double h = p.W(2), w = p.W(3), y = p.W(4), x = p.W(5);
        if (r.ok)
            g.PatBlt(QRectF(x, y, w, h), rop);
        return;
    }
    case 0x001E: g.SaveDC(); return;
    // Read as signed because GDI takes a negative value as a level relative to the current state.
    case 0x0127: { int v = p.W(0); if (r.ok) g.RestoreDC(v); return; }
    case 0x041F: {
        uint32_t c = p.D(0);
        double y = p.W(2), x = p.W(3);
        if (r.ok)
            g.SetPixel(QPointF(x, y), ColorRef(c));
        return;
    }
    case 0x0324: case 0x0325: {
        int n = p.U(0);
        QVector<QPointF> pts;
        if (!r.ok || !Points(p, 1, n, pts))
            return;
        if (fn == 0x0324)
            g.Polygon(pts);
        else
            g.Polyline(pts);
        return;
    }
    case 0x0538: {
        int nPolys = p.U(0);
        // The table of point counts must fit before it is read below.
        if (!r.ok || size_t(1 + nPolys) > p.Words())
            return;
        QVector<QVector<QPointF>> polys;
        // Points of all polygons follow the count table back to back. With two polygons of 3 and 4
        // points, the counts are words 1 and 2, the first points start at word 3 and the second at
        // word 9.
        int at = 1 + nPolys;
        for (int i = 0; i < nPolys; ++i) {
            int c = p.U(1 + i);
            QVector<QPointF> pts;
            // One polygon that does not fit drops the whole record, so nothing is drawn from a
            // partial list.
            if (!Points(p, at, c, pts))
                return;
            polys.append(pts);
            at += 2 * c;
        }
        g.PolyPolygon(polys);
        return;
    }
    case 0x0521: {
        int len = p.U(0);
        // The string is padded to a whole word, and the position comes after it: a length of 5
        // takes 6 bytes, which puts y at byte 14 and x at byte 16.
        size_t strBytes = size_t(len + 1) & ~size_t(1);
        if (!r.ok || !r.Has(8, strBytes + 4))
            return;
        QString text = QString::fromLatin1(reinterpret_cast<const char*>(r.data() + 8), len);
        double y = r.I16(8 + strBytes), x = r.I16(10 + strBytes);
        g.TextOut(QPointF(x, y), text, {}, 0, std::nullopt);
        return;
    }
    case 0x0A32: {
        double y = p.W(0), x = p.W(1);
        int len = p.U(2), opts = p.U(3);
        if (!r.ok)
            return;
        // Byte 14 is the end of the four fixed words; from here the offset moves past each
        // optional part in turn.
        size_t at = 14;
        std::optional<QRectF> box;
        // The rectangle is stored only when an opaque or clipping option is set. Reading it
        // regardless would take the first 8 text bytes for coordinates. Unlike the other rectangle
        // records, it runs left, top, right, bottom.
        if (opts & 6) {
            if (!r.Has(at, 8))
                return;
            box = QRectF(QPointF(r.I16(at), r.I16(at + 2)), QPointF(r.I16(at + 4), r.I16(at + 6)));
            at += 8;
        }
        if (!r.Has(at, size_t(len)))
            return;
        QString text = QString::fromLatin1(reinterpret_cast<const char*>(r.data() + at), len);
        at += size_t(len + 1) & ~size_t(1);
        QVector<double> dx;
        // Advances are optional. They are used only if there is one for each character; otherwise
        // dx stays empty and the text is still drawn.
        if (len > 0 && r.Has(at, size_t(len) * 2))
            for (int i = 0; i < len; ++i)
                dx.append(r.I16(at + 2 * size_t(i)));
        g.TextOut(QPointF(x, y), text, dx, opts, box);
        return;
    }
    case 0x012D: { int ih = p.U(0); if (r.ok) g.SelectObject(uint32_t(ih)); return; }
    case 0x01F0: { int ih = p.U(0); if (r.ok) g.DeleteObject(uint32_t(ih)); return; }
    case 0x02FA: {
        GdiObject o;
        o.kind = GdiObject::Pen;
        o.pen.style = p.U(0);
        o.pen.width = p.W(1);
        // The width is stored as a point, so word 2 holds its unused y and the colour starts at
        // word 3, byte 12.
        o.pen.color = ColorRef(r.U32(12));
        // Later records name objects by slot number, and slots are given out in order of creation.
        // A short record therefore still stores a placeholder; skipping it would shift the numbers
        // of the objects created after it.
        g.CreateObject(-1, r.ok ? o : OtherObject());
        return;
    }
    case 0x02FC: {
        GdiObject o;
        o.kind = GdiObject::Brush;
        o.brush.style = p.U(0);
        o.brush.color = ColorRef(r.U32(8));
        o.brush.hatch = r.U16(12);
        g.CreateObject(-1, r.ok ? o : OtherObject());
        return;
    }
    case 0x02FB: {
        GdiObject o;
        o.kind = GdiObject::Font;
        o.font.height = p.W(0);
        o.font.width = p.W(1);
        o.font.escapement = p.W(2);
        // Word 3, the orientation, is passed over; only the escapement is kept.
        o.font.weight = p.W(4);
        o.font.italic = r.U8(16);
        o.font.underline = r.U8(17);
        o.font.strikeOut = r.U8(18);
        o.font.charset = r.U8(19);
        QByteArray face;
        // The name ends at a zero byte, after 32 bytes or at the record's end. Has is asked first
        // so that a name cut off by the record's end does not clear ok and cost the whole font.
        for (size_t i = 24; i < 24 + 32 && r.Has(i, 1) && r.U8(i); ++i)
            face.append(char(r.U8(i)));
        o.font.face = QString::fromLatin1(face);
        g.CreateObject(-1, r.ok ? o : OtherObject());
        return;
    }
    case 0x0142: {
        GdiObject o;
        o.kind = GdiObject::Brush;
        o.brush.style = 5;
        o.brush.color = Qt::gray;
        int usage = p.U(1);
        if (r.ok)
            o.brush.pattern = PackedDib(r, 10, usage);
        // The brush is stored even if its bitmap cannot be decoded, with a null pattern, so that
        // the slot is taken either way.
        g.CreateObject(-1, o);
        return;
    }
    case 0x00F7: case 0x01F9: case 0x06FF:
        // Palettes, old pattern brushes and regions still take a slot in the table.
        g.CreateObject(-1, OtherObject());
        return;
    case 0x0940: case 0x0B41: case 0x0F43: case 0x0D33: {
        // Plain source copy, kept for 0x0D33, whose record carries no operation code.
        uint32_t rop = 0x00CC0020;
        double xS, yS, wS, hS, xD, yD, wD, hD;
        size_t dibAt;
        int usage = 0;
        // The high byte of the function number gives the parameter words of the form without a
        // bitmap, and 3 more make up the record head. For 0x0940 that is 9 + 3 = 12 words; a
        // record of exactly that size has no bitmap.
        bool noBitmap = r.size() / 2 == size_t((fn >> 8) + 3);
        if (fn == 0x0940) {
            rop = p.D(0);
            // The form without a bitmap has one extra unused word before the destination fields,
            // so their indices move up by one.
            int k = noBitmap ? 1 : 0;
            yS = p.W(2); xS = p.W(3);
            hS = hD = p.W(4 + k); wS = wD = p.W(5 + k);
            yD = p.W(6 + k); xD = p.W(7 + k);
            dibAt = 22;
        } else if (fn == 0x0B41) {
            rop = p.D(0);
            int k = noBitmap ? 1 : 0;
            hS = p.W(2); wS = p.W(3); yS = p.W(4); xS = p.W(5);
            hD = p.W(6 + k); wD = p.W(7 + k); yD = p.W(8 + k); xD = p.W(9 + k);
            dibAt = 26;
        } else if (fn == 0x0F43) {
            rop = p.D(0);
            usage = p.U(2);
            hS = p.W(3); wS = p.W(4); yS = p.W(5); xS = p.W(6);
            hD = p.W(7); wD = p.W(8); yD = p.W(9); xD = p.W(10);
            dibAt = 28;
            noBitmap = false;
        } else {
            usage = p.U(0);
            yS = p.W(3); xS = p.W(4); hS = hD = p.W(5); wS = wD = p.W(6); yD = p.W(7); xD = p.W(8);
            dibAt = 24;
            noBitmap = false;
        }
        if (!r.ok)
            return;
        QRectF dest(xD, yD, wD, hD);
        // With no source image, the operation can only combine the current brush with the
        // destination.
        if (noBitmap) {
            g.PatBlt(dest, rop);
            return;
        }
        QImage img = PackedDib(r, dibAt, usage);
        if (img.isNull())
            return;
        // Source rows of a DIB count from its bottom.
        QRectF src(xS, img.height() - yS - hS, wS, hS);
        // These two records measure the source from the image's top row, so their rectangle is
        // used unflipped. For the others, an image 100 rows high with yS 10 and hS 30 gives a top
        // of 100 - 10 - 30 = 60.
        if (fn == 0x0940 || fn == 0x0B41)
            src = QRectF(xS, yS, wS, hS);
        g.DrawBitmap(dest, img, src, rop);
        return;
    }
    default:
        return;
    }
}

} // namespace

// Checks the placeable header, the metafile header and the framing of the records, without looking
// at their parameters. Every failure throws, so a returned WmfInfo has a non-empty size and a
// non-zero inch.
WmfInfo ProbeWmf(const QByteArray& data)
{
    RecordReader r(reinterpret_cast<const uchar*>(data.constData()), size_t(data.size()));
    if (data.size() < 4 || r.U32(0) != kPlaceableKey) {
        // Recognises a plain metafile header, type 1 or 2 and nine words long, only to give a more
        // exact message.
        if (data.size() >= 18 && (r.U16(0) == 1 || r.U16(0) == 2) && r.U16(2) == 9)
            Fail(QStringLiteral("a metafile without the placeable header (key 9AC6CDD7) is not supported"));
        throw EInvalidGraphic(QStringLiteral("Invalid metafile: neither an enhanced nor a placeable Windows metafile"));
    }
    if (size_t(data.size()) < kPlaceableSize + 18)
        Fail(QStringLiteral("the file is truncated"));
    uint16_t sum = 0;
    // The checksum is the exclusive or of the ten words before it, bytes 0 to 19.
    for (int i = 0; i < 10; ++i)
        sum ^= r.U16(2 * size_t(i));
    if (sum != r.U16(20))
        Fail(QStringLiteral("the placeable header's checksum is wrong"));
    WmfInfo info;
    int l = r.I16(6), t = r.I16(8), ri = r.I16(10), b = r.I16(12);
    info.inch = r.U16(14);
    if (info.inch == 0)
        Fail(QStringLiteral("the header gives no units per inch"));
    // Corners may come in either order, so they are sorted here and the sizes below use absolute
    // differences.
    info.bbox = QRect(QPoint(std::min(l, ri), std::min(t, b)), QPoint(std::max(l, ri), std::max(t, b)));
    int64_t bw = std::abs(ri - l), bh = std::abs(b - t);
    // A box 2880 units wide at 1440 units per inch becomes 192 pixels. A side that rounds to 0
    // pixels is rejected below as empty.
    info.width = int(std::llround(double(bw) * 96 / info.inch));
    info.height = int(std::llround(double(bh) * 96 / info.inch));
    if (info.width <= 0 || info.height <= 0)
        Fail(QStringLiteral("the picture's bounding box is empty"));

    size_t h = kPlaceableSize;
    uint16_t type = r.U16(h), headerWords = r.U16(h + 2);
    if ((type != 1 && type != 2) || headerWords != 9)
        Fail(QStringLiteral("the metafile header is not valid"));
    info.objects = r.U16(h + 10);
    size_t off = h + 18;
    int64_t count = 0;
    bool sawEof = false;
    while (off + 6 <= size_t(data.size())) {
        uint32_t words = r.U32(off);
        uint16_t fn = r.U16(off + 4);
        // Sizes count 16-bit words and include the 3-word head. A smaller value is refused, since
        // a size of 0 would never advance the loop. The 64-bit product keeps a huge size from
        // wrapping past the check.
        if (words < 3 || uint64_t(words) * 2 > size_t(data.size()) - off)
            Fail(QStringLiteral("a record runs past the end of the file"));
        if (++count > kMaxRecords)
            Fail(QStringLiteral("too many records"));
        off += size_t(words) * 2;
        // The end record stops the walk, so bytes after it are not examined.
        if (fn == 0) {
            sawEof = true;
            break;
        }
    }
    // A missing end record is accepted if the records end at the end of the data, give or take one
    // odd byte; 2 to 5 leftover bytes count as a cut-off record.
    if (!sawEof && size_t(data.size()) - off > 1)
        Fail(QStringLiteral("the file is truncated"));

    info.setup.wmf = true;
    // Uses the plain differences because a QRect built from two corners counts both edges, which
    // makes its width one larger than bw.
    info.setup.frame = QRectF(info.bbox.left(), info.bbox.top(), double(bw), double(bh));
    // Device units here are the file's own units, so the density comes from inch: 1440 per inch is
    // about 56.7 per millimetre.
    info.setup.pxPerMmX = info.setup.pxPerMmY = info.inch / 25.4;
    return info;
}

void PlayWmf(const QByteArray& data, QPainter& painter, const QRectF& target)
{
    // Probing first means that a malformed file throws before anything is drawn.
    WmfInfo info = ProbeWmf(data);
    GdiPlayer g(painter, target, info.setup, std::max(info.objects, 1));
    const uchar* base = reinterpret_cast<const uchar*>(data.constData());
    size_t off = kPlaceableSize + 18, n = size_t(data.size());
    while (off + 6 <= n) {
        RecordReader head(base + off, n - off);
        uint32_t words = head.U32(0);
        uint16_t fn = head.U16(4);
        if (words < 3 || uint64_t(words) * 2 > n - off || fn == 0)
            break;
        // Each record gets its own reader, limited to its own bytes. Parameters cannot run into
        // the next record, and a cleared ok does not carry over to later ones.
        RecordReader rec(base + off, size_t(words) * 2);
        Play(g, rec, fn);
        off += size_t(words) * 2;
    }
}

} // namespace metafile
