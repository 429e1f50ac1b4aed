#include "platform/windowsystem.h"

#include <QApplication>
#include <QWidget>
#include <gtest/gtest.h>

namespace {
QApplication* App()
{
    static int argc = 1;
    static char name[] = "colorkey_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}
}

TEST(ColorKey, VisibleRegionLeavesOutExactlyTheKeyPixels)
{
    App();
    const QRgb key = qRgb(183, 219, 255);
    QImage img(6, 3, QImage::Format_RGB32);
    img.fill(Qt::white);
    img.setPixel(1, 0, key);
    img.setPixel(4, 2, key);
    img.setPixel(2, 1, qRgb(183, 219, 254)); // near the key: stays
    QRegion r = ColorKeyShaper::VisibleRegion(img, key);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(r.contains(QPoint(x, y)), img.pixel(x, y) != key) << x << "," << y;
}

TEST(ColorKey, WindowShapeFollowsPaintedContent)
{
    App();
    const QRgb key = qRgb(255, 255, 255);
    QWidget w;
    w.resize(20, 10);
    w.setAutoFillBackground(true);
    QPalette pal = w.palette();
    pal.setColor(QPalette::Window, QColor(key));
    w.setPalette(pal);
    ColorKeyShaper shaper(&w, key);
    shaper.UpdateNow();
    EXPECT_FALSE(w.mask().contains(QPoint(5, 5))) << "all key colour: nothing visible";
    pal.setColor(QPalette::Window, Qt::black);
    w.setPalette(pal);
    shaper.UpdateNow();
    EXPECT_TRUE(w.mask().isEmpty()) << "no key pixels: the shape is cleared";
}
