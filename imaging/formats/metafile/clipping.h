#pragma once
// Cutting a shape's geometry to the area that can show before it is drawn, so that a
// shape reaching far off the picture costs about what its visible part costs.
#include <QPainterPath>
#include <QPolygonF>
#include <QRectF>
#include <QTransform>
#include <vector>

namespace metafile {

// A run of a stroked outline that lies in the area; lengthBefore is how far along its
// subpath it starts (in the units of the measuring transform), so a dash pattern can go on
// in phase.
struct StrokePiece {
    QPolygonF points;
    double lengthBefore = 0;
    bool closed = false; // the whole subpath, closed, lies in the area
};

// The path (in the area's coordinates) as filled, cut to area: every point inside the
// area keeps its winding number, so both fill rules give what the whole path gives.
QPainterPath ClipForFill(const QPainterPath& path, const QRectF& area);

// The path's lines cut to area; lengths are measured after mapping points by measure.
// For a dashed pen a closed outline is not run on through its start point, where the
// pattern begins.
std::vector<StrokePiece> ClipForStroke(const QPainterPath& path, const QRectF& area, const QTransform& measure,
                                       bool dashed);

} // namespace metafile
