#pragma once
// ZSoft PCX pictures: 1 to 4 bit planes, CGA, 16 and 256 colours, 24 and 32 bits.
// Written as 8-bit colour-mapped or 24-bit three-plane PCX, run-length encoded.
#include "imaging/graphicex.h"

class TPCXGraphic : public TGraphicExGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    void SaveToStream(QIODevice& stream) const override;

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
