#pragma once
// Internal to the metafile kind: a GDI device-context model that plays metafile
// records onto a QPainter, and the file-level parsers built on it.
#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <QVector>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

namespace metafile {

// Bounds-checked little-endian reads of one record; any read past the end clears ok.
class RecordReader {
public:
    RecordReader(const uchar* data, size_t size) : p_(data), n_(size) {}
    bool ok = true;
    size_t size() const { return n_; }
    const uchar* data() const { return p_; }
    bool Has(size_t offset, size_t bytes) const { return offset <= n_ && bytes <= n_ - offset; }
    uint32_t U32(size_t off)
    {
        if (!Has(off, 4)) { ok = false; return 0; }
        return uint32_t(p_[off]) | uint32_t(p_[off + 1]) << 8 | uint32_t(p_[off + 2]) << 16 | uint32_t(p_[off + 3]) << 24;
    }
    int32_t I32(size_t off) { return int32_t(U32(off)); }
    uint16_t U16(size_t off)
    {
        if (!Has(off, 2)) { ok = false; return 0; }
        return uint16_t(p_[off] | p_[off + 1] << 8);
    }
    int16_t I16(size_t off) { return int16_t(U16(off)); }
    uint8_t U8(size_t off)
    {
        if (!Has(off, 1)) { ok = false; return 0; }
        return p_[off];
    }
    float F32(size_t off)
    {
        uint32_t v = U32(off);
        float f;
        memcpy(&f, &v, 4);
        return f;
    }

private:
    const uchar* p_;
    size_t n_;
};

// Whether a transform holds only usable numbers.
inline bool Finite(const QTransform& t)
{
    const double v[] = {t.m11(), t.m12(), t.m21(), t.m22(), t.dx(), t.dy()};
    for (double x : v)
        if (!(std::abs(x) <= 1e12))
            return false;
    return true;
}

// Record and nesting limits against hostile files.
constexpr int64_t kMaxRecords = 4'000'000;
constexpr int kMaxSaveDepth = 256;
constexpr int kMaxObjects = 65536;
constexpr int kMaxClipElements = 20000;

enum MapMode { MM_TEXT = 1, MM_LOMETRIC, MM_HIMETRIC, MM_LOENGLISH, MM_HIENGLISH, MM_TWIPS, MM_ISOTROPIC, MM_ANISOTROPIC };

struct LogPen {
    int style = 0;       // PS_* incl. end cap, join and type bits
    double width = 0;    // logical units; 0 = one device pixel
    QColor color = Qt::black;
    bool geometric = false;
    QVector<qreal> dashes;
};
struct LogBrush {
    int style = 0;       // BS_SOLID 0, BS_NULL 1, BS_HATCHED 2, BS_PATTERN 3/5
    QColor color = Qt::white;
    int hatch = 0;
    QImage pattern;
};
struct LogFont {
    int height = 0, width = 0, escapement = 0, weight = 400;
    bool italic = false, underline = false, strikeOut = false;
    int charset = 0;
    QString face;
};
struct GdiObject {
    enum Kind { None, Pen, Brush, Font, Other } kind = None;
    LogPen pen;
    LogBrush brush;
    LogFont font;
};

inline LogBrush MakeLogBrush(int style, QColor c)
{
    LogBrush b;
    b.style = style;
    b.color = c;
    return b;
}
inline LogPen MakeLogPen(int style, QColor c)
{
    LogPen p;
    p.style = style;
    p.color = c;
    return p;
}
inline GdiObject OtherObject()
{
    GdiObject o;
    o.kind = GdiObject::Other;
    return o;
}

struct DcState {
    int mapMode = MM_TEXT;
    QPointF windowOrg, viewportOrg;
    QSizeF windowExt{1, 1}, viewportExt{1, 1};
    QTransform world;
    LogPen pen;
    LogBrush brush;
    LogFont font;
    QColor textColor = Qt::black, bkColor = Qt::white;
    int bkMode = 2;          // OPAQUE
    int textAlign = 0;
    int polyFill = 1;        // ALTERNATE
    int arcDirection = 1;    // counter-clockwise
    int rop2 = 13;           // R2_COPYPEN
    bool hasClip = false;
    QPainterPath clip;       // device units
    QPointF current;         // logical units
};

// What a file's header fixes about its device space.
struct DeviceSetup {
    QRectF frame;            // device units, mapped onto the target rectangle
    double pxPerMmX = 96 / 25.4, pxPerMmY = 96 / 25.4;
    bool wmf = false;
};

class GdiPlayer {
public:
    GdiPlayer(QPainter& painter, const QRectF& target, const DeviceSetup& setup, int objectSlots);
    ~GdiPlayer();

    DcState dc;

    // Mapping
    QTransform PageTransform() const;   // logical (after world) to device
    QTransform LogicalToDevice() const { return dc.world * PageTransform(); }
    void SetMapMode(int mode);
    void SetWindowOrg(QPointF p) { dc.windowOrg = p; }
    void SetViewportOrg(QPointF p) { dc.viewportOrg = p; }
    void SetWindowExt(QSizeF s);
    void SetViewportExt(QSizeF s);
    void SetWorld(const QTransform& t);
    void ModifyWorld(const QTransform& t, int mode);

    // State
    void SaveDC();
    void RestoreDC(int which);

    // Objects
    void CreateObject(int index, GdiObject obj);   // index < 0: first free slot (WMF)
    void SelectObject(uint32_t index);
    void DeleteObject(uint32_t index);

    // Clipping; rectangles in logical units, regions and paths in device units.
    void IntersectClipRect(const QRectF& r);
    void ExcludeClipRect(const QRectF& r);
    void SelectClipRegion(const QPainterPath& deviceRegion, int mode);
    void OffsetClip(QPointF d);

    // Paths
    void BeginPath();
    void EndPath() { inPathBracket_ = false; }
    void AbortPath();
    void CloseFigure();
    void FillPath();
    void StrokePath();
    void StrokeAndFillPath();
    void SelectClipPath(int mode);

    // Drawing in logical units
    void MoveTo(QPointF p);
    void LineTo(QPointF p);
    void Polyline(const QVector<QPointF>& pts);
    void PolylineTo(const QVector<QPointF>& pts);
    void Polygon(const QVector<QPointF>& pts);
    void PolyPolygon(const QVector<QVector<QPointF>>& polys);
    void PolyPolyline(const QVector<QVector<QPointF>>& polys);
    void PolyBezier(const QVector<QPointF>& pts);
    void PolyBezierTo(const QVector<QPointF>& pts);
    void Rectangle(const QRectF& r);
    void RoundRect(const QRectF& r, QSizeF corner);
    void Ellipse(const QRectF& r);
    enum ArcKind { ArcOnly, ArcTo, Chord, Pie };
    void Arc(const QRectF& r, QPointF start, QPointF end, ArcKind kind);
    void AngleArc(QPointF center, double radius, double startDeg, double sweepDeg);
    void SetPixel(QPointF p, QColor c);
    void FillLogicalPath(const QPainterPath& path, const LogBrush& brush);
    void PatBlt(const QRectF& r, uint32_t rop);

    // Text: reference point in logical units; dx advances in logical units (may be empty).
    void TextOut(QPointF ref, const QString& text, const QVector<double>& dx, int options,
                 const std::optional<QRectF>& rect);
    // A DIB drawn into a logical rectangle from a source rectangle in DIB pixels.
    void DrawBitmap(const QRectF& dest, const QImage& image, const QRectF& src, uint32_t rop);

    bool ObjectsFull() const;

private:
    void ApplyClip();
    QPen MakePen() const;
    QBrush MakeBrush(const LogBrush& b) const;
    void Shape(const QPainterPath& path, bool fill, bool closedFigure);
    void ApplyStateToPainter(bool fill, bool stroke);
    void DrawPath(const QPainterPath& path);
    void CombineClip(const QPainterPath& devicePath, int mode);
    QPainterPath ToDevice(const QPainterPath& logical) const { return LogicalToDevice().map(logical); }
    void ContinueFigure();
    void DrawDevicePath(bool fill, bool stroke);

    QPainter& p_;
    QTransform base_;          // device units to painter units
    DeviceSetup setup_;
    bool hadClip_;
    QPainterPath originalClip_;  // painter units
    std::vector<GdiObject> objects_;
    std::vector<DcState> saved_;
    int droppedSaves_ = 0;
    bool inPathBracket_ = false;
    QPainterPath path_;          // device units
    bool figureOpen_ = false;
    bool canDrawText_;
};

// A device-independent bitmap from its info header and bits; null when it is not one
// this reader understands or the data are short. usage 1 (palette indices) draws grey.
// keepAlpha reads 32-bit pixels' fourth byte as alpha.
QImage DecodeDib(const uchar* info, size_t infoSize, const uchar* bits, size_t bitsSize, int usage = 0,
                 bool keepAlpha = false);
// The size of a packed DIB's header and colour table (the bits follow); 0 when short.
size_t PackedDibInfoSize(const uchar* data, size_t size, int usage);

// File-level players. Both expect data already checked by the matching Probe.
struct EmfInfo {
    int width = 0, height = 0;   // pixels at 96 dpi
    DeviceSetup setup;
    int handles = 0;
};
struct WmfInfo {
    int width = 0, height = 0;
    DeviceSetup setup;
    int objects = 0;
    QRect bbox;
    int inch = 0;
};
// Throw EInvalidGraphic when the data are not a well-framed file of the format.
EmfInfo ProbeEmf(const QByteArray& data);
WmfInfo ProbeWmf(const QByteArray& data);
void PlayEmf(const QByteArray& data, QPainter& painter, const QRectF& target);
void PlayWmf(const QByteArray& data, QPainter& painter, const QRectF& target);

// Writers of a raster picture: fully transparent pixels stay undrawn.
QByteArray WriteEmfFromImage(const QImage& image);
QByteArray WriteWmfFromImage(const QImage& image);

} // namespace metafile
