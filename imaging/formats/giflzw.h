#pragma once
// The GIF variant of LZW coding: image data of palette indices as code sub-blocks, and the
// whole file of a one-frame picture written with it.
#include <QByteArray>
#include <QRgb>
#include <QVector>
#include <QtGlobal>

// GIF image data for `count` palette indices: the LZW minimum code size (2 to 8), the
// codes in sub-blocks and the closing empty block. Indices are masked to minCodeSize bits.
// The indices from secondRunAt on are coded on a second thread, after a clear code; -1
// leaves the choice to the coder (large pictures are split in half), 0 codes in one run.
QByteArray EncodeGifLzw(const uchar* indices, qsizetype count, int minCodeSize, qsizetype secondRunAt = -1);
// The same appended to `out`, which grows once, with room for thenReserve more bytes.
void AppendGifLzw(QByteArray& out, const uchar* indices, qsizetype count, int minCodeSize, qsizetype secondRunAt,
                  qsizetype thenReserve);

// A picture of one frame covering the screen, coded with the global colour table.
struct GifScreenFrame {
    int Width = 0, Height = 0;
    QVector<QRgb> Palette;
    // Width x Height palette indices, rows top first.
    QByteArray Pixels;
    // The graphic control extension: delay in hundredths, disposal 0-3, -1 for no
    // transparent entry.
    bool HasControl = false;
    int Delay = 0;
    int Disposal = 0;
    int TransparentIndex = -1;
};
// The whole file of such a picture, with no loop count and background entry 0, written
// without giflib; empty when the frame does not fit (sizes, pixels, no palette).
QByteArray SingleFrameGif(const GifScreenFrame& frame);
