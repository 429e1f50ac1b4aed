// Colour reduction: nearest-colour search, error diffusion and the octree palette.
#include "imaging/colourquant.h"
#include "imaging/largebuffer.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
#include <queue>
#include <thread>
#include <vector>

namespace {

// Nearest palette entry by squared RGB distance, ties to the lowest index. The colour
// cube is cut into 8-wide cells; each cell keeps, once first asked, only the entries that
// can be nearest to some colour inside it, drawn from the list of its 16-wide parent
// (which draws from 32- and 64-wide ancestors the same way). A cell's candidates are
// packed four to a group, closest to the cell first, so one group's distances take a
// few SSE2 instructions and the search mostly ends after the first group.
class NearestColour {
public:
    NearestColour(const QVector<QRgb>& palette, int excluded)
    {
        for (int i = 0; i < palette.size() && i < 256; ++i) {
            pr_[i] = qRed(palette[i]);
            pg_[i] = qGreen(palette[i]);
            pb_[i] = qBlue(palette[i]);
            if (i != excluded)
                all_.push_back(uint8_t(i));
        }
        for (int level = 0; level < 3; ++level)
            spans_[level].assign(size_t(1) << (3 * (2 + level)), Span{-1, 0});
        fine_.assign(kFine, 0);
        groups_.push_back(Group{}); // offset 0 means "not built yet"
        ReserveGroups();
    }

    // Room for the groups a photo's search builds, so that the list seldom moves.
    void ReserveGroups() { groups_.reserve(size_t(1) << 15); }

    bool Usable() const { return !all_.empty(); }

    // Palette index of the entry nearest to (r, g, b), each 0..255.
    inline int Find(int r, int g, int b)
    {
        return Find(uint32_t(r << 16 | g << 8 | b), _mm_set_epi32(0, 0, r, b | (g << 16)));
    }
    // The same for a colour given both as 0x00RRGGBB and as 16-bit lanes blue, green,
    // red, 0 (the low half of `lanes`).
    inline int Find(uint32_t rgb, __m128i lanes)
    {
        const int cell = int(((rgb >> 9) & 0x7C00) | ((rgb >> 6) & 0x3E0) | ((rgb >> 3) & 0x1F));
        uint32_t span = fine_[size_t(cell)];
        if (!span)
            span = BuildFine(cell);
        const Group* grp = groups_.data() + (span >> 8);
        const int n = int(span & 0xFF);
        const __m128i pbg = _mm_shuffle_epi32(lanes, 0x00), pr = _mm_shuffle_epi32(lanes, 0x55);
        // Every cell has at least three groups, all always tried: whether the second is
        // needed is a coin toss the processor would mispredict half the time.
        __m128i best = Better(Better(Key(pbg, pr, grp[0]), Key(pbg, pr, grp[1])), Key(pbg, pr, grp[2]));
        int found = MinLane(best);
        // Groups come closest first: once a group's nearest possible distance exceeds
        // the best so far, no later group can win or tie.
        if (n > 3 && grp[3].nearest <= (found >> 8)) {
            const int bestDistance = found >> 8;
            for (int k = 3; k < n && grp[k].nearest <= bestDistance; ++k)
                best = Better(best, Key(pbg, pr, grp[k]));
            found = MinLane(best);
        }
        return found & 0xFF;
    }
    inline int R(int i) const { return pr_[i]; }
    inline int G(int i) const { return pg_[i]; }
    inline int B(int i) const { return pb_[i]; }

private:
    static constexpr int kFine = 32 * 32 * 32;
    struct Span {
        int offset;
        int count;
    };
    struct Group {
        __m128i bg = _mm_setzero_si128(); // b, g of four entries as 16-bit pairs
        __m128i r = _mm_setzero_si128();  // r of four entries, 32-bit lanes
        __m128i index = _mm_setzero_si128();
        int nearest = 0; // no colour of the cell is closer than this to any of the four
    };

    // Squared distance above, palette index below, for four entries: the smallest key is
    // the nearest entry, the lowest index among equals.
    static inline __m128i Key(__m128i pbg, __m128i pr, const Group& g)
    {
        const __m128i dbg = _mm_sub_epi16(pbg, g.bg);
        const __m128i dr = _mm_sub_epi16(pr, g.r);
        const __m128i d = _mm_add_epi32(_mm_madd_epi16(dbg, dbg), _mm_madd_epi16(dr, dr));
        return _mm_or_si128(_mm_slli_epi32(d, 8), g.index);
    }
    // Lane-wise minimum (SSE2 has no signed 32-bit min).
    static inline __m128i Better(__m128i a, __m128i b)
    {
        const __m128i lower = _mm_cmplt_epi32(b, a);
        return _mm_or_si128(_mm_and_si128(lower, b), _mm_andnot_si128(lower, a));
    }
    static inline int MinLane(__m128i v)
    {
        v = Better(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = Better(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        return _mm_cvtsi128_si32(v);
    }

    // Appends to `out` the entries of `from` whose distance to the box can beat the
    // best entry's farthest distance; the order of `from` (ascending) is kept.
    void Filter(const uint8_t* from, int n, const int lo[3], int size, std::vector<uint8_t>& out) const
    {
        int threshold = INT_MAX;
        int dmin[256];
        for (int k = 0; k < n; ++k) {
            const int s = from[k];
            const int v[3] = {pr_[s], pg_[s], pb_[s]};
            int mn = 0, mx = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const int a = lo[ch], z = lo[ch] + size - 1;
                const int below = v[ch] < a ? a - v[ch] : (v[ch] > z ? v[ch] - z : 0);
                const int far = std::max(std::abs(v[ch] - a), std::abs(v[ch] - z));
                mn += below * below;
                mx += far * far;
            }
            dmin[k] = mn;
            threshold = std::min(threshold, mx);
        }
        for (int k = 0; k < n; ++k)
            if (dmin[k] <= threshold)
                out.push_back(from[k]);
    }

    // The candidate list of a cell of level `level` (64, 32 and 16 levels wide) at `lo`,
    // filtered from its parent's list, the top level's from the whole palette.
    Span ListFor(int level, const int lo[3])
    {
        const int bits = 2 + level, shift = 8 - bits;
        Span& sp = spans_[level][size_t(((lo[0] >> shift) << (2 * bits)) | ((lo[1] >> shift) << bits) | (lo[2] >> shift))];
        if (sp.offset >= 0)
            return sp;
        uint8_t from[256];
        int n;
        if (level == 0) {
            n = int(all_.size());
            memcpy(from, all_.data(), size_t(n));
        } else {
            const int m = ~((1 << (shift + 1)) - 1);
            const int plo[3] = {lo[0] & m, lo[1] & m, lo[2] & m};
            const Span p = ListFor(level - 1, plo);
            n = p.count;
            memcpy(from, lists_.data() + p.offset, size_t(n)); // the pool may move as it grows
        }
        const int off = int(lists_.size());
        Filter(from, n, lo, 1 << shift, lists_);
        sp = Span{off, int(lists_.size()) - off};
        return sp;
    }

    uint32_t BuildFine(int cell)
    {
        const int lo[3] = {(cell >> 10) << 3, ((cell >> 5) & 31) << 3, (cell & 31) << 3};
        const int plo[3] = {lo[0] & ~15, lo[1] & ~15, lo[2] & ~15};
        const Span p = ListFor(2, plo);
        std::vector<uint8_t>& list = scratch_;
        list.clear();
        Filter(lists_.data() + p.offset, p.count, lo, 8, list);
        // Closest to the cell first, so that the search can stop at the first group that
        // cannot beat what it has.
        const int n = int(list.size());
        std::pair<int, uint8_t> order[256];
        for (int k = 0; k < n; ++k) {
            const int s = list[size_t(k)];
            const int v[3] = {pr_[s], pg_[s], pb_[s]};
            int mn = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const int below = v[ch] < lo[ch] ? lo[ch] - v[ch] : (v[ch] > lo[ch] + 7 ? v[ch] - lo[ch] - 7 : 0);
                mn += below * below;
            }
            order[k] = {mn, uint8_t(s)};
        }
        std::sort(order, order + n);
        for (int k = 0; k < n; ++k)
            list[size_t(k)] = order[k].second;
        // Groups of four, at least three; the last ones repeat the final entry, which
        // changes nothing.
        const uint32_t offset = uint32_t(groups_.size());
        for (int k = 0; k < std::max(n, 9); k += 4) {
            alignas(16) int16_t bg[8];
            alignas(16) int32_t r[4], idx[4];
            for (int j = 0; j < 4; ++j) {
                const int s = list[size_t(std::min(k + j, n - 1))];
                bg[2 * j] = int16_t(pb_[s]);
                bg[2 * j + 1] = int16_t(pg_[s]);
                r[j] = pr_[s];
                idx[j] = s;
            }
            Group g;
            g.bg = _mm_load_si128(reinterpret_cast<const __m128i*>(bg));
            g.r = _mm_load_si128(reinterpret_cast<const __m128i*>(r));
            g.index = _mm_load_si128(reinterpret_cast<const __m128i*>(idx));
            g.nearest = order[std::min(k, n - 1)].first;
            groups_.push_back(g);
        }
        const uint32_t span = (offset << 8) | uint32_t(std::max(3, (n + 3) / 4));
        fine_[size_t(cell)] = span;
        return span;
    }

    int pr_[256] = {}, pg_[256] = {}, pb_[256] = {};
    std::vector<uint8_t> all_, lists_, scratch_;
    std::vector<Span> spans_[3];
    std::vector<uint32_t> fine_;
    std::vector<Group> groups_;
};

// The most error, per channel, a pixel of a picture reduced to its own colours takes
// from its neighbours.
constexpr int kErrorLimit = 16;

// Sums of the original colours of the pixels given each palette index.
struct IndexSums {
    double n[256] = {}, r[256] = {}, g[256] = {}, b[256] = {};
};

// Floyd-Steinberg error diffusion over every `step`-th pixel of every `step`-th row:
// 7/16 of a pixel's error to the right, 3/16 below-left, 5/16 below, 1/16 below-right.
// errorLimit > 0 caps the error a pixel receives, per channel, so that the error
// cannot run away where the palette is sparse. Masked pixels take `transparent` and
// neither take nor pass on error. With `dst`, indices are written; with `sums`, the
// original colours are summed per chosen index.
//
// Each pixel waits for its left neighbour's error, so one row is a chain of dependent
// look-ups. Four rows go at once instead, each two pixels behind the one above (a pixel
// needs the row above done up to its right neighbour): the processor overlaps the four
// chains, and every pixel still gets exactly the error it would get row by row. Large
// pictures split their bands of four rows between two threads the same way.
void Diffuse(const QImage& image, NearestColour& nearest, const char* mask, int transparent, int errorLimit, int step,
             uchar* dst, IndexSums* sums)
{
    constexpr int kRows = 4, kLag = 2;
    const int fullW = image.width();
    const int w = (fullW + step - 1) / step, h = (image.height() + step - 1) / step;
    // Errors in sixteenths, four 16-bit lanes a pixel in the order of a QRgb's bytes
    // (blue, green, red, unused), a row each (those of two bands and one), with a
    // guard pixel at either end. A pixel's error is at most 255 a channel and a pixel
    // gathers 16 of them in sixteenths at most: 16 bits hold it.
    const size_t rowLen = size_t(w + 2) * 4;
    constexpr int kRing = 2 * kRows + 1;
    std::vector<int16_t> err(rowLen * kRing + 8, 0);
    const int lim = errorLimit > 0 ? std::min(errorLimit, 255) : 255;
    const __m128i zero = _mm_setzero_si128(), round = _mm_set1_epi16(8);
    const __m128i hiLim = _mm_set1_epi16(int16_t(lim)), loLim = _mm_set1_epi16(int16_t(-lim));
    const __m128i below = _mm_set_epi16(5, 5, 5, 5, 3, 3, 3, 3), right = _mm_set1_epi16(7);
    const __m128i colourBytes = _mm_cvtsi32_si128(0x00FFFFFF);
    alignas(16) int16_t paletteLanes[256][4];
    for (int i = 0; i < 256; ++i) {
        paletteLanes[i][0] = int16_t(nearest.B(i));
        paletteLanes[i][1] = int16_t(nearest.G(i));
        paletteLanes[i][2] = int16_t(nearest.R(i));
        paletteLanes[i][3] = 0;
    }

    struct Row {
        const QRgb* src;
        const char* mask;
        uchar* dst;
        int16_t* cur;
        int16_t* next;
    };
    auto pixel = [&](NearestColour& search, const Row& row, int x) {
        const int sx = x * step;
        if (row.mask && row.mask[sx]) {
            if (row.dst)
                row.dst[sx] = uchar(transparent);
            return;
        }
        int16_t* e = row.cur + (x + 1) * 4;
        const QRgb c = row.src[sx];
        // The colour plus its share of error, capped, then held to 0..255 by the pack.
        __m128i add = _mm_srai_epi16(_mm_add_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(e)), round), 4);
        add = _mm_min_epi16(_mm_max_epi16(add, loLim), hiLim);
        const __m128i want16 = _mm_add_epi16(_mm_unpacklo_epi8(_mm_and_si128(_mm_cvtsi32_si128(int(c)), colourBytes), zero), add);
        const __m128i wantBytes = _mm_packus_epi16(want16, want16);
        const __m128i wantLanes = _mm_unpacklo_epi8(wantBytes, zero);
        const int i = search.Find(uint32_t(_mm_cvtsi128_si32(wantBytes)), wantLanes);
        if (row.dst)
            row.dst[sx] = uchar(i);
        if (sums) {
            sums->n[i] += 1;
            sums->r[i] += qRed(c);
            sums->g[i] += qGreen(c);
            sums->b[i] += qBlue(c);
        }
        const __m128i error = _mm_sub_epi16(wantLanes, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(paletteLanes[i])));
        __m128i* toRight = reinterpret_cast<__m128i*>(e + 4);
        _mm_storel_epi64(toRight, _mm_add_epi16(_mm_loadl_epi64(toRight), _mm_mullo_epi16(error, right)));
        // Below-left and below in one 128-bit step, below-right in a 64-bit one.
        __m128i* n = reinterpret_cast<__m128i*>(row.next + x * 4);
        _mm_storeu_si128(n, _mm_add_epi16(_mm_loadu_si128(n), _mm_mullo_epi16(_mm_unpacklo_epi64(error, error), below)));
        __m128i* n2 = reinterpret_cast<__m128i*>(row.next + (x + 2) * 4);
        _mm_storel_epi64(n2, _mm_add_epi16(_mm_loadl_epi64(n2), error));
    };

    // Bands of kRows rows. With two threads, odd bands go to the second, each band's
    // first row kept behind the last row of the band above by the same lag as the rows
    // inside a band; the ring of error rows holds two bands in flight.
    const int bands = (h + kRows - 1) / kRows;
    const int fullSteps = w + kLag * (kRows - 1);
    // Steps before step t of a band's first row that the band above must have done: its
    // last row must be past pixel t + kLag.
    constexpr int kAhead = kLag * kRows + 1;
    // Each band's progress on a cache line of its own: neighbouring bands belong to
    // different threads.
    struct alignas(64) Progress {
        std::atomic<int> steps{0};
    };
    std::unique_ptr<Progress[]> progress(new Progress[size_t(bands)]);
    auto done = [&](int b) -> std::atomic<int>& { return progress[size_t(b)].steps; };
    auto waitAbove = [&](int b, int steps) {
        if (b == 0)
            return INT_MAX;
        int seen, spins = 0;
        while ((seen = done(b - 1).load(std::memory_order_acquire)) < steps) {
            if (++spins < 256)
                _mm_pause();
            else
                std::this_thread::yield();
        }
        return seen;
    };
    auto runBand = [&](int b, NearestColour& nc) {
        const int y0 = b * kRows;
        const int rows = std::min(kRows, h - y0);
        Row band[kRows];
        for (int j = 0; j < rows; ++j) {
            const int y = y0 + j, sy = y * step;
            band[j].src = reinterpret_cast<const QRgb*>(image.constScanLine(sy));
            band[j].mask = mask ? mask + qsizetype(sy) * fullW : nullptr;
            band[j].dst = dst ? dst + qsizetype(sy) * fullW : nullptr;
            band[j].cur = err.data() + rowLen * size_t(y % kRing);
            band[j].next = err.data() + rowLen * size_t((y + 1) % kRing);
            // The row below starts from nothing; its buffer last served a finished row.
            std::fill(band[j].next, band[j].next + rowLen, int16_t(0));
        }
        if (rows == kRows) {
            int allowed = -1;
            for (int t = 0; t < fullSteps; ++t) {
                if (t > allowed) {
                    const int seen = waitAbove(b, std::min(t + kAhead, fullSteps));
                    allowed = seen >= fullSteps ? INT_MAX : seen - kAhead;
                }
                if (t < w)
                    pixel(nc, band[0], t);
                if (unsigned(t - kLag) < unsigned(w))
                    pixel(nc, band[1], t - kLag);
                if (unsigned(t - 2 * kLag) < unsigned(w))
                    pixel(nc, band[2], t - 2 * kLag);
                if (unsigned(t - 3 * kLag) < unsigned(w))
                    pixel(nc, band[3], t - 3 * kLag);
                if ((t & 7) == 7)
                    done(b).store(t + 1, std::memory_order_release);
            }
        } else {
            waitAbove(b, fullSteps);
            for (int j = 0; j < rows; ++j)
                for (int x = 0; x < w; ++x)
                    pixel(nc, band[j], x);
        }
        done(b).store(fullSteps, std::memory_order_release);
    };

    const bool twoThreads = !sums && bands > 3 && qsizetype(w) * h >= (1 << 18) && std::thread::hardware_concurrency() > 1;
    if (twoThreads) {
        // The search fills its tables as it goes, so each thread has its own.
        NearestColour second = nearest;
        second.ReserveGroups(); // a copy has room for no more than it holds
        std::thread worker([&] {
            for (int b = 1; b < bands; b += 2)
                runBand(b, second);
        });
        for (int b = 0; b < bands; b += 2)
            runBand(b, nearest);
        worker.join();
    } else {
        for (int b = 0; b < bands; ++b)
            runBand(b, nearest);
    }
}

// Maps every pixel to its nearest entry (never `excluded`), optionally diffusing the
// error Floyd-Steinberg fashion; masked pixels get `transparent`.
QByteArray MapPixels(const QImage& image, const QVector<QRgb>& palette, const QByteArray& mask, int transparent,
                     int excluded, bool floydSteinberg, int errorLimit)
{
    const int w = image.width(), h = image.height();
    QByteArray out(qsizetype(w) * h, Qt::Uninitialized);
    NearestColour nearest(palette, excluded);
    uchar* dst = reinterpret_cast<uchar*>(out.data());
    const char* m = mask.isEmpty() ? nullptr : mask.constData();
    if (!nearest.Usable()) {
        memset(dst, std::max(0, transparent), size_t(out.size()));
        return out;
    }
    if (floydSteinberg) {
        Diffuse(image, nearest, m, transparent, errorLimit, 1, dst, nullptr);
        return out;
    }
    for (int y = 0; y < h; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uchar* d = dst + qsizetype(y) * w;
        const char* mr = m ? m + qsizetype(y) * w : nullptr;
        QRgb lastColour = 0;
        uchar lastIndex = 0;
        bool haveLast = false;
        for (int x = 0; x < w; ++x) {
            if (mr && mr[x]) {
                d[x] = uchar(transparent);
                continue;
            }
            const QRgb c = row[x] & 0x00FFFFFFu;
            if (!haveLast || c != lastColour) {
                lastColour = c;
                lastIndex = uchar(nearest.Find(qRed(c), qGreen(c), qBlue(c)));
                haveLast = true;
            }
            d[x] = lastIndex;
        }
    }
    return out;
}

// Morton order of a colour: bits r7 g7 b7 r6 g6 b6 ... so that every octree node is a
// contiguous run of sorted codes.
struct MortonTables {
    uint32_t spread[256];
    MortonTables()
    {
        for (int v = 0; v < 256; ++v) {
            uint32_t s = 0;
            for (int bit = 0; bit < 8; ++bit)
                if (v & (1 << bit))
                    s |= 1u << (3 * bit);
            spread[v] = s;
        }
    }
};
const MortonTables& Morton()
{
    static const MortonTables t;
    return t;
}

// Back from a code to its colour, a byte of the code at a time.
struct UnmortonTables {
    uint32_t part[3][256]; // r << 16 | g << 8 | b contributed by code byte j
    UnmortonTables()
    {
        for (int j = 0; j < 3; ++j)
            for (int v = 0; v < 256; ++v) {
                uint32_t rgb = 0;
                for (int bit = 0; bit < 8; ++bit)
                    if (v & (1 << bit)) {
                        const int pos = 8 * j + bit; // bit of the whole code
                        const int level = pos / 3, channel = pos % 3; // 2 red, 1 green, 0 blue
                        rgb |= 1u << (8 * channel + level);
                    }
                part[j][v] = rgb;
            }
    }
};

inline void Unmorton(uint32_t code, int& r, int& g, int& b)
{
    static const UnmortonTables t;
    const uint32_t rgb = t.part[0][code & 0xFF] | t.part[1][(code >> 8) & 0xFF] | t.part[2][(code >> 16) & 0xFF];
    r = int(rgb >> 16);
    g = int((rgb >> 8) & 0xFF);
    b = int(rgb & 0xFF);
}

} // namespace

const QVector<QRgb>& SystemStaticColours()
{
    static const QVector<QRgb> colours = {
        qRgb(0x00, 0x00, 0x00), qRgb(0x80, 0x00, 0x00), qRgb(0x00, 0x80, 0x00), qRgb(0x80, 0x80, 0x00),
        qRgb(0x00, 0x00, 0x80), qRgb(0x80, 0x00, 0x80), qRgb(0x00, 0x80, 0x80), qRgb(0xC0, 0xC0, 0xC0),
        qRgb(0xC0, 0xDC, 0xC0), qRgb(0xA6, 0xCA, 0xF0), qRgb(0xFF, 0xFB, 0xF0), qRgb(0xA0, 0xA0, 0xA4),
        qRgb(0x80, 0x80, 0x80), qRgb(0xFF, 0x00, 0x00), qRgb(0x00, 0xFF, 0x00), qRgb(0xFF, 0xFF, 0x00),
        qRgb(0x00, 0x00, 0xFF), qRgb(0xFF, 0x00, 0xFF), qRgb(0x00, 0xFF, 0xFF), qRgb(0xFF, 0xFF, 0xFF)};
    return colours;
}

namespace {

// The distinct colours of a picture as sorted octree codes with their pixel counts.
struct ColourCounts {
    std::vector<uint32_t> codes, counts;
};

// Counting sort in two steps: pixels are first dealt into 4096 buckets by the top 12
// bits of their code (the octree's first four levels), keeping only the low 12 bits;
// each bucket is then sorted on its own, small enough to stay in the cache. Rows and
// then buckets are split between two threads for large pictures.
ColourCounts CountColours(const QImage& image, const QByteArray& mask)
{
    constexpr int kBuckets = 4096;
    const int w = image.width(), h = image.height();
    const uint32_t* spread = Morton().spread;
    const bool twoThreads = qsizetype(w) * h >= (1 << 18) && std::thread::hardware_concurrency() > 1;
    const int parts = twoThreads ? 2 : 1;
    auto forEachCode = [&](int part, auto&& use) {
        const int y0 = h * part / parts, y1 = h * (part + 1) / parts;
        for (int y = y0; y < y1; ++y) {
            const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
            const char* mr = mask.isEmpty() ? nullptr : mask.constData() + qsizetype(y) * w;
            for (int x = 0; x < w; ++x)
                if (!mr || !mr[x])
                    use((spread[qRed(row[x])] << 2) | (spread[qGreen(row[x])] << 1) | spread[qBlue(row[x])]);
        }
    };
    auto runParts = [&](auto&& job) {
        if (parts == 1) {
            job(0);
            return;
        }
        std::thread worker([&] { job(1); });
        job(0);
        worker.join();
    };

    std::vector<uint32_t> bucketCount[2];
    runParts([&](int part) {
        std::vector<uint32_t>& c = bucketCount[part];
        c.assign(kBuckets, 0);
        forEachCode(part, [&](uint32_t code) { ++c[code >> 12]; });
    });
    // Where each part's share of each bucket starts.
    std::vector<uint32_t> start(kBuckets + 1), at[2];
    at[0].resize(kBuckets);
    at[1].resize(kBuckets);
    uint32_t total = 0;
    for (int b = 0; b < kBuckets; ++b) {
        start[size_t(b)] = total;
        at[0][size_t(b)] = total;
        total += bucketCount[0][size_t(b)];
        at[1][size_t(b)] = total;
        if (parts > 1)
            total += bucketCount[1][size_t(b)];
    }
    start[kBuckets] = total;
    // Uninitialised on purpose: every element is written before it is read. On huge pages:
    // page faults on fresh memory cost more than the dealing itself.
    std::unique_ptr<uint16_t[]> low(new uint16_t[std::max<uint32_t>(total, 1)]);
    AdviseHugePages(low.get(), size_t(total) * sizeof(uint16_t));
    runParts([&](int part) {
        uint32_t* pos = at[part].data();
        uint16_t* out = low.get();
        forEachCode(part, [&](uint32_t code) { out[pos[code >> 12]++] = uint16_t(code & 4095); });
    });

    // Buckets split where half the pixels are done.
    int split = 0;
    while (split < kBuckets && start[size_t(split)] < total / 2)
        ++split;
    ColourCounts half[2];
    runParts([&](int part) {
        const int b0 = parts == 1 ? 0 : (part == 0 ? 0 : split), b1 = parts == 1 ? kBuckets : (part == 0 ? split : kBuckets);
        ColourCounts& out = half[part];
        // Never more colours than pixels: room enough that the lists never move (the first
        // part's takes the second's too); only the part used is ever touched.
        const size_t room = part == 0 ? total : total - start[size_t(split)];
        out.codes.reserve(room);
        out.counts.reserve(room);
        std::vector<uint32_t> count(4096, 0);
        for (int b = b0; b < b1; ++b) {
            uint16_t* v = low.get() + start[size_t(b)];
            const size_t n = start[size_t(b) + 1] - start[size_t(b)];
            if (n == 0)
                continue;
            const uint32_t high = uint32_t(b) << 12;
            if (n < 2048) {
                std::sort(v, v + n);
                for (size_t i = 0; i < n;) {
                    size_t j = i + 1;
                    while (j < n && v[j] == v[i])
                        ++j;
                    out.codes.push_back(high | v[i]);
                    out.counts.push_back(uint32_t(j - i));
                    i = j;
                }
            } else {
                for (size_t i = 0; i < n; ++i)
                    ++count[v[i]];
                for (uint32_t k = 0; k < 4096; ++k)
                    if (count[k]) {
                        out.codes.push_back(high | k);
                        out.counts.push_back(count[k]);
                        count[k] = 0;
                    }
            }
        }
    });
    if (parts > 1) {
        half[0].codes.insert(half[0].codes.end(), half[1].codes.begin(), half[1].codes.end());
        half[0].counts.insert(half[0].counts.end(), half[1].counts.begin(), half[1].counts.end());
    }
    return std::move(half[0]);
}

} // namespace

QVector<QRgb> OctreePalette(const QImage& image, const QByteArray& mask, int colours)
{
    if (colours <= 0 || image.isNull())
        return {};
    // Histogram of the picture's colours at full precision, in octree order.
    const ColourCounts hist = CountColours(image, mask);
    const std::vector<uint32_t>& codes = hist.codes;
    if (codes.empty())
        return {};
    // Running sums over the sorted colours, so that any octree node's pixel count and
    // colour sum come from two look-ups.
    const size_t m = codes.size();
    struct Sum {
        int64_t n, r, g, b;
    };
    std::unique_ptr<Sum[]> sums(new Sum[m + 1]);
    AdviseHugePages(sums.get(), (m + 1) * sizeof(Sum));
    sums[0] = Sum{0, 0, 0, 0};
    for (size_t i = 0; i < m; ++i) {
        int r, g, b;
        Unmorton(codes[i], r, g, b);
        const int64_t c = hist.counts[i];
        sums[i + 1] = Sum{sums[i].n + c, sums[i].r + c * r, sums[i].g + c * g, sums[i].b + c * b};
    }

    // A node's gain from splitting is the sum over its children of n * |child mean|^2
    // less n * |mean|^2 of the node itself; the sums of squares cancel out.
    struct Stats {
        double n = 0, r = 0, g = 0, b = 0;
        void Add(const Stats& o)
        {
            n += o.n;
            r += o.r;
            g += o.g;
            b += o.b;
        }
        double Spread() const { return n > 0 ? (r * r + g * g + b * b) / n : 0.0; }
    };
    auto rangeStats = [&](int lo, int hi) {
        const Sum& a = sums[size_t(lo)];
        const Sum& z = sums[size_t(hi)];
        Stats s;
        s.n = double(z.n - a.n);
        s.r = double(z.r - a.r);
        s.g = double(z.g - a.g);
        s.b = double(z.b - a.b);
        return s;
    };
    struct Node {
        int lo, hi, level;
        Stats stats;
        double gain = 0;
        std::vector<std::pair<int, int>> children;
        // Gain per palette entry spent, so wide splits must earn their entries.
        double Priority() const { return children.size() > 1 ? gain / double(children.size() - 1) : 0.0; }
        bool operator<(const Node& o) const { return Priority() < o.Priority(); }
    };
    // Splits a node's run of codes by their next three bits; a node with one child is
    // the same colours one level down, so it descends until it branches.
    auto makeNode = [&](int lo, int hi, int level) {
        Node node{lo, hi, level, {}, 0.0, {}};
        while (node.level < 8) {
            node.children.clear();
            const int shift = 24 - 3 * (node.level + 1);
            for (int pos = lo; pos < hi;) {
                const uint32_t limit = ((codes[size_t(pos)] >> shift) + 1) << shift;
                const int end = int(std::lower_bound(codes.begin() + pos, codes.begin() + hi, limit) - codes.begin());
                node.children.emplace_back(pos, end);
                pos = end;
            }
            if (node.children.size() > 1)
                break;
            ++node.level;
        }
        if (node.level >= 8) {
            node.children.clear();
            node.stats = rangeStats(lo, hi);
            return node;
        }
        double split = 0.0;
        for (auto [a, b] : node.children) {
            Stats s = rangeStats(a, b);
            split += s.Spread();
            node.stats.Add(s);
        }
        node.gain = split - node.stats.Spread();
        return node;
    };

    std::priority_queue<Node> open;
    std::vector<Node> leaves;
    open.push(makeNode(0, int(codes.size()), 0));
    int leafCount = 1;
    while (!open.empty()) {
        Node node = open.top();
        open.pop();
        const int grow = int(node.children.size()) - 1;
        if (grow <= 0 || leafCount + grow > colours) {
            leaves.push_back(std::move(node));
            continue;
        }
        leafCount += grow;
        for (auto [a, b] : node.children)
            open.push(makeNode(a, b, node.level + 1));
    }

    QVector<QRgb> out;
    out.reserve(int(leaves.size()));
    for (const Node& n : leaves) {
        const Stats& s = n.stats;
        out.append(qRgb(int(s.r / s.n + 0.5), int(s.g / s.n + 0.5), int(s.b / s.n + 0.5)));
    }
    return out;
}

TReducedPicture ReduceToPalette(const QImage& image, const QVector<QRgb>& palette, const QByteArray& mask,
                                bool floydSteinberg, QRgb keyRgb)
{
    TReducedPicture out;
    out.palette = palette.mid(0, 256);
    int transparent = -1;
    if (!mask.isEmpty()) {
        if (out.palette.size() < 256) {
            transparent = int(out.palette.size());
            out.palette.append(keyRgb | 0xFF000000u);
        } else {
            NearestColour n(out.palette, -1);
            transparent = n.Find(qRed(keyRgb), qGreen(keyRgb), qBlue(keyRgb));
        }
    }
    out.indices = MapPixels(image, out.palette, mask, transparent, transparent, floydSteinberg, 0);
    out.transparentIndex = transparent;
    return out;
}

TReducedPicture ReduceWithSystemColours(const QImage& image, const QByteArray& mask, bool floydSteinberg, QRgb keyRgb)
{
    const QVector<QRgb>& sys = SystemStaticColours();
    QVector<QRgb> octree = OctreePalette(image, mask, 236);
    QVector<QRgb> palette;
    palette.reserve(256);
    palette += sys.mid(0, 10);
    palette += octree;
    const int firstFree = int(palette.size());
    // Unused entries repeat black, which entry 0 already answers for.
    while (palette.size() < 246)
        palette.append(qRgb(0, 0, 0));
    palette += sys.mid(10, 10);

    if (floydSteinberg && firstFree > 10) {
        // A leaf's mean is best for its own pixels, but diffusion hands an entry pixels
        // from around its leaf as well. A trial run over a regular sample of the pixels
        // shows which pixels each octree colour ends up drawing; the colour moves to
        // their mean, which lowers the error of the final run.
        NearestColour trial(palette, -1);
        IndexSums sums;
        // An eighth of a million pixels or so are plenty for the means.
        const double pixels = double(image.width()) * image.height();
        const int step = std::max(1, int(std::lround(std::sqrt(pixels / (1 << 17)))));
        Diffuse(image, trial, mask.isEmpty() ? nullptr : mask.constData(), 0, kErrorLimit, step, nullptr, &sums);
        for (int i = 10; i < firstFree; ++i)
            if (sums.n[i] > 0)
                palette[i] = qRgb(int(sums.r[i] / sums.n[i] + 0.5), int(sums.g[i] / sums.n[i] + 0.5),
                                  int(sums.b[i] / sums.n[i] + 0.5));
    }

    TReducedPicture out;
    int transparent = -1;
    if (!mask.isEmpty()) {
        if (firstFree < 246) {
            transparent = firstFree;
            palette[transparent] = keyRgb | 0xFF000000u;
        } else {
            NearestColour n(palette, -1);
            transparent = n.Find(qRed(keyRgb), qGreen(keyRgb), qBlue(keyRgb));
        }
    }
    out.palette = palette;
    out.indices = MapPixels(image, palette, mask, transparent, transparent, floydSteinberg, kErrorLimit);
    out.transparentIndex = transparent;
    return out;
}
