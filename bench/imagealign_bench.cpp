// Painting a 24-megapixel picture scaled into a 1920 x 1080 view: the first paint, a repeated
// paint (the kept rendering), and a halftone reduction of the same picture to the same size.
#include "imagealign/imagealign.h"
#include "imaging/bitmap.h"
#include "imaging/bitmapops.h"

#include <QApplication>
#include <QPainter>
#include <benchmark/benchmark.h>

namespace {

QApplication* App()
{
    static int argc = 1;
    static char name[] = "imagealign_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

const TBitmap& Photo()
{
    static TBitmap b = [] {
        TBitmap bm;
        bm.SetPixelFormat(TPixelFormat::pf32bit);
        bm.SetSize(6000, 4000);
        for (int y = 0; y < 4000; ++y) {
            uchar* row = bm.ScanLine(y);
            for (int x = 0; x < 6000; ++x) {
                row[4 * x] = uchar(x * 7 + y);
                row[4 * x + 1] = uchar(x ^ y);
                row[4 * x + 2] = uchar(y * 3);
                row[4 * x + 3] = 0;
            }
        }
        return bm;
    }();
    return b;
}

struct View {
    QApplication* app = App();
    QWidget parent;
    TImageAlign* view;
    QImage target{1920, 1080, QImage::Format_ARGB32_Premultiplied};
    View()
    {
        parent.resize(1920, 1080);
        view = new TImageAlign(&parent);
        view->resize(1920, 1080);
        view->SetProportional(true);
        view->SetStretch(true);
        view->Picture()->SetGraphic(&Photo());
    }
    void Paint() { view->render(&target); }
};

void BM_FirstScaledPaint(benchmark::State& state)
{
    View v;
    for (auto _ : state) {
        // A fresh rendering each time: the picture is replaced, as a new picture would be.
        state.PauseTiming();
        v.view->Picture()->SetGraphic(&Photo());
        state.ResumeTiming();
        v.Paint();
    }
}
BENCHMARK(BM_FirstScaledPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RepeatedPaint(benchmark::State& state)
{
    View v;
    v.Paint();
    for (auto _ : state)
        v.Paint();
}
BENCHMARK(BM_RepeatedPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HalftoneToViewSize(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        TBitmap copy(Photo());
        state.ResumeTiming();
        HalftoneResample(1620, 1080, &copy);
        benchmark::DoNotOptimize(copy.ScanLine(0));
    }
}
BENCHMARK(BM_HalftoneToViewSize)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
