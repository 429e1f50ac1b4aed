/*
 * Copies a rectangle of the screen into a bitmap, in device pixels. The rectangle is first scaled
 * to native pixels, then the roads are tried in order: the portal in a Wayland session, a direct
 * copy where one monitor holds the whole area, the back end's copy part by part, and last Qt's own
 * grab. A road that fails falls through to the next, and a file-wide flag keeps whether shared
 * memory served the latest copy.
 */
#include "platform/screengrab.h"
#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/largebuffer.h"
#include "platform/portal/portalscreenshot.h"
#include "platform/portal/session.h"
#include "platform/screenroad.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <algorithm>

namespace {

bool lastUsedShm = false;

// Qt keeps each monitor's top-left corner in both coordinate spaces and scales around it.
QPoint ToNative(const QPoint& p, const QScreen* screen)
{
    // With the corner at (1920, 0) and a ratio of 2, the point (2020, 50) becomes (2120, 100):
    // only the distance from the corner is scaled.
    const QPoint origin = screen->geometry().topLeft();
    const qreal dpr = screen->devicePixelRatio();
    return origin + QPoint(qRound((p.x() - origin.x()) * dpr), qRound((p.y() - origin.y()) * dpr));
}

const QScreen* ScreenFor(const QPoint& p)
{
    if (QScreen* s = QGuiApplication::screenAt(p))
        return s;
    return QGuiApplication::primaryScreen();
}

// What Qt's own screen grab gives, for window systems without a road of ours.
void CopyPartsQt(const QRect& native, QImage& out)
{
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect monitor(s->geometry().topLeft(), s->geometry().size() * s->devicePixelRatio());
        const QRect piece = monitor & native;
        if (piece.isEmpty())
            continue;
        // grabWindow takes positions relative to its screen and in unscaled units, so the native
        // offset is divided by the ratio again.
        const QPoint at = (piece.topLeft() - monitor.topLeft()) / s->devicePixelRatio();
        const QImage img = s->grabWindow(0, at.x(), at.y(), qRound(piece.width() / s->devicePixelRatio()),
                                         qRound(piece.height() / s->devicePixelRatio()))
                               .toImage()
                               .convertToFormat(QImage::Format_RGB32);
        if (img.isNull())
            continue;
        // Rounding at fractional ratios can leave the grabbed image smaller than the piece; the
        // lesser size keeps the row copy inside both.
        CopyRows(img.constBits(), img.bytesPerLine(), out, piece.x() - native.x(), piece.y() - native.y(),
                 std::min(piece.width(), img.width()), std::min(piece.height(), img.height()));
    }
}

} // namespace

QRect NativeScreenRect(const TRect& rect)
{
    const QPoint tl(std::min(rect.Left, rect.Right), std::min(rect.Top, rect.Bottom));
    const QPoint br(std::max(rect.Left, rect.Right), std::max(rect.Top, rect.Bottom));
    const QScreen* screen = qGuiApp ? ScreenFor(tl) : nullptr;
    // The two-corner QRect includes its last pixel, hence the 1 taken off: edges 10 and 20 give
    // right 19 and width 10.
    if (!screen)
        return QRect(tl, br - QPoint(1, 1));
    // Both corners use the scale of the monitor under the top-left one, so an area reaching onto a
    // monitor of another ratio still gets a single scale.
    const QPoint a = ToNative(tl, screen), b = ToNative(br, screen);
    return QRect(a, QSize(b.x() - a.x(), b.y() - a.y()));
}

QVector<QRect> NativeMonitorRects()
{
    QVector<QRect> rects;
    if (qGuiApp)
        for (QScreen* s : QGuiApplication::screens())
            rects << QRect(s->geometry().topLeft(), s->geometry().size() * s->devicePixelRatio());
    return rects;
}

bool LastScreenCopyUsedSharedMemory() { return lastUsedShm; }

void CopyScreenRect(const TRect& rect, TBitmap* bitmap)
{
    if (!bitmap)
        return;
    lastUsedShm = false;
    // The old content goes first: a shared segment it held is free for this copy again.
    bitmap->SetImage(QImage(), TPixelFormat::pf32bit);
    bitmap->SetTransparent(false);
    bitmap->SetAlphaDefined(false);
    const QRect native = NativeScreenRect(rect);
    if (native.width() <= 0 || native.height() <= 0)
        return;
#if !defined(Q_OS_WIN)
    // XWayland's root holds only X11 windows; the compositor, asked through the desktop
    // portal, shows everything. Its picture spans the layout that the root mirrors.
    if (IsWaylandSession()) {
        QRect layout;
        for (const QRect& monitor : NativeMonitorRects())
            layout |= monitor;
        // The size counts from (0, 0), not from the layout's own corner: two 1920 x 1080 monitors
        // side by side have right 3839, so 3840 x 1080.
        if (!layout.isEmpty() && CopyScreenRectThroughPortal(native, QSize(layout.right() + 1, layout.bottom() + 1), bitmap))
            return;
    }
#endif
    QVector<QRect> parts;
    qint64 covered = 0;
    for (const QRect& monitor : NativeMonitorRects()) {
        const QRect piece = monitor & native;
        if (!piece.isEmpty()) {
            parts << piece;
            covered += qint64(piece.width()) * piece.height();
        }
    }
    // One piece is not enough: an area hanging over the monitor's edge also has one, but covers
    // less than the whole and needs the black filling below.
    const bool oneMonitor = parts.size() == 1 && covered == qint64(native.width()) * native.height();
    if (oneMonitor) {
        const QImage direct = DirectScreenCopy(native, lastUsedShm);
        if (!direct.isNull()) {
            bitmap->SetImage(direct, TPixelFormat::pf32bit);
            return;
        }
    }
    QImage out = NewLargeImage(native.width(), native.height(), QImage::Format_ARGB32);
    if (out.isNull())
        throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(native.width()).arg(native.height()));
    // Black stays wherever no monitor is.
    if (!oneMonitor)
        out.fill(Qt::black);
    // On false the Qt grab reads the whole area again, over whatever parts were already written.
    if (!CopyScreenParts(parts, native.topLeft(), out, lastUsedShm))
        CopyPartsQt(native, out);
    bitmap->SetImage(out, TPixelFormat::pf32bit);
}
