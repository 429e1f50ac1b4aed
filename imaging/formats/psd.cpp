/*
 * Decodes the merged image of a Photoshop file into a 1-, 8-, 24- or 32-bit bitmap. ReadData walks
 * the sections in file order, because the length of one section is what leads to the next. It then
 * works out where each row of the needed channels lies, picks a pixel format, and builds the
 * picture line by line from those planar rows. UnpackBits advances the shared ByteCursor, while
 * TransparentIndex works on a copy of it.
 */
#include "imaging/formats/psd.h"
#include "imaging/formats/readerkit.h"
#include "imaging/formats/formatlist.h"

#include <QIODevice>
#include <cmath>
#include <cstring>
#include <vector>

GRAPHIC_CLASS_IMPL(TPSDGraphic, TGraphicExGraphic::StaticClass())

using namespace readerkit;

namespace {

// These are the file's own mode numbers, compared directly with the header field, so they cannot
// be renumbered.
enum Mode { Bitmap = 0, Grey = 1, Indexed = 2, RGB = 3, CMYK = 4, Multichannel = 7, Duotone = 8, Lab = 9 };

// PackBits: n < 128 copies n + 1 bytes, n > 128 repeats the next byte 257 - n times,
// 128 is a no-op. Output beyond the row is refused; a short row keeps zeros.
void UnpackBits(ByteCursor& in, int64_t end, uchar* out, int64_t outLen)
{
    // Counts the bytes written. The input FE 41 gives 257 - 254 = 3 times 0x41; 02 10 20 30 copies
    // the three bytes after the 02.
    int64_t o = 0;
    while (o < outLen && in.Pos() < end) {
        int n = in.U8();
        if (n < 128) {
            int64_t count = n + 1;
            if (o + count > outLen || in.Pos() + count > end)
                in.Fail(QStringLiteral("RLE data overruns its row"));
            in.Need(count);
            std::memcpy(out + o, in.Here(), size_t(count));
            in.Skip(count);
            o += count;
        } else if (n > 128) {
            int64_t count = 257 - n;
            if (o + count > outLen)
                in.Fail(QStringLiteral("RLE data overruns its row"));
            std::memset(out + o, in.U8(), size_t(count));
            o += count;
        }
    }
    // ReadData reuses one buffer for its rows, so without this a short row would end in leftovers
    // of the row unpacked before it.
    if (o < outLen)
        std::memset(out + o, 0, size_t(outLen - o));
}

// Limits first, because a value outside 0 to 255 would wrap in the uchar; 127.5 rounds to 128.
uchar Clamp8(double v) { return uchar(v <= 0 ? 0 : v >= 255 ? 255 : std::lround(v)); }

// CIE L*a*b* (D50, as Photoshop stores it) to sRGB.
void LabToRgb(uchar L8, uchar a8, uchar b8, uchar& r, uchar& g, uchar& b)
{
    // L8 is stretched to 0..100, and a8 and b8 are centred on 128. White, 255/128/128, gives fx =
    // fy = fz = 1, so X, Y, Z are 0.9642, 1, 0.8251 and the result is 255, 255, 255.
    const double L = L8 * 100.0 / 255.0, A = a8 - 128.0, B = b8 - 128.0;
    double fy = (L + 16) / 116, fx = fy + A / 500, fz = fy - B / 200;
    // Inverse of the CIELAB curve: a cube above 6/29, a straight line below. For L8 = 0, fy is
    // 16/116 = 4/29, where the line reaches 0.
    auto inv = [](double t) { return t > 6.0 / 29 ? t * t * t : 3 * (6.0 / 29) * (6.0 / 29) * (t - 4.0 / 29); };
    double X = 0.9642 * inv(fx), Y = inv(fy), Z = 0.8251 * inv(fz);
    // Bradford-adapted D50 XYZ to linear sRGB.
    double rl = 3.1338561 * X - 1.6168667 * Y - 0.4906146 * Z;
    double gl = -0.9787684 * X + 1.9161415 * Y + 0.0334540 * Z;
    double bl = 0.0719453 * X - 0.2289914 * Y + 1.4052427 * Z;
    // Colours outside sRGB can make c negative; the linear branch takes those, so pow gets no
    // negative base.
    auto gamma = [](double c) { return c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055; };
    r = Clamp8(gamma(rl) * 255);
    g = Clamp8(gamma(gl) * 255);
    b = Clamp8(gamma(bl) * 255);
}

// The indexed image's transparent palette entry (image resource 1047), or -1.
int TransparentIndex(const ByteCursor& section, int64_t end)
{
    // A copy, so the caller's cursor stays at the start of the section.
    ByteCursor in = section;
    // The smallest resource takes 12 bytes: signature 4, id 2, empty name 2, size 4.
    while (in.Pos() + 12 <= end) {
        if (std::memcmp(in.Here(), "8BIM", 4) != 0)
            return -1;
        in.Skip(4);
        const int id = in.U16BE();
        // Names of 0, 3 and 4 characters skip 1, 3 and 5 bytes, so with the length byte they take
        // 2, 4 and 6.
        const int nameLen = in.U8();
        // The Pascal name, its length byte included, is padded to an even size.
        in.Skip(nameLen + ((nameLen + 1) & 1));
        const uint32_t size = in.U32BE();
        if (in.Pos() + int64_t(size) > end)
            return -1;
        if (id == 1047 && size >= 2) {
            const int index = in.U16BE();
            return index < 256 ? index : -1;
        }
        // The data are padded to an even size too, and the size field leaves the pad byte out:
        // size 5 skips 6.
        in.Skip(int64_t(size) + (size & 1));
    }
    return -1;
}

} // namespace

void TPSDGraphic::ReadData(const QByteArray& data, const QString&)
{
    ByteCursor in(data, "PSD");
    // The fixed header is 26 bytes long, so once this has passed the reads down to the colour mode
    // stay inside the data.
    if (data.size() < 26 || std::memcmp(data.constData(), "8BPS", 4) != 0)
        in.Fail(QStringLiteral("not a Photoshop image"));
    in.Skip(4);
    const int version = in.U16BE();
    if (version == 2)
        in.Fail(QStringLiteral("large document format (PSB) is not supported"));
    if (version != 1)
        in.Fail(QStringLiteral("unknown version %1").arg(version));
    in.Skip(6);
    const int channels = in.U16BE();
    const uint32_t height = in.U32BE();
    const uint32_t width = in.U32BE();
    const int depth = in.U16BE();
    const int mode = in.U16BE();
    if (channels < 1 || channels > 56)
        in.Fail(QStringLiteral("invalid channel count %1").arg(channels));
    if (width == 0 || height == 0 || width > 300000 || height > 300000)
        in.Fail(QStringLiteral("invalid picture size %1 x %2").arg(width).arg(height));
    if (depth == 32)
        in.Fail(QStringLiteral("32-bit floating-point images are not supported"));
    if (depth != 1 && depth != 8 && depth != 16)
        in.Fail(QStringLiteral("unsupported depth %1").arg(depth));
    // The row loop relies on this: it tells one-bit data by the mode alone and takes the remaining
    // depths to be 8 or 16.
    if ((mode == Bitmap) != (depth == 1))
        in.Fail(QStringLiteral("depth %1 does not fit colour mode %2").arg(depth).arg(mode));

    // Channels needed for the colours; further ones are ignored unless the first of them turns out
    // to be the transparency.
    int colourChannels = 0;
    switch (mode) {
    case Bitmap:
    case Grey:
    case Indexed:
    case Duotone:
    case Multichannel: colourChannels = 1; break;
    case RGB:
    case Lab: colourChannels = 3; break;
    case CMYK: colourChannels = 4; break;
    default: in.Fail(QStringLiteral("unsupported colour mode %1").arg(mode));
    }
    if (channels < colourChannels)
        in.Fail(QStringLiteral("%1 channels are too few for colour mode %2").arg(channels).arg(mode));

    // Colour mode data: the palette of an indexed image (all reds, greens, then blues).
    const uint32_t colourLen = in.U32BE();
    in.Need(colourLen);
    QVector<QRgb> palette;
    if (mode == Indexed) {
        if (colourLen < 768)
            in.Fail(QStringLiteral("indexed image without a palette"));
        const uchar* p = in.Here();
        // Three planes of 256 bytes: entry 5 takes bytes 5, 261 and 517.
        palette.resize(256);
        for (int i = 0; i < 256; ++i)
            palette[i] = qRgb(p[i], p[256 + i], p[512 + i]);
    }
    in.Skip(colourLen);
    const uint32_t resourcesLen = in.U32BE();
    in.Need(resourcesLen);
    const int transparentIndex = mode == Indexed ? TransparentIndex(in, in.Pos() + resourcesLen) : -1;
    in.Skip(resourcesLen);

    // A negative layer count says the first extra channel is the merged transparency.
    const uint32_t layersLen = in.U32BE();
    in.Need(layersLen);
    bool mergedAlpha = false;
    // Six bytes hold the layer info length and the layer count. The test also keeps layersLen - 4
    // from wrapping below zero.
    if (layersLen >= 6) {
        const int64_t sectionStart = in.Pos();
        const uint32_t layerInfoLen = in.U32BE();
        if (layerInfoLen >= 2 && layerInfoLen <= layersLen - 4)
            mergedAlpha = in.S16BE() < 0;
        // Back to the start, so the skip below covers the section exactly, however much of it was
        // looked at.
        in.Seek(sectionStart);
    }
    in.Skip(layersLen);
    // The transparency is the channel right after the colours. An RGB file of four channels uses 4
    // when the count is negative; otherwise it uses 3.
    const bool alpha = mergedAlpha && channels > colourChannels && mode != Bitmap && mode != Indexed;
    const int used = colourChannels + (alpha ? 1 : 0);

    const int compression = in.U16BE();
    if (compression > 1)
        in.Fail(QStringLiteral("ZIP-compressed image data is not supported"));
    const int64_t rowBytes = depth == 1 ? (int64_t(width) + 7) / 8 : int64_t(width) * (depth / 8);
    // Includes the unused channels, because the RLE length table lists their rows too.
    const int64_t rows = int64_t(height) * channels;

    // Every channel of the merged image is planar: all rows of channel 0, then channel 1...
    std::vector<int64_t> rowStart(size_t(int64_t(height) * used));
    std::vector<int64_t> rowEnd(rowStart.size());
    // Uncompressed rows are equally long, so their places are computed. The size test covers the
    // used channels only; data missing after them do no harm to the picture.
    if (compression == 0) {
        if (rowBytes * height * used > in.Remaining())
            in.Fail(QStringLiteral("truncated file"));
        for (size_t i = 0; i < rowStart.size(); ++i) {
            rowStart[i] = in.Pos() + int64_t(i) * rowBytes;
            rowEnd[i] = rowStart[i] + rowBytes;
        }
    } else {
        if (rows * 2 > in.Remaining())
            in.Fail(QStringLiteral("truncated file"));
        int64_t at = in.Pos() + rows * 2;
        // The table is read to its end, although rows past rowStart are not stored, so that the
        // cursor stands at the row data for the size test below.
        for (int64_t i = 0; i < rows; ++i) {
            const int64_t len = in.U16BE();
            if (i < int64_t(rowStart.size())) {
                rowStart[size_t(i)] = at;
                rowEnd[size_t(i)] = std::min<int64_t>(at + len, in.Size());
            }
            at += len;
        }
        // Each row needs at least one byte per 128 output bytes; a file far shorter than
        // that is not worth allocating for.
        if (int64_t(height) * used * ((rowBytes + 127) / 128) > in.Size() - (in.Pos()))
            in.Fail(QStringLiteral("truncated file"));
    }

    QImage::Format f;
    TPixelFormat pf;
    // The order matters: an indexed image also has one colour channel, so its transparent case
    // must be tested before the 8-bit one.
    if (mode == Bitmap) {
        f = QImage::Format_Mono;
        pf = TPixelFormat::pf1bit;
    } else if (mode == Indexed && transparentIndex >= 0) {
        f = QImage::Format_ARGB32;
        pf = TPixelFormat::pf32bit;
    } else if (colourChannels == 1 && !alpha) {
        f = QImage::Format_Indexed8;
        pf = TPixelFormat::pf8bit;
    } else if (alpha) {
        f = QImage::Format_ARGB32;
        pf = TPixelFormat::pf32bit;
    } else {
        f = QImage::Format_BGR888;
        pf = TPixelFormat::pf24bit;
    }
    QImage img = NewImage("PSD", width, height, f);
    if (mode == Bitmap)
        img.setColorTable(InkPalette());
    else if (mode == Indexed)
        img.setColorTable(palette);
    else if (f == QImage::Format_Indexed8)
        img.setColorTable(GreyPalette());

    // One row of every used channel, as 8-bit samples.
    std::vector<uchar> raw(static_cast<size_t>(rowBytes));
    std::vector<std::vector<uchar>> row8(static_cast<size_t>(used), std::vector<uchar>(static_cast<size_t>(width)));
    for (uint32_t y = 0; y < height; ++y) {
        for (int c = 0; c < used; ++c) {
            // Same numbering as rowStart: with height 100, row 7 of channel 2 is 207.
            const size_t index = size_t(int64_t(c) * height + y);
            in.Seek(rowStart[index]);
            // Bitmap rows already have the image's layout and go straight into the scan line; the
            // others stop in raw to be brought to 8 bits.
            uchar* dest = mode == Bitmap ? img.scanLine(int(y)) : raw.data();
            if (compression == 0) {
                in.Need(rowBytes);
                std::memcpy(dest, in.Here(), size_t(rowBytes));
            } else {
                UnpackBits(in, rowEnd[index], dest, rowBytes);
            }
            if (mode == Bitmap)
                continue;
            uchar* out = row8[size_t(c)].data();
            if (depth == 8)
                std::memcpy(out, raw.data(), size_t(width));
            else
                for (uint32_t x = 0; x < width; ++x)
                    out[x] = Scale8(uint32_t(raw[2 * x]) << 8 | raw[2 * x + 1], 65535);
        }
        if (mode == Bitmap)
            continue;
        uchar* line = img.scanLine(int(y));
        const uchar* c0 = row8[0].data();
        if (f == QImage::Format_Indexed8) {
            std::memcpy(line, c0, size_t(width));
            continue;
        }
        if (mode == Indexed) {
            auto* px = reinterpret_cast<QRgb*>(line);
            for (uint32_t x = 0; x < width; ++x)
                px[x] = c0[x] == transparentIndex ? qRgba(255, 255, 255, 0) : palette[c0[x]];
            continue;
        }
        // With fewer than three channels these are only placeholders: for grey with transparency
        // c1 is the alpha row, but the last branch below reads c0 alone.
        const uchar* c1 = used > 1 ? row8[1].data() : c0;
        const uchar* c2 = used > 2 ? row8[2].data() : c0;
        const uchar* a = alpha ? row8[size_t(colourChannels)].data() : nullptr;
        const int step = f == QImage::Format_BGR888 ? 3 : 4;
        for (uint32_t x = 0; x < width; ++x) {
            uchar r, g, b;
            if (mode == RGB) {
                r = c0[x], g = c1[x], b = c2[x];
            } else if (mode == CMYK) {
                // Stored inverted: 255 is no ink.
                const uint32_t k = row8[3][x];
                // Adding 127 rounds to the nearest value: 200 with k = 128 gives (25600 + 127) /
                // 255 = 100.
                r = uchar((c0[x] * k + 127) / 255), g = uchar((c1[x] * k + 127) / 255), b = uchar((c2[x] * k + 127) / 255);
            } else if (mode == Lab) {
                LabToRgb(c0[x], c1[x], c2[x], r, g, b);
            } else {
                r = g = b = c0[x];
            }
            // Blue, green, red, alpha is the byte order of BGR888 and, on a little-endian machine,
            // of ARGB32.
            uchar* px = line + x * step;
            px[0] = b, px[1] = g, px[2] = r;
            if (step == 4)
                px[3] = a ? a[x] : 255;
        }
    }
    CopyBitmap(MakeBitmap(img, pf, alpha || f == QImage::Format_ARGB32));
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"psd pdd", &TPSDGraphic::StaticClass, 12},
};
constexpr FormatDescriptor::Mime kMimeTypes[] = {
    {"image/vnd.adobe.photoshop", ".psd"},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"psd", &TPSDGraphic::StaticClass, "input.psd"},
};
} // namespace

extern const FormatDescriptor kPsdFormat;
constinit const FormatDescriptor kPsdFormat = {
    .name = "psd",
    .extension = "psd",
    .general = kGeneralRows,
    .mimeTypes = kMimeTypes,
    .harnesses = kHarnesses,
};
