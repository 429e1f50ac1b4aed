#include "imaging/bitmap.h"
#include "picwindow/tntimage.h"

#include <QApplication>
#include <gtest/gtest.h>

namespace {
QApplication* App()
{
    static int argc = 1;
    static char name[] = "tntimage_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}
}

TEST(TNTImageRect, DrawsIntoThePictureRectItReports)
{
    App();
    QWidget parent;
    parent.resize(404, 300);
    parent.setAutoFillBackground(true);
    QPalette pal = parent.palette();
    pal.setColor(QPalette::Window, Qt::white);
    parent.setPalette(pal);
    auto* image = new tTNTImageRect(&parent);
    image->resize(404, 300);
    image->SetStretch(true);
    image->SetProportional(true);
    image->SetTransparent(true);
    TBitmap b;
    b.Canvas().Brush.Color = 0x000000;
    b.SetSize(800, 600);
    b.SetPixel(0, 599, clWhite); // the see-through colour in automatic mode
    image->Picture()->SetGraphic(&b);
    EXPECT_EQ(image->PictureRect(), (TRect{0, 0, 399, 300}));
    EXPECT_EQ(image->DrawnWidth(), 399);
    EXPECT_EQ(image->DrawnHeight(), 300);
    QImage img = parent.grab().toImage();
    EXPECT_EQ(img.pixel(398, 299) & 0xFFFFFF, 0u);
    EXPECT_EQ(img.pixel(399, 150) & 0xFFFFFF, 0xFFFFFFu);
    image->SetCenter(true);
    EXPECT_EQ(image->PictureRect(), (TRect{2, 0, 401, 300}));
}

TEST(TNTImageRect, EmptyPictureAndResizeEvent)
{
    App();
    tTNTImageRect image;
    image.resize(50, 40);
    image.show();
    EXPECT_EQ(image.PictureRect(), (TRect{0, 0, 0, 0}));
    image.SetStretch(true);
    EXPECT_EQ(image.PictureRect(), (TRect{0, 0, 50, 40}));
    int resized = 0;
    image.OnResize = [&] { ++resized; };
    image.resize(60, 40);
    EXPECT_GE(resized, 1);
}

TEST(TNTImageRect, AutoSizeFollowsThePicture)
{
    App();
    QWidget parent;
    auto* image = new tTNTImageRect(&parent);
    image->SetAutoSize(true);
    TBitmap b;
    b.SetSize(123, 45);
    image->Picture()->SetGraphic(&b);
    EXPECT_EQ(image->size(), QSize(123, 45));
}
