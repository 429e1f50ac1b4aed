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
#include <QRect>
#include <QScreen>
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

// grim's screenshot of the output (its layout rectangle, which grim takes at that output's
// scale), as a user would take it; ms, or -1 when it failed.
double GrimMs(const QRect& output, QImage* shot = nullptr)
{
    QElapsedTimer t;
    t.start();
    QProcess grim;
    const QString box =
        QStringLiteral("%1,%2 %3x%4").arg(output.x()).arg(output.y()).arg(output.width()).arg(output.height());
    grim.start(QStringLiteral("grim"),
               {QStringLiteral("-g"), box, QStringLiteral("-t"), QStringLiteral("png"), QStringLiteral("-")});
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
    const QScreen* screen = QGuiApplication::screenAt(form.geometry().center());
    if (!screen) {
        std::printf("seethrough_bench: the window is on no output; skipped\n");
        return 0;
    }
    const QRect output = screen->geometry();
    // The panel's middle, moved off the pattern's stripe edges.
    const QPoint probe =
        form.mapToGlobal(QPoint(form.width() / 2 + output.width() / 32, form.height() / 2)) - output.topLeft();

    constexpr int kRounds = 7;
    std::vector<double> grim, view, onScreen, total, portal, ours, reading;
    bool throughEveryTime = true;
    for (int round = 0; round < kRounds; ++round) {
        grim.push_back(GrimMs(output));

        // V until the frame is with the compositor.
        QElapsedTimer t;
        t.start();
        form.DispatchShortcut(Qt::Key_V, Qt::NoModifier);
        form.KeyShaper->UpdateNow();
        SyncWindowSystem();
        view.push_back(t.nsecsElapsed() / 1e6);

        // Until the output shows the pattern there, not the key colour nor the window's white
        // (the compositor takes the frame a little after it was sent).
        bool through = false;
        while (!through && t.elapsed() < 3000) {
            QCoreApplication::processEvents();
            QImage shot;
            GrimMs(output, &shot);
            const QRgb seen = shot.valid(probe) ? shot.pixel(probe) | 0xFF000000u : 0;
            through = seen != 0 && seen != (capture::KeyColor().rgb() | 0xFF000000u) && seen != 0xFFFFFFFFu;
        }
        onScreen.push_back(t.nsecsElapsed() / 1e6);
        throughEveryTime = throughEveryTime && through;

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
    std::printf("  V to the panel seen by grim            %8.1f  (grim's shots included)\n", Median(onScreen));
    std::printf("  W to picture after the pause           %8.1f\n", Median(total));
    std::printf("    of it the portal's answer            %8.1f\n", Median(portal));
    std::printf("    of it ours after the answer          %8.1f  (%.2f x the portal's)\n", Median(ours),
                Median(portal) > 0 ? Median(ours) / Median(portal) : 0.0);
    std::printf("    of that reading the portal's file    %8.1f\n", Median(reading));
    std::printf("  the panel showed what lies beneath     %8s\n", throughEveryTime ? "yes" : "NO");
    return throughEveryTime ? 0 : 1;
}
