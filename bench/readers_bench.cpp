// Decoding a 24-megapixel picture (6000 x 4000) with the PSD, SGI, PCX, TGA and PPM
// readers against ImageMagick's reader of the same file, in the same run.
// The files are written by ImageMagick's convert into a temporary folder at start
// (PSD, SGI and PCX run-length encoded, TGA and PPM raw). ImageMagick decodes each with
// `stream -map rgb -storage-type char FILE /dev/null` (pixels out as 8-bit RGB, nothing
// encoded); its process start, measured on a 1 x 1 file of the same format, is taken
// off, so its time is the decode alone. Ours is LoadFromFile: the file read included.
// The summary at the end prints both, wall and processor time, and the ratios (below 1:
// ours is faster); on a busy machine the processor times are the steadier measure.
#include "imaging/formats/pcx.h"
#include "imaging/formats/ppm.h"
#include "imaging/formats/psd.h"
#include "imaging/formats/sgi.h"
#include "imaging/formats/targa.h"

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
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr int kRuns = 2;
const char* const kFormats[] = {"psd", "sgi", "pcx", "tga", "ppm"};

QTemporaryDir& Folder()
{
    static QTemporaryDir dir;
    return dir;
}

std::string PathOf(const std::string& name) { return Folder().filePath(QString::fromStdString(name)).toStdString(); }

struct Timing {
    double wall = -1; // seconds, negative on failure
    double cpu = -1;  // user + system seconds of the process
};

// Runs a program and times it.
Timing RunTimed(const std::vector<std::string>& args)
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
        return {};
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    auto sec = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return {seconds, sec(usage.ru_utime) + sec(usage.ru_stime)};
}

Timing ImageMagickDecode(const std::string& file)
{
    return RunTimed({"stream", "-map", "rgb", "-storage-type", "char", file, "/dev/null"});
}

// Process start of ImageMagick for one format: the medians over a 1 x 1 file.
std::map<std::string, Timing>& StartOverhead()
{
    static std::map<std::string, Timing> overhead;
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
        if (RunTimed(args).wall < 0)
            return false;
        if (RunTimed({"convert", "-size", "1x1", "xc:gray50", PathOf(std::string("tiny.") + ext)}).wall < 0)
            return false;
        std::vector<double> walls, cpus;
        for (int i = 0; i < 5; ++i) {
            Timing t = ImageMagickDecode(PathOf(std::string("tiny.") + ext));
            walls.push_back(t.wall);
            cpus.push_back(t.cpu);
        }
        std::sort(walls.begin(), walls.end());
        std::sort(cpus.begin(), cpus.end());
        StartOverhead()[ext] = {walls[2], cpus[2]};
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
    const Timing overhead = StartOverhead()[ext];
    double cpu = 0;
    for (auto _ : state) {
        const Timing t = ImageMagickDecode(file);
        if (t.wall < 0) {
            state.SkipWithError("ImageMagick could not decode the file");
            break;
        }
        state.SetIterationTime(std::max(t.wall - overhead.wall, 1e-6));
        cpu += std::max(t.cpu - overhead.cpu, 0.0);
    }
    // The child's processor time, which a busy machine distorts less than wall time.
    state.counters["ms_cpu_net"] = benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
    state.counters["ms_process_start"] = overhead.wall * 1000;
}

// Keeps each benchmark's time for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> ms, cpuMs;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& r : runs) {
            if (r.error_occurred)
                continue;
            ms[r.benchmark_name()] = r.GetAdjustedRealTime();
            auto c = r.counters.find("ms_cpu_net");
            cpuMs[r.benchmark_name()] = c != r.counters.end() ? double(c->second) : r.GetAdjustedCPUTime();
        }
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
            ->Unit(benchmark::kMillisecond)->Iterations(kRuns);
        benchmark::RegisterBenchmark((std::string("imagemagick/") + ext).c_str(), BM_ImageMagick, std::string(ext))
            ->Unit(benchmark::kMillisecond)->Iterations(kRuns)->UseManualTime();
    };
    add("psd", BM_Ours<TPSDGraphic>);
    add("sgi", BM_Ours<TSGIGraphic>);
    add("pcx", BM_Ours<TPCXGraphic>);
    add("tga", BM_Ours<TTargaGraphic>);
    add("ppm", BM_Ours<TPPMGraphic>);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\n%-6s %10s %10s %12s %12s %8s %8s\n", "format", "ours ms", "IM ms", "ours cpu ms", "IM cpu ms",
                "ratio", "cpu ratio");
    bool allFaster = true;
    const std::string runs = "/iterations:" + std::to_string(kRuns);
    for (const char* ext : kFormats) {
        const std::string ours = std::string("ours/") + ext + runs, im = std::string("imagemagick/") + ext + runs + "/manual_time";
        if (!reporter.ms.count(ours) || !reporter.ms.count(im)) {
            std::printf("%-6s (not measured)\n", ext);
            allFaster = false;
            continue;
        }
        const double ratio = reporter.ms[ours] / reporter.ms[im];
        const double cpuRatio = reporter.cpuMs[ours] / std::max(reporter.cpuMs[im], 1e-3);
        allFaster = allFaster && ratio <= 1.0;
        std::printf("%-6s %10.1f %10.1f %12.1f %12.1f %8.2f %8.2f%s\n", ext, reporter.ms[ours], reporter.ms[im],
                    reporter.cpuMs[ours], reporter.cpuMs[im], ratio, cpuRatio, ratio <= 1.0 ? "" : "  slower");
    }
    std::printf("%s\n", allFaster ? "every reader at least as fast as ImageMagick" : "some reader slower than ImageMagick, or not measured");
    benchmark::Shutdown();
    return 0;
}
