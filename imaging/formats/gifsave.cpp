/*
 * Wraps a bitmap in a one-frame TGIFImage, which SaveAsGIF then writes to disk.
 */
#include "imaging/formats/gifsave.h"
#include "imaging/bitmap.h"
#include "imaging/formats/gif.h"

std::unique_ptr<TGIFImage> BitmapToGIF(const TBitmap* bitmap)
{
    // Must precede TakeBack, which is handed the dereferenced pointer.
    if (!bitmap)
        return nullptr;
    auto gif = std::make_unique<TGIFImage>();
    gif->TakeBack(*bitmap);
    return gif;
}

void SaveAsGIF(const TBitmap* bitmap, const QString& fileName)
{
    if (std::unique_ptr<TGIFImage> gif = BitmapToGIF(bitmap))
        gif->SaveToFile(fileName);
}
