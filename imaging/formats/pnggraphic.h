#pragma once
#include "imaging/graphicex.h"

// PNG as a plain bitmap: 32 bits with alpha when the image has any transparency,
// 24 bits otherwise. Writes PNG through the PNG kind, as any bitmap is saved as PNG.
class TPNGGraphic : public TGraphicExGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    void SaveToStream(QIODevice& stream) const override;

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
