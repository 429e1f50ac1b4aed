// Device-independent bitmaps as metafile records carry them: an info header with its
// colour table, and the pixel bits apart.
#include "imaging/errors.h"
#include "imaging/formats/metafile/player.h"
#include "imaging/pixelbudget.h"
#include "imaging/formats/png.h"

namespace metafile {

namespace {

// Position of the lowest set bit, 5 for 0x03E0. A zero mask gives 0, as the loop stops at once.
int MaskShift(uint32_t m)
{
    int s = 0;
    while (m && !(m & 1)) {
        m >>= 1;
        ++s;
    }
    return s;
}

// Counts the unbroken run of ones from the lowest set bit: 5 for 0x7C00.
int MaskBits(uint32_t m)
{
    m >>= MaskShift(m);
    int b = 0;
    while (m & 1) {
        m >>= 1;
        ++b;
    }
    return b;
}

// Brings a masked field to 8 bits. Wider fields keep their top 8 bits; narrower ones are repeated
// until 8 are filled, so full scale maps to 255. The 5-bit value 22 becomes 22 * 32 + 22 = 726 in
// 10 bits, and 726 >> 2 = 181.
uint8_t Channel(uint32_t v, uint32_t mask)
{
    if (!mask)
        return 0;
    int bits = MaskBits(mask);
    uint32_t c = (v & mask) >> MaskShift(mask);
    if (bits >= 8)
        return uint8_t(c >> (bits - 8));
    // Widen by repeating the bits.
    uint32_t out = 0;
    int have = 0;
    while (have < 8) {
        out = (out << bits) | c;
        have += bits;
    }
    return uint8_t(out >> (have - 8));
}

} // namespace

// Reads the header, then masks or colour table, then the rows. Whatever it refuses comes back as a
// null image, including pictures over the pixel budget, so callers test isNull() and need not
// catch.
QImage DecodeDib(const uchar* info, size_t infoSize, const uchar* bits, size_t bitsSize, int usage, bool keepAlpha)
{
    RecordReader r(info, infoSize);
    uint32_t hdr = r.U32(0);
    if (!r.ok)
        return {};
    int64_t w, h;
    int bpp;
    uint32_t compression = 0, clrUsed = 0;
    int palEntrySize = 4;
    // The 12-byte core header has 16-bit sizes and 3-byte colour entries; it has no compression or
    // colour count.
    if (hdr == 12) {
        w = r.U16(4);
        h = r.I16(6);
        bpp = r.U16(10);
        palEntrySize = 3;
    } else if (hdr >= 40 && hdr <= infoSize) {
        w = r.I32(4);
        h = r.I32(8);
        bpp = r.U16(14);
        compression = r.U32(16);
        clrUsed = r.U32(32);
    } else {
        return {};
    }
    if (!r.ok)
        return {};
    // A negative height means the top row comes first. The sign is noted before it is dropped, and
    // 64 bits let even the lowest 32-bit value be negated.
    bool topDown = h < 0;
    h = std::abs(h);
    if (w <= 0 || h <= 0 || w > 1'000'000 || h > 1'000'000)
        return {};
    if (compression == 4 || compression == 5) { // embedded JPEG or PNG
        QImage img;
        if (compression == 5) {
            // Our own PNG reader bounds what a damaged chunk length makes it allocate.
            try {
                // fromRawData does not copy, so bits must stay valid during the decoding. The size
                // of the result comes from the embedded picture, not from the header.
                img = DecodePngImage(QByteArray::fromRawData(reinterpret_cast<const char*>(bits),
                                                             qsizetype(std::min<size_t>(bitsSize, INT32_MAX))));
            } catch (const Exception&) {
                return {};
            }
        } else {
            img = QImage::fromData(bits, int(std::min<size_t>(bitsSize, INT32_MAX)));
        }
        return img.isNull() ? img : img.convertToFormat(QImage::Format_ARGB32);
    }
    if (compression != 0 && compression != 3 && compression != 6)
        return {};
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return {};
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, giving 16 bytes. Checking all
    // rows against bitsSize here lets the pixel loop read without further checks.
    int64_t stride = ((w * bpp + 31) / 32) * 4;
    if (stride * h > int64_t(bitsSize))
        return {};
    try {
        CheckPixelBudget(w, h, 32);
    } catch (const Exception&) {
        return {};
    }

    size_t palOffset = hdr;
    uint32_t masks[4] = {0, 0, 0, 0};
    if (compression == 3 || compression == 6) {
        if (bpp != 16 && bpp != 32)
            return {};
        int n = compression == 6 ? 4 : 3;
        // A header of 52 bytes (56 with alpha) holds the masks itself; otherwise they follow it
        // and push back whatever comes next.
        if (hdr >= 40 + 4u * n) {
            for (int i = 0; i < n; ++i)
                masks[i] = r.U32(40 + 4 * i);
        } else {
            for (int i = 0; i < n; ++i)
                masks[i] = r.U32(hdr + 4 * i);
            palOffset += 4 * n;
        }
        if (!r.ok)
            return {};
    } else if (bpp == 16) {
        masks[0] = 0x7C00; masks[1] = 0x03E0; masks[2] = 0x001F;
    } else if (bpp == 32) {
        masks[0] = 0xFF0000; masks[1] = 0xFF00; masks[2] = 0xFF;
        if (keepAlpha)
            masks[3] = 0xFF000000;
    }

    QVector<QRgb> palette;
    if (bpp <= 8) {
        int n = clrUsed ? int(std::min<uint32_t>(clrUsed, 1u << bpp)) : (1 << bpp);
        for (int i = 0; i < n; ++i) {
            size_t off = palOffset + size_t(i) * (usage == 1 ? 2 : palEntrySize);
            // With usage 1 the entries are palette indices, not colours, so a grey ramp stands in,
            // as it does for entries beyond the data. Four entries give 0, 85, 170 and 255; a
            // single one gives 0 without dividing by zero.
            if (usage == 1 || !r.Has(off, palEntrySize)) {
                int v = n > 1 ? i * 255 / (n - 1) : 0;
                palette.append(qRgb(v, v, v));
            } else {
                palette.append(qRgb(r.U8(off + 2), r.U8(off + 1), r.U8(off)));
            }
        }
        // Filled up to the full 1 << bpp entries, so no pixel value can index past the end.
        while (palette.size() < (1 << bpp))
            palette.append(qRgb(0, 0, 0));
    }

    QImage img(int(w), int(h), masks[3] ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (img.isNull())
        return {};
    for (int64_t y = 0; y < h; ++y) {
        // Bottom-up data: with 3 rows, output row 0 reads stored row 2.
        const uchar* row = bits + (topDown ? y : h - 1 - y) * stride;
        QRgb* out = reinterpret_cast<QRgb*>(img.scanLine(int(y)));
        for (int64_t x = 0; x < w; ++x) {
            switch (bpp) {
            // The leftmost pixel is the highest bit: x = 10 reads bit 5 of byte 1.
            case 1: out[x] = palette[(row[x >> 3] >> (7 - (x & 7))) & 1]; break;
            case 4: out[x] = palette[(row[x >> 1] >> ((x & 1) ? 0 : 4)) & 15]; break;
            case 8: out[x] = palette[row[x]]; break;
            case 16: {
                uint32_t v = row[2 * x] | row[2 * x + 1] << 8;
                out[x] = qRgba(Channel(v, masks[0]), Channel(v, masks[1]), Channel(v, masks[2]), masks[3] ? Channel(v, masks[3]) : 255);
                break;
            }
            case 24: out[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]); break;
            case 32: {
                const uchar* q = row + 4 * x;
                uint32_t v = q[0] | q[1] << 8 | q[2] << 16 | uint32_t(q[3]) << 24;
                out[x] = qRgba(Channel(v, masks[0]), Channel(v, masks[1]), Channel(v, masks[2]), masks[3] ? Channel(v, masks[3]) : 255);
                break;
            }
            }
        }
    }
    return img;
}

// The bytes before the pixels in a packed DIB: header, separate masks and colour table; 0 when
// they do not fit in size. A 40-byte header with 8 bits per pixel, 16 colours used and usage 0
// gives 40 + 16 * 4 = 104.
size_t PackedDibInfoSize(const uchar* data, size_t size, int usage)
{
    RecordReader r(data, size);
    uint32_t hdr = r.U32(0);
    if (!r.ok)
        return 0;
    if (hdr == 12) {
        int bpp = r.U16(10);
        size_t n = bpp <= 8 ? (size_t(1) << bpp) : 0;
        size_t s = 12 + n * (usage == 1 ? 2 : 3);
        return r.ok && s <= size ? s : 0;
    }
    if (hdr < 40 || hdr > size)
        return 0;
    int bpp = r.U16(14);
    uint32_t compression = r.U32(16), clrUsed = r.U32(32);
    size_t s = hdr;
    if ((compression == 3 || compression == 6) && hdr == 40)
        s += compression == 6 ? 16 : 12;
    // Above 8 bits per pixel a table exists just when clrUsed says so; the cap keeps the sum from
    // overflowing.
    size_t n = clrUsed ? std::min<size_t>(clrUsed, bpp <= 8 ? (size_t(1) << bpp) : 65536) : (bpp <= 8 ? (size_t(1) << bpp) : 0);
    s += n * (usage == 1 ? 2 : 4);
    return r.ok && s <= size ? s : 0;
}

} // namespace metafile
