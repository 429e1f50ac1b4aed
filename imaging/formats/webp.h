#pragma once
// WebP pictures over libwebp: lossy, lossless, alpha and animation (every frame composed
// onto the canvas, with its duration and the loop count). Writing is refused.
#include "imaging/formats/animatedbitmap.h"

class TWebPGraphic : public TAnimatedBitmap {
    DECLARE_GRAPHIC_CLASS()
public:
    TWebPGraphic() : TAnimatedBitmap("WebP pictures cannot be written; save the picture in another format") {}

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
