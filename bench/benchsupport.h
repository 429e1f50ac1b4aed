#pragma once
// What the benchmarks share: best-of timing under Google Benchmark's manual time, and
// Pillow's time for the same pixels through competitors.py.
#include "imaging/bitmap.h"

#include <QDir>
#include <QFile>
#include <QString>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace benchsupport {

// Runs op once per iteration, reports each run as the iteration's time; the best in ms.
template <typename Op>
double BestMs(benchmark::State& state, Op op)
{
    double best = 1e9;
    for (auto _ : state) {
        auto t = std::chrono::steady_clock::now();
        op();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
        best = std::min(best, ms);
        state.SetIterationTime(ms / 1000.0);
    }
    return best;
}

// The script sits beside the benchmarks' sources; the build passes where that is, since
// compiler caches may rewrite __FILE__ to a relative path.
inline QString CompetitorScript() { return QStringLiteral(BENCH_SOURCE_DIR "/competitors.py"); }

// Pillow's best time in ms for op on the bitmap's 24- or 32-bit pixels, or -1.
inline double PillowMs(const TBitmap& b, const std::string& op, const std::string& extra = std::string())
{
    static std::map<std::string, double> cache;
    const bool bgra = b.PixelFormat() == TPixelFormat::pf32bit;
    const std::string key = op + extra + (bgra ? "4" : "3") + std::to_string(b.Width());
    if (auto it = cache.find(key); it != cache.end())
        return it->second;
    const QString raw = QDir::tempPath() + "/bench_pixels.raw";
    {
        QFile f(raw);
        if (!f.open(QIODevice::WriteOnly))
            return -1;
        const int rowBytes = b.Width() * (bgra ? 4 : 3);
        for (int y = 0; y < b.Height(); ++y)
            f.write(reinterpret_cast<const char*>(b.ScanLine(y)), rowBytes);
    }
    const std::string cmd = "/usr/bin/python3 '" + CompetitorScript().toStdString() + "' " + op + " '" +
                            raw.toStdString() + "' " + std::to_string(b.Width()) + " " + std::to_string(b.Height()) +
                            (bgra ? " BGRA" : " BGR") + (extra.empty() ? "" : " " + extra) + " 2>/dev/null";
    double ms = -1;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        if (std::fscanf(p, "%lf", &ms) != 1)
            ms = -1;
        pclose(p);
    }
    QFile::remove(raw);
    cache[key] = ms;
    return ms;
}

} // namespace benchsupport
