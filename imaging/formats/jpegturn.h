#pragma once
// Quarter turns of JPEG pictures on their compressed blocks: no decoding to pixels and no
// new compression, so nothing of the picture's quality is lost.
#include <QByteArray>

class TJPEGImage;

// Whether jpeg holds the data it was read with and both sides are whole multiples of its
// coding unit (MCU), the only pictures whose every block turns without a remainder.
bool CanTurnLosslessly(const TJPEGImage& jpeg);
// The file bytes of the picture as shown (its EXIF orientation applied) turned a quarter
// turn (clockwise or not), stored upright: the EXIF orientation becomes 1, the rest of
// EXIF and markers such as ICC are kept. Throws EInvalidGraphic for data that do not read
// or sizes that do not turn whole.
QByteArray TurnJpegData(const QByteArray& data, bool clockwise);
// Turns jpeg in place when CanTurnLosslessly: its held pixels turn at once and its data
// follow from another thread. Returns false, leaving it untouched, otherwise.
bool TurnJpegLosslessly(TJPEGImage& jpeg, bool clockwise);
