#pragma once
// Rectangle arithmetic shared by every caller that scales or fits pictures.
#include <cstdint>

struct TRect {
    int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
    int32_t Width() const { return Right - Left; }
    int32_t Height() const { return Bottom - Top; }
    friend bool operator==(const TRect&, const TRect&) = default;
};

inline TRect Rect(int32_t l, int32_t t, int32_t r, int32_t b) { return TRect{l, t, r, b}; }

// a * b / c with a 64-bit product, rounded half away from zero; -1 for c == 0.
inline int32_t MulDiv(int32_t a, int32_t b, int32_t c)
{
    if (c == 0)
        return -1;
    int64_t p = int64_t(a) * int64_t(b);
    bool negative = (p < 0) != (c < 0);
    uint64_t up = p < 0 ? uint64_t(-(p + 1)) + 1 : uint64_t(p);
    uint64_t uc = c < 0 ? uint64_t(-(int64_t(c))) : uint64_t(c);
    uint64_t q = up / uc;
    uint64_t r = up % uc;
    if (r * 2 >= uc)
        ++q;
    int64_t result = negative ? -int64_t(q) : int64_t(q);
    return int32_t(result);
}
