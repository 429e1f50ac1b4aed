#pragma once
// The raster picture: a pixel format of the original's set over a QImage store,
// an optional palette, transparency settings and a canvas.
#include "imaging/colour.h"
#include "imaging/geometry.h"
#include "imaging/graphic.h"

#include <QImage>
#include <functional>

class QPainter;
class TBitmap;

enum class TPixelFormat { pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit };
enum class TTransparentMode { tmAuto, tmFixed };

int BitsPerPixel(TPixelFormat f);

struct TBrush {
    TColor Color = clWhite;
};
struct TPen {
    TColor Color = clBlack;
    int Width = 1;
};

// The drawing surface of a bitmap. Created on first use; from then on the bitmap
// fills new area with the brush colour when it grows.
class TCanvas {
public:
    explicit TCanvas(TBitmap* owner) : owner_(owner) {}
    TBrush Brush;
    TPen Pen;

    TRect ClipRect() const;
    void FillRect(const TRect& r);
    // The rectangle's interior in the brush, its outline in the pen.
    void Rectangle(const TRect& r);
    void Draw(int x, int y, const TGraphic& graphic);
    void StretchDraw(const TRect& r, const TGraphic& graphic);
    // Runs any QPainter drawing on the bitmap (palette formats are converted round it).
    void Paint(const std::function<void(QPainter&)>& draw);

private:
    TBitmap* owner_;
};

class TBitmap : public TGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    TBitmap();
    TBitmap(const TBitmap& other);
    TBitmap& operator=(const TBitmap& other);
    ~TBitmap() override;

    bool Empty() const override { return image_.isNull() || image_.width() == 0 || image_.height() == 0; }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    void SetWidth(int w) override { SetSize(w, height_); }
    void SetHeight(int h) override { SetSize(width_, h); }
    // Growth rule: the new image is filled with the canvas brush colour (white without a
    // canvas) and the old content is copied to its top-left corner.
    void SetSize(int w, int h);

    TPixelFormat PixelFormat() const { return format_; }
    void SetPixelFormat(TPixelFormat f);

    QVector<QRgb> Palette() const override;
    void SetPalette(const QVector<QRgb>& palette) override;

    TTransparentMode TransparentMode() const { return transparentMode_; }
    void SetTransparentMode(TTransparentMode m);
    // The colour treated as see-through: the bottom-left pixel in automatic mode.
    TColor TransparentColor() const;
    // Setting a colour switches to fixed mode, as the original does.
    void SetTransparentColor(TColor c);

    // Whether 32-bit pixels carry a meaningful alpha channel (drawn blended).
    bool AlphaDefined() const { return alphaDefined_; }
    void SetAlphaDefined(bool on) { alphaDefined_ = on; }

    TCanvas& Canvas();
    bool HasCanvas() const { return canvas_ != nullptr; }

    // Rows top first; 24-bit rows are blue-green-red, 32-bit rows blue-green-red-x.
    uchar* ScanLine(int y);
    const uchar* ScanLine(int y) const;
    int BytesPerLine() const { return image_.bytesPerLine(); }

    TColor Pixel(int x, int y) const;
    void SetPixel(int x, int y, TColor c);

    // The raster store. Formats: Mono (1 bit), Indexed8 (4 and 8 bits), RGB555, RGB16,
    // BGR888 (24 bits), ARGB32 (32 bits).
    const QImage& Image() const { return image_; }
    // Replaces the pixels; the format is taken from the image (Indexed8 counts as 4 bits
    // when pf4bit is asked for). Checks the pixel budget.
    void SetImage(const QImage& image, TPixelFormat format);
    void SetImage(const QImage& image);
    // The picture as a 32-bit image ready to draw (transparent colour keyed out).
    QImage ToDisplayImage() const;

    // Writes BMP; this and ReadData are defined with the codec in imaging/formats/bmp.cpp.
    void SaveToStream(QIODevice& stream) const override;
    void Draw(QPainter& painter, const QRectF& target) const override;

    static QImage::Format StoreFormat(TPixelFormat f);
    static TPixelFormat FormatOfImage(const QImage& image);

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
    bool AssignFrom(const TGraphic& source) override;
    bool AssignTo(TGraphic& dest) const override;
    // Kinds derived from TBitmap copy the bitmap part of another bitmap with this.
    void CopyBitmap(const TBitmap& other);

private:
    QImage image_;
    int width_ = 0, height_ = 0;
    TPixelFormat format_ = TPixelFormat::pf24bit;
    TTransparentMode transparentMode_ = TTransparentMode::tmAuto;
    TColor transparentColor_ = clNone;
    bool alphaDefined_ = false;
    std::unique_ptr<TCanvas> canvas_;
    friend class TCanvas;
};
