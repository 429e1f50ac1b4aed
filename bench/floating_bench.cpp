// Orvane Capture's floating window with a 24-megapixel default picture: from the key
// press in the main window to the painted floating window, against the cheapest way to
// get that picture from its file at the window's size (its own reader, then one scaled
// draw; and Qt's reader asked for the reduced size).
#include "capture/form2.h"
#include "capture/main.h"
#include "imaging/bitmap.h"
#include "imaging/formats/png.h"
#include "imaging/registry.h"
#include "picwindow/tntimage.h"
#include "platform/prompts.h"

#include <QApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextEdit>
#include <benchmark/benchmark.h>

namespace {

QApplication* App()
{
    static int argc = 1;
    static char name[] = "floating_bench";
    static char* argv[] = {name, nullptr};
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        FillRegistryForCapture();
        return a;
    }();
    return app;
}

// A photo-like 6000 x 4000 default picture, written once as "Save as default" writes it.
const QString& DefaultPicture()
{
    static QTemporaryDir dir;
    static QString path = [] {
        TBitmap bm;
        bm.SetPixelFormat(TPixelFormat::pf24bit);
        bm.SetSize(6000, 4000);
        for (int y = 0; y < 4000; ++y) {
            uchar* row = bm.ScanLine(y);
            for (int x = 0; x < 6000; ++x) {
                row[3 * x] = uchar((x / 7 + y / 5) & 0xFF);
                row[3 * x + 1] = uchar((x ^ y) >> 3);
                row[3 * x + 2] = uchar(y / 16 + x / 24);
            }
        }
        QString p = dir.filePath(QStringLiteral("orvanecapture.png"));
        SaveAsPNG(&bm, p);
        return p;
    }();
    return path;
}

// 6000 x 4000 fitted into the 451 x 212 window.
const QSize kDrawn(318, 212);

// The picture from its file at the drawn size with the toolkit: read it, draw it scaled.
void BM_ReadAndDrawAtWindowSize(benchmark::State& state)
{
    App();
    const QString file = DefaultPicture();
    QImage target(kDrawn, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        TPNGObject png;
        png.LoadFromFile(file);
        QPainter p(&target);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        png.Draw(p, QRectF(target.rect()));
    }
    state.SetLabel("6000 x 4000 PNG read and drawn at the window's size");
}
BENCHMARK(BM_ReadAndDrawAtWindowSize)->Unit(benchmark::kMillisecond)->Iterations(5);

// The same with Qt's reader asked for the reduced size.
void BM_QtReducedRead(benchmark::State& state)
{
    App();
    const QString file = DefaultPicture();
    for (auto _ : state) {
        QImageReader reader(file);
        reader.setScaledSize(kDrawn);
        QImage img = reader.read();
        benchmark::DoNotOptimize(img.constBits());
    }
    state.SetLabel("6000 x 4000 PNG through QImageReader with a scaled size");
}
BENCHMARK(BM_QtReducedRead)->Unit(benchmark::kMillisecond)->Iterations(5);

// Sets painted once the picture control has painted.
class PaintWatch : public QObject {
public:
    bool painted = false;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || inside_)
            return false;
        inside_ = true;
        QApplication::sendEvent(watched, event);
        inside_ = false;
        painted = true;
        return true;
    }

private:
    bool inside_ = false;
};

// D in the main window to the floating window painted with its colour key applied. Each
// run starts from a freshly created floating window, as at program start, so nothing is
// drawn ahead.
void BM_ShowByKeyToPainted(benchmark::State& state)
{
    App();
    const QString file = DefaultPicture();
    capture::TForm1 main;
    main.show();
    main.Help->hide();
    QApplication::processEvents();
    bool ok = true;
    for (auto _ : state) {
        state.PauseTiming();
        auto floating = std::make_unique<capture::TForm2>(&main, file);
        main.SetFloatingWindow(floating.get());
        ok = ok && floating->Image1->Picture()->Width() == 6000;
        PaintWatch watch;
        floating->Image1->installEventFilter(&watch);
        QApplication::processEvents();
        state.ResumeTiming();

        QKeyEvent press(QEvent::KeyPress, Qt::Key_D, Qt::NoModifier);
        QApplication::sendEvent(&main, &press);
        while (!watch.painted)
            QApplication::processEvents(QEventLoop::AllEvents);
        // The colour key's shape is rebuilt from the painted window once the loop is idle.
        QApplication::processEvents();

        state.PauseTiming();
        ok = ok && floating->isVisible();
        main.SetFloatingWindow(nullptr);
        floating.reset();
        state.ResumeTiming();
    }
    state.SetLabel(ok ? "D to the painted 451 x 212 floating window, 6000 x 4000 default picture" : "NOT SHOWN");
}
BENCHMARK(BM_ShowByKeyToPainted)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
