#pragma once
// What a window-system back end gives the screen copy of platform/screengrab.cpp: its own
// reads of the screen, in device pixels. Each back end folder (x11/, win32/) implements
// these; Qt's own grab covers whatever a road cannot read.
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QVector>

#include <cstring>

// native as an image the bitmap can keep as it is (on X11 the shared segment the server
// wrote into); null when the road has no such copy. shared says whether shared memory
// was used.
QImage DirectScreenCopy(const QRect& native, bool& shared);

// Each part into out at (part - origin); false when the road could not read them all.
// shared is set when shared memory was used.
bool CopyScreenParts(const QVector<QRect>& parts, const QPoint& origin, QImage& out, bool& shared);

// Rows of 32-bit blue-green-red-x pixels into out at (x, y).
inline void CopyRows(const uchar* src, qsizetype srcStride, QImage& out, int x, int y, int width, int height)
{
    for (int row = 0; row < height; ++row)
        std::memcpy(out.scanLine(y + row) + qsizetype(x) * 4, src + row * srcStride, size_t(width) * 4);
}
