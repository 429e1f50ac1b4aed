#pragma once
// Where a picture control draws its picture: the proportional fit and the placement rules
// shared by the zoom-and-align view and the borderless windows' picture control.
#include "imaging/geometry.h"

#include <cstdint>

// trunc(n * a) and trunc(n / a), each computed from the double a in 80-bit extended
// precision (64-bit mantissa, round to nearest) and truncated from that value.
int64_t ExtendedMulTrunc(int64_t n, double a);
int64_t ExtendedDivTrunc(int64_t n, double a);
// The same, always through the exact integer emulation (used where long double is not the
// x87 type; exposed so tests can compare both on x86).
int64_t EmulatedExtendedMulTrunc(int64_t n, double a);
int64_t EmulatedExtendedDivTrunc(int64_t n, double a);

// Fits W x H into the client area CW x CH: applies when stretch is set, or when
// proportional is set and the picture exceeds the area.
void FitPictureSize(int32_t& w, int32_t& h, int32_t cw, int32_t ch, bool stretch, bool proportional);

enum THAlign : uint8_t { ihLeft = 0, ihCenter = 1, ihRight = 2 };
enum TVAlign : uint8_t { ivTop = 0, ivCenter = 1, ivBottom = 2 };

struct ZoomAlignInput {
    int32_t pictureWidth = 0, pictureHeight = 0;
    int32_t clientWidth = 0, clientHeight = 0;
    int32_t zoom = 100;
    bool stretch = false, proportional = false;
    THAlign hAlign = ihLeft;
    TVAlign vAlign = ivTop;
};
// The zoom-and-align view's rectangle: zoom by MulDiv, fit, then align.
TRect ZoomAlignPictureRect(const ZoomAlignInput& in);

struct ImageRectInput {
    int32_t pictureWidth = 0, pictureHeight = 0;
    int32_t clientWidth = 0, clientHeight = 0;
    bool stretch = false, proportional = false, center = false;
};
// The picture control's rectangle: fit, then centre when asked.
TRect ImageControlPictureRect(const ImageRectInput& in);
