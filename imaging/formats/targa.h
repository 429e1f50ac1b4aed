#pragma once
// Truevision TGA pictures: colour-mapped, true-colour and greyscale, raw or run-length
// encoded, any origin. Written run-length encoded with a top-left origin.
#include "imaging/graphicex.h"

#include <memory>

class TTargaGraphic : public TGraphicExGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    void SaveToStream(QIODevice& stream) const override;

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};

// A new TGA picture holding a copy of the bitmap; nullptr for no bitmap.
std::unique_ptr<TTargaGraphic> BitmapToTarga(const TBitmap* bitmap);
// Writes the bitmap as a run-length encoded TGA file; writes nothing for no bitmap.
void SaveAsTarga(const TBitmap* bitmap, const QString& fileName);
