#include "imaging/resample.h"
#include "imaging/errors.h"
#include "imaging/largebuffer.h"
#include "imaging/parallel.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

// The hot loops are written for the vectoriser; -O2 alone vectorises only the cheapest.
#define VECTOR_LOOPS __attribute__((optimize("O3", "tree-vectorize")))
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) \
    && !defined(__SANITIZE_THREAD__)
#define WIDE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define WIDE_CLONES
#endif

namespace {

using parallel::RunParts;
using parallel::WorkerCount;

// ---- area-average resampling ----

// Per-axis coverage of destination cells over source cells, in exact integer units: with
// g = gcd(src, dst), a source cell is dst/g units long and a destination cell src/g units.
struct Coverage {
    std::vector<int> first; // first source cell of each destination cell
    std::vector<int> count; // source cells it touches
    std::vector<int> offset; // into weights
    std::vector<int64_t> weights;
    int64_t span = 1; // sum of a destination cell's weights (src / g)
    int maxCount = 0;
};

Coverage AreaCoverage(int src, int dst)
{
    Coverage c;
    const int64_t g = std::gcd(int64_t(src), int64_t(dst));
    const int64_t S = src / g, D = dst / g;
    c.span = S;
    c.first.resize(size_t(dst));
    c.count.resize(size_t(dst));
    c.offset.resize(size_t(dst));
    for (int j = 0; j < dst; ++j) {
        const int64_t a = int64_t(j) * S, b = a + S;
        int r0 = int(a / D);
        int r1 = int((b + D - 1) / D); // exclusive
        r1 = std::min(r1, src);
        c.first[size_t(j)] = r0;
        c.count[size_t(j)] = r1 - r0;
        c.offset[size_t(j)] = int(c.weights.size());
        for (int r = r0; r < r1; ++r) {
            int64_t lo = std::max(a, int64_t(r) * D), hi = std::min(b, int64_t(r + 1) * D);
            c.weights.push_back(hi - lo);
        }
        c.maxCount = std::max(c.maxCount, r1 - r0);
    }
    return c;
}

// acc[k] = sum of w[i] * rows[i][k]. Integer weights times bytes stay exact in float while
// the sums stay below 2^24, which the caller checks.
VECTOR_LOOPS WIDE_CLONES void WeightedRowSum(float* __restrict acc, const uchar* const* rows, const float* w, int n,
                                             int len)
{
    int i = 0;
    if (n >= 2) {
        const uchar* __restrict a = rows[0];
        const uchar* __restrict b = rows[1];
        const float wa = w[0], wb = w[1];
        for (int k = 0; k < len; ++k)
            acc[k] = wa * float(a[k]) + wb * float(b[k]);
        i = 2;
    } else {
        const uchar* __restrict a = rows[0];
        const float wa = w[0];
        for (int k = 0; k < len; ++k)
            acc[k] = wa * float(a[k]);
        i = 1;
    }
    for (; i + 2 <= n; i += 2) {
        const uchar* __restrict a = rows[i];
        const uchar* __restrict b = rows[i + 1];
        const float wa = w[i], wb = w[i + 1];
        for (int k = 0; k < len; ++k)
            acc[k] += wa * float(a[k]) + wb * float(b[k]);
    }
    for (; i < n; ++i) {
        const uchar* __restrict a = rows[i];
        const float wa = w[i];
        for (int k = 0; k < len; ++k)
            acc[k] += wa * float(a[k]);
    }
}

// One destination row from the vertically summed row: C channels in, 3 out (B, G, R).
template <int C>
VECTOR_LOOPS WIDE_CLONES void HorizontalAverage(uchar* __restrict out, const float* __restrict acc, const int* first,
                                                const double* w, int taps, int dstW, double scale)
{
    // Ties of the exact mean must round up; the sum's own error is far below this.
    constexpr double kHalf = 0.5 + 1e-11;
    for (int i = 0; i < dstW; ++i) {
        const float* p = acc + qsizetype(first[i]) * C;
        const double* wi = w + qsizetype(i) * taps;
        double s0 = 0, s1 = 0, s2 = 0;
        for (int t = 0; t < taps; ++t) {
            s0 += wi[t] * double(p[t * C]);
            s1 += wi[t] * double(p[t * C + 1]);
            s2 += wi[t] * double(p[t * C + 2]);
        }
        out[3 * i] = uchar(std::min(255.0, s0 * scale + kHalf));
        out[3 * i + 1] = uchar(std::min(255.0, s1 * scale + kHalf));
        out[3 * i + 2] = uchar(std::min(255.0, s2 * scale + kHalf));
    }
}

// The area average of src (24- or 32-bit store) at dstW x dstH into a 24-bit image.
} // namespace

void AreaAverage(const QImage& src, QImage& dst)
{
    const int srcW = src.width(), srcH = src.height();
    const int dstW = dst.width(), dstH = dst.height();
    const int C = src.depth() / 8;
    Coverage cx = AreaCoverage(srcW, dstW), cy = AreaCoverage(srcH, dstH);

    // Vertical weights: exact integers while 255 x span fits float's mantissa; otherwise
    // fractions of the span (then off by a few parts in 10^7).
    const bool exactRows = 255.0 * double(cy.span) < double(1 << 24);
    std::vector<float> wy(cy.weights.size());
    for (size_t i = 0; i < wy.size(); ++i)
        wy[i] = exactRows ? float(cy.weights[i]) : float(double(cy.weights[i]) / double(cy.span));
    const double rowSpan = exactRows ? double(cy.span) : 1.0;

    // Horizontal weights padded to a fixed tap count; padding taps weigh 0 and point at
    // cells inside the row.
    const int taps = cx.maxCount;
    std::vector<int> firstX(static_cast<size_t>(dstW));
    std::vector<double> wx(size_t(dstW) * size_t(taps), 0.0);
    for (int i = 0; i < dstW; ++i) {
        int f = std::min(cx.first[size_t(i)], srcW - taps);
        firstX[size_t(i)] = f;
        for (int t = 0; t < cx.count[size_t(i)]; ++t)
            wx[size_t(i) * size_t(taps) + size_t(cx.first[size_t(i)] - f + t)] = double(cx.weights[size_t(cx.offset[size_t(i)] + t)]);
    }
    const double scale = 1.0 / (double(cx.span) * rowSpan);
    const int rowLen = srcW * C;

    RunParts(WorkerCount(int64_t(srcW) * srcH), [&](int part, int parts) {
        const int j0 = int(int64_t(dstH) * part / parts), j1 = int(int64_t(dstH) * (part + 1) / parts);
        std::vector<float> acc(size_t(rowLen) + 4);
        std::vector<const uchar*> rows(static_cast<size_t>(cy.maxCount));
        for (int j = j0; j < j1; ++j) {
            const int n = cy.count[size_t(j)];
            for (int r = 0; r < n; ++r)
                rows[size_t(r)] = src.constScanLine(cy.first[size_t(j)] + r);
            WeightedRowSum(acc.data(), rows.data(), wy.data() + cy.offset[size_t(j)], n, rowLen);
            uchar* out = const_cast<uchar*>(dst.constScanLine(j));
            if (C == 4)
                HorizontalAverage<4>(out, acc.data(), firstX.data(), wx.data(), taps, dstW, scale);
            else
                HorizontalAverage<3>(out, acc.data(), firstX.data(), wx.data(), taps, dstW, scale);
        }
    });
}

namespace {

// ---- windowed filters (0-6) ----

struct WindowFilter {
    double (*f)(double);
    double radius;
};

double BoxKernel(double x) { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }
double TriangleKernel(double x)
{
    x = std::fabs(x);
    return x < 1.0 ? 1.0 - x : 0.0;
}
double HermiteKernel(double x)
{
    x = std::fabs(x);
    return x < 1.0 ? (2.0 * x - 3.0) * x * x + 1.0 : 0.0;
}
double BellKernel(double x)
{
    x = std::fabs(x);
    if (x < 0.5)
        return 0.75 - x * x;
    if (x < 1.5) {
        x -= 1.5;
        return 0.5 * x * x;
    }
    return 0.0;
}
double SplineKernel(double x)
{
    x = std::fabs(x);
    if (x < 1.0)
        return (0.5 * x - 1.0) * x * x + 2.0 / 3.0;
    if (x < 2.0) {
        x = 2.0 - x;
        return x * x * x / 6.0;
    }
    return 0.0;
}
double Sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    x *= M_PI;
    return std::sin(x) / x;
}
double Lanczos3Kernel(double x)
{
    x = std::fabs(x);
    return x < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0;
}
double MitchellKernel(double x)
{
    constexpr double B = 1.0 / 3.0, C = 1.0 / 3.0;
    x = std::fabs(x);
    const double x2 = x * x;
    if (x < 1.0)
        return ((12 - 9 * B - 6 * C) * x * x2 + (-18 + 12 * B + 6 * C) * x2 + (6 - 2 * B)) / 6.0;
    if (x < 2.0)
        return ((-B - 6 * C) * x * x2 + (6 * B + 30 * C) * x2 + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6.0;
    return 0.0;
}

WindowFilter FilterFor(uint8_t filter)
{
    switch (filter) {
    case BoxFilter: return {BoxKernel, 0.5};
    case TriangleFilter: return {TriangleKernel, 1.0};
    case HermiteFilter: return {HermiteKernel, 1.0};
    case BellFilter: return {BellKernel, 1.5};
    case SplineFilter: return {SplineKernel, 2.0};
    case Lanczos3Filter: return {Lanczos3Kernel, 3.0};
    case MitchellFilter: return {MitchellKernel, 2.0};
    default: return {TriangleKernel, 1.0};
    }
}

struct Contributions {
    std::vector<int> first, count, offset;
    std::vector<float> weights;
};

// Normalised taps for each destination cell; downscaling widens the kernel by the ratio.
Contributions FilterContributions(int src, int dst, const WindowFilter& wf)
{
    Contributions c;
    const double scale = double(dst) / double(src);
    const double stretch = scale < 1.0 ? 1.0 / scale : 1.0;
    const double support = wf.radius * stretch;
    c.first.resize(size_t(dst));
    c.count.resize(size_t(dst));
    c.offset.resize(size_t(dst));
    for (int i = 0; i < dst; ++i) {
        const double centre = (i + 0.5) / scale;
        int lo = int(std::floor(centre - support));
        int hi = int(std::ceil(centre + support));
        lo = std::max(lo, 0);
        hi = std::min(hi, src);
        std::vector<double> w;
        double sum = 0;
        for (int s = lo; s < hi; ++s) {
            double v = wf.f((s + 0.5 - centre) / stretch);
            w.push_back(v);
            sum += v;
        }
        if (w.empty() || sum == 0.0) {
            // The kernel missed every cell: take the nearest one.
            int nearest = std::clamp(int(centre), 0, src - 1);
            lo = nearest;
            w.assign(1, 1.0);
            sum = 1.0;
        }
        c.first[size_t(i)] = lo;
        c.count[size_t(i)] = int(w.size());
        c.offset[size_t(i)] = int(c.weights.size());
        for (double v : w)
            c.weights.push_back(float(v / sum));
    }
    return c;
}

// Separable resampling of a 24-bit image: horizontal into a float buffer, then vertical.
QImage Windowed(const QImage& src, int dstW, int dstH, const WindowFilter& wf)
{
    const int srcW = src.width(), srcH = src.height();
    Contributions cx = FilterContributions(srcW, dstW, wf), cy = FilterContributions(srcH, dstH, wf);
    std::vector<float> mid(size_t(dstW) * 3 * size_t(srcH));
    RunParts(WorkerCount(int64_t(srcW) * srcH), [&](int part, int parts) {
        const int y0 = int(int64_t(srcH) * part / parts), y1 = int(int64_t(srcH) * (part + 1) / parts);
        for (int y = y0; y < y1; ++y) {
            const uchar* row = src.constScanLine(y);
            float* out = mid.data() + size_t(y) * size_t(dstW) * 3;
            for (int i = 0; i < dstW; ++i) {
                const float* w = cx.weights.data() + cx.offset[size_t(i)];
                const uchar* p = row + size_t(cx.first[size_t(i)]) * 3;
                float b = 0, g = 0, r = 0;
                for (int t = 0; t < cx.count[size_t(i)]; ++t) {
                    b += w[t] * p[3 * t];
                    g += w[t] * p[3 * t + 1];
                    r += w[t] * p[3 * t + 2];
                }
                out[3 * i] = b;
                out[3 * i + 1] = g;
                out[3 * i + 2] = r;
            }
        }
    });
    QImage dst = NewLargeImage(dstW, dstH, QImage::Format_BGR888);
    if (dst.isNull())
        throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(dstW).arg(dstH));
    const size_t len = size_t(dstW) * 3;
    RunParts(WorkerCount(int64_t(dstW) * dstH), [&](int part, int parts) {
        const int j0 = int(int64_t(dstH) * part / parts), j1 = int(int64_t(dstH) * (part + 1) / parts);
        std::vector<float> acc(len);
        for (int j = j0; j < j1; ++j) {
            std::fill(acc.begin(), acc.end(), 0.0f);
            const float* w = cy.weights.data() + cy.offset[size_t(j)];
            for (int t = 0; t < cy.count[size_t(j)]; ++t) {
                const float* m = mid.data() + size_t(cy.first[size_t(j)] + t) * len;
                for (size_t k = 0; k < len; ++k)
                    acc[k] += w[t] * m[k];
            }
            uchar* out = const_cast<uchar*>(dst.constScanLine(j));
            for (size_t k = 0; k < len; ++k)
                out[k] = uchar(std::clamp(std::lround(acc[k]), 0L, 255L));
        }
    });
    return dst;
}

} // namespace

QImage WindowedResample(const QImage& src, int width, int height, uint8_t filter)
{
    return Windowed(src, width, height, FilterFor(filter));
}

namespace {

// Coverage of destination cells over source cells in 1/256ths, at most kScreenTaps cells each.
constexpr int kScreenTaps = 3;
struct ScreenTaps {
    std::vector<int> first;
    std::vector<uint16_t> w; // kScreenTaps per destination cell, summing to 256
};

ScreenTaps ScreenCoverage(int src, int dst)
{
    ScreenTaps t;
    t.first.resize(size_t(dst));
    t.w.assign(size_t(dst) * kScreenTaps, 0);
    const double step = double(src) / dst;
    for (int i = 0; i < dst; ++i) {
        const double a = i * step, b = std::min(double(src), (i + 1) * step);
        int f = std::min(int(a), src - 1);
        f = std::max(0, std::min(f, src - kScreenTaps));
        t.first[size_t(i)] = f;
        int sum = 0, biggest = 0;
        for (int k = 0; k < kScreenTaps && f + k < src; ++k) {
            const double lo = std::max(a, double(f + k)), hi = std::min(b, double(f + k + 1));
            const int w = hi > lo ? int(std::lround((hi - lo) / step * 256.0)) : 0;
            t.w[size_t(i) * kScreenTaps + size_t(k)] = uint16_t(w);
            sum += w;
            if (w > t.w[size_t(i) * kScreenTaps + size_t(biggest)])
                biggest = k;
        }
        t.w[size_t(i) * kScreenTaps + size_t(biggest)] = uint16_t(t.w[size_t(i) * kScreenTaps + size_t(biggest)] + 256 - sum);
    }
    return t;
}
// Three source rows weighted into one row of 16-bit sums.
VECTOR_LOOPS WIDE_CLONES void ScreenRows(uint16_t* __restrict m, const uchar* __restrict r0, const uchar* __restrict r1,
                                         const uchar* __restrict r2, uint16_t w0, uint16_t w1, uint16_t w2, size_t len)
{
    for (size_t k = 0; k < len; ++k)
        m[k] = uint16_t(w0 * r0[k] + w1 * r1[k] + w2 * r2[k]); // at most 255 x 256
}

// One destination row of B, G, R from the row of sums (padded by one element: each pixel
// is taken as four lanes, the fourth unused, so the sums vectorise).
VECTOR_LOOPS WIDE_CLONES void ScreenColumns(uchar* __restrict o, const uint16_t* __restrict m, const int* __restrict first,
                                            const uint16_t* __restrict w, int width)
{
    for (int i = 0; i < width; ++i) {
        const uint16_t* p = m + size_t(first[i]) * 3;
        const uint32_t w0 = w[kScreenTaps * i], w1 = w[kScreenTaps * i + 1], w2 = w[kScreenTaps * i + 2];
        uint32_t v[4];
        for (int c = 0; c < 4; ++c)
            v[c] = (w0 * p[c] + w1 * p[3 + c] + w2 * p[6 + c] + 32768) >> 16;
        o[3 * i] = uchar(v[0]);
        o[3 * i + 1] = uchar(v[1]);
        o[3 * i + 2] = uchar(v[2]);
    }
}

} // namespace

QImage ScreenDownscale(const QImage& source, int width, int height)
{
    if (source.isNull() || width <= 0 || height <= 0 || source.format() != QImage::Format_BGR888 ||
        source.width() < kScreenTaps || source.height() < kScreenTaps ||
        width > source.width() || height > source.height() || source.width() > 2 * width || source.height() > 2 * height)
        return QImage();
    const int sw = source.width(), sh = source.height();
    const ScreenTaps cx = ScreenCoverage(sw, width), cy = ScreenCoverage(sh, height);
    QImage out(width, height, QImage::Format_BGR888);
    if (out.isNull())
        return out;
    RunParts(WorkerCount(int64_t(sw) * sh), [&](int part, int parts) {
        const int j0 = int(int64_t(height) * part / parts), j1 = int(int64_t(height) * (part + 1) / parts);
        const size_t len = size_t(sw) * 3;
        std::vector<uint16_t> mid(len + 1, 0);
        for (int j = j0; j < j1; ++j) {
            const int f = cy.first[size_t(j)];
            const uint16_t* wy = cy.w.data() + size_t(j) * kScreenTaps;
            const uchar* r0 = source.constScanLine(f);
            const uchar* r1 = source.constScanLine(std::min(f + 1, sh - 1));
            const uchar* r2 = source.constScanLine(std::min(f + 2, sh - 1));
            ScreenRows(mid.data(), r0, r1, r2, wy[0], wy[1], wy[2], len);
            ScreenColumns(const_cast<uchar*>(out.constScanLine(j)), mid.data(), cx.first.data(), cx.w.data(), width);
        }
    });
    return out;
}
