#pragma once
// Saving bitmaps as GIF: one frame, its colours reduced to a 256-entry palette (see
// imaging/colourquant.h), its indices LZW-coded (imaging/formats/giflzw.h).
#include <QByteArray>
#include <QString>
#include <memory>

class TBitmap;
class TGIFImage;

// The whole file of a picture of one frame covering the screen with the global colour
// table, no loop count and background entry 0 (what BitmapToGIF makes), written without
// giflib; empty for any other picture.
QByteArray SingleFrameGif(const TGIFImage& gif);

// A one-frame GIF picture of the bitmap; none for no bitmap.
std::unique_ptr<TGIFImage> BitmapToGIF(const TBitmap* bitmap);
// Writes BitmapToGIF's picture to fileName; nothing for no bitmap.
void SaveAsGIF(const TBitmap* bitmap, const QString& fileName);
