#include "capture/main.h"
#include "platform/prompts.h"

#include <QGuiApplication>
#include <QScreen>

namespace capture {

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Orvane Capture"));
    // Outer 963 x 710 at 96 dpi: a client area of 947 x 670 inside the frame.
    resize(947, 670);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(13);
    setFont(f);
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        QRect avail = s->availableGeometry();
        move(avail.center() - QPoint(963 / 2, 710 / 2));
    }
    FormCreate();
}

void TForm1::FormCreate() {}

} // namespace capture
