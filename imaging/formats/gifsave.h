#pragma once
// Saving bitmaps as GIF: colour reduction to a 256-entry palette (the system's static
// colours plus octree colours of the picture) with Floyd-Steinberg error diffusion.
#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVector>
#include <memory>

class TBitmap;
class TGIFImage;

// The 20 static colours of the system palette; the first ten go in entries 0-9, the
// last ten in 246-255.
const QVector<QRgb>& SystemStaticColours();

// A picture reduced to palette indices (rows top first, width bytes a row).
struct TReducedPicture {
    QByteArray indices;
    QVector<QRgb> palette;
    int transparentIndex = -1;
};

// image: RGB32 or ARGB32 (alpha ignored). mask: empty, or one byte a pixel, non-zero for
// pixels to make transparent; they get an index of their own (a free entry set to
// keyRgb, else the entry nearest keyRgb, which no other pixel then uses) and take no part
// in colour choice or error diffusion.
TReducedPicture ReduceToPalette(const QImage& image, const QVector<QRgb>& palette, const QByteArray& mask,
                                bool floydSteinberg, QRgb keyRgb);
// The system colours in 0-9 and 246-255, 236 colours by octree quantisation of the
// whole picture (8 bits a channel) in 10-245.
TReducedPicture ReduceWithSystemColours(const QImage& image, const QByteArray& mask, bool floydSteinberg, QRgb keyRgb);
// Only the 236 octree colours (fewer when the picture has fewer colours).
QVector<QRgb> OctreePalette(const QImage& image, const QByteArray& mask, int colours);

// GIF image data for `count` palette indices: the LZW minimum code size (2 to 8), the
// codes in sub-blocks and the closing empty block. Indices are masked to minCodeSize bits.
// The indices from secondRunAt on are coded on a second thread, after a clear code; -1
// leaves the choice to the coder (large pictures are split in half), 0 codes in one run.
QByteArray EncodeGifLzw(const uchar* indices, qsizetype count, int minCodeSize, qsizetype secondRunAt = -1);

// The whole file of a picture of one frame covering the screen with the global colour
// table, no loop count and background entry 0 (what BitmapToGIF makes), written without
// giflib; empty for any other picture.
QByteArray SingleFrameGif(const TGIFImage& gif);

// A one-frame GIF picture of the bitmap; none for no bitmap.
std::unique_ptr<TGIFImage> BitmapToGIF(const TBitmap* bitmap);
// Writes BitmapToGIF's picture to fileName; nothing for no bitmap.
void SaveAsGIF(const TBitmap* bitmap, const QString& fileName);
