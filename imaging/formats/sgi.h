#pragma once
#include "imaging/graphicex.h"

// SGI image (verbatim and RLE, 8 and 16 bits per channel, 1 to 4 channels).
// Writes verbatim 8-bit SGI: grey, RGB or RGBA as the picture holds.
class TSGIGraphic : public TGraphicExGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    void SaveToStream(QIODevice& stream) const override;

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
