/*
 * Decodes the six Netpbm variants into a 1-, 8- or 24-bit bitmap and encodes a picture as P4, P5
 * or P6. Reading parses the text header with Tokens, checks that the remaining bytes can hold the
 * picture, and then allocates and fills the image. Plain samples keep coming from the same Tokens
 * object, while raw ones are taken straight from the buffer at the offset where the header ended.
 * Saving builds the complete output in memory and writes it in one call.
 */
#include "imaging/formats/ppm.h"
#include "imaging/formats/readerkit.h"
#include "imaging/formats/formatlist.h"

#include <QIODevice>
#include <cstring>

GRAPHIC_CLASS_IMPL(TPPMGraphic, TGraphicExGraphic::StaticClass())

using namespace readerkit;

namespace {

[[noreturn]] void Fail(const QString& why) { throw EInvalidGraphic(QStringLiteral("PPM: ") + why); }

bool IsSpace(uchar c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A reading position over the caller's buffer, which is not copied and so must outlive the object.
class Tokens {
public:
    Tokens(const uchar* p, int64_t size, int64_t pos) : p_(p), size_(size), pos_(pos) {}
    int64_t Pos() const { return pos_; }

    // Whitespace and comments (from "#" to the end of the line) between fields.
    void SkipSeparators()
    {
        while (pos_ < size_) {
            if (IsSpace(p_[pos_])) {
                ++pos_;
            } else if (p_[pos_] == '#') {
                // Stops on the line end without consuming it; the next turn takes it as
                // whitespace, so several comment lines in a row are skipped too.
                while (pos_ < size_ && p_[pos_] != '\n' && p_[pos_] != '\r')
                    ++pos_;
            } else {
                break;
            }
        }
    }
    // A decimal number; values beyond limit are refused rather than wrapped.
    uint32_t Number(const char* what, uint32_t limit)
    {
        SkipSeparators();
        if (pos_ >= size_)
            Fail(QStringLiteral("truncated file"));
        if (p_[pos_] < '0' || p_[pos_] > '9')
            Fail(QStringLiteral("bad %1").arg(QString::fromLatin1(what)));
        // Before each step v is at most limit, below 2^32, so v * 10 + 9 fits in 64 bits and the
        // test sees the true value. With limit 65535, "70000" reaches 7000, then 70000, and is
        // refused.
        uint64_t v = 0;
        while (pos_ < size_ && p_[pos_] >= '0' && p_[pos_] <= '9') {
            v = v * 10 + (p_[pos_++] - '0');
            if (v > limit)
                Fail(QStringLiteral("%1 out of range").arg(QString::fromLatin1(what)));
        }
        return uint32_t(v);
    }
    // One plain-bitmap digit: "0" or "1", separators optional.
    int Bit()
    {
        // Takes exactly one digit, so "0110" gives four pixels where Number would read a single
        // value.
        SkipSeparators();
        if (pos_ >= size_)
            Fail(QStringLiteral("truncated file"));
        uchar c = p_[pos_++];
        if (c != '0' && c != '1')
            Fail(QStringLiteral("bad bitmap digit"));
        return c - '0';
    }

private:
    const uchar* p_;
    int64_t size_;
    int64_t pos_;
};

} // namespace

void TPPMGraphic::ReadData(const QByteArray& data, const QString&)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    const int64_t size = data.size();
    if (size < 2 || p[0] != 'P' || p[1] < '1' || p[1] > '6')
        Fail(QStringLiteral("not a PBM, PGM or PPM file"));
    const int kind = p[1] - '0';
    const bool plain = kind <= 3;
    const bool bitmap = kind == 1 || kind == 4;
    const int channels = (kind == 3 || kind == 6) ? 3 : 1;

    Tokens t(p, size, 2);
    // A letter right after the kind digit is no header. A file of just two bytes passes here and
    // fails in Number as truncated.
    if (t.Pos() < size && !IsSpace(p[2]) && p[2] != '#')
        Fail(QStringLiteral("not a PBM, PGM or PPM file"));
    // The limit is the largest int, because rows and sizes are later handed to Qt as int.
    const uint32_t width = t.Number("width", 0x7fffffff);
    const uint32_t height = t.Number("height", 0x7fffffff);
    if (width == 0 || height == 0)
        Fail(QStringLiteral("invalid picture size %1 x %2").arg(width).arg(height));
    uint32_t maxval = 1;
    if (!bitmap) {
        maxval = t.Number("maxval", 65535);
        if (maxval == 0)
            Fail(QStringLiteral("maxval must not be 0"));
    }
    int64_t pos = t.Pos();
    // Raw data starts after exactly one whitespace character.
    if (!plain) {
        if (pos >= size || !IsSpace(p[pos]))
            Fail(QStringLiteral("truncated file"));
        // Skipping more than one would eat pixels: a first sample of 10 or 32 looks like a line
        // feed or a space.
        ++pos;
    }

    // Sizes are compared with the bytes present before NewImage is called, so a short file with a
    // huge header fails early. A raw 10 x 4 bitmap needs 2 bytes a row, 8 in total; a raw 10 x 4
    // pixmap with maxval 1000 needs 10 * 3 * 2 * 4 = 240.
    const int64_t left = size - pos;
    const int bytesPerSample = maxval > 255 ? 2 : 1;
    if (plain) {
        // Every sample takes at least one character.
        if (int64_t(width) * height * channels > left)
            Fail(QStringLiteral("truncated file"));
    } else if (bitmap) {
        if ((int64_t(width) + 7) / 8 * height > left)
            Fail(QStringLiteral("truncated file"));
    } else if (int64_t(width) * channels * bytesPerSample * height > left) {
        Fail(QStringLiteral("truncated file"));
    }

    QImage img;
    TPixelFormat format;
    if (bitmap) {
        img = NewImage("PPM", width, height, QImage::Format_Mono);
        img.setColorTable(InkPalette());
        format = TPixelFormat::pf1bit;
        const int64_t rowBytes = (int64_t(width) + 7) / 8;
        if (plain) {
            for (uint32_t y = 0; y < height; ++y) {
                uchar* row = img.scanLine(int(y));
                // The loop below only sets bits, so the row must start at zero. Pixel x = 10 sets
                // 0x80 >> 2 = 0x20 in row[1], the leftmost pixel being the top bit.
                std::memset(row, 0, size_t(rowBytes));
                for (uint32_t x = 0; x < width; ++x)
                    if (t.Bit())
                        row[x >> 3] |= uchar(0x80 >> (x & 7));
            }
        } else {
            // Copied row by row because QImage pads its scan lines to four bytes and the file does
            // not.
            for (uint32_t y = 0; y < height; ++y)
                std::memcpy(img.scanLine(int(y)), p + pos + y * rowBytes, size_t(rowBytes));
        }
    } else if (channels == 1) {
        img = NewImage("PPM", width, height, QImage::Format_Indexed8);
        img.setColorTable(GreyPalette());
        format = TPixelFormat::pf8bit;
    } else {
        img = NewImage("PPM", width, height, QImage::Format_BGR888);
        format = TPixelFormat::pf24bit;
    }

    if (!bitmap) {
        // Lookup table for 8-bit samples; 16-bit samples are scaled one by one.
        uchar lut[256];
        for (uint32_t v = 0; v < 256; ++v)
            lut[v] = Scale8(v, maxval);
        // Serves the raw kinds and moves on by one packed row per turn, 2 * n bytes when a sample
        // takes two.
        const uchar* src = p + pos;
        for (uint32_t y = 0; y < height; ++y) {
            uchar* row = img.scanLine(int(y));
            const int64_t n = int64_t(width) * channels;
            if (plain) {
                // The limit lets a sample larger than maxval through; it goes to Scale8 like the
                // others.
                for (int64_t i = 0; i < n; ++i)
                    row[i] = Scale8(t.Number("sample", 0xffffffffu), maxval);
            } else if (bytesPerSample == 1) {
                if (maxval == 255)
                    std::memcpy(row, src, size_t(n));
                else
                    for (int64_t i = 0; i < n; ++i)
                        row[i] = lut[src[i]];
                src += n;
            } else {
                // Two-byte samples store the high byte first: 0x01 0x00 is 256.
                for (int64_t i = 0; i < n; ++i)
                    row[i] = Scale8(uint32_t(src[2 * i]) << 8 | src[2 * i + 1], maxval);
                src += 2 * n;
            }
            // The file is red-green-blue, the store blue-green-red.
            if (channels == 3)
                for (int64_t i = 0; i < n; i += 3)
                    std::swap(row[i], row[i + 2]);
        }
    }
    CopyBitmap(MakeBitmap(img, format));
}

void TPPMGraphic::SaveToStream(QIODevice& stream) const
{
    if (Empty())
        throw EInvalidGraphic(QStringLiteral("PPM: the picture is empty"));
    const QImage& src = Image();
    const int w = src.width(), h = src.height();
    QByteArray out;
    if (src.format() == QImage::Format_Mono) {
        // Set bits are black: map each palette entry by its brightness.
        QVector<QRgb> pal = src.colorTable();
        // An index without a palette entry counts as light. With the palette white, black the bits
        // are written unchanged; with black, white they are inverted.
        auto dark = [&](int i) { return i < pal.size() && qGray(pal[i]) < 128; };
        const bool d0 = dark(0), d1 = dark(1);
        const int rowBytes = (w + 7) / 8;
        out = QStringLiteral("P4\n%1 %2\n").arg(w).arg(h).toLatin1();
        for (int y = 0; y < h; ++y) {
            const uchar* row = src.constScanLine(y);
            // Starts as zero bytes, so the unused bits at the end of the row stay 0.
            QByteArray line(rowBytes, 0);
            for (int x = 0; x < w; ++x) {
                bool bit = row[x >> 3] & (0x80 >> (x & 7));
                if (bit ? d1 : d0)
                    line[x >> 3] = char(uchar(line[x >> 3]) | (0x80 >> (x & 7)));
            }
            out += line;
        }
    } else {
        // The palette decides, not the pixels: one coloured entry, even an unused one, sends the
        // picture to P6. An empty palette counts as grey, and its pixels are then written as 0.
        bool grey = false;
        if (src.format() == QImage::Format_Indexed8) {
            grey = true;
            for (QRgb c : src.colorTable())
                grey = grey && qRed(c) == qGreen(c) && qGreen(c) == qBlue(c);
        }
        if (grey) {
            QVector<QRgb> pal = src.colorTable();
            out = QStringLiteral("P5\n%1 %2\n255\n").arg(w).arg(h).toLatin1();
            // The cast comes before the product because w * h can exceed an int, as 50000 x 50000
            // does.
            out.reserve(out.size() + qsizetype(w) * h);
            for (int y = 0; y < h; ++y) {
                const uchar* row = src.constScanLine(y);
                for (int x = 0; x < w; ++x)
                    out += char(row[x] < pal.size() ? qRed(pal[row[x]]) : 0);
            }
        } else {
            // RGB888 has the byte order P6 needs. Rows are appended at w * 3 bytes to leave out
            // QImage's padding: 15 of 16 bytes for w = 5.
            QImage rgb = src.convertToFormat(QImage::Format_RGB888);
            out = QStringLiteral("P6\n%1 %2\n255\n").arg(w).arg(h).toLatin1();
            out.reserve(out.size() + qsizetype(w) * h * 3);
            for (int y = 0; y < h; ++y)
                out.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), qsizetype(w) * 3);
        }
    }
    // A failed write returns -1 and a partial one a smaller count; both differ from the size and
    // raise the error.
    if (stream.write(out) != out.size())
        throw EFCreateError(QStringLiteral("Stream write error"));
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"ppm pgm pbm", &TPPMGraphic::StaticClass, 13},
};
// Pasted anymap data are named .pnm, which no table reads.
constexpr FormatDescriptor::Mime kMimeTypes[] = {
    {"image/x-portable-anymap", ".pnm"},
    {"image/x-portable-bitmap", ".pbm"},
    {"image/x-portable-graymap", ".pgm"},
    {"image/x-portable-pixmap", ".ppm"},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"ppm", &TPPMGraphic::StaticClass, "input.ppm"},
};
} // namespace

extern const FormatDescriptor kPpmFormat;
constinit const FormatDescriptor kPpmFormat = {
    .name = "ppm",
    .extension = "ppm",
    .general = kGeneralRows,
    .mimeTypes = kMimeTypes,
    .harnesses = kHarnesses,
};
