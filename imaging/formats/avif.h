#pragma once
// AVIF pictures over libavif: the first picture of a file (or of an image sequence) at any
// depth reduced to 8 bits, alpha, and the stored rotation and mirror applied. Writing is
// refused.
#include "imaging/graphicex.h"

class TAVIFGraphic : public TReadOnlyGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    TAVIFGraphic() : TReadOnlyGraphic("AVIF pictures cannot be written; save the picture in another format") {}
    // Held decoded: one ahead.
    int ReadAheadDepth() const override { return 1; }

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
