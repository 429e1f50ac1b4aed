#pragma once
#include "imaging/graphicex.h"

// Wavefront RLA (rla, rpf): integer channels of 1 to 16 bits, RLE scanlines, colour
// (grey or RGB) with the first matte channel as alpha. Writing is refused.
class TRLAGraphic : public TGraphicExGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    void SaveToStream(QIODevice& stream) const override;

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
