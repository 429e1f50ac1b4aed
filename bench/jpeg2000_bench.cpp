// SaveAsJPEG2000 of a 1920 x 1080 picture against opj_compress with the same settings
// (JP2, irreversible 9/7 with the colour transform, one layer, six resolution levels, the
// same target ratio), both writing a file from the same pixels in the same run.
// Counters: ms_* are best times; ratio_* ours divided by theirs (below 1 means faster).
// opj_compress runs as a process on a binary PPM, as a user would run it; the time of
// starting it is included (a few milliseconds).
#include "imaging/bitmap.h"
#include "imaging/formats/jpeg2000.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>

namespace {

constexpr int kW = 1920, kH = 1080;

// Photograph-like content: smooth shading, edges, texture and a little noise.
TBitmap& Picture()
{
    static TBitmap bmp = [] {
        TBitmap b;
        QImage img(kW, kH, QImage::Format_BGR888);
        QRandomGenerator rng(5);
        for (int y = 0; y < kH; ++y) {
            uchar* row = img.scanLine(y);
            for (int x = 0; x < kW; ++x) {
                double shade = 0.5 + 0.5 * std::sin(x * 0.004) * std::cos(y * 0.006);
                bool stripe = ((x / 64) + (y / 48)) % 5 == 0;
                int texture = int(12 * std::sin(x * 0.3 + y * 0.17));
                int noise = int(rng.bounded(9)) - 4;
                int r = int(255 * shade) + texture + noise, g = int(180 * (1 - shade)) + noise + (stripe ? 60 : 0),
                    bl = (x * 255 / kW + y * 255 / kH) / 2 - texture;
                row[3 * x] = uchar(std::clamp(bl, 0, 255));
                row[3 * x + 1] = uchar(std::clamp(g, 0, 255));
                row[3 * x + 2] = uchar(std::clamp(r, 0, 255));
            }
        }
        b.SetImage(img, TPixelFormat::pf24bit);
        return b;
    }();
    return bmp;
}

QTemporaryDir& Dir()
{
    static QTemporaryDir dir;
    return dir;
}

// The same pixels as a binary PPM for opj_compress.
QString PpmFile()
{
    static QString path = [] {
        QString p = Dir().filePath("input.ppm");
        QFile f(p);
        f.open(QIODevice::WriteOnly);
        f.write(QStringLiteral("P6\n%1 %2\n255\n").arg(kW).arg(kH).toLatin1());
        const QImage& img = Picture().Image();
        QImage rgb = img.convertToFormat(QImage::Format_RGB888);
        for (int y = 0; y < kH; ++y)
            f.write(reinterpret_cast<const char*>(rgb.constScanLine(y)), kW * 3);
        return p;
    }();
    return path;
}

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

double TimeOurs()
{
    QString out = Dir().filePath("ours.jp2");
    auto t0 = std::chrono::steady_clock::now();
    SaveAsJPEG2000(&Picture(), out);
    return Seconds(std::chrono::steady_clock::now() - t0);
}

// -1 when opj_compress is not there.
double TimeOpjCompress(bool threads)
{
    double ratio = Jpeg2000TargetRatio(kW, kH, 3, 90);
    QString out = Dir().filePath("theirs.jp2");
    std::string cmd = QStringLiteral("opj_compress -i '%1' -o '%2' -I -r %3 -n 6%4 >/dev/null 2>&1")
                          .arg(PpmFile(), out, QString::number(ratio, 'f', 6),
                               threads ? QStringLiteral(" -threads ALL_CPUS") : QString())
                          .toStdString();
    auto t0 = std::chrono::steady_clock::now();
    int rc = std::system(cmd.c_str());
    double s = Seconds(std::chrono::steady_clock::now() - t0);
    return rc == 0 ? s : -1;
}

void BM_SaveAsJPEG2000_1920x1080(benchmark::State& state)
{
    PpmFile();
    double bestOurs = 1e9, bestSingle = 1e9, bestThreads = 1e9;
    for (auto _ : state) {
        double ours = TimeOurs();
        state.SetIterationTime(ours);
        bestOurs = std::min(bestOurs, ours);
        double single = TimeOpjCompress(false), threaded = TimeOpjCompress(true);
        if (single < 0 || threaded < 0) {
            state.SkipWithError("opj_compress not found (libopenjp2-tools)");
            return;
        }
        bestSingle = std::min(bestSingle, single);
        bestThreads = std::min(bestThreads, threaded);
    }
    state.counters["ms_ours"] = bestOurs * 1000;
    state.counters["ms_opj_compress"] = bestSingle * 1000;
    state.counters["ms_opj_compress_threads"] = bestThreads * 1000;
    state.counters["ratio_vs_opj_compress"] = bestOurs / bestSingle;
    state.counters["ratio_vs_opj_compress_threads"] = bestOurs / bestThreads;
    state.counters["kb_ours"] = QFileInfo(Dir().filePath("ours.jp2")).size() / 1024.0;
    state.counters["kb_opj_compress"] = QFileInfo(Dir().filePath("theirs.jp2")).size() / 1024.0;
}
BENCHMARK(BM_SaveAsJPEG2000_1920x1080)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
