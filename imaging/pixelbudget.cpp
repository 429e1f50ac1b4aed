#include "imaging/pixelbudget.h"
#include "imaging/errors.h"
#include "imaging/system.h"

#include <atomic>

namespace {
std::atomic<int64_t> overrideBytes{0};
constexpr int64_t kHardCeiling = int64_t(4) << 30;
}

int64_t AvailableMemoryBytes()
{
    return SystemAvailableMemory().value_or(kHardCeiling);
}

void SetPixelBudgetOverrideForTests(int64_t maxBytes) { overrideBytes = maxBytes; }

void CheckPixelBudget(int64_t width, int64_t height, int bitsPerPixel, int64_t frames)
{
    if (width <= 0 || height <= 0 || frames <= 0)
        throw EInvalidGraphic(QStringLiteral("Invalid picture size %1 x %2").arg(width).arg(height));
    // Guard the products against overflow before comparing.
    if (width > (int64_t(1) << 31) || height > (int64_t(1) << 31) || frames > (int64_t(1) << 20))
        throw EOutOfResources(QStringLiteral("Picture too large: %1 x %2 pixels").arg(width).arg(height));
    int64_t rowBytes = (width * bitsPerPixel + 31) / 32 * 4;
    long double total = (long double)rowBytes * height * frames;
    int64_t limit = overrideBytes.load();
    if (limit <= 0) {
        limit = kHardCeiling;
        int64_t half = AvailableMemoryBytes() / 2;
        if (half > 0 && half < limit)
            limit = half;
    }
    if (total > (long double)limit)
        throw EOutOfResources(
            QStringLiteral("Picture too large: %1 x %2 pixels would need %3 MiB of memory, more than the %4 MiB allowed")
                .arg(width).arg(height)
                .arg(qint64(total / (1024 * 1024)))
                .arg(limit / (1024 * 1024)));
}
