// Decoding WebP, AVIF, HEIC and JPEG XL photos of 1920 x 1080 with our readers against the
// bare library call on the same file (decode to 8-bit pixels in memory and free them).
// The files are made once per run by Debian's encoders from the same photo-like pixels.
// Counters: ms_* are best times; ratio_vs_library ours divided by the library's.
#include "benchsupport.h"

#include "imaging/formats/avif.h"
#include "imaging/formats/heif.h"
#include "imaging/formats/jxl.h"
#include "imaging/formats/webp.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <avif/avif.h>
#include <jxl/decode_cxx.h>
#include <jxl/thread_parallel_runner_cxx.h>
#include <libheif/heif.h>
#include <webp/decode.h>

#include <cmath>
#include <vector>

namespace {

constexpr int kW = 1920, kH = 1080;

QTemporaryDir& Dir()
{
    static QTemporaryDir dir;
    return dir;
}

// Smooth shading, edges, texture and a little noise, as a PNG the encoders read.
QString SourcePng()
{
    static QString path = [] {
        QImage img(kW, kH, QImage::Format_RGB888);
        QRandomGenerator rng(5);
        for (int y = 0; y < kH; ++y) {
            uchar* row = img.scanLine(y);
            for (int x = 0; x < kW; ++x) {
                double shade = 0.5 + 0.5 * std::sin(x * 0.004) * std::cos(y * 0.006);
                int texture = int(12 * std::sin(x * 0.3 + y * 0.17)), noise = int(rng.bounded(9)) - 4;
                row[3 * x] = uchar(std::clamp(int(255 * shade) + texture + noise, 0, 255));
                row[3 * x + 1] = uchar(std::clamp(int(180 * (1 - shade)) + noise + (((x / 64) + (y / 48)) % 5 ? 0 : 60), 0, 255));
                row[3 * x + 2] = uchar(std::clamp((x * 255 / kW + y * 255 / kH) / 2 - texture, 0, 255));
            }
        }
        QString p = Dir().filePath("source.png");
        img.save(p);
        return p;
    }();
    return path;
}

// The file an encoder made of the source, or empty when the encoder is missing.
QByteArray Encoded(const QString& ext)
{
    const QString out = Dir().filePath("photo." + ext);
    if (!QFile::exists(out)) {
        const QString src = SourcePng();
        QStringList args;
        QString tool;
        if (ext == "webp")
            tool = "cwebp", args = {"-quiet", "-q", "85", src, "-o", out};
        else if (ext == "avif")
            tool = "avifenc", args = {"-s", "8", src, out};
        else if (ext == "heic")
            tool = "heif-enc", args = {"-q", "85", src, "-o", out};
        else
            tool = "cjxl", args = {"-d", "1", src, out};
        QProcess p;
        p.start(tool, args);
        p.waitForFinished(600000);
    }
    QFile f(out);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

const uint8_t* Bytes(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }

void LibraryWebP(const QByteArray& data)
{
    int w = 0, h = 0;
    uint8_t* px = WebPDecodeBGR(Bytes(data), size_t(data.size()), &w, &h);
    benchmark::DoNotOptimize(px);
    WebPFree(px);
}

void LibraryAvif(const QByteArray& data)
{
    avifDecoder* dec = avifDecoderCreate();
    dec->maxThreads = 2;
    avifImage* image = avifImageCreateEmpty();
    if (avifDecoderReadMemory(dec, image, Bytes(data), size_t(data.size())) == AVIF_RESULT_OK) {
        avifRGBImage rgb;
        avifRGBImageSetDefaults(&rgb, image);
        rgb.depth = 8;
        rgb.format = AVIF_RGB_FORMAT_BGR;
        avifRGBImageAllocatePixels(&rgb);
        avifImageYUVToRGB(image, &rgb);
        avifRGBImageFreePixels(&rgb);
    }
    avifImageDestroy(image);
    avifDecoderDestroy(dec);
}

void LibraryHeif(const QByteArray& data)
{
    heif_context* ctx = heif_context_alloc();
    heif_image_handle* handle = nullptr;
    heif_image* img = nullptr;
    if (heif_context_read_from_memory_without_copy(ctx, data.constData(), size_t(data.size()), nullptr).code == 0 &&
        heif_context_get_primary_image_handle(ctx, &handle).code == 0)
        heif_decode_image(handle, &img, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr);
    if (img)
        heif_image_release(img);
    if (handle)
        heif_image_handle_release(handle);
    heif_context_free(ctx);
}

void LibraryJxl(const QByteArray& data)
{
    auto dec = JxlDecoderMake(nullptr);
    auto runner = JxlThreadParallelRunnerMake(nullptr, JxlThreadParallelRunnerDefaultNumWorkerThreads());
    JxlDecoderSubscribeEvents(dec.get(), JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
    JxlDecoderSetParallelRunner(dec.get(), JxlThreadParallelRunner, runner.get());
    JxlDecoderSetInput(dec.get(), Bytes(data), size_t(data.size()));
    JxlDecoderCloseInput(dec.get());
    JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::vector<uint8_t> pixels;
    for (;;) {
        JxlDecoderStatus s = JxlDecoderProcessInput(dec.get());
        if (s == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            size_t n = 0;
            JxlDecoderImageOutBufferSize(dec.get(), &format, &n);
            pixels.resize(n);
            JxlDecoderSetImageOutBuffer(dec.get(), &format, pixels.data(), n);
        } else if (s != JXL_DEC_BASIC_INFO && s != JXL_DEC_FULL_IMAGE) {
            break;
        }
    }
}

template <class Kind>
void Compare(benchmark::State& state, const char* ext, void (*library)(const QByteArray&))
{
    const QByteArray data = Encoded(QString::fromLatin1(ext));
    if (data.isEmpty()) {
        state.SkipWithError("the encoder is not installed");
        return;
    }
    double ours = 1e9, theirs = 1e9;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        Kind k;
        k.LoadFromBytes(data);
        benchmark::DoNotOptimize(k.Width());
        auto mid = std::chrono::steady_clock::now();
        library(data);
        auto end = std::chrono::steady_clock::now();
        const double a = std::chrono::duration<double, std::milli>(mid - t).count();
        const double b = std::chrono::duration<double, std::milli>(end - mid).count();
        ours = std::min(ours, a);
        theirs = std::min(theirs, b);
        state.SetIterationTime(a / 1000.0);
    }
    state.counters["ms_ours"] = ours;
    state.counters["ms_library"] = theirs;
    state.counters["ratio_vs_library"] = ours / theirs;
}

void BM_DecodeWebP_1920x1080(benchmark::State& s) { Compare<TWebPGraphic>(s, "webp", LibraryWebP); }
void BM_DecodeAVIF_1920x1080(benchmark::State& s) { Compare<TAVIFGraphic>(s, "avif", LibraryAvif); }
void BM_DecodeHEIC_1920x1080(benchmark::State& s) { Compare<THEIFGraphic>(s, "heic", LibraryHeif); }
void BM_DecodeJXL_1920x1080(benchmark::State& s) { Compare<TJXLGraphic>(s, "jxl", LibraryJxl); }

BENCHMARK(BM_DecodeWebP_1920x1080)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DecodeAVIF_1920x1080)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DecodeHEIC_1920x1080)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DecodeJXL_1920x1080)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
