#pragma once
// JPEG XL pictures (bare codestreams and the container) over libjxl: grey, colour, alpha,
// the stored orientation applied, and animation (frames composed by the decoder, with
// their durations and the loop count). Writing is refused.
#include "imaging/formats/animatedbitmap.h"

class TJXLGraphic : public TAnimatedBitmap {
    DECLARE_GRAPHIC_CLASS()
public:
    TJXLGraphic() : TAnimatedBitmap("JPEG XL pictures cannot be written; save the picture in another format") {}
    // Held decoded: one ahead.
    int ReadAheadDepth() const override { return 1; }

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
