// Metafiles made from a raster picture: its visible parts as bitmap records, so that
// transparent areas stay undrawn.
#include "imaging/errors.h"
#include "imaging/formats/metafile/player.h"

#include <QtEndian>
#include <cmath>

namespace metafile {

namespace {

// Appends values as little-endian bytes whatever the host's byte order. The Set methods overwrite
// bytes already appended, so a writer can put a zero where a size belongs and fill it in once the
// total is known; the offset must lie inside what has been written.
class Out {
public:
    QByteArray bytes;
    void U32(uint32_t v) { char b[4]; qToLittleEndian(v, b); bytes.append(b, 4); }
    void I32(int32_t v) { U32(uint32_t(v)); }
    void U16(uint16_t v) { char b[2]; qToLittleEndian(v, b); bytes.append(b, 2); }
    void I16(int16_t v) { U16(uint16_t(v)); }
    void F32(float f) { uint32_t v; memcpy(&v, &f, 4); U32(v); }
    void Put(const QByteArray& b) { bytes.append(b); }
    void SetU32(int at, uint32_t v) { qToLittleEndian(v, bytes.data() + at); }
    void SetU16(int at, uint16_t v) { qToLittleEndian(v, bytes.data() + at); }
};

// A rectangle of the picture drawn by one record; alpha when some pixel is partly see-through.
struct Block {
    int x, y, w, h;
    bool alpha;
};

// Runs of drawn pixels per row; rows with the same runs share a block.
std::vector<Block> Blocks(const QImage& img, bool allowAlpha)
{
    // Open blocks still grow downwards and match prevRuns one to one, in the same order; done
    // blocks have their final height.
    std::vector<Block> done, open;
    std::vector<std::pair<int, int>> prevRuns;
    for (int y = 0; y < img.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        std::vector<std::pair<int, int>> runs;
        std::vector<bool> partial;
        for (int x = 0; x < img.width();) {
            // With alpha allowed, any pixel that is not fully clear counts as drawn. Without it
            // each pixel is either drawn or skipped, split at half: alpha 127 is left out, 128 is
            // drawn solid.
            auto drawn = [&](int i) { return allowAlpha ? qAlpha(line[i]) > 0 : qAlpha(line[i]) >= 128; };
            if (!drawn(x)) {
                ++x;
                continue;
            }
            int x0 = x;
            bool part = false;
            while (x < img.width() && drawn(x)) {
                part |= allowAlpha && qAlpha(line[x]) < 255;
                ++x;
            }
            runs.emplace_back(x0, x);
            partial.push_back(part);
        }
        // Equal runs let each open block gain a row. If rows 0 and 1 both have the run 2..5 (end
        // excluded) and row 2 has 2..6, the result is a block at 2,0 of 3 x 2 and another at 2,2
        // of 4 x 1. A blank row leaves nothing open, so the next drawn row starts new blocks.
        if (runs == prevRuns && !open.empty()) {
            for (size_t i = 0; i < open.size(); ++i) {
                open[i].h++;
                // One partly see-through pixel makes the whole block an alpha block, whose opaque
                // pixels still come out right with alpha 255.
                open[i].alpha = open[i].alpha || partial[i];
            }
        } else {
            done.insert(done.end(), open.begin(), open.end());
            open.clear();
            for (size_t i = 0; i < runs.size(); ++i)
                open.push_back({runs[i].first, y, runs[i].second - runs[i].first, 1, partial[i]});
        }
        prevRuns = std::move(runs);
    }
    done.insert(done.end(), open.begin(), open.end());
    return done;
}

// BITMAPINFOHEADER and bottom-up rows of a block: 24-bit, or 32-bit premultiplied.
void Dib(const QImage& img, const Block& b, bool alpha, QByteArray& info, QByteArray& bits)
{
    int bpp = alpha ? 32 : 24;
    // Rows are padded to a multiple of 4 bytes: 5 pixels at 24 bits are 120 bits, which gives 4
    // words, or 16 bytes.
    int stride = ((b.w * bpp + 31) / 32) * 4;
    Out h;
    h.U32(40);
    h.I32(b.w);
    // A positive height marks the rows as bottom-up, which the copy loop below must match.
    h.I32(b.h);
    h.U16(1);
    h.U16(uint16_t(bpp));
    h.U32(0);
    h.U32(uint32_t(stride * b.h));
    // 3780 pixels per metre is 96 dpi, rounded.
    h.I32(3780);
    h.I32(3780);
    h.U32(0);
    h.U32(0);
    info = h.bytes;
    // Zero filling also sets the padding bytes, which the loop never writes.
    bits = QByteArray(stride * b.h, '\0');
    for (int row = 0; row < b.h; ++row) {
        // Output row 0 comes from the block's last row.
        const QRgb* src = reinterpret_cast<const QRgb*>(img.constScanLine(b.y + b.h - 1 - row)) + b.x;
        uchar* dst = reinterpret_cast<uchar*>(bits.data()) + size_t(row) * stride;
        for (int x = 0; x < b.w; ++x) {
            QRgb c = src[x];
            if (alpha) {
                int a = qAlpha(c);
                // Colours are scaled by alpha and rounded down, as alpha blending expects
                // premultiplied sources: 200 at alpha 128 becomes 100.
                dst[4 * x] = uchar(qBlue(c) * a / 255);
                dst[4 * x + 1] = uchar(qGreen(c) * a / 255);
                dst[4 * x + 2] = uchar(qRed(c) * a / 255);
                dst[4 * x + 3] = uchar(a);
            } else {
                dst[3 * x] = uchar(qBlue(c));
                dst[3 * x + 1] = uchar(qGreen(c));
                dst[3 * x + 2] = uchar(qRed(c));
            }
        }
    }
}

} // namespace

QByteArray WriteEmfFromImage(const QImage& source)
{
    // Blocks and Dib read scan lines as 32-bit QRgb with colours not yet multiplied by alpha, so
    // the picture must be in this format first.
    QImage img = source.convertToFormat(QImage::Format_ARGB32);
    const int W = img.width(), H = img.height();
    if (W <= 0 || H <= 0)
        throw EInvalidGraphic(QStringLiteral("Cannot write an empty picture as a metafile"));
    Out o;
    // Header: the frame at 96 dpi on a reference device of exactly 96 dpi.
    o.U32(1);
    o.U32(108);
    // Bounds are inclusive device pixels, hence the minus one.
    o.I32(0); o.I32(0); o.I32(W - 1); o.I32(H - 1);
    o.I32(0); o.I32(0);
    // The frame is in hundredths of a millimetre: 96 pixels make one inch, 2540.
    o.I32(int32_t(std::llround(W * 2540.0 / 96)));
    o.I32(int32_t(std::llround(H * 2540.0 / 96)));
    o.U32(0x464D4520);
    o.U32(0x10000);
    o.U32(0); // bytes, filled in below
    o.U32(0); // records
    o.U16(1);
    o.U16(0);
    o.U32(0); o.U32(0); o.U32(0);
    // 1920 pixels over 508 mm, and 1440 over 381 mm, are both exactly 96 dpi; the same size
    // follows in micrometres further down and has to agree.
    o.I32(1920); o.I32(1440);
    o.I32(508); o.I32(381);
    o.U32(0); o.U32(0); o.U32(0);
    o.I32(508000); o.I32(381000);
    uint32_t records = 1;

    for (const Block& b : Blocks(img, true)) {
        QByteArray info, bits;
        Dib(img, b, b.alpha, info, bits);
        if (!b.alpha) {
            // EMR_STRETCHDIBITS, copying the block in place.
            o.U32(81);
            // The 80 fixed bytes come before the bitmap header and the pixels. The header is 40
            // bytes and rows are padded to 4, so each record length stays a multiple of 4, as the
            // format requires.
            o.U32(uint32_t(80 + info.size() + bits.size()));
            o.I32(b.x); o.I32(b.y); o.I32(b.x + b.w - 1); o.I32(b.y + b.h - 1);
            o.I32(b.x); o.I32(b.y);
            o.I32(0); o.I32(0); o.I32(b.w); o.I32(b.h);
            o.U32(80); o.U32(uint32_t(info.size()));
            o.U32(uint32_t(80 + info.size())); o.U32(uint32_t(bits.size()));
            o.U32(0);
            o.U32(0x00CC0020);
            o.I32(b.w); o.I32(b.h);
        } else {
            // EMR_ALPHABLEND with per-pixel alpha for partly see-through pixels.
            o.U32(114);
            o.U32(uint32_t(108 + info.size() + bits.size()));
            o.I32(b.x); o.I32(b.y); o.I32(b.x + b.w - 1); o.I32(b.y + b.h - 1);
            o.I32(b.x); o.I32(b.y); o.I32(b.w); o.I32(b.h);
            o.U32(0x01FF0000); // AC_SRC_OVER, constant alpha 255, AC_SRC_ALPHA
            o.I32(0); o.I32(0);
            // An identity transform, so source coordinates are plain bitmap pixels.
            o.F32(1); o.F32(0); o.F32(0); o.F32(1); o.F32(0); o.F32(0);
            o.U32(0);
            o.U32(0);
            o.U32(108); o.U32(uint32_t(info.size()));
            o.U32(uint32_t(108 + info.size())); o.U32(uint32_t(bits.size()));
            o.I32(b.w); o.I32(b.h);
        }
        o.Put(info);
        o.Put(bits);
        ++records;
    }
    // End-of-file record: no palette entries, and its own length of 20 repeated as the last field.
    o.U32(14);
    o.U32(20);
    o.U32(0);
    o.U32(16);
    o.U32(20);
    ++records;
    // Offsets 48 and 52 are the byte and record counts left at zero in the header. The count
    // includes the header and the end record.
    o.SetU32(48, uint32_t(o.bytes.size()));
    o.SetU32(52, records);
    return o.bytes;
}

QByteArray WriteWmfFromImage(const QImage& source)
{
    QImage img = source.convertToFormat(QImage::Format_ARGB32);
    const int W = img.width(), H = img.height();
    if (W <= 0 || H <= 0)
        throw EInvalidGraphic(QStringLiteral("Cannot write an empty picture as a metafile"));
    // Coordinates in this format are signed 16-bit, so larger sizes could not be stored.
    if (W > 32767 || H > 32767)
        throw EInvalidGraphic(QStringLiteral("The picture is too large for a Windows metafile"));
    Out o;
    o.U32(0x9AC6CDD7);
    o.U16(0);
    o.I16(0); o.I16(0); o.I16(int16_t(W)); o.I16(int16_t(H));
    o.U16(96);
    o.U32(0);
    // The checksum is the XOR of the ten 16-bit words before it, so those 20 bytes must be
    // complete by now.
    uint16_t sum = 0;
    for (int i = 0; i < 10; ++i)
        sum ^= qFromLittleEndian<uint16_t>(o.bytes.constData() + 2 * i);
    o.U16(sum);
    const int header = int(o.bytes.size());
    o.U16(1); o.U16(9); o.U16(0x0300);
    o.U32(0); // size in words, below
    o.U16(0);
    o.U32(0); // largest record, below
    o.U16(0);
    uint32_t maxRecord = 0;
    // Sizes are counted in 16-bit words and include the three words of size and function number.
    // The tail must have an even length, which Dib's output has. A 1 x 1 block has 11 parameters
    // and 44 tail bytes: 3 + 11 + 22 = 36 words.
    auto record = [&](uint16_t fn, const QVector<int16_t>& params, const QByteArray& tail = {}) {
        uint32_t words = uint32_t(3 + params.size() + tail.size() / 2);
        o.U32(words);
        o.U16(fn);
        for (int16_t v : params)
            o.I16(v);
        o.Put(tail);
        maxRecord = std::max(maxRecord, words);
    };
    record(0x0103, {8});                              // MM_ANISOTROPIC
    record(0x020B, {0, 0});                           // window origin
    // Parameters are stored in reverse of the call's order, so height comes before width; the
    // bitmap records below do the same with y and x.
    record(0x020C, {int16_t(H), int16_t(W)});         // window extent
    // These records carry no per-pixel alpha, so blocks are built with the half-alpha cut and
    // written as 24-bit.
    for (const Block& b : Blocks(img, false)) {
        QByteArray info, bits;
        Dib(img, b, false, info, bits);
        // META_STRETCHDIB: SRCCOPY, RGB colours, whole bitmap to the block's place.
        record(0x0F43, {int16_t(0x0020), int16_t(0x00CC), 0, int16_t(b.h), int16_t(b.w), 0, 0,
                        int16_t(b.h), int16_t(b.w), int16_t(b.y), int16_t(b.x)},
               info + bits);
    }
    record(0x0000, {});
    // Both sizes count from the standard header, leaving out the placeable header in front of it.
    o.SetU32(header + 6, uint32_t((o.bytes.size() - header) / 2));
    o.SetU32(header + 12, maxRecord);
    return o.bytes;
}

} // namespace metafile
