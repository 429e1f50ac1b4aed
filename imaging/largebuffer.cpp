#include "imaging/largebuffer.h"
#include "imaging/system.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
// Below this the few page faults cost less than the rounding up to whole huge pages.
constexpr size_t kWorthIt = 2 * kHugePage;

#if SYSTEM_HUGE_PAGES
// Freed picture buffers are kept a moment for the next picture of the same size (the next
// file of a camera's folder, the next quarter turn): fresh memory must first be cleared by
// the kernel, which costs about as much as filling it.
class Recycler {
public:
    struct Block {
        void* data;
        size_t bytes;
        std::chrono::steady_clock::time_point freed;
    };

    void* Take(size_t bytes)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < kept_.size(); ++i)
            if (kept_[i].bytes == bytes) {
                void* p = kept_[i].data;
                held_ -= bytes;
                kept_.erase(kept_.begin() + std::ptrdiff_t(i));
                return p;
            }
        return nullptr;
    }

    Recycler() { kept_.reserve(kMaxBlocks + 1); }

    // Called where the last image sharing the buffer goes away: must not throw.
    void Give(void* data, size_t bytes) noexcept
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (!reaper_) {
            try {
                std::thread([this] { Reap(); }).detach();
                reaper_ = true;
            } catch (...) {
            }
        }
        if (bytes > kMaxHeld || !reaper_) {
            lock.unlock();
            std::free(data);
            return;
        }
        kept_.push_back({data, bytes, std::chrono::steady_clock::now()});
        held_ += bytes;
        // Oldest out first while over the limits.
        while (kept_.size() > kMaxBlocks || held_ > kMaxHeld) {
            std::free(kept_.front().data);
            held_ -= kept_.front().bytes;
            kept_.erase(kept_.begin());
        }
        wake_.notify_one();
    }

    size_t Held()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return held_;
    }

private:
    static constexpr size_t kMaxBlocks = 2;
    static constexpr size_t kMaxHeld = size_t(512) << 20;
    static constexpr auto kKeep = std::chrono::seconds(2);

    // Gives kept memory back to the system once nobody asked for it for a while.
    void Reap()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (kept_.empty())
                wake_.wait(lock);
            else
                wake_.wait_until(lock, kept_.front().freed + kKeep);
            const auto now = std::chrono::steady_clock::now();
            while (!kept_.empty() && now - kept_.front().freed >= kKeep) {
                std::free(kept_.front().data);
                held_ -= kept_.front().bytes;
                kept_.erase(kept_.begin());
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Block> kept_;
    size_t held_ = 0;
    bool reaper_ = false;
};

// Never destroyed: buffers may be released, and the reaper runs, until the process ends.
Recycler& Recycled()
{
    static Recycler* recycler = new Recycler;
    return *recycler;
}

struct LargeBlock {
    void* data;
    size_t bytes;
};
#endif
} // namespace

size_t RecycledLargeBufferBytes()
{
#if SYSTEM_HUGE_PAGES
    return Recycled().Held();
#else
    return 0;
#endif
}

void AdviseHugePages(void* data, size_t bytes)
{
#if SYSTEM_HUGE_PAGES
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~uintptr_t(kHugePage - 1);
    if (end > begin)
        SystemAdviseHugePages(reinterpret_cast<void*>(begin), end - begin);
#else
    (void)data;
    (void)bytes;
#endif
}

QImage NewLargeImage(int width, int height, QImage::Format format)
{
#if SYSTEM_HUGE_PAGES
    if (width > 0 && height > 0 && format != QImage::Format_Invalid) {
        const int depth = QImage::toPixelFormat(format).bitsPerPixel();
        // Qt's own row length: whole 32-bit words.
        const uint64_t bpl = (uint64_t(width) * uint64_t(depth) + 31) / 32 * 4;
        const uint64_t bytes = bpl * uint64_t(height);
        if (bytes >= kWorthIt && bpl <= uint64_t(std::numeric_limits<int>::max()) &&
            bytes <= uint64_t(std::numeric_limits<qsizetype>::max()) - kHugePage) {
            const size_t rounded = size_t((bytes + kHugePage - 1) / kHugePage * kHugePage);
            void* p = Recycled().Take(rounded);
            if (!p && (p = std::aligned_alloc(kHugePage, rounded)))
                SystemAdviseHugePages(p, rounded);
            if (p) {
                auto* block = new LargeBlock{p, rounded};
                QImage img(
                    static_cast<uchar*>(p), width, height, qsizetype(bpl), format,
                    [](void* info) {
                        auto* b = static_cast<LargeBlock*>(info);
                        Recycled().Give(b->data, b->bytes);
                        delete b;
                    },
                    block);
                if (!img.isNull())
                    return img;
                delete block;
                std::free(p);
            }
        }
    }
#endif
    return QImage(width, height, format);
}

QByteArray NewLargeByteArray(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    if (size_t(size) >= kWorthIt && !bytes.isNull())
        AdviseHugePages(bytes.data(), size_t(size));
    return bytes;
}
