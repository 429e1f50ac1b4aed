#pragma once
// Colour reduction to a palette of at most 256 entries: the system's static colours,
// octree colours of the picture, the nearest-colour search and Floyd-Steinberg error
// diffusion. Display-free; GIF saving is its user.
#include <QByteArray>
#include <QImage>
#include <QVector>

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
