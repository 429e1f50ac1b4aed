#pragma once
// TIFF over libtiff, read from and written to memory.
#include "imaging/graphicex.h"

#include <QByteArray>
#include <QImage>

class TTIFFGraphic : public TGraphicExGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    // Writes TIFF: 8-bit palette for bitmaps of up to 8 bits, RGB (RGBA when the alpha
    // channel is defined) otherwise; LZW compressed.
    void SaveToStream(QIODevice& stream) const override;

protected:
    // The first page. A .fax file without a TIFF header is taken as raw CCITT G3 1-D data.
    void ReadData(const QByteArray& data, const QString& fileName) override;
};

struct DecodedTiff {
    QImage image;
    TPixelFormat format = TPixelFormat::pf24bit;
    bool alphaDefined = false;
};

// Decodes the first page of a TIFF file held in memory (also used for EPS previews).
// With allowRawFax, data without a TIFF header are tried as raw CCITT G3 1-D fax data,
// 1728 pixels wide. Throws EInvalidGraphic (or EOutOfResources) with a clear text.
DecodedTiff DecodeTiff(const QByteArray& data, bool allowRawFax = false);

// Encodes a bitmap as a TIFF file.
QByteArray EncodeTiff(const TBitmap& bitmap);
