#pragma once
#include "imaging/graphicex.h"

// Netpbm pixmap, graymap and bitmap (P1-P6, plain and raw, maxval up to 65535).
// Writes P4 for a one-bit picture, P5 for a grey one and P6 otherwise.
class TPPMGraphic : public TGraphicExGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    void SaveToStream(QIODevice& stream) const override;

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
