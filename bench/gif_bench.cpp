// GIF speed against what users would otherwise run, on the same pictures in one run:
//  - SaveAsGIF of a 1920 x 1080 photo against Pillow's octree quantisation with
//    Floyd-Steinberg dithering and GIF save (in process, interpreter start-up excluded),
//    with the PSNR of both results against the photo;
//  - GIF decoding through TGIFImage against giflib's own DGifSlurp read loop.
#include "imaging/bitmap.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/gifsave.h"
#include "imaging/formats/giflzw.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <jpeglib.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <string>

namespace {

const int kW = 1920, kH = 1080;

// Decodes a JPEG file with libjpeg into an RGB888 image. A file that can't be opened, or whose
// header isn't accepted, gives a null image, which Data() takes as the signal to use the
// synthesised picture.
QImage DecodeJpegFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QByteArray data = f.readAll();
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    // libjpeg reads straight from this buffer without copying it, so data must stay alive and
    // unchanged until the decompressor is destroyed.
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(data.constData()), data.size());
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return {};
    }
    // Must stand between reading the header, which sets the default output colour space, and
    // starting decompression, which fixes it. RGB matches the byte order of the image below.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    // The output size is final only after jpeg_start_decompress, so the image can't be created
    // earlier.
    QImage img(int(cinfo.output_width), int(cinfo.output_height), QImage::Format_RGB888);
    while (cinfo.output_scanline < cinfo.output_height) {
        // The row address is asked for anew each time because QImage pads its rows to a multiple
        // of four bytes. jpeg_read_scanlines advances output_scanline, which both selects the next
        // row and ends the loop.
        JSAMPROW row = img.scanLine(int(cinfo.output_scanline));
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return img;
}

// Smooth shading, texture and edges, as a photo has; used when no sample photo exists.
QImage SynthesisedPhoto()
{
    QImage img(kW, kH, QImage::Format_RGB888);
    // A fixed seed gives the same noise in each run, so sizes, PSNR and times stay comparable
    // between runs.
    uint32_t seed = 12345;
    for (int y = 0; y < kH; ++y) {
        uchar* p = img.scanLine(y);
        for (int x = 0; x < kW; ++x) {
            // Unsigned arithmetic wraps modulo 2^32, which this kind of generator relies on; a
            // signed type would overflow with undefined behaviour.
            seed = seed * 1664525u + 1013904223u;
            // The top four bits give 0 to 15, shifted to -8 to 7. The high bits are used because
            // the low bits of such a generator repeat after short periods.
            const int noise = int(seed >> 28) - 8;
            // Used as a switch: rows 0 to 359 take the first formula of each channel, the rest
            // take the second. The jump at row 360 is the picture's strong horizontal edge.
            const double sky = y < kH / 3 ? 1.0 : 0.0;
            const double u = x / double(kW), v = y / double(kH);
            int r = int(sky * (90 + 80 * v) + (1 - sky) * (110 + 60 * std::sin(u * 40 + v * 7)) + noise);
            int g = int(sky * (140 + 60 * v) + (1 - sky) * (100 + 50 * std::cos(u * 23 - v * 31)) + noise);
            int b = int(sky * (220 - 40 * u) + (1 - sky) * (40 + 30 * std::sin(u * 90)) + noise);
            // With the present constants the channels stay between 2 and 227, so the clamp changes
            // nothing. It matters once an amplitude is raised, when the cast to uchar would wrap
            // bright values to dark ones.
            p[3 * x] = uchar(std::clamp(r, 0, 255));
            p[3 * x + 1] = uchar(std::clamp(g, 0, 255));
            p[3 * x + 2] = uchar(std::clamp(b, 0, 255));
        }
    }
    return img;
}

// Everything the benchmarks and the closing report share. Data() fills it once; after that it is
// only read, so the order in which benchmarks run doesn't matter.
struct Fixture {
    QTemporaryDir dir;
    QString source; // what the photo came from
    QImage photo;   // 1920 x 1080, RGB888
    TBitmap bitmap; // the same as a 24-bit bitmap
    QString pngPath, gifPath;
    QByteArray ourGif;
    QByteArray animatedGif;
    double ourPsnr = 0;
    struct PillowRun {
        // Negative times mean that the script gave no result: ReportPillow then skips its
        // benchmark and the processor time ratios in main are not printed.
        double ms = -1, psnr = 0, cpuMs = -1;
    };
    PillowRun pillowFs, pillowPlain; // see kPillowScript
    QString pillowNote;
};

// Peak signal-to-noise ratio in dB over all three channels. If each channel were off by 5, the
// mean squared error would be 25 and the result 10 * log10(65025 / 25), about 34.15 dB. Identical
// pictures give infinity. The loops follow the size of a, so b must be at least as large.
double Psnr(const QImage& a, const QImage& b)
{
    // Both are brought to 32 bits a pixel first, so the rows can be read as QRgb whatever formats
    // come in.
    QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    double se = 0;
    for (int j = 0; j < x.height(); ++j) {
        const QRgb* p = reinterpret_cast<const QRgb*>(x.constScanLine(j));
        const QRgb* q = reinterpret_cast<const QRgb*>(y.constScanLine(j));
        for (int i = 0; i < x.width(); ++i) {
            const double dr = qRed(p[i]) - qRed(q[i]), dg = qGreen(p[i]) - qGreen(q[i]), db = qBlue(p[i]) - qBlue(q[i]);
            se += dr * dr + dg * dg + db * db;
        }
    }
    return 10 * std::log10(255.0 * 255.0 / (se / (3.0 * x.width() * x.height())));
}

// Pillow: best of several runs of quantize + GIF save into memory (wall and processor
// time), then the PSNR of the saved GIF read back against the input, for two pipelines:
//  - "fs": the octree palette, then the pixels mapped to it with Floyd-Steinberg
//    dithering: Pillow's way to octree quantisation with error diffusion, the competitor;
//  - "plain": the one-call octree quantisation, which maps every pixel to its octree
//    leaf and ignores the dither argument (its output equals Dither.NONE's), shown for
//    reference.
// Prints one line per pipeline: name, wall ms, PSNR dB, processor ms.
const char* kPillowScript = R"(
import io, math, sys, time
from PIL import Image
im = Image.open(sys.argv[1]).convert('RGB')
def fs():
    palette = im.quantize(256, method=Image.Quantize.FASTOCTREE)
    return im.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG)
def plain():
    return im.quantize(256, method=Image.Quantize.FASTOCTREE, dither=Image.Dither.FLOYDSTEINBERG)
a = im.tobytes()
for name, quantize in (('fs', fs), ('plain', plain)):
    def run():
        b = io.BytesIO()
        quantize().save(b, 'GIF')
        return b
    run()
    best = bestcpu = 1e9
    for i in range(7):
        t = time.perf_counter()
        c = time.process_time()
        b = run()
        best = min(best, time.perf_counter() - t)
        bestcpu = min(bestcpu, time.process_time() - c)
    back = Image.open(io.BytesIO(b.getvalue())).convert('RGB').tobytes()
    se = sum((x - y) * (x - y) for x, y in zip(a, back))
    print('%s %.3f %.4f %.3f' % (name, best * 1000, 10 * math.log10(255 * 255 / (se / len(a))), bestcpu * 1000))
)";

// The first call does all the preparation, including the Pillow run, which can take long.
// Benchmarks therefore call it before their timing loop starts; later calls only return the
// finished fixture.
Fixture& Data()
{
    static Fixture* f = [] {
        auto* fx = new Fixture;
        const QString sample = QStringLiteral(SAMPLE_PICTURES_DIR) + "/jpeg/pillow/junk_jpeg_header.jpg";
        QImage photo = DecodeJpegFile(sample);
        if (!photo.isNull()) {
            // The aspect ratio is ignored so that the result is exactly 1920 x 1080, as the
            // benchmark names and the comparison with the synthesised picture require. Smooth
            // scaling may return another pixel format, hence the conversion back.
            fx->photo = photo.scaled(kW, kH, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB888);
            fx->source = "sample photo " + sample + " scaled to 1920 x 1080";
        } else {
            fx->photo = SynthesisedPhoto();
            fx->source = "synthesised photo-like picture (sample photo not found)";
        }
        fx->bitmap.SetImage(fx->photo.convertToFormat(QImage::Format_BGR888), TPixelFormat::pf24bit);
        fx->pngPath = fx->dir.path() + "/photo.png";
        fx->gifPath = fx->dir.path() + "/photo.gif";
        // PNG is lossless, so Pillow starts from the same pixels as our bitmap and the two PSNR
        // figures can be compared.
        fx->photo.save(fx->pngPath, "PNG");
        SaveAsGIF(&fx->bitmap, fx->gifPath);
        QFile g(fx->gifPath);
        g.open(QIODevice::ReadOnly);
        // The bytes of our own GIF serve twice: for the PSNR just below and as input to both photo
        // decoding benchmarks.
        fx->ourGif = g.readAll();
        TGIFImage back;
        back.LoadFromBytes(fx->ourGif);
        fx->ourPsnr = Psnr(back.ComposedFrame(0), fx->photo);

        QFile anim(QStringLiteral(SAMPLE_PICTURES_DIR) + "/gif/dotnet-runtime-assets/animated-timer-100fps-repeat-2.gif");
        // If the sample can't be opened the array stays empty, and the two animated benchmarks
        // skip themselves on that.
        if (anim.open(QIODevice::ReadOnly))
            fx->animatedGif = anim.readAll();

        QProcess py;
        const QString python = QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
        // With -c, Python puts the option itself in sys.argv[0], so the picture's path arrives as
        // sys.argv[1], where the script looks for it.
        py.start(python, {"-c", kPillowScript, fx->pngPath});
        // Waits up to ten minutes, since the default of 30 seconds may be too short for the
        // script, which sums its PSNR in plain Python. An interpreter that can't be started also
        // ends in the else branch.
        if (py.waitForFinished(600000) && py.exitCode() == 0) {
            const QStringList lines = QString::fromUtf8(py.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
            for (const QString& line : lines) {
                const QStringList parts = line.split(' ', Qt::SkipEmptyParts);
                // Drops anything that isn't a result line. A line such as "fs 100.000 30.0000
                // 95.000" splits into name, wall ms, PSNR and processor ms.
                if (parts.size() != 4)
                    continue;
                // Any name other than "fs" lands in pillowPlain, so a third pipeline in the script
                // would need its own case here.
                Fixture::PillowRun& run = parts[0] == "fs" ? fx->pillowFs : fx->pillowPlain;
                run.ms = parts[1].toDouble();
                run.psnr = parts[2].toDouble();
                run.cpuMs = parts[3].toDouble();
            }
        } else {
            fx->pillowNote = QString::fromUtf8(py.readAllStandardError()).trimmed();
        }
        return fx;
    }();
    return *f;
}

// Page faults and kernel time per iteration: on a virtual machine a fault on fresh memory
// costs microseconds, so they tell whether the kernel or the code set the pace.
class KernelShare {
public:
    // Counting starts at construction, so the object has to be created after Data() has returned;
    // otherwise the preparation would be charged to the benchmark.
    KernelShare() { getrusage(RUSAGE_SELF, &start_); }
    void Report(benchmark::State& state) const
    {
        rusage now;
        getrusage(RUSAGE_SELF, &now);
        // At least 1, so that a run without iterations doesn't divide by zero.
        const double n = double(std::max<benchmark::IterationCount>(state.iterations(), 1));
        // Minor faults are those served without reading from disk, such as the first touch of
        // newly allocated memory.
        state.counters["faults"] = double(now.ru_minflt - start_.ru_minflt) / n;
        // Seconds and microseconds are subtracted separately, and a negative second part corrects
        // itself: from 1.9 s to 2.1 s gives 1000 - 800 = 200 ms, then divided by the iterations.
        state.counters["sys_ms"] =
            (double(now.ru_stime.tv_sec - start_.ru_stime.tv_sec) * 1e3 + double(now.ru_stime.tv_usec - start_.ru_stime.tv_usec) / 1e3) / n;
    }

private:
    rusage start_;
};

void BM_SaveAsGIF_1920x1080(benchmark::State& state)
{
    Fixture& fx = Data();
    // A file of its own, so the GIF that Data() wrote stays as it was.
    const QString out = fx.dir.path() + "/bench.gif";
    KernelShare kernel;
    for (auto _ : state)
        SaveAsGIF(&fx.bitmap, out);
    kernel.Report(state);
    // Not measured here: it is the figure Data() took from the same bitmap saved by the same
    // function.
    state.counters["psnr_dB"] = fx.ourPsnr;
}
// Processor time counts every thread of the process, so it can be set against Pillow's
// on a busy machine, where wall time says more about the neighbours than about the code.
BENCHMARK(BM_SaveAsGIF_1920x1080)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime()->MeasureProcessCPUTime();

// The same without the file: colour reduction and LZW coding into memory, as the Pillow
// script does.
void BM_BitmapToGIF_InMemory_1920x1080(benchmark::State& state)
{
    Fixture& fx = Data();
    KernelShare kernel;
    for (auto _ : state) {
        // A new buffer in each round, so the cost of growing it is counted each time, as the
        // script's new BytesIO is for Pillow.
        QBuffer buf;
        buf.open(QIODevice::WriteOnly);
        BitmapToGIF(&fx.bitmap)->SaveToStream(buf);
        benchmark::DoNotOptimize(buf.data().size());
    }
    kernel.Report(state);
}
BENCHMARK(BM_BitmapToGIF_InMemory_1920x1080)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime()->MeasureProcessCPUTime();

// The LZW coding alone, of the indices the colour reduction gives the photo.
void BM_EncodeGifLzw_1920x1080(benchmark::State& state)
{
    Fixture& fx = Data();
    const std::unique_ptr<TGIFImage> gif = BitmapToGIF(&fx.bitmap);
    // A reference into the frame held by gif, so gif must live until the loop is done. The colour
    // reduction happens above, outside the timing.
    const QByteArray& indices = gif->Frame(0).Pixels;
    for (auto _ : state)
        benchmark::DoNotOptimize(EncodeGifLzw(reinterpret_cast<const uchar*>(indices.constData()), indices.size(), 8).size());
}
BENCHMARK(BM_EncodeGifLzw_1920x1080)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Runs no Pillow code: it replays the best wall time taken in Data() as a manual iteration time,
// so that Pillow appears in the same table as ours. The processor time goes into a counter,
// because the CPU column would only show the cost of this loop.
void ReportPillow(benchmark::State& state, const Fixture::PillowRun& run)
{
    if (run.ms < 0) {
        state.SkipWithError(("Pillow not available: " + Data().pillowNote.toStdString()).c_str());
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(run.ms / 1000.0);
    state.counters["psnr_dB"] = run.psnr;
    state.counters["cpu_ms"] = run.cpuMs;
}
void BM_Pillow_FastOctreeFS_1920x1080(benchmark::State& state) { ReportPillow(state, Data().pillowFs); }
void BM_Pillow_FastOctreeNoDither_1920x1080(benchmark::State& state) { ReportPillow(state, Data().pillowPlain); }
// One iteration is enough, since more would repeat the same stored number. The call also adds
// "/iterations:1" to the benchmark's name, on which the lookups in main depend.
BENCHMARK(BM_Pillow_FastOctreeFS_1920x1080)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_Pillow_FastOctreeNoDither_1920x1080)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// Decodes from memory, as DecodeSlurp does, so neither side pays for file access. The image is
// created and destroyed inside the loop, so its allocation and release count too.
void DecodeOurs(benchmark::State& state, const QByteArray& bytes)
{
    for (auto _ : state) {
        TGIFImage gif;
        gif.LoadFromBytes(bytes);
        benchmark::DoNotOptimize(gif.FrameCount());
    }
}

struct Reader {
    const QByteArray* data;
    int pos;
};
// giflib's read callback: copies up to len bytes and returns how many it delivered. With 10 bytes
// left and 255 asked for it copies 10 and returns 10; the next call returns 0. giflib takes a
// count below the request as a read error.
int ReadMem(GifFileType* gif, GifByteType* buf, int len)
{
    auto* r = static_cast<Reader*>(gif->UserData);
    int n = std::min(len, int(r->data->size()) - r->pos);
    memcpy(buf, r->data->constData() + r->pos, size_t(std::max(0, n)));
    r->pos += std::max(0, n);
    return std::max(0, n);
}

void DecodeSlurp(benchmark::State& state, const QByteArray& bytes)
{
    for (auto _ : state) {
        // Created anew in each round so that reading starts at offset 0. giflib keeps its address
        // in UserData, so it must outlive the handle, which is closed before the round ends.
        Reader r{&bytes, 0};
        int err = 0;
        GifFileType* gif = DGifOpen(&r, ReadMem, &err);
        // The order matters: DGifSlurp is reached only with a valid handle.
        if (!gif || DGifSlurp(gif) != GIF_OK) {
            state.SkipWithError("giflib could not read the file");
            return;
        }
        benchmark::DoNotOptimize(gif->ImageCount);
        // Closing frees the decoded frames. It stays inside the timed loop to match the
        // destruction of TGIFImage on our side.
        DGifCloseFile(gif, &err);
    }
}

void BM_DecodePhotoGif_TGIFImage(benchmark::State& s) { DecodeOurs(s, Data().ourGif); }
void BM_DecodePhotoGif_DGifSlurp(benchmark::State& s) { DecodeSlurp(s, Data().ourGif); }
void BM_DecodeAnimatedGif_TGIFImage(benchmark::State& s)
{
    if (Data().animatedGif.isEmpty())
        return s.SkipWithError("animated sample not found");
    DecodeOurs(s, Data().animatedGif);
}
void BM_DecodeAnimatedGif_DGifSlurp(benchmark::State& s)
{
    if (Data().animatedGif.isEmpty())
        return s.SkipWithError("animated sample not found");
    DecodeSlurp(s, Data().animatedGif);
}
BENCHMARK(BM_DecodePhotoGif_TGIFImage)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DecodePhotoGif_DGifSlurp)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DecodeAnimatedGif_TGIFImage)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_DecodeAnimatedGif_DGifSlurp)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// Collects each benchmark's time so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Keyed by the full benchmark name with its option suffixes. A name reported more than once
    // keeps its last value.
    std::map<std::string, double> ms, cpuMs;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const auto& r : runs)
            if (!r.error_occurred) {
                // The adjusted times are in each benchmark's own unit. They can be treated as
                // milliseconds because all benchmarks here are registered with kMillisecond; one
                // with another unit would distort the ratios.
                ms[r.benchmark_name()] = r.GetAdjustedRealTime();
                cpuMs[r.benchmark_name()] = r.GetAdjustedCPUTime();
            }
        // The base class still prints the usual table; without this call the console would show no
        // results.
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

// Written out instead of BENCHMARK_MAIN because the run needs its own reporter, whose collected
// times are turned into ratios afterwards.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Normally built by the benchmarks already; if a filter selected none that use it, the
    // preparation happens here.
    Fixture& fx = Data();
    // Prints nothing when either benchmark was skipped, filtered out or has no positive time, so a
    // partial run still ends cleanly.
    auto ratio = [&](const char* a, const char* b) {
        auto x = reporter.ms.find(a), y = reporter.ms.find(b);
        if (x == reporter.ms.end() || y == reporter.ms.end() || y->second <= 0)
            return;
        std::printf("%-34s / %-34s = %.2f\n", a, b, x->second / y->second);
    };
    // The text must match the name the library builds from the registration, suffixes included.
    // Changing Iterations, MinTime or the timing mode above without changing these strings makes
    // the lookup fail, and the ratio silently disappears.
    const char* fs = "BM_Pillow_FastOctreeFS_1920x1080/iterations:1/manual_time";
    const char* plain = "BM_Pillow_FastOctreeNoDither_1920x1080/iterations:1/manual_time";
    // Ours comes from the reporter, Pillow's from the fixture: the Pillow benchmarks only replay a
    // stored wall time, so their reported CPU time says nothing about Pillow.
    auto cpuRatio = [&](const char* a, const Fixture::PillowRun& run, const char* what) {
        auto x = reporter.cpuMs.find(a);
        if (x == reporter.cpuMs.end() || run.cpuMs <= 0)
            return;
        std::printf("%-34s / Pillow %s, processor time (all threads): %.1f / %.1f ms = %.2f\n", a, what, x->second,
                    run.cpuMs, x->second / run.cpuMs);
    };
    // MinTime(2.0) appears as "min_time:2.000", MeasureProcessCPUTime as "process_time" and
    // UseRealTime as "real_time".
    const char* save = "BM_SaveAsGIF_1920x1080/min_time:2.000/process_time/real_time";
    const char* inMemory = "BM_BitmapToGIF_InMemory_1920x1080/min_time:2.000/process_time/real_time";
    std::printf("\nPicture: %s\n", fx.source.toLocal8Bit().constData());
    QFile load("/proc/loadavg");
    // The line read keeps its line break, so the format has none. Where the file doesn't exist,
    // the load is left out.
    if (load.open(QIODevice::ReadOnly))
        std::printf("Load average: %s", load.readLine().constData());
    std::printf("Target: faster than Pillow's octree palette with Floyd-Steinberg dithering, at a PSNR no lower.\n");
    // The Pillow figures show 0.00 dB when the script gave no result, as that is their initial
    // value.
    std::printf("PSNR: ours %.2f dB, Pillow octree + Floyd-Steinberg %.2f dB, Pillow octree without dithering %.2f dB\n",
                fx.ourPsnr, fx.pillowFs.psnr, fx.pillowPlain.psnr);
    // Ours is divided by Pillow's, so a value below 1 means ours is faster; 50 ms against 100 ms
    // prints 0.50.
    ratio(save, fs);
    ratio(inMemory, fs);
    cpuRatio(save, fx.pillowFs, "octree + Floyd-Steinberg");
    cpuRatio(inMemory, fx.pillowFs, "octree + Floyd-Steinberg");
    std::printf("For reference, against Pillow's octree mapping without any dithering:\n");
    ratio(inMemory, plain);
    cpuRatio(inMemory, fx.pillowPlain, "octree without dithering");
    ratio("BM_DecodePhotoGif_TGIFImage/min_time:1.000", "BM_DecodePhotoGif_DGifSlurp/min_time:1.000");
    ratio("BM_DecodeAnimatedGif_TGIFImage/min_time:1.000", "BM_DecodeAnimatedGif_DGifSlurp/min_time:1.000");
    benchmark::Shutdown();
    return 0;
}
