/*
 * Decodes a Wavefront RLA file into an 8-bit grey, 24-bit or 32-bit bitmap. ReadData checks the
 * header fields first, then loads the table of scanline offsets, and only then allocates the
 * image. For each row DecodeChannel unpacks one channel at a time into a shared plane buffer, and
 * PlanesToValues scales it to bytes. The row is then packed in the layout that the channel counts
 * selected. Channels of a row follow one another without offsets of their own, so they must be
 * decoded in file order.
 */
#include "imaging/formats/rla.h"
#include "imaging/formats/readerkit.h"
#include "imaging/formats/formatlist.h"

#include <QIODevice>
#include <algorithm>
#include <cstring>
#include <vector>

GRAPHIC_CLASS_IMPL(TRLAGraphic, TGraphicExGraphic::StaticClass())

using namespace readerkit;

namespace {

constexpr int kHeaderSize = 740;

// One channel of a scanline: a 16-bit length, then runs (a count c >= 0 repeats the next
// byte c + 1 times, c < 0 copies -c bytes). Multi-byte values are stored as byte planes,
// most significant plane first.
void DecodeChannel(ByteCursor& in, uchar* out, int64_t outLen)
{
    // The length is checked against the file before end is computed, so every position up to end
    // can be read.
    const int64_t len = in.U16BE();
    in.Need(len);
    const int64_t end = in.Pos() + len;
    int64_t o = 0;
    while (in.Pos() < end && o < outLen) {
        // The signed cast splits the two cases: byte 0x02 repeats the next byte 3 times, byte 0xFE
        // is -2 and copies 2 bytes.
        const int c = int8_t(in.U8());
        if (c >= 0) {
            if (in.Pos() >= end)
                in.Fail(QStringLiteral("RLE run without a value"));
            const int64_t count = int64_t(c) + 1;
            if (o + count > outLen)
                in.Fail(QStringLiteral("RLE data overruns its scanline"));
            std::memset(out + o, in.U8(), size_t(count));
            o += count;
        } else {
            const int64_t count = -int64_t(c);
            // Here() does no checking itself, so both limits are tested before the copy: the room
            // left in out and the bytes left in this channel.
            if (o + count > outLen || in.Pos() + count > end)
                in.Fail(QStringLiteral("RLE data overruns its scanline"));
            std::memcpy(out + o, in.Here(), size_t(count));
            in.Skip(count);
            o += count;
        }
    }
    // Data that ends early leaves the rest of the channel at zero instead of values from the
    // channel decoded before it.
    if (o < outLen)
        std::memset(out + o, 0, size_t(outLen - o));
    // Leftover bytes after a full row are stepped over, so the next channel starts at its own
    // length field.
    in.Seek(end);
}

// The pixel rows below branch on nothing but the value in hand.

// Byte planes (most significant first) to 0..255.
void PlanesToValues(const uchar* planes, int64_t width, int bytes, uint32_t maxval, uchar* dst)
{
    // With two planes and width 4, pixel 0 takes its high byte from planes[0] and its low byte
    // from planes[4]. For 10-bit data the bytes 0x02 and 0x00 give 512 of 1023, which scales to
    // 128. Values above maxval become 255.
    if (bytes == 1)
        for (int64_t x = 0; x < width; ++x)
            dst[x] = Scale8(planes[x], maxval);
    else
        for (int64_t x = 0; x < width; ++x)
            dst[x] = Scale8(uint32_t(planes[x]) << 8 | planes[width + x], maxval);
}

// Format_BGR888 keeps blue in the first byte of each pixel.
void RgbToBgrRow(const uchar* r, const uchar* g, const uchar* b, int64_t width, uchar* line)
{
    for (int64_t x = 0; x < width; ++x) {
        line[3 * x] = b[x];
        line[3 * x + 1] = g[x];
        line[3 * x + 2] = r[x];
    }
}

// Colour is stored premultiplied by the matte; the bitmap holds it straight.
void PremultipliedToStraightRow(const uchar* r, const uchar* g, const uchar* b, const uchar* matte,
                                int64_t width, QRgb* px)
{
    for (int64_t x = 0; x < width; ++x) {
        const uint32_t a = matte[x];
        // Divides the matte back out, rounded: colour 64 under matte 128 becomes (64 * 255 + 64) /
        // 128 = 128. A colour larger than its matte is capped at 255, and a zero matte gives black
        // rather than a division by zero.
        auto straight = [a](uint32_t c) { return a == 0 ? 0 : std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
        px[x] = a == 255 ? qRgba(r[x], g[x], b[x], 255) : qRgba(straight(r[x]), straight(g[x]), straight(b[x]), a);
    }
}

} // namespace

void TRLAGraphic::ReadData(const QByteArray& data, const QString&)
{
    ByteCursor in(data, "RLA");
    // From here on the fixed header offsets are known to lie inside the data.
    if (data.size() < kHeaderSize)
        in.Fail(QStringLiteral("not a Wavefront RLA image"));
    in.Seek(8); // the full window; the active window is the picture
    // Each declarator is evaluated in turn, so the four reads follow the order of the fields in
    // the file.
    const int left = in.S16BE(), right = in.S16BE(), bottom = in.S16BE(), top = in.S16BE();
    in.Seek(18);
    const int storage = in.S16BE();
    const int numChan = in.S16BE();
    const int numMatte = in.S16BE();
    in.Seek(658);
    const int chanBits = in.S16BE();
    in.Skip(2); // matte type
    const int matteBits = in.S16BE();

    // Both window edges are inclusive: left 0 and right 639 make 640 columns.
    const int64_t width = int64_t(right) - left + 1;
    const int64_t height = int64_t(top) - bottom + 1;
    if (width <= 0 || height <= 0)
        in.Fail(QStringLiteral("invalid picture size %1 x %2").arg(width).arg(height));
    if (storage != 0)
        in.Fail(QStringLiteral("floating-point channels are not supported"));
    if (numChan < 1 || numChan > 64 || numMatte < 0 || numMatte > 64)
        in.Fail(QStringLiteral("unsupported channel counts (%1 colour, %2 matte)").arg(numChan).arg(numMatte));
    if (chanBits < 1 || chanBits > 16)
        in.Fail(QStringLiteral("unsupported %1-bit colour channels").arg(chanBits));
    const bool alpha = numMatte > 0;
    if (alpha && (matteBits < 1 || matteBits > 16))
        in.Fail(QStringLiteral("unsupported %1-bit matte channels").arg(matteBits));

    // The scanline offset table, bottom row first.
    in.Seek(kHeaderSize);
    // Tested before the vector is sized, so a large height in a short file allocates nothing.
    if (height * 4 > in.Remaining())
        in.Fail(QStringLiteral("truncated file"));
    std::vector<int64_t> offsets(static_cast<size_t>(height));
    for (auto& o : offsets) {
        o = in.S32BE();
        // A row has to start behind the table, at 1140 or later for 100 rows (740 + 400). This
        // also refuses negative offsets.
        if (o < kHeaderSize + height * 4 || o >= in.Size())
            in.Fail(QStringLiteral("scanline offset outside the file"));
    }

    // One or two colour channels are shown as grey, taken from the first.
    const bool grey = numChan < 3;
    const int colours = grey ? 1 : 3;
    QImage::Format f = alpha ? QImage::Format_ARGB32 : grey ? QImage::Format_Indexed8 : QImage::Format_BGR888;
    QImage img = NewImage("RLA", width, height, f);
    if (f == QImage::Format_Indexed8)
        img.setColorTable(GreyPalette());

    const int chanBytes = chanBits > 8 ? 2 : 1, matteBytes = matteBits > 8 ? 2 : 1;
    // The matte's depth means nothing, and may be anything, when there is no matte.
    const uint32_t chanMax = (1u << chanBits) - 1, matteMax = alpha ? (1u << matteBits) - 1 : 0;
    // Room for two byte planes, the most a channel of up to 16 bits needs. In values, rows 0 to 2
    // hold colour and row 3 the matte.
    std::vector<uchar> planes(static_cast<size_t>(width * 2));
    std::vector<std::vector<uchar>> values(4, std::vector<uchar>(static_cast<size_t>(width)));
    for (int64_t i = 0; i < height; ++i) {
        in.Seek(offsets[size_t(i)]);
        for (int c = 0; c < numChan; ++c) {
            // Channels beyond the ones shown are still decoded, because that is what moves the
            // cursor on to the matte.
            DecodeChannel(in, planes.data(), width * chanBytes);
            if (c < colours)
                PlanesToValues(planes.data(), width, chanBytes, chanMax, values[size_t(c)].data());
        }
        if (alpha) {
            DecodeChannel(in, planes.data(), width * matteBytes);
            PlanesToValues(planes.data(), width, matteBytes, matteMax, values[3].data());
        }
        uchar* line = img.scanLine(int(height - 1 - i));
        const uchar* r = values[0].data();
        const uchar* g = values[grey ? 0 : 1].data();
        const uchar* b = values[grey ? 0 : 2].data();
        if (f == QImage::Format_Indexed8) {
            std::memcpy(line, r, size_t(width));
        } else if (f == QImage::Format_BGR888) {
            RgbToBgrRow(r, g, b, width, line);
        } else {
            PremultipliedToStraightRow(r, g, b, values[3].data(), width, reinterpret_cast<QRgb*>(line));
        }
    }
    // Reached only when every row has decoded; an exception before this leaves the current picture
    // untouched.
    CopyBitmap(MakeBitmap(img, alpha ? TPixelFormat::pf32bit : grey ? TPixelFormat::pf8bit : TPixelFormat::pf24bit, alpha));
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"rpf rla", &TRLAGraphic::StaticClass, 10},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"rla", &TRLAGraphic::StaticClass, "input.rla"},
};
} // namespace

// A const at namespace scope has internal linkage by default; this declaration makes the
// descriptor visible to other source files.
extern const FormatDescriptor kRlaFormat;
constinit const FormatDescriptor kRlaFormat = {
    .name = "rla",
    .extension = "rla",
    .general = kGeneralRows,
    .harnesses = kHarnesses,
};
