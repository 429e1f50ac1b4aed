#include "imaging/picturerect.h"

#include <cfloat>
#include <cmath>
#include <limits>

namespace {

using u128 = unsigned __int128;

int BitLength(u128 v)
{
    int n = 0;
    while (v) {
        v >>= 1;
        ++n;
    }
    return n;
}

// value = mant * 2^exp with a non-negative mantissa; truncated toward zero.
int64_t TruncScaled(u128 mant, int exp)
{
    if (exp >= 0)
        return exp >= 64 ? INT64_MAX : int64_t(mant << exp);
    if (-exp >= 128)
        return 0;
    return int64_t(mant >> -exp);
}

// Rounds mant * 2^exp to 64 significant bits, ties to even; sticky says bits below mant
// were lost (they are all below half an ulp of mant's last bit).
void RoundTo64Bits(u128& mant, int& exp, bool sticky)
{
    int len = BitLength(mant);
    if (len <= 64)
        return;
    int s = len - 64;
    u128 rest = mant & ((u128(1) << s) - 1);
    u128 half = u128(1) << (s - 1);
    mant >>= s;
    exp += s;
    bool up = rest > half || (rest == half && (sticky || (mant & 1)));
    if (up) {
        ++mant;
        if (BitLength(mant) > 64) {
            mant >>= 1;
            ++exp;
        }
    }
}

void Decompose(double a, uint64_t& m, int& e)
{
    int ex = 0;
    double fr = std::frexp(a, &ex); // a = fr * 2^ex, 0.5 <= fr < 1
    m = uint64_t(std::ldexp(fr, 53));
    e = ex - 53;
}

constexpr bool kLongDoubleIsExtended = std::numeric_limits<long double>::digits == 64;

} // namespace

int64_t EmulatedExtendedMulTrunc(int64_t n, double a)
{
    if (n == 0 || a == 0 || !std::isfinite(a))
        return 0;
    bool negative = (n < 0) != (a < 0);
    uint64_t un = n < 0 ? uint64_t(-n) : uint64_t(n);
    uint64_t m;
    int e;
    Decompose(std::fabs(a), m, e);
    u128 mant = u128(un) * m;
    int exp = e;
    RoundTo64Bits(mant, exp, false);
    int64_t r = TruncScaled(mant, exp);
    return negative ? -r : r;
}

int64_t EmulatedExtendedDivTrunc(int64_t n, double a)
{
    if (n == 0 || !std::isfinite(a) || a == 0)
        return 0;
    bool negative = (n < 0) != (a < 0);
    uint64_t un = n < 0 ? uint64_t(-n) : uint64_t(n);
    uint64_t m;
    int e;
    Decompose(std::fabs(a), m, e);
    // n / (m * 2^e) = (n * 2^k / m) * 2^(-k-e), with k chosen to use all 127 bits.
    int k = 127 - BitLength(un);
    u128 num = u128(un) << k;
    u128 q = num / m;
    bool sticky = (num % m) != 0;
    int exp = -k - e;
    RoundTo64Bits(q, exp, sticky);
    int64_t r = TruncScaled(q, exp);
    return negative ? -r : r;
}

int64_t ExtendedMulTrunc(int64_t n, double a)
{
    if constexpr (kLongDoubleIsExtended)
        return int64_t(std::trunc((long double)n * (long double)a));
    else
        return EmulatedExtendedMulTrunc(n, a);
}

int64_t ExtendedDivTrunc(int64_t n, double a)
{
    if constexpr (kLongDoubleIsExtended)
        return int64_t(std::trunc((long double)n / (long double)a));
    else
        return EmulatedExtendedDivTrunc(n, a);
}

void FitPictureSize(int32_t& w, int32_t& h, int32_t cw, int32_t ch, bool stretch, bool proportional)
{
    bool fit = stretch || (proportional && (w > cw || h > ch));
    if (!fit)
        return;
    if (proportional && w > 0 && h > 0) {
        double a = double(w) / double(h);
        if (w > h) {
            w = cw;
            h = int32_t(ExtendedDivTrunc(cw, a));
            if (h > ch) {
                h = ch;
                w = int32_t(ExtendedMulTrunc(ch, a));
            }
        } else {
            h = ch;
            w = int32_t(ExtendedMulTrunc(ch, a));
            if (w > cw) {
                w = cw;
                h = int32_t(ExtendedDivTrunc(cw, a));
            }
        }
    } else {
        w = cw;
        h = ch;
    }
}

TRect ZoomAlignPictureRect(const ZoomAlignInput& in)
{
    int32_t w = MulDiv(in.pictureWidth, in.zoom, 100);
    int32_t h = MulDiv(in.pictureHeight, in.zoom, 100);
    FitPictureSize(w, h, in.clientWidth, in.clientHeight, in.stretch, in.proportional);
    TRect r{0, 0, w, h};
    int32_t dx = in.hAlign == ihCenter ? (in.clientWidth - w) / 2 : in.hAlign == ihRight ? in.clientWidth - w : 0;
    int32_t dy = in.vAlign == ivCenter ? (in.clientHeight - h) / 2 : in.vAlign == ivBottom ? in.clientHeight - h : 0;
    r.Left += dx;
    r.Right += dx;
    r.Top += dy;
    r.Bottom += dy;
    return r;
}

TRect ImageControlPictureRect(const ImageRectInput& in)
{
    int32_t w = in.pictureWidth, h = in.pictureHeight;
    FitPictureSize(w, h, in.clientWidth, in.clientHeight, in.stretch, in.proportional);
    TRect r{0, 0, w, h};
    if (in.center) {
        int32_t dx = (in.clientWidth - w) / 2, dy = (in.clientHeight - h) / 2;
        r = TRect{dx, dy, dx + w, dy + h};
    }
    return r;
}
