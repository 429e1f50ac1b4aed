#include "imaging/orientation.h"
#include "imaging/errors.h"
#include "imaging/largebuffer.h"
#include "imaging/parallel.h"

#include <algorithm>
#include <system_error>
#include <cstring>
#include <vector>

namespace {

constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kShortType = 3;

// A 2 x 2 matrix of 0 and +-1 that takes upright coordinates (centred) to stored ones.
struct Matrix {
    int a, b, c, d;
};

Matrix MatrixOf(OrientationMap m)
{
    const int sx = m.flipX ? -1 : 1, sy = m.flipY ? -1 : 1;
    return m.transpose ? Matrix{0, sy, sx, 0} : Matrix{sx, 0, 0, sy};
}

Matrix Multiply(Matrix p, Matrix q)
{
    return {p.a * q.a + p.b * q.c, p.a * q.b + p.b * q.d, p.c * q.a + p.d * q.c, p.c * q.b + p.d * q.d};
}

struct TiffReader {
    const uchar* p;
    size_t size;
    bool big;
    uint16_t U16(size_t at) const { return big ? uint16_t(p[at] << 8 | p[at + 1]) : uint16_t(p[at + 1] << 8 | p[at]); }
    uint32_t U32(size_t at) const
    {
        return big ? uint32_t(p[at]) << 24 | uint32_t(p[at + 1]) << 16 | uint32_t(p[at + 2]) << 8 | p[at + 3]
                   : uint32_t(p[at + 3]) << 24 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 1]) << 8 | p[at];
    }
};

// Where the orientation's value sits in TIFF-structured data, or 0 (never a valid place).
size_t OrientationValueAt(const uchar* data, size_t size, bool& big)
{
    if (!data || size < 8)
        return 0;
    if (data[0] == 'I' && data[1] == 'I')
        big = false;
    else if (data[0] == 'M' && data[1] == 'M')
        big = true;
    else
        return 0;
    const TiffReader r{data, size, big};
    if (r.U16(2) != 42)
        return 0;
    const uint64_t ifd = r.U32(4);
    if (ifd < 8 || ifd + 2 > size)
        return 0;
    // A count larger than the data hold is read only as far as whole entries go.
    const uint64_t fit = (size - ifd - 2) / 12;
    const uint64_t count = std::min<uint64_t>(r.U16(size_t(ifd)), fit);
    for (uint64_t i = 0; i < count; ++i) {
        const size_t entry = size_t(ifd + 2 + i * 12);
        if (r.U16(entry) != kOrientationTag)
            continue;
        if (r.U16(entry + 2) != kShortType || r.U32(entry + 4) < 1)
            return 0;
        return entry + 8;
    }
    return 0;
}

size_t ExifPrefix(const uchar* data, size_t size)
{
    return size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0 ? 6 : 0;
}

template <int N>
inline void CopyPixel(uchar* d, const uchar* s)
{
    std::memcpy(d, s, N);
}

// The pixel loops, one per pixel size, so each copy is a single load and store.
template <int N>
void PutRows(QImage& out, QSize stored, OrientationMap m, int y, const uchar* const* rows, int count)
{
    const int W = out.width(), H = out.height();
    if (!m.transpose) {
        for (int i = 0; i < count; ++i) {
            uchar* d = out.scanLine(m.flipY ? H - 1 - (y + i) : y + i);
            const uchar* s = rows[i];
            if (!m.flipX) {
                std::memcpy(d, s, size_t(W) * N);
                continue;
            }
            d += size_t(W - 1) * N;
            for (int x = 0; x < W; ++x, s += N, d -= N)
                CopyPixel<N>(d, s);
        }
        return;
    }
    // Stored row y + i becomes upright column (y + i), mirrored by flipX; stored column x
    // becomes upright row x, mirrored by flipY. Each upright row gets the band's whole run
    // at once, and the run of a row a few ahead is fetched meanwhile: rows far apart in
    // memory defeat the processor's own look-ahead, and waiting on each line would
    // cost more than the copying.
    constexpr int kTile = 16, kAhead = 4;
    const qsizetype step = m.flipX ? -N : N;
    const int firstColumn = m.flipX ? W - 1 - y : y;
    uchar* const bits = out.bits();
    const qsizetype line = out.bytesPerLine();
    const qsizetype runStart = qsizetype(m.flipX ? firstColumn - (count - 1) : firstColumn) * N;
    const qsizetype runBytes = qsizetype(count) * N;
    auto upright = [&](int x) { return bits + line * (m.flipY ? H - 1 - x : x); };
    for (int x0 = 0; x0 < stored.width(); x0 += kTile) {
        const int x1 = std::min(stored.width(), x0 + kTile);
        for (int x = x0; x < x1; ++x) {
            if (x + kAhead < stored.width()) {
                const uchar* next = upright(x + kAhead) + runStart;
                for (qsizetype k = 0; k < runBytes; k += 64)
                    __builtin_prefetch(next + k, 1);
            }
            uchar* d = upright(x) + qsizetype(firstColumn) * N;
            const size_t from = size_t(x) * N;
            for (int i = 0; i < count; ++i, d += step)
                CopyPixel<N>(d, rows[i] + from);
        }
    }
}

// One-bit pictures (fax pages), bit by bit.
QImage OrientedBits(const QImage& stored, OrientationMap m)
{
    const QSize size = m.transpose ? stored.size().transposed() : stored.size();
    QImage out = NewLargeImage(size.width(), size.height(), stored.format());
    if (out.isNull())
        throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(size.width()).arg(size.height()));
    out.setColorTable(stored.colorTable());
    out.fill(0);
    const bool lsb = stored.format() == QImage::Format_MonoLSB;
    auto shift = [lsb](int x) { return lsb ? (x & 7) : 7 - (x & 7); };
    const uchar* const from = stored.constBits();
    const qsizetype fromLine = stored.bytesPerLine();
    for (int y = 0; y < size.height(); ++y) {
        uchar* row = out.scanLine(y);
        const int b = m.flipY ? size.height() - 1 - y : y;
        for (int x = 0; x < size.width(); ++x) {
            const int a = m.flipX ? size.width() - 1 - x : x;
            const int sx = m.transpose ? b : a, sy = m.transpose ? a : b;
            if ((from[fromLine * sy + (sx >> 3)] >> shift(sx)) & 1)
                row[x >> 3] |= uchar(1 << shift(x));
        }
    }
    return out;
}

} // namespace

OrientationMap MapOfOrientation(int orientation)
{
    switch (orientation) {
    case 2: return {false, true, false};
    case 3: return {false, true, true};
    case 4: return {false, false, true};
    case 5: return {true, false, false};
    case 6: return {true, true, false};
    case 7: return {true, true, true};
    case 8: return {true, false, true};
    default: return {};
    }
}

int ComposeOrientations(int first, int then)
{
    // An upright pixel of the result is found through `then` in the first upright
    // picture, and from there through `first` in the stored one.
    const Matrix m = Multiply(MatrixOf(MapOfOrientation(first)), MatrixOf(MapOfOrientation(then)));
    for (int o = 1; o <= 8; ++o) {
        const Matrix c = MatrixOf(MapOfOrientation(o));
        if (c.a == m.a && c.b == m.b && c.c == m.c && c.d == m.d)
            return o;
    }
    return 1;
}

QSize OrientedSize(QSize stored, int orientation)
{
    return OrientationSwapsSides(orientation) ? stored.transposed() : stored;
}

int TiffStructureOrientation(const uchar* data, size_t size)
{
    bool big = false;
    const size_t at = OrientationValueAt(data, size, big);
    if (at == 0)
        return 1;
    const int value = TiffReader{data, size, big}.U16(at);
    return value >= 1 && value <= 8 ? value : 1;
}

int ExifOrientation(const uchar* data, size_t size)
{
    if (!data)
        return 1;
    const size_t skip = ExifPrefix(data, size);
    return TiffStructureOrientation(data + skip, size - skip);
}

bool SetExifOrientation(uchar* data, size_t size, int orientation)
{
    if (!data)
        return false;
    const size_t skip = ExifPrefix(data, size);
    bool big = false;
    const size_t at = OrientationValueAt(data + skip, size - skip, big);
    if (at == 0)
        return false;
    uchar* v = data + skip + at;
    v[big ? 0 : 1] = 0;
    v[big ? 1 : 0] = uchar(orientation);
    return true;
}

const uchar* WebPExifChunk(const uchar* data, size_t size, size_t& chunkSize)
{
    chunkSize = 0;
    if (!data || size < 12 || std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WEBP", 4) != 0)
        return nullptr;
    // Each step moves at least a chunk header forward, so the walk ends.
    size_t at = 12;
    while (at + 8 <= size) {
        const uint64_t length = uint32_t(data[at + 4]) | uint32_t(data[at + 5]) << 8 | uint32_t(data[at + 6]) << 16 |
                                uint32_t(data[at + 7]) << 24;
        if (length > size - at - 8)
            return nullptr;
        if (std::memcmp(data + at, "EXIF", 4) == 0) {
            chunkSize = size_t(length);
            return data + at + 8;
        }
        at += 8 + size_t(length) + (length & 1);
    }
    return nullptr;
}

OrientedRowWriter::OrientedRowWriter(QImage& upright, QSize stored, int orientation)
    : upright_(upright), stored_(stored), map_(MapOfOrientation(orientation)), bytesPerPixel_(upright.depth() / 8)
{
}

void OrientedRowWriter::Put(int y, const uchar* const* rows, int count)
{
    switch (bytesPerPixel_) {
    case 1: PutRows<1>(upright_, stored_, map_, y, rows, count); break;
    case 2: PutRows<2>(upright_, stored_, map_, y, rows, count); break;
    case 3: PutRows<3>(upright_, stored_, map_, y, rows, count); break;
    case 4: PutRows<4>(upright_, stored_, map_, y, rows, count); break;
    case 8: PutRows<8>(upright_, stored_, map_, y, rows, count); break;
    default: break;
    }
}

QImage OrientedImage(const QImage& stored, int orientation)
{
    if (stored.isNull() || orientation < 2 || orientation > 8)
        return stored;
    const OrientationMap m = MapOfOrientation(orientation);
    const int bytes = stored.depth() / 8;
    if (stored.depth() % 8 != 0 || (bytes != 1 && bytes != 2 && bytes != 3 && bytes != 4 && bytes != 8))
        return OrientedBits(stored, m);
    const QSize size = OrientedSize(stored.size(), orientation);
    QImage out = NewLargeImage(size.width(), size.height(), stored.format());
    if (out.isNull())
        throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(size.width()).arg(size.height()));
    out.setColorTable(stored.colorTable());
    out.setDotsPerMeterX(m.transpose ? stored.dotsPerMeterY() : stored.dotsPerMeterX());
    out.setDotsPerMeterY(m.transpose ? stored.dotsPerMeterX() : stored.dotsPerMeterY());
    // Parts of stored rows land in parts of the result that do not overlap.
    const int parts = parallel::WorkerCount(int64_t(stored.width()) * stored.height());
    parallel::RunParts(parts, [&](int part, int count) {
        OrientedRowWriter writer(out, stored.size(), orientation);
        const int from = int(int64_t(stored.height()) * part / count);
        const int to = int(int64_t(stored.height()) * (part + 1) / count);
        constexpr int kBatch = 64;
        const uchar* rows[kBatch];
        for (int y = from; y < to; y += kBatch) {
            const int n = std::min(kBatch, to - y);
            for (int i = 0; i < n; ++i)
                rows[i] = stored.constScanLine(y + i);
            writer.Put(y, rows, n);
        }
    });
    return out;
}

OrientedBandPipe::OrientedBandPipe(QImage& upright, QSize stored, int orientation, int bandRows, size_t rowBytes,
                                   Prepare prepare)
    : writer_(upright, stored, orientation), prepare_(std::move(prepare)), bandRows_(bandRows), rowBytes_(rowBytes)
{
    const bool twoThreads = parallel::WorkerCount(int64_t(stored.width()) * stored.height()) > 1;
    for (int b = 0; b < (twoThreads ? 2 : 1); ++b)
        buffers_[b].resize(size_t(bandRows) * rowBytes);
    if (!twoThreads)
        return;
    try {
        thread_ = std::thread(&OrientedBandPipe::Work, this);
    } catch (const std::system_error&) {
        buffers_[1] = {};
    }
}

OrientedBandPipe::~OrientedBandPipe()
{
    if (!thread_.joinable())
        return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void OrientedBandPipe::Put(int buffer, int y, int count)
{
    if (prepare_)
        prepare_(buffers_[buffer].data(), count);
    std::vector<const uchar*> rows(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        rows[size_t(i)] = buffers_[buffer].data() + size_t(i) * rowBytes_;
    writer_.Put(y, rows.data(), count);
}

void OrientedBandPipe::Work()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || waiting_ >= 0; });
        if (waiting_ < 0)
            return;
        const int buffer = waiting_, y = waitingY_, count = waitingCount_;
        busy_ = true;
        lock.unlock();
        Put(buffer, y, count);
        lock.lock();
        busy_ = false;
        waiting_ = -1;
        changed_.notify_all();
    }
}

void OrientedBandPipe::Hand(int y, int count)
{
    if (!thread_.joinable()) {
        Put(0, y, count);
        return;
    }
    std::unique_lock lock(mutex_);
    // The other buffer is free once the band before this one is in place.
    changed_.wait(lock, [this] { return waiting_ < 0 && !busy_; });
    waiting_ = filling_;
    waitingY_ = y;
    waitingCount_ = count;
    filling_ = 1 - filling_;
    changed_.notify_all();
}

void OrientedBandPipe::Finish()
{
    if (!thread_.joinable())
        return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return waiting_ < 0 && !busy_; });
}
