#pragma once
#include "imaging/graphicex.h"

// Kodak Photo CD image pack (.pcd): the Base image, 768 x 512, turned upright as the
// pack's orientation says. Read only.
class TPCDGraphic : public TGraphicExGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    void SaveToStream(QIODevice& stream) const override;
    void SaveToFile(const QString& fileName) const override;

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
