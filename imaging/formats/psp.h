#pragma once
#include "imaging/graphicex.h"

// Paint Shop Pro image, frame and tube (.psp, .pfr, .tub), file version 3 and later:
// the composite image, or without one the first raster layer on the canvas.
// Uncompressed, RLE and LZ77 (deflate) channels. Read only.
class TPSPGraphic : public TReadOnlyGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    TPSPGraphic() : TReadOnlyGraphic("Writing Paint Shop Pro files is not supported") {}

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
