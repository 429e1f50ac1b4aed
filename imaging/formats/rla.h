#pragma once
#include "imaging/graphicex.h"

// Wavefront RLA (rla, rpf): integer channels of 1 to 16 bits, RLE scanlines, colour
// (grey or RGB) with the first matte channel as alpha. Writing is refused.
class TRLAGraphic : public TReadOnlyGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    TRLAGraphic() : TReadOnlyGraphic("Wavefront RLA images cannot be written; save the picture in another format") {}

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
