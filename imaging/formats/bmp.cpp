// Windows bitmap (BMP) reading and writing.
#include "imaging/formats/bmp.h"
#include "imaging/formats/readerkit.h"
#include "imaging/largebuffer.h"
#include "imaging/errors.h"
#include "imaging/pixelbudget.h"
#include "imaging/formats/formatlist.h"
#include "imaging/bitmap.h"

#include <QIODevice>
#include <QtEndian>
#include <cstring>

namespace {

using readerkit::U16;
using readerkit::U32;
using readerkit::S32;

[[noreturn]] void Invalid(const char* why)
{
    throw EInvalidGraphic(QStringLiteral("Bitmap image is not valid (%1)").arg(QLatin1String(why)));
}


enum : uint32_t { BI_RGB = 0, BI_RLE8 = 1, BI_RLE4 = 2, BI_BITFIELDS = 3, BI_JPEG = 4, BI_PNG = 5, BI_ALPHABITFIELDS = 6 };

// One colour channel described by a bit mask, scaled to 8 bits.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;

    explicit Channel(uint32_t m = 0) : mask(m)
    {
        if (!m)
            return;
        while (!((m >> shift) & 1u))
            ++shift;
        while (shift + bits < 32 && ((m >> (shift + bits)) & 1u))
            ++bits;
    }
    int Value(uint32_t pixel, int none) const
    {
        if (!bits)
            return none;
        uint32_t v = (pixel & mask) >> shift;
        uint64_t maxv = (uint64_t(1) << bits) - 1;
        return int((uint64_t(v) * 255 + maxv / 2) / maxv);
    }
};

bool ContiguousMask(uint32_t m)
{
    if (!m)
        return true;
    while (!(m & 1u))
        m >>= 1;
    return (m & (m + 1)) == 0;
}

// Decodes the runs of an RLE4/RLE8 stream into 8-bit indices (rows bottom-up in the file).
// Pixels a delta or an early end skips stay index 0.
// Returns the largest index written.
int DecodeRle(const uchar* p, const uchar* end, int bpp, QImage& img)
{
    const int w = img.width(), h = img.height();
    int x = 0, row = 0; // row counts from the bottom
    int maxIndex = 0;
    auto put = [&](int index) {
        if (x < w && row < h) {
            img.scanLine(h - 1 - row)[x] = uchar(index);
            maxIndex = std::max(maxIndex, index);
        }
        ++x;
    };
    while (true) {
        if (end - p < 2)
            Invalid("compressed data ends early");
        int count = p[0], code = p[1];
        p += 2;
        if (count > 0) {
            for (int i = 0; i < count; ++i)
                put(bpp == 8 ? code : (i & 1) ? (code & 0x0F) : (code >> 4));
            continue;
        }
        if (code == 0) { // end of line
            x = 0;
            ++row;
            if (row >= h)
                return maxIndex;
        } else if (code == 1) { // end of bitmap
            return maxIndex;
        } else if (code == 2) { // delta
            if (end - p < 2)
                Invalid("compressed data ends early");
            x += p[0];
            row += p[1];
            p += 2;
            if (row >= h)
                return maxIndex;
        } else { // absolute run
            int n = code;
            int bytes = bpp == 8 ? n : (n + 1) / 2;
            bytes += bytes & 1; // padded to a word
            if (end - p < bytes)
                Invalid("compressed data ends early");
            for (int i = 0; i < n; ++i)
                put(bpp == 8 ? p[i] : (i & 1) ? (p[i / 2] & 0x0F) : (p[i / 2] >> 4));
            p += bytes;
        }
    }
}

int MaxIndex(const QImage& img)
{
    int maxIndex = 0;
    for (int y = 0; y < img.height(); ++y) {
        const uchar* s = img.constScanLine(y);
        for (int x = 0; x < img.width(); ++x)
            maxIndex = std::max<int>(maxIndex, s[x]);
    }
    return maxIndex;
}

// Indices at or beyond the palette get black entries, so no lookup leaves the table.
void CoverIndices(int maxIndex, QVector<QRgb>& palette)
{
    while (palette.size() <= maxIndex)
        palette.append(qRgb(0, 0, 0));
}

} // namespace

DecodedBmp DecodeBmp(const QByteArray& data)
{
    const auto* base = reinterpret_cast<const uchar*>(data.constData());
    const qint64 size = data.size();
    if (size < 14 + 12 || base[0] != 'B' || base[1] != 'M')
        Invalid("not a Windows bitmap");
    const uint32_t offBits = U32(base + 10);
    const uchar* ih = base + 14;
    const uint32_t headerSize = U32(ih);
    switch (headerSize) {
    case 12: case 16: case 40: case 52: case 56: case 64: case 108: case 124: break;
    default: Invalid("unknown header size");
    }
    if (14 + qint64(headerSize) > size)
        Invalid("header beyond the end of the file");

    int64_t width, height;
    int planes, bpp;
    uint32_t compression = BI_RGB, colorsUsed = 0;
    if (headerSize == 12) {
        width = U16(ih + 4);
        height = int16_t(U16(ih + 6));
        planes = U16(ih + 8);
        bpp = U16(ih + 10);
    } else {
        width = S32(ih + 4);
        height = S32(ih + 8);
        planes = U16(ih + 12);
        bpp = U16(ih + 14);
        if (headerSize >= 20)
            compression = U32(ih + 16);
        if (headerSize >= 36)
            colorsUsed = U32(ih + 32);
        // OS/2 2.x reuses 3 and 4 for Huffman and RLE24, which we do not read.
        if (headerSize == 64 && (compression == 3 || compression == 4))
            Invalid("OS/2 compression not supported");
    }
    if (planes != 1)
        Invalid("plane count is not 1");
    if (width <= 0 || height == 0)
        Invalid("bad dimensions");
    const bool topDown = height < 0;
    height = std::abs(height);
    if (width > 0x7FFFFFF || height > 0x7FFFFFF)
        Invalid("bad dimensions");

    const bool rle = compression == BI_RLE8 || compression == BI_RLE4;
    if (compression == BI_JPEG || compression == BI_PNG)
        Invalid("embedded JPEG or PNG not supported");
    if (compression > BI_ALPHABITFIELDS || (compression == BI_RLE8 && bpp != 8) ||
        (compression == BI_RLE4 && bpp != 4))
        Invalid("unsupported compression");
    if (rle && topDown)
        Invalid("compressed bitmap stored top-down");
    const bool fields = compression == BI_BITFIELDS || compression == BI_ALPHABITFIELDS;
    if (fields && bpp != 16 && bpp != 32)
        Invalid("bit fields need 16 or 32 bits per pixel");
    switch (bpp) {
    case 1: case 2: case 4: case 8: case 16: case 24: case 32: break;
    default: Invalid("unsupported bit count");
    }

    // Colour masks: inside the header from version 2 on, else right after it.
    uint32_t masks[4] = {0, 0, 0, 0};
    qint64 tablePos = 14 + headerSize;
    if (fields) {
        int n = compression == BI_ALPHABITFIELDS ? 4 : 3;
        const uchar* m;
        if (headerSize >= 52) {
            m = ih + 40;
            if (headerSize >= 56)
                n = 4;
        } else {
            m = base + tablePos;
            if (tablePos + 4 * n > size)
                Invalid("bit fields beyond the end of the file");
            tablePos += 4 * n;
        }
        for (int i = 0; i < n; ++i)
            masks[i] = U32(m + 4 * i);
    } else if (bpp == 16) {
        masks[0] = 0x7C00; masks[1] = 0x03E0; masks[2] = 0x001F;
    } else if (bpp == 24 || bpp == 32) {
        masks[0] = 0xFF0000; masks[1] = 0xFF00; masks[2] = 0xFF;
    }
    for (uint32_t m : masks)
        if (!ContiguousMask(m))
            Invalid("bit field is not contiguous");

    // Palette: 3-byte entries for the OS/2 core header, 4 otherwise.
    QVector<QRgb> palette;
    if (bpp <= 8) {
        const int entrySize = headerSize == 12 ? 3 : 4;
        int64_t count = colorsUsed ? colorsUsed : (int64_t(1) << bpp);
        count = std::min<int64_t>(count, 256);
        // Short palettes (seen in OS/2 files) end where the pixels begin.
        if (offBits >= tablePos)
            count = std::min<int64_t>(count, (int64_t(offBits) - tablePos) / entrySize);
        if (tablePos + count * entrySize > size)
            Invalid("palette beyond the end of the file");
        for (int i = 0; i < count; ++i) {
            const uchar* e = base + tablePos + i * entrySize;
            palette.append(qRgb(e[2], e[1], e[0]));
        }
        if (palette.isEmpty())
            for (int i = 0; i < (1 << bpp); ++i) {
                int v = i * 255 / ((1 << bpp) - 1);
                palette.append(qRgb(v, v, v));
            }
    }

    if (offBits < tablePos || offBits >= size)
        Invalid("pixel data offset outside the file");
    const uchar* pixels = base + offBits;
    const qint64 avail = size - offBits;

    DecodedBmp out;
    const Channel red(masks[0]), green(masks[1]), blue(masks[2]), alpha(masks[3]);
    if (bpp <= 8)
        out.format = bpp == 1 ? TPixelFormat::pf1bit : bpp == 8 ? TPixelFormat::pf8bit : TPixelFormat::pf4bit;
    else if (bpp == 16 && masks[0] == 0x7C00 && masks[1] == 0x03E0 && masks[2] == 0x1F && !masks[3])
        out.format = TPixelFormat::pf15bit;
    else if (bpp == 16 && masks[0] == 0xF800 && masks[1] == 0x07E0 && masks[2] == 0x1F && !masks[3])
        out.format = TPixelFormat::pf16bit;
    else if (bpp == 24)
        out.format = TPixelFormat::pf24bit;
    else if (bpp == 32 || masks[3])
        out.format = TPixelFormat::pf32bit;
    else
        out.format = TPixelFormat::pf24bit; // unusual 16-bit layouts widen losslessly
    out.alphaDefined = masks[3] != 0;

    const int outBits = BitsPerPixel(out.format) == 15 ? 16 : BitsPerPixel(out.format);
    CheckPixelBudget(width, height, std::max(outBits, 8));
    const int w = int(width), h = int(height);

    if (rle) {
        QImage img = NewLargeImage(w, h, QImage::Format_Indexed8);
        if (img.isNull())
            throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(w).arg(h));
        img.fill(0);
        CoverIndices(DecodeRle(pixels, base + size, bpp, img), palette);
        img.setColorTable(palette);
        out.image = img;
        return out;
    }

    const int64_t stride = ((width * bpp + 31) / 32) * 4;
    if (stride * height > avail)
        Invalid("pixel data beyond the end of the file");
    auto srcRow = [&](int y) { return pixels + stride * (topDown ? y : h - 1 - y); };

    QImage img = NewLargeImage(w, h, TBitmap::StoreFormat(out.format) == QImage::Format_Mono ? QImage::Format_Mono
                     : bpp <= 8 ? QImage::Format_Indexed8 : TBitmap::StoreFormat(out.format));
    if (img.isNull())
        throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(w).arg(h));

    if (bpp == 1) {
        while (palette.size() < 2)
            palette.append(qRgb(0, 0, 0));
        for (int y = 0; y < h; ++y)
            memcpy(img.scanLine(y), srcRow(y), size_t((w + 7) / 8));
        img.setColorTable(palette);
    } else if (bpp <= 8) {
        for (int y = 0; y < h; ++y) {
            const uchar* s = srcRow(y);
            uchar* d = img.scanLine(y);
            if (bpp == 8) {
                memcpy(d, s, size_t(w));
            } else {
                const int perByte = 8 / bpp, mask = (1 << bpp) - 1;
                for (int x = 0; x < w; ++x)
                    d[x] = uchar((s[x / perByte] >> ((perByte - 1 - x % perByte) * bpp)) & mask);
            }
        }
        CoverIndices(MaxIndex(img), palette);
        img.setColorTable(palette);
    } else if (out.format == TPixelFormat::pf15bit || out.format == TPixelFormat::pf16bit) {
        for (int y = 0; y < h; ++y) {
            const uchar* s = srcRow(y);
            auto* d = reinterpret_cast<uint16_t*>(img.scanLine(y));
            for (int x = 0; x < w; ++x)
                d[x] = U16(s + 2 * x) & (out.format == TPixelFormat::pf15bit ? 0x7FFF : 0xFFFF);
        }
    } else if (bpp == 24) {
        for (int y = 0; y < h; ++y)
            memcpy(img.scanLine(y), srcRow(y), size_t(w) * 3);
    } else if (bpp == 32 && masks[0] == 0xFF0000 && masks[1] == 0xFF00 && masks[2] == 0xFF &&
               (masks[3] == 0 || masks[3] == 0xFF000000u)) {
        // The common layout is the store's own: copy rows, fourth byte included.
        for (int y = 0; y < h; ++y)
            memcpy(img.scanLine(y), srcRow(y), size_t(w) * 4);
    } else {
        const int bytes = bpp / 8;
        for (int y = 0; y < h; ++y) {
            const uchar* s = srcRow(y);
            uchar* d = img.scanLine(y);
            for (int x = 0; x < w; ++x) {
                uint32_t v = bytes == 2 ? U16(s + 2 * x) : U32(s + 4 * x);
                int r = red.Value(v, 0), g = green.Value(v, 0), b = blue.Value(v, 0);
                if (out.format == TPixelFormat::pf32bit)
                    reinterpret_cast<QRgb*>(d)[x] = qRgba(r, g, b, alpha.Value(v, 255));
                else {
                    d[3 * x] = uchar(b);
                    d[3 * x + 1] = uchar(g);
                    d[3 * x + 2] = uchar(r);
                }
            }
        }
    }
    out.image = img;
    return out;
}

QByteArray EncodeBmp(const TBitmap& bitmap)
{
    if (bitmap.Empty())
        throw EInvalidGraphic(QStringLiteral("Cannot write an empty bitmap"));
    const QImage& img = bitmap.Image();
    const int w = img.width(), h = img.height();
    const TPixelFormat f = bitmap.PixelFormat();
    int bpp = BitsPerPixel(f);
    if (bpp == 15)
        bpp = 16;
    QVector<QRgb> palette;
    if (bpp <= 8) {
        palette = img.colorTable();
        palette.resize(std::min<int>(palette.size(), 1 << bpp));
        if (palette.isEmpty())
            palette.resize(1 << bpp);
    }
    const bool fields = f == TPixelFormat::pf16bit;
    const int64_t stride = ((int64_t(w) * bpp + 31) / 32) * 4;
    const int64_t headerBytes = 14 + 40 + (fields ? 12 : 0) + 4 * int64_t(palette.size());
    const int64_t total = headerBytes + stride * h;
    if (total > 0x7FFFFFFF)
        throw EInvalidGraphic(QStringLiteral("Bitmap too large to write"));

    QByteArray out(int(total), '\0');
    auto* p = reinterpret_cast<uchar*>(out.data());
    p[0] = 'B';
    p[1] = 'M';
    qToLittleEndian<uint32_t>(uint32_t(total), p + 2);
    qToLittleEndian<uint32_t>(uint32_t(headerBytes), p + 10);
    uchar* ih = p + 14;
    qToLittleEndian<uint32_t>(40, ih);
    qToLittleEndian<int32_t>(w, ih + 4);
    qToLittleEndian<int32_t>(h, ih + 8);
    qToLittleEndian<uint16_t>(1, ih + 12);
    qToLittleEndian<uint16_t>(uint16_t(bpp), ih + 14);
    qToLittleEndian<uint32_t>(fields ? BI_BITFIELDS : BI_RGB, ih + 16);
    qToLittleEndian<uint32_t>(uint32_t(stride * h), ih + 20);
    qToLittleEndian<int32_t>(3780, ih + 24); // 96 dpi
    qToLittleEndian<int32_t>(3780, ih + 28);
    qToLittleEndian<uint32_t>(uint32_t(palette.size()), ih + 32);
    uchar* q = ih + 40;
    if (fields) {
        qToLittleEndian<uint32_t>(0xF800, q);
        qToLittleEndian<uint32_t>(0x07E0, q + 4);
        qToLittleEndian<uint32_t>(0x001F, q + 8);
        q += 12;
    }
    for (QRgb c : palette) {
        q[0] = uchar(qBlue(c));
        q[1] = uchar(qGreen(c));
        q[2] = uchar(qRed(c));
        q += 4;
    }
    for (int y = 0; y < h; ++y) {
        uchar* d = p + headerBytes + stride * (h - 1 - y);
        const uchar* s = img.constScanLine(y);
        if (bpp == 4) {
            for (int x = 0; x < w; ++x)
                d[x / 2] |= uchar((s[x] & 0x0F) << ((x & 1) ? 0 : 4));
        } else {
            // Every other store format has the file's row layout already.
            memcpy(d, s, size_t((int64_t(w) * bpp + 7) / 8));
        }
    }
    return out;
}

// ---- TBitmap's file half: a bitmap reads and writes BMP ----

void TBitmap::ReadData(const QByteArray& data, const QString& fileName)
{
    Q_UNUSED(fileName);
    DecodedBmp d = DecodeBmp(data);
    TBitmap fresh;
    fresh.SetImage(d.image, d.format);
    image_ = fresh.image_;
    width_ = fresh.width_;
    height_ = fresh.height_;
    format_ = fresh.format_;
    alphaDefined_ = d.alphaDefined;
    SetTransparentFlag(false);
}

void TBitmap::SaveToStream(QIODevice& stream) const
{
    QByteArray bytes = EncodeBmp(*this);
    if (stream.write(bytes) != bytes.size())
        throw EFCreateError(QStringLiteral("Stream write error"));
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
// A BMP file whatever the bitmap's kind: a TGA or PCX picture's own writer writes its
// own format.
void WriteBitmapFile(const TBitmap* bitmap, const QString& fileName)
{
    if (!bitmap)
        return;
    WriteFileAtomically(fileName, [bitmap](QIODevice& out) { bitmap->TBitmap::SaveToStream(out); });
}
// The general set names the other bitmap extensions apart, after JPEG.
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"bmp", &TBitmap::StaticClass, 1},
    {"msk rle dib", &TBitmap::StaticClass, 5},
};
constexpr FormatDescriptor::Mime kMimeTypes[] = {
    {"image/bmp", ".bmp"},
    {"image/x-bmp", ".bmp", FormatDescriptor::kClipboard},
    {"image/x-ms-bmp", ".bmp", FormatDescriptor::kClipboard},
    {"image/x-win-bitmap", ".bmp", FormatDescriptor::kClipboard},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"bmp", &TBitmap::StaticClass, "input.bmp"},
};
} // namespace

extern const FormatDescriptor kBmpFormat;
constinit const FormatDescriptor kBmpFormat = {
    .name = "bmp",
    .extension = "bmp",
    .fixed = {"bmp", &TBitmap::StaticClass},
    .general = kGeneralRows,
    .mimeTypes = kMimeTypes,
    .writer = {WriteBitmapFile, "Bitmap"},
    .openFilterLabel = "Bitmap",
    .harnesses = kHarnesses,
};
