/*
 * Cuts painter paths to a rectangle, giving either a path to fill or runs of points to stroke.
 * Flattener first turns a path into polylines, one per subpath, putting chords in place of curves
 * that are out of view and noting a measured length for every segment. For filling, each polyline
 * is cut as a closed polygon. For stroking, its segments are cut one by one and those that meet
 * are strung together again, the lengths telling how far along the subpath a run begins.
 */
#include "imaging/formats/metafile/clipping.h"

#include <QLineF>
#include <algorithm>
#include <cmath>

namespace metafile {

namespace {

// Curves are followed this closely (in area units) where they can show.
constexpr double kFlatness = 0.1;
// At this depth a curve becomes its chord however far its control points are, which bounds the
// recursion.
constexpr int kMaxDepth = 30;

// A subpath as straight segments, with each segment's measured length.
struct Polyline {
    QPolygonF points;
    std::vector<double> lengths; // lengths[i]: from points[i] to points[i + 1]
    bool closed = false;
};

// The length of a cubic Bezier curve by 8-point Gauss-Legendre quadrature of its speed.
double CurveLength(QPointF p0, QPointF p1, QPointF p2, QPointF p3)
{
    // The nodes lie in -1..1 in symmetric pairs, so four values stand for eight. Mapping them to
    // 0..1 halves the interval, hence the final division by 2: with a constant speed of 9 the
    // weights add up to 18, and the length is 9.
    static const double nodes[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267, 0.9602898564975363};
    static const double weights[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};
    auto speed = [&](double t) {
        const double u = 1 - t;
        const QPointF d = 3 * u * u * (p1 - p0) + 6 * u * t * (p2 - p1) + 3 * t * t * (p3 - p2);
        return std::hypot(d.x(), d.y());
    };
    double sum = 0;
    for (int i = 0; i < 4; ++i)
        sum += weights[i] * (speed(0.5 + nodes[i] / 2) + speed(0.5 - nodes[i] / 2));
    return sum / 2;
}

class Flattener {
public:
    // area is in the path's own coordinates; measure affects the recorded lengths and leaves the
    // points alone.
    Flattener(const QRectF& area, const QTransform& measure) : area_(area), measure_(measure) {}

    // Hands its result over by move, so a Flattener is good for one run. A curve takes three path
    // elements, its two control points and its end, so the loop skips two more after it.
    std::vector<Polyline> Run(const QPainterPath& path)
    {
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPainterPath::Element e = path.elementAt(i);
            if (e.isMoveTo()) {
                Finish();
                current_.points << QPointF(e);
            } else if (e.isLineTo()) {
                LineTo(QPointF(e), -1);
            } else if (e.isCurveTo() && i + 2 < path.elementCount()) {
                Curve(current_.points.last(), QPointF(e), QPointF(path.elementAt(i + 1)),
                      QPointF(path.elementAt(i + 2)), 0);
                i += 2;
            }
        }
        Finish();
        return std::move(out_);
    }

private:
    double Measured(QPointF a, QPointF b) const { return QLineF(measure_.map(a), measure_.map(b)).length(); }

    // A negative length asks for the straight distance to be measured here, which must happen
    // before p is appended, while the last point is still the segment's start.
    void LineTo(QPointF p, double length)
    {
        if (current_.points.isEmpty())
            current_.points << QPointF(0, 0);
        current_.lengths.push_back(length >= 0 ? length : Measured(current_.points.last(), p));
        current_.points << p;
    }

    void Curve(QPointF p0, QPointF p1, QPointF p2, QPointF p3, int depth)
    {
        QRectF hull = QPolygonF({p0, p1, p2, p3}).boundingRect();
        if (!hull.intersects(area_)) {
            // Nothing of it shows: its chord stands in, lying inside the same hull, so the
            // winding inside the area stays; the curve's own length keeps dash phases.
            LineTo(p3, CurveLength(measure_.map(p0), measure_.map(p1), measure_.map(p2), measure_.map(p3)));
            return;
        }
        const QLineF chord(p0, p3);
        auto distance = [&](QPointF q) {
            const double len = chord.length();
            if (len == 0)
                return QLineF(p0, q).length();
            return std::abs((p3.x() - p0.x()) * (p0.y() - q.y()) - (p0.x() - q.x()) * (p3.y() - p0.y())) / len;
        };
        // A Bezier curve stays within the hull of its control points, so when both inner ones are
        // this close to the chord's line, the curve is too.
        if (depth >= kMaxDepth || std::max(distance(p1), distance(p2)) <= kFlatness) {
            LineTo(p3, -1);
            return;
        }
        // Halves the curve at its middle (de Casteljau). For (0,0), (0,4), (4,4), (4,0) the points
        // d and e are (1,3) and (3,3), and both halves meet at m = (2,3).
        const QPointF a = (p0 + p1) / 2, b = (p1 + p2) / 2, c = (p2 + p3) / 2;
        const QPointF d = (a + b) / 2, e = (b + c) / 2, m = (d + e) / 2;
        Curve(p0, a, d, m, depth + 1);
        Curve(m, e, c, p3, depth + 1);
    }

    void Finish()
    {
        if (current_.points.size() > 1) {
            const QPointF first = current_.points.first(), last = current_.points.last();
            // qFuzzyCompare is relative and useless near zero, so 1 is added to both sides: 0 and
            // 1e-13 then count as equal. A subpath is closed by where its ends lie, not by a close
            // command.
            current_.closed = qFuzzyCompare(first.x() + 1, last.x() + 1) && qFuzzyCompare(first.y() + 1, last.y() + 1);
            out_.push_back(std::move(current_));
        }
        current_ = Polyline();
    }

    QRectF area_;
    QTransform measure_;
    Polyline current_;
    std::vector<Polyline> out_;
};

// One side of the area for Sutherland-Hodgman: what is inside and where an edge crosses.
struct Side {
    int axis;     // 0: x, 1: y
    double limit;
    bool keepBelow;
    bool Inside(QPointF p) const
    {
        const double v = axis == 0 ? p.x() : p.y();
        return keepBelow ? v <= limit : v >= limit;
    }
    // Called just for points on opposite sides of the limit, so the divisor is not zero. With
    // limit 10, from 4 to 16, t is 6 / 12 = 0.5.
    QPointF Cross(QPointF a, QPointF b) const
    {
        const double av = axis == 0 ? a.x() : a.y(), bv = axis == 0 ? b.x() : b.y();
        const double t = (limit - av) / (bv - av);
        return a + (b - a) * t;
    }
};

QPolygonF ClipPolygon(QPolygonF polygon, const QRectF& area)
{
    const Side sides[] = {{0, area.left(), false}, {0, area.right(), true}, {1, area.top(), false}, {1, area.bottom(), true}};
    for (const Side& side : sides) {
        if (polygon.isEmpty())
            break;
        QPolygonF kept;
        kept.reserve(polygon.size() + 4);
        // Starting from the last point brings in the edge that closes the polygon, so the input
        // need not repeat its first point.
        QPointF previous = polygon.last();
        bool previousInside = side.Inside(previous);
        for (const QPointF& p : polygon) {
            const bool inside = side.Inside(p);
            if (inside != previousInside)
                kept << side.Cross(previous, p);
            if (inside)
                kept << p;
            previous = p;
            previousInside = inside;
        }
        polygon = std::move(kept);
    }
    return polygon;
}

// The part [t0, t1] of segment a-b inside area (Liang-Barsky); false when none is.
bool ClipSegment(QPointF a, QPointF b, const QRectF& area, double& t0, double& t1)
{
    t0 = 0;
    t1 = 1;
    const double dx = b.x() - a.x(), dy = b.y() - a.y();
    // p is the movement towards the outside of a side, q the room left before it. From x = -10 to
    // 30 in an area 0..20, the left side gives t0 = -10 / -40 = 0.25 and the right side t1 = 30 /
    // 40 = 0.75.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {a.x() - area.left(), area.right() - a.x(), a.y() - area.top(), area.bottom() - a.y()};
    for (int i = 0; i < 4; ++i) {
        // Parallel to this side: the segment is wholly out when it starts outside, and otherwise
        // the side sets no bound.
        if (p[i] == 0) {
            if (q[i] < 0)
                return false;
            continue;
        }
        const double r = q[i] / p[i];
        if (p[i] < 0)
            t0 = std::max(t0, r);
        else
            t1 = std::min(t1, r);
        if (t0 > t1)
            return false;
    }
    return true;
}

} // namespace

QPainterPath ClipForFill(const QPainterPath& path, const QRectF& area)
{
    QPainterPath out;
    for (const Polyline& line : Flattener(area, QTransform()).Run(path)) {
        const QPolygonF cut = ClipPolygon(line.points, area);
        // Fewer than three points enclose nothing.
        if (cut.size() >= 3) {
            out.addPolygon(cut);
            out.closeSubpath();
        }
    }
    return out;
}

std::vector<StrokePiece> ClipForStroke(const QPainterPath& path, const QRectF& area, const QTransform& measure, bool dashed)
{
    std::vector<StrokePiece> pieces;
    for (const Polyline& line : Flattener(area, measure).Run(path)) {
        const bool allInside = std::all_of(line.points.begin(), line.points.end(),
                                           [&](QPointF p) { return area.contains(p); });
        // The area is convex, so when all points are inside, the segments between them are too,
        // and the outline can stay whole and closed.
        if (allInside) {
            pieces.push_back({line.points, 0, line.closed});
            continue;
        }
        const size_t firstPiece = pieces.size();
        bool open = false;      // the last piece goes on at the current point
        bool startsAtStart = false;
        // Length of the subpath up to the current segment. Hidden segments count as well, or
        // dashes would shift after a gap.
        double before = 0;
        for (int i = 0; i + 1 < line.points.size(); ++i) {
            const QPointF a = line.points[i], b = line.points[i + 1];
            const double length = line.lengths[size_t(i)];
            double t0, t1;
            if (!ClipSegment(a, b, area, t0, t1)) {
                open = false;
                before += length;
                continue;
            }
            const QPointF from = a + (b - a) * t0, to = a + (b - a) * t1;
            // The previous segment was visible to its end and this one from its start, so they
            // share a point and the run continues.
            if (open && t0 == 0) {
                pieces.back().points << to;
            } else {
                // With 30 behind it and a segment of 40 entering at t0 = 0.25, the run starts at
                // 40.
                pieces.push_back({QPolygonF({from, to}), before + t0 * length, false});
                if (i == 0 && t0 == 0)
                    startsAtStart = true;
            }
            open = t1 == 1;
            before += length;
        }
        // A closed outline cut elsewhere runs on through its start point: one piece, so
        // the corner there is joined as it is in the whole outline. A dash pattern starts
        // afresh there instead.
        if (!dashed && line.closed && open && startsAtStart && pieces.size() - firstPiece >= 2) {
            // The last run ends at the start point where the first begins. The first is appended
            // without that shared point and then erased, which is why at least two runs are
            // needed.
            StrokePiece& last = pieces.back();
            const StrokePiece& first = pieces[firstPiece];
            last.points += first.points.mid(1);
            pieces.erase(pieces.begin() + std::ptrdiff_t(firstPiece));
        }
    }
    return pieces;
}

} // namespace metafile
