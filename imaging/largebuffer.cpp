#include "imaging/largebuffer.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
// Below this the few page faults cost less than the rounding up to whole huge pages.
constexpr size_t kWorthIt = 2 * kHugePage;
} // namespace

void AdviseHugePages(void* data, size_t bytes)
{
#if defined(__linux__)
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~uintptr_t(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~uintptr_t(kHugePage - 1);
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

QImage NewLargeImage(int width, int height, QImage::Format format)
{
#if defined(__linux__)
    if (width > 0 && height > 0 && format != QImage::Format_Invalid) {
        const int depth = QImage::toPixelFormat(format).bitsPerPixel();
        // Qt's own row length: whole 32-bit words.
        const uint64_t bpl = (uint64_t(width) * uint64_t(depth) + 31) / 32 * 4;
        const uint64_t bytes = bpl * uint64_t(height);
        if (bytes >= kWorthIt && bpl <= uint64_t(std::numeric_limits<int>::max()) &&
            bytes <= uint64_t(std::numeric_limits<qsizetype>::max()) - kHugePage) {
            const size_t rounded = size_t((bytes + kHugePage - 1) / kHugePage * kHugePage);
            if (void* p = std::aligned_alloc(kHugePage, rounded)) {
                madvise(p, rounded, MADV_HUGEPAGE);
                QImage img(static_cast<uchar*>(p), width, height, qsizetype(bpl), format,
                           [](void* q) { std::free(q); }, p);
                if (!img.isNull())
                    return img;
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
