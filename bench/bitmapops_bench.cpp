// Quarter turns and area-average resampling against a plain memcpy and against Pillow,
// run on the same pixels in the same run. Counters: ms_* are best times, ratio_* ours
// divided by theirs (below 1 means faster).
#include "imaging/bitmap.h"
#include "imaging/bitmapops.h"
#include "bench/benchsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using benchsupport::BestMs;
using benchsupport::PillowMs;

// 24 million pixels: 96,000,000 bytes at 32 bits, 72,000,000 at 24. The benchmark names spell this
// size out, so change both together.
constexpr int kW = 6000, kH = 4000;

// The fixed seed gives the same pixels on every run, so timings of separate runs stay comparable.
std::unique_ptr<TBitmap> RandomBitmap(int w, int h, TPixelFormat f)
{
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(f);
    b->SetSize(w, h);
    std::mt19937 rng(42);
    const int bytes = w * (f == TPixelFormat::pf32bit ? 4 : 3);
    for (int y = 0; y < h; ++y) {
        // Filled in whole 32-bit words: a 24-bit row of 6000 pixels is 18,000 bytes, or 4500 words
        // with nothing left over. Going through ScanLine for each row avoids assuming how rows are
        // spaced in memory.
        uint32_t* row = reinterpret_cast<uint32_t*>(b->ScanLine(y));
        for (int i = 0; i < bytes / 4; ++i)
            row[i] = rng();
    }
    return b;
}

double MemcpyMs(size_t bytes)
{
    // Filling both buffers touches their memory beforehand, so the timed copies don't pay for
    // first-time page faults.
    std::vector<char> a(bytes, 1), b(bytes, 2);
    double best = 1e9;
    for (int i = 0; i < 7; ++i) {
        auto t = std::chrono::steady_clock::now();
        std::memcpy(b.data(), a.data(), bytes);
        // Keeps the compiler from dropping a copy whose result is not read.
        benchmark::DoNotOptimize(b.data());
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    }
    return best;
}

void BM_RotateRight6000x4000(benchmark::State& state)
{
    auto b = RandomBitmap(kW, kH, TPixelFormat::pf32bit);
    // Pillow gets its pixels before the loop, because RotateRight works on this same bitmap.
    const double pillow = PillowMs(*b, "transpose");
    const double copy = MemcpyMs(size_t(kW) * kH * 4);
    const double ours = BestMs(state, [&] { RotateRight(b.get()); });
    state.counters["ms_ours"] = ours;
    state.counters["ms_memcpy"] = copy;
    state.counters["ms_pillow_transpose"] = pillow;
    state.counters["ratio_memcpy"] = ours / copy;
    // PillowMs returns -1 on failure; the ratio is then left out instead of coming out negative.
    if (pillow > 0)
        state.counters["ratio_pillow"] = ours / pillow;
}
BENCHMARK(BM_RotateRight6000x4000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_RotateLeft6000x4000(benchmark::State& state)
{
    auto b = RandomBitmap(kW, kH, TPixelFormat::pf32bit);
    const double copy = MemcpyMs(size_t(kW) * kH * 4);
    const double ours = BestMs(state, [&] { RotateLeft(b.get()); });
    state.counters["ms_ours"] = ours;
    state.counters["ratio_memcpy"] = ours / copy;
}
BENCHMARK(BM_RotateLeft6000x4000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// A 24-bit source, as the capture viewer's bitmaps are.
void Halftone(benchmark::State& state, int dw, int dh, const std::string& op, const std::string& extra)
{
    auto src = RandomBitmap(kW, kH, TPixelFormat::pf24bit);
    const double pillow = PillowMs(*src, op, extra);
    const double ours = BestMs(state, [&] {
        // Made anew in each run, so src is still 6000 x 4000 for the next one.
        TBitmap work(*src); // shares the pixels; HalftoneResample only reads them
        HalftoneResample(dw, dh, &work);
        benchmark::DoNotOptimize(work.Image().constBits());
    });
    state.counters["ms_ours"] = ours;
    state.counters["ms_pillow"] = pillow;
    if (pillow > 0)
        state.counters["ratio_pillow"] = ours / pillow;
}

// Exactly a quarter each way, so every target pixel covers a whole 4 x 4 block.
void BM_Halftone6000x4000To1500x1000(benchmark::State& state) { Halftone(state, 1500, 1000, "reduce4", ""); }
BENCHMARK(BM_Halftone6000x4000To1500x1000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// 6000 / 1999 is about 3.0015, so source pixels straddle target edges and need fractional weights.
// The script gets the target size through the string, which must match the two numbers.
void BM_Halftone6000x4000To1999x1333(benchmark::State& state) { Halftone(state, 1999, 1333, "boxresize", "1999 1333"); }
BENCHMARK(BM_Halftone6000x4000To1999x1333)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

} // namespace

BENCHMARK_MAIN();
