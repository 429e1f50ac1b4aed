#pragma once
// HEIF and HEIC pictures over libheif: the primary picture, with the rotation, mirror and
// crop the file stores applied. Writing is refused.
#include "imaging/graphicex.h"

class THEIFGraphic : public TGraphicExGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    void SaveToStream(QIODevice& stream) const override;

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
