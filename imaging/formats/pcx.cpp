/*
 * Reads PCX pictures of several bit and plane layouts and writes them back as 8-bit indexed or
 * 24-bit planar files. Reading checks the header, settles the palette and the end of the pixel
 * data, expands the runs into one buffer if needed, and then rearranges each line into the image's
 * pixel layout. Writing goes the other way: each line is split into planes, PackLine compresses
 * each plane, and indexed pictures get a palette at the end. All counts from the file are checked
 * before pixels are read through them.
 */
#include "imaging/formats/pcx.h"
#include "imaging/formats/readerkit.h"
#include "imaging/largebuffer.h"
#include "imaging/errors.h"
#include "imaging/pixelbudget.h"
#include "imaging/formats/formatlist.h"

#include <QIODevice>
#include <QtEndian>
#include <cstring>

GRAPHIC_CLASS_IMPL(TPCXGraphic, TGraphicExGraphic::StaticClass())

namespace {

using readerkit::U16;

// Being noreturn, it lets ReadData end its layout choice here without giving the format a value.
[[noreturn]] void Invalid(const char* why)
{
    throw EInvalidGraphic(QStringLiteral("PCX image is not valid (%1)").arg(QLatin1String(why)));
}


constexpr int kHeaderSize = 128;

// Appends one scan line's bytes (all planes) as PCX runs; runs never cross the line.
void PackLine(const uchar* s, int n, QByteArray& out)
{
    int i = 0;
    while (i < n) {
        int run = 1;
        // A run length has six bits, so it stops at 63; a longer stretch becomes several runs.
        while (i + run < n && run < 63 && s[i + run] == s[i])
            ++run;
        // A byte with both top bits set would be read as a run count, so even a single one needs a
        // count before it. The bytes 05 05 05 C8 become C3 05 C1 C8, while a lone 05 is stored as
        // it is.
        if (run > 1 || s[i] >= 0xC0)
            out.append(char(0xC0 | run));
        out.append(char(s[i]));
        i += run;
    }
}

} // namespace

void TPCXGraphic::ReadData(const QByteArray& data, const QString& fileName)
{
    Q_UNUSED(fileName);
    const auto* base = reinterpret_cast<const uchar*>(data.constData());
    const qint64 size = data.size();
    // The size test comes first, as the header fields are read without further checks.
    if (size < kHeaderSize || base[0] != 0x0A)
        Invalid("not a PCX file");
    const int version = base[1], encoding = base[2], bits = base[3];
    const int xMin = U16(base + 4), yMin = U16(base + 6), xMax = U16(base + 8), yMax = U16(base + 10);
    const int planes = base[65], bytesPerLine = U16(base + 66);
    if (encoding > 1)
        Invalid("unknown encoding");
    if (xMax < xMin || yMax < yMin)
        Invalid("bad dimensions");
    // The corners are inclusive: 0 to 639 is 640 pixels wide.
    const int width = xMax - xMin + 1, height = yMax - yMin + 1;

    // Several planes of one bit are combined into a palette index, so two to four of them share
    // the 4-bit format with the packed 2- and 4-bit layouts.
    TPixelFormat format;
    if (bits == 1 && planes == 1)
        format = TPixelFormat::pf1bit;
    else if ((bits == 1 && planes >= 2 && planes <= 4) || (bits == 2 && planes == 1) || (bits == 4 && planes == 1))
        format = TPixelFormat::pf4bit;
    else if (bits == 8 && planes == 1)
        format = TPixelFormat::pf8bit;
    else if (bits == 8 && planes == 3)
        format = TPixelFormat::pf24bit;
    else if (bits == 8 && planes == 4)
        format = TPixelFormat::pf32bit;
    else
        Invalid("unsupported bit and plane layout");
    // Guarantees that each plane's line holds the full width, which the unpacking loops below rely
    // on. Wider lines are fine; their extra bytes are skipped.
    if (int64_t(bytesPerLine) * 8 < int64_t(width) * bits)
        Invalid("line shorter than the picture");
    // Pictures under 8 bits are charged as 8.
    CheckPixelBudget(width, height, std::max(BitsPerPixel(format), 8));

    // The 256-colour palette trails the pixel data behind a 0x0C marker.
    const uchar* end = base + size;
    QVector<QRgb> palette;
    if (format == TPixelFormat::pf8bit) {
        // The marker and 256 RGB triples take 769 bytes. When they are found, the pixel data ends
        // before the marker, so palette bytes cannot be decoded as pixels.
        if (size >= kHeaderSize + 769 && base[size - 769] == 0x0C) {
            const uchar* p = base + size - 768;
            for (int i = 0; i < 256; ++i)
                palette.append(qRgb(p[3 * i], p[3 * i + 1], p[3 * i + 2]));
            end = base + size - 769;
        } else {
            // Without a trailing palette the indexes are taken as grey levels.
            for (int i = 0; i < 256; ++i)
                palette.append(qRgb(i, i, i));
        }
    } else if (format == TPixelFormat::pf1bit) {
        palette = {qRgb(0, 0, 0), qRgb(255, 255, 255)};
    } else if (format == TPixelFormat::pf4bit) {
        // The palette in the header starts at offset 16. Three planes of one bit use 8 of its
        // entries, four planes use 16.
        const int colours = 1 << (bits * planes);
        for (int i = 0; i < colours; ++i)
            palette.append(qRgb(base[16 + 3 * i], base[17 + 3 * i], base[18 + 3 * i]));
    }
    Q_UNUSED(version);

    // Decode every line (all planes) into one buffer; runs may cross line ends.
    const int64_t lineBytes = int64_t(bytesPerLine) * planes;
    // 64-bit arithmetic, since line bytes times height can exceed 32 bits.
    const int64_t total = lineBytes * height;
    QByteArray raw;
    const uchar* src = base + kHeaderSize;
    // A run of two bytes gives at most 63: refuse before allocating.
    if (total > (end - src) * 32)
        Invalid("pixel data beyond the end of the file");
    // Uncompressed lines are used where they lie in the input, so only their length needs
    // checking.
    if (encoding == 0) {
        if (end - src < total)
            Invalid("pixel data beyond the end of the file");
    } else {
        raw.resize(qsizetype(total));
        auto* d = reinterpret_cast<uchar*>(raw.data());
        int64_t i = 0;
        const uchar* p = src;
        while (i < total) {
            if (p >= end)
                Invalid("compressed data ends early");
            int b = *p++;
            int n = 1;
            // Both top bits set mean a count in the low six bits and the value in the next byte;
            // otherwise the byte is a single pixel value. A count of zero writes nothing but still
            // uses up two bytes, so the loop keeps moving towards the end of the input.
            if ((b & 0xC0) == 0xC0) {
                n = b & 0x3F;
                if (p >= end)
                    Invalid("compressed data ends early");
                b = *p++;
            }
            // The last run may claim more than the picture needs; the cut keeps the write inside
            // the buffer.
            n = int(std::min<int64_t>(n, total - i));
            memset(d + i, b, size_t(n));
            i += n;
        }
        // From here both encodings look alike to the line loop. The pointer is into raw, which
        // must stay alive and unchanged until the loop ends.
        src = reinterpret_cast<const uchar*>(raw.constData());
    }

    QImage img = NewLargeImage(width, height, StoreFormat(format));
    if (img.isNull())
        throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(width).arg(height));
    for (int y = 0; y < height; ++y) {
        const uchar* line = src + lineBytes * y;
        uchar* d = img.scanLine(y);
        switch (format) {
        // Pixels stay packed eight to a byte, rounded up to whole bytes: 10 pixels copy 2 bytes.
        case TPixelFormat::pf1bit: memcpy(d, line, size_t((width + 7) / 8)); break;
        case TPixelFormat::pf8bit: memcpy(d, line, size_t(width)); break;
        case TPixelFormat::pf4bit:
            for (int x = 0; x < width; ++x) {
                int v = 0;
                if (bits == 1) {
                    // Plane p supplies bit p of the index, leftmost pixel in the highest bit. Ones
                    // in planes 0 and 2 alone give index 5.
                    for (int p = 0; p < planes; ++p)
                        v |= ((line[p * bytesPerLine + x / 8] >> (7 - x % 8)) & 1) << p;
                } else {
                    const int perByte = 8 / bits;
                    // Pixels are packed from the high bits down. With 2 bits, byte 1B holds 0, 1,
                    // 2, 3; pixel 1 is shifted right by 4 and masked to give 1.
                    v = (line[x / perByte] >> ((perByte - 1 - x % perByte) * bits)) & ((1 << bits) - 1);
                }
                d[x] = uchar(v);
            }
            break;
        case TPixelFormat::pf24bit:
            // The file keeps a line's red, green and blue as separate planes; the image wants them
            // interleaved as blue, green, red.
            for (int x = 0; x < width; ++x) {
                d[3 * x] = line[2 * bytesPerLine + x];
                d[3 * x + 1] = line[bytesPerLine + x];
                d[3 * x + 2] = line[x];
            }
            break;
        default:
            // The fourth plane becomes the alpha channel.
            for (int x = 0; x < width; ++x)
                reinterpret_cast<QRgb*>(d)[x] =
                    qRgba(line[x], line[bytesPerLine + x], line[2 * bytesPerLine + x], line[3 * bytesPerLine + x]);
            break;
        }
    }
    if (!palette.isEmpty())
        img.setColorTable(palette);

    SetImage(img, format);
    SetAlphaDefined(format == TPixelFormat::pf32bit);
    SetTransparentFlag(false);
}

void TPCXGraphic::SaveToStream(QIODevice& stream) const
{
    if (Empty())
        throw EInvalidGraphic(QStringLiteral("Cannot write an empty PCX image"));
    const TPixelFormat f = PixelFormat();
    const bool indexed = f == TPixelFormat::pf1bit || f == TPixelFormat::pf4bit || f == TPixelFormat::pf8bit;
    // Indexed pictures are all written with 8 bits per pixel, even those of 1 or 4 bits.
    // Everything else becomes RGB, so alpha is not saved.
    const QImage img = Image().convertToFormat(indexed ? QImage::Format_Indexed8 : QImage::Format_RGB888);
    const int w = img.width(), h = img.height();
    if (w > 0xFFFF || h > 0xFFFF)
        throw EInvalidGraphic(QStringLiteral("Picture too large for a PCX file"));
    const int planes = indexed ? 1 : 3;
    const int bytesPerLine = (w + 1) & ~1; // even, as the format asks

    // Fields not set below stay zero, including the left and top corner, which is why the other
    // corner is simply the size minus one.
    uchar header[kHeaderSize] = {};
    header[0] = 0x0A;
    header[1] = 5;
    header[2] = 1;
    header[3] = 8;
    qToLittleEndian<uint16_t>(uint16_t(w - 1), header + 8);
    qToLittleEndian<uint16_t>(uint16_t(h - 1), header + 10);
    qToLittleEndian<uint16_t>(96, header + 12);
    qToLittleEndian<uint16_t>(96, header + 14);
    header[65] = uchar(planes);
    qToLittleEndian<uint16_t>(uint16_t(bytesPerLine), header + 66);
    header[68] = 1;

    QByteArray out(reinterpret_cast<const char*>(header), kHeaderSize);
    // Zero filled, so the padding byte after an odd width stays zero in each line; the loops write
    // only the picture's own bytes.
    QByteArray line(qsizetype(bytesPerLine) * planes, '\0');
    auto* l = reinterpret_cast<uchar*>(line.data());
    for (int y = 0; y < h; ++y) {
        const uchar* s = img.constScanLine(y);
        if (indexed) {
            memcpy(l, s, size_t(w));
        } else {
            for (int x = 0; x < w; ++x) {
                l[x] = s[3 * x];
                l[bytesPerLine + x] = s[3 * x + 1];
                l[2 * bytesPerLine + x] = s[3 * x + 2];
            }
        }
        // Packing each plane separately keeps runs from crossing from one plane into the next.
        for (int p = 0; p < planes; ++p)
            PackLine(l + p * bytesPerLine, bytesPerLine, out);
    }
    if (indexed) {
        const QVector<QRgb> table = img.colorTable();
        out.append(char(0x0C));
        // All 256 entries are written, with black after a shorter table, because readers such as
        // ReadData look for the marker exactly 769 bytes before the end.
        for (int i = 0; i < 256; ++i) {
            QRgb c = i < table.size() ? table[i] : qRgb(0, 0, 0);
            const char e[3] = {char(qRed(c)), char(qGreen(c)), char(qBlue(c))};
            out.append(e, 3);
        }
    }
    // The file is built in memory and written in one call, so an error before this point leaves
    // the stream untouched.
    if (stream.write(out) != out.size())
        throw EFCreateError(QStringLiteral("Stream write error"));
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"pcx pcc scr", &TPCXGraphic::StaticClass, 9},
};
constexpr FormatDescriptor::Mime kMimeTypes[] = {
    {"image/x-pcx", ".pcx", FormatDescriptor::kLauncher},
    {"image/vnd.zbrush.pcx", ".pcx", FormatDescriptor::kLauncher},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"pcx", &TPCXGraphic::StaticClass, "input.pcx"},
};
} // namespace

extern const FormatDescriptor kPcxFormat;
constinit const FormatDescriptor kPcxFormat = {
    .name = "pcx",
    .extension = "pcx",
    .fixed = {"pcx", &TPCXGraphic::StaticClass},
    .general = kGeneralRows,
    .mimeTypes = kMimeTypes,
    .harnesses = kHarnesses,
};
