/*
 * Reads and writes SGI images, whose channels are stored as separate planes, each with its bottom
 * row first. ReadData validates the header, then brings each row of a plane into a 16-bit line
 * buffer, through ExpandRow for RLE data or straight from the file bytes for verbatim data. It
 * scales the row to 8 bits and merges it into the image, so a pixel is complete only after the
 * last channel pass. SaveToStream writes the same layout, but only verbatim and with one byte per
 * channel.
 */
#include "imaging/formats/sgi.h"
#include "imaging/formats/readerkit.h"
#include "imaging/formats/formatlist.h"

#include <QIODevice>
#include <cstring>
#include <vector>

GRAPHIC_CLASS_IMPL(TSGIGraphic, TGraphicExGraphic::StaticClass())

using namespace readerkit;

namespace {

// The RLE tables or the verbatim pixels start right behind the header, so no row offset can be
// smaller than this.
constexpr int kHeaderSize = 512;

// Expands one RLE row of 8- or 16-bit values into out (width values).
// Runs that would write past the row or read past the file are refused.
void ExpandRow(ByteCursor& in, int64_t offset, int bpc, uint16_t* out, int width)
{
    if (offset < kHeaderSize || offset >= in.Size())
        in.Fail(QStringLiteral("RLE row offset outside the file"));
    in.Seek(offset);
    int x = 0;
    for (;;) {
        uint16_t code = bpc == 1 ? in.U8() : in.U16BE();
        // The low seven bits are the count and bit 0x80 selects a literal copy: 0x83 copies 3
        // values, 0x05 repeats the next value 5 times. A zero count ends the row. With 16-bit
        // channels the code itself takes two bytes.
        int count = code & 0x7f;
        if (count == 0)
            break;
        // A run may fill the row exactly. The loop still reads on for the closing zero count, and
        // any further run is refused here.
        if (x + count > width)
            in.Fail(QStringLiteral("RLE row longer than the picture"));
        if (code & 0x80) {
            if (bpc == 1) {
                // Here() is unchecked, so Need() has to come before the copy and Skip() after it.
                in.Need(count);
                const uchar* s = in.Here();
                for (int i = 0; i < count; ++i)
                    out[x + i] = s[i];
                in.Skip(count);
            } else {
                in.Need(int64_t(count) * 2);
                const uchar* s = in.Here();
                for (int i = 0; i < count; ++i)
                    out[x + i] = uint16_t(s[2 * i] << 8 | s[2 * i + 1]);
                in.Skip(int64_t(count) * 2);
            }
        } else {
            uint16_t v = bpc == 1 ? in.U8() : in.U16BE();
            for (int i = 0; i < count; ++i)
                out[x + i] = v;
        }
        x += count;
    }
    // A row that stops early keeps zeros in the rest.
    for (; x < width; ++x)
        out[x] = 0;
}

} // namespace

void TSGIGraphic::ReadData(const QByteArray& data, const QString&)
{
    ByteCursor in(data, "SGI");
    // Covers all the header reads below, which together end well inside these bytes.
    if (data.size() < kHeaderSize)
        in.Fail(QStringLiteral("not an SGI image"));
    if (in.U16BE() != 474)
        in.Fail(QStringLiteral("not an SGI image"));
    const int storage = in.U8();
    const int bpc = in.U8();
    const int dimension = in.U16BE();
    int width = in.U16BE();
    int height = in.U16BE();
    int zsize = in.U16BE();
    // The cursor stands at byte 12, so skipping 92 bytes brings it to the colour map field at 104.
    in.Skip(4 + 4 + 4 + 80); // pixmin, pixmax, dummy, name
    const uint32_t colormap = in.U32BE();
    if (storage > 1)
        in.Fail(QStringLiteral("unknown storage type %1").arg(storage));
    if (bpc != 1 && bpc != 2)
        in.Fail(QStringLiteral("unsupported %1 bytes per channel").arg(bpc));
    if (dimension < 1 || dimension > 3)
        in.Fail(QStringLiteral("unsupported dimension %1").arg(dimension));
    if (colormap != 0)
        in.Fail(QStringLiteral("colour-mapped SGI files are not supported"));
    // Fields that the dimension makes meaningless are overridden, whatever they hold. This must
    // precede the zero test, or a one-channel file with zsize 0 would be refused.
    if (dimension == 1)
        height = zsize = 1;
    else if (dimension == 2)
        zsize = 1;
    if (width == 0 || height == 0 || zsize == 0)
        in.Fail(QStringLiteral("invalid picture size %1 x %2 x %3").arg(width).arg(height).arg(zsize));

    // Channels beyond the fourth are extra data the picture does not show.
    in.Seek(kHeaderSize);
    const int channels = std::min(zsize, 4);
    // Counts rows over all stored channels, including those not shown. It is 64-bit because 65535
    // * 65535 does not fit an int.
    const int64_t rows = int64_t(height) * zsize;
    std::vector<uint32_t> starts;
    if (storage == 1) {
        // Each row has a 4-byte start and a 4-byte length, in two tables one after the other. Ten
        // rows of three channels need 30 * 8 = 240 bytes. Only the starts are loaded, since a zero
        // count ends each row.
        if (rows * 8 > in.Remaining())
            in.Fail(QStringLiteral("truncated file"));
        starts.resize(size_t(rows));
        for (auto& s : starts)
            s = in.U32BE();
    } else if (int64_t(width) * rows * bpc > int64_t(data.size()) - kHeaderSize) {
        in.Fail(QStringLiteral("truncated file"));
    }

    // One channel is grey, two are grey with alpha, three are RGB and four are RGB with alpha.
    const bool grey = channels <= 2;
    const bool alpha = channels == 2 || channels == 4;
    QImage::Format f = alpha ? QImage::Format_ARGB32 : grey ? QImage::Format_Indexed8 : QImage::Format_BGR888;
    QImage img = NewImage("SGI", width, height, f);
    if (f == QImage::Format_Indexed8)
        img.setColorTable(GreyPalette());

    std::vector<uint16_t> line(static_cast<size_t>(width));
    const uchar* base = reinterpret_cast<const uchar*>(data.constData()) + kHeaderSize;
    const uint32_t maxval = bpc == 1 ? 255 : 65535;
    for (int c = 0; c < channels; ++c) {
        // Store position of the channel: grey and alpha fill all colour bytes.
        for (int y = 0; y < height; ++y) {
            // SGI rows run bottom to top.
            uchar* row = img.scanLine(height - 1 - y);
            // Planes follow each other: with 100 rows, row 5 of the second channel is entry 105.
            const int64_t index = int64_t(c) * height + y;
            if (storage == 1) {
                ExpandRow(in, starts[size_t(index)], bpc, line.data(), width);
            } else if (bpc == 1) {
                const uchar* s = base + index * width;
                for (int x = 0; x < width; ++x)
                    line[size_t(x)] = s[x];
            } else {
                const uchar* s = base + index * width * 2;
                for (int x = 0; x < width; ++x)
                    line[size_t(x)] = uint16_t(s[2 * x] << 8 | s[2 * x + 1]);
            }
            // 8-bit samples are used as they are; 16-bit ones are scaled, so 32768 becomes 128.
            auto value = [&](int x) -> uchar {
                return bpc == 1 ? uchar(line[size_t(x)]) : Scale8(line[size_t(x)], maxval);
            };
            if (f == QImage::Format_Indexed8) {
                for (int x = 0; x < width; ++x)
                    row[x] = value(x);
            } else if (f == QImage::Format_BGR888) {
                // Red, channel 0, goes to byte 2 of the pixel and blue to byte 0.
                const int at = 2 - c;
                for (int x = 0; x < width; ++x)
                    row[3 * x + at] = value(x);
            } else {
                // ARGB32 is stored blue, green, red, alpha in memory (little-endian).
                auto* px = reinterpret_cast<QRgb*>(row);
                // The grey pass sets the whole pixel with alpha 0; the alpha pass that follows
                // replaces only the top byte.
                if (grey && c == 0) {
                    for (int x = 0; x < width; ++x) {
                        uchar v = value(x);
                        px[x] = qRgba(v, v, v, 0);
                    }
                } else if ((grey && c == 1) || c == 3) {
                    for (int x = 0; x < width; ++x)
                        px[x] = (px[x] & 0x00ffffffu) | QRgb(value(x)) << 24;
                } else {
                    // Shifts of 16, 8 and 0 place red, green and blue. Each pass replaces just its
                    // own byte, and with the alpha pass all four are set, whatever the pixel held
                    // before.
                    const int shift = 16 - 8 * c;
                    for (int x = 0; x < width; ++x)
                        px[x] = (px[x] & ~(0xffu << shift)) | QRgb(value(x)) << shift;
                }
            }
        }
    }
    CopyBitmap(MakeBitmap(img, alpha ? TPixelFormat::pf32bit : grey ? TPixelFormat::pf8bit : TPixelFormat::pf24bit, alpha));
}

void TSGIGraphic::SaveToStream(QIODevice& stream) const
{
    if (Empty())
        throw EInvalidGraphic(QStringLiteral("SGI: the picture is empty"));
    const QImage& src = Image();
    const int w = src.width(), h = src.height();
    // Width and height are 16-bit header fields, so a larger side would be cut off.
    if (w > 65535 || h > 65535)
        throw EInvalidGraphic(QStringLiteral("SGI: a picture larger than 65535 pixels a side cannot be written"));
    bool grey = src.format() == QImage::Format_Indexed8 || src.format() == QImage::Format_Mono;
    // A single coloured palette entry makes the file RGB, even if no pixel uses it.
    if (grey)
        for (QRgb c : src.colorTable())
            grey = grey && qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
    const bool alpha = !grey && AlphaDefined() && src.hasAlphaChannel();
    const int z = grey ? 1 : alpha ? 4 : 3;
    // One common layout lets the loop below read every source format as QRgb, with palette indexes
    // already turned into colours.
    QImage argb = src.convertToFormat(QImage::Format_ARGB32);

    // Zero-filled, so header fields not set below, such as the name and the colour map type, are
    // written as zero.
    QByteArray out(kHeaderSize, 0);
    // High byte first, whatever the host's byte order: 474 is stored as 0x01, 0xDA.
    auto put16 = [&](int at, int v) {
        out[at] = char(v >> 8);
        out[at + 1] = char(v);
    };
    auto put32 = [&](int at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            out[at + i] = char(v >> (24 - 8 * i));
    };
    put16(0, 474);
    out[2] = 0; // verbatim
    out[3] = 1; // one byte per channel
    // Dimension 2 means a single channel, and ReadData then ignores zsize; several channels need
    // dimension 3.
    put16(4, z == 1 ? 2 : 3);
    put16(6, w);
    put16(8, h);
    put16(10, z);
    put32(12, 0);
    put32(16, 255);
    // The product is computed in qsizetype, since w * h * z can exceed an int.
    out.reserve(kHeaderSize + qsizetype(w) * h * z);
    QByteArray line(w, 0);
    for (int c = 0; c < z; ++c)
        for (int y = h - 1; y >= 0; --y) {
            const auto* px = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
            for (int x = 0; x < w; ++x) {
                QRgb v = px[x];
                // For a grey picture only c == 0 runs, and red serves as the grey value because
                // the three components are equal.
                line[x] = char(c == 0 ? qRed(v) : c == 1 ? qGreen(v) : c == 2 ? qBlue(v) : qAlpha(v));
            }
            out += line;
        }
    // The file is built in memory and sent in one write, so a short count and the error value -1
    // are both caught here.
    if (stream.write(out) != out.size())
        throw EFCreateError(QStringLiteral("Stream write error"));
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"sgi rgba rgb bw", &TSGIGraphic::StaticClass, 11},
};
constexpr FormatDescriptor::Mime kMimeTypes[] = {
    {"image/x-sgi", ".sgi", FormatDescriptor::kLauncher},
    {"image/x-rgb", ".rgb", FormatDescriptor::kLauncher},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"sgi", &TSGIGraphic::StaticClass, "input.sgi"},
};
} // namespace

extern const FormatDescriptor kSgiFormat;
// constinit requires initialisation at compile time, so code running during static start-up can
// already read the descriptor.
constinit const FormatDescriptor kSgiFormat = {
    .name = "sgi",
    .extension = "sgi",
    .general = kGeneralRows,
    .mimeTypes = kMimeTypes,
    .harnesses = kHarnesses,
};
