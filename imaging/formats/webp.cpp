#include "imaging/formats/webp.h"
#include "imaging/formats/formatlist.h"
#include "imaging/formats/readerkit.h"
#include "imaging/colourprofile.h"
#include "imaging/orientation.h"
#include "imaging/prefetch.h"
#include "imaging/previewgraphic.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

GRAPHIC_CLASS_IMPL(TWebPGraphic, TAnimatedBitmap::StaticClass())

namespace {

[[noreturn]] void Fail(const QString& why) { throw EInvalidGraphic(QStringLiteral("WebP: %1").arg(why)); }

// VP8_STATUS_NOT_ENOUGH_DATA also stands for a decoder still suspended after its last byte, which
// DecodeStill maps to it.
QString StatusText(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return QStringLiteral("out of memory");
    case VP8_STATUS_INVALID_PARAM: return QStringLiteral("invalid parameter");
    case VP8_STATUS_BITSTREAM_ERROR: return QStringLiteral("the picture data are damaged");
    case VP8_STATUS_UNSUPPORTED_FEATURE: return QStringLiteral("a feature this decoder does not support");
    case VP8_STATUS_NOT_ENOUGH_DATA: return QStringLiteral("truncated file");
    default: return QStringLiteral("the picture could not be decoded (status %1)").arg(int(status));
    }
}

// The features must come from the same bytes, since they fix the size and layout of the memory the
// decoder writes into.
TBitmap DecodeStill(const uint8_t* bytes, size_t size, const WebPBitstreamFeatures& features, const QByteArray& icc,
                    int orientation)
{
    // Decoded straight into the bitmap's own store: blue-green-red(-alpha) rows.
    const bool alpha = features.has_alpha != 0;
    // In little-endian memory ARGB32 is blue, green, red, alpha with plain, not premultiplied,
    // alpha, which is what MODE_BGRA writes; BGR888 matches MODE_BGR. The two choices must change
    // together.
    QImage img = readerkit::NewImage("WebP", features.width, features.height,
                                     alpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        Fail(QStringLiteral("libwebp version mismatch"));
    config.options.use_threads = 1;
    config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
    // libwebp writes into the image and never frees it, so img must keep this very buffer until
    // the decoder is gone.
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = img.bits();
    // Qt pads rows to four bytes: five BGR pixels take 15 bytes but the stride is 16.
    config.output.u.RGBA.stride = int(img.bytesPerLine());
    config.output.u.RGBA.size = size_t(img.sizeInBytes());
    // Fed in pieces, so that a reading ahead the user has pressed past stops part way.
    struct IDecoderDeleter {
        void operator()(WebPIDecoder* d) const { WebPIDelete(d); }
    };
    // The decoder keeps pointers into config, which therefore has to outlive it.
    std::unique_ptr<WebPIDecoder, IDecoderDeleter> decoder(WebPIDecode(nullptr, 0, &config));
    if (!decoder)
        Fail(StatusText(VP8_STATUS_OUT_OF_MEMORY));
    // At most about sixteen rounds, and never pieces under 64 KiB: a file of 160000 bytes is fed
    // up to 65536, 131072 and then 160000.
    const size_t piece = std::max(size / 16, size_t(64) << 10);
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (size_t fed = 0; status == VP8_STATUS_SUSPENDED && fed < size;) {
        fed = std::min(size, fed + piece);
        // WebPIUpdate wants the whole buffer from its start each time, so fed is the running total
        // and not the size of the new piece.
        status = WebPIUpdate(decoder.get(), bytes, fed);
        if (status == VP8_STATUS_SUSPENDED)
            TPicturePrefetch::Checkpoint(double(fed) / double(size));
    }
    // The decoder goes first because it still refers to config.output. Freeing that buffer leaves
    // the pixels alone, as they are external memory.
    decoder.reset();
    WebPFreeDecBuffer(&config.output);
    // Everything was fed and the decoder still waits for more, so the file is cut short. Empty
    // input ends here too, as the loop never runs.
    if (status == VP8_STATUS_SUSPENDED)
        status = VP8_STATUS_NOT_ENOUGH_DATA;
    if (status != VP8_STATUS_OK)
        Fail(StatusText(status));
    colourprofile::ConvertToSrgb(img, icc);
    return readerkit::MakeBitmap(OrientedImage(img, orientation), alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit, alpha);
}

// Lets unique_ptr give the demuxer back to libwebp on every way out, a throw from Fail included.
struct DemuxDeleter {
    void operator()(WebPDemuxer* d) const { WebPDemuxDelete(d); }
};
struct AnimDecoderDeleter {
    void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// Returns the frames in playing order, each a full composed canvas with its own duration, not yet
// turned upright. loopCount is set from the file before any frame is decoded.
QVector<TAnimationFrame> DecodeAnimation(const uint8_t* bytes, size_t size, const QByteArray& icc, int& loopCount)
{
    // This only points at the bytes, which must stay in place while the demuxer and the decoder
    // are in use.
    const WebPData whole{bytes, size};
    // The canvas and frame count first: the animation decoder allocates its canvas as
    // soon as it is made.
    uint32_t width = 0, height = 0, count = 0;
    {
        std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&whole));
        if (!demux)
            Fail(QStringLiteral("the animation is damaged or cut short"));
        width = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_WIDTH);
        height = WebPDemuxGetI(demux.get(), WEBP_FF_CANVAS_HEIGHT);
        count = WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT);
        loopCount = int(WebPDemuxGetI(demux.get(), WEBP_FF_LOOP_COUNT));
    }
    if (count == 0)
        Fail(QStringLiteral("an animation without frames"));
    if (count > uint32_t(TAnimatedBitmap::kMaxFrames))
        Fail(QStringLiteral("%1 frames (at most %2)").arg(count).arg(TAnimatedBitmap::kMaxFrames));
    // The frame count belongs in the budget because all frames are held at once: 100 frames of
    // 1000 by 1000 pixels take 400 MB.
    CheckPixelBudget(width, height, 32, count);

    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options))
        Fail(QStringLiteral("libwebp version mismatch"));
    options.color_mode = MODE_BGRA;
    options.use_threads = 1;
    std::unique_ptr<WebPAnimDecoder, AnimDecoderDeleter> decoder(WebPAnimDecoderNew(&whole, &options));
    if (!decoder)
        Fail(QStringLiteral("the animation is damaged or cut short"));
    QVector<TAnimationFrame> frames;
    frames.reserve(int(count));
    // The decoder reports when each frame ends, counted from the start, so a duration is the
    // difference between neighbours: ends of 100, 250 and 300 ms give 100, 150 and 50.
    int previousEnd = 0;
    while (WebPAnimDecoderHasMoreFrames(decoder.get())) {
        uint8_t* canvas = nullptr;
        int end = 0;
        if (!WebPAnimDecoderGetNext(decoder.get(), &canvas, &end))
            Fail(QStringLiteral("frame %1 of the animation is damaged or cut short").arg(frames.size() + 1));
        // The canvas belongs to the decoder, which reuses it for the next frame, so each frame
        // needs its own copy.
        QImage img = readerkit::NewImage("WebP", width, height, QImage::Format_ARGB32);
        // The decoder's canvas has no padding between rows; the image's rows are found through
        // scanLine.
        const size_t row = size_t(width) * 4;
        for (uint32_t y = 0; y < height; ++y)
            std::memcpy(img.scanLine(int(y)), canvas + y * row, row);
        colourprofile::ConvertToSrgb(img, icc);
        frames.append({img, std::max(0, end - previousEnd)});
        previousEnd = end;
    }
    if (frames.isEmpty())
        Fail(QStringLiteral("an animation without frames"));
    return frames;
}

// The extended header's flag says whether an ICCP chunk is there, so plain files are not
// demuxed for nothing.
QByteArray ColourProfile(const uint8_t* bytes, size_t size)
{
    // The RIFF header fills bytes 0 to 11, the first chunk's tag 12 to 15 and its length 16 to 19,
    // so the flags are byte 20 and 21 bytes are the least that can be tested.
    constexpr uint8_t kIccFlag = 0x20;
    if (size < 21 || std::memcmp(bytes + 12, "VP8X", 4) != 0 || !(bytes[20] & kIccFlag))
        return {};
    const WebPData whole{bytes, size};
    std::unique_ptr<WebPDemuxer, DemuxDeleter> demux(WebPDemux(&whole));
    WebPChunkIterator chunk;
    // Chunk numbers start at 1. A file that cannot be demuxed counts as one without a profile, and
    // the iterator needs releasing only after a successful call.
    if (!demux || !WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk))
        return {};
    QByteArray icc;
    // An oversized profile is dropped and the picture still opens. The bytes are copied, since the
    // chunk points into memory the result should not depend on.
    if (chunk.chunk.size <= size_t(colourprofile::kMaxProfileBytes))
        icc = QByteArray(reinterpret_cast<const char*>(chunk.chunk.bytes), qsizetype(chunk.chunk.size));
    WebPDemuxReleaseChunkIterator(&chunk);
    return icc;
}

// The lossy planes as decoded, averaged down over blocks of side `block` (even): the stand-in
// skips the loop filter, the upsampling and the colour conversion at full size, which cost
// nearly half the decode (libwebp's own scaled output still does them all, and its scaler on
// top). For lossy pictures only.
QImage AveragedLossyPlanes(const uint8_t* bytes, size_t size, const WebPBitstreamFeatures& features, int block)
{
    const int width = features.width, height = features.height;
    // Odd sides round up: a width of 5 has 3 chroma columns.
    const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
    const bool alpha = features.has_alpha != 0;
    const size_t lumaSize = size_t(width) * size_t(height), chromaSize = size_t(chromaWidth) * size_t(chromaHeight);
    // One block holds Y, U, V and then alpha if present. At 640 by 480 that is 307200 + 2 * 76800
    // = 460800 bytes, or 768000 with alpha.
    std::unique_ptr<uint8_t[]> planes(new (std::nothrow) uint8_t[lumaSize * (alpha ? 2 : 1) + 2 * chromaSize]);
    if (!planes)
        Fail(QStringLiteral("out of memory"));
    uint8_t* const luma = planes.get();
    uint8_t* const u = luma + lumaSize;
    uint8_t* const v = u + chromaSize;
    uint8_t* const a = alpha ? v + chromaSize : nullptr;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config))
        Fail(QStringLiteral("libwebp version mismatch"));
    // The filter's seams are averaged away; the reconstruction runs beside the parsing.
    config.options.bypass_filtering = 1;
    config.options.use_threads = 1;
    config.output.colorspace = alpha ? MODE_YUVA : MODE_YUV;
    config.output.is_external_memory = 1;
    WebPYUVABuffer& out = config.output.u.YUVA;
    out.y = luma;
    out.y_stride = width;
    out.y_size = lumaSize;
    out.u = u;
    out.v = v;
    out.u_stride = out.v_stride = chromaWidth;
    out.u_size = out.v_size = chromaSize;
    out.a = a;
    out.a_stride = alpha ? width : 0;
    out.a_size = alpha ? lumaSize : 0;
    const VP8StatusCode decoded = WebPDecode(bytes, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (decoded != VP8_STATUS_OK)
        Fail(StatusText(decoded));

    // Each chroma sample covers two by two luma samples, so a block of `block` luma rows
    // and columns meets block / 2 whole chroma rows and columns.
    const int half = block / 2;
    // Columns and rows beyond the last whole block are left out: a width of 1003 with blocks of 4
    // gives 250 pixels and ignores 3 columns. The block must not exceed either side, or the result
    // would be empty.
    const int outWidth = width / block, outHeight = height / block;
    QImage img = readerkit::NewImage("WebP", outWidth, outHeight, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    // One total per source column, not per output pixel: addRows first sums downwards, then across
    // gathers neighbouring columns.
    std::vector<uint32_t> sumY(size_t(outWidth) * block), sumA(alpha ? sumY.size() : 0);
    std::vector<uint32_t> sumU(size_t(outWidth) * half), sumV(sumU.size());
    // Runs after the decode, adding to the wait: written in runs of 16 the compiler
    // vectorises.
    auto addRows = [](std::vector<uint32_t>& sum, const uint8_t* row, size_t stride, int rows) {
        uint32_t* __restrict out = sum.data();
        const size_t n = sum.size();
        // Each call starts from zero, so the vectors are reused for every output row.
        std::fill_n(out, n, 0u);
        for (int r = 0; r < rows; ++r, row += stride) {
            const uint8_t* __restrict in = row;
            size_t x = 0;
            for (; x + 16 <= n; x += 16)
                for (size_t k = 0; k < 16; ++k)
                    out[x + k] += in[x + k];
            // The columns left after the runs of 16: of 1000 columns, 992 are done above and 8
            // here.
            for (; x < n; ++x)
                out[x] += in[x];
        }
    };
    // Adds the n column totals under output pixel ox: for ox 3 and n 4, columns 12 to 15.
    auto across = [](const std::vector<uint32_t>& sum, int ox, int n) {
        uint32_t t = 0;
        for (int i = ox * n; i < ox * n + n; ++i)
            t += sum[size_t(i)];
        return t;
    };
    const float lumaArea = float(block) * float(block), chromaArea = float(half) * float(half);
    for (int oy = 0; oy < outHeight; ++oy) {
        // The cast on the first factor makes the whole offset a size_t product. With blocks of 4
        // and a width of 1000, output row 10 starts at byte 40000.
        addRows(sumY, luma + size_t(oy) * block * width, size_t(width), block);
        addRows(sumU, u + size_t(oy) * half * chromaWidth, size_t(chromaWidth), half);
        addRows(sumV, v + size_t(oy) * half * chromaWidth, size_t(chromaWidth), half);
        if (alpha)
            addRows(sumA, a + size_t(oy) * block * width, size_t(width), block);
        auto* dst = reinterpret_cast<QRgb*>(img.scanLine(oy));
        for (int ox = 0; ox < outWidth; ++ox) {
            // The limited-range BT.601 matrix the format's lossy coding uses.
            const float y = 1.164f * (float(across(sumY, ox, block)) / lumaArea - 16.f);
            // Chroma is stored around 128, which means no colour. A grey block with luma 235 gives
            // 1.164 * 219 = 254.9, rounded to 255 in all three channels; luma 16 gives 0.
            const float cb = float(across(sumU, ox, half)) / chromaArea - 128.f;
            const float cr = float(across(sumV, ox, half)) / chromaArea - 128.f;
            auto clamp = [](float c) { return std::clamp(int(c + 0.5f), 0, 255); };
            const int alphaValue = alpha ? clamp(float(across(sumA, ox, block)) / lumaArea) : 255;
            dst[ox] = qRgba(clamp(y + 1.596f * cr), clamp(y - 0.391f * cb - 0.813f * cr), clamp(y + 2.018f * cb),
                            alphaValue);
        }
    }
    return img;
}

} // namespace

std::unique_ptr<TGraphic> TWebPGraphic::QuickPreview(const QByteArray& data,
                                                     const std::function<QSize(int, int)>& drawnSize) const
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    WebPBitstreamFeatures features;
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WEBP")
        Fail(QStringLiteral("not a WebP picture"));
    const VP8StatusCode status = WebPGetFeatures(bytes, size_t(data.size()), &features);
    if (status != VP8_STATUS_OK)
        Fail(StatusText(status));
    CheckPixelBudget(features.width, features.height, 32);
    // A lossless picture has no cheaper road than its full decode, which the reading ahead
    // may well have under way.
    constexpr int kLossy = 1;
    if (features.has_animation || features.format != kLossy || !drawnSize)
        return nullptr;
    // The view sees it upright.
    size_t exifSize = 0;
    const uchar* exif = WebPExifChunk(bytes, size_t(data.size()), exifSize);
    const int orientation = ExifOrientation(exif, exifSize);
    const QSize upright = OrientedSize(QSize(features.width, features.height), orientation);
    QSize need = drawnSize(upright.width(), upright.height());
    if (OrientationSwapsSides(orientation))
        need.transpose();
    // Whole blocks of an even side, at least as many as the view's pixels; only worth it
    // when the view is well below the picture's size.
    const int block = std::min(features.width / std::max(1, need.width()), features.height / std::max(1, need.height())) & ~1;
    // Clearing the low bit turns a ratio of 1 into 0, so this covers any view needing more than
    // half the picture's width or height.
    if (block < 2)
        return nullptr;
    QImage img = AveragedLossyPlanes(bytes, size_t(data.size()), features, block);
    // Converting after the averaging touches only the reduced picture's pixels.
    colourprofile::ConvertToSrgb(img, ColourProfile(bytes, size_t(data.size())));
    return std::make_unique<TPreviewGraphic>(OrientedImage(img, orientation), upright.width(), upright.height());
}

// An extended header stores each side less one in 24 bits, width from byte 24 and height from byte
// 27. The height is read as four bytes from 26 with the lowest shifted out, hence the 30 bytes
// required; stored bytes 7F 07 00 mean 1920.
void TWebPGraphic::ReadData(const QByteArray& data, const QString&)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
    const size_t size = size_t(data.size());
    WebPBitstreamFeatures features;
    // The status is held back until the signature and the claimed canvas are checked, so that
    // those faults are named before a decoder error.
    const VP8StatusCode status = WebPGetFeatures(bytes, size, &features);
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WEBP")
        Fail(QStringLiteral("not a WebP picture"));
    // The canvas of an extended file may claim up to 16 M pixels a side; a claim beyond the
    // budget is refused as such even when what follows it is damaged.
    if (data.size() >= 30 && data.mid(12, 4) == "VP8X")
        CheckPixelBudget(int64_t(qFromLittleEndian<quint32>(bytes + 24) & 0xffffff) + 1,
                         int64_t(qFromLittleEndian<quint32>(bytes + 26) >> 8) + 1, 32);
    if (status != VP8_STATUS_OK)
        Fail(StatusText(status));
    // Covers plain files too, which have no extended header to check above.
    CheckPixelBudget(features.width, features.height, 32);
    size_t exifSize = 0;
    const uchar* exif = WebPExifChunk(bytes, size, exifSize);
    const int orientation = ExifOrientation(exif, exifSize);
    if (features.has_animation) {
        int loops = 0;
        const QByteArray icc = ColourProfile(bytes, size);
        QVector<TAnimationFrame> frames = DecodeAnimation(bytes, size, icc, loops);
        // The orientation applies to the whole canvas, so every frame is turned the same way.
        for (TAnimationFrame& frame : frames)
            frame.Image = OrientedImage(frame.Image, orientation);
        AdoptFrames(std::move(frames), loops);
    } else {
        AdoptStill(DecodeStill(bytes, size, features, ColourProfile(bytes, size), orientation));
    }
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
// Read through the general set, after every older row.
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"webp", &TWebPGraphic::StaticClass},
};
constexpr FormatDescriptor::Mime kMimeTypes[] = {
    {"image/webp", ".webp"},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"webp", &TWebPGraphic::StaticClass, "input.webp"},
};
} // namespace

// A const object at namespace scope is private to its source file unless first declared extern;
// this line lets other files link to it.
extern const FormatDescriptor kWebpFormat;
// constinit has the descriptor ready before any start-up code runs, so its users do not depend on
// the order of static initialisation. The tables hold the address of StaticClass and do not call
// it.
constinit const FormatDescriptor kWebpFormat = {
    .name = "webp",
    .extension = "webp",
    .general = kGeneralRows,
    .mimeTypes = kMimeTypes,
    .harnesses = kHarnesses,
};
