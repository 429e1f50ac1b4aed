#pragma once
// Truncated and corrupted copies of a picture file, for checking that readers refuse
// damage cleanly instead of crashing.
#include "imaging/pixelbudget.h"

#include <QByteArray>
#include <functional>
#include <random>

namespace testsupport {

// Damaged headers often claim huge pictures; a low ceiling keeps such cases quick while
// still going through the same refusal.
struct SmallPixelBudget {
    SmallPixelBudget() { SetPixelBudgetOverrideForTests(int64_t(64) << 20); }
    ~SmallPixelBudget() { SetPixelBudgetOverrideForTests(0); }
};

// Calls check with copies cut at many lengths (the header, the middle, the last byte).
inline void ForEachTruncation(const QByteArray& data, const std::function<void(const QByteArray&, int)>& check)
{
    const int n = int(data.size());
    for (int len = 0; len < n; len += (len < 160 ? 1 : std::max(1, n / 40)))
        check(data.left(len), len);
    if (n > 0)
        check(data.left(n - 1), n - 1);
}

// Calls check with copies where a few bytes were overwritten by random values
// (fixed seed, so a failure repeats), the header region more often than the rest.
inline void ForEachCorruption(const QByteArray& data, int copies,
                              const std::function<void(const QByteArray&, int)>& check)
{
    std::mt19937 rng(12345);
    for (int i = 0; i < copies && !data.isEmpty(); ++i) {
        QByteArray c = data;
        const int hits = 1 + int(rng() % 4);
        for (int h = 0; h < hits; ++h) {
            const int span = (rng() % 2) ? std::min<int>(64, int(c.size())) : int(c.size());
            c[int(rng() % uint32_t(span))] = char(rng() & 0xFF);
        }
        check(c, i);
    }
}

} // namespace testsupport
