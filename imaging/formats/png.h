#pragma once
// PNG pictures: read through libpng, written by our own chunk writer so the image data
// can be deflated by libdeflate where available (zlib otherwise).
#include "imaging/colour.h"
#include "imaging/graphic.h"

#include <QImage>
#include <memory>

class TBitmap;

class TPNGObject : public TGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    TPNGObject() = default;

    bool Empty() const override { return image_.isNull(); }
    int Width() const override { return image_.width(); }
    int Height() const override { return image_.height(); }
    QVector<QRgb> Palette() const override;

    // Deflate level 0..9 used when writing; 7 for a new picture.
    int CompressionLevel() const { return compressionLevel_; }
    void SetCompressionLevel(int level);

    // The held pixels: Indexed8 for palette images (alpha in the colour table),
    // RGB32 for opaque colour and grey, ARGB32 (not premultiplied) with transparency.
    const QImage& Image() const { return image_; }
    // Bits per palette index (1, 2, 4 or 8) of a palette image, 8 otherwise.
    int BitDepth() const { return bitDepth_; }
    bool Grayscale() const { return grayscale_; }
    // A single colour marked see-through by the file's (or the bitmap's) transparency chunk.
    bool HasTransparentColor() const { return transparentColor_ != clNone; }
    TColor TransparentColor() const { return transparentColor_; }

    void SaveToStream(QIODevice& stream) const override;
    void Draw(QPainter& painter, const QRectF& target) const override;
    // Held decoded: one ahead.
    int ReadAheadDepth() const override { return 1; }

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
    bool AssignFrom(const TGraphic& source) override;
    bool AssignTo(TGraphic& dest) const override;

private:
    QImage image_;
    int bitDepth_ = 8;
    bool grayscale_ = false;
    TColor transparentColor_ = clNone;
    int compressionLevel_ = 7;
};

// The decoded pixels of PNG data as the PNG picture holds them; throws EInvalidGraphic
// on data that do not decode. For readers of containers that embed PNG (icons).
QImage DecodePngImage(const QByteArray& data);

// A new PNG picture holding the bitmap, or nullptr without a bitmap. Bitmaps of fewer
// than 16 bits become palette images of their depth, others 8-bit truecolour; a
// transparent bitmap marks its transparent colour in a transparency chunk.
std::unique_ptr<TPNGObject> BitmapToPNG(const TBitmap* bitmap, int compressionLevel);
// Writes the bitmap as PNG at level 8, replacing the target in one step; nothing
// without a bitmap.
void SaveAsPNG(const TBitmap* bitmap, const QString& fileName);
