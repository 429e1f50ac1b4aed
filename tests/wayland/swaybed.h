#pragma once
// What the tests in the sway session of scripts/wayland_session.sh share: the native
// pattern client beneath our windows, the output as grim shows it, and the skip without
// a session.
#include "x11support.h"

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QScreen>
#include <QWidget>
#include <QSize>
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#define REQUIRE_WAYLAND_BED()                                                                          \
    do {                                                                                             \
        if (qEnvironmentVariableIsEmpty("ORVANE_WAYLAND_BED") || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) \
            GTEST_SKIP() << "no Wayland test session (scripts/wayland_session.sh starts one); skipping"; \
    } while (0)

namespace swaybed {

inline const QColor kStripes[8] = {QColor(230, 25, 75),  QColor(60, 180, 75),  QColor(255, 225, 25),
                                   QColor(0, 130, 200),  QColor(245, 130, 48), QColor(145, 30, 180),
                                   QColor(70, 240, 240), QColor(240, 50, 230)};

// The pattern client, tiled by sway over the output that has the focus: eight vertical stripes.
struct PatternClient {
    QProcess process;
    bool ready = false;
    PatternClient()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "wayland");
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(TEST_BINARY_DIR "/tests/pattern_client"), {});
        ready = x11support::WaitFor(
                    [&] { return process.canReadLine() || process.state() == QProcess::NotRunning; }, 10000) &&
                process.readLine().trimmed() == "ready";
    }
    ~PatternClient()
    {
        process.terminate();
        process.waitForFinished(2000);
    }
};

// The layout's size, which XWayland's root mirrors.
inline QSize LayoutSize()
{
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(x11->connection())).data;
    return QSize(s->width_in_pixels, s->height_in_pixels);
}

inline QColor StripeAt(int globalX, int outputWidth)
{
    for (int i = 7; i >= 0; --i)
        if (globalX >= outputWidth * i / 8)
            return kStripes[i];
    return kStripes[0];
}

// The output a window is on, in layout coordinates.
inline QRect OutputOf(const QWidget& window)
{
    const QScreen* screen = QGuiApplication::screenAt(window.geometry().center());
    return screen ? screen->geometry() : QRect();
}

// One output as the compositor shows it, by grim, at that output's own scale.
inline QImage OutputShot(const QRect& output)
{
    const QString box = QStringLiteral("%1,%2 %3x%4").arg(output.x()).arg(output.y()).arg(output.width()).arg(output.height());
    return QImage::fromData(x11support::RunTool("grim", {"-g", box, "-t", "png", "-"}))
        .convertToFormat(QImage::Format_RGB32);
}

// What a compositor shows of colour over beneath at opacity alpha (0 to 255).
inline QColor Blend(QColor over, QColor beneath, int alpha)
{
    auto mix = [alpha](int a, int b) { return (a * alpha + b * (255 - alpha) + 127) / 255; };
    return QColor(mix(over.red(), beneath.red()), mix(over.green(), beneath.green()), mix(over.blue(), beneath.blue()));
}

inline int Distance(QColor a, QColor b)
{
    return std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
}

} // namespace swaybed
