#pragma once
// Base of the general reader set's kinds: pictures that are bitmaps once read.
#include "imaging/bitmap.h"

class TGraphicExGraphic : public TBitmap {
    DECLARE_GRAPHIC_CLASS()
};
