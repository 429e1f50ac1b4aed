#include "desktop/try1.h"

#include <QGuiApplication>
#include <QScreen>

namespace desktop {

TForm1::TForm1(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("Screen Vellisk"));
    resize(404, 300);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setWindowOpacity(180 / 255.0);
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - QPoint(202, 150));
    FormCreate();
}

void TForm1::FormCreate() {}

} // namespace desktop
