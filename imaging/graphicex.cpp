#include "imaging/graphicex.h"

GRAPHIC_CLASS_IMPL(TGraphicExGraphic, TBitmap::StaticClass())
