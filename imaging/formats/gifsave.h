#pragma once
// Saving bitmaps as GIF: one frame, its colours reduced to a 256-entry palette (see
// imaging/colourquant.h), its indices LZW-coded (imaging/formats/giflzw.h).
#include <QByteArray>
#include <QString>
#include <memory>

class TBitmap;
class TGIFImage;

// A one-frame GIF picture of the bitmap; none for no bitmap.
std::unique_ptr<TGIFImage> BitmapToGIF(const TBitmap* bitmap);
// Writes BitmapToGIF's picture to fileName; nothing for no bitmap.
void SaveAsGIF(const TBitmap* bitmap, const QString& fileName);
