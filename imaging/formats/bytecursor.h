#pragma once
// Bounds-checked little- and big-endian reads over a whole file's bytes, for the
// readers of the small legacy formats. Every read past the end throws, so a short or
// hostile file fails with the reader's own message instead of reading out of bounds.
#include "imaging/errors.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

class ByteCursor {
public:
    ByteCursor(const QByteArray& data, QString truncatedMessage)
        : data_(data), message_(std::move(truncatedMessage)) {}

    qsizetype Size() const { return data_.size(); }
    qsizetype Pos() const { return pos_; }
    qsizetype Remaining() const { return data_.size() - pos_; }
    const QByteArray& Data() const { return data_; }

    void Seek(int64_t pos)
    {
        if (pos < 0 || pos > data_.size())
            Fail();
        pos_ = qsizetype(pos);
    }
    void Skip(int64_t n) { Seek(int64_t(pos_) + n); }
    bool Has(int64_t n) const { return n >= 0 && n <= int64_t(data_.size() - pos_); }
    void Need(int64_t n) const
    {
        if (!Has(n))
            Fail();
    }

    uint8_t U8()
    {
        Need(1);
        return uint8_t(data_[pos_++]);
    }
    uint16_t U16()
    {
        Need(2);
        uint16_t v = uint16_t(Byte(0) | (Byte(1) << 8));
        pos_ += 2;
        return v;
    }
    uint32_t U32()
    {
        Need(4);
        uint32_t v = Byte(0) | (Byte(1) << 8) | (Byte(2) << 16) | (uint32_t(Byte(3)) << 24);
        pos_ += 4;
        return v;
    }
    int32_t S32() { return int32_t(U32()); }
    uint16_t U16BE()
    {
        Need(2);
        uint16_t v = uint16_t((Byte(0) << 8) | Byte(1));
        pos_ += 2;
        return v;
    }
    uint32_t U32BE()
    {
        Need(4);
        uint32_t v = (uint32_t(Byte(0)) << 24) | (Byte(1) << 16) | (Byte(2) << 8) | Byte(3);
        pos_ += 4;
        return v;
    }
    // A pointer to the next n bytes, which are consumed.
    const uchar* Bytes(int64_t n)
    {
        Need(n);
        const uchar* p = reinterpret_cast<const uchar*>(data_.constData()) + pos_;
        pos_ += qsizetype(n);
        return p;
    }

    [[noreturn]] void Fail() const { throw EInvalidGraphic(message_); }

private:
    uint32_t Byte(int i) const { return uint8_t(data_[pos_ + i]); }

    const QByteArray& data_;
    QString message_;
    qsizetype pos_ = 0;
};
