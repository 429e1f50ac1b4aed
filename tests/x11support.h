#pragma once
// What the X11 tests of both programs share: waiting while events flow, running the X tools
// (xdotool, xprop, xclip, import) without blocking the X connection, reading the screen, and
// a plain window to put beneath a see-through one.
#include "platform/windowsystem.h"

#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPalette>
#include <QPoint>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QWidget>

#include <functional>

namespace x11support {

inline bool WaitFor(const std::function<bool()>& done, int ms = 3000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return true;
}

// Sends what is queued for the X server, then handles events for ms milliseconds.
inline void Settle(int ms = 300)
{
    FlushWindowSystem();
    QTest::qWait(ms);
}

// Runs a helper program while this process keeps answering the X server.
inline QByteArray RunTool(const QString& program, const QStringList& args, const QByteArray& input = {})
{
    QProcess p;
    p.start(program, args);
    p.waitForStarted();
    if (!input.isNull()) {
        p.write(input);
        p.closeWriteChannel();
    }
    WaitFor([&] { return p.state() == QProcess::NotRunning; }, 10000);
    return p.readAllStandardOutput();
}

// The screen's colour at a point, as other clients see it.
inline QColor ScreenColour(QPoint at)
{
    QByteArray png =
        RunTool("import", {"-window", "root", "-crop", QStringLiteral("1x1+%1+%2").arg(at.x()).arg(at.y()), "png:-"});
    QImage img = QImage::fromData(png, "PNG");
    return img.isNull() ? QColor() : QColor(img.pixel(0, 0));
}

// A plain window of one colour that counts the clicks it gets.
class Beneath : public QWidget {
public:
    int clicks = 0;
    explicit Beneath(const QColor& colour)
    {
        setAutoFillBackground(true);
        QPalette pal = palette();
        pal.setColor(QPalette::Window, colour);
        setPalette(pal);
        setWindowTitle("beneath");
    }

protected:
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

} // namespace x11support
