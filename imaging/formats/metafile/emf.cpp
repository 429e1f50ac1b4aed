// Enhanced metafile (EMF) records: header checks and playback onto the GDI model.
#include "imaging/errors.h"
#include "imaging/formats/metafile/player.h"

#include <cmath>

namespace metafile {

namespace {

constexpr uint32_t kEmfSignature = 0x464D4520; // " EMF"

// Used while probing, where a bad header or record chain refuses the whole file. Playback instead
// skips a record it cannot read.
[[noreturn]] void Fail(const char* why)
{
    throw EInvalidGraphic(QStringLiteral("Invalid enhanced metafile: %1").arg(QLatin1String(why)));
}

// Red is in the lowest byte, the reverse of QRgb: 0x00FF8000 is red 0, green 128, blue 255.
QColor ColorRef(uint32_t c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

// The corners are kept as stored, so the width or height can be negative; a caller that needs them
// in order normalizes the result.
QRectF RectL(RecordReader& r, size_t off)
{
    double l = r.I32(off), t = r.I32(off + 4), ri = r.I32(off + 8), b = r.I32(off + 12);
    return QRectF(QPointF(l, t), QPointF(ri, b));
}

QPointF PointL(RecordReader& r, size_t off) { return QPointF(r.I32(off), r.I32(off + 4)); }

QTransform XForm(RecordReader& r, size_t off)
{
    return QTransform(r.F32(off), r.F32(off + 4), r.F32(off + 8), r.F32(off + 12), r.F32(off + 16), r.F32(off + 20));
}

// count points of 8 (or 4 for 16-bit) bytes at off; empty when they do not fit.
bool ReadPoints(RecordReader& r, size_t off, uint64_t count, bool small, QVector<QPointF>& out)
{
    // In 64 bits a 32-bit count times 8 cannot overflow. The limit on count is tested before the
    // product is narrowed to size_t, and it also keeps the count within int.
    uint64_t bytes = count * (small ? 4 : 8);
    if (count > (1u << 26) || !r.Has(off, size_t(bytes)))
        return false;
    out.resize(int(count));
    for (uint64_t i = 0; i < count; ++i) {
        size_t o = off + size_t(i) * (small ? 4 : 8);
        out[int(i)] = small ? QPointF(r.I16(o), r.I16(o + 2)) : QPointF(r.I32(o), r.I32(o + 4));
    }
    return true;
}

// RGNDATA: a header and rectangles, in the units the record gives.
QPainterPath Region(RecordReader& r, size_t off, uint32_t cb)
{
    // An empty path stands for a region that is damaged or has no area. The rectangles start after
    // the header's own stated size, and their number must fit in what is left: 64 bytes with a
    // 32-byte header hold two at most.
    QPainterPath path;
    if (cb < 32 || !r.Has(off, cb))
        return path;
    uint32_t hdr = r.U32(off), n = r.U32(off + 8);
    if (hdr < 32 || hdr > cb || uint64_t(n) * 16 > cb - hdr)
        return path;
    QRegion region;
    // With too many rectangles the bounding box from the header stands in, which bounds the cost
    // of clipping but can cover more than the region does.
    if (n > uint32_t(kMaxClipElements / 4)) {
        path.addRect(RectL(r, off + 16).normalized());
        return path;
    }
    QVector<QRect> rects;
    for (uint32_t i = 0; i < n; ++i) {
        QRectF f = RectL(r, off + hdr + 16 * size_t(i)).normalized();
        // A QRect built from two corners includes the second one, so 1 is taken off: edges 0 and
        // 10 become pixels 0 to 9.
        rects.append(QRect(QPoint(int(f.left()), int(f.top())), QPoint(int(f.right()) - 1, int(f.bottom()) - 1)));
    }
    region.setRects(rects.constData(), int(rects.size()));
    path.addRegion(region);
    return path;
}

// Reads the 92 bytes of a LOGFONTW; the orientation at offset 12 is passed over. The face name is
// up to 32 UTF-16 units from offset 28 and ends at the first zero, or at the full 32 when there is
// none.
LogFont ReadLogFontW(RecordReader& r, size_t off)
{
    LogFont f;
    f.height = r.I32(off);
    f.width = r.I32(off + 4);
    f.escapement = r.I32(off + 8);
    f.weight = r.I32(off + 16);
    f.italic = r.U8(off + 20);
    f.underline = r.U8(off + 21);
    f.strikeOut = r.U8(off + 22);
    f.charset = r.U8(off + 23);
    QString face;
    for (int i = 0; i < 32; ++i) {
        uint16_t ch = r.U16(off + 28 + 2 * i);
        if (!ch)
            break;
        face.append(QChar(ch));
    }
    f.face = face;
    return f;
}

// The DIB of a bitmap record given its offsets (relative to the record).
QImage RecordDib(RecordReader& r, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits, uint32_t cbBits, int usage,
                 bool keepAlpha = false)
{
    // Both blocks must lie inside this record. A missing or damaged bitmap gives a null image,
    // which callers have to test for.
    if (!cbBmi || !r.Has(offBmi, cbBmi) || !r.Has(offBits, cbBits))
        return {};
    return DecodeDib(r.data() + offBmi, cbBmi, r.data() + offBits, cbBits, usage, keepAlpha);
}

// Plays one record. Offsets count from the record's start, where the type and size take 8 bytes,
// so parameters begin at 8. Cases read their fields first and test r.ok before they change the
// player, so a record cut short is skipped and the next one is played from an unchanged state.
void Play(GdiPlayer& g, RecordReader& r, uint32_t type)
{
    switch (type) {
    // Types 85 to 89 are the 16-bit forms of 2 to 6. The bounds at 8 are not needed; the count is
    // at 24 and the points follow at 28.
    case 2: case 3: case 4: case 5: case 6: case 85: case 86: case 87: case 88: case 89: {
        bool small = type >= 85;
        QVector<QPointF> pts;
        if (!ReadPoints(r, 28, r.U32(24), small, pts) || !r.ok)
            return;
        // Brings both ranges onto the same cases: 85 - 83 = 2.
        switch (small ? type - 83 : type) {
        case 2: g.PolyBezier(pts); break;
        case 3: g.Polygon(pts); break;
        case 4: g.Polyline(pts); break;
        case 5: g.PolyBezierTo(pts); break;
        case 6: g.PolylineTo(pts); break;
        }
        return;
    }
    case 7: case 8: case 90: case 91: {
        bool small = type >= 90;
        uint32_t nPolys = r.U32(24), total = r.U32(28);
        // The number of polygons is limited before it is multiplied, and the table of their point
        // counts must fit, since the points start right after it.
        if (!r.ok || nPolys > (1u << 24) || !r.Has(32, size_t(nPolys) * 4))
            return;
        QVector<QPointF> pts;
        if (!ReadPoints(r, 32 + size_t(nPolys) * 4, total, small, pts))
            return;
        QVector<QVector<QPointF>> polys;
        uint64_t at = 0;
        for (uint32_t i = 0; i < nPolys; ++i) {
            uint32_t c = r.U32(32 + 4 * size_t(i));
            // The sum is formed in 64 bits. Counts that ask for more points than the record holds
            // drop the whole record, before anything is drawn.
            if (at + c > total)
                return;
            polys.append(pts.mid(int(at), int(c)));
            at += c;
        }
        if (type == 7 || type == 90)
            g.PolyPolyline(polys);
        else
            g.PolyPolygon(polys);
        return;
    }
    case 9: { QPointF p = PointL(r, 8); if (r.ok) g.SetWindowExt(QSizeF(p.x(), p.y())); return; }
    case 10: { QPointF p = PointL(r, 8); if (r.ok) g.SetWindowOrg(p); return; }
    case 11: { QPointF p = PointL(r, 8); if (r.ok) g.SetViewportExt(QSizeF(p.x(), p.y())); return; }
    case 12: { QPointF p = PointL(r, 8); if (r.ok) g.SetViewportOrg(p); return; }
    // Scales the current extent by a fraction: a width of 200 with 3 / 2 becomes 300. These
    // records therefore depend on the extents set before them, and a zero denominator leaves the
    // extents as they are.
    case 31: case 32: {
        double xn = r.I32(8), xd = r.I32(12), yn = r.I32(16), yd = r.I32(20);
        if (!r.ok || xd == 0 || yd == 0)
            return;
        if (type == 31)
            g.SetViewportExt(QSizeF(g.dc.viewportExt.width() * xn / xd, g.dc.viewportExt.height() * yn / yd));
        else
            g.SetWindowExt(QSizeF(g.dc.windowExt.width() * xn / xd, g.dc.windowExt.height() * yn / yd));
        return;
    }
    case 15: { QPointF p = PointL(r, 8); uint32_t c = r.U32(16); if (r.ok) g.SetPixel(p, ColorRef(c)); return; }
    case 17: { uint32_t v = r.U32(8); if (r.ok) g.SetMapMode(int(v)); return; }
    case 18: { uint32_t v = r.U32(8); if (r.ok) g.dc.bkMode = int(v); return; }
    case 19: { uint32_t v = r.U32(8); if (r.ok) g.dc.polyFill = int(v); return; }
    case 20: { uint32_t v = r.U32(8); if (r.ok) g.dc.rop2 = int(v); return; }
    case 22: { uint32_t v = r.U32(8); if (r.ok) g.dc.textAlign = int(v); return; }
    case 24: { uint32_t v = r.U32(8); if (r.ok) g.dc.textColor = ColorRef(v); return; }
    case 25: { uint32_t v = r.U32(8); if (r.ok) g.dc.bkColor = ColorRef(v); return; }
    case 57: { uint32_t v = r.U32(8); if (r.ok) g.dc.arcDirection = int(v); return; }
    case 26: { QPointF p = PointL(r, 8); if (r.ok) g.OffsetClip(p); return; }
    case 27: { QPointF p = PointL(r, 8); if (r.ok) g.MoveTo(p); return; }
    case 54: { QPointF p = PointL(r, 8); if (r.ok) g.LineTo(p); return; }
    case 29: { QRectF b = RectL(r, 8); if (r.ok) g.ExcludeClipRect(b); return; }
    case 30: { QRectF b = RectL(r, 8); if (r.ok) g.IntersectClipRect(b); return; }
    case 33: g.SaveDC(); return;
    case 34: { int32_t v = r.I32(8); if (r.ok) g.RestoreDC(v); return; }
    case 35: { QTransform t = XForm(r, 8); if (r.ok) g.SetWorld(t); return; }
    case 36: { QTransform t = XForm(r, 8); uint32_t m = r.U32(32); if (r.ok) g.ModifyWorld(t, int(m)); return; }
    case 37: { uint32_t ih = r.U32(8); if (r.ok) g.SelectObject(ih); return; }
    case 40: { uint32_t ih = r.U32(8); if (r.ok) g.DeleteObject(ih); return; }
    case 38: {
        GdiObject o;
        o.kind = GdiObject::Pen;
        uint32_t ih = r.U32(8);
        o.pen.style = int(r.U32(12));
        o.pen.width = r.I32(16);
        o.pen.color = ColorRef(r.U32(24));
        // The handle is clamped while still unsigned, so a huge value cannot turn into a negative
        // index. The other records that create objects do the same.
        if (r.ok)
            g.CreateObject(int(std::min<uint32_t>(ih, kMaxObjects)), o);
        return;
    }
    case 95: {
        GdiObject o;
        o.kind = GdiObject::Pen;
        uint32_t ih = r.U32(8);
        uint32_t style = r.U32(28);
        o.pen.style = int(style);
        o.pen.width = r.U32(32);
        // The pen type is in bits 16 to 19; 0x10000 marks a geometric pen, as opposed to a
        // cosmetic one.
        o.pen.geometric = (style & 0xF0000) == 0x10000;
        uint32_t brushStyle = r.U32(36);
        o.pen.color = ColorRef(r.U32(40));
        uint32_t n = r.U32(48);
        if (!r.ok)
            return;
        // A pen with a null brush draws nothing, so its line style becomes 5, the null pen, while
        // the other bits stay: 0x10200 becomes 0x10205.
        if (brushStyle == 1)
            o.pen.style = (o.pen.style & ~0x0F) | 5;
        // Style 7 carries its own dash lengths. More than 64, or a list that does not fit, leaves
        // the dashes empty, and the pen is still created.
        if ((style & 0x0F) == 7 && n <= 64 && r.Has(52, size_t(n) * 4))
            for (uint32_t i = 0; i < n; ++i)
                o.pen.dashes.append(r.U32(52 + 4 * i));
        g.CreateObject(int(std::min<uint32_t>(ih, kMaxObjects)), o);
        return;
    }
    case 39: {
        GdiObject o;
        o.kind = GdiObject::Brush;
        uint32_t ih = r.U32(8);
        o.brush.style = int(r.U32(12));
        o.brush.color = ColorRef(r.U32(16));
        o.brush.hatch = int(r.U32(20));
        if (r.ok)
            g.CreateObject(int(std::min<uint32_t>(ih, kMaxObjects)), o);
        return;
    }
    case 93: case 94: {
        GdiObject o;
        o.kind = GdiObject::Brush;
        uint32_t ih = r.U32(8), usage = r.U32(12);
        uint32_t offBmi = r.U32(16), cbBmi = r.U32(20), offBits = r.U32(24), cbBits = r.U32(28);
        if (!r.ok)
            return;
        // The brush is created even when its bitmap cannot be decoded, so the handle is filled;
        // the pattern is then null and the colour grey.
        o.brush.style = 3;
        o.brush.color = Qt::gray;
        o.brush.pattern = RecordDib(r, offBmi, cbBmi, offBits, cbBits, int(usage));
        if (type == 93 && !o.brush.pattern.isNull()) {
            // A monochrome pattern paints in the text and background colours.
            QImage& img = o.brush.pattern;
            // Dark pixels take the text colour, light ones the background colour. The colours are
            // those in force now, when the brush is created, so later colour records do not alter
            // it.
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x)
                    img.setPixel(x, y, qGray(img.pixel(x, y)) < 128 ? g.dc.textColor.rgb() : g.dc.bkColor.rgb());
        }
        g.CreateObject(int(std::min<uint32_t>(ih, kMaxObjects)), o);
        return;
    }
    case 82: {
        // These 92 bytes cover all that ReadLogFontW reads, the full face name included.
        if (!r.Has(12, 92))
            return;
        GdiObject o;
        o.kind = GdiObject::Font;
        uint32_t ih = r.U32(8);
        o.font = ReadLogFontW(r, 12);
        if (r.ok)
            g.CreateObject(int(std::min<uint32_t>(ih, kMaxObjects)), o);
        return;
    }
    // A palette: its entries are not read, but an object of kind Other is created under its
    // handle.
    case 49: {
        uint32_t ih = r.U32(8);
        GdiObject o;
        o.kind = GdiObject::Other;
        if (r.ok)
            g.CreateObject(int(std::min<uint32_t>(ih, kMaxObjects)), o);
        return;
    }
    case 41: {
        QPointF c = PointL(r, 8);
        double radius = r.U32(16);
        double start = r.F32(20), sweep = r.F32(24);
        if (r.ok)
            g.AngleArc(c, radius, start, sweep);
        return;
    }
    case 42: { QRectF b = RectL(r, 8); if (r.ok) g.Ellipse(b); return; }
    case 43: { QRectF b = RectL(r, 8); if (r.ok) g.Rectangle(b); return; }
    case 44: {
        QRectF b = RectL(r, 8);
        QPointF c = PointL(r, 24);
        if (r.ok)
            g.RoundRect(b, QSizeF(c.x(), c.y()));
        return;
    }
    // Arc, chord, pie and arc-to share one layout: the box, then at 24 and 32 the points that give
    // the start and end of the arc.
    case 45: case 46: case 47: case 55: {
        QRectF b = RectL(r, 8);
        QPointF s = PointL(r, 24), e = PointL(r, 32);
        if (!r.ok)
            return;
        GdiPlayer::ArcKind k = type == 45 ? GdiPlayer::ArcOnly : type == 46 ? GdiPlayer::Chord
                             : type == 47 ? GdiPlayer::Pie : GdiPlayer::ArcTo;
        g.Arc(b, s, e, k);
        return;
    }
    case 56: case 92: {
        bool small = type == 92;
        uint32_t n = r.U32(24);
        QVector<QPointF> pts;
        if (!r.ok || !ReadPoints(r, 28, n, small, pts) || !r.Has(28 + size_t(n) * (small ? 4 : 8), n))
            return;
        // One type byte per point follows the points: five 16-bit points put the types at 28 + 20
        // = 48.
        size_t typesAt = 28 + size_t(n) * (small ? 4 : 8);
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t t = r.U8(typesAt + i);
            // Bits 1 and 2 tell the kind: 6 moves, 2 draws a line, 4 belongs to a curve. Bit 0 is
            // separate and closes the figure after the point.
            switch (t & 6) {
            case 6: g.MoveTo(pts[int(i)]); break;
            case 2: g.LineTo(pts[int(i)]); break;
            case 4:
                // A curve uses three points at once. The close flag sits on its last point, so t
                // is read again from there; with fewer than three points left, nothing is drawn
                // for them.
                if (i + 2 < n) {
                    g.PolyBezierTo({pts[int(i)], pts[int(i) + 1], pts[int(i) + 2]});
                    i += 2;
                    t = r.U8(typesAt + i);
                }
                break;
            }
            if (t & 1)
                g.CloseFigure();
        }
        return;
    }
    case 59: g.BeginPath(); return;
    case 60: g.EndPath(); return;
    case 61: g.CloseFigure(); return;
    case 62: g.FillPath(); return;
    case 63: g.StrokeAndFillPath(); return;
    case 64: g.StrokePath(); return;
    case 67: { uint32_t m = r.U32(8); if (r.ok) g.SelectClipPath(int(m)); return; }
    case 68: g.AbortPath(); return;
    case 75: {
        uint32_t cb = r.U32(8), mode = r.U32(12);
        if (!r.ok)
            return;
        QPainterPath region = cb ? Region(r, 16, cb) : QPainterPath();
        // A region that was given but comes out empty is dropped, except in mode 5 (copy), where
        // the empty path is passed on. With cb zero there is no region at all, and the mode goes
        // through with an empty path.
        if (cb && region.isEmpty() && mode != 5)
            return;
        g.SelectClipRegion(region, int(mode));
        return;
    }
    case 71: case 74: {
        uint32_t cb = r.U32(24);
        uint32_t ih = type == 71 ? r.U32(28) : 0;
        if (!r.ok)
            return;
        QPainterPath region = Region(r, type == 71 ? 32 : 28, cb);
        if (region.isEmpty())
            return;
        LogBrush brush = g.dc.brush;
        // The handle is resolved by selecting it and taking the brush that results. The former
        // brush is put back, so later records go on painting with the one they had selected. Type
        // 74 has no handle and uses the current brush.
        if (type == 71) {
            LogBrush keep = g.dc.brush;
            g.SelectObject(ih);
            brush = g.dc.brush;
            g.dc.brush = keep;
        }
        g.FillLogicalPath(region, brush);
        return;
    }
    case 76: case 77: case 114: case 116: {
        // The four bitmap records agree up to offset 100. Beyond it all but type 76 store the
        // source size in 8 more bytes; type 76 copies without scaling, so the size of the
        // destination serves for both.
        if (!r.Has(8, type == 76 ? 92 : 100))
            return;
        double xD = r.I32(24), yD = r.I32(28), cxD = r.I32(32), cyD = r.I32(36);
        // This field depends on the type: a raster operation for 76 and 77, the blend settings for
        // 114, and the transparent colour for 116.
        uint32_t rop = r.U32(40);
        double xS = r.I32(44), yS = r.I32(48);
        QTransform srcXf = XForm(r, 52);
        uint32_t usage = r.U32(80), offBmi = r.U32(84), cbBmi = r.U32(88), offBits = r.U32(92), cbBits = r.U32(96);
        double cxS = type == 76 ? cxD : r.I32(100), cyS = type == 76 ? cyD : r.I32(104);
        if (!r.ok)
            return;
        QRectF dest(xD, yD, cxD, cyD);
        // Without a bitmap, 76 and 77 are plain pattern fills with the raster operation; the other
        // two have nothing to draw.
        if (!cbBmi) {
            if (type == 76 || type == 77)
                g.PatBlt(dest, rop);
            return;
        }
        // Alpha is kept for type 114 when bit 0 of the top byte says the source has it. Elsewhere
        // the fourth byte of a 32-bit pixel is ignored, so that zeros there do not make the
        // picture vanish.
        QImage img = RecordDib(r, offBmi, cbBmi, offBits, cbBits, int(usage), type == 114 && ((rop >> 24) & 1));
        if (img.isNull())
            return;
        // The source rectangle is in the source device's units through its transform.
        QPointF s0 = srcXf.isIdentity() || !Finite(srcXf) ? QPointF(xS, yS) : srcXf.map(QPointF(xS, yS));
        QRectF src(s0, QSizeF(cxS, cyS));
        if (type == 114) {
            int constAlpha = (rop >> 16) & 0xFF;
            // The new QImage merely wraps the old pixels under another format name, so copy() has
            // to take them over before img lets its buffer go. Converting back then divides by
            // alpha: a stored red of 64 at alpha 128 becomes about 128.
            if (img.format() == QImage::Format_ARGB32) {
                // Source pixels are premultiplied; undo it for Qt's straight ARGB.
                img = QImage(img.constBits(), img.width(), img.height(), img.bytesPerLine(),
                             QImage::Format_ARGB32_Premultiplied).copy();
            }
            QImage straight = img.convertToFormat(QImage::Format_ARGB32);
            // The constant alpha multiplies the alpha of the pixel: 200 with a constant of 128
            // gives 200 * 128 / 255 = 100. At 255 it changes nothing, and the pass is skipped.
            if (constAlpha != 255) {
                for (int y = 0; y < straight.height(); ++y) {
                    QRgb* line = reinterpret_cast<QRgb*>(straight.scanLine(y));
                    for (int x = 0; x < straight.width(); ++x)
                        line[x] = qRgba(qRed(line[x]), qGreen(line[x]), qBlue(line[x]), qAlpha(line[x]) * constAlpha / 255);
                }
            }
            // The blending now rests in the image's alpha, so the operation passed is a plain
            // source copy rather than the record's field.
            g.DrawBitmap(dest, straight, src, 0x00CC0020);
            return;
        }
        if (type == 116) {
            QImage keyed = img.convertToFormat(QImage::Format_ARGB32);
            // The key is converted to QRgb byte order, and alpha is masked off on both sides, so
            // the colours alone are compared. Matching pixels become fully transparent.
            QRgb key = ColorRef(rop).rgb() & 0xFFFFFF;
            for (int y = 0; y < keyed.height(); ++y) {
                QRgb* line = reinterpret_cast<QRgb*>(keyed.scanLine(y));
                for (int x = 0; x < keyed.width(); ++x)
                    if ((line[x] & 0xFFFFFF) == key)
                        line[x] = 0;
            }
            g.DrawBitmap(dest, keyed, src, 0x00CC0020);
            return;
        }
        g.DrawBitmap(dest, img, src, rop);
        return;
    }
    case 80: case 81: {
        if (!r.Has(8, type == 80 ? 68 : 72))
            return;
        double xD = r.I32(24), yD = r.I32(28), xS = r.I32(32), yS = r.I32(36), cxS = r.I32(40), cyS = r.I32(44);
        uint32_t offBmi = r.U32(48), cbBmi = r.U32(52), offBits = r.U32(56), cbBits = r.U32(60), usage = r.U32(64);
        if (!r.ok)
            return;
        QImage img = RecordDib(r, offBmi, cbBmi, offBits, cbBits, int(usage));
        if (img.isNull())
            return;
        if (type == 81) {
            uint32_t rop = r.U32(68);
            double cxD = r.I32(72), cyD = r.I32(76);
            if (!r.ok)
                return;
            // DIB source rows count from the bottom of the bitmap.
            QRectF src(xS, img.height() - yS - cyS, cxS, cyS);
            g.DrawBitmap(QRectF(xD, yD, cxD, cyD), img, src, rop);
        } else {
            uint32_t start = r.U32(68), scans = r.U32(72);
            if (!r.ok)
                return;
            Q_UNUSED(start);
            Q_UNUSED(scans);
            // With a bitmap 100 rows high, yS = 10 and cyS = 30, the source begins at row 60 from
            // the top. This record has no destination size, so the source size is used for both.
            QRectF src(xS, img.height() - yS - cyS, cxS, cyS);
            g.DrawBitmap(QRectF(xD, yD, cxS, cyS), img, src, 0x00CC0020);
        }
        return;
    }
    case 83: case 84: {
        if (!r.Has(8, 68))
            return;
        QPointF ref = PointL(r, 36);
        uint32_t n = r.U32(44), offString = r.U32(48), options = r.U32(52);
        QRectF rect = RectL(r, 56);
        uint32_t offDx = r.U32(72);
        // The text length is limited before it is used in sizes and loops; the offsets to the text
        // and the spacing count from the start of the record.
        if (!r.ok || n > (1u << 20))
            return;
        bool wide = type == 84;
        if (!r.Has(offString, size_t(n) * (wide ? 2 : 1)))
            return;
        QString text;
        if (wide)
            for (uint32_t i = 0; i < n; ++i)
                text.append(QChar(r.U16(offString + 2 * i)));
        else
            text = QString::fromLatin1(reinterpret_cast<const char*>(r.data() + offString), int(n));
        QVector<double> dx;
        // With pairs, each character has an x and a y advance; stepping by 8 picks the x values
        // and leaves the y values out. Spacing that is absent or does not fit leaves dx empty, and
        // the text is still drawn.
        size_t step = (options & 0x2000) ? 8 : 4; // ETO_PDY: pairs
        if (offDx && r.Has(offDx, size_t(n) * step))
            for (uint32_t i = 0; i < n; ++i)
                dx.append(r.I32(offDx + step * i));
        std::optional<QRectF> box;
        // The rectangle has a meaning just when the text is opaque (2) or clipped (4); otherwise
        // no box is passed.
        if (options & 6)
            box = rect;
        g.TextOut(ref, text, dx, int(options), box);
        return;
    }
    default:
        return; // records without a drawing effect here
    }
}

} // namespace

// Checks the header and the chain of records, then works out the picture's size and mapping
// without drawing. Any fault found throws, so a returned EmfInfo means that the chain can be
// walked.
EmfInfo ProbeEmf(const QByteArray& data)
{
    RecordReader r(reinterpret_cast<const uchar*>(data.constData()), size_t(data.size()));
    if (data.size() < 88 || r.U32(0) != 1 || r.U32(40) != kEmfSignature)
        Fail("the header is missing");
    uint32_t headerSize = r.U32(4);
    if (headerSize < 88 || headerSize % 4 || headerSize > size_t(data.size()))
        Fail("the header size is wrong");
    // Every record must lie inside the file; the last one ends the picture.
    size_t off = 0;
    int64_t count = 0;
    bool sawEof = false;
    while (off + 8 <= size_t(data.size())) {
        uint32_t type = r.U32(off), size = r.U32(off + 4);
        // The size is compared with what is left, so off never passes the end and no sum can
        // overflow. The minimum of 8 makes the loop advance.
        if (size < 8 || size % 4 || size > size_t(data.size()) - off)
            Fail("a record runs past the end of the file");
        if (++count > kMaxRecords)
            Fail("too many records");
        off += size;
        // Type 14 ends the picture; bytes after it are ignored.
        if (type == 14) {
            sawEof = true;
            break;
        }
    }
    // A file without an end record passes if its last record ends exactly at the end of the data
    // and at least one record follows the header. A few stray bytes there count as truncation.
    if (!sawEof && off != size_t(data.size()))
        Fail("the file is truncated");
    if (!sawEof && count < 2)
        Fail("the file holds no records");

    EmfInfo info;
    // Held in 64 bits, so that differences between extreme 32-bit edges do not overflow.
    int64_t bl = r.I32(8), bt = r.I32(12), br = r.I32(16), bb = r.I32(20);
    int64_t fl = r.I32(24), ft = r.I32(28), fr = r.I32(32), fb = r.I32(36);
    int32_t devX = r.I32(72), devY = r.I32(76), mmX = r.I32(80), mmY = r.I32(84);
    info.handles = r.U16(56);
    // Pixels per millimetre of the reference device: 1920 pixels over 480 mm give 4. Without
    // usable device sizes, 96 dots per inch are assumed.
    double ppmX = devX > 0 && mmX > 0 ? double(devX) / mmX : 96 / 25.4;
    double ppmY = devY > 0 && mmY > 0 ? double(devY) / mmY : 96 / 25.4;
    info.setup.pxPerMmX = ppmX;
    info.setup.pxPerMmY = ppmY;
    if (fr > fl && fb > ft) {
        // The frame is in hundredths of a millimetre, 2540 to the inch: a width of 5080 is 2
        // inches, or 192 pixels at 96 dpi. In setup.frame the same width is in device pixels, 5080
        // * 4 / 100 = 203.2 at 4 per millimetre.
        info.width = int(std::llround(double(fr - fl) * 96 / 2540));
        info.height = int(std::llround(double(fb - ft) * 96 / 2540));
        info.setup.frame = QRectF(fl * ppmX / 100, ft * ppmY / 100, (fr - fl) * ppmX / 100, (fb - ft) * ppmY / 100);
    }
    // Also reached when a tiny frame rounds to zero pixels.
    if (info.width <= 0 || info.height <= 0) {
        // No usable frame: the bounds in reference pixels.
        if (br < bl || bb < bt)
            Fail("the picture frame is empty");
        // The bounds include their last pixel, hence the + 1: 0 to 191 is 192 wide.
        info.setup.frame = QRectF(bl, bt, br - bl + 1, bb - bt + 1);
        info.width = int(std::llround((br - bl + 1) / ppmX * 96 / 25.4));
        info.height = int(std::llround((bb - bt + 1) / ppmY * 96 / 25.4));
        if (info.width <= 0 || info.height <= 0)
            Fail("the picture frame is empty");
    }
    return info;
}

void PlayEmf(const QByteArray& data, QPainter& painter, const QRectF& target)
{
    // Probing comes first, so an invalid file throws before anything has been painted.
    EmfInfo info = ProbeEmf(data);
    GdiPlayer g(painter, target, info.setup, std::max(info.handles, 1));
    const uchar* base = reinterpret_cast<const uchar*>(data.constData());
    size_t off = 0, n = size_t(data.size());
    while (off + 8 <= n) {
        RecordReader head(base + off, n - off);
        uint32_t type = head.U32(0), size = head.U32(4);
        if (size < 8 || size > n - off)
            break;
        if (type == 14)
            break;
        // The reader covers this one record, so offsets stored in it cannot reach into its
        // neighbours. The header goes through Play as well and has no effect there.
        RecordReader rec(base + off, size);
        Play(g, rec, type);
        off += size;
    }
}

} // namespace metafile
