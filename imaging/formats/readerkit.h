#pragma once
// Small helpers shared by the registry's own readers: bounds-checked reading of header
// fields and handing a decoded image to a bitmap without a partial state.
#include "imaging/bitmap.h"
#include "imaging/largebuffer.h"
#include "imaging/errors.h"
#include "imaging/pixelbudget.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVector>
#include <cstdint>

namespace registrykit {

// Reads big- or little-endian fields from a byte buffer; every read past the end throws
// "<format>: truncated file" instead of touching memory it does not own.
class ByteCursor {
public:
    ByteCursor(const QByteArray& data, const char* format)
        : p_(reinterpret_cast<const uchar*>(data.constData())), size_(data.size()), format_(format) {}

    int64_t Pos() const { return pos_; }
    int64_t Size() const { return size_; }
    int64_t Left() const { return size_ - pos_; }
    const uchar* Here() const { return p_ + pos_; }
    const uchar* At(int64_t offset) const { return p_ + offset; }

    void Need(int64_t n) const
    {
        if (n < 0 || n > size_ - pos_)
            Fail(QStringLiteral("truncated file"));
    }
    void Seek(int64_t offset)
    {
        if (offset < 0 || offset > size_)
            Fail(QStringLiteral("truncated file"));
        pos_ = offset;
    }
    void Skip(int64_t n)
    {
        Need(n);
        pos_ += n;
    }
    uint8_t U8()
    {
        Need(1);
        return p_[pos_++];
    }
    uint16_t Be16()
    {
        Need(2);
        uint16_t v = uint16_t(p_[pos_] << 8 | p_[pos_ + 1]);
        pos_ += 2;
        return v;
    }
    uint32_t Be32()
    {
        Need(4);
        uint32_t v = uint32_t(p_[pos_]) << 24 | uint32_t(p_[pos_ + 1]) << 16 | uint32_t(p_[pos_ + 2]) << 8 | p_[pos_ + 3];
        pos_ += 4;
        return v;
    }
    int16_t SBe16() { return int16_t(Be16()); }
    int32_t SBe32() { return int32_t(Be32()); }

    [[noreturn]] void Fail(const QString& why) const
    {
        throw EInvalidGraphic(QStringLiteral("%1: %2").arg(QString::fromLatin1(format_), why));
    }

private:
    const uchar* p_;
    int64_t size_;
    int64_t pos_ = 0;
    const char* format_;
};

inline QVector<QRgb> GreyPalette()
{
    QVector<QRgb> t(256);
    for (int i = 0; i < 256; ++i)
        t[i] = qRgb(i, i, i);
    return t;
}

// Palette of a one-bit picture whose set bits are black (PBM, PSD bitmap mode).
inline QVector<QRgb> InkPalette() { return {qRgb(255, 255, 255), qRgb(0, 0, 0)}; }

// value in 0..maxval to 0..255, rounded to nearest.
inline uint8_t Scale8(uint32_t value, uint32_t maxval)
{
    if (value >= maxval)
        return 255;
    return uint8_t((uint64_t(value) * 255 + maxval / 2) / maxval);
}

// An image of the bitmap store's own formats, allocated after the pixel budget allows it.
inline QImage NewImage(const char* format, int64_t width, int64_t height, QImage::Format f)
{
    int bpp = f == QImage::Format_Mono ? 1 : f == QImage::Format_Indexed8 ? 8 : f == QImage::Format_BGR888 ? 24 : 32;
    CheckPixelBudget(width, height, bpp);
    QImage img = NewLargeImage(int(width), int(height), f);
    if (img.isNull())
        throw EOutOfResources(QStringLiteral("%1: out of memory for a %2 x %3 picture")
                                  .arg(QString::fromLatin1(format))
                                  .arg(width)
                                  .arg(height));
    return img;
}

// A bitmap holding img in the given store format; copy it into the reading kind only
// once everything decoded, so a failure leaves that kind as it was.
inline TBitmap MakeBitmap(const QImage& img, TPixelFormat format, bool alpha = false)
{
    TBitmap b;
    b.SetImage(img, format);
    b.SetAlphaDefined(alpha);
    return b;
}

} // namespace registrykit
