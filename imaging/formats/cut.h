#pragma once
#include "imaging/graphicex.h"

// Dr. Halo CUT (.cut): run-length lines of palette indices. The colours come from the
// Dr. Halo palette file of the same base name beside it; without one, a grey ramp.
// Read only.
class TCUTGraphic : public TReadOnlyGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    TCUTGraphic() : TReadOnlyGraphic("Writing Dr. Halo CUT files is not supported") {}

    // The palette of a Dr. Halo .pal file; empty when the bytes are not one.
    static QVector<QRgb> DecodeHaloPalette(const QByteArray& data);

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
