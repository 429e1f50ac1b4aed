// JPEG and PNG kinds against plain libjpeg(-turbo) and libpng on the same data in the
// same run. Each comparison benchmark times ours and the plain library alternately and
// reports both times and their ratios as counters (ratio = ours / plain), in wall time and
// in thread CPU time.
//
//   JpegDecode24MP   TJPEGImage read + conversion to a TBitmap of a 6000 x 4000 baseline
//                    q90 file, vs libjpeg decoding the same bytes into an RGB buffer.
//   PngDecode/*      TPNGObject read of a 1920 x 1080 PNG (RGB, RGBA), vs a plain libpng
//                    read loop into a buffer.
//   SaveAsPNG        SaveAsPNG (level 8) of a 1920 x 1080 24-bit bitmap to a file, vs libpng
//                    (zlib level 8, default filters) writing the same pixels to a file;
//                    also the two file sizes.
//   SaveAsJPEG       SaveAsJPEG (q90) vs libjpeg q90 writing the same pixels to a file.
//   JpegOrientation24MP  the same read and conversion of the 24 MP file tagged with EXIF
//                    orientation 6 (shown turned a quarter clockwise), vs the untagged file:
//                    ratio - 1 is what the orientation adds to a full decode.
//   JpegHeldMemory   bytes held while a decoded 24 MP picture is kept, and the peak
//                    resident growth while decoding, against compressed + one 32-bit bitmap.
#include "imaging/bitmap.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/png.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <utility>
#include <vector>

#include <jpeglib.h>
#include <png.h>

namespace {

using Clock = std::chrono::steady_clock;

// A photo-like picture: smooth shading, hard edges and a little sensor noise.
QImage PhotoLike(int w, int h)
{
    QImage img(w, h, QImage::Format_BGR888);
    std::vector<int> sx(w), sy(h);
    for (int x = 0; x < w; ++x)
        sx[x] = int(60 * std::sin(x * 0.004) + 30 * std::sin(x * 0.031));
    for (int y = 0; y < h; ++y)
        sy[y] = int(50 * std::cos(y * 0.006) + 20 * std::sin(y * 0.047));
    uint32_t seed = 12345;
    for (int y = 0; y < h; ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < w; ++x) {
            seed = seed * 1664525u + 1013904223u;
            int noise = int((seed >> 24) & 7) - 4;
            bool inside = ((x / 700) + (y / 500)) % 3 == 0;
            int base = 120 + sx[x] + sy[y] + noise;
            row[3 * x + 0] = uchar(std::clamp(base + (inside ? 40 : -20), 0, 255));
            row[3 * x + 1] = uchar(std::clamp(base + (x * 40 / w), 0, 255));
            row[3 * x + 2] = uchar(std::clamp(base - (inside ? 30 : 0) + (y * 50 / h), 0, 255));
        }
    }
    return img;
}

QImage ToRgb(const QImage& bgr) { return bgr.convertToFormat(QImage::Format_RGB888); }

// ---- plain libjpeg ----

QByteArray PlainJpegEncode(const QImage& rgb, int quality)
{
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buf, &size);
    c.image_width = JDIMENSION(rgb.width());
    c.image_height = JDIMENSION(rgb.height());
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    QByteArray out(reinterpret_cast<const char*>(buf), qsizetype(size));
    free(buf);
    return out;
}

void PlainJpegEncodeToFile(const QImage& rgb, int quality, const char* path)
{
    FILE* f = fopen(path, "wb");
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = JDIMENSION(rgb.width());
    c.image_height = JDIMENSION(rgb.height());
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rgb.constScanLine(int(c.next_scanline)));
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    fclose(f);
}

std::vector<unsigned char> PlainJpegDecode(const QByteArray& data)
{
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(data.constData()), (unsigned long)data.size());
    jpeg_read_header(&d, TRUE);
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    size_t stride = size_t(d.output_width) * 3;
    std::vector<unsigned char> pixels(stride * d.output_height);
    while (d.output_scanline < d.output_height) {
        JSAMPROW rows[16];
        unsigned n = std::min(16u, d.output_height - d.output_scanline);
        for (unsigned i = 0; i < n; ++i)
            rows[i] = pixels.data() + stride * (d.output_scanline + i);
        jpeg_read_scanlines(&d, rows, n);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return pixels;
}

// ---- plain libpng ----

struct MemReader {
    const QByteArray* data;
    size_t pos;
};

void MemRead(png_structp png, png_bytep out, size_t n)
{
    auto* r = static_cast<MemReader*>(png_get_io_ptr(png));
    if (r->pos + n > size_t(r->data->size()))
        png_error(png, "eof");
    memcpy(out, r->data->constData() + r->pos, n);
    r->pos += n;
}

std::vector<unsigned char> PlainPngDecode(const QByteArray& data)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    MemReader r{&data, 0};
    png_set_read_fn(png, &r, MemRead);
    png_read_info(png, info);
    png_set_expand(png);
    png_set_strip_16(png);
    png_read_update_info(png, info);
    size_t stride = png_get_rowbytes(png, info);
    png_uint_32 h = png_get_image_height(png, info);
    std::vector<unsigned char> pixels(stride * h);
    for (png_uint_32 y = 0; y < h; ++y)
        png_read_row(png, pixels.data() + stride * y, nullptr);
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return pixels;
}

void PlainPngWrite(const QImage& img, bool alpha, int level, FILE* f, QByteArray* mem)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (f) {
        png_init_io(png, f);
    } else {
        png_set_write_fn(
            png, mem,
            [](png_structp p, png_bytep d, size_t n) {
                static_cast<QByteArray*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(d), qsizetype(n));
            },
            nullptr);
    }
    png_set_compression_level(png, level);
    png_set_IHDR(png, info, png_uint_32(img.width()), png_uint_32(img.height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGBA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < img.height(); ++y)
        png_write_row(png, const_cast<png_bytep>(img.constScanLine(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
}

// ---- shared inputs ----

struct Inputs {
    QImage photo24mp;        // BGR888
    QByteArray jpeg24mp;     // baseline q90
    QImage photoHd;          // BGR888 1920 x 1080
    QImage photoHdRgb;       // the same as RGB888
    QImage photoHdRgba;      // RGBA8888 with a soft alpha ramp
    QByteArray pngHdRgb, pngHdRgba;
    QTemporaryDir dir;
};

Inputs& In()
{
    static Inputs* in = [] {
        auto* p = new Inputs;
        p->photo24mp = PhotoLike(6000, 4000);
        p->jpeg24mp = PlainJpegEncode(ToRgb(p->photo24mp), 90);
        p->photoHd = PhotoLike(1920, 1080);
        p->photoHdRgb = ToRgb(p->photoHd);
        p->photoHdRgba = p->photoHdRgb.convertToFormat(QImage::Format_RGBA8888);
        for (int y = 0; y < p->photoHdRgba.height(); ++y) {
            uchar* row = p->photoHdRgba.scanLine(y);
            for (int x = 0; x < p->photoHdRgba.width(); ++x)
                row[4 * x + 3] = uchar((x * 255) / p->photoHdRgba.width());
        }
        PlainPngWrite(p->photoHdRgb, false, 6, nullptr, &p->pngHdRgb);
        PlainPngWrite(p->photoHdRgba, true, 6, nullptr, &p->pngHdRgba);
        return p;
    }();
    return *in;
}

double ThreadCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Times ours and theirs alternately, in wall time and in this thread's CPU time (the
// machine may be shared, so the CPU ratio is the steadier one). The benchmark's own
// time is ours in wall time.
void Compare(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& theirs)
{
    double wall[2] = {0, 0}, cpu[2] = {0, 0};
    bool oursFirst = true;
    for (auto _ : state) {
        double oursWall = 0;
        for (int k = 0; k < 2; ++k) {
            const int who = (k == 0) == oursFirst ? 0 : 1;
            auto start = Clock::now();
            double cpuStart = ThreadCpuSeconds();
            (who == 0 ? ours : theirs)();
            cpu[who] += ThreadCpuSeconds() - cpuStart;
            double w = std::chrono::duration<double>(Clock::now() - start).count();
            wall[who] += w;
            if (who == 0)
                oursWall = w;
        }
        oursFirst = !oursFirst;
        state.SetIterationTime(oursWall);
    }
    double n = double(state.iterations());
    state.counters["ours_ms"] = wall[0] / n * 1e3;
    state.counters["plain_ms"] = wall[1] / n * 1e3;
    state.counters["ratio_wall"] = wall[0] / wall[1];
    state.counters["ours_cpu_ms"] = cpu[0] / n * 1e3;
    state.counters["plain_cpu_ms"] = cpu[1] / n * 1e3;
    state.counters["ratio_cpu"] = cpu[0] / cpu[1];
}

void JpegDecode24MP(benchmark::State& state)
{
    Inputs& in = In();
    Compare(
        state,
        [&] {
            TJPEGImage jpeg;
            jpeg.LoadFromBytes(in.jpeg24mp);
            TBitmap bmp;
            bmp.Assign(jpeg);
            // Read-only access: a writable scan line would copy the shared pixels.
            benchmark::DoNotOptimize(std::as_const(bmp).ScanLine(bmp.Height() - 1));
        },
        [&] {
            auto pixels = PlainJpegDecode(in.jpeg24mp);
            benchmark::DoNotOptimize(pixels.data());
        });
    state.counters["file_MB"] = double(in.jpeg24mp.size()) / 1e6;
}
BENCHMARK(JpegDecode24MP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

// The JPEG bytes with an APP1 segment whose EXIF says orientation 6.
QByteArray TaggedOrientation6(const QByteArray& jpeg)
{
    static const unsigned char segment[] = {
        0xFF, 0xE1, 0, 34, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0,
        0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0};
    return jpeg.left(2) + QByteArray(reinterpret_cast<const char*>(segment), sizeof segment) + jpeg.mid(2);
}

void JpegOrientation24MP(benchmark::State& state)
{
    Inputs& in = In();
    static const QByteArray tagged = TaggedOrientation6(in.jpeg24mp);
    auto decode = [](const QByteArray& data, int width) {
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(data);
        TBitmap bmp;
        bmp.Assign(jpeg);
        if (bmp.Width() != width)
            std::abort();
        benchmark::DoNotOptimize(std::as_const(bmp).ScanLine(bmp.Height() - 1));
    };
    Compare(state, [&] { decode(tagged, 4000); }, [&] { decode(in.jpeg24mp, 6000); });
}
BENCHMARK(JpegOrientation24MP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void PngDecode(benchmark::State& state, bool alpha)
{
    Inputs& in = In();
    const QByteArray& data = alpha ? in.pngHdRgba : in.pngHdRgb;
    Compare(
        state,
        [&] {
            TPNGObject png;
            png.LoadFromBytes(data);
            benchmark::DoNotOptimize(png.Image().constBits());
        },
        [&] {
            auto pixels = PlainPngDecode(data);
            benchmark::DoNotOptimize(pixels.data());
        });
}
BENCHMARK_CAPTURE(PngDecode, RGB, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK_CAPTURE(PngDecode, RGBA, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void SaveAsPNGBench(benchmark::State& state)
{
    Inputs& in = In();
    TBitmap bmp;
    bmp.SetImage(in.photoHd, TPixelFormat::pf24bit);
    QByteArray ours = QFile::encodeName(in.dir.filePath("ours.png"));
    QByteArray plain = QFile::encodeName(in.dir.filePath("plain.png"));
    Compare(
        state, [&] { SaveAsPNG(&bmp, QString::fromLocal8Bit(ours)); },
        [&] {
            FILE* f = fopen(plain.constData(), "wb");
            PlainPngWrite(in.photoHdRgb, false, 8, f, nullptr);
            fclose(f);
        });
    state.counters["ours_bytes"] = double(QFileInfo(QString::fromLocal8Bit(ours)).size());
    state.counters["plain_bytes"] = double(QFileInfo(QString::fromLocal8Bit(plain)).size());
}
BENCHMARK(SaveAsPNGBench)->Name("SaveAsPNG")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void SaveAsJPEGBench(benchmark::State& state)
{
    Inputs& in = In();
    TBitmap bmp;
    bmp.SetImage(in.photoHd, TPixelFormat::pf24bit);
    QByteArray ours = QFile::encodeName(in.dir.filePath("ours.jpg"));
    QByteArray plain = QFile::encodeName(in.dir.filePath("plain.jpg"));
    Compare(
        state, [&] { SaveAsJPEG(&bmp, QString::fromLocal8Bit(ours)); },
        [&] { PlainJpegEncodeToFile(in.photoHdRgb, 90, plain.constData()); });
    state.counters["ours_bytes"] = double(QFileInfo(QString::fromLocal8Bit(ours)).size());
    state.counters["plain_bytes"] = double(QFileInfo(QString::fromLocal8Bit(plain)).size());
}
BENCHMARK(SaveAsJPEGBench)->Name("SaveAsJPEG")->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

long StatusKb(const char* key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(strlen(key))).trimmed().split(' ').first().toLong();
    return -1;
}

void JpegHeldMemory(benchmark::State& state)
{
    Inputs& in = In();
    for (auto _ : state) {
        // Reset the peak so it measures this decode alone.
        if (FILE* f = fopen("/proc/self/clear_refs", "w")) {
            fputs("5", f);
            fclose(f);
        }
        long before = StatusKb("VmRSS:");
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(in.jpeg24mp);
        jpeg.Decode();
        long peak = StatusKb("VmHWM:");
        const double limit = double(in.jpeg24mp.size()) + 4.0 * jpeg.Width() * jpeg.Height();
        state.counters["compressed_bytes"] = double(jpeg.Data().size());
        state.counters["held_bytes"] = double(jpeg.Data().size() + jpeg.HeldPixelBytes());
        state.counters["peak_growth_bytes"] = before >= 0 && peak >= 0 ? double(peak - before) * 1024 : -1;
        state.counters["limit_bytes"] = limit;
        state.counters["held_over_limit"] = double(jpeg.Data().size() + jpeg.HeldPixelBytes()) / limit;
    }
}
BENCHMARK(JpegHeldMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
