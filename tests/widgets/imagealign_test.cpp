/*
 * Checks TImageAlign, a picture widget, by driving its setters and then reading back its size, its
 * recorded rectangle, its opaque-paint attribute or the pixels it paints. Most tests build a
 * picture with Solid, hand it to the view through Picture()->SetGraphic and compare the result
 * with numbers worked out by hand. Tests that look at pixels use Scene, whose white parent makes
 * uncovered or see-through parts of the view visible. All of them share one QApplication, which
 * App creates on first use and which has to exist before the first widget.
 */
#include "imagealign/imagealign.h"
#include "imaging/bitmap.h"
#include "imaging/formats/gif.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace {
QApplication* App()
{
    // QApplication keeps a reference to argc and uses argv for its whole life, so these are static
    // and not locals that end with the call.
    static int argc = 1;
    static char name[] = "imagealign_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return app;
}

TBitmap Solid(int w, int h, TColor c)
{
    TBitmap b;
    // The brush is set before the size, since giving the bitmap its size is what fills it with
    // this colour.
    b.Canvas().Brush.Color = c;
    b.SetSize(w, h);
    return b;
}

// A white parent with the view as a child at (0, 0).
struct Scene {
    // Members are initialised in declaration order, so this has to stay above parent: constructing
    // a QWidget without a QApplication aborts the program.
    QApplication* app = App();
    QWidget parent;
    TImageAlign* view;
    Scene(int w, int h)
    {
        parent.resize(w, h);
        parent.setAutoFillBackground(true);
        QPalette pal = parent.palette();
        pal.setColor(QPalette::Window, Qt::white);
        parent.setPalette(pal);
        // The parent owns the view and deletes it when the Scene goes, so tests never delete it.
        view = new TImageAlign(&parent);
        view->resize(w, h);
    }
    // Grabbing the parent, not the view, brings its white background into the image. RGB32 gives
    // opaque pixels that compare directly with qRgb values.
    QImage Grab() { return parent.grab().toImage().convertToFormat(QImage::Format_RGB32); }
};
} // namespace

TEST(ImageAlign, Defaults)
{
    App();
    TImageAlign v;
    EXPECT_EQ(v.Zoom(), 100);
    EXPECT_EQ(v.width(), 105);
    EXPECT_EQ(v.height(), 105);
    EXPECT_EQ(v.BorderWidth(), 0);
    EXPECT_EQ(v.ImageHAlign(), ihLeft);
    EXPECT_EQ(v.ImageVAlign(), ivTop);
    EXPECT_FALSE(v.Stretch());
    EXPECT_FALSE(v.Proportional());
    EXPECT_EQ(v.LastPictureRect, TRect{});
    EXPECT_EQ(v.Picture()->Graphic(), nullptr);
}

TEST(ImageAlign, ZoomClampsAndFiresOnlyOnChange)
{
    App();
    TImageAlign v;
    int fired = 0;
    v.OnZooming = [&] { ++fired; };
    v.SetZoom(100);
    EXPECT_EQ(fired, 0);
    v.SetZoom(150);
    EXPECT_EQ(fired, 1);
    v.SetZoom(0);
    EXPECT_EQ(v.Zoom(), 1);
    EXPECT_EQ(fired, 2);
    // Compared before clamping: asking for -5 while at 1 still fires.
    v.SetZoom(-5);
    EXPECT_EQ(v.Zoom(), 1);
    EXPECT_EQ(fired, 3);
    // The request now equals the stored 1, so nothing fires, unlike the -5 above.
    v.SetZoom(1);
    EXPECT_EQ(fired, 3);
}

TEST(ImageAlign, SettersRunChangeHandlerOnlyOnDifferentValues)
{
    App();
    TImageAlign v;
    TBitmap b = Solid(200, 100, clBlack);
    v.Picture()->SetGraphic(&b);
    v.resize(100, 100);
    v.SetProportional(true);
    // PictureModified recomputes and records the rectangle; clear the record to see it run.
    v.LastPictureRect = TRect{};
    v.SetProportional(true);
    EXPECT_EQ(v.LastPictureRect, TRect{}) << "an equal value does nothing";
    v.SetImageVAlign(ivCenter);
    // Proportional fitting shrinks 200x100 to 100x50 in the 100x100 view; centring leaves (100 -
    // 50) / 2 = 25 above, hence top 25 and bottom 75.
    EXPECT_EQ(v.LastPictureRect, (TRect{0, 25, 100, 75}));
    v.LastPictureRect = TRect{};
    v.SetImageVAlign(ivCenter);
    EXPECT_EQ(v.LastPictureRect, TRect{});
}

TEST(ImageAlign, DrawnSizesRecordTheLatestRectangle)
{
    Scene s(404, 300);
    TBitmap b = Solid(800, 600, clBlack);
    s.view->Picture()->SetGraphic(&b);
    s.view->SetStretch(true);
    s.view->SetProportional(true);
    // Emptied so that the record checked below can only come from the DrawnWidth call.
    s.view->LastPictureRect = TRect{};
    // The height limits the fit: 300 / 600 halves the picture, which is 400 wide in exact
    // arithmetic. The test pins the widget's own result, 399.
    EXPECT_EQ(s.view->DrawnWidth(), 399);
    EXPECT_EQ(s.view->LastPictureRect, (TRect{0, 0, 399, 300}));
    EXPECT_EQ(s.view->LastDrawnWidth, 399);
    EXPECT_EQ(s.view->LastDrawnHeight, 300);
    EXPECT_EQ(s.view->DrawnHeight(), 300);
}

TEST(ImageAlign, AutoSizeAddsBorderWidthOncePerDimensionWhateverTheZoom)
{
    App();
    QWidget parent;
    TImageAlign* v = new TImageAlign(&parent);
    v->SetBorderWidth(10);
    v->SetZoom(300);
    v->SetAutoSize(true);
    TBitmap b = Solid(200, 100, clBlack);
    v->Picture()->SetGraphic(&b);
    // 200 + 10 by 100 + 10: the border counts once per dimension, and the 300 percent zoom does
    // not enter the size.
    EXPECT_EQ(v->size(), QSize(210, 110));
    v->Align = TAlign::alLeft;
    TBitmap c = Solid(50, 40, clBlack);
    v->Picture()->SetGraphic(&c);
    EXPECT_EQ(v->size(), QSize(60, 40)) << "left-aligned: the border goes on the width only";
}

TEST(ImageAlign, PaintsPictureExactlyIntoItsRectangleAndNothingElse)
{
    Scene s(300, 200);
    TBitmap b = Solid(100, 50, 0x0000FF); // red
    s.view->Picture()->SetGraphic(&b);
    s.view->SetImageHAlign(ihCenter);
    s.view->SetImageVAlign(ivBottom);
    TRect r = s.view->PictureRect();
    // Centred: (300 - 100) / 2 = 100 on the left. Bottom: 200 - 50 = 150 at the top. Right and
    // bottom are exclusive, as the loop below assumes.
    EXPECT_EQ(r, (TRect{100, 150, 200, 200}));
    QImage img = s.Grab();
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x) {
            bool inside = x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom;
            QRgb want = inside ? qRgb(255, 0, 0) : qRgb(255, 255, 255);
            // ASSERT stops at the first wrong pixel; EXPECT could report up to 60,000 of them.
            ASSERT_EQ(img.pixel(x, y), want) << x << "," << y;
        }
    EXPECT_FALSE(s.view->testAttribute(Qt::WA_OpaquePaintEvent)) << "uncovered parts need the parent's background";
}

TEST(ImageAlign, TransparentPixelsShowParentBackgroundAndOpaqueStyleFollowsCoverage)
{
    Scene s(40, 40);
    TBitmap b = Solid(40, 40, 0x00FF00); // green
    // Colours hold red in the low byte, so this is red. It sits in the bottom-left corner and so
    // becomes the see-through colour; the second red pixel at (5, 5) must then vanish while its
    // green neighbour stays.
    b.SetPixel(0, 39, 0x0000FF);
    b.SetPixel(5, 5, 0x0000FF);
    s.view->Picture()->SetGraphic(&b);
    EXPECT_TRUE(s.view->testAttribute(Qt::WA_OpaquePaintEvent)) << "an opaque picture covering the view";
    s.view->SetTransparent(true); // automatic mode: the bottom-left colour is see-through
    EXPECT_FALSE(s.view->testAttribute(Qt::WA_OpaquePaintEvent));
    QImage img = s.Grab();
    EXPECT_EQ(img.pixel(5, 5), qRgb(255, 255, 255));
    EXPECT_EQ(img.pixel(6, 5), qRgb(0, 255, 0));
}

// A window that takes the picture's change notification for itself: the view still knows
// whether it covers itself after each later change, so the parent paints around a
// smaller picture.
TEST(ImageAlign, OpaqueStyleFollowsChangesWhoeverHandlesThePictureNotification)
{
    Scene s(200, 100);
    s.parent.show(); // a hidden widget hears of its new size only once shown
    int notified = 0;
    s.view->Picture()->OnChange = [&] { ++notified; };
    TBitmap cover = Solid(200, 100, 0x0000FF), small = Solid(50, 20, 0x0000FF);
    auto opaque = [&] { return s.view->testAttribute(Qt::WA_OpaquePaintEvent); };
    struct Step {
        const char* what;
        std::function<void()> change;
        bool opaque;
    };
    // The steps build on one another, so their order matters. At 50 percent the 200x100 picture
    // covers only 100x50 of the view; at 200 percent it is 400x200, and centring it spans -100 to
    // 300, which still covers the width of 200.
    const Step steps[] = {
        {"a covering picture", [&] { s.view->Picture()->SetGraphic(&cover); }, true},
        {"a smaller picture", [&] { s.view->Picture()->SetGraphic(&small); }, false},
        {"the covering one again", [&] { s.view->Picture()->SetGraphic(&cover); }, true},
        {"a larger view", [&] { s.view->resize(300, 100); }, false},
        {"the view back", [&] { s.view->resize(200, 100); }, true},
        {"zoomed out", [&] { s.view->SetZoom(50); }, false},
        {"zoomed in", [&] { s.view->SetZoom(200); }, true},
        {"centred while larger", [&] { s.view->SetImageHAlign(ihCenter); }, true},
        {"an edit that makes it see-through", [&] {
             static_cast<TBitmap*>(s.view->Picture()->Graphic())->SetTransparent(true);
         }, false},
        {"emptied", [&] { s.view->Picture()->SetGraphic(nullptr); }, false},
    };
    for (const Step& step : steps) {
        step.change();
        // Read straight after the change with no paint in between, so the attribute must already
        // be up to date when the setter returns.
        EXPECT_EQ(opaque(), step.opaque) << step.what;
    }
    // Four SetGraphic calls, counting the one with nullptr, plus the SetTransparent edit.
    // Resizing, zooming and aligning change the view, not the picture, and add nothing.
    EXPECT_EQ(notified, 5) << "the window's handler got every picture change";
}

TEST(ImageAlign, RepeatedPaintsReuseTheScaledRendering)
{
    Scene s(200, 150);
    TBitmap b = Solid(800, 600, 0xFF0000);
    s.view->Picture()->SetGraphic(&b);
    s.view->SetStretch(true);
    s.view->SetProportional(true);
    // Painted before the edit, so a scaled rendering kept from this paint would be out of date for
    // the second one.
    QImage first = s.Grab();
    TBitmap* held = static_cast<TBitmap*>(s.view->Picture()->Graphic());
    held->Canvas().Brush.Color = 0x00FF00;
    // At a quarter of its size this 40x40 patch still covers roughly 10x10 pixels of the view,
    // enough to change pixel (0, 0) from blue to green.
    held->Canvas().FillRect(TRect{0, 0, 40, 40});
    QImage second = s.Grab();
    EXPECT_NE(first.pixel(0, 0), second.pixel(0, 0)) << "an edit of the picture shows at the next paint";
}

TEST(ImageAlign, AnimatedGifAdvancesWhileShown)
{
    App();
    QTemporaryDir dir;
    QString gif = dir.filePath("two.gif");
    // Two frames, 2/100 s each (raised to the 3-unit minimum): red, then blue.
    // Debian's interpreter has Pillow; another python3 may come first on the path.
    const QString python = QFile::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    int rc = QProcess::execute(python, {"-c",
        "import sys; from PIL import Image\n"
        "a=Image.new('RGB',(8,8),(255,0,0)); b=Image.new('RGB',(8,8),(0,0,255))\n"
        "a.save(sys.argv[1], save_all=True, append_images=[b], duration=20, loop=0)", gif});
    // A python3 that cannot start also gives a nonzero result, so that case skips the test too.
    if (rc != 0)
        GTEST_SKIP() << "python3 with PIL is needed to make the animated fixture";
    Scene s(8, 8);
    TGIFImage g;
    try {
        g.LoadFromFile(gif);
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
    ASSERT_EQ(g.FrameCount(), 2);
    s.view->Picture()->SetGraphic(&g);
    s.parent.show();
    QSet<QRgb> seen;
    QElapsedTimer t;
    t.start();
    // qWait runs the event loop, which lets the animation advance. At 30 ms a frame both colours
    // pass in about 60 ms; the 1500 ms limit only matters on a slow machine or when the animation
    // stands still.
    while (t.elapsed() < 1500 && seen.size() < 2) {
        QTest::qWait(10);
        seen.insert(s.Grab().pixel(4, 4));
    }
    EXPECT_TRUE(seen.contains(qRgb(255, 0, 0)));
    EXPECT_TRUE(seen.contains(qRgb(0, 0, 255)));
}
