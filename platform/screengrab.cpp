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

// 32-bit blue-green-red-x rows into 24-bit blue-green-red rows.
void DropFourthBytes(const uchar* src, int srcStride, QImage& dst, int dstX, int dstY, int width, int height)
{
    for (int y = 0; y < height; ++y) {
        const uchar* s = src + qsizetype(y) * srcStride;
        uchar* d = dst.scanLine(dstY + y) + qsizetype(dstX) * 3;
        int x = 0;
        // Four pixels at a time through two 8-byte stores, rows overlap-safe as d < s never aliases.
        for (; x + 4 <= width; x += 4, s += 16, d += 12) {
            uint32_t p0, p1, p2, p3;
            std::memcpy(&p0, s, 4);
            std::memcpy(&p1, s + 4, 4);
            std::memcpy(&p2, s + 8, 4);
            std::memcpy(&p3, s + 12, 4);
            const uint32_t w0 = (p0 & 0xFFFFFFu) | (p1 << 24);
            const uint32_t w1 = ((p1 >> 8) & 0xFFFFu) | (p2 << 16);
            const uint32_t w2 = ((p2 >> 16) & 0xFFu) | (p3 << 8);
            std::memcpy(d, &w0, 4);
            std::memcpy(d + 4, &w1, 4);
            std::memcpy(d + 8, &w2, 4);
        }
        for (; x < width; ++x, s += 4, d += 3) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    }
}

#if defined(HAVE_XCB_SHM)

xcb_connection_t* XConnection()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// One shared segment, kept for the program's life and grown when a larger copy comes.
struct SharedSegment {
    xcb_connection_t* connection = nullptr;
    xcb_shm_seg_t seg = 0;
    uchar* data = nullptr;
    size_t size = 0;
    bool refused = false; // the server cannot share memory with us (remote display)

    void Release()
    {
        if (data) {
            xcb_shm_detach(connection, seg);
            shmdt(data);
        }
        data = nullptr;
        size = 0;
    }
    ~SharedSegment() = default; // the system removes it with the process

    bool Ensure(xcb_connection_t* c, size_t want)
    {
        if (refused)
            return false;
        if (c != connection) {
            data = nullptr;
            size = 0;
            connection = c;
        }
        if (data && size >= want)
            return true;
        Release();
        const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_shm_id);
        if (!ext || !ext->present) {
            refused = true;
            return false;
        }
        const int id = shmget(IPC_PRIVATE, want, IPC_CREAT | 0600);
        if (id < 0)
            return false;
        void* p = shmat(id, nullptr, 0);
        if (p == reinterpret_cast<void*>(-1)) {
            shmctl(id, IPC_RMID, nullptr);
            return false;
        }
        seg = xcb_generate_id(c);
        xcb_generic_error_t* error = xcb_request_check(c, xcb_shm_attach_checked(c, seg, uint32_t(id), 0));
        // Once the server holds it, the segment can be marked to go with the last user.
        shmctl(id, IPC_RMID, nullptr);
        if (error) {
            free(error);
            shmdt(p);
            refused = true;
            return false;
        }
        data = static_cast<uchar*>(p);
        size = want;
        return true;
    }
};

SharedSegment& Segment()
{
    static SharedSegment segment;
    return segment;
}

xcb_screen_t* RootScreen(xcb_connection_t* c)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    return it.rem ? it.data : nullptr;
}

// Copies part (inside the root window) into out at (part - origin). False when the
// server gave no picture of a form we know.
bool CopyPartX11(xcb_connection_t* c, xcb_screen_t* screen, const QRect& part, const QPoint& origin, QImage& out)
{
    const size_t bytes = size_t(part.width()) * size_t(part.height()) * 4;
    SharedSegment& segment = Segment();
    if (screen->root_depth >= 24 && segment.Ensure(c, bytes)) {
        xcb_shm_get_image_cookie_t cookie = xcb_shm_get_image(c, screen->root, int16_t(part.x()), int16_t(part.y()),
                                                              uint16_t(part.width()), uint16_t(part.height()), ~0u,
                                                              XCB_IMAGE_FORMAT_Z_PIXMAP, segment.seg, 0);
        xcb_generic_error_t* error = nullptr;
        xcb_shm_get_image_reply_t* reply = xcb_shm_get_image_reply(c, cookie, &error);
        if (reply && reply->depth >= 24) {
            free(reply);
            DropFourthBytes(segment.data, part.width() * 4, out, part.x() - origin.x(), part.y() - origin.y(),
                            part.width(), part.height());
            lastUsedShm = true;
            return true;
        }
        free(reply);
        free(error);
    }
    xcb_get_image_cookie_t cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(part.x()),
                                                  int16_t(part.y()), uint16_t(part.width()), uint16_t(part.height()), ~0u);
    xcb_generic_error_t* error = nullptr;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(c, cookie, &error);
    free(error);
    if (!reply)
        return false;
    const int length = xcb_get_image_data_length(reply);
    const bool usable = reply->depth >= 24 && length >= part.width() * part.height() * 4;
    if (usable)
        DropFourthBytes(xcb_get_image_data(reply), length / part.height(), out, part.x() - origin.x(),
                        part.y() - origin.y(), part.width(), part.height());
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
            DropFourthBytes(static_cast<const uchar*>(bits), part.width() * 4, out, part.x() - origin.x(),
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
bool CopyPartQt(const QRect& part, const QPoint& origin, QImage& out)
{
    for (QScreen* s : QGuiApplication::screens()) {
        const QRect native(s->geometry().topLeft(), s->geometry().size() * s->devicePixelRatio());
        const QRect piece = native & part;
        if (piece.isEmpty())
            continue;
        const QPoint at = s->geometry().topLeft() + (piece.topLeft() - native.topLeft()) / s->devicePixelRatio();
        QImage img = s->grabWindow(0, at.x() - s->geometry().x(), at.y() - s->geometry().y(),
                                   qRound(piece.width() / s->devicePixelRatio()),
                                   qRound(piece.height() / s->devicePixelRatio()))
                         .toImage()
                         .convertToFormat(QImage::Format_RGB32);
        if (img.isNull())
            return false;
        const int w = std::min(piece.width(), img.width()), h = std::min(piece.height(), img.height());
        DropFourthBytes(img.constBits(), int(img.bytesPerLine()), out, piece.x() - origin.x(), piece.y() - origin.y(), w, h);
    }
    return true;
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
    const QRect native = NativeScreenRect(rect);
    if (native.width() <= 0 || native.height() <= 0) {
        bitmap->SetPixelFormat(TPixelFormat::pf24bit);
        bitmap->SetSize(0, 0);
        return;
    }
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
    QImage out = NewLargeImage(native.width(), native.height(), QImage::Format_BGR888);
    if (out.isNull())
        throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(native.width()).arg(native.height()));
    // The parts on a monitor are copied; black stays wherever none is, and is only
    // painted when some of the rectangle lies off every monitor.
    QVector<QRect> parts;
    for (const QRect& monitor : NativeMonitorRects()) {
        const QRect piece = monitor & native;
        if (!piece.isEmpty())
            parts << piece;
    }
    qint64 covered = 0;
    for (const QRect& p : parts)
        covered += qint64(p.width()) * p.height();
    if (parts.size() != 1 || covered != qint64(native.width()) * native.height())
        out.fill(Qt::black);

    bool done = false;
#if defined(Q_OS_WIN)
    done = true;
    for (const QRect& p : parts)
        done = CopyPartWindows(p, native.topLeft(), out) && done;
#elif defined(HAVE_XCB_SHM)
    if (xcb_connection_t* c = XConnection()) {
        if (xcb_screen_t* screen = RootScreen(c)) {
            const QRect root(0, 0, screen->width_in_pixels, screen->height_in_pixels);
            done = true;
            for (const QRect& p : parts) {
                const QRect inside = p & root;
                if (!inside.isEmpty())
                    done = CopyPartX11(c, screen, inside, native.topLeft(), out) && done;
            }
        }
    }
#endif
    if (!done)
        CopyPartQt(native, native.topLeft(), out);
    bitmap->SetTransparent(false);
    bitmap->SetImage(out, TPixelFormat::pf24bit);
}
