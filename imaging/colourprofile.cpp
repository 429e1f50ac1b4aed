#include "imaging/colourprofile.h"
#include "imaging/parallel.h"

#include <QtEndian>
#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <list>
#include <mutex>
#include <vector>

namespace colourprofile {

// Most photos carry a matrix-shaper profile (Display P3, Adobe RGB): curves, a 3 x 3
// matrix and sRGB's curve, done here in integers at several times Little CMS's speed.
struct MatrixShaper {
    static constexpr int kOne = 1 << 14; // linear light 1.0
    static constexpr int kField = 21;
    static constexpr uint64_t kIndexMask = (uint64_t(1) << (kField - 2)) - 1;
    // What each level of red, green and blue adds to sRGB's linear red, green and blue:
    // the curve and the matrix in one lookup, the three sums side by side in one word so
    // that a pixel costs two additions. Each part is biased to be positive, so no sum
    // borrows from its neighbour, and every sum carries the same bias.
    uint64_t part[3][256];
    int bias = 0;
    // A sum at a quarter step to sRGB's level. Only as long as the profile's sums reach,
    // so that it stays in the first-level cache and no index needs clamping.
    std::vector<uint8_t> out;
};

struct SrgbRows::Transform {
    explicit Transform(cmsHTRANSFORM handle) : h(handle) {}
    ~Transform() { cmsDeleteTransform(h); }
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;
    cmsHTRANSFORM h;
    std::unique_ptr<MatrixShaper> fast;
};

namespace {

using Handle = SrgbRows::Transform;

// How the pixels lie in memory: the bitmaps' 24- and 32-bit rows, and JPEG's CMYK rows.
enum class Layout { Bgr, Bgra, Cmyk, CmykInverted };

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr cmsUInt32Number kPixel32 = TYPE_BGRA_8;
#else
constexpr cmsUInt32Number kPixel32 = TYPE_ARGB_8;
#endif
// A grey profile reads the first of the (equal) colour bytes and skips the rest.
constexpr cmsUInt32Number kGreyIn3 = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(2);
constexpr cmsUInt32Number kGreyIn4 = COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(3);

void Quiet(cmsContext, cmsUInt32Number, const char*) {}

struct Profile {
    explicit Profile(cmsHPROFILE p) : h(p) {}
    ~Profile()
    {
        if (h)
            cmsCloseProfile(h);
    }
    Profile(const Profile&) = delete;
    Profile& operator=(const Profile&) = delete;
    cmsHPROFILE h;
};

// Whether the transform leaves every colour of a coarse grid (or the grey ramp) within one
// level: such a profile is sRGB under another name, and converting would only cost time.
bool ActsAsIdentity(cmsHTRANSFORM t, cmsUInt32Number inFormat)
{
    const bool grey = T_COLORSPACE(inFormat) == PT_GRAY;
    const int bytes = T_CHANNELS(inFormat) + T_EXTRA(inFormat);
    std::vector<unsigned char> in, out;
    if (grey) {
        for (int v = 0; v < 256; ++v)
            for (int i = 0; i < bytes; ++i)
                in.push_back(i < 3 ? uchar(v) : 255);
    } else {
        const int steps[] = {0, 16, 48, 96, 128, 160, 208, 240, 255};
        for (int r : steps)
            for (int g : steps)
                for (int b : steps) {
                    in.insert(in.end(), {uchar(b), uchar(g), uchar(r)});
                    if (bytes == 4)
                        in.push_back(255);
                }
    }
    out = in;
    cmsDoTransform(t, in.data(), out.data(), cmsUInt32Number(in.size() / size_t(bytes)));
    for (size_t i = 0; i < in.size(); ++i)
        if (i % size_t(bytes) < 3 && std::abs(int(in[i]) - int(out[i])) > 1)
            return false;
    return true;
}

bool Invert(const double a[3][3], double inv[3][3])
{
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    if (!std::isfinite(det) || std::abs(det) < 1e-9)
        return false;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
            inv[r][c] = (a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1]) / det;
        }
    return true;
}

// Columns of the profile's colorants (D50, as profiles store them).
bool Colorants(cmsHPROFILE p, double m[3][3])
{
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
        const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, tags[c]));
        if (!xyz)
            return false;
        m[0][c] = xyz->X;
        m[1][c] = xyz->Y;
        m[2][c] = xyz->Z;
        for (int r = 0; r < 3; ++r)
            if (!std::isfinite(m[r][c]) || std::abs(m[r][c]) > 4)
                return false;
    }
    return true;
}

// The integer road for an RGB profile that Little CMS would also read as curves and a
// matrix (no lookup tables for the perceptual intent); null for any other.
std::unique_ptr<MatrixShaper> MakeMatrixShaper(cmsHPROFILE p)
{
    if (cmsUInt32Number(cmsGetColorSpace(p)) != cmsUInt32Number(cmsSigRgbData) || !cmsIsMatrixShaper(p) || cmsIsTag(p, cmsSigAToB0Tag) ||
        cmsIsTag(p, cmsSigDToB0Tag))
        return nullptr;
    double src[3][3], srgb[3][3], toSrgb[3][3];
    Profile reference(cmsCreate_sRGBProfile());
    if (!Colorants(p, src) || !Colorants(reference.h, srgb) || !Invert(srgb, toSrgb))
        return nullptr;
    constexpr int one = MatrixShaper::kOne;
    double m[3][3];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            m[r][c] = 0;
            for (int k = 0; k < 3; ++k)
                m[r][c] += toSrgb[r][k] * src[k][c];
            if (std::abs(m[r][c]) >= 2)
                return nullptr; // a gamut far wider than any camera's
        }
    }
    // Each level's share of each sum, in fixed point.
    long share[3][3][256]; // [out][in][level]
    const cmsTagSignature curves[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
        const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(p, curves[c]));
        if (!curve)
            return nullptr;
        for (int v = 0; v < 256; ++v) {
            const double linear = double(cmsEvalToneCurveFloat(curve, cmsFloat32Number(v / 255.0)));
            if (!std::isfinite(linear))
                return nullptr;
            for (int r = 0; r < 3; ++r)
                share[r][c][v] = std::lround(std::clamp(linear, 0.0, 1.0) * m[r][c] * one);
        }
    }
    long least[3][3], lowest[3] = {}, highest[3] = {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            const auto [lo, hi] = std::minmax_element(share[r][c], share[r][c] + 256);
            least[r][c] = *lo;
            lowest[r] += *lo;
            highest[r] += *hi;
        }
    long bias = 0, top = 0;
    for (int r = 0; r < 3; ++r)
        bias = std::max(bias, -lowest[r]);
    for (int r = 0; r < 3; ++r)
        top = std::max(top, highest[r] + bias);
    if (top >= (long(1) << MatrixShaper::kField))
        return nullptr;
    auto f = std::make_unique<MatrixShaper>();
    f->bias = int(bias);
    for (int c = 0; c < 3; ++c)
        for (int v = 0; v < 256; ++v) {
            uint64_t word = 0;
            for (int r = 0; r < 3; ++r) {
                // The red part also carries what brings this sum's bias to the common one.
                const long offset = -least[r][c] + (c == 0 ? bias + lowest[r] : 0);
                word |= uint64_t(share[r][c][v] + offset) << (MatrixShaper::kField * r);
            }
            f->part[c][v] = word;
        }
    f->out.resize(size_t(top >> 2) + 1);
    for (size_t i = 0; i < f->out.size(); ++i) {
        const double v = (4.0 * double(i) + 1.5 - double(bias)) / one;
        const double encoded = v <= 0.0031308 ? v * 12.92 : 1.055 * std::pow(std::min(v, 1.0), 1 / 2.4) - 0.055;
        f->out[i] = uint8_t(std::lround(std::clamp(encoded, 0.0, 1.0) * 255));
    }
    return f;
}

// Blue, green, red bytes first in each pixel of step bytes; the rest is left alone.
template <int Step>
void RunMatrixShaper(const MatrixShaper& f, uchar* p, int width)
{
    constexpr int field = MatrixShaper::kField;
    constexpr uint64_t mask = MatrixShaper::kIndexMask;
    const uint64_t* red = f.part[0];
    const uint64_t* green = f.part[1];
    const uint64_t* blue = f.part[2];
    const uint8_t* out = f.out.data();
    auto sumOf = [&](uint32_t b, uint32_t g, uint32_t r) { return red[r] + green[g] + blue[b]; };
    auto redOf = [&](uint64_t sum) { return uint32_t(out[(sum >> 2) & mask]); };
    auto greenOf = [&](uint64_t sum) { return uint32_t(out[(sum >> (field + 2)) & mask]); };
    auto blueOf = [&](uint64_t sum) { return uint32_t(out[sum >> (2 * field + 2)]); };
    // Bytes in, whole words out: the loads are cheap, packing saves the narrow stores.
    int x = 0;
    if constexpr (Step == 4) {
        for (; x < width; ++x, p += 4) {
            const uint64_t sum = sumOf(p[0], p[1], p[2]);
            qToLittleEndian<uint32_t>(blueOf(sum) | greenOf(sum) << 8 | redOf(sum) << 16 | uint32_t(p[3]) << 24, p);
        }
    } else {
        // Four pixels are three words.
        for (; x + 4 <= width; x += 4, p += 12) {
            const uint64_t s0 = sumOf(p[0], p[1], p[2]);
            const uint64_t s1 = sumOf(p[3], p[4], p[5]);
            const uint64_t s2 = sumOf(p[6], p[7], p[8]);
            const uint64_t s3 = sumOf(p[9], p[10], p[11]);
            const uint64_t lo = blueOf(s0) | greenOf(s0) << 8 | redOf(s0) << 16 | uint64_t(blueOf(s1)) << 24 |
                                uint64_t(greenOf(s1)) << 32 | uint64_t(redOf(s1)) << 40 | uint64_t(blueOf(s2)) << 48 |
                                uint64_t(greenOf(s2)) << 56;
            const uint32_t hi = redOf(s2) | blueOf(s3) << 8 | greenOf(s3) << 16 | redOf(s3) << 24;
            qToLittleEndian(lo, p);
            qToLittleEndian(hi, p + 8);
        }
        for (; x < width; ++x, p += 3) {
            const uint64_t sum = sumOf(p[0], p[1], p[2]);
            p[0] = uchar(blueOf(sum));
            p[1] = uchar(greenOf(sum));
            p[2] = uchar(redOf(sum));
        }
    }
}

void ConvertRows(const Handle& t, uchar* rows, int width, int height, qsizetype stride, int step)
{
    if (!t.fast) {
        cmsDoTransformLineStride(t.h, rows, rows, cmsUInt32Number(width), cmsUInt32Number(height),
                                 cmsUInt32Number(stride), cmsUInt32Number(stride), 0, 0);
        return;
    }
    for (int y = 0; y < height; ++y, rows += stride) {
        if (step == 3)
            RunMatrixShaper<3>(*t.fast, rows, width);
        else
            RunMatrixShaper<4>(*t.fast, rows, width);
    }
}

// A transform to sRGB, or null where the profile is broken, does not fit the layout or
// changes nothing.
std::shared_ptr<Handle> MakeTransform(const QByteArray& icc, Layout layout)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { cmsSetLogErrorHandler(Quiet); });
    Profile in(cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size())));
    if (!in.h)
        return nullptr;
    // As a number: a file may name a colour space the enumeration lacks.
    const cmsUInt32Number space = cmsGetColorSpace(in.h);
    constexpr cmsUInt32Number rgb = cmsSigRgbData, grey = cmsSigGrayData, cmyk = cmsSigCmykData;
    cmsUInt32Number inFormat = 0, outFormat = TYPE_BGR_8;
    switch (layout) {
    case Layout::Bgr:
        inFormat = space == rgb ? TYPE_BGR_8 : space == grey ? kGreyIn3 : 0;
        break;
    case Layout::Bgra:
        inFormat = space == rgb ? kPixel32 : space == grey ? kGreyIn4 : 0;
        outFormat = kPixel32;
        break;
    case Layout::Cmyk:
    case Layout::CmykInverted:
        if (space == cmyk)
            inFormat = layout == Layout::Cmyk ? TYPE_CMYK_8 : TYPE_CMYK_8_REV;
        break;
    }
    if (inFormat == 0)
        return nullptr;
    Profile srgb(cmsCreate_sRGBProfile());
    // Without cmsFLAGS_COPY_ALPHA the fourth byte of 32-bit pixels is neither read nor
    // written, so alpha survives the in-place conversion.
    cmsHTRANSFORM t = cmsCreateTransform(in.h, inFormat, srgb.h, outFormat, INTENT_PERCEPTUAL, 0);
    if (!t)
        return nullptr;
    auto handle = std::make_shared<Handle>(t);
    if (layout != Layout::Cmyk && layout != Layout::CmykInverted) {
        if (ActsAsIdentity(t, inFormat))
            return nullptr;
        // The integer road reads blue, green, red as the first bytes of each pixel.
        if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN || layout == Layout::Bgr)
            handle->fast = MakeMatrixShaper(in.h);
    }
    return handle;
}

// Photos of one camera share a profile: its transform is made once.
std::shared_ptr<Handle> CachedTransform(const QByteArray& icc, Layout layout)
{
    struct Entry {
        QByteArray icc;
        Layout layout;
        std::shared_ptr<Handle> transform;
    };
    static std::mutex mutex;
    static std::list<Entry> recent;
    constexpr size_t kKept = 8;
    {
        std::lock_guard lock(mutex);
        for (auto it = recent.begin(); it != recent.end(); ++it)
            if (it->layout == layout && it->icc == icc) {
                recent.splice(recent.begin(), recent, it);
                return it->transform;
            }
    }
    std::shared_ptr<Handle> made = MakeTransform(icc, layout);
    std::lock_guard lock(mutex);
    // A copy of its own: the caller's bytes may be raw data the reader frees later.
    recent.push_front({QByteArray(icc.constData(), icc.size()), layout, made});
    if (recent.size() > kKept)
        recent.pop_back();
    return made;
}

cmsToneCurve* SrgbCurve()
{
    const cmsFloat64Number p[5] = {2.4, 1 / 1.055, 0.055 / 1.055, 1 / 12.92, 0.04045};
    return cmsBuildParametricToneCurve(nullptr, 4, p);
}

QByteArray RgbProfileBytes(const cmsCIExyY& white, const cmsCIExyYTRIPLE& primaries, cmsToneCurve* curve)
{
    if (!curve)
        return {};
    cmsToneCurve* curves[3] = {curve, curve, curve};
    Profile p(cmsCreateRGBProfile(&white, &primaries, curves));
    cmsFreeToneCurve(curve);
    cmsUInt32Number size = 0;
    if (!p.h || !cmsSaveProfileToMem(p.h, nullptr, &size) || size == 0)
        return {};
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    if (!cmsSaveProfileToMem(p.h, bytes.data(), &size))
        return {};
    return bytes;
}

constexpr cmsCIExyY kD65 = {0.3127, 0.3290, 1.0};
constexpr cmsCIExyYTRIPLE kSrgbPrimaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};

} // namespace

bool ConvertToSrgb(QImage& image, const QByteArray& icc)
{
    if (icc.isEmpty() || icc.size() > kMaxProfileBytes || image.isNull())
        return false;
    const QImage::Format format = image.format();
    Layout layout;
    if (format == QImage::Format_BGR888)
        layout = Layout::Bgr;
    else if (format == QImage::Format_RGB32 || format == QImage::Format_ARGB32 || format == QImage::Format_Indexed8)
        layout = Layout::Bgra;
    else
        return false;
    std::shared_ptr<Handle> t = CachedTransform(icc, layout);
    if (!t)
        return false;
    if (format == QImage::Format_Indexed8) {
        QVector<QRgb> table = image.colorTable();
        ConvertRows(*t, reinterpret_cast<uchar*>(table.data()), int(table.size()), 1, table.size() * 4, 4);
        image.setColorTable(table);
        return true;
    }
    const int w = image.width(), h = image.height();
    const qsizetype stride = image.bytesPerLine();
    uchar* bits = image.bits();
    parallel::RunParts(parallel::WorkerCount(int64_t(w) * h), [&](int part, int parts) {
        const int y0 = int(int64_t(h) * part / parts), y1 = int(int64_t(h) * (part + 1) / parts);
        ConvertRows(*t, bits + y0 * stride, w, y1 - y0, stride, layout == Layout::Bgr ? 3 : 4);
    });
    return true;
}

QByteArray ProfileFromGammaChroma(double fileGamma, const double* chroma)
{
    cmsCIExyY white = kD65;
    cmsCIExyYTRIPLE primaries = kSrgbPrimaries;
    if (chroma) {
        for (int i = 0; i < 8; ++i)
            if (!(chroma[i] >= 0 && chroma[i] <= 1) || (i % 2 == 1 && chroma[i] <= 0))
                return {};
        white = {chroma[0], chroma[1], 1.0};
        primaries = {{chroma[2], chroma[3], 1.0}, {chroma[4], chroma[5], 1.0}, {chroma[6], chroma[7], 1.0}};
    }
    if (fileGamma < 0 || (fileGamma > 0 && (fileGamma < 0.05 || fileGamma > 10)))
        return {};
    if (fileGamma == 0 && !chroma)
        return {};
    // Many writers tag plain sRGB pictures with gamma 1/2.2 and sRGB's chromaticities; the
    // pure power curve would darken their shadows by several levels, which they never meant.
    bool srgbChroma = true;
    const double srgb[8] = {0.3127, 0.3290, 0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    for (int i = 0; chroma && i < 8; ++i)
        srgbChroma = srgbChroma && std::abs(chroma[i] - srgb[i]) < 0.0015;
    if (srgbChroma && (fileGamma == 0 || std::abs(fileGamma * 2.2 - 1) < 0.01))
        return {};
    return RgbProfileBytes(white, primaries, fileGamma > 0 ? cmsBuildGamma(nullptr, 1 / fileGamma) : SrgbCurve());
}

QByteArray ProfileFromCodePoints(int primaries, int transfer)
{
    cmsCIExyY white = kD65;
    cmsCIExyYTRIPLE p = kSrgbPrimaries;
    switch (primaries) {
    case 1: case 2: break; // BT.709 (sRGB's), unspecified
    case 5: p = {{0.64, 0.33, 1.0}, {0.29, 0.60, 1.0}, {0.15, 0.06, 1.0}}; break;
    case 6: case 7: p = {{0.630, 0.340, 1.0}, {0.310, 0.595, 1.0}, {0.155, 0.070, 1.0}}; break;
    case 9: p = {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}}; break;
    case 11: white = {0.314, 0.351, 1.0}; [[fallthrough]];
    case 12: p = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}}; break;
    default: return {};
    }
    cmsToneCurve* curve = nullptr;
    switch (transfer) {
    // The BT.709 family is shown as sRGB, as browsers do: stills tagged so were made for sRGB screens.
    case 1: case 2: case 6: case 13: case 14: case 15:
        if (primaries == 1 || primaries == 2)
            return {};
        curve = SrgbCurve();
        break;
    case 4: curve = cmsBuildGamma(nullptr, 2.2); break;
    case 5: curve = cmsBuildGamma(nullptr, 2.8); break;
    case 8: curve = cmsBuildGamma(nullptr, 1.0); break;
    default: return {}; // PQ, HLG and the rest need tone mapping
    }
    return RgbProfileBytes(white, p, curve);
}

std::shared_ptr<const SrgbRows> SrgbRows::For(const QByteArray& icc, QImage::Format format)
{
    if (icc.isEmpty() || icc.size() > kMaxProfileBytes)
        return nullptr;
    if (format != QImage::Format_BGR888 && format != QImage::Format_RGB32 && format != QImage::Format_ARGB32)
        return nullptr;
    const bool bgr = format == QImage::Format_BGR888;
    std::shared_ptr<Transform> t = CachedTransform(icc, bgr ? Layout::Bgr : Layout::Bgra);
    return t ? std::make_shared<const SrgbRows>(std::move(t), bgr ? 3 : 4) : nullptr;
}

void SrgbRows::Convert(unsigned char* firstRow, int width, int rows, qsizetype stride) const
{
    ConvertRows(*transform_, firstRow, width, rows, stride, step_);
}

SrgbRowPipe::SrgbRowPipe(std::shared_ptr<const SrgbRows> rows, unsigned char* first, int width, qsizetype stride,
                         int64_t pixels)
    : rows_(std::move(rows)), first_(first), width_(width), stride_(stride)
{
    if (parallel::WorkerCount(pixels) < 2)
        return;
    try {
        thread_ = std::jthread([this](std::stop_token stop) { Work(stop); });
    } catch (const std::system_error&) {
        // Converted as the rows come.
    }
}

void SrgbRowPipe::Convert(int from, int to) const
{
    rows_->Convert(first_ + from * stride_, width_, to - from, stride_);
}

void SrgbRowPipe::Work(std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    while (changed_.wait(lock, stop, [this] { return written_ > converted_; })) {
        const int from = converted_, to = written_;
        lock.unlock();
        Convert(from, to);
        lock.lock();
        converted_ = to;
        changed_.notify_all();
    }
}

void SrgbRowPipe::Written(int count)
{
    if (!thread_.joinable()) {
        if (count > converted_)
            Convert(converted_, count);
        converted_ = std::max(converted_, count);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        if (count <= written_)
            return;
        written_ = count;
    }
    changed_.notify_all();
}

void SrgbRowPipe::Finish()
{
    if (!thread_.joinable())
        return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return converted_ == written_; });
}

std::shared_ptr<const CmykRows> CmykRows::For(const QByteArray& icc, bool inverted)
{
    if (icc.isEmpty() || icc.size() > kMaxProfileBytes)
        return nullptr;
    std::shared_ptr<Transform> t = CachedTransform(icc, inverted ? Layout::CmykInverted : Layout::Cmyk);
    return t ? std::make_shared<const CmykRows>(std::move(t)) : nullptr;
}

void CmykRows::Convert(const unsigned char* cmyk, unsigned char* bgr, int width) const
{
    cmsDoTransform(transform_->h, cmyk, bgr, cmsUInt32Number(width));
}

} // namespace colourprofile
