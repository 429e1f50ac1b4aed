// The device-context model behind metafile playback: GDI's mapping, object, clipping,
// path and drawing rules expressed on a QPainter.
#include "imaging/formats/metafile/player.h"
#include "imaging/formats/metafile/clipping.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QRawFont>
#include <QGuiApplication>
#include <QPaintEngine>
#include <QPolygonF>
#include <cmath>

namespace metafile {

namespace {

// The area that counts as "no clip at all" when a region is subtracted from it.
QPainterPath Everything()
{
    // Path operations need real geometry, so a finite square of 8e9 units a side, centred on the
    // origin, stands for the whole plane.
    QPainterPath p;
    p.addRect(QRectF(-4e9, -4e9, 8e9, 8e9));
    return p;
}

QColor Grey(int v) { return QColor(v, v, v); }

} // namespace

GdiPlayer::GdiPlayer(QPainter& painter, const QRectF& target, const DeviceSetup& setup, int objectSlots)
    : p_(painter), setup_(setup)
{
    // Paired with the restore in the destructor, so the caller's painter gets its state back
    // however playback ends.
    p_.save();
    QTransform w0 = p_.worldTransform();
    QRectF f = setup.frame;
    double sx = f.width() != 0 ? target.width() / f.width() : 1;
    double sy = f.height() != 0 ? target.height() / f.height() : 1;
    // Moves the frame's corner onto the target's corner after scaling. With a frame at x 10, 100
    // wide, and a target at x 0, 200 wide, sx is 2 and the shift -20, so 10 lands on 0 and 110 on
    // 200.
    QTransform frameToTarget(sx, 0, 0, sy, target.x() - f.x() * sx, target.y() - f.y() * sy);
    // Qt applies the left factor first: frame to target, then the transform the caller had set.
    base_ = frameToTarget * w0;
    hadClip_ = p_.hasClipping();
    // Kept in the painter's device units, because ApplyClip sets it again under an identity
    // transform.
    if (hadClip_)
        originalClip_ = w0.map(p_.clipPath());
    // The count comes from the caller, so it is held between 1 and kMaxObjects; CreateObject can
    // enlarge the table later.
    objects_.resize(size_t(std::clamp(objectSlots, 1, kMaxObjects)));
    // Qt fonts need a QGuiApplication. Under a plain QCoreApplication TextOut still fills its
    // opaque rectangle but draws no glyphs.
    canDrawText_ = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    p_.setRenderHint(QPainter::Antialiasing, true);
    p_.setRenderHint(QPainter::SmoothPixmapTransform, true);
    if (setup.wmf) {
        // Placeable WMF: whatever window the file sets maps onto the whole picture.
        dc.mapMode = MM_ANISOTROPIC;
        // Equal window and viewport make the page mapping an identity until the file sets its own
        // window.
        dc.windowOrg = dc.viewportOrg = f.topLeft();
        dc.windowExt = dc.viewportExt = f.size();
        // PageTransform divides by the window extents, so a frame without width or height gets 1
        // by 1.
        if (dc.windowExt.width() == 0 || dc.windowExt.height() == 0)
            dc.windowExt = dc.viewportExt = QSizeF(1, 1);
    }
}

GdiPlayer::~GdiPlayer() { p_.restore(); }

// ---- mapping ----

QTransform GdiPlayer::PageTransform() const
{
    double sx = 1, sy = 1;
    switch (dc.mapMode) {
    // The factors of the fixed modes are millimetres per logical unit, and the pixel density is
    // applied further down. The y factor is negative because y grows upwards in these modes.
    case MM_LOMETRIC: sx = 0.1; sy = -0.1; break;
    case MM_HIMETRIC: sx = 0.01; sy = -0.01; break;
    case MM_LOENGLISH: sx = 0.254; sy = -0.254; break;
    case MM_HIENGLISH: sx = 0.0254; sy = -0.0254; break;
    case MM_TWIPS: sx = 25.4 / 1440; sy = -25.4 / 1440; break;
    default: break;
    }
    if (dc.mapMode >= MM_LOMETRIC && dc.mapMode <= MM_TWIPS) {
        sx *= setup_.pxPerMmX;
        sy *= setup_.pxPerMmY;
    } else if (dc.mapMode == MM_ISOTROPIC || dc.mapMode == MM_ANISOTROPIC) {
        sx = dc.viewportExt.width() / dc.windowExt.width();
        sy = dc.viewportExt.height() / dc.windowExt.height();
        if (dc.mapMode == MM_ISOTROPIC) {
            // Both axes take the smaller scale but keep their own sign: 2 and -3 become 2 and -2.
            double m = std::min(std::abs(sx), std::abs(sy));
            sx = std::copysign(m, sx);
            sy = std::copysign(m, sy);
        }
    }
    // Puts the window origin on the viewport origin. With window origin 100, scale 2 and viewport
    // origin 10 the shift is 10 - 200 = -190, and 100 * 2 - 190 gives 10 again.
    QTransform t(sx, 0, 0, sy, dc.viewportOrg.x() - dc.windowOrg.x() * sx, dc.viewportOrg.y() - dc.windowOrg.y() * sy);
    return Finite(t) ? t : QTransform();
}

void GdiPlayer::SetMapMode(int mode)
{
    if (mode < MM_TEXT || mode > MM_ANISOTROPIC)
        return;
    // Coming from MM_ANISOTROPIC the extents already set are kept.
    if (mode == MM_ISOTROPIC && dc.mapMode != MM_ISOTROPIC && dc.mapMode != MM_ANISOTROPIC) {
        // GDI starts isotropic mapping from the fixed metric extents.
        dc.windowExt = QSizeF(1, 1);
        dc.viewportExt = QSizeF(1, 1);
    }
    dc.mapMode = mode;
}

void GdiPlayer::SetWindowExt(QSizeF s)
{
    // A zero width or height would be a divisor in PageTransform, so such a call leaves the old
    // extents in place.
    if (s.width() == 0 || s.height() == 0 || !std::isfinite(s.width()) || !std::isfinite(s.height()))
        return;
    // The modes with a fixed scale ignore extents.
    if (dc.mapMode == MM_ISOTROPIC || dc.mapMode == MM_ANISOTROPIC)
        dc.windowExt = s;
}

void GdiPlayer::SetViewportExt(QSizeF s)
{
    // A zero here would flatten the page mapping to a line or a point, which cannot be inverted
    // for brushes and paths.
    if (s.width() == 0 || s.height() == 0 || !std::isfinite(s.width()) || !std::isfinite(s.height()))
        return;
    if (dc.mapMode == MM_ISOTROPIC || dc.mapMode == MM_ANISOTROPIC)
        dc.viewportExt = s;
}

void GdiPlayer::SetWorld(const QTransform& t)
{
    // A singular or non-finite matrix is dropped and the current one stays, so the world transform
    // set here can be inverted.
    if (Finite(t) && t.isInvertible())
        dc.world = t;
}

void GdiPlayer::ModifyWorld(const QTransform& t, int mode)
{
    // Mode 1 resets and ignores t. Mode 2 sends points through t before the present transform,
    // mode 3 after it, and mode 4 replaces the transform.
    switch (mode) {
    case 1: dc.world = QTransform(); break;
    case 2: SetWorld(t * dc.world); break;
    case 3: SetWorld(dc.world * t); break;
    case 4: SetWorld(t); break;
    default: break;
    }
}

// ---- saved states ----

void GdiPlayer::SaveDC()
{
    // Past the depth limit a save is only counted, so that the restores that follow still pair
    // with the right level.
    if (int(saved_.size()) >= kMaxSaveDepth) {
        ++droppedSaves_;
        return;
    }
    saved_.push_back(dc);
}

void GdiPlayer::RestoreDC(int which)
{
    int64_t depth = int64_t(saved_.size()) + droppedSaves_;
    // A negative number counts back from the newest state, a positive one from the oldest. With
    // three saved, -1 gives target 2 and leaves two states, while 1 gives target 0 and leaves
    // none.
    int64_t target = which < 0 ? depth + which : int64_t(which) - 1; // levels kept afterwards
    if (which == 0 || target < 0 || target >= depth)
        return;
    if (target >= int64_t(saved_.size())) {
        // With 3 states kept and 2 only counted, -1 gives target 4, and one counted level remains.
        droppedSaves_ = int(target - int64_t(saved_.size()));
        return; // the state to go back to was never kept; keep the current one
    }
    droppedSaves_ = 0;
    // The state is copied out before the resize destroys it, together with the newer ones.
    dc = saved_[size_t(target)];
    saved_.resize(size_t(target));
    // The clip is the one part of the state that must reach the painter now; pen, brush and
    // mapping are set again before each drawing.
    ApplyClip();
}

// ---- objects ----

bool GdiPlayer::ObjectsFull() const
{
    // Speaks of the table at its present size; CreateObject may still enlarge it up to
    // kMaxObjects.
    for (const auto& o : objects_)
        if (o.kind == GdiObject::None)
            return false;
    return true;
}

void GdiPlayer::CreateObject(int index, GdiObject obj)
{
    // A negative index asks for the lowest free slot, which is how WMF numbers its objects. With
    // no free slot the table grows by one, and at kMaxObjects the object is dropped.
    if (index < 0) {
        for (size_t i = 0; i < objects_.size(); ++i)
            if (objects_[i].kind == GdiObject::None) {
                objects_[i] = std::move(obj);
                return;
            }
        if (objects_.size() < size_t(kMaxObjects))
            objects_.push_back(std::move(obj));
        return;
    }
    if (index >= kMaxObjects)
        return;
    // An explicit index may lie beyond the table; the slots in between are created empty. An
    // object already at that index is replaced.
    if (size_t(index) >= objects_.size())
        objects_.resize(size_t(index) + 1);
    objects_[size_t(index)] = std::move(obj);
}

void GdiPlayer::SelectObject(uint32_t index)
{
    // The top bit marks a stock object, whose number is in the remaining bits. Unknown numbers
    // leave the selection as it was.
    if (index & 0x80000000u) {
        switch (index & 0x7FFFFFFF) {
        case 0: dc.brush = MakeLogBrush(0, Qt::white); break;
        case 1: dc.brush = MakeLogBrush(0, Grey(0xC0)); break;
        case 2: dc.brush = MakeLogBrush(0, Grey(0x80)); break;
        case 3: dc.brush = MakeLogBrush(0, Grey(0x40)); break;
        case 4: dc.brush = MakeLogBrush(0, Qt::black); break;
        case 5: dc.brush = MakeLogBrush(1, Qt::white); break;
        case 6: dc.pen = MakeLogPen(0, Qt::white); break;
        case 7: dc.pen = MakeLogPen(0, Qt::black); break;
        case 8: dc.pen = MakeLogPen(5, Qt::black); break;
        case 10: case 11: case 12: case 13: case 14: case 16: case 17: dc.font = LogFont{}; break;
        case 18: dc.brush = MakeLogBrush(0, Qt::white); break;
        case 19: dc.pen = MakeLogPen(0, Qt::black); break;
        default: break;
        }
        return;
    }
    if (index >= objects_.size())
        return;
    // The selected object is copied into the state, so deleting or replacing its slot later does
    // not change what is being drawn with. An empty slot selects nothing.
    const GdiObject& o = objects_[index];
    switch (o.kind) {
    case GdiObject::Pen: dc.pen = o.pen; break;
    case GdiObject::Brush: dc.brush = o.brush; break;
    case GdiObject::Font: dc.font = o.font; break;
    default: break;
    }
}

void GdiPlayer::DeleteObject(uint32_t index)
{
    // Stock indexes have the top bit set and so fail this test. The emptied slot can be given out
    // again by CreateObject.
    if (index < objects_.size())
        objects_[index] = GdiObject{};
}

// ---- clipping ----

void GdiPlayer::ApplyClip()
{
    QTransform keep = p_.worldTransform();
    // Both clip paths are in device units already, so they are set under an identity transform,
    // and the caller's transform is put back afterwards.
    p_.setWorldTransform(QTransform());
    // The clip is built up from the original each time. The painter's present clip can therefore
    // be widened again, which intersecting alone could not do.
    if (hadClip_)
        p_.setClipPath(originalClip_, Qt::ReplaceClip);
    else
        p_.setClipping(false);
    // dc.clip is in the metafile's device units, and base_ takes it to the painter's. Intersecting
    // keeps the drawing inside a clip the caller had set.
    if (dc.hasClip)
        p_.setClipPath(base_.map(dc.clip), hadClip_ ? Qt::IntersectClip : Qt::ReplaceClip);
    p_.setWorldTransform(keep);
}

void GdiPlayer::CombineClip(const QPainterPath& region, int mode)
{
    QPainterPath cur = dc.hasClip ? dc.clip : Everything();
    QPainterPath result;
    // The modes are intersect, unite, exclusive or, subtract and replace, numbered 1 to 5. An
    // unknown mode returns without changing the clip.
    switch (mode) {
    case 1: result = cur.intersected(region); break;
    // Uniting with no clip at all stays everything, whatever the region.
    case 2: result = dc.hasClip ? cur.united(region) : cur; break;
    // Exclusive or is built as the union less the overlap.
    case 3: result = cur.united(region).subtracted(cur.intersected(region)); break;
    case 4: result = cur.subtracted(region); break;
    case 5: result = region; break;
    default: return;
    }
    if (result.elementCount() > kMaxClipElements) {
        // Too intricate to combine further: keep its bounding box.
        QRectF box = result.boundingRect();
        result = QPainterPath();
        result.addRect(box);
    }
    dc.clip = result;
    dc.hasClip = true;
    ApplyClip();
}

void GdiPlayer::IntersectClipRect(const QRectF& r)
{
    QPainterPath p;
    // The rectangle is mapped as a polygon, so under a rotated world transform it stays a tilted
    // rectangle and does not grow to its bounding box.
    p.addPolygon(LogicalToDevice().map(QPolygonF(r.normalized())));
    p.closeSubpath();
    CombineClip(p, 1);
}

void GdiPlayer::ExcludeClipRect(const QRectF& r)
{
    QPainterPath p;
    p.addPolygon(LogicalToDevice().map(QPolygonF(r.normalized())));
    p.closeSubpath();
    CombineClip(p, 4);
}

void GdiPlayer::SelectClipRegion(const QPainterPath& region, int mode)
{
    // Replacing the clip with an empty region means removing the clip. Other modes take an empty
    // region as it is.
    if (mode == 5 && region.isEmpty()) {
        dc.hasClip = false;
        dc.clip = QPainterPath();
        ApplyClip();
        return;
    }
    CombineClip(region, mode);
}

void GdiPlayer::OffsetClip(QPointF d)
{
    if (!dc.hasClip)
        return;
    QTransform page = PageTransform();
    // Subtracting the mapped origin cancels the translation and leaves only the scale: with a page
    // scale of 2, an offset of 5 moves the clip by 10 device units. The world transform has no
    // part in it.
    QPointF dd = page.map(d) - page.map(QPointF(0, 0));
    dc.clip.translate(dd);
    ApplyClip();
}

// ---- pens, brushes and the painter's state ----

QPen GdiPlayer::MakePen() const
{
    const LogPen& lp = dc.pen;
    int kind = lp.style & 0x0F;
    // Style 5 is the null pen, and raster operation 11 leaves the destination as it is, so neither
    // strokes.
    if (kind == 5 || dc.rop2 == 11)
        return Qt::NoPen;
    QPen pen(lp.color);
    QTransform full = LogicalToDevice() * base_;
    // The square root of the determinant is the geometric mean of the scales: 2 across and 8 down
    // give 4.
    double scale = std::sqrt(std::abs(full.determinant()));
    double w = lp.width;
    if (scale > 0 && w * scale > 1e5)
        w = 1e5 / scale; // beyond any picture; Qt refuses wider pens
    // An ordinary pen of width 0 or 1, or one that would come out thinner than a pixel, is drawn
    // one pixel wide at any zoom.
    bool cosmetic = !lp.geometric && (w <= 1 || w * scale < 1);
    // A thin geometric pen also gets one pixel, but it keeps its own caps and joins below.
    if (lp.geometric && w * scale < 1)
        cosmetic = true;
    if (cosmetic) {
        pen.setCosmetic(true);
        pen.setWidthF(1);
    } else {
        pen.setWidthF(w);
    }
    // An ordinary pen wider than one pixel is drawn solid whatever its dash style.
    bool styled = cosmetic || lp.geometric;
    if (styled) {
        switch (kind) {
        case 1: pen.setStyle(Qt::DashLine); break;
        case 2: pen.setStyle(Qt::DotLine); break;
        case 3: pen.setStyle(Qt::DashDotLine); break;
        case 4: pen.setStyle(Qt::DashDotDotLine); break;
        case 7:
            if (!lp.dashes.isEmpty()) {
                QVector<qreal> d;
                // Qt counts dashes in pen widths, so logical lengths are divided by the width: a
                // dash of 12 with a pen of 4 becomes 3. The lower bounds keep the divisor and the
                // dashes above zero.
                double unit = cosmetic ? 1 : std::max(w, 1e-6);
                for (qreal v : lp.dashes)
                    d.append(std::max<qreal>(v / unit, 0.01));
                // Qt wants dashes and gaps in pairs, so an odd list repeats its last entry: 3, 1,
                // 2 becomes 3, 1, 2, 2.
                if (d.size() % 2)
                    d.append(d.last());
                pen.setDashPattern(d);
            }
            break;
        default: break;
        }
    }
    if (cosmetic && !lp.geometric) {
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
    } else {
        // The cap and join are separate bit fields of the style; where neither listed value
        // matches, both fall back to round.
        int cap = lp.style & 0xF00, join = lp.style & 0xF000;
        pen.setCapStyle(cap == 0x100 ? Qt::SquareCap : cap == 0x200 ? Qt::FlatCap : Qt::RoundCap);
        pen.setJoinStyle(join == 0x1000 ? Qt::BevelJoin : join == 0x2000 ? Qt::MiterJoin : Qt::RoundJoin);
    }
    return pen;
}

QBrush GdiPlayer::MakeBrush(const LogBrush& b) const
{
    switch (b.style) {
    case 1: return Qt::NoBrush;
    case 2: {
        static const Qt::BrushStyle hatches[] = {Qt::HorPattern, Qt::VerPattern, Qt::FDiagPattern,
                                                 Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
        // A hatch number outside 0 to 5 gives a solid fill in the brush's colour.
        return QBrush(b.color, b.hatch >= 0 && b.hatch < 6 ? hatches[b.hatch] : Qt::SolidPattern);
    }
    case 3: case 5: case 6:
        // A pattern brush without an image falls through to a plain fill in its colour.
        if (!b.pattern.isNull()) {
            QBrush br(b.pattern);
            // Patterns are laid in device pixels, not stretched with the drawing.
            QTransform full = LogicalToDevice() * base_;
            // The inverse cancels the transform the painter applies, so one pattern pixel covers
            // one device pixel. A flattened mapping has no inverse, and the brush then keeps its
            // default transform.
            if (full.isInvertible())
                br.setTransform(full.inverted());
            return br;
        }
        return QBrush(b.color);
    default: return QBrush(b.color);
    }
}

void GdiPlayer::ApplyStateToPainter(bool fill, bool stroke)
{
    // DrawPath reads the transform, pen and brush back from the painter, so this must run before
    // it.
    p_.setWorldTransform(LogicalToDevice() * base_);
    p_.setPen(stroke ? MakePen() : QPen(Qt::NoPen));
    p_.setBrush(fill ? MakeBrush(dc.brush) : QBrush(Qt::NoBrush));
    p_.setBackgroundMode(dc.bkMode == 2 ? Qt::OpaqueMode : Qt::TransparentMode);
    p_.setBackground(dc.bkColor);
}

// Rasterising and stroking cost time in proportion to the geometry's extent, also far off
// the picture: hostile coordinates or pen widths would stall playback for minutes. A shape
// reaching well beyond the area that can show is cut to that area first.
void GdiPlayer::DrawPath(const QPainterPath& path)
{
    const QPaintDevice* device = p_.device();
    // The painter's own state is what counts here, so callers must have set transform, pen and
    // brush already.
    const QTransform t = p_.worldTransform();
    const QPen pen = p_.pen();
    const bool stroke = pen.style() != Qt::NoPen;
    // How far a stroke reaches beyond its line, joins and caps included (device units).
    double reach = 2;
    if (stroke) {
        // The root of the summed squares is never less than the largest stretch of the transform,
        // so the reach is not underestimated.
        const double scale = pen.isCosmetic() ? 1
            : std::sqrt(t.m11() * t.m11() + t.m12() * t.m12() + t.m21() * t.m21() + t.m22() * t.m22());
        const double joins = pen.joinStyle() == Qt::MiterJoin ? std::max(pen.miterLimit(), 1.0) : 1.0;
        // Half the pen width is multiplied by the miter limit or, for the corner of a square cap,
        // by the root of 2. Width 4 under a uniform scale of 2 with miter limit 2 gives 4 * 2.83 /
        // 2 * 2, about 11.3, plus the 2 set above.
        reach += std::max(pen.widthF(), 1.0) * scale / 2 * std::max(joins, M_SQRT2);
    }
    QRectF visible(0, 0, device->width(), device->height());
    if (p_.hasClipping())
        visible &= t.mapRect(p_.clipBoundingRect());
    // The rectangle around the control points encloses the curves and is cheaper to find than
    // their exact bounds. It may be too large, which at worst causes a needless cut.
    const QRectF extent = t.mapRect(path.controlPointRect()).adjusted(-reach, -reach, reach, reach);
    constexpr double kSlack = 256;
    // Shapes reaching no more than 256 units past the visible area are drawn uncut. A device that
    // reports no width gives nothing to cut to, so it takes this way too.
    if (device->width() <= 0 || visible.adjusted(-kSlack, -kSlack, kSlack, kSlack).contains(extent)) {
        p_.drawPath(path);
        return;
    }
    if (!extent.intersects(visible))
        return;
    if (!t.isInvertible()) {
        // Collapsed onto a line: drawn without anti-aliasing, which Qt clips cheaply.
        p_.setRenderHint(QPainter::Antialiasing, false);
        p_.drawPath(path);
        p_.setRenderHint(QPainter::Antialiasing, true);
        return;
    }
    // Cutting happens in device units, but the pieces are mapped back, so that pen width and brush
    // go through the same transform as an uncut shape.
    const QTransform back = t.inverted();
    const QPainterPath onDevice = t.map(path);
    const QBrush brush = p_.brush();
    // Fill and stroke are cut apart: the cut fill has new edges along the border of the area, and
    // a pen must not trace them.
    if (brush.style() != Qt::NoBrush) {
        QPainterPath cut = ClipForFill(onDevice, visible.adjusted(-2, -2, 2, 2));
        // The cut path is a new one, so it is given the fill rule of the original.
        cut.setFillRule(path.fillRule());
        p_.setPen(Qt::NoPen);
        p_.drawPath(back.map(cut));
        p_.setPen(pen);
    }
    if (!stroke)
        return;
    // Stroke pieces are mostly open lines, and a brush would fill the area between their ends.
    p_.setBrush(Qt::NoBrush);
    // Dash lengths count in pen widths, on the device for a cosmetic pen.
    const QTransform measure = pen.isCosmetic() ? QTransform() : back;
    const double dashUnit = pen.widthF() > 0 ? pen.widthF() : 1;
    QPainterPath solid;
    // The area is widened by the reach, so that the ends made by cutting, caps included, lie
    // outside what can be seen.
    for (const StrokePiece& piece : ClipForStroke(onDevice, visible.adjusted(-reach, -reach, reach, reach), measure,
                                                           pen.style() != Qt::SolidLine)) {
        QPainterPath one;
        one.addPolygon(back.map(piece.points));
        if (piece.closed)
            one.closeSubpath();
        if (pen.style() == Qt::SolidLine) {
            // Solid pieces need no phase of their own, so they are gathered and stroked in a
            // single call after the loop.
            solid.addPath(one);
            continue;
        }
        QPen phased = pen;
        // Continues the dash pattern where the uncut line would have it: a piece starting 30 units
        // along a line of width 5 begins 6 pen widths into the pattern.
        phased.setDashOffset(pen.dashOffset() + piece.lengthBefore / dashUnit);
        p_.setPen(phased);
        p_.drawPath(one);
    }
    p_.setPen(pen);
    if (!solid.isEmpty())
        p_.drawPath(solid);
    // Pen and brush are put back as the caller set them.
    p_.setBrush(brush);
}

void GdiPlayer::Shape(const QPainterPath& path, bool fill, bool closedFigure)
{
    // Inside a path bracket nothing is painted; the outline is added in device units, so later
    // changes of the mapping do not move it. Clearing figureOpen_ makes the next LineTo start a
    // figure of its own.
    if (inPathBracket_) {
        path_.addPath(ToDevice(path));
        figureOpen_ = false;
        return;
    }
    // Tested after the bracket, so that recording a path does not depend on the raster operation.
    if (dc.rop2 == 11)
        return;
    QPainterPath p = path;
    p.setFillRule(dc.polyFill == 2 ? Qt::WindingFill : Qt::OddEvenFill);
    // An open figure is never filled, even if the caller asks for it.
    ApplyStateToPainter(fill && closedFigure, true);
    DrawPath(p);
}

// ---- paths ----

void GdiPlayer::BeginPath()
{
    // An earlier path that was not yet used is discarded.
    inPathBracket_ = true;
    path_ = QPainterPath();
    figureOpen_ = false;
}

void GdiPlayer::AbortPath()
{
    inPathBracket_ = false;
    path_ = QPainterPath();
}

void GdiPlayer::CloseFigure()
{
    if (inPathBracket_ && path_.elementCount() > 0) {
        path_.closeSubpath();
        // The next LineTo then begins a new figure at the current position.
        figureOpen_ = false;
    }
}

void GdiPlayer::ContinueFigure()
{
    QPointF d = LogicalToDevice().map(dc.current);
    // A new subpath starts only if no figure is open or the position has moved. Successive LineTo
    // calls therefore extend one figure, which gets joins at its corners and can be closed as a
    // whole.
    if (!figureOpen_ || path_.currentPosition() != d)
        path_.moveTo(d);
    figureOpen_ = true;
}

void GdiPlayer::DrawDevicePath(bool fill, bool stroke)
{
    // The path is taken out and the bracket ended before the early returns, so a path is used up
    // even when nothing is drawn.
    QPainterPath dev = path_;
    path_ = QPainterPath();
    inPathBracket_ = false;
    if (dc.rop2 == 11 || dev.isEmpty())
        return;
    dev.setFillRule(dc.polyFill == 2 ? Qt::WindingFill : Qt::OddEvenFill);
    QTransform l2d = LogicalToDevice();
    // A mapping that cannot be inverted gives no way back to logical units, so the path is
    // dropped.
    if (!l2d.isInvertible())
        return;
    // Back to logical units so the pen width scales as the drawing does.
    QPainterPath logical = l2d.inverted().map(dev);
    logical.setFillRule(dev.fillRule());
    if (fill && !stroke) {
        ApplyStateToPainter(true, false);
        DrawPath(logical);
        return;
    }
    ApplyStateToPainter(fill, stroke);
    DrawPath(logical);
}

// Qt fills an open subpath as if its ends were joined, so the figures need no closing first.
void GdiPlayer::FillPath() { DrawDevicePath(true, false); }
void GdiPlayer::StrokePath() { DrawDevicePath(false, true); }
void GdiPlayer::StrokeAndFillPath() { DrawDevicePath(true, true); }

void GdiPlayer::SelectClipPath(int mode)
{
    QPainterPath dev = path_;
    path_ = QPainterPath();
    inPathBracket_ = false;
    // The fill rule must be set before simplified(), which uses it to decide what counts as
    // inside.
    dev.setFillRule(dc.polyFill == 2 ? Qt::WindingFill : Qt::OddEvenFill);
    // Boolean operations want a simple outline.
    CombineClip(dev.simplified(), mode);
}

// ---- lines and curves ----

void GdiPlayer::MoveTo(QPointF p)
{
    dc.current = p;
    // Without this a later LineTo could be taken as part of the figure before the move.
    figureOpen_ = false;
}

void GdiPlayer::LineTo(QPointF p)
{
    if (inPathBracket_) {
        ContinueFigure();
        path_.lineTo(LogicalToDevice().map(p));
    } else {
        QPainterPath path(dc.current);
        path.lineTo(p);
        Shape(path, false, false);
    }
    // The position advances both when recording and when painting; ContinueFigure and the next
    // line start from it.
    dc.current = p;
}

void GdiPlayer::Polyline(const QVector<QPointF>& pts)
{
    if (pts.size() < 2)
        return;
    // The line starts at its own first point and neither uses nor moves the current position,
    // unlike PolylineTo.
    QPainterPath path(pts[0]);
    for (int i = 1; i < pts.size(); ++i)
        path.lineTo(pts[i]);
    if (inPathBracket_) {
        path_.addPath(ToDevice(path));
        figureOpen_ = false;
        return;
    }
    Shape(path, false, false);
}

void GdiPlayer::PolylineTo(const QVector<QPointF>& pts)
{
    if (pts.isEmpty())
        return;
    if (inPathBracket_) {
        ContinueFigure();
        QTransform t = LogicalToDevice();
        for (const auto& p : pts)
            path_.lineTo(t.map(p));
    } else {
        QPainterPath path(dc.current);
        for (const auto& p : pts)
            path.lineTo(p);
        Shape(path, false, false);
    }
    dc.current = pts.last();
}

void GdiPlayer::PolyBezier(const QVector<QPointF>& pts)
{
    if (pts.size() < 4)
        return;
    QPainterPath path(pts[0]);
    // After the start point each curve takes three points, and an incomplete rest is ignored: 7
    // points give two curves, 6 give one.
    for (int i = 1; i + 2 < pts.size(); i += 3)
        path.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
    if (inPathBracket_) {
        path_.addPath(ToDevice(path));
        figureOpen_ = false;
        return;
    }
    Shape(path, false, false);
}

void GdiPlayer::PolyBezierTo(const QVector<QPointF>& pts)
{
    if (pts.size() < 3)
        return;
    if (inPathBracket_) {
        ContinueFigure();
        QTransform t = LogicalToDevice();
        for (int i = 0; i + 2 < pts.size(); i += 3)
            path_.cubicTo(t.map(pts[i]), t.map(pts[i + 1]), t.map(pts[i + 2]));
    } else {
        QPainterPath path(dc.current);
        for (int i = 0; i + 2 < pts.size(); i += 3)
            path.cubicTo(pts[i], pts[i + 1], pts[i + 2]);
        Shape(path, false, false);
    }
    // The last point that completed a curve, not the last in the list: with 7 points the index is
    // 2 * 3 - 1 = 5, and the seventh is unused.
    dc.current = pts[(pts.size() / 3) * 3 - 1];
}

void GdiPlayer::Polygon(const QVector<QPointF>& pts)
{
    if (pts.size() < 2)
        return;
    QPainterPath path;
    path.addPolygon(QPolygonF(pts));
    path.closeSubpath();
    Shape(path, true, true);
}

void GdiPlayer::PolyPolygon(const QVector<QVector<QPointF>>& polys)
{
    QPainterPath path;
    // The rings go into one path, so the fill rule decides between them whether an inner ring is a
    // hole. Rings of fewer than two points are skipped.
    for (const auto& poly : polys) {
        if (poly.size() < 2)
            continue;
        path.addPolygon(QPolygonF(poly));
        path.closeSubpath();
    }
    Shape(path, true, true);
}

void GdiPlayer::PolyPolyline(const QVector<QVector<QPointF>>& polys)
{
    QPainterPath path;
    for (const auto& poly : polys)
        if (poly.size() >= 2)
            path.addPolygon(QPolygonF(poly));
    Shape(path, false, false);
}

void GdiPlayer::Rectangle(const QRectF& r)
{
    QPainterPath path;
    path.addRect(r.normalized());
    Shape(path, true, true);
}

void GdiPlayer::RoundRect(const QRectF& r, QSizeF corner)
{
    QPainterPath path;
    // The corner size is the full width and height of the rounding ellipse, and Qt takes radii: 20
    // becomes 10.
    path.addRoundedRect(r.normalized(), std::abs(corner.width()) / 2, std::abs(corner.height()) / 2, Qt::AbsoluteSize);
    Shape(path, true, true);
}

void GdiPlayer::Ellipse(const QRectF& r)
{
    QPainterPath path;
    path.addEllipse(r.normalized());
    Shape(path, true, true);
}

void GdiPlayer::Arc(const QRectF& box, QPointF start, QPointF end, ArcKind kind)
{
    QRectF r = box.normalized();
    if (r.width() <= 0 || r.height() <= 0)
        return;
    QPointF c = r.center();
    auto angleOf = [&](QPointF p) {
        // Parametric angle of the radial through p, counter-clockwise as seen.
        return std::atan2(-(p.y() - c.y()) * r.width(), (p.x() - c.x()) * r.height()) * 180 / M_PI;
    };
    double a1 = angleOf(start), a2 = angleOf(end);
    double sweep;
    // Direction 2 runs clockwise, which Qt writes as a negative sweep. From 90 to 0 degrees it
    // gives -90, the other direction 270. Adding 720 keeps the dividend positive, and equal angles
    // mean the whole ellipse.
    if (dc.arcDirection == 2) {
        sweep = std::fmod(a1 - a2 + 720, 360);
        if (sweep <= 1e-9)
            sweep = 360;
        sweep = -sweep;
    } else {
        sweep = std::fmod(a2 - a1 + 720, 360);
        if (sweep <= 1e-9)
            sweep = 360;
    }
    QPainterPath path;
    switch (kind) {
    case ArcOnly:
        path.arcMoveTo(r, a1);
        path.arcTo(r, a1, sweep);
        Shape(path, false, false);
        break;
    case ArcTo: {
        path.moveTo(dc.current);
        // Qt's arcTo first draws a straight line from the current position to the arc's start.
        path.arcTo(r, a1, sweep);
        QPointF endPoint = path.currentPosition();
        if (inPathBracket_) {
            // The figure must stand at the current position before the tail is connected, or a
            // stray line from the previous figure would be added.
            ContinueFigure();
            QTransform t = LogicalToDevice();
            QPainterPath tail;
            tail.moveTo(dc.current);
            tail.arcTo(r, a1, sweep);
            path_.connectPath(t.map(tail));
            figureOpen_ = true;
        } else {
            Shape(path, false, false);
        }
        // Read from the logical path, since dc.current is in logical units while path_ holds
        // device units.
        dc.current = endPoint;
        break;
    }
    case Chord:
        path.arcMoveTo(r, a1);
        path.arcTo(r, a1, sweep);
        path.closeSubpath();
        Shape(path, true, true);
        break;
    case Pie:
        // Starting at the centre makes arcTo draw the first radius, and closing the figure draws
        // the second.
        path.moveTo(c);
        path.arcTo(r, a1, sweep);
        path.closeSubpath();
        Shape(path, true, true);
        break;
    }
}

void GdiPlayer::AngleArc(QPointF center, double radius, double startDeg, double sweepDeg)
{
    if (!std::isfinite(startDeg) || !std::isfinite(sweepDeg) || !std::isfinite(radius))
        return;
    // Ten turns either way is the limit, whatever the record asks for.
    sweepDeg = std::clamp(sweepDeg, -3600.0, 3600.0);
    QRectF r(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
    QPainterPath path(dc.current);
    // A line from the current position to the start of the arc comes first, and the end of the arc
    // becomes the new position.
    path.arcTo(r, startDeg, sweepDeg);
    QPointF endPoint = path.currentPosition();
    if (inPathBracket_) {
        ContinueFigure();
        path_.connectPath(ToDevice(path));
        figureOpen_ = true;
    } else {
        Shape(path, false, false);
    }
    dc.current = endPoint;
}

void GdiPlayer::SetPixel(QPointF p, QColor c)
{
    p_.setWorldTransform(LogicalToDevice() * base_);
    QPointF d = p_.worldTransform().map(p);
    p_.setWorldTransform(QTransform());
    // Paints exactly one device pixel whatever the scale: a point mapped to 3.7, 5.2 fills the
    // pixel at 3, 5.
    p_.fillRect(QRectF(std::floor(d.x()), std::floor(d.y()), 1, 1), c);
}

void GdiPlayer::FillLogicalPath(const QPainterPath& path, const LogBrush& brush)
{
    // Takes its brush from the caller and skips the path bracket and dc.rop2, so that text
    // backgrounds and block fills paint at once.
    p_.setWorldTransform(LogicalToDevice() * base_);
    p_.setPen(Qt::NoPen);
    p_.setBrush(MakeBrush(brush));
    p_.setBackgroundMode(dc.bkMode == 2 ? Qt::OpaqueMode : Qt::TransparentMode);
    p_.setBackground(dc.bkColor);
    DrawPath(path);
}

void GdiPlayer::PatBlt(const QRectF& r, uint32_t rop)
{
    QPainterPath path;
    path.addRect(r.normalized());
    switch (rop) {
    case 0x00F00021: FillLogicalPath(path, dc.brush); break;          // PATCOPY
    case 0x00000042: FillLogicalPath(path, MakeLogBrush(0, Qt::black)); break; // BLACKNESS
    case 0x00FF0062: FillLogicalPath(path, MakeLogBrush(0, Qt::white)); break; // WHITENESS
    // Other raster operations paint nothing.
    default: break;
    }
}

// ---- text ----

void GdiPlayer::TextOut(QPointF ref, const QString& text, const QVector<double>& dx, int options,
                        const std::optional<QRectF>& rect)
{
    const int ETO_OPAQUE = 2, ETO_CLIPPED = 4;
    QTransform full = LogicalToDevice() * base_;
    // Comes before the early return, so a call without text still paints its background rectangle.
    if (rect && (options & ETO_OPAQUE)) {
        QPainterPath bg;
        bg.addRect(rect->normalized());
        FillLogicalPath(bg, MakeLogBrush(0, dc.bkColor));
    }
    if (text.isEmpty() || !canDrawText_ || dc.rop2 == 11)
        return;
    // With this flag the text starts at the current position and the given point is ignored.
    if (dc.textAlign & 1) // TA_UPDATECP
        ref = dc.current;

    const LogFont& lf = dc.font;
    const double R = 128; // glyphs are laid out at this size and scaled
    QFont font(lf.face.isEmpty() ? QStringLiteral("Sans Serif") : lf.face);
    // Pixel sizes are whole numbers, so a small logical height would be rounded; a fixed large
    // size scaled down afterwards is not.
    font.setPixelSize(int(R));
    font.setWeight(QFont::Weight(std::clamp(lf.weight <= 0 ? 400 : lf.weight, 100, 900)));
    font.setItalic(lf.italic);
    font.setUnderline(lf.underline);
    font.setStrikeOut(lf.strikeOut);
    QFontMetricsF fm(font);
    double em;
    // A negative height is the em size itself, a positive one the cell from ascent to descent.
    // Height 20 with ascent plus descent of 160 gives 20 * 128 / 160 = 16.
    if (lf.height < 0)
        em = -double(lf.height);
    else if (lf.height > 0)
        em = lf.height * R / std::max(1.0, fm.ascent() + fm.descent());
    else {
        // The default font: about 16 device pixels, whatever the mapping.
        double devScale = std::sqrt(std::abs(LogicalToDevice().determinant()));
        em = devScale > 0 ? 16 / devScale : 16;
    }
    double k = em / R; // logical units per glyph unit
    // Written so that a NaN fails as well as zero and negative values.
    if (!(k > 0) || !std::isfinite(k))
        return;
    double stretch = 1;
    // A set width is the wanted average character width; its ratio to the font's own becomes a
    // horizontal stretch, held between 0.05 and 20.
    if (lf.width > 0 && fm.averageCharWidth() > 0)
        stretch = std::clamp((lf.width / k) / fm.averageCharWidth(), 0.05, 20.0);

    QTransform page = PageTransform();
    // Where the page mapping flips an axis, the text is flipped back, or it would come out
    // mirrored or upside down.
    double xs = page.m11() < 0 ? -1 : 1, ys = page.m22() < 0 ? -1 : 1;
    double widthLocal = 0;
    QVector<double> advances;
    // ETO_GLYPH_INDEX: the string holds glyph numbers of the named font, usable only
    // when that very font is here.
    const bool glyphIndexes = options & 0x10;
    QRawFont raw;
    QVector<quint32> glyphs;
    if (glyphIndexes) {
        raw = QRawFont::fromFont(font);
        // Glyph numbers mean nothing in a substitute font, so raw is emptied and no glyphs are
        // drawn later.
        if (!raw.isValid() || lf.face.isEmpty() || raw.familyName().compare(lf.face, Qt::CaseInsensitive) != 0)
            raw = QRawFont();
        for (QChar ch : text)
            glyphs.append(ch.unicode());
    }
    if (!dx.isEmpty()) {
        double acc = 0;
        for (double d : dx) {
            advances.append(acc);
            // Spacings arrive in logical units and are divided by the scale that local applies
            // again: 10 with k 0.125 and no stretch is 80 glyph units. Each entry of advances is
            // the sum before its character.
            acc += d * xs / (k * stretch);
        }
        widthLocal = acc;
    } else if (glyphIndexes) {
        if (raw.isValid()) {
            double acc = 0;
            for (const QPointF& a : raw.advancesForGlyphIndexes(glyphs)) {
                advances.append(acc);
                acc += a.x();
            }
            widthLocal = acc;
        }
    } else {
        widthLocal = fm.horizontalAdvance(text);
    }
    double x0 = 0;
    int h = dc.textAlign & 6;
    if (h == 6)
        x0 = -widthLocal / 2;
    else if (h == 2)
        x0 = -widthLocal;
    // y0 is the baseline's distance from the reference point. By default that point is the top of
    // the text, so the baseline lies one ascent below it; the flags move the point to the baseline
    // or the bottom.
    double y0 = fm.ascent();
    int v = dc.textAlign & 24;
    if (v == 24)
        y0 = 0;
    else if (v == 8)
        y0 = -fm.descent();

    QTransform local;
    local.translate(ref.x(), ref.y());
    local.scale(xs, ys);
    // Escapement is in tenths of a degree counter-clockwise, while Qt turns clockwise with y
    // downwards: 900 becomes -90. Of these steps the last one written acts first on the glyphs, so
    // they are scaled, turned, flipped and then moved.
    local.rotate(-lf.escapement / 10.0);
    local.scale(k * stretch, k);

    // The matching restore undoes the text's clip, font and transform.
    p_.save();
    if (rect && (options & ETO_CLIPPED)) {
        p_.setWorldTransform(full);
        p_.setClipRect(rect->normalized(), Qt::IntersectClip);
    }
    p_.setWorldTransform(local * full);
    p_.setFont(font);
    // An opaque rectangle has already painted the background, so the text's own box is filled only
    // without one.
    if (dc.bkMode == 2 && !(rect && (options & ETO_OPAQUE)))
        p_.fillRect(QRectF(x0, y0 - fm.ascent(), widthLocal, fm.ascent() + fm.descent()), dc.bkColor);
    p_.setPen(dc.textColor);
    if (glyphIndexes) {
        if (raw.isValid()) {
            QVector<QPointF> positions;
            for (int i = 0; i < glyphs.size(); ++i)
                positions.append(QPointF(x0 + (i < advances.size() ? advances[i] : 0), y0));
            QGlyphRun run;
            run.setRawFont(raw);
            run.setGlyphIndexes(glyphs);
            run.setPositions(positions);
            p_.drawGlyphRun(QPointF(0, 0), run);
        }
    } else if (advances.isEmpty()) {
        p_.drawText(QPointF(x0, y0), text);
    } else {
        for (int i = 0; i < text.size() && i < advances.size(); ++i) {
            // A surrogate pair is one character in two units: both are drawn together at the first
            // one's position, and the second is skipped.
            int len = (text[i].isHighSurrogate() && i + 1 < text.size()) ? 2 : 1;
            p_.drawText(QPointF(x0 + advances[i], y0), text.mid(i, len));
            i += len - 1;
        }
    }
    p_.restore();
    if (dc.textAlign & 1)
        dc.current = local.map(QPointF(widthLocal, 0));
}

// ---- bitmaps ----

void GdiPlayer::DrawBitmap(const QRectF& dest, const QImage& image, const QRectF& src, uint32_t rop)
{
    // The source sizes are divisors below. Negative sizes pass, since they mean mirroring.
    if (image.isNull() || src.width() == 0 || src.height() == 0 || dest.width() == 0 || dest.height() == 0)
        return;
    QTransform full = LogicalToDevice() * base_;
    // Maps source pixels to the destination, signs included: a destination at 100 with width -100
    // and a source from 0 to 50 scale by -2, so 0 lands on 100 and 50 on 0.
    QTransform local(dest.width() / src.width(), 0, 0, dest.height() / src.height(),
                     dest.x() - src.x() * dest.width() / src.width(), dest.y() - src.y() * dest.height() / src.height());
    if (!Finite(local))
        return;
    QImage img = image;
    QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver;
    // Qt offers the RasterOp modes on its raster engine; on others the image is drawn over the
    // destination as usual.
    bool raster = p_.paintEngine() && p_.paintEngine()->type() == QPaintEngine::Raster;
    switch (rop) {
    case 0x008800C6: if (raster) mode = QPainter::RasterOp_SourceAndDestination; break; // SRCAND
    case 0x00EE0086: if (raster) mode = QPainter::RasterOp_SourceOrDestination; break;  // SRCPAINT
    case 0x00660046: if (raster) mode = QPainter::RasterOp_SourceXorDestination; break; // SRCINVERT
    // RGB32 has no alpha, so the inverted image covers the destination fully.
    case 0x00330008: img = img.convertToFormat(QImage::Format_RGB32); img.invertPixels(); break; // NOTSRCCOPY
    case 0x00AA0029: return; // destination unchanged
    // Raster operations not listed are drawn as a plain copy.
    default: break;
    }
    p_.save();
    p_.setWorldTransform(local * full);
    p_.setCompositionMode(mode);
    QRectF s = src.normalized();
    // The same rectangle serves as source and target, because scaling and mirroring are already in
    // the transform.
    p_.drawImage(s, img, s);
    p_.restore();
}

} // namespace metafile
