#pragma once
// Encapsulated PostScript: the TIFF preview of a DOS EPS binary file.
#include "imaging/graphicex.h"

class TEPSGraphic : public TGraphicExGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    // PostScript cannot be written from a bitmap: both refuse with an error and touch no file.
    void SaveToStream(QIODevice& stream) const override;
    void SaveToFile(const QString& fileName) const override;

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
