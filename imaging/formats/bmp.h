#pragma once
// BMP file codec (Windows bitmap): every header version, depth and compression. TBitmap's
// file reading and writing are defined with it.
#include "imaging/bitmap.h"

#include <QByteArray>
#include <QImage>

struct DecodedBmp {
    QImage image;
    TPixelFormat format = TPixelFormat::pf24bit;
    bool alphaDefined = false;
};
DecodedBmp DecodeBmp(const QByteArray& data);
// Encodes in the bitmap's own pixel format (BITMAPINFOHEADER, bottom-up rows).
QByteArray EncodeBmp(const TBitmap& bitmap);
