// The capture viewer's main window: stepping with Down through a folder of 24-megapixel
// JPEG photos shown proportionally in the default window (key press to painted picture)
// against a full-size decode of the same file, listing a folder of 10,000 files against a
// bare read of the same folder, and a photo opened by name in a small and a huge folder;
// stepping through folders of 12-megapixel HEIC and WebP photos made by Debian's encoders,
// where a step shows a quick stand-in until the full picture is read.
#include "capture/commandline.h"
#include "capture/main.h"
#include "imagealign/imagealign.h"
#include "imaging/bitmap.h"
#include "imaging/formats/jpeg.h"
#include "imaging/previewgraphic.h"
#include "imaging/registry.h"
#include "platform/prompts.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QPainter>
#include <QProcess>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <benchmark/benchmark.h>
#include <algorithm>
#include <chrono>
#include <dirent.h>
#include <sys/resource.h>
#include <map>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QApplication* App()
{
    static int argc = 1;
    static char name[] = "capture_bench";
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

constexpr int kPhotos = 3;

// A folder of 6000 x 4000 photo-like JPEGs, made once.
const QString& PhotoFolder()
{
    static QTemporaryDir dir;
    static bool made = [] {
        for (int i = 0; i < kPhotos; ++i) {
            TBitmap bm;
            bm.SetPixelFormat(TPixelFormat::pf24bit);
            bm.SetSize(6000, 4000);
            for (int y = 0; y < 4000; ++y) {
                uchar* row = bm.ScanLine(y);
                for (int x = 0; x < 6000; ++x) {
                    row[3 * x] = uchar((x / 7 + y / 5 + i * 40) & 0xFF);
                    row[3 * x + 1] = uchar(((x ^ y) >> 3) + i * 20);
                    row[3 * x + 2] = uchar(y / 16 + x / 24);
                }
            }
            SaveAsJPEG(&bm, dir.filePath(QStringLiteral("photo%1.jpg").arg(i)));
        }
        return true;
    }();
    Q_UNUSED(made);
    static QString path = dir.path();
    return path;
}

// Processor time of the whole process (every thread, Qt's pooled scaling threads too) per
// iteration: on a busy machine a steadier measure than wall time.
struct ProcessCpu {
    benchmark::State& state;
    double start = Now();
    explicit ProcessCpu(benchmark::State& s) : state(s) {}
    ~ProcessCpu()
    {
        if (state.iterations() > 0)
            state.counters["process_cpu_ms"] = (Now() - start) / double(state.iterations());
    }
    static double Now()
    {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    }
};

// Paints now what the window would paint at the next screen update: whatever is marked
// for painting. A load that painted its picture itself leaves nothing, and forcing a
// second whole paint here would count work a user's step does not do.
void PaintPending() { QCoreApplication::sendPostedEvents(nullptr, QEvent::UpdateRequest); }

void BM_FullSizeDecode(benchmark::State& state)
{
    App();
    const QString file = PhotoFolder() + QStringLiteral("/photo0.jpg");
    {
        ProcessCpu cpu(state);
        for (auto _ : state) {
            TJPEGImage jpeg;
            jpeg.LoadFromFile(file);
            jpeg.Decode();
            benchmark::DoNotOptimize(jpeg.DecodedImage().constBits());
        }
    }
    state.SetLabel("6000 x 4000 JPEG, read and decoded at full size");
}
BENCHMARK(BM_FullSizeDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The share of a step that is the picture alone: read, reduced decode and scaled draw
// into an image of the size the default window shows.
void BM_ReadAndDrawReduced(benchmark::State& state)
{
    App();
    const QString file = PhotoFolder() + QStringLiteral("/photo0.jpg");
    QImage target(947, 631, QImage::Format_RGB32);
    {
        ProcessCpu cpu(state);
        for (auto _ : state) {
            TJPEGImage jpeg;
            jpeg.LoadFromFile(file);
            QPainter p(&target);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            jpeg.Draw(p, QRectF(target.rect()));
        }
    }
    state.SetLabel("6000 x 4000 JPEG read and drawn at 947 x 631");
}
BENCHMARK(BM_ReadAndDrawReduced)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Key press to painted picture. Back to back (Down held), or after a pause of state.range(0)
// milliseconds, as a user who looks at each picture for a moment: the next file has been
// read ahead meanwhile. The processor time includes the reading ahead.
void BM_StepDownAndPaint(benchmark::State& state)
{
    App();
    auto* form = new capture::TForm1;
    form->show();
    form->Help->hide();
    form->DropFileTarget1Drop({PhotoFolder()});
    QApplication::processEvents();
    const auto pause = std::chrono::milliseconds(state.range(0));
    {
        ProcessCpu cpu(state);
        for (auto _ : state) {
            if (pause.count() > 0) {
                state.PauseTiming();
                QApplication::processEvents();
                std::this_thread::sleep_for(pause);
                state.ResumeTiming();
            }
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
            QApplication::sendEvent(form, &press);
            PaintPending();
            // The event loop between key presses, which starts the reading ahead.
            QApplication::processEvents();
        }
    }
    const bool painted = form->ImageAlign1->Picture()->Width() == 6000 && form->ImageAlign1->LastDrawnWidth > 0;
    state.SetLabel(!painted ? "NOT PAINTED" : pause.count() ? "Down after a pause, 947 x 670 window, proportional"
                                                            : "Down held, 947 x 670 window, proportional");
    delete form;
}
BENCHMARK(BM_StepDownAndPaint)->Arg(0)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StepDownAndPaint)->Arg(250)->Unit(benchmark::kMillisecond)->Iterations(20);

// 10,000 files, a tenth of them not pictures.
const QString& BigFolder()
{
    static QTemporaryDir dir;
    static bool made = [] {
        for (int i = 0; i < 10000; ++i) {
            QFile f(dir.filePath(QStringLiteral("file%1.%2").arg(i, 5, 10, QLatin1Char('0')).arg(i % 10 ? "jpg" : "txt")));
            f.open(QIODevice::WriteOnly);
        }
        return true;
    }();
    Q_UNUSED(made);
    static QString path = dir.path();
    return path;
}

void BM_BareDirectoryRead(benchmark::State& state)
{
    const QByteArray path = QFile::encodeName(BigFolder());
    for (auto _ : state) {
        QStringList names;
        if (DIR* d = opendir(path.constData())) {
            while (dirent* e = readdir(d))
                names << QFile::decodeName(e->d_name);
            closedir(d);
        }
        benchmark::DoNotOptimize(names.size());
    }
    state.SetLabel("opendir/readdir of 10,000 files, names kept");
}
BENCHMARK(BM_BareDirectoryRead)->Unit(benchmark::kMillisecond);

void BM_ListPictureFiles(benchmark::State& state)
{
    App();
    const QString& folder = BigFolder();
    qsizetype n = 0;
    for (auto _ : state) {
        QStringList list;
        capture::TForm1::ListPictureFiles(folder, list);
        n = list.size();
    }
    state.SetLabel(QStringLiteral("%1 pictures listed of 10,000 files").arg(n).toStdString());
}
BENCHMARK(BM_ListPictureFiles)->Unit(benchmark::kMillisecond);

// A folder of `entries` names, hard links to the photos (a tenth of them named as text).
QString LinkedFolder(int entries)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> folders;
    auto& dir = folders[entries];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        for (int i = 0; i < entries; ++i) {
            const QString name = QStringLiteral("img%1.%2").arg(i, 5, 10, QLatin1Char('0')).arg(i % 10 == 9 ? "txt" : "jpg");
            const QString photo = PhotoFolder() + QStringLiteral("/photo%1.jpg").arg(i % kPhotos);
            if (::link(QFile::encodeName(photo).constData(), QFile::encodeName(dir->filePath(name)).constData()) != 0)
                return {};
        }
    }
    return dir->path();
}

// A photo opened as a file manager's "Open with" does (orvanecapture FILE) in a folder of
// state.range(0) entries: the time to the painted picture, then (counters) the listing of
// the folder that follows it and the first Down step from the listed file.
void BM_OpenFileThenList(benchmark::State& state)
{
    App();
    const int entries = int(state.range(0));
    const QString folder = LinkedFolder(entries);
    const QString file = folder + QStringLiteral("/img%1.jpg").arg(entries / 2, 5, 10, QLatin1Char('0'));
    double listMs = 0, stepMs = 0;
    bool listed = true;
    for (auto _ : state) {
        state.PauseTiming();
        auto* form = new capture::TForm1;
        form->show();
        form->Help->hide();
        QApplication::processEvents();
        state.ResumeTiming();
        capture::OpenFromCommandLine(*form, file);
        state.PauseTiming();
        auto t = std::chrono::steady_clock::now();
        while (form->Files->count() == 0 && std::chrono::steady_clock::now() - t < std::chrono::seconds(10))
            QApplication::processEvents();
        listMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
        listed = listed && form->Files->currentRow() >= 0;
        t = std::chrono::steady_clock::now();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(form, &press);
        PaintPending();
        stepMs += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
        delete form;
        state.ResumeTiming();
    }
    state.counters["list_ms"] = listMs / double(state.iterations());
    state.counters["first_step_ms"] = stepMs / double(state.iterations());
    state.SetLabel(listed ? QStringLiteral("6000 x 4000 JPEG in a folder of %1 entries").arg(entries).toStdString()
                          : std::string("NOT LISTED"));
}
BENCHMARK(BM_OpenFileThenList)->Arg(3)->Arg(20000)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)
    ->ReportAggregatesOnly(true);

// kPhotos copies of one 4032 x 3024 photo-like picture as HEIC (with the 320-pixel
// thumbnail a camera stores) or WebP; empty when the encoder is missing.
QString WebFolder(const QString& ext)
{
    static std::map<QString, std::unique_ptr<QTemporaryDir>> folders;
    auto& dir = folders[ext];
    if (!dir) {
        dir = std::make_unique<QTemporaryDir>();
        QImage img(4032, 3024, QImage::Format_RGB888);
        for (int y = 0; y < img.height(); ++y) {
            uchar* row = img.scanLine(y);
            for (int x = 0; x < img.width(); ++x) {
                row[3 * x] = uchar((x / 7 + y / 5) & 0xFF);
                row[3 * x + 1] = uchar(((x ^ y) >> 3) + (x * y) % 7);
                row[3 * x + 2] = uchar(y / 12 + x / 16);
            }
        }
        const QString png = dir->filePath(QStringLiteral("source.png"));
        img.save(png, nullptr, 10);
        const QString first = dir->filePath(QStringLiteral("photo0.") + ext);
        QProcess p;
        if (ext == QLatin1String("heic"))
            p.start(QStringLiteral("heif-enc"), {"-q", "85", "-t", "320", "-p", "preset=ultrafast", png, "-o", first});
        else
            p.start(QStringLiteral("cwebp"), {"-quiet", "-q", "85", png, "-o", first});
        p.waitForFinished(600000);
        QFile::remove(png);
        for (int i = 1; i < kPhotos; ++i)
            QFile::copy(first, dir->filePath(QStringLiteral("photo%1.").arg(i) + ext));
    }
    return QFile::exists(dir->filePath(QStringLiteral("photo0.") + ext)) ? dir->path() : QString();
}

bool ShowsStandIn(capture::TForm1* form)
{
    const TGraphic* g = form->ImageAlign1->Picture()->Graphic();
    return g && g->InheritsFrom(TPreviewGraphic::StaticClass());
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Key press to the first painted picture in a folder of 12 MP HEIC or WebP photos, back
// to back (pause 0) or after a pause (the next file read ahead meanwhile, or still being
// read), against our full decode of one file, timed between the steps so that both see
// the same load (and once before). Back to back, the presses come in runs of kRun after a
// settled moment (the decode is timed then), the first of each run not counted: the
// reading ahead had time for it. Counters: median and worst step, the median step over
// the median full decode, how many steps showed a stand-in first, and (paced) the median
// time from the press to the full picture in the view.
void BM_StepWebFormat(benchmark::State& state, const char* ext)
{
    App();
    const QString folder = WebFolder(QString::fromLatin1(ext));
    if (folder.isEmpty()) {
        state.SkipWithError("the encoder is not installed");
        return;
    }
    const QByteArray data = ReadWholeFile(folder + QStringLiteral("/photo0.") + QString::fromLatin1(ext));
    std::vector<double> decodes;
    auto timeDecode = [&] {
        auto t = std::chrono::steady_clock::now();
        std::unique_ptr<TGraphic> g = FindGraphicClassByExtension(QString::fromLatin1(ext))->create();
        g->LoadFromBytes(data);
        decodes.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    };
    auto idle = [](std::chrono::milliseconds span) {
        const auto until = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < until) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    timeDecode();
    auto* form = new capture::TForm1;
    form->show();
    form->Help->hide();
    form->DropFileTarget1Drop({folder});
    QApplication::processEvents();
    auto press = [&] {
        QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        QApplication::sendEvent(form, &down);
        PaintPending();
    };
    const auto pause = std::chrono::milliseconds(state.range(0));
    constexpr int kRun = 6;
    std::vector<double> steps, fulls;
    int standIns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (pause.count() > 0) {
            timeDecode();
            idle(pause);
        } else if (steps.size() % kRun == 0) {
            // Settled: the readings ahead end well within two decodes of their own.
            idle(std::chrono::milliseconds(std::max(1500, int(3 * Median(decodes)))));
            timeDecode();
            press();
            QApplication::processEvents();
        }
        state.ResumeTiming();
        const auto t = std::chrono::steady_clock::now();
        press();
        steps.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
        const bool standIn = ShowsStandIn(form);
        standIns += standIn;
        QApplication::processEvents();
        if (pause.count() > 0) {
            state.PauseTiming();
            while (ShowsStandIn(form) && std::chrono::steady_clock::now() - t < std::chrono::seconds(10)) {
                QApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            fulls.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
            state.ResumeTiming();
        }
    }
    // The last press's full picture, as the user sees it once the key is let go.
    const auto letGo = std::chrono::steady_clock::now();
    do
        idle(std::chrono::milliseconds(20));
    while (ShowsStandIn(form) && std::chrono::steady_clock::now() - letGo < std::chrono::seconds(10));
    const bool painted = !ShowsStandIn(form) && form->ImageAlign1->Picture()->Width() == 4032
                         && form->ImageAlign1->LastDrawnWidth > 0;
    state.counters["ms_step_median"] = Median(steps);
    state.counters["ms_step_max"] = steps.empty() ? 0 : *std::max_element(steps.begin(), steps.end());
    state.counters["ms_full_decode"] = Median(decodes);
    state.counters["ratio_step_vs_decode"] = Median(steps) / Median(decodes);
    state.counters["stand_ins"] = standIns;
    if (!fulls.empty())
        state.counters["ms_to_full_median"] = Median(fulls);
    state.SetLabel(!painted ? "NOT PAINTED" : pause.count() ? "Down after a pause, 947 x 670 window" : "Down held, 947 x 670 window");
    delete form;
}
BENCHMARK_CAPTURE(BM_StepWebFormat, heic, "heic")->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(24);
BENCHMARK_CAPTURE(BM_StepWebFormat, heic, "heic")->Arg(250)->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK_CAPTURE(BM_StepWebFormat, webp, "webp")->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(24);
BENCHMARK_CAPTURE(BM_StepWebFormat, webp, "webp")->Arg(250)->Unit(benchmark::kMillisecond)->Iterations(8);

} // namespace

BENCHMARK_MAIN();
