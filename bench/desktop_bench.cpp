// Screen Vellisk's costs: playing the built-in GIF (window shape updates included), a
// dropped picture on screen against its decode alone, and the idle program's memory
// against a minimal Qt window showing the same picture.
#include "desktop/try1.h"
#include "imaging/formats/jpeg.h"
#include "imaging/registry.h"
#include "picwindow/tntimage.h"
#include "platform/prompts.h"

#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include "imaging/bitmap.h"
#include <benchmark/benchmark.h>
#include <ctime>

namespace {

// Answers every box at once, so no benchmark waits on a dialog.
class SilentPrompts : public Prompts {
public:
    // Errors go to stderr, so a failed load is noticed without spoiling the number an idle child
    // prints on stdout. Other messages are dropped.
    void MessageBox(QWidget*, const QString&, const QString& text, MessageIcon icon) override
    {
        if (icon == MessageIcon::Error)
            fprintf(stderr, "%s\n", qPrintable(text));
    }
    QString OpenFile(QWidget*, const QString&, const QString&, const QString&, const QString&) override { return {}; }
    QString SaveFile(QWidget*, const QString&, const QString&, const QString&, const QString&, bool) override { return {}; }
    QString SelectFolder(QWidget*, const QString&, const QString&) override { return {}; }
    std::optional<QColor> ChooseColor(QWidget*, const QColor&) override { return std::nullopt; }
    // 0 is QDialog::Rejected: the dialog counts as cancelled without being shown.
    int ExecDialog(QDialog&) override { return 0; }
};

QApplication* App()
{
    // Static because QApplication keeps a reference to argc and needs argv for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "desktop_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        auto* a = new QApplication(argc, argv);
        FillRegistryForDesktop();
        // Static because SetPrompts takes its address, and it is needed after the lambda returns.
        static SilentPrompts prompts;
        SetPrompts(&prompts);
        return a;
    }();
    return app;
}

// Runs the event loop idle for ms (sleeping between events, as the program does).
void Wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Counts the time of all threads together, so a percentage made from it can exceed 100.
double ProcessCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A photo-like 1920 x 1080 JPEG.
QString MakePhoto(const QString& path)
{
    QImage img(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(img.scanLine(y));
        // A ramp with fine texture on top. Red at x = 960 is 127 plus 0 to 36; near the right edge
        // 254 + 36 = 290 wraps to 34. Blue stays within 64 to 191.
        for (int x = 0; x < img.width(); ++x)
            row[x] = qRgb((x * 255 / 1920 + (x * y) % 37) & 0xFF, (y * 255 / 1080) & 0xFF, ((x ^ y) & 0x7F) + 64);
    }
    TBitmap bitmap;
    bitmap.SetImage(img.convertToFormat(QImage::Format_BGR888));
    TJPEGImage jpeg;
    jpeg.Assign(bitmap);
    jpeg.SaveToFile(path);
    return path;
}

// Takes the number from a line such as "VmRSS:   51200 kB": the six-character tag is cut, the
// blanks trimmed and the first word kept, giving 51200. Without such a line the result is 0.
long ResidentKb()
{
    QFile f("/proc/self/status");
    f.open(QIODevice::ReadOnly);
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return 0;
}

// The result is the counter, not the reported time, which is mostly the fixed three-second wait.
void BM_BuiltInGifPlayback(benchmark::State& state)
{
    App();
    desktop::TForm1 form;
    form.show();
    // Lets the start-up work finish before processor time is sampled.
    Wait(300);
    for (auto _ : state) {
        double cpu0 = ProcessCpuSeconds();
        QElapsedTimer wall;
        wall.start();
        Wait(3000);
        double cpu = ProcessCpuSeconds() - cpu0;
        // Divided by the measured wall time, since Wait can overrun: 0.15 s of processor time over
        // 3.0 s gives 5 percent.
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / (wall.elapsed() / 1000.0);
    }
}
BENCHMARK(BM_BuiltInGifPlayback)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_DecodeAlone(benchmark::State& state)
{
    App();
    QTemporaryDir dir;
    QString path = MakePhoto(dir.filePath("photo.jpg"));
    // Read before the loop, so the timing holds no file access, unlike BM_DropToScreen, which
    // loads from the path.
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QByteArray bytes = f.readAll();
    for (auto _ : state) {
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(bytes, path);
        jpeg.Decode(); // the reader keeps the data compressed until asked
        benchmark::DoNotOptimize(jpeg.DecodedImage().constBits());
    }
}
BENCHMARK(BM_DecodeAlone)->Unit(benchmark::kMillisecond);

// From the drop event to the repainted window: read, decode, fit and paint.
void BM_DropToScreen(benchmark::State& state)
{
    App();
    QTemporaryDir dir;
    QString path = MakePhoto(dir.filePath("photo.jpg"));
    desktop::TForm1 form;
    form.show();
    Wait(100);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(path)});
    for (auto _ : state) {
        // Each drop starts from the same window size, whatever the previous picture left.
        form.resize(404, 300);
        // The enter event has to come first: Qt delivers a drop to the widget that accepted the
        // drag.
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &enter);
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&form, &drop);
        // Paints at once, where update() would only queue the painting and leave it outside the
        // measured iteration.
        form.repaint();
    }
    // 1920 is the width MakePhoto writes. Without this check a drop that loaded nothing would pass
    // as a very fast one.
    if (form.CurrentFile != path || form.TNTImageRect1->Picture()->Width() != 1920)
        state.SkipWithError("the dropped picture was not loaded");
    state.counters["drawn_width"] = form.TNTImageRect1->DrawnWidth();
}
BENCHMARK(BM_DropToScreen)->Unit(benchmark::kMillisecond);

// Resident memory of a child process of each kind, idle with the picture shown.
long ChildResidentKb(const char* mode, const QString& picture)
{
    // Starts this same executable again; main sees the mode and hands over to RunIdleChild. A
    // fresh process keeps the memory of earlier benchmarks out of the figure. Output that isn't a
    // single number, or none at all, gives 0.
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {mode, picture});
    child.waitForFinished(60000);
    return child.readAllStandardOutput().trimmed().toLong();
}

void BM_IdleMemoryAgainstMinimalWindow(benchmark::State& state)
{
    App();
    QTemporaryDir dir;
    QString path = MakePhoto(dir.filePath("photo.jpg"));
    for (auto _ : state) {
        long ours = ChildResidentKb("--idle-pavisk", path);
        long minimal = ChildResidentKb("--idle-minimal", path);
        state.counters["pavisk_rss_kb"] = double(ours);
        state.counters["minimal_rss_kb"] = double(minimal);
        // A minimal window that reported nothing gives a ratio of 0 instead of a division by zero.
        state.counters["ratio"] = minimal ? double(ours) / double(minimal) : 0.0;
    }
}
BENCHMARK(BM_IdleMemoryAgainstMinimalWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

// Child modes: show the picture, settle, print the resident size in kB.
int RunIdleChild(const QString& mode, const QString& picture)
{
    // Both modes set up the same application and registry, so the difference between them comes
    // from the window and its picture.
    App();
    std::unique_ptr<QWidget> window;
    if (mode == "--idle-pavisk") {
        auto form = std::make_unique<desktop::TForm1>();
        form->LoadPictureFile(picture);
        window = std::move(form);
    } else {
        auto label = std::make_unique<QLabel>();
        // The whole picture held and drawn scaled to the window, as ours does.
        label->setPixmap(QPixmap::fromImage(QImage(picture)));
        label->setScaledContents(true);
        // The photo's 16:9 shape at a width of 404: 404 * 1080 / 1920 = 227.
        label->resize(404, 227);
        window = std::move(label);
    }
    window->show();
    Wait(1500);
    // The parent parses the whole of stdout as one number, so nothing else may be printed there in
    // a child.
    printf("%ld\n", ResidentKb());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Must be set before App() creates the application. A platform chosen by the user is kept, and
    // the child processes inherit the setting.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Checked before the benchmark library sees the arguments, so a child runs no benchmarks and
    // starts no children of its own.
    if (argc == 3 && QByteArray(argv[1]).startsWith("--idle-"))
        return RunIdleChild(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
