#pragma once
#include "imaging/graphicex.h"

// Photoshop image (psd, pdd): the merged image of bitmap, greyscale, indexed, RGB, CMYK,
// Lab, duotone (as grey) and multichannel (first channel as grey) files; raw or RLE;
// 1, 8 and 16 bits. Writing is refused.
class TPSDGraphic : public TReadOnlyGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    TPSDGraphic() : TReadOnlyGraphic("Photoshop images cannot be written; save the picture in another format") {}

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
