#include "imaging/gifsave.h"
#include "imaging/bitmap.h"
#include "imaging/gif.h"

#include <algorithm>
#include <cstring>
#include <queue>
#include <thread>
#include <vector>

namespace {

// Nearest palette entry by squared RGB distance, ties to the lowest index. The colour
// cube is cut into cells; each cell keeps, once first asked, only the entries that can
// be nearest to some colour inside it. Fine cells (4 levels wide) draw their lists from
// coarse cells (16 wide), so neither scans the whole palette often.
class NearestColour {
public:
    NearestColour(const QVector<QRgb>& palette, int excluded)
    {
        for (int i = 0; i < palette.size() && i < 256; ++i) {
            if (i == excluded)
                continue;
            index_.push_back(uint8_t(i));
            r_.push_back(qRed(palette[i]));
            g_.push_back(qGreen(palette[i]));
            b_.push_back(qBlue(palette[i]));
        }
        all_.resize(index_.size());
        for (size_t s = 0; s < all_.size(); ++s)
            all_[s] = uint8_t(s);
        coarse_.assign(kCoarse, Span{-1, 0});
        fine_.assign(kFine, Span{-1, 0});
        pool_.reserve(1 << 18);
    }

    bool Usable() const { return !index_.empty(); }

    // Position in the entry list (not the palette index) of the nearest entry.
    inline int FindSlot(int r, int g, int b)
    {
        const int cell = ((r >> 2) << 12) | ((g >> 2) << 6) | (b >> 2);
        Span sp = fine_[cell];
        if (sp.offset < 0)
            sp = BuildFine(cell);
        const uint8_t* c = pool_.data() + sp.offset;
        int best = c[0];
        int dr = r - r_[best], dg = g - g_[best], db = b - b_[best];
        int bestD = dr * dr + dg * dg + db * db;
        for (int k = 1; k < sp.count; ++k) {
            const int s = c[k];
            dr = r - r_[s];
            dg = g - g_[s];
            db = b - b_[s];
            const int d = dr * dr + dg * dg + db * db;
            if (d < bestD) {
                bestD = d;
                best = s;
            }
        }
        return best;
    }
    inline uint8_t IndexOfSlot(int slot) const { return index_[slot]; }
    inline int R(int slot) const { return r_[slot]; }
    inline int G(int slot) const { return g_[slot]; }
    inline int B(int slot) const { return b_[slot]; }

private:
    static constexpr int kCoarse = 16 * 16 * 16;
    static constexpr int kFine = 64 * 64 * 64;
    struct Span {
        int offset;
        int count;
    };

    // Keeps from `from` the entries whose distance to the box can beat the best
    // entry's farthest distance; the order of `from` (ascending) is kept.
    Span Filter(const uint8_t* from, int n, const int lo[3], int size)
    {
        int threshold = INT_MAX;
        int dmin[256];
        for (int k = 0; k < n; ++k) {
            const int s = from[k];
            const int v[3] = {r_[s], g_[s], b_[s]};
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
        const int off = int(pool_.size());
        for (int k = 0; k < n; ++k)
            if (dmin[k] <= threshold)
                pool_.push_back(from[k]);
        return Span{off, int(pool_.size()) - off};
    }

    Span BuildFine(int cell)
    {
        const int lo[3] = {(cell >> 12) << 2, ((cell >> 6) & 63) << 2, (cell & 63) << 2};
        const int parent = ((lo[0] >> 4) << 8) | ((lo[1] >> 4) << 4) | (lo[2] >> 4);
        if (coarse_[parent].offset < 0) {
            const int plo[3] = {lo[0] & ~15, lo[1] & ~15, lo[2] & ~15};
            coarse_[parent] = Filter(all_.data(), int(all_.size()), plo, 16);
        }
        // Copy the parent's list first: the pool may move while it grows.
        const Span p = coarse_[parent];
        uint8_t from[256];
        memcpy(from, pool_.data() + p.offset, size_t(p.count));
        return fine_[cell] = Filter(from, p.count, lo, 4);
    }

    std::vector<uint8_t> index_, all_;
    std::vector<int> r_, g_, b_;
    std::vector<Span> coarse_, fine_;
    std::vector<uint8_t> pool_;
};


inline int Clamp255(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

// Maps every pixel to its nearest entry (never `excluded`), optionally diffusing the
// error Floyd-Steinberg fashion; masked pixels get `transparent`.
QByteArray MapPixels(const QImage& image, const QVector<QRgb>& palette, const QByteArray& mask, int transparent,
                     int excluded, bool floydSteinberg)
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
    if (!floydSteinberg) {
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
                    lastIndex = nearest.IndexOfSlot(nearest.FindSlot(qRed(c), qGreen(c), qBlue(c)));
                    haveLast = true;
                }
                d[x] = lastIndex;
            }
        }
        return out;
    }
    // Errors in sixteenths, one row ahead, with a guard cell at either end.
    std::vector<int> errA(size_t(w + 2) * 3, 0), errB(size_t(w + 2) * 3, 0);
    int* cur = errA.data();
    int* next = errB.data();
    // Floyd-Steinberg: 7/16 right, 3/16 below-left, 5/16 below, 1/16 below-right.
    for (int y = 0; y < h; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        uchar* d = dst + qsizetype(y) * w;
        const char* mr = m ? m + qsizetype(y) * w : nullptr;
        std::fill(next, next + size_t(w + 2) * 3, 0);
        for (int x = 0; x < w; ++x) {
            int* e = cur + (x + 1) * 3;
            if (mr && mr[x]) {
                d[x] = uchar(transparent);
                continue;
            }
            const QRgb c = row[x];
            const int r = Clamp255(qRed(c) + ((e[0] + 8) >> 4));
            const int g = Clamp255(qGreen(c) + ((e[1] + 8) >> 4));
            const int b = Clamp255(qBlue(c) + ((e[2] + 8) >> 4));
            const int s = nearest.FindSlot(r, g, b);
            d[x] = nearest.IndexOfSlot(s);
            const int er = r - nearest.R(s), eg = g - nearest.G(s), eb = b - nearest.B(s);
            e[3] += er * 7;
            e[4] += eg * 7;
            e[5] += eb * 7;
            int* n = next + x * 3; // the pixel below-left
            n[0] += er * 3;
            n[1] += eg * 3;
            n[2] += eb * 3;
            n[3] += er * 5;
            n[4] += eg * 5;
            n[5] += eb * 5;
            n[6] += er;
            n[7] += eg;
            n[8] += eb;
        }
        std::swap(cur, next);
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

// Two-pass radix sort of 24-bit keys (12 bits a pass).
void SortKeys(std::vector<uint32_t>& keys)
{
    std::vector<uint32_t> tmp(keys.size());
    for (int shift = 0; shift < 24; shift += 12) {
        std::vector<uint32_t> count(4097, 0);
        for (uint32_t k : keys)
            ++count[((k >> shift) & 4095) + 1];
        for (int i = 0; i < 4096; ++i)
            count[i + 1] += count[i];
        for (uint32_t k : keys)
            tmp[count[(k >> shift) & 4095]++] = k;
        keys.swap(tmp);
    }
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

// The distinct colours of some rows as sorted octree codes with their pixel counts.
struct ColourCounts {
    std::vector<uint32_t> codes, counts;
};

ColourCounts CountColours(const QImage& image, const QByteArray& mask, int y0, int y1)
{
    const int w = image.width();
    const uint32_t* spread = Morton().spread;
    std::vector<uint32_t> keys(size_t(y1 - y0) * size_t(w));
    size_t n = 0;
    for (int y = y0; y < y1; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const char* mr = mask.isEmpty() ? nullptr : mask.constData() + qsizetype(y) * w;
        for (int x = 0; x < w; ++x)
            if (!mr || !mr[x])
                keys[n++] = (spread[qRed(row[x])] << 2) | (spread[qGreen(row[x])] << 1) | spread[qBlue(row[x])];
    }
    keys.resize(n);
    SortKeys(keys);
    ColourCounts out;
    for (size_t i = 0; i < n;) {
        size_t j = i + 1;
        while (j < n && keys[j] == keys[i])
            ++j;
        out.codes.push_back(keys[i]);
        out.counts.push_back(uint32_t(j - i));
        i = j;
    }
    return out;
}

ColourCounts MergeCounts(const ColourCounts& a, const ColourCounts& b)
{
    ColourCounts out;
    out.codes.reserve(a.codes.size() + b.codes.size());
    out.counts.reserve(a.codes.size() + b.codes.size());
    size_t i = 0, j = 0;
    while (i < a.codes.size() || j < b.codes.size()) {
        if (j == b.codes.size() || (i < a.codes.size() && a.codes[i] < b.codes[j])) {
            out.codes.push_back(a.codes[i]);
            out.counts.push_back(a.counts[i++]);
        } else if (i == a.codes.size() || b.codes[j] < a.codes[i]) {
            out.codes.push_back(b.codes[j]);
            out.counts.push_back(b.counts[j++]);
        } else {
            out.codes.push_back(a.codes[i]);
            out.counts.push_back(a.counts[i++] + b.counts[j++]);
        }
    }
    return out;
}

} // namespace

QVector<QRgb> OctreePalette(const QImage& image, const QByteArray& mask, int colours)
{
    const int h = image.height();
    if (colours <= 0 || image.isNull())
        return {};
    // Histogram of the picture's colours at full precision, in octree order; the two
    // halves of a large picture are counted on two cores.
    ColourCounts hist;
    if (qsizetype(image.width()) * h >= (1 << 18) && std::thread::hardware_concurrency() > 1) {
        ColourCounts top;
        std::thread worker([&] { top = CountColours(image, mask, 0, h / 2); });
        ColourCounts bottom = CountColours(image, mask, h / 2, h);
        worker.join();
        hist = MergeCounts(top, bottom);
    } else {
        hist = CountColours(image, mask, 0, h);
    }
    const std::vector<uint32_t>& codes = hist.codes;
    if (codes.empty())
        return {};
    std::vector<uint32_t> rgb(codes.size());
    for (size_t i = 0; i < codes.size(); ++i) {
        int r, g, b;
        Unmorton(codes[i], r, g, b);
        rgb[i] = uint32_t(r << 16 | g << 8 | b);
    }

    struct Stats {
        double n = 0, r = 0, g = 0, b = 0, sq = 0;
        void Add(const Stats& o)
        {
            n += o.n;
            r += o.r;
            g += o.g;
            b += o.b;
            sq += o.sq;
        }
        double Sse() const { return n > 0 ? sq - (r * r + g * g + b * b) / n : 0.0; }
    };
    auto rangeStats = [&](int lo, int hi) {
        Stats s;
        for (int i = lo; i < hi; ++i) {
            const double c = hist.counts[size_t(i)];
            const int r = int(rgb[size_t(i)] >> 16), g = int((rgb[size_t(i)] >> 8) & 0xFF), b = int(rgb[size_t(i)] & 0xFF);
            s.n += c;
            s.r += c * r;
            s.g += c * g;
            s.b += c * b;
            s.sq += c * double(r * r + g * g + b * b);
        }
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
            split += s.Sse();
            node.stats.Add(s);
        }
        node.gain = node.stats.Sse() - split;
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
            transparent = n.IndexOfSlot(n.FindSlot(qRed(keyRgb), qGreen(keyRgb), qBlue(keyRgb)));
        }
    }
    out.indices = MapPixels(image, out.palette, mask, transparent, transparent, floydSteinberg);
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

    TReducedPicture out;
    int transparent = -1;
    if (!mask.isEmpty()) {
        if (firstFree < 246) {
            transparent = firstFree;
            palette[transparent] = keyRgb | 0xFF000000u;
        } else {
            NearestColour n(palette, -1);
            transparent = n.IndexOfSlot(n.FindSlot(qRed(keyRgb), qGreen(keyRgb), qBlue(keyRgb)));
        }
    }
    out.palette = palette;
    out.indices = MapPixels(image, palette, mask, transparent, transparent, floydSteinberg);
    out.transparentIndex = transparent;
    return out;
}

std::unique_ptr<TGIFImage> BitmapToGIF(const TBitmap* bitmap)
{
    if (!bitmap)
        return nullptr;
    auto gif = std::make_unique<TGIFImage>();
    gif->ColorReduction = TGIFColorReduction::rmQuantizeWindows;
    gif->DitherMode = TGIFDitherMode::dmFloydSteinberg;
    gif->Assign(*bitmap);
    return gif;
}

void SaveAsGIF(const TBitmap* bitmap, const QString& fileName)
{
    std::unique_ptr<TGIFImage> gif = BitmapToGIF(bitmap);
    if (!gif)
        return;
    gif->SaveToFile(fileName);
}
