#pragma once
// Resampling of images: the exact area average, the windowed filters and the quick area
// average for the screen. Images only; imaging/bitmapops applies them to pictures.
#include <QImage>
#include <cstdint>

// ResampleGraphic filters: 0-6 windowed filters, 7 the exact area average.
constexpr uint8_t BoxFilter = 0;
constexpr uint8_t TriangleFilter = 1;
constexpr uint8_t HermiteFilter = 2;
constexpr uint8_t BellFilter = 3;
constexpr uint8_t SplineFilter = 4;
constexpr uint8_t Lanczos3Filter = 5;
constexpr uint8_t MitchellFilter = 6;
constexpr uint8_t HalftoneFilter = 7;

// Each pixel of dst (24-bit, allocated by the caller) the area-weighted mean of the pixels
// of src (24-bit or 32-bit) it covers.
void AreaAverage(const QImage& src, QImage& dst);
// A 24-bit image resampled to width x height with one of the windowed filters (0-6).
QImage WindowedResample(const QImage& src, int width, int height, uint8_t filter);
// An area average for the screen (weights in 1/256ths) of a 24-bit image reduced by a factor
// between 1 and 2 in each direction, as a picture decoded at a reduced scale is; a null
// image for anything else.
QImage ScreenDownscale(const QImage& source, int width, int height);
