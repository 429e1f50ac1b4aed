// Decoding WebP, AVIF, HEIC and JPEG XL photos of 1920 x 1080 (and WebP and HEIC of 12 MP)
// with our readers against the bare library call on the same file (decode to 8-bit pixels
// in memory and free them), interleaved in one run; the quick stand-ins shown while
// stepping against the full decode; and the peak memory of decoding a 24 MP HEIC.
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
#include <cstring>
#include <functional>
#include <memory>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Made at the first call and removed with its files when the static is destroyed at normal exit.
// The forked child in PeakDeltaMb must therefore never reach a normal exit, or it would delete the
// folder under its parent.
QTemporaryDir& Dir()
{
    static QTemporaryDir dir;
    return dir;
}

// Smooth shading, edges, texture and a little noise, as a PNG the encoders read.
QString SourcePng(int width, int height)
{
    // The size is in the name, so each size is drawn once and then shared by all four encoders.
    const QString p = Dir().filePath(QStringLiteral("source%1x%2.png").arg(width).arg(height));
    if (QFile::exists(p))
        return p;
    QImage img(width, height, QImage::Format_RGB888);
    // A fixed seed gives the same noise, and so the same source pixels, in each run.
    QRandomGenerator rng(5);
    for (int y = 0; y < height; ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < width; ++x) {
            double shade = 0.5 + 0.5 * std::sin(x * 0.004) * std::cos(y * 0.006);
            // bounded(9) yields 0 to 8, so noise runs from -4 to 4; texture stays within 12 either
            // way.
            int texture = int(12 * std::sin(x * 0.3 + y * 0.17)), noise = int(rng.bounded(9)) - 4;
            // Summed as int and clamped before the cast: 255 + 10 + 4 = 269 becomes 255, where a
            // bare uchar would wrap to 13.
            row[3 * x] = uchar(std::clamp(int(255 * shade) + texture + noise, 0, 255));
            // Tiles of 64 x 48 whose column and row add up to a multiple of 5 are 60 brighter,
            // which gives hard edges: x = 128, y = 144 is tile 2 + 3 = 5, so it is lit.
            row[3 * x + 1] = uchar(std::clamp(int(180 * (1 - shade)) + noise + (((x / 64) + (y / 48)) % 5 ? 0 : 60), 0, 255));
            row[3 * x + 2] = uchar(std::clamp((x * 255 / width + y * 255 / height) / 2 - texture, 0, 255));
        }
    }
    // PNG is lossless, so the 10 affects only compression effort and file size, not the pixels the
    // encoders get.
    img.save(p, nullptr, 10);
    return p;
}

// The file an encoder made of the source, or empty when the encoder is missing. HEIC files
// carry a 320-pixel thumbnail, as cameras store.
QByteArray Encoded(const QString& ext, int width = 1920, int height = 1080)
{
    // The output file itself is the cache: a second benchmark of the same format and size reads it
    // back without encoding again.
    const QString out = Dir().filePath(QStringLiteral("photo%1x%2.%3").arg(width).arg(height).arg(ext));
    if (!QFile::exists(out)) {
        const QString src = SourcePng(width, height);
        QStringList args;
        QString tool;
        if (ext == "webp")
            tool = "cwebp", args = {"-quiet", "-q", "85", src, "-o", out};
        else if (ext == "avif")
            tool = "avifenc", args = {"-s", "8", src, out};
        else if (ext == "heic")
            tool = "heif-enc", args = {"-q", "85", "-t", "320", "-p", "preset=ultrafast", src, "-o", out};
        else
            tool = "cjxl", args = {"-d", "1", src, out};
        QProcess p;
        p.start(tool, args);
        // Ten minutes, since the default wait of 30 seconds could cut off an encoder working on
        // the 24 MP source. A tool that cannot start returns here without the wait, and the open
        // below then fails.
        p.waitForFinished(600000);
    }
    QFile f(out);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A view, not a copy: the pointer holds only while the array lives and is not modified.
const uint8_t* Bytes(const QByteArray& b) { return reinterpret_cast<const uint8_t*>(b.constData()); }

void LibraryWebP(const QByteArray& data)
{
    int w = 0, h = 0;
    // The library allocates the pixels, so they go back through WebPFree; DoNotOptimize keeps the
    // otherwise unused result alive for the compiler.
    uint8_t* px = WebPDecodeBGR(Bytes(data), size_t(data.size()), &w, &h);
    benchmark::DoNotOptimize(px);
    WebPFree(px);
}

void LibraryAvif(const QByteArray& data)
{
    avifDecoder* dec = avifDecoderCreate();
    dec->maxThreads = 2;
    avifImage* image = avifImageCreateEmpty();
    // This yields YUV planes only; the conversion below is part of the measured work because the
    // comparison ends at RGB pixels.
    if (avifDecoderReadMemory(dec, image, Bytes(data), size_t(data.size())) == AVIF_RESULT_OK) {
        avifRGBImage rgb;
        avifRGBImageSetDefaults(&rgb, image);
        // The defaults take over the image's own depth, so 8 is set to get bytes even from a
        // deeper file. Depth and format must be set before the allocation, which sizes the buffer
        // from them.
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
    // Each step runs only if the one before succeeded, so on failure the pointers stay null and
    // the releases below skip them. The context refers to the caller's bytes directly, so data has
    // to outlive it.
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
    // Three 8-bit channels with no row padding: 1920 x 1080 needs 6,220,800 bytes.
    JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    std::vector<uint8_t> pixels;
    for (;;) {
        // The decoder stops at each subscribed event and whenever it needs something; calling it
        // again resumes where it stopped.
        JxlDecoderStatus s = JxlDecoderProcessInput(dec.get());
        if (s == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
            size_t n = 0;
            JxlDecoderImageOutBufferSize(dec.get(), &format, &n);
            pixels.resize(n);
            // The decoder writes into this vector during the next calls, so it must not be resized
            // or freed until the image is complete.
            JxlDecoderSetImageOutBuffer(dec.get(), &format, pixels.data(), n);
        } else if (s != JXL_DEC_BASIC_INFO && s != JXL_DEC_FULL_IMAGE) {
            // Success, an error and a demand for more input all end the loop, so a damaged file
            // cannot keep it spinning.
            break;
        }
    }
}

template <class Kind>
void Compare(benchmark::State& state, const char* ext, void (*library)(const QByteArray&), int width = 1920,
             int height = 1080)
{
    // Encoding happens here, ahead of the timed loop, so its cost enters no figure.
    const QByteArray data = Encoded(QString::fromLatin1(ext), width, height);
    if (data.isEmpty()) {
        state.SkipWithError("the encoder is not installed");
        return;
    }
    double ours = 1e9, theirs = 1e9;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        {
            // The inner scope puts the reader's destruction before mid, so freeing counts for ours
            // as it does for the library functions.
            Kind k;
            k.LoadFromBytes(data);
            benchmark::DoNotOptimize(k.Width());
        }
        auto mid = std::chrono::steady_clock::now();
        library(data);
        auto end = std::chrono::steady_clock::now();
        const double a = std::chrono::duration<double, std::milli>(mid - t).count();
        const double b = std::chrono::duration<double, std::milli>(end - mid).count();
        ours = std::min(ours, a);
        theirs = std::min(theirs, b);
        // Manual time is in seconds, so 12 ms goes in as 0.012. Only our part is reported as the
        // benchmark's time; the library's shows up in the counters alone.
        state.SetIterationTime(a / 1000.0);
    }
    state.counters["ms_ours"] = ours;
    state.counters["ms_library"] = theirs;
    // 15 ms against 12 ms gives 1.25: above 1 ours is slower. The two best times may come from
    // different iterations.
    state.counters["ratio_vs_library"] = ours / theirs;
}

void BM_DecodeWebP_1920x1080(benchmark::State& s) { Compare<TWebPGraphic>(s, "webp", LibraryWebP); }
void BM_DecodeAVIF_1920x1080(benchmark::State& s) { Compare<TAVIFGraphic>(s, "avif", LibraryAvif); }
void BM_DecodeHEIC_1920x1080(benchmark::State& s) { Compare<THEIFGraphic>(s, "heic", LibraryHeif); }
void BM_DecodeJXL_1920x1080(benchmark::State& s) { Compare<TJXLGraphic>(s, "jxl", LibraryJxl); }
void BM_DecodeWebP_4032x3024(benchmark::State& s) { Compare<TWebPGraphic>(s, "webp", LibraryWebP, 4032, 3024); }
void BM_DecodeHEIC_4032x3024(benchmark::State& s) { Compare<THEIFGraphic>(s, "heic", LibraryHeif, 4032, 3024); }

// UseManualTime makes the benchmark take the value from SetIterationTime; without it the library's
// decode would be counted too.
BENCHMARK(BM_DecodeWebP_1920x1080)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DecodeAVIF_1920x1080)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DecodeHEIC_1920x1080)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DecodeJXL_1920x1080)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_DecodeWebP_4032x3024)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(4);
BENCHMARK(BM_DecodeHEIC_4032x3024)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The stand-in a step shows first (the HEIC's stored thumbnail, WebP decoded scaled to the
// default window's 947 x 670 view) against the full decode of the same 12 MP file,
// interleaved.
template <class Kind>
void QuickPreview(benchmark::State& state, const char* ext)
{
    const QByteArray data = Encoded(QString::fromLatin1(ext), 4032, 3024);
    if (data.isEmpty()) {
        state.SkipWithError("the encoder is not installed");
        return;
    }
    const auto fit = [](int w, int h) {
        // The smaller factor keeps the whole picture in view: for 4032 x 3024 it is min(0.235,
        // 0.222), and the width of 893.3 is rounded up to 894.
        const double scale = std::min(947.0 / w, 670.0 / h);
        return QSize(int(std::ceil(w * scale)), int(std::ceil(h * scale)));
    };
    double quick = 1e9, full = 1e9;
    bool made = true;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        // The temporary reader is gone after this statement, so the preview has to stand without
        // it. It is freed at the end of the iteration, outside both timings.
        std::unique_ptr<TGraphic> preview = Kind().QuickPreview(data, fit);
        made = made && preview && preview->Width() == 4032;
        auto mid = std::chrono::steady_clock::now();
        {
            Kind k;
            k.LoadFromBytes(data);
        }
        auto end = std::chrono::steady_clock::now();
        const double a = std::chrono::duration<double, std::milli>(mid - t).count();
        quick = std::min(quick, a);
        full = std::min(full, std::chrono::duration<double, std::milli>(end - mid).count());
        state.SetIterationTime(a / 1000.0);
    }
    state.counters["ms_preview"] = quick;
    state.counters["ms_full"] = full;
    state.counters["ratio_vs_full"] = quick / full;
    state.SetLabel(made ? "4032 x 3024, stand-in for a 947 x 670 view" : "NO STAND-IN");
}
void BM_QuickPreviewHEIC_4032x3024(benchmark::State& s) { QuickPreview<THEIFGraphic>(s, "heic"); }
void BM_QuickPreviewWebP_4032x3024(benchmark::State& s) { QuickPreview<TWebPGraphic>(s, "webp"); }
BENCHMARK(BM_QuickPreviewHEIC_4032x3024)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_QuickPreviewWebP_4032x3024)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// Peak resident memory a decode adds, in a child process of its own so that nothing freed
// before is reused: ours and the bare library call (interleaved RGB), in MB.
double PeakDeltaMb(const std::function<void()>& decode)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return -1;
    // The child gets the encoded data with its copy of the address space, so decode can use what
    // its lambda captured by reference.
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        const auto field = [](const char* name) {
            QFile f(QStringLiteral("/proc/self/status"));
            f.open(QIODevice::ReadOnly);
            // A line such as "VmRSS:   20480 kB" is cut after the name, trimmed and split at the
            // space: 20480 / 1024 = 20 MB.
            for (const QByteArray& line : f.readAll().split('\n'))
                if (line.startsWith(name))
                    return line.mid(int(strlen(name))).trimmed().split(' ').first().toDouble() / 1024.0;
            return -1.0;
        };
        // The high-water mark starts at what is resident now.
        QFile reset(QStringLiteral("/proc/self/clear_refs"));
        if (reset.open(QIODevice::WriteOnly))
            reset.write("5");
        // QFile buffers the write, so closing makes sure it reaches the kernel before the first
        // reading is taken.
        reset.close();
        const double before = field("VmRSS:");
        decode();
        // The decode has already freed its memory by now, but the high-water mark still holds the
        // peak: 150 MB after a start at 60 gives 90.
        const double delta = field("VmHWM:") - before;
        (void)!write(pipeFds[1], &delta, sizeof delta);
        // Leaves without running static destructors or flushing stdio buffers inherited from the
        // parent.
        _exit(0);
    }
    // With the parent's own write end open, the read below would never see end of file if the
    // child died before writing.
    close(pipeFds[1]);
    double delta = -1;
    if (read(pipeFds[0], &delta, sizeof delta) != sizeof delta)
        delta = -1;
    close(pipeFds[0]);
    waitpid(pid, nullptr, 0);
    return delta;
}

void BM_MemoryHEIC_6000x4000(benchmark::State& state)
{
    const QByteArray data = Encoded(QStringLiteral("heic"), 6000, 4000);
    if (data.isEmpty()) {
        state.SkipWithError("the encoder is not installed");
        return;
    }
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        // Each decode gets its own child, and the reader is destroyed inside it; only the number
        // comes back.
        ours = PeakDeltaMb([&] {
            THEIFGraphic k;
            k.LoadFromBytes(data);
        });
        theirs = PeakDeltaMb([&] { LibraryHeif(data); });
    }
    // 72,000,000 bytes, or about 68.7 MB: the least a full 24-bit picture takes. A peak of 137.3
    // MB would give a ratio of 2.
    const double pixels = 6000.0 * 4000 * 3 / (1024.0 * 1024.0);
    state.counters["mb_pixels"] = pixels;
    state.counters["mb_peak_ours"] = ours;
    state.counters["mb_peak_library"] = theirs;
    state.counters["ratio_vs_pixels"] = ours / pixels;
    state.SetLabel("24 MP HEIC, peak resident memory added by the decode (24-bit pixels)");
}
// The time reported here covers both children and their start; the counters carry the result.
BENCHMARK(BM_MemoryHEIC_6000x4000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
