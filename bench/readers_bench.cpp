// Decoding a 24-megapixel picture (6000 x 4000) with the PSD, SGI, PCX, TGA and PPM
// readers against ImageMagick's reader of the same file, in the same run.
// The files are written by ImageMagick's convert into a temporary folder at start
// (PSD, SGI and PCX run-length encoded, TGA and PPM raw). ImageMagick decodes each with
// `stream -map rgb -storage-type char FILE /dev/null` (pixels out as 8-bit RGB, nothing
// encoded); its process start, measured on a 1 x 1 file of the same format, is taken
// off, so its time is the decode alone. Ours is LoadFromFile: the file read included.
// The summary at the end prints both and the ratio (below 1: ours is faster).
#include "imaging/pcx.h"
#include "imaging/ppm.h"
#include "imaging/psd.h"
#include "imaging/sgi.h"
#include "imaging/targa.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kW = 6000, kH = 4000;
const char* const kFormats[] = {"psd", "sgi", "pcx", "tga", "ppm"};

QTemporaryDir& Folder()
{
    static QTemporaryDir dir;
    return dir;
}

std::string PathOf(const std::string& name) { return Folder().filePath(QString::fromStdString(name)).toStdString(); }

// Runs a program and returns its wall time in seconds, or a negative value on failure.
double RunTimed(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

double ImageMagickDecode(const std::string& file)
{
    return RunTimed({"stream", "-map", "rgb", "-storage-type", "char", file, "/dev/null"});
}

// Process start of ImageMagick for one format: the median over a 1 x 1 file.
std::map<std::string, double>& StartOverhead()
{
    static std::map<std::string, double> overhead;
    return overhead;
}

// A photograph-like picture: smooth shading, edges and texture, written as binary PPM.
bool WriteSourcePicture(const std::string& path)
{
    QImage img(kW, kH, QImage::Format_RGB888);
    for (int y = 0; y < kH; ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < kW; ++x) {
            const double shade = 0.5 + 0.5 * std::sin(x * 0.002) * std::cos(y * 0.003);
            const bool stripe = ((x / 128) + (y / 96)) % 5 == 0;
            const int texture = int(10 * std::sin(x * 0.3 + y * 0.17));
            row[x * 3] = uchar(std::clamp(int(255 * shade) + texture + (stripe ? 40 : 0), 0, 255));
            row[x * 3 + 1] = uchar(std::clamp(int(200 * (1 - shade)) + texture / 2, 0, 255));
            row[x * 3 + 2] = uchar(std::clamp(int(120 + 100 * std::sin(y * 0.01)) - texture, 0, 255));
        }
    }
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::WriteOnly))
        return false;
    f.write(QByteArray("P6\n") + QByteArray::number(kW) + " " + QByteArray::number(kH) + "\n255\n");
    for (int y = 0; y < kH; ++y)
        f.write(reinterpret_cast<const char*>(img.constScanLine(y)), kW * 3);
    return f.error() == QFile::NoError;
}

bool PrepareFiles()
{
    if (!Folder().isValid())
        return false;
    const std::string source = PathOf("source.ppm");
    if (!WriteSourcePicture(source))
        return false;
    for (const char* ext : kFormats) {
        std::vector<std::string> args = {"convert", source};
        if (std::string(ext) == "psd" || std::string(ext) == "sgi" || std::string(ext) == "pcx")
            args.insert(args.end(), {"-compress", "RLE"});
        args.push_back(PathOf(std::string("big.") + ext));
        if (RunTimed(args) < 0)
            return false;
        if (RunTimed({"convert", "-size", "1x1", "xc:gray50", PathOf(std::string("tiny.") + ext)}) < 0)
            return false;
        std::vector<double> starts;
        for (int i = 0; i < 5; ++i)
            starts.push_back(ImageMagickDecode(PathOf(std::string("tiny.") + ext)));
        std::sort(starts.begin(), starts.end());
        StartOverhead()[ext] = starts[starts.size() / 2];
    }
    return true;
}

template <class Kind>
void BM_Ours(benchmark::State& state, std::string ext)
{
    const QString file = QString::fromStdString(PathOf("big." + ext));
    for (auto _ : state) {
        Kind g;
        g.LoadFromFile(file);
        if (g.Width() != kW || g.Height() != kH) {
            state.SkipWithError("decoded to the wrong size");
            break;
        }
        benchmark::DoNotOptimize(g.Image().constBits());
    }
}

void BM_ImageMagick(benchmark::State& state, std::string ext)
{
    const std::string file = PathOf("big." + ext);
    const double overhead = StartOverhead()[ext];
    for (auto _ : state) {
        const double t = ImageMagickDecode(file);
        if (t < 0) {
            state.SkipWithError("ImageMagick could not decode the file");
            break;
        }
        state.SetIterationTime(std::max(t - overhead, 1e-6));
    }
    state.counters["ms_process_start"] = overhead * 1000;
}

// Keeps each benchmark's time for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs)
            if (!r.error_occurred)
                ms[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    std::fprintf(stderr, "writing the %d x %d pictures with ImageMagick...\n", kW, kH);
    if (!PrepareFiles()) {
        std::fprintf(stderr, "could not prepare the pictures (is ImageMagick installed?)\n");
        return 1;
    }
    auto add = [](const char* ext, auto ours) {
        benchmark::RegisterBenchmark((std::string("ours/") + ext).c_str(), ours, std::string(ext))
            ->Unit(benchmark::kMillisecond)->Iterations(3);
        benchmark::RegisterBenchmark((std::string("imagemagick/") + ext).c_str(), BM_ImageMagick, std::string(ext))
            ->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
    };
    add("psd", BM_Ours<TPSDGraphic>);
    add("sgi", BM_Ours<TSGIGraphic>);
    add("pcx", BM_Ours<TPCXGraphic>);
    add("tga", BM_Ours<TTargaGraphic>);
    add("ppm", BM_Ours<TPPMGraphic>);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-6s %12s %18s %8s\n", "format", "ours ms", "ImageMagick ms", "ratio");
    bool allFaster = true;
    for (const char* ext : kFormats) {
        auto o = reporter.ms.find(std::string("ours/") + ext + "/iterations:3");
        auto m = reporter.ms.find(std::string("imagemagick/") + ext + "/iterations:3/manual_time");
        if (o == reporter.ms.end() || m == reporter.ms.end()) {
            std::printf("%-6s %12s %18s %8s\n", ext, "-", "-", "-");
            continue;
        }
        const double ratio = o->second / m->second;
        allFaster = allFaster && ratio <= 1.0;
        std::printf("%-6s %12.1f %18.1f %8.2f%s\n", ext, o->second, m->second, ratio, ratio <= 1.0 ? "" : "  slower");
    }
    std::printf("%s\n", allFaster ? "every reader at least as fast as ImageMagick" : "some reader slower than ImageMagick");
    benchmark::Shutdown();
    return 0;
}
