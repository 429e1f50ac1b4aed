#pragma once
// Encapsulated PostScript: the TIFF preview of a DOS EPS binary file. Read only: PostScript
// cannot be written from a bitmap.
#include "imaging/graphicex.h"

class TEPSGraphic : public TReadOnlyGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    TEPSGraphic() : TReadOnlyGraphic("Writing EPS files is not supported") {}

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
