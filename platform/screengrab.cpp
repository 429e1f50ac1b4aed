#include "platform/screengrab.h"
#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/largebuffer.h"
#include "platform/portalscreenshot.h"
#include "platform/session.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#if defined(Q_OS_WIN)
#include <windows.h>
#elif __has_include(<xcb/shm.h>)
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#define HAVE_XCB_SHM 1
#endif

namespace {

bool lastUsedShm = false;

// Qt keeps each monitor's top-left corner in both coordinate spaces and scales around it.
QPoint ToNative(const QPoint& p, const QScreen* screen)
{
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

// Rows of 32-bit blue-green-red-x pixels into out at (x, y).
void CopyRows(const uchar* src, qsizetype srcStride, QImage& out, int x, int y, int width, int height)
{
    for (int row = 0; row < height; ++row)
        std::memcpy(out.scanLine(y + row) + qsizetype(x) * 4, src + row * srcStride, size_t(width) * 4);
}

#if defined(HAVE_XCB_SHM)

xcb_connection_t* XConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Shared segments the server writes screen copies into. A copy that covers one monitor
// becomes the bitmap's pixels as it is, without a copy; its segment comes back here when
// the last picture holding it lets go, and the next copy of that size reuses it, whose
// pages are already mapped on both sides.
class SegmentPool {
public:
    struct Segment {
        xcb_connection_t* connection = nullptr;
        xcb_shm_seg_t seg = 0;
        uchar* data = nullptr;
        size_t size = 0;
    };

    static SegmentPool& Instance()
    {
        static SegmentPool* pool = new SegmentPool; // outlives every image that returns a segment
        return *pool;
    }

    bool Refused(xcb_connection_t* c)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return refused_ && c == refusedBy_;
    }

    // A free segment of at least bytes, or a new one; none when the server cannot share.
    bool Take(xcb_connection_t* c, size_t bytes, Segment& out)
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (refused_ && c == refusedBy_)
                return false;
            for (auto it = free_.begin(); it != free_.end(); ++it)
                if (it->connection == c && it->size >= bytes && it->size <= bytes * 2) {
                    out = *it;
                    free_.erase(it);
                    return true;
                }
        }
        return Create(c, bytes, out);
    }

    void Give(const Segment& s)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(s);
        // Two idle segments cover a copy being made while the last one is still shown.
        while (free_.size() > 2) {
            Destroy(free_.front());
            free_.erase(free_.begin());
        }
    }

private:
    bool Create(xcb_connection_t* c, size_t bytes, Segment& out)
    {
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
        if (!ext || !ext->present) {
            Refuse(c);
            return false;
        }
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0)
            return false;
        void* p = shmat(id, nullptr, 0);
        if (p == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return false;
        }
        const xcb_shm_seg_t seg = xcb_generate_id(c);
        // The server writes into it, so it is attached for writing.
        xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, seg, uint32_t(id), 0));
        // Once the server holds it, the segment can be marked to go with its last user.
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            free(error);
            shmdt(p);
            Refuse(c); // a display on another machine
            return false;
        }
        out = Segment{c, seg, static_cast<uchar*>(p), bytes};
        return true;
    }

    void Refuse(xcb_connection_t* c)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        refused_ = true;
        refusedBy_ = c;
    }

    static void Destroy(const Segment& s)
    {
        // After the program's connection is gone only our own mapping is left to drop.
        if (XConnection() == s.connection)
            xcb_shm_detach(s.connection, s.seg);
        shmdt(s.data);
    }

    std::mutex mutex_;
    std::vector<Segment> free_;
    bool refused_ = false;
    xcb_connection_t* refusedBy_ = nullptr;
};

void GiveBack(void* info)
{
    auto* segment = static_cast<SegmentPool::Segment*>(info);
    SegmentPool::Instance().Give(*segment);
    delete segment;
}

xcb_screen_t* RootScreen(xcb_connection_t* c)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    return it.rem ? it.data : nullptr;
}

// The part (inside the root window) read through a shared segment: the segment itself as
// an image. Null when the server cannot share memory or gives another form.
QImage SharedCopy(xcb_connection_t* c, xcb_screen_t* screen, const QRect& part)
{
    if (screen->root_depth < 24)
        return QImage();
    SegmentPool::Segment segment;
    const size_t bytes = size_t(part.width()) * size_t(part.height()) * 4;
    if (!SegmentPool::Instance().Take(c, bytes, segment))
        return QImage();
    xcb_generic_error_t* error = nullptr;
    xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, screen->root, int16_t(part.x()), int16_t(part.y()), uint16_t(part.width()),
                          uint16_t(part.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment.seg, 0),
        &error);
    const bool ok = reply && reply->depth >= 24 && reply->size >= bytes;
    free(reply);
    free(error);
    if (!ok) {
        SegmentPool::Instance().Give(segment);
        return QImage();
    }
    lastUsedShm = true;
    return QImage(segment.data, part.width(), part.height(), qsizetype(part.width()) * 4, QImage::Format_ARGB32,
                  GiveBack, new SegmentPool::Segment(segment));
}

// The part copied into out at (part - origin), by shared memory or a plain image request.
bool CopyPartX11(xcb_connection_t* c, xcb_screen_t* screen, const QRect& part, const QPoint& origin, QImage& out)
{
    const QImage shared = SharedCopy(c, screen, part);
    if (!shared.isNull()) {
        CopyRows(shared.constBits(), shared.bytesPerLine(), out, part.x() - origin.x(), part.y() - origin.y(),
                 part.width(), part.height());
        return true;
    }
    xcb_generic_error_t* error = nullptr;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(part.x()), int16_t(part.y()),
                      uint16_t(part.width()), uint16_t(part.height()), ~0u),
        &error);
    free(error);
    if (!reply)
        return false;
    const int length = xcb_get_image_data_length(reply);
    const bool usable = reply->depth >= 24 && length >= part.width() * part.height() * 4;
    if (usable)
        CopyRows(xcb_get_image_data(reply), length / part.height(), out, part.x() - origin.x(), part.y() - origin.y(),
                 part.width(), part.height());
    free(reply);
    return usable;
}

#endif

#if defined(Q_OS_WIN)
// The desktop's device context, copied as it shows (layered windows not asked for).
bool CopyPartWindows(const QRect& part, const QPoint& origin, QImage& out)
{
    HDC screen = GetDC(nullptr);
    if (!screen)
        return false;
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = part.width();
    info.bmiHeader.biHeight = -part.height();
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (memory && dib) {
        HGDIOBJ old = SelectObject(memory, dib);
        ok = BitBlt(memory, 0, 0, part.width(), part.height(), screen, part.x(), part.y(), SRCCOPY) != 0;
        GdiFlush();
        if (ok)
            CopyRows(static_cast<const uchar*>(bits), qsizetype(part.width()) * 4, out, part.x() - origin.x(),
                     part.y() - origin.y(), part.width(), part.height());
        SelectObject(memory, old);
    }
    if (dib)
        DeleteObject(dib);
    if (memory)
        DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return ok;
}
#endif

// What Qt's own screen grab gives, for window systems without a road of ours.
void CopyPartsQt(const QRect& native, QImage& out)
{
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect monitor(s->geometry().topLeft(), s->geometry().size() * s->devicePixelRatio());
        const QRect piece = monitor & native;
        if (piece.isEmpty())
            continue;
        const QPoint at = (piece.topLeft() - monitor.topLeft()) / s->devicePixelRatio();
        const QImage img = s->grabWindow(0, at.x(), at.y(), qRound(piece.width() / s->devicePixelRatio()),
                                         qRound(piece.height() / s->devicePixelRatio()))
                               .toImage()
                               .convertToFormat(QImage::Format_RGB32);
        if (img.isNull())
            continue;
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
    if (!screen)
        return QRect(tl, br - QPoint(1, 1));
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
    const bool oneMonitor = parts.size() == 1 && covered == qint64(native.width()) * native.height();

#if defined(HAVE_XCB_SHM)
    xcb_connection_t* c = XConnection();
    xcb_screen_t* screen = c ? RootScreen(c) : nullptr;
    const QRect root = screen ? QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels) : QRect();
    if (screen && oneMonitor && root.contains(native)) {
        // The usual case: the server's copy is the bitmap.
        const QImage shared = SharedCopy(c, screen, native);
        if (!shared.isNull()) {
            bitmap->SetImage(shared, TPixelFormat::pf32bit);
            return;
        }
    }
#endif
    QImage out = NewLargeImage(native.width(), native.height(), QImage::Format_ARGB32);
    if (out.isNull())
        throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(native.width()).arg(native.height()));
    // Black stays wherever no monitor is.
    if (!oneMonitor)
        out.fill(Qt::black);
    bool done = false;
#if defined(Q_OS_WIN)
    done = true;
    for (const QRect& p : parts)
        done = CopyPartWindows(p, native.topLeft(), out) && done;
#elif defined(HAVE_XCB_SHM)
    if (screen) {
        done = true;
        for (const QRect& p : parts) {
            const QRect inside = p & root;
            if (!inside.isEmpty())
                done = CopyPartX11(c, screen, inside, native.topLeft(), out) && done;
        }
    }
#endif
    if (!done)
        CopyPartsQt(native, out);
    bitmap->SetImage(out, TPixelFormat::pf32bit);
}
