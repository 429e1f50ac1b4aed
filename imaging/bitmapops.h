#pragma once
// Raster operations of the "bitmapstuff" unit: pictures to working bitmaps, fresh
// bitmaps, quarter turns, target sizes, resampling pictures (imaging/resample does the
// images) and client-to-screen mapping.
// Returned bitmaps belong to the caller.
#include "imaging/bitmap.h"
#include "imaging/colour.h"
#include "imaging/geometry.h"
#include "imaging/resample.h"

#include <QPoint>
#include <cstdint>
#include <functional>
#include <memory>

// FitSize modes.
constexpr uint8_t FitByHeight = 0;
constexpr uint8_t FitByWidth = 1;
constexpr uint8_t FitLongerSide = 2;
constexpr uint8_t FitPercent = 3;

// Both corners mapped by the control's client-to-screen translation. Widgets pass
// mapToGlobal, or the screen position of their client origin.
TRect ClientRectToScreen(const std::function<QPoint(const QPoint&)>& clientToScreen, const TRect& r);
TRect ClientRectToScreen(const QPoint& clientOriginOnScreen, const TRect& r);

// (0, 0, width, height); without a bitmap rect is left untouched.
void BitmapRect(const TBitmap* bitmap, TRect& rect);
TRect BitmapRect(const TBitmap& bitmap);

// An empty 24-bit bitmap; unless color is clNone its canvas brush takes the colour, so
// later growth fills with it (white otherwise).
std::unique_ptr<TBitmap> NewBitmap(TColor color);
std::unique_ptr<TBitmap> NewSizedBitmap(int width, int height, TColor color);
// Brush := color and the whole bitmap filled with it.
void FillBitmap(TBitmap* bitmap, TColor color);

// Any picture as a 24-bit bitmap of its size, or the bitmap its kind is edited as (icons
// 64 x 64); none without a graphic.
std::unique_ptr<TBitmap> GraphicToBitmap(const TGraphic* graphic, bool DrawContent);

// Quarter turns in place. The result is 32-bit, not transparent, with the source's
// transparent colour (bottom-left pixel before turning in automatic mode) fixed.
void RotateLeft(TBitmap* bitmap);
void RotateRight(TBitmap* bitmap);
// ExtraTurns + 1 clockwise quarter turns, taken back in the graphic's own kind (TakeBack).
void RotateGraphicRight(TGraphic* graphic, int ExtraTurns);

// The target rectangle for a mode and value; unknown modes leave rect as it was.
void FitSize(const TBitmap* bitmap, uint8_t mode, int value, TRect& rect);

void ResampleToRect(TGraphic* graphic, const TRect& rect, uint8_t filter);
void ResampleGraphic(TGraphic* graphic, int width, int height, uint8_t filter);
// Each destination pixel the area-weighted mean of the source pixels it covers; the
// bitmap becomes 24-bit, not transparent, automatic transparent mode.
void HalftoneResample(int width, int height, TBitmap* bitmap);

// Graphic resampled to rect's size (only width and height count) by area averaging onto
// white, then taken back in its own kind. A rect without area changes nothing: a picture
// drawn nowhere is not to be lost.
void StretchToRect(TGraphic* graphic, const TRect& rect);

std::unique_ptr<TBitmap> NewFilledBitmap(const TRect& rect, TColor color);
std::unique_ptr<TBitmap> NewFramedBitmap(int width, int height, TColor fillColor, TColor penColor, int penWidth);
