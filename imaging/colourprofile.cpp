#include "imaging/colourprofile.h"
#include "imaging/parallel.h"

#include <lcms2.h>

#include <algorithm>
#include <cstdlib>
#include <list>
#include <mutex>
#include <vector>

namespace colourprofile {

struct CmykRows::Transform {
    explicit Transform(cmsHTRANSFORM handle) : h(handle) {}
    ~Transform() { cmsDeleteTransform(h); }
    Transform(const Transform&) = delete;
    Transform& operator=(const Transform&) = delete;
    cmsHTRANSFORM h;
};

namespace {

using Handle = CmykRows::Transform;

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

// A transform to sRGB, or null where the profile is broken, does not fit the layout or
// changes nothing.
std::shared_ptr<Handle> MakeTransform(const QByteArray& icc, Layout layout)
{
    static std::once_flag quiet;
    std::call_once(quiet, [] { cmsSetLogErrorHandler(Quiet); });
    Profile in(cmsOpenProfileFromMem(icc.constData(), cmsUInt32Number(icc.size())));
    if (!in.h)
        return nullptr;
    const cmsColorSpaceSignature space = cmsGetColorSpace(in.h);
    cmsUInt32Number inFormat = 0, outFormat = TYPE_BGR_8;
    switch (layout) {
    case Layout::Bgr:
        inFormat = space == cmsSigRgbData ? TYPE_BGR_8 : space == cmsSigGrayData ? kGreyIn3 : 0;
        break;
    case Layout::Bgra:
        inFormat = space == cmsSigRgbData ? kPixel32 : space == cmsSigGrayData ? kGreyIn4 : 0;
        outFormat = kPixel32;
        break;
    case Layout::Cmyk:
    case Layout::CmykInverted:
        if (space == cmsSigCmykData)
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
    if (layout != Layout::Cmyk && layout != Layout::CmykInverted && ActsAsIdentity(t, inFormat))
        return nullptr;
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
    recent.push_front({icc, layout, made});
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
        cmsDoTransform(t->h, table.data(), table.data(), cmsUInt32Number(table.size()));
        image.setColorTable(table);
        return true;
    }
    const int w = image.width(), h = image.height();
    const qsizetype stride = image.bytesPerLine();
    uchar* bits = image.bits();
    parallel::RunParts(parallel::WorkerCount(int64_t(w) * h), [&](int part, int parts) {
        const int y0 = int(int64_t(h) * part / parts), y1 = int(int64_t(h) * (part + 1) / parts);
        uchar* rows = bits + y0 * stride;
        cmsDoTransformLineStride(t->h, rows, rows, cmsUInt32Number(w), cmsUInt32Number(y1 - y0),
                                 cmsUInt32Number(stride), cmsUInt32Number(stride), 0, 0);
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
