#pragma once
// Colours as 0x00BBGGRR; -1 stands for "no colour".
#include <QColor>
#include <cstdint>

using TColor = int32_t;
constexpr TColor clNone = -1;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clBlack = 0x000000;

inline QRgb ColorToRgb(TColor c)
{
    return qRgb(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}
inline TColor RgbToColor(QRgb rgb)
{
    return TColor(qRed(rgb) | (qGreen(rgb) << 8) | (qBlue(rgb) << 16));
}
inline QColor ToQColor(TColor c) { return QColor::fromRgb(ColorToRgb(c)); }
inline TColor FromQColor(const QColor& c) { return RgbToColor(c.rgb()); }
