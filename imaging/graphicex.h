#pragma once
// Base of the general reader set's kinds: pictures that are bitmaps once read.
#include "imaging/bitmap.h"

class TGraphicExGraphic : public TBitmap {
    DECLARE_GRAPHIC_CLASS()
};

// A kind of the general set that only reads: writing, to a stream or to a file, is refused
// with the kind's own message and touches no file.
class TReadOnlyGraphic : public TGraphicExGraphic {
public:
    void SaveToStream(QIODevice& stream) const override;
    void SaveToFile(const QString& fileName) const override;

protected:
    explicit TReadOnlyGraphic(const char* refusal) : refusal_(refusal) {}

private:
    const char* refusal_;
};
