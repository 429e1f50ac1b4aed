/*
 * Reads and writes TGA pictures in memory. ReadData checks the 18-byte header, finds the colour
 * map and the pixels behind it, lets Unpack expand run-length data, and copies row by row into a
 * top-down, left-to-right image whose pixel format follows from the picture's kind and depth.
 * SaveToStream goes the other way: it brings the picture to 8, 16, 24 or 32 bits, builds header
 * and palette, and has PackRow compress each row into one buffer that goes out in a single write.
 * Bad input ends in an exception thrown before the object's picture is replaced.
 */
#include "imaging/formats/targa.h"
#include "imaging/formats/readerkit.h"
#include "imaging/largebuffer.h"
#include "imaging/errors.h"
#include "imaging/pixelbudget.h"
#include "imaging/formats/formatlist.h"

#include <QIODevice>
#include <QtEndian>
#include <cstring>

GRAPHIC_CLASS_IMPL(TTargaGraphic, TGraphicExGraphic::StaticClass())

namespace {

using readerkit::U16;

// Does not return, so callers can use it as a plain check without an else branch; the reason ends
// up in brackets in the message.
[[noreturn]] void Invalid(const char* why)
{
    throw EInvalidGraphic(QStringLiteral("TGA image is not valid (%1)").arg(QLatin1String(why)));
}


// Repeats the top three bits below the five given, so both ends of the range stay exact: 0 stays
// 0, 31 becomes 248 | 7 = 255, and 16 becomes 128 | 4 = 132.
int Expand5(int v) { return (v << 3) | (v >> 2); }

// Red sits in bits 10 to 14, green in 5 to 9 and blue in 0 to 4. Bit 15 is ignored, so the colour
// is opaque either way.
QRgb Rgb555(uint16_t v) { return qRgb(Expand5((v >> 10) & 31), Expand5((v >> 5) & 31), Expand5(v & 31)); }

// Entries are stored blue first. ReadData lets through 15, 16, 24 and 32 bits, so the default case
// means 32, and it has checked that the whole map lies inside the data before the first call.
QRgb MapEntry(const uchar* e, int bits)
{
    switch (bits) {
    case 15:
    case 16: return Rgb555(U16(e));
    case 24: return qRgb(e[2], e[1], e[0]);
    default: return qRgba(e[2], e[1], e[0], e[3]);
    }
}

// Expands run-length packets into count pixels of pixelBytes each. Packets may cross rows.
QByteArray Unpack(const uchar* p, const uchar* end, int64_t count, int pixelBytes)
{
    // Left uninitialised because the loop either fills every byte or throws.
    QByteArray out(qsizetype(count * pixelBytes), Qt::Uninitialized);
    auto* d = reinterpret_cast<uchar*>(out.data());
    uchar* const dEnd = d + out.size();
    while (d < dEnd) {
        if (p >= end)
            Invalid("compressed data ends early");
        const int header = *p++;
        // The low seven bits hold the count less one: 0x83 is a run of 4 pixels, 0x03 is 4 raw
        // pixels, and the largest packet holds 128.
        const int64_t n = (header & 0x7F) + 1;
        // A packet reaching past the last pixel is cut to the room left instead of being refused.
        // Both operands are multiples of pixelBytes, so pixels stay whole.
        const int64_t bytes = std::min<int64_t>(n * pixelBytes, dEnd - d);
        if (header & 0x80) {
            if (end - p < pixelBytes)
                Invalid("compressed data ends early");
            for (int64_t i = 0; i < bytes; i += pixelBytes)
                memcpy(d + i, p, size_t(std::min<int64_t>(pixelBytes, bytes - i)));
            p += pixelBytes;
        } else {
            // Checked against the cut length, so a last raw packet needs just the bytes that are
            // used.
            if (end - p < bytes)
                Invalid("compressed data ends early");
            memcpy(d, p, size_t(bytes));
            p += bytes;
        }
        d += bytes;
    }
    return out;
}

// One row of pixels as run-length packets: repeats as run packets, the rest as raw packets.
void PackRow(const uchar* row, int count, int pixelBytes, QByteArray& out)
{
    auto same = [&](int a, int b) { return memcmp(row + a * pixelBytes, row + b * pixelBytes, size_t(pixelBytes)) == 0; };
    int i = 0;
    while (i < count) {
        int run = 1;
        while (i + run < count && run < 128 && same(i, i + run))
            ++run;
        // Two equal pixels already make a run packet. 300 equal ones become runs of 128, 128 and
        // 44, with headers 0xFF, 0xFF and 0xAB.
        if (run >= 2) {
            out.append(char(0x80 | (run - 1)));
            out.append(reinterpret_cast<const char*>(row + i * pixelBytes), pixelBytes);
            i += run;
            continue;
        }
        int j = i;
        // A raw packet stops ahead of a pixel that equals its successor, leaving that one to start
        // a run. For A B C C it takes A B (header 1), and the next round writes C C as a run
        // (header 0x81).
        while (j < count && j - i < 128 && !(j + 1 < count && same(j, j + 1)))
            ++j;
        if (j == i)
            j = i + 1;
        out.append(char(j - i - 1));
        out.append(reinterpret_cast<const char*>(row + i * pixelBytes), (j - i) * pixelBytes);
        i = j;
    }
}

} // namespace

void TTargaGraphic::ReadData(const QByteArray& data, const QString& fileName)
{
    Q_UNUSED(fileName);
    const auto* base = reinterpret_cast<const uchar*>(data.constData());
    const qint64 size = data.size();
    if (size < 18)
        Invalid("file shorter than its header");
    const int idLength = base[0], mapType = base[1], type = base[2];
    const int mapFirst = U16(base + 3), mapLength = U16(base + 5), mapBits = base[7];
    const int width = U16(base + 12), height = U16(base + 14), depth = base[16], descriptor = base[17];

    // Run-length types are the raw ones plus 8, so type 10 gives kind 2. For a type outside the
    // list kind has no meaning, and the next check rejects it before kind is used.
    const bool rle = type >= 9;
    const int kind = rle ? type - 8 : type; // 1 colour-mapped, 2 true colour, 3 greyscale
    if (type != 1 && type != 2 && type != 3 && type != 9 && type != 10 && type != 11)
        Invalid("unsupported image type");
    if (mapType > 1 || (kind == 1 && (mapType != 1 || mapLength == 0)))
        Invalid("bad colour map");
    // Checked even when the picture is not colour-mapped: a map may still be present, and its
    // entry size decides where the pixels start.
    if (mapType == 1 && mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32)
        Invalid("bad colour map entry size");
    if ((kind == 1 && depth != 8 && depth != 16) || (kind == 2 && depth != 15 && depth != 16 && depth != 24 && depth != 32) ||
        (kind == 3 && depth != 8 && depth != 16))
        Invalid("unsupported pixel depth");
    if (width == 0 || height == 0)
        Invalid("zero image size");

    // Rounds up to whole bytes, so 15-bit entries take 2. With no id field and 256 entries of 24
    // bits the pixels start at 18 + 768 = 786.
    const int entryBytes = (mapBits + 7) / 8;
    const qint64 mapPos = 18 + idLength;
    const qint64 pixelPos = mapPos + (mapType == 1 ? qint64(mapLength) * entryBytes : 0);
    if (pixelPos > size)
        Invalid("colour map beyond the end of the file");

    QVector<QRgb> map; // indexed by the pixel value
    if (kind == 1) {
        // Slots below mapFirst stay zero and show as black. With mapFirst 10 and mapLength 4 the
        // vector has 14 slots, of which 10 to 13 are filled. Pixel values have at most 16 bits, so
        // nothing past 65536 could be looked up.
        map.resize(std::min(mapFirst + mapLength, 65536));
        for (int i = 0; i < mapLength && mapFirst + i < map.size(); ++i)
            map[mapFirst + i] = MapEntry(base + mapPos + qint64(i) * entryBytes, mapBits);
    }

    const int pixelBytes = (depth + 7) / 8;
    TPixelFormat format;
    bool alpha = false;
    // 16-bit indices can address more colours than an 8-bit palette holds, so they are resolved to
    // 24-bit colour. 16-bit grey is a grey byte plus an alpha byte and needs the 32-bit store.
    if (kind == 1)
        format = depth == 8 ? TPixelFormat::pf8bit : TPixelFormat::pf24bit;
    else if (kind == 3)
        format = depth == 8 ? TPixelFormat::pf8bit : TPixelFormat::pf32bit;
    else
        format = depth == 24 ? TPixelFormat::pf24bit : depth == 32 ? TPixelFormat::pf32bit : TPixelFormat::pf15bit;
    if (kind == 3 && depth == 16)
        alpha = true;
    // The low four descriptor bits count the alpha bits of a pixel. At zero the fourth byte is
    // padding: it is still copied, but alpha is not declared.
    if (kind == 2 && depth == 32)
        alpha = (descriptor & 0x0F) != 0;
    CheckPixelBudget(width, height, std::max(BitsPerPixel(format), 16));

    const int64_t count = int64_t(width) * height;
    // A packet of at least two bytes gives at most 128 pixels: refuse before allocating.
    if (count > (size - pixelPos) * 64)
        Invalid("pixel data beyond the end of the file");
    QByteArray unpacked;
    const uchar* src;
    if (rle) {
        unpacked = Unpack(base + pixelPos, base + size, count, pixelBytes);
        src = reinterpret_cast<const uchar*>(unpacked.constData());
    } else {
        // Raw pixels must all be present; the looser bound above mainly serves packed data, where
        // Unpack finds a shortage itself.
        if (size - pixelPos < count * pixelBytes)
            Invalid("pixel data beyond the end of the file");
        src = base + pixelPos;
    }

    QImage img = NewLargeImage(width, height, StoreFormat(format));
    if (img.isNull())
        throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(width).arg(height));
    const bool topDown = descriptor & 0x20, rightToLeft = descriptor & 0x10;
    int maxIndex = 0;
    for (int y = 0; y < height; ++y) {
        // Files are bottom-up unless bit 5 is set: in a bottom-up picture of 3 rows, y = 0 takes
        // file row 2.
        const uchar* s = src + int64_t(topDown ? y : height - 1 - y) * width * pixelBytes;
        uchar* d = img.scanLine(y);
        // Rows stored left to right in the store's own layout copy whole.
        if (!rightToLeft && format == TPixelFormat::pf24bit && kind != 1) {
            memcpy(d, s, size_t(width) * 3);
            continue;
        }
        auto at = [&](int x) { return s + int64_t(rightToLeft ? width - 1 - x : x) * pixelBytes; };
        switch (format) {
        case TPixelFormat::pf8bit:
            for (int x = 0; x < width; ++x) {
                d[x] = *at(x);
                // Remembered so that the palette can be made long enough for every index in use.
                maxIndex = std::max<int>(maxIndex, d[x]);
            }
            break;
        case TPixelFormat::pf15bit:
            for (int x = 0; x < width; ++x)
                reinterpret_cast<uint16_t*>(d)[x] = U16(at(x)) & 0x7FFF;
            break;
        case TPixelFormat::pf24bit:
            for (int x = 0; x < width; ++x) {
                const uchar* px = at(x);
                if (kind == 1) {
                    int i = U16(px);
                    // An index past the map's end shows as black.
                    QRgb c = i < map.size() ? map[i] : qRgb(0, 0, 0);
                    d[3 * x] = uchar(qBlue(c));
                    d[3 * x + 1] = uchar(qGreen(c));
                    d[3 * x + 2] = uchar(qRed(c));
                } else {
                    memcpy(d + 3 * x, px, 3);
                }
            }
            break;
        default: { // 32-bit store
            QRgb* out = reinterpret_cast<QRgb*>(d);
            if (kind == 3) {
                for (int x = 0; x < width; ++x) {
                    const uchar* px = at(x);
                    out[x] = qRgba(px[0], px[0], px[0], px[1]);
                }
            } else if (!rightToLeft) {
                // BGRA bytes are the store's own little-endian layout.
                memcpy(d, s, size_t(width) * 4);
            } else {
                for (int x = 0; x < width; ++x) {
                    const uchar* px = at(x);
                    out[x] = qRgba(px[2], px[1], px[0], px[3]);
                }
            }
            break;
        }
        }
    }
    if (format == TPixelFormat::pf8bit) {
        QVector<QRgb> table;
        if (kind == 3) {
            for (int i = 0; i < 256; ++i)
                table.append(qRgb(i, i, i));
        } else {
            for (QRgb c : map.mid(0, 256))
                table.append(c | 0xFF000000u); // the palette carries colour only
        }
        // Black entries are added until the largest index has one: 16 map entries and a pixel of
        // value 20 give a table of 21.
        while (table.size() <= maxIndex)
            table.append(qRgb(0, 0, 0));
        img.setColorTable(table);
    }

    SetImage(img, format);
    SetAlphaDefined(alpha);
    SetTransparentFlag(false);
}

void TTargaGraphic::SaveToStream(QIODevice& stream) const
{
    if (Empty())
        throw EInvalidGraphic(QStringLiteral("Cannot write an empty TGA image"));
    QImage img = Image();
    TPixelFormat f = PixelFormat();
    if (f == TPixelFormat::pf1bit || f == TPixelFormat::pf4bit) {
        // Narrow palette formats are written as 8-bit colour-mapped pictures.
        img = img.convertToFormat(QImage::Format_Indexed8);
        f = TPixelFormat::pf8bit;
    }
    // These defaults are the run-length true-colour type at 24 bits; the cases below change them
    // for the other formats.
    int depth = 24, type = 10;
    int alphaBits = 0;
    switch (f) {
    case TPixelFormat::pf8bit: depth = 8; type = 9; break;
    case TPixelFormat::pf15bit:
    case TPixelFormat::pf16bit:
        depth = 16;
        img = img.convertToFormat(QImage::Format_RGB555);
        break;
    case TPixelFormat::pf32bit:
        depth = 32;
        alphaBits = AlphaDefined() ? 8 : 0;
        break;
    default: break;
    }
    const int w = img.width(), h = img.height();
    const int pixelBytes = depth / 8;

    QByteArray out;
    // Just a capacity hint; append grows the buffer when short runs and raw packets alternate and
    // need more.
    out.reserve(18 + 768 + h * (w * pixelBytes + w / 128 + 2));
    uchar header[18] = {};
    header[2] = uchar(type);
    if (type == 9) {
        header[1] = 1;
        qToLittleEndian<uint16_t>(256, header + 5);
        header[7] = 24;
    }
    qToLittleEndian<uint16_t>(uint16_t(w), header + 12);
    qToLittleEndian<uint16_t>(uint16_t(h), header + 14);
    header[16] = uchar(depth);
    // 0x20 marks the first row as the top one, matching the loop below that writes rows from y =
    // 0. With alpha the byte becomes 0x28.
    header[17] = uchar(0x20 | alphaBits); // top-left origin
    if (w > 0xFFFF || h > 0xFFFF)
        throw EInvalidGraphic(QStringLiteral("Picture too large for a TGA file"));
    out.append(reinterpret_cast<const char*>(header), 18);
    if (type == 9) {
        QVector<QRgb> table = img.colorTable();
        // The header promises 256 entries, so a shorter table is filled up with black; otherwise a
        // reader would take pixel data for colours.
        for (int i = 0; i < 256; ++i) {
            QRgb c = i < table.size() ? table[i] : qRgb(0, 0, 0);
            const char e[3] = {char(qBlue(c)), char(qGreen(c)), char(qRed(c))};
            out.append(e, 3);
        }
    }
    QByteArray row(qsizetype(w) * pixelBytes, Qt::Uninitialized);
    for (int y = 0; y < h; ++y) {
        const uchar* s = img.constScanLine(y);
        auto* d = reinterpret_cast<uchar*>(row.data());
        if (depth == 32 && !alphaBits) {
            // No alpha channel: the fourth byte is padding, written opaque for other readers.
            for (int x = 0; x < w; ++x) {
                memcpy(d + 4 * x, s + 4 * x, 3);
                d[4 * x + 3] = 0xFF;
            }
        } else if (depth == 16) {
            for (int x = 0; x < w; ++x)
                qToLittleEndian<uint16_t>(reinterpret_cast<const uint16_t*>(s)[x] & 0x7FFF, d + 2 * x);
        } else {
            memcpy(d, s, size_t(row.size())); // 8-bit indices, BGR and BGRA rows as stored
        }
        // Packing starts afresh for each row, so no packet written here crosses a row end,
        // although Unpack accepts those that do.
        PackRow(d, w, pixelBytes, out);
    }
    // The whole file is built first, so a picture refused for its size leaves the stream
    // untouched.
    if (stream.write(out) != out.size())
        throw EFCreateError(QStringLiteral("Stream write error"));
}

std::unique_ptr<TTargaGraphic> BitmapToTarga(const TBitmap* bitmap)
{
    if (!bitmap)
        return nullptr;
    auto tga = std::make_unique<TTargaGraphic>();
    tga->Assign(*bitmap);
    return tga;
}

void SaveAsTarga(const TBitmap* bitmap, const QString& fileName)
{
    // Without a bitmap there is no picture object and no file is created.
    std::unique_ptr<TTargaGraphic> tga = BitmapToTarga(bitmap);
    if (tga)
        tga->SaveToFile(fileName);
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"tga vst vda win icb", &TTargaGraphic::StaticClass, 6},
};
constexpr FormatDescriptor::Mime kMimeTypes[] = {
    {"image/x-tga", ".tga"},
    {"image/x-targa", ".tga", FormatDescriptor::kClipboard},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"targa", &TTargaGraphic::StaticClass, "input.tga"},
};
} // namespace

// A const object at namespace scope is private to its source file by default; this declaration
// gives it external linkage. constinit then has it built at compile time, so it does not depend on
// the order of static initialisation.
extern const FormatDescriptor kTargaFormat;
constinit const FormatDescriptor kTargaFormat = {
    .name = "targa",
    .extension = "tga",
    .fixed = {"tga", &TTargaGraphic::StaticClass},
    .general = kGeneralRows,
    .mimeTypes = kMimeTypes,
    .writer = {SaveAsTarga, nullptr},
    .openFilterLabel = "Targa Image",
    .harnesses = kHarnesses,
};
