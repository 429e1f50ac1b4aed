// The see-through panel in a Wayland session (scripts/wayland_session.sh): V to the panel
// on screen, and W to the picture, against grim's own screenshot of the same output. The
// capture waits for the desktop portal; what is ours is the time after its answer. Skips
// without a session.
#include "capture/main.h"
#include "imagealign/imagealign.h"
#include "imaging/registry.h"
#include "platform/portal/portalscreenshot.h"
#include "platform/windowsystem.h"

#include <QApplication>
#include <QDBusConnection>
#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QTextEdit>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

void Pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// grim's screenshot of the output, as a user would take it; ms, or -1 when it failed.
double GrimMs(QImage* shot = nullptr)
{
    QElapsedTimer t;
    t.start();
    QProcess grim;
    grim.start(QStringLiteral("grim"), {QStringLiteral("-t"), QStringLiteral("png"), QStringLiteral("-")});
    if (!grim.waitForFinished(10000) || grim.exitCode() != 0)
        return -1;
    const double ms = t.nsecsElapsed() / 1e6;
    if (shot)
        *shot = QImage::fromData(grim.readAllStandardOutput()).convertToFormat(QImage::Format_RGB32);
    return ms;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("ORVANE_WAYLAND_BED") || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
        std::printf("seethrough_bench: no Wayland test session (scripts/wayland_session.sh starts one); skipped\n");
        return 0;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    FillRegistryForCapture();

    // A native client beneath, so the panel has something to show.
    QProcess pattern;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    pattern.setProcessEnvironment(env);
    pattern.start(QCoreApplication::applicationDirPath() + QStringLiteral("/../tests/pattern_client"), {});
    if (!pattern.waitForReadyRead(10000)) {
        std::printf("seethrough_bench: the pattern client did not start; skipped\n");
        return 0;
    }

    capture::TForm1 form;
    form.resize(800, 600);
    form.show();
    form.Help->hide();
    Pump(500);

    constexpr int kRounds = 7;
    std::vector<double> grim, view, total, portal, ours, reading;
    bool throughEveryTime = true;
    for (int round = 0; round < kRounds; ++round) {
        grim.push_back(GrimMs());

        // V until the frame is with the compositor.
        QElapsedTimer t;
        t.start();
        form.DispatchShortcut(Qt::Key_V, Qt::NoModifier);
        form.KeyShaper->UpdateNow();
        SyncWindowSystem();
        view.push_back(t.nsecsElapsed() / 1e6);

        // The panel shows the pattern, not the key colour nor the window's white.
        QImage shot;
        GrimMs(&shot);
        const QPoint inside = form.mapToGlobal(QPoint(form.width() / 2, form.height() / 2));
        const QRgb seen = shot.isNull() ? 0 : shot.pixel(inside) | 0xFF000000u;
        if (seen == (capture::KeyColor().rgb() | 0xFF000000u) || seen == 0xFFFFFFFFu)
            throughEveryTime = false;

        t.restart();
        form.DispatchShortcut(Qt::Key_W, Qt::NoModifier);
        form.ImageAlign1->repaint();
        const double afterPause = t.nsecsElapsed() / 1e6 - 500;
        total.push_back(afterPause);
        portal.push_back(LastPortalAnswerMs());
        ours.push_back(afterPause - LastPortalAnswerMs());
        Pump(200);

        // The portal's picture alone: what reading its file costs after the answer.
        t.restart();
        TakePortalScreenshot(QDBusConnection::sessionBus(), 20000);
        reading.push_back(t.nsecsElapsed() / 1e6 - LastPortalAnswerMs());
    }
    pattern.terminate();
    pattern.waitForFinished(2000);

    std::printf("see-through panel, %d rounds interleaved with grim (medians, ms; a loaded machine):\n", kRounds);
    std::printf("  grim's screenshot of the output        %8.1f\n", Median(grim));
    std::printf("  V to the panel sent to the compositor  %8.1f\n", Median(view));
    std::printf("  W to picture after the pause           %8.1f\n", Median(total));
    std::printf("    of it the portal's answer            %8.1f\n", Median(portal));
    std::printf("    of it ours after the answer          %8.1f  (%.2f x the portal's)\n", Median(ours),
                Median(portal) > 0 ? Median(ours) / Median(portal) : 0.0);
    std::printf("    of that reading the portal's file    %8.1f\n", Median(reading));
    std::printf("  the panel showed what lies beneath     %8s\n", throughEveryTime ? "yes" : "NO");
    return throughEveryTime ? 0 : 1;
}
