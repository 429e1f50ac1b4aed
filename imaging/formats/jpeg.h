#pragma once
// JPEG pictures over libjpeg(-turbo): the compressed bytes are the picture; pixels are
// decoded on first use and kept, and a bitmap given to the picture is compressed on writing.
#include "imaging/graphic.h"

#include <QImage>
#include <exception>
#include <future>
#include <memory>

class TBitmap;

class TJPEGImage : public TGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    TJPEGImage() = default;

    bool Empty() const override;
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    bool Grayscale() const { return grayscale_; }

    // Quality 1..100 used when a bitmap is compressed; a new picture uses 90.
    int Quality() const { return quality_; }
    void SetQuality(int quality);

    // The data are still those the picture was read with (no bitmap given since).
    bool FromFile() const { return !fromBitmap_ && (!data_.isEmpty() || pending_.valid()); }
    // A quarter turn whose data are made elsewhere (possibly still being made): the held
    // pixels turn at once, so the turned picture shows without decoding; anything that
    // needs the data waits for them.
    void TakeTurn(std::shared_future<QByteArray> turnedData, bool clockwise);
    // Turns the compressed blocks when the picture allows it (see CanTurnLosslessly);
    // defined with the block turn in imaging/formats/jpegturn.cpp.
    bool TurnLosslessly(bool clockwise) override;
    // Held compressed: two ahead.
    int ReadAheadDepth() const override { return 2; }

    // Encodes the held bitmap now, unless compressed data are already there.
    void Compress();
    // The bytes written by SaveToStream (compressing first when needed).
    const QByteArray& Data() const;

    // Decodes the full picture now, throwing when the data do not decode; drawing and
    // conversion call it themselves. The decoded picture is kept until the data change.
    void Decode() const;
    // The full-size picture (24-bit, blue-green-red rows), decoding when needed.
    const QImage& DecodedImage() const;
    // Forgets the decoded pixels (the compressed data stay).
    void FreeDecoded() const;
    // Bytes held in pixels right now (full or reduced decode, and the reduced copy fitted
    // to the last drawn size), for memory accounting.
    qint64 HeldPixelBytes() const;

    void SaveToStream(QIODevice& stream) const override;
    // Draws scaled into target. A target much smaller than the picture is served from a
    // copy decoded at 1/2, 1/4 or 1/8 size, which is far quicker for large photos.
    // A picture whose data end early or are broken draws nothing here.
    void Draw(QPainter& painter, const QRectF& target) const override;
    // Decodes what Draw at that size needs (a reduced decode still reads the whole scan),
    // throwing when the data do not decode.
    void PrepareDraw(QSize devicePixels) const override;

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
    bool AssignFrom(const TGraphic& source) override;
    bool AssignTo(TGraphic& dest) const override;

private:
    // 1 when drawing needW x needH device pixels takes the full picture, else the
    // largest of 2, 4 and 8 whose reduced decode still covers them.
    int ReductionFor(double needW, double needH) const;
    void MakeReduced(int denom) const;
    // Waits for turned data still being made (TakeTurn); their failure is thrown.
    void ResolvePending() const;
    const QImage& FittedReduced(int width, int height) const;

    mutable QByteArray data_;
    mutable std::shared_future<QByteArray> pending_;
    int width_ = 0, height_ = 0;
    bool grayscale_ = false;
    int quality_ = 90;
    // The pixels came from a bitmap: data_ is derived from full_ and may be re-made.
    bool fromBitmap_ = false;
    mutable QImage full_;
    // A reduced decode (scale 1/reducedDenom_) held only while full_ is not.
    mutable QImage reduced_;
    mutable int reducedDenom_ = 0;
    // The reduced copy averaged down to the last drawn size.
    mutable QImage fitted_;
    // A decode failure seen while drawing or preparing: painting draws nothing rather
    // than decoding again, and PrepareDraw throws it again.
    mutable std::exception_ptr drawError_;
};

// A new JPEG picture holding the bitmap compressed at once at the given quality, or
// nullptr without a bitmap.
std::unique_ptr<TJPEGImage> BitmapToJPEG(const TBitmap* bitmap, int quality);
// Writes the bitmap as a baseline JPEG of quality 90; nothing without a bitmap.
void SaveAsJPEG(const TBitmap* bitmap, const QString& fileName);
