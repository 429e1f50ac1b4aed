#pragma once
// What the picture readers share: the bounds-checked byte cursor, header-field reads,
// palettes, value scaling, and handing a decoded image to a bitmap without a partial state.
#include "imaging/bitmap.h"
#include "imaging/largebuffer.h"
#include "imaging/errors.h"
#include "imaging/pixelbudget.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QVector>
#include <QtEndian>
#include <cstdint>

namespace readerkit {

// Bounds-checked little- and big-endian reads over a whole file's bytes. Every read past
// the end throws the reader's own "truncated" message, so a short or hostile file fails
// instead of touching memory the reader does not own.
class ByteCursor {
public:
    // Errors read "<format>: <why>", a short read "<format>: truncated file".
    ByteCursor(const QByteArray& data, const char* format)
        : ByteCursor(data, format, QStringLiteral("%1: truncated file").arg(QLatin1String(format))) {}
    // A reader with its own wording for a short read.
    ByteCursor(const QByteArray& data, const char* format, QString truncatedMessage)
        : data_(data), p_(reinterpret_cast<const uchar*>(data.constData())), size_(data.size()),
          format_(format), truncated_(std::move(truncatedMessage)) {}

    const QByteArray& Data() const { return data_; }
    int64_t Size() const { return size_; }
    int64_t Pos() const { return pos_; }
    int64_t Remaining() const { return size_ - pos_; }
    // The next unread byte; check with Need() before reading through it.
    const uchar* Here() const { return p_ + pos_; }

    bool Has(int64_t n) const { return n >= 0 && n <= size_ - pos_; }
    void Need(int64_t n) const
    {
        if (!Has(n))
            Fail();
    }
    void Seek(int64_t offset)
    {
        if (offset < 0 || offset > size_)
            Fail();
        pos_ = offset;
    }
    // Forward only: a negative length from a file never moves the cursor back.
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
    uint16_t U16() { return qFromLittleEndian<uint16_t>(Bytes(2)); }
    uint32_t U32() { return qFromLittleEndian<uint32_t>(Bytes(4)); }
    int32_t S32() { return int32_t(U32()); }
    uint16_t U16BE() { return qFromBigEndian<uint16_t>(Bytes(2)); }
    uint32_t U32BE() { return qFromBigEndian<uint32_t>(Bytes(4)); }
    int16_t S16BE() { return int16_t(U16BE()); }
    int32_t S32BE() { return int32_t(U32BE()); }
    // A pointer to the next n bytes, which are consumed.
    const uchar* Bytes(int64_t n)
    {
        Need(n);
        const uchar* p = p_ + pos_;
        pos_ += n;
        return p;
    }

    [[noreturn]] void Fail() const { throw EInvalidGraphic(truncated_); }
    [[noreturn]] void Fail(const QString& why) const
    {
        throw EInvalidGraphic(QStringLiteral("%1: %2").arg(QLatin1String(format_), why));
    }

private:
    const QByteArray& data_;
    const uchar* p_;
    int64_t size_;
    int64_t pos_ = 0;
    const char* format_;
    QString truncated_;
};

// Header fields at offsets the caller has already checked.
inline uint16_t U16(const uchar* p) { return qFromLittleEndian<uint16_t>(p); }
inline uint32_t U32(const uchar* p) { return qFromLittleEndian<uint32_t>(p); }
inline int32_t S32(const uchar* p) { return qFromLittleEndian<int32_t>(p); }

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

} // namespace readerkit
