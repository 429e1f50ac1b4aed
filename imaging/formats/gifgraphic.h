#pragma once
#include "imaging/graphicex.h"

// GIF as a plain bitmap: the first image only, with its transparent colour. Writes GIF.
class TGIFGraphic : public TGraphicExGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    void SaveToStream(QIODevice& stream) const override;

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
