#pragma once
// The GIF variant of LZW coding: image data of palette indices as code sub-blocks.
#include <QByteArray>
#include <QtGlobal>

// GIF image data for `count` palette indices: the LZW minimum code size (2 to 8), the
// codes in sub-blocks and the closing empty block. Indices are masked to minCodeSize bits.
// The indices from secondRunAt on are coded on a second thread, after a clear code; -1
// leaves the choice to the coder (large pictures are split in half), 0 codes in one run.
QByteArray EncodeGifLzw(const uchar* indices, qsizetype count, int minCodeSize, qsizetype secondRunAt = -1);
// The same appended to `out`, which grows once, with room for thenReserve more bytes.
void AppendGifLzw(QByteArray& out, const uchar* indices, qsizetype count, int minCodeSize, qsizetype secondRunAt,
                  qsizetype thenReserve);
