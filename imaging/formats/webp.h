#pragma once
// WebP pictures over libwebp: lossy, lossless, alpha and animation (every frame composed
// onto the canvas, with its duration and the loop count). Writing is refused. A still
// picture decoded scaled to the view is the quick stand-in while stepping.
#include "imaging/formats/animatedbitmap.h"

class TWebPGraphic : public TAnimatedBitmap {
    DECLARE_GRAPHIC_CLASS()
public:
    TWebPGraphic() : TAnimatedBitmap("WebP pictures cannot be written; save the picture in another format") {}

    // Held decoded: one ahead.
    int ReadAheadDepth() const override { return 1; }
    bool OffersQuickPreview() const override { return true; }
    std::unique_ptr<TGraphic> QuickPreview(const QByteArray& data,
                                           const std::function<QSize(int, int)>& drawnSize) const override;

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
