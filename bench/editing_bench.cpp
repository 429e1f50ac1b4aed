// The capture viewer's screen copy, clipboard copy, lossless JPEG turn and "Resize to..."
// against what they replace or compete with, in the same run. Counters: ms_* are best
// times, ratio_* ours divided by theirs. The screen copy needs an X server (DISPLAY).
#include "capture/main.h"
#include "imagealign/imagealign.h"
#include "bench/benchsupport.h"
#include "imaging/bitmap.h"
#include "imaging/bitmapops.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/jpegturn.h"
#include "imaging/registry.h"
#include "platform/picture_clipboard.h"
#include "platform/screengrab.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRadioButton>
#include <QSpinBox>
#include <QLineEdit>
#include <QTextEdit>

#include <benchmark/benchmark.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <vector>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

using benchsupport::BestMs;
using benchsupport::PillowMs;

// 24 million pixels at 3:2, so a width of 1920 goes with a height of 1920 * 4000 / 6000 = 1280.
constexpr int kW = 6000, kH = 4000;

QApplication* App()
{
    // QApplication keeps references to argc and argv, so both must live as long as it does; hence
    // statics and not locals.
    static int argc = 1;
    static char name[] = "editing_bench";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // The platform plugin is chosen while QApplication is constructed, so the variable has to
        // be set before that. Without a display the forms still work offscreen, and only the
        // screen copy benchmark is skipped.
        if (qEnvironmentVariableIsEmpty("DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        auto* a = new QApplication(argc, argv);
        FillRegistryForCapture();
        return a;
    }();
    return app;
}

// Takes the vector by value, so sorting leaves the caller's order alone. An even count gives the
// mean of the two middle values: {4, 1, 3, 2} sorts to 1, 2, 3, 4 and yields 2.5. An empty vector
// yields 0.
double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

template <typename Op>
double MedianOf(int runs, Op op)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        auto t = std::chrono::steady_clock::now();
        // Only op runs between the two clock readings; storing the result comes after the second
        // one.
        op();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    }
    return Median(ms);
}

template <typename Op>
double BestOf(int runs, Op op)
{
    // A start value above any plausible time, so the first run replaces it. With runs at 0 it
    // would be returned as it is.
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        auto t = std::chrono::steady_clock::now();
        op();
        best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count());
    }
    return best;
}

// A photo-like 24-bit picture: smooth areas and edges, so JPEG sizes are realistic.
std::unique_ptr<TBitmap> Photo(int w, int h)
{
    // BGR888 stores blue first, so offset 0 in each pixel is blue, 1 green and 2 red.
    QImage img(w, h, QImage::Format_BGR888);
    for (int y = 0; y < h; ++y) {
        uchar* row = img.scanLine(y);
        for (int x = 0; x < w; ++x) {
            // The sine keeps blue between 28 and 228, so the cast cannot wrap and the gradient
            // stays smooth.
            row[3 * x] = uchar(128 + 100 * std::sin(x * 0.01 + y * 0.003));
            // The sum reaches 857 + 799 = 1656 in the far corner; the mask wraps it, and each wrap
            // from 255 to 0 makes a hard edge in green.
            row[3 * x + 1] = uchar((x / 7 + y / 5) & 0xFF);
            // Red is a chequerboard of 300 x 200 tiles: the pixel at (350, 50) has 1 + 0, which is
            // odd, and gets 200; the one at (350, 250) has 1 + 1 and gets 40.
            row[3 * x + 2] = uchar(((x / 300 + y / 200) & 1) ? 200 : 40);
        }
    }
    auto b = std::make_unique<TBitmap>();
    b->SetImage(img, TPixelFormat::pf24bit);
    return b;
}

// One image request into an attached shared segment: the least any screen copy costs.
double BareShmMs(const QRect& r)
{
    xcb_connection_t* c = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // Four bytes a pixel, 8,294,400 for 1920 x 1080. The cast comes first so that the product is
    // computed in size_t.
    const size_t bytes = size_t(r.width()) * r.height() * 4;
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    void* p = shmat(id, nullptr, 0);
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    // The checked request waits for the server's answer, so the server has dealt with the attach
    // before the segment is marked for removal below. The result is null on success, which free
    // accepts.
    free(xcb_request_check(c, xcb_shm_attach_checked(c, seg, uint32_t(id), 0)));
    // Removal takes effect only when the last user detaches, so the segment stays usable here and
    // does not outlive the process if it stops early.
    shmctl(id, IPC_RMID, nullptr);
    const double ms = BestOf(15, [&] {
        auto* reply = xcb_shm_get_image_reply(c,
                                     xcb_shm_get_image(c, screen->root, int16_t(r.x()), int16_t(r.y()), uint16_t(r.width()),
                                                       uint16_t(r.height()), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
                                     nullptr);
        // A failed or short reply is only reported on stderr; its time still counts towards the
        // best.
        if (!reply || reply->size < bytes)
            std::fprintf(stderr, "bare request failed\n");
        free(reply);
    });
    xcb_shm_detach(c, seg);
    shmdt(p);
    return ms;
}

void BM_CopyScreenRect1920x1080(benchmark::State& state)
{
    App();
    // This must come before BareShmMs, which fetches the X11 connection from the application and
    // uses it without a check.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        state.SkipWithError("needs an X server (DISPLAY)");
        return;
    }
    const TRect rect = Rect(0, 0, 1920, 1080);
    TBitmap grab;
    CopyScreenRect(rect, &grab); // sets up the shared segment once
    // The bare request goes straight to the X server, so it gets the rectangle as converted by
    // NativeScreenRect.
    const double bare = BareShmMs(NativeScreenRect(rect));
    const double ours = BestMs(state, [&] { CopyScreenRect(rect, &grab); });
    state.counters["ms_ours"] = ours;
    state.counters["ms_bare_shm"] = bare;
    // 1 would mean that our copy costs no more than the bare request; 3 ms against 2 ms gives 1.5.
    state.counters["ratio_bare_shm"] = ours / bare;
    state.counters["used_shm"] = LastScreenCopyUsedSharedMemory() ? 1 : 0;
}
BENCHMARK(BM_CopyScreenRect1920x1080)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_CopyImage24MP(benchmark::State& state)
{
    App();
    auto photo = Photo(kW, kH);
    const double ours = BestMs(state, [&] { CopyPictureToClipboard(photo.get()); });
    state.counters["ms_ours"] = ours;
}
BENCHMARK(BM_CopyImage24MP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

struct ShownForm {
    capture::TForm1 form;
    ShownForm()
    {
        form.show();
        form.Help->hide();
        // Lets the pending show and hide events run now, so that they don't fall into a timed
        // section.
        QApplication::processEvents();
    }
};

// From the key's handler to the painted view: the block turn against decoding, turning
// the pixels and compressing again. Medians on both sides, five repetitions: the figures
// quoted from this are the median ratio.
void BM_TurnJpeg24MP(benchmark::State& state)
{
    App();
    const QString file = QDir::tempPath() + "/editing_bench_photo.jpg";
    SaveAsJPEG(Photo(kW, kH).get(), file);
    ShownForm s;
    capture::TForm1& f = s.form;
    f.LoadPicture(f.ImageAlign1, file);
    // repaint paints at once instead of queueing an update, so this first painting is finished
    // before any timing starts.
    f.ImageAlign1->repaint();
    // The comparison ends with the same control repainted, as our side does. It runs before the
    // loop, once for each repetition, and so isn't part of the reported iteration time.
    const double road = MedianOf(5, [&] {
        TJPEGImage jpeg;
        jpeg.LoadFromFile(file);
        TBitmap b;
        b.Assign(jpeg);
        RotateRight(&b);
        auto again = BitmapToJPEG(&b, 90);
        f.ImageAlign1->Picture()->SetGraphic(again.get());
        f.ImageAlign1->repaint();
    });
    std::vector<double> ours;
    for (auto _ : state) {
        // Each turn starts from the picture as loaded and shown.
        f.LoadPicture(f.ImageAlign1, file);
        f.ImageAlign1->repaint();
        auto t = std::chrono::steady_clock::now();
        f.Rotateright1Click();
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
        ours.push_back(ms);
        // The library expects seconds, hence the division.
        state.SetIterationTime(ms / 1000.0);
        // The data made meanwhile, before the next round reads the file again.
        static_cast<TJPEGImage*>(f.ImageAlign1->Picture()->Graphic())->Data();
    }
    state.counters["ms_ours"] = Median(ours);
    state.counters["ms_decode_turn_compress"] = road;
    state.counters["ratio_road"] = Median(ours) / road;
    QFile::remove(file);
}
BENCHMARK(BM_TurnJpeg24MP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_ResizeTo1920Wide24MP(benchmark::State& state)
{
    App();
    auto photo = Photo(kW, kH);
    // Integer division makes the first argument 3 (6000 / 1920 is 3.125), so the string is "3 1920
    // 1280".
    const double pillow = PillowMs(*photo, "reducebox", std::to_string(kW / 1920) + " 1920 1280");
    ShownForm s;
    capture::TForm1& f = s.form;
    f.W1->setChecked(true);
    std::vector<double> ours;
    for (auto _ : state) {
        // Puts the full-size picture back before the clock starts; otherwise the second round
        // would resize the result of the first.
        f.ImageAlign1->Picture()->SetGraphic(photo.get());
        // The text goes into the spin box's inner line edit, as if typed, so the click handler
        // meets the state a user would leave.
        f.SpinEdit1->findChild<QLineEdit*>()->setText(QStringLiteral("1920"));
        auto t = std::chrono::steady_clock::now();
        f.TntButton1Click();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
        ours.push_back(ms);
        state.SetIterationTime(ms / 1000.0);
    }
    // Ours as a median against Pillow's best: the ratio errs against us.
    state.counters["ms_ours"] = Median(ours);
    state.counters["ms_pillow_reduce_box"] = pillow;
    // Without a positive Pillow time the ratio is left out, which also avoids dividing by zero.
    if (pillow > 0)
        state.counters["ratio_pillow"] = Median(ours) / pillow;
}
BENCHMARK(BM_ResizeTo1920Wide24MP)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
