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
// cube is cut into 32 x 32 x 32 cells; each cell keeps, once first asked, only the
// entries that can be nearest to some colour inside it.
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
        offset_.assign(kCells, -1);
        count_.assign(kCells, 0);
        pool_.reserve(1 << 16);
    }

    bool Usable() const { return !index_.empty(); }

    // Position in the entry list (not the palette index) of the nearest entry.
    inline int FindSlot(int r, int g, int b)
    {
        const int cell = ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3);
        int off = offset_[cell];
        if (off < 0)
            off = Build(cell);
        const uint8_t* c = pool_.data() + off;
        const int n = count_[cell];
        int best = c[0];
        int dr = r - r_[best], dg = g - g_[best], db = b - b_[best];
        int bestD = dr * dr + dg * dg + db * db;
        for (int k = 1; k < n; ++k) {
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
    static constexpr int kCells = 32 * 32 * 32;

    int Build(int cell)
    {
        const int lo[3] = {(cell >> 10) << 3, ((cell >> 5) & 31) << 3, (cell & 31) << 3};
        const int n = int(index_.size());
        std::vector<int> dmin(n);
        int threshold = INT_MAX;
        for (int s = 0; s < n; ++s) {
            const int v[3] = {r_[s], g_[s], b_[s]};
            int mn = 0, mx = 0;
            for (int ch = 0; ch < 3; ++ch) {
                const int a = lo[ch], z = lo[ch] + 7;
                const int below = v[ch] < a ? a - v[ch] : (v[ch] > z ? v[ch] - z : 0);
                const int far = std::max(std::abs(v[ch] - a), std::abs(v[ch] - z));
                mn += below * below;
                mx += far * far;
            }
            dmin[s] = mn;
            threshold = std::min(threshold, mx);
        }
        const int off = int(pool_.size());
        // Slots in ascending order, so equal distances resolve to the lowest index.
        for (int s = 0; s < n; ++s)
            if (dmin[s] <= threshold)
                pool_.push_back(uint8_t(s));
        offset_[cell] = off;
        count_[cell] = uint16_t(pool_.size() - size_t(off));
        return off;
    }

    std::vector<uint8_t> index_;
    std::vector<int> r_, g_, b_;
    std::vector<int> offset_;
    std::vector<uint16_t> count_;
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

inline void Unmorton(uint32_t code, int& r, int& g, int& b)
{
    r = g = b = 0;
    for (int bit = 0; bit < 8; ++bit) {
        r |= int((code >> (3 * bit + 2)) & 1) << bit;
        g |= int((code >> (3 * bit + 1)) & 1) << bit;
        b |= int((code >> (3 * bit)) & 1) << bit;
    }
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

QVector<QRgb> OctreePalette(const QImage& image, const QByteArray& mask, int colours)
{
    const int w = image.width(), h = image.height();
    const uint32_t* spread = Morton().spread;

    // Histogram of the picture's colours at full precision, in octree order.
    std::vector<uint32_t> keys;
    keys.reserve(size_t(w) * h);
    for (int y = 0; y < h; ++y) {
        const QRgb* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        const char* mr = mask.isEmpty() ? nullptr : mask.constData() + qsizetype(y) * w;
        for (int x = 0; x < w; ++x)
            if (!mr || !mr[x])
                keys.push_back((spread[qRed(row[x])] << 2) | (spread[qGreen(row[x])] << 1) | spread[qBlue(row[x])]);
    }
    if (keys.empty() || colours <= 0)
        return {};
    SortKeys(keys);

    // Prefix sums over the distinct colours give any node's count, mean and error at once.
    std::vector<uint32_t> codes;
    std::vector<int64_t> pc{0}, pr{0}, pg{0}, pb{0};
    std::vector<double> psq{0.0};
    for (size_t i = 0; i < keys.size();) {
        size_t j = i + 1;
        while (j < keys.size() && keys[j] == keys[i])
            ++j;
        int r, g, b;
        Unmorton(keys[i], r, g, b);
        const int64_t n = int64_t(j - i);
        codes.push_back(keys[i]);
        pc.push_back(pc.back() + n);
        pr.push_back(pr.back() + n * r);
        pg.push_back(pg.back() + n * g);
        pb.push_back(pb.back() + n * b);
        psq.push_back(psq.back() + double(n) * double(r * r + g * g + b * b));
        i = j;
    }
    keys.clear();
    keys.shrink_to_fit();

    auto sse = [&](int lo, int hi) {
        const double n = double(pc[hi] - pc[lo]);
        const double sr = double(pr[hi] - pr[lo]), sg = double(pg[hi] - pg[lo]), sb = double(pb[hi] - pb[lo]);
        return (psq[hi] - psq[lo]) - (sr * sr + sg * sg + sb * sb) / n;
    };
    struct Node {
        int lo, hi, level;
        double gain;
        std::vector<std::pair<int, int>> children;
        bool operator<(const Node& o) const { return gain < o.gain; }
    };
    // Splits a node's run by the next three bits of its codes; a node with one child
    // is the same colours one level down, so it descends until it branches.
    auto makeNode = [&](int lo, int hi, int level) {
        Node node{lo, hi, level, 0.0, {}};
        while (node.level < 8) {
            node.children.clear();
            const int shift = 24 - 3 * (node.level + 1);
            for (int pos = lo; pos < hi;) {
                const uint32_t limit = ((codes[pos] >> shift) + 1) << shift;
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
            return node;
        }
        double split = 0.0;
        for (auto [a, b] : node.children)
            split += sse(a, b);
        node.gain = sse(lo, hi) - split;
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
        const int64_t c = pc[n.hi] - pc[n.lo];
        out.append(qRgb(int((pr[n.hi] - pr[n.lo] + c / 2) / c), int((pg[n.hi] - pg[n.lo] + c / 2) / c),
                        int((pb[n.hi] - pb[n.lo] + c / 2) / c)));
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
