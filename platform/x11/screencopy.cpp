// X11's road of the screen copy: the root window read through shared memory, or a plain
// image request where the server cannot share.
#include "platform/screenroad.h"
#include "platform/x11/connection.h"

#include <mutex>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

namespace {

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

// The part (inside the root window) read through a shared segment: the segment itself as
// an image. Null when the server cannot share memory or gives another form.
QImage SharedCopy(xcb_connection_t* c, xcb_screen_t* screen, const QRect& part, bool& shared)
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
    shared = true;
    return QImage(segment.data, part.width(), part.height(), qsizetype(part.width()) * 4, QImage::Format_ARGB32,
                  GiveBack, new SegmentPool::Segment(segment));
}

// The part copied into out at (part - origin), by shared memory or a plain image request.
bool CopyPartX11(xcb_connection_t* c, xcb_screen_t* screen, const QRect& part, const QPoint& origin, QImage& out,
                 bool& shared)
{
    const QImage copy = SharedCopy(c, screen, part, shared);
    if (!copy.isNull()) {
        CopyRows(copy.constBits(), copy.bytesPerLine(), out, part.x() - origin.x(), part.y() - origin.y(),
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

QRect RootRect(const xcb_screen_t* screen)
{
    return QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
}

} // namespace

QImage DirectScreenCopy(const QRect& native, bool& shared)
{
    xcb_connection_t* c = XConnection();
    xcb_screen_t* screen = c ? RootScreen(c) : nullptr;
    // The usual case: the server's copy is the bitmap.
    if (screen && RootRect(screen).contains(native))
        return SharedCopy(c, screen, native, shared);
    return QImage();
}

bool CopyScreenParts(const QVector<QRect>& parts, const QPoint& origin, QImage& out, bool& shared)
{
    xcb_connection_t* c = XConnection();
    xcb_screen_t* screen = c ? RootScreen(c) : nullptr;
    if (!screen)
        return false;
    const QRect root = RootRect(screen);
    bool done = true;
    for (const QRect& p : parts) {
        const QRect inside = p & root;
        if (!inside.isEmpty())
            done = CopyPartX11(c, screen, inside, origin, out, shared) && done;
    }
    return done;
}
