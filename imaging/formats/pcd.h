#pragma once
#include "imaging/graphicex.h"

// Kodak Photo CD image pack (.pcd): the Base image, 768 x 512, turned upright as the
// pack's orientation says. Read only.
class TPCDGraphic : public TReadOnlyGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    TPCDGraphic() : TReadOnlyGraphic("Writing Kodak Photo CD files is not supported") {}

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
