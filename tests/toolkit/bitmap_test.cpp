/*
 * Pins down how TBitmap stores, grows, converts, copies and draws its pixels, and how the pixel
 * budget, the picture container and file loading report their limits and failures. Most tests set
 * up a tiny bitmap, change one property and read single pixels or raw row bytes back. The order of
 * calls matters in them: the brush colour in force when a size is set decides what new area looks
 * like. The pixel budget override is state shared by the whole process, so the test that sets it
 * also puts it back.
 */
#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/picture.h"
#include "imaging/pixelbudget.h"

#include <QPainter>
#include <gtest/gtest.h>

// TColor keeps red in the low byte and blue in the high one, the reverse of QRgb.
constexpr TColor kRed = 0x0000FF;
constexpr TColor kBlue = 0xFF0000;

TEST(Bitmap, GrowthFillsWithWhiteWithoutCanvasAndBrushColourWithOne)
{
    TBitmap plain;
    plain.SetWidth(10);
    plain.SetHeight(10);
    EXPECT_EQ(plain.Pixel(9, 9), clWhite);
    EXPECT_EQ(plain.PixelFormat(), TPixelFormat::pf24bit);

    TBitmap brushed;
    brushed.Canvas().Brush.Color = kRed;
    brushed.SetSize(4, 3);
    EXPECT_EQ(brushed.Pixel(0, 0), kRed);
    brushed.SetPixel(1, 1, kBlue);
    // The brush changes between the two sizes, so the pixels tell old area from new: (0, 0) stays
    // red from the first growth, while (5, 4) lies outside the old 4 x 3 and becomes black.
    brushed.Canvas().Brush.Color = clBlack;
    brushed.SetSize(6, 5);
    EXPECT_EQ(brushed.Pixel(1, 1), kBlue) << "old content stays at the top-left";
    EXPECT_EQ(brushed.Pixel(0, 0), kRed);
    EXPECT_EQ(brushed.Pixel(5, 4), clBlack) << "new area takes the brush colour";
    brushed.SetSize(2, 2);
    EXPECT_EQ(brushed.Pixel(1, 1), kBlue);
}

TEST(Bitmap, EveryPixelFormatKeepsColoursThroughGrowthAndConversion)
{
    // Black and white are used because even the one-bit format can hold both exactly, so one set
    // of expectations serves each depth.
    const TPixelFormat formats[] = {TPixelFormat::pf1bit, TPixelFormat::pf4bit, TPixelFormat::pf8bit,
                                    TPixelFormat::pf15bit, TPixelFormat::pf16bit, TPixelFormat::pf24bit,
                                    TPixelFormat::pf32bit};
    for (TPixelFormat f : formats) {
        TBitmap b;
        b.SetPixelFormat(f);
        b.SetSize(5, 4);
        EXPECT_EQ(b.PixelFormat(), f);
        EXPECT_EQ(b.Width(), 5);
        EXPECT_EQ(b.Pixel(4, 3), clWhite) << BitsPerPixel(f);
        b.SetPixel(2, 2, clBlack);
        EXPECT_EQ(b.Pixel(2, 2), clBlack) << BitsPerPixel(f);
        b.SetPixelFormat(TPixelFormat::pf32bit);
        EXPECT_EQ(b.Pixel(2, 2), clBlack) << BitsPerPixel(f);
        EXPECT_EQ(b.Pixel(0, 0), clWhite) << BitsPerPixel(f);
    }
}

TEST(Bitmap, TwentyFourBitRowsAreBlueGreenRed)
{
    TBitmap b;
    b.SetSize(2, 2);
    b.SetPixel(1, 0, 0x332211); // red 0x11, green 0x22, blue 0x33
    const uchar* row = b.ScanLine(0);
    // The second pixel starts at byte 3 of the row, after the three bytes of the first.
    EXPECT_EQ(row[3], 0x33);
    EXPECT_EQ(row[4], 0x22);
    EXPECT_EQ(row[5], 0x11);
}

TEST(Bitmap, ThirtyTwoBitSetPixelKeepsFourthByte)
{
    TBitmap b;
    b.SetPixelFormat(TPixelFormat::pf32bit);
    b.SetSize(1, 1);
    // A marker is placed in the byte that carries no colour; SetPixel must change the other three
    // and leave it.
    b.ScanLine(0)[3] = 0x5A;
    b.SetPixel(0, 0, kRed);
    EXPECT_EQ(b.ScanLine(0)[3], 0x5A);
    EXPECT_EQ(b.Pixel(0, 0), kRed);
}

TEST(Bitmap, TransparentColourAutomaticIsBottomLeftAndFixedOnSet)
{
    TBitmap b;
    b.SetSize(3, 3);
    // (0, 2) is the bottom-left pixel of a 3 x 3 bitmap, the one the automatic mode reads.
    b.SetPixel(0, 2, kBlue);
    EXPECT_EQ(b.TransparentMode(), TTransparentMode::tmAuto);
    EXPECT_EQ(b.TransparentColor(), kBlue);
    b.SetTransparentColor(kRed);
    EXPECT_EQ(b.TransparentMode(), TTransparentMode::tmFixed);
    EXPECT_EQ(b.TransparentColor(), kRed);
}

TEST(Bitmap, AssignCopiesImageAndTransparencySettings)
{
    TBitmap a;
    a.SetSize(4, 2);
    a.SetPixel(3, 1, kRed);
    a.SetTransparentColor(kRed);
    a.SetTransparent(true);
    TBitmap b;
    b.Assign(a);
    EXPECT_EQ(b.Width(), 4);
    EXPECT_EQ(b.Height(), 2);
    EXPECT_EQ(b.Pixel(3, 1), kRed);
    EXPECT_TRUE(b.Transparent());
    EXPECT_EQ(b.TransparentMode(), TTransparentMode::tmFixed);
    EXPECT_EQ(b.TransparentColor(), kRed);
    // A copy, not a shared image.
    a.SetPixel(3, 1, kBlue);
    EXPECT_EQ(b.Pixel(3, 1), kRed);
}

TEST(Bitmap, TransparentColourIsNotDrawn)
{
    TBitmap b;
    b.SetSize(2, 1);
    b.SetPixel(0, 0, kRed);
    b.SetPixel(1, 0, kBlue);
    b.SetTransparentColor(kRed);
    b.SetTransparent(true);
    QImage target(2, 1, QImage::Format_RGB32);
    target.fill(Qt::green);
    QPainter p(&target);
    b.Draw(p, QRectF(0, 0, 2, 1));
    p.end();
    EXPECT_EQ(target.pixel(0, 0), qRgb(0, 255, 0));
    EXPECT_EQ(target.pixel(1, 0), qRgb(0, 0, 255));
}

TEST(Bitmap, CanvasRectangleFillsInteriorAndOutline)
{
    TBitmap b;
    b.SetSize(6, 6);
    b.Canvas().Brush.Color = kBlue;
    b.Canvas().Pen.Color = kRed;
    b.Canvas().Pen.Width = 1;
    b.Canvas().Rectangle(b.Canvas().ClipRect());
    EXPECT_EQ(b.Pixel(0, 0), kRed);
    // The rectangle's right and bottom edges are exclusive, so a clip rectangle of 6 x 6 puts the
    // last outline pixel at (5, 5).
    EXPECT_EQ(b.Pixel(5, 5), kRed);
    EXPECT_EQ(b.Pixel(3, 3), kBlue);
}

TEST(PixelBudget, RefusesAbsurdSizesBeforeAllocating)
{
    EXPECT_THROW(CheckPixelBudget(100000, 100000, 32), EOutOfResources);
    // An empty size is a fault of the picture and not of memory, hence the other exception type.
    EXPECT_THROW(CheckPixelBudget(0, 10, 24), EInvalidGraphic);
    EXPECT_NO_THROW(CheckPixelBudget(1000, 1000, 32));
    TBitmap b;
    EXPECT_THROW(b.SetSize(70000, 70000), EOutOfResources);
    SetPixelBudgetOverrideForTests(1000);
    EXPECT_THROW(b.SetSize(100, 100), EOutOfResources);
    // The override outlives the call that set it; a limit of 1000 left in place would reach the
    // tests that run later. The check before it is an EXPECT, which does not leave the test on
    // failure, so this line still runs.
    SetPixelBudgetOverrideForTests(0);
    try {
        CheckPixelBudget(100000, 100000, 32);
        ADD_FAILURE() << "an absurd size passed";
    } catch (const EOutOfResources& e) {
        EXPECT_TRUE(e.Message().contains("100000 x 100000")) << e.Message().toStdString();
    }
}

TEST(Picture, HoldsACopyAndAnnouncesChanges)
{
    TTntPicture pic;
    int changes = 0;
    pic.OnChange = [&] { ++changes; };
    EXPECT_EQ(pic.Width(), 0);
    TBitmap b;
    b.SetSize(7, 3);
    pic.SetGraphic(&b);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(pic.Width(), 7);
    EXPECT_NE(pic.Graphic(), &b);
    b.SetSize(1, 1);
    EXPECT_EQ(pic.Width(), 7) << "the container holds its own copy";
    // The cast holds because SetGraphic was given a TBitmap and the container's copy keeps that
    // class.
    static_cast<TBitmap*>(pic.Graphic())->SetSize(8, 3);
    EXPECT_EQ(changes, 2) << "edits of the held graphic reach the container";
    pic.SetGraphic(nullptr);
    EXPECT_EQ(pic.Height(), 0);
    EXPECT_EQ(changes, 3);
}

TEST(Graphic, LoadFromMissingFileGivesOpenError)
{
    TBitmap b;
    try {
        b.LoadFromFile("/nonexistent/dir/x.bmp");
        FAIL();
    } catch (const EFOpenError& e) {
        EXPECT_TRUE(e.Message().startsWith("Cannot open file \"/nonexistent/dir/x.bmp\". ")) << e.Message().toStdString();
    }
}
