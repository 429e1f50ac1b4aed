#pragma once
// JPEG 2000 (JP2 files and bare codestreams) over OpenJPEG.
#include "imaging/bitmap.h"

#include <memory>

class TJpeg2000Bitmap : public TBitmap {
    DECLARE_GRAPHIC_CLASS()
public:
    TJpeg2000Bitmap() = default;

    // Writer settings: lossless (reversible 5/3) or lossy at Quality (1 to 100).
    bool Lossless() const { return lossless_; }
    void SetLossless(bool on) { lossless_ = on; }
    int Quality() const { return quality_; }
    void SetQuality(int q);

    // Writes a JP2 file (sRGB, one layer, six resolution levels where the size allows).
    void SaveToStream(QIODevice& stream) const override;

protected:
    // Reads a JP2 file or a bare codestream, told apart by their signatures.
    void ReadData(const QByteArray& data, const QString& fileName) override;

private:
    bool lossless_ = false;
    int quality_ = 80;
};

// The lossy writer's target compression ratio for n components of width x height.
double Jpeg2000TargetRatio(int width, int height, int components, int quality);

// A new JPEG 2000 picture with the graphic's content; nullptr without a graphic.
// A graphic that is not a bitmap is drawn onto a white 24-bit bitmap of its size first.
std::unique_ptr<TJpeg2000Bitmap> GraphicToJPEG2000(const TGraphic* graphic, bool lossless, int quality);
// Lossy, quality 90; nothing is written without a graphic.
void SaveAsJPEG2000(const TGraphic* graphic, const QString& fileName);
