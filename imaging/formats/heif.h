#pragma once
// HEIF and HEIC pictures over libheif: the primary picture, with the rotation, mirror and
// crop the file stores applied. Writing is refused.
#include "imaging/graphicex.h"

class THEIFGraphic : public TReadOnlyGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    THEIFGraphic() : TReadOnlyGraphic("HEIF pictures cannot be written; save the picture in another format") {}

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
