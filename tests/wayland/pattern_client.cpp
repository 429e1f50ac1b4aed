// A native Wayland client for the Wayland tests: one window filled with eight vertical
// stripes of known colours. Prints "ready" once its first frame is on screen, and
// "press X Y" (in its own coordinates) for each mouse button pressed on it.
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>

#include <cstdio>

namespace {
const QColor kStripes[8] = {QColor(230, 25, 75),  QColor(60, 180, 75),  QColor(255, 225, 25), QColor(0, 130, 200),
                            QColor(245, 130, 48), QColor(145, 30, 180), QColor(70, 240, 240), QColor(240, 50, 230)};

class Pattern : public QRasterWindow {
protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        for (int i = 0; i < 8; ++i)
            p.fillRect(QRect(width() * i / 8, 0, width() * (i + 1) / 8 - width() * i / 8, height()), kStripes[i]);
        if (!announced_) {
            announced_ = true;
            // Give the compositor a moment to show the frame before saying so.
            QTimer::singleShot(300, [] {
                std::printf("ready\n");
                std::fflush(stdout);
            });
        }
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        const QPoint at = event->position().toPoint();
        std::printf("press %d %d\n", at.x(), at.y());
        std::fflush(stdout);
    }

private:
    bool announced_ = false;
};
} // namespace

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    Pattern window;
    window.setTitle(QStringLiteral("pattern"));
    window.resize(640, 480);
    window.show();
    return app.exec();
}
