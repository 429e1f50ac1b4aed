#pragma once
// HEIF and HEIC pictures over libheif: the primary picture, with the rotation, mirror and
// crop the file stores applied. Writing is refused. The thumbnail a camera stores beside
// the picture is the quick stand-in while stepping.
#include "imaging/graphicex.h"

class THEIFGraphic : public TReadOnlyGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    THEIFGraphic() : TReadOnlyGraphic("HEIF pictures cannot be written; save the picture in another format") {}

    // Held decoded: one ahead.
    int ReadAheadDepth() const override { return 1; }
    bool OffersQuickPreview() const override { return true; }
    std::unique_ptr<TGraphic> QuickPreview(const QByteArray& data,
                                           const std::function<QSize(int, int)>& drawnSize) const override;

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
