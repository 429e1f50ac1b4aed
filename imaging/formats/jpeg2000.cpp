/*
 * Decodes JPEG 2000 data, boxed or as a bare codestream, into bitmaps, and encodes bitmaps as JP2,
 * both through OpenJPEG and memory streams. On reading, the declared picture and tile sizes are
 * checked before the library sees the data; the decoded components are then scaled to 8 bits and
 * combined into grey, colour or colour-with-alpha rows. On writing, the rows are split into
 * component planes, and quality becomes a compression ratio unless the picture is lossless.
 * Failures surface as exceptions, with the library's objects held by a guard and its error texts
 * gathered through callbacks. The descriptor at the end offers reading and writing to the format
 * list.
 */
#include "imaging/formats/jpeg2000.h"
#include "imaging/formats/readerkit.h"
#include "imaging/largebuffer.h"
#include "imaging/errors.h"
#include "imaging/pixelbudget.h"
#include "imaging/formats/formatlist.h"
#include "imaging/bitmap.h"

#include <QIODevice>
#include <QPainter>
#include <QThread>
#include <QtEndian>

#include <openjpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

GRAPHIC_CLASS_IMPL(TJpeg2000Bitmap, TBitmap::StaticClass())

namespace {

const unsigned char kJp2Signature[12] = {0x00, 0x00, 0x00, 0x0C, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A};
// Used twice: to recognise a bare codestream, and to confirm that the content of a jp2c box really
// starts with one before its sizes are read.
const unsigned char kCodestreamSignature[4] = {0xFF, 0x4F, 0xFF, 0x51};

// OpenJPEG reports through callbacks; collect the errors so none reach stderr and the
// first one can explain a failure.
struct Messages {
    QString errors;
};

void CollectError(const char* msg, void* client)
{
    // OpenJPEG hands back the pointer given to InstallHandlers; texts are joined with "; " in the
    // order reported, so the first cause stays in front.
    auto* m = static_cast<Messages*>(client);
    if (!m || !msg)
        return;
    QString text = QString::fromUtf8(msg).trimmed();
    if (text.isEmpty())
        return;
    if (!m->errors.isEmpty())
        m->errors += QStringLiteral("; ");
    if (m->errors.size() < 1000)
        m->errors += text;
}

void IgnoreMessage(const char*, void*) {}

void InstallHandlers(opj_codec_t* codec, Messages* messages)
{
    opj_set_error_handler(codec, CollectError, messages);
    opj_set_warning_handler(codec, IgnoreMessage, nullptr);
    opj_set_info_handler(codec, IgnoreMessage, nullptr);
}

// Below this many pixels a decode takes a few milliseconds, less than starting threads.
constexpr uint64_t kThreadedPixels = 256 * 256;

// With one processor, or a library built without thread support, the codec is left alone and works
// on the calling thread.
void UseThreads(opj_codec_t* codec)
{
    int n = QThread::idealThreadCount();
    if (opj_has_thread_support() && n > 1)
        opj_codec_set_threads(codec, n);
}

// ---- reading from memory ----

struct MemoryReader {
    const unsigned char* data;
    OPJ_UINT64 size;
    OPJ_UINT64 pos;
};

// Copies as much as is left and signals the end with -1, the value OpenJPEG expects there. With 10
// bytes left and 64 KB asked for, the first call returns 10 and the next returns -1.
OPJ_SIZE_T ReadProc(void* buffer, OPJ_SIZE_T bytes, void* user)
{
    auto* r = static_cast<MemoryReader*>(user);
    if (r->pos >= r->size)
        return OPJ_SIZE_T(-1);
    OPJ_UINT64 n = std::min<OPJ_UINT64>(bytes, r->size - r->pos);
    memcpy(buffer, r->data + r->pos, size_t(n));
    r->pos += n;
    return OPJ_SIZE_T(n);
}

// Returns the distance really moved. Going forward stops at the end: at 90 of 100 bytes, a skip of
// 20 moves 10 and returns 10. Going back past the start fails and leaves the position alone.
OPJ_OFF_T SkipProc(OPJ_OFF_T bytes, void* user)
{
    auto* r = static_cast<MemoryReader*>(user);
    if (bytes < 0) {
        OPJ_UINT64 back = OPJ_UINT64(-bytes);
        if (back > r->pos)
            return -1;
        r->pos -= back;
        return bytes;
    }
    // The inner minimum keeps the unsigned subtraction from wrapping should the position ever lie
    // past the end.
    OPJ_UINT64 n = std::min<OPJ_UINT64>(OPJ_UINT64(bytes), r->size - std::min(r->pos, r->size));
    r->pos += n;
    return OPJ_OFF_T(n);
}

// Seeking exactly to the end is allowed; the next read then reports the end of the data.
OPJ_BOOL SeekProc(OPJ_OFF_T to, void* user)
{
    auto* r = static_cast<MemoryReader*>(user);
    if (to < 0 || OPJ_UINT64(to) > r->size)
        return OPJ_FALSE;
    r->pos = OPJ_UINT64(to);
    return OPJ_TRUE;
}

// ---- writing to memory ----

struct MemoryWriter {
    std::vector<unsigned char> bytes;
    // Kept apart from the vector's size because the library goes back to fill in lengths it learns
    // only later. The size marks the furthest byte reached, the position only where the next write
    // lands.
    size_t pos = 0;
};

// Overwrites what lies under the position and grows the vector only past its end: 8 bytes written
// at 40 of 100 replace bytes 40 to 47 and the size stays 100.
OPJ_SIZE_T WriteProc(void* buffer, OPJ_SIZE_T n, void* user)
{
    auto* w = static_cast<MemoryWriter*>(user);
    if (w->pos + n > w->bytes.size())
        w->bytes.resize(w->pos + n);
    memcpy(w->bytes.data() + w->pos, buffer, n);
    w->pos += n;
    return n;
}

// Moves either way. Skipping past the end extends the data with zero bytes, so the vector is never
// shorter than the position and later writes stay inside it.
OPJ_OFF_T WriteSkipProc(OPJ_OFF_T n, void* user)
{
    auto* w = static_cast<MemoryWriter*>(user);
    if (n < 0 && OPJ_UINT64(-n) > w->pos)
        return -1;
    w->pos = size_t(OPJ_OFF_T(w->pos) + n);
    if (w->pos > w->bytes.size())
        w->bytes.resize(w->pos);
    return n;
}

OPJ_BOOL WriteSeekProc(OPJ_OFF_T to, void* user)
{
    auto* w = static_cast<MemoryWriter*>(user);
    if (to < 0)
        return OPJ_FALSE;
    w->pos = size_t(to);
    if (w->pos > w->bytes.size())
        w->bytes.resize(w->pos);
    return OPJ_TRUE;
}

// Releases OpenJPEG's objects on every path.
struct CodecGuard {
    opj_codec_t* codec = nullptr;
    opj_stream_t* stream = nullptr;
    opj_image_t* image = nullptr;
    // Null members are passed over, so a function may release one early as long as it also clears
    // the pointer.
    ~CodecGuard()
    {
        if (image)
            opj_image_destroy(image);
        if (stream)
            opj_stream_destroy(stream);
        if (codec)
            opj_destroy_codec(codec);
    }
};

// Appends whatever the library reported to our own reason, so the text can read "invalid header"
// followed by the library's explanation in brackets.
[[noreturn]] void DecodeFailure(const QString& what, const Messages& m)
{
    QString text = QStringLiteral("JPEG 2000 image could not be decoded: %1").arg(what);
    if (!m.errors.isEmpty())
        text += QStringLiteral(" (%1)").arg(m.errors);
    throw EInvalidGraphic(text);
}

// Maps a component's samples to 8 bits; a table for the usual precisions.
class SampleScaler {
public:
    // The precision is held to 1..31 so that the shifts below are defined and the largest value is
    // at least 1, which keeps the divisions valid.
    SampleScaler(int prec, bool sgnd) : prec_(std::clamp(prec, 1, 31)), sgnd_(sgnd)
    {
        max_ = (int64_t(1) << prec_) - 1;
        // Signed samples are moved up by half the range: at 8 bits, -128 becomes 0 and 127 becomes
        // 255.
        offset_ = sgnd_ ? (int64_t(1) << (prec_ - 1)) : 0;
        // A 16-bit table takes 64 KB; wider samples would need far larger ones, so they are
        // computed one by one. Half the divisor is added to round to nearest: at 12 bits, 2048
        // gives (2048 * 255 + 2047) / 4095 = 128.
        if (prec_ <= 16) {
            table_.resize(size_t(max_ + 1));
            for (int64_t v = 0; v <= max_; ++v)
                table_[size_t(v)] = uchar((v * 255 + max_ / 2) / max_);
        }
    }
    uchar operator()(OPJ_INT32 raw) const
    {
        int64_t v = int64_t(raw) + offset_;
        // Decoded samples may fall outside the nominal range; without the clamp they would index
        // outside the table.
        v = std::clamp<int64_t>(v, 0, max_);
        if (!table_.empty())
            return table_[size_t(v)];
        return uchar((v * 255 + max_ / 2) / max_);
    }

private:
    int prec_;
    bool sgnd_;
    int64_t max_, offset_;
    std::vector<uchar> table_;
};

// Rounds before clamping, so 255.6 becomes 256 and then 255, and -3.2 becomes 0.
inline uchar Clamp8(double v) { return uchar(std::clamp(std::lround(v), 0L, 255L)); }

// The image layout and the format go together: Indexed8 with pf8bit, BGR888 with pf24bit, ARGB32
// with pf32bit. Only the last has alpha set.
struct DecodedPicture {
    QImage image;
    TPixelFormat format = TPixelFormat::pf24bit;
    bool alpha = false;
};

// OpenJPEG sets up every tile while reading the header, so a few bytes declaring a huge
// picture or millions of tiles cost seconds and gigabytes before its size can be checked.
// The image and tile size marker is read here first; anything it cannot make sense of is
// left to OpenJPEG to refuse. Returns the declared pixel count, or 0 when unknown.
uint64_t CheckCodestreamSize(const unsigned char* bytes, uint64_t size, bool jp2)
{
    uint64_t at = 0, end = size;
    if (jp2) {
        // The codestream is the content of the top-level "jp2c" box.
        bool found = false;
        while (at + 8 <= size) {
            // A box starts with a 32-bit big-endian length that counts its own header, then a
            // four-letter type. Length 1 means a 64-bit length follows the type; length 0 means
            // the box runs to the end of the data.
            uint64_t length = qFromBigEndian<quint32>(bytes + at), header = 8;
            if (length == 1) {
                if (at + 16 > size)
                    return 0;
                length = qFromBigEndian<quint64>(bytes + at + 8);
                header = 16;
            } else if (length == 0) {
                length = size - at;
            }
            // A length shorter than the header could stop the walk from advancing. Comparing with
            // the bytes left, rather than adding to the position, avoids overflow with huge 64-bit
            // lengths.
            if (length < header || length > size - at)
                return 0;
            if (memcmp(bytes + at + 4, "jp2c", 4) == 0) {
                end = at + length;
                at += header;
                found = true;
                break;
            }
            at += length;
        }
        if (!found)
            return 0;
    }
    // SOC, SIZ, Lsiz, Rsiz, then eight 32-bit sizes.
    if (end - at < 4 + 2 + 2 + 2 + 32 || memcmp(bytes + at, kCodestreamSignature, 4) != 0)
        return 0;
    // Skips the two markers and the two 16-bit fields, two bytes each, to reach the first 32-bit
    // size.
    const unsigned char* p = bytes + at + 8;
    auto at32 = [p](int offset) { return uint64_t(qFromBigEndian<quint32>(p + offset)); };
    // The first pair gives the picture's far edges on the reference grid, not its width and
    // height: an edge of 1000 with an offset of 200 means 800 columns. Tile size and tile origin
    // follow the picture offset.
    const uint64_t xsiz = at32(0), ysiz = at32(4), xo = at32(8), yo = at32(12), xt = at32(16), yt = at32(20),
                   xto = at32(24), yto = at32(28);
    uint64_t pixels = 0;
    if (xsiz > xo && ysiz > yo) {
        CheckPixelBudget(int64_t(xsiz - xo), int64_t(ysiz - yo), 32);
        // Both factors are below 2^32, so the product fits 64 bits.
        pixels = (xsiz - xo) * (ysiz - yo);
    }
    // Besides leaving impossible tile layouts to OpenJPEG, this rules out a division by zero and a
    // wrapped subtraction in the tile counts below.
    if (xt == 0 || yt == 0 || xto > xo || yto > yo || xsiz <= xto || ysiz <= yto)
        return pixels;
    // A tile's index is a 16-bit number below 65535.
    const uint64_t across = (xsiz - xto + xt - 1) / xt, down = (ysiz - yto + yt - 1) / yt;
    // The counts are rounded up, since a partly covered tile is still a tile: 1000 columns with
    // tiles 256 wide give (1000 + 255) / 256 = 4.
    if (across > 65535 || down > 65535 || across * down > 65535)
        throw EInvalidGraphic(QStringLiteral("JPEG 2000 codestream with %1 x %2 tiles (at most 65535)").arg(across).arg(down));
    // OpenJPEG keeps about 10 KB for every tile from the header on: tens of thousands of
    // one-pixel tiles cost more than half a gigabyte and seconds before any pixel. Many
    // tiles must each be large enough that this stays small beside their pixels.
    // A tile counts only as far as it overlaps the picture.
    constexpr uint64_t kManyTiles = 1024, kSmallTile = 32 * 32;
    // Without the minimum, a 5000 x 1 picture cut into tiles 1 wide and 65536 high would seem to
    // have large tiles, though each covers a single pixel.
    const uint64_t tileWidth = std::min(xt, xsiz - xto), tileHeight = std::min(yt, ysiz - yto);
    // For example, 1600 x 1600 in 16 x 16 tiles makes 10000 tiles of 256 pixels and is refused; in
    // 32 x 32 tiles it makes 2500 of 1024 pixels and passes.
    if (across * down > kManyTiles && tileWidth * tileHeight < kSmallTile)
        throw EInvalidGraphic(QStringLiteral("JPEG 2000 codestream with %1 x %2 tiles of only %3 x %4 pixels")
                                  .arg(across).arg(down).arg(tileWidth).arg(tileHeight));
    return pixels;
}

// The leading bytes alone choose the decoder. The order of calls matters: handlers, parameters,
// strict mode and threads are set before the header is read, and the picture is checked again from
// the header before any samples are decoded.
DecodedPicture DecodeJpeg2000(const QByteArray& data)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.constData());
    OPJ_CODEC_FORMAT codecFormat;
    if (data.size() >= 12 && memcmp(bytes, kJp2Signature, 12) == 0)
        codecFormat = OPJ_CODEC_JP2;
    else if (data.size() >= 4 && memcmp(bytes, kCodestreamSignature, 4) == 0)
        codecFormat = OPJ_CODEC_J2K;
    else
        throw EInvalidGraphic(QStringLiteral("Not a JPEG 2000 file (neither a JP2 signature nor a codestream marker)"));
    const uint64_t declaredPixels = CheckCodestreamSize(bytes, uint64_t(data.size()), codecFormat == OPJ_CODEC_JP2);

    Messages messages;
    CodecGuard g;
    g.codec = opj_create_decompress(codecFormat);
    if (!g.codec)
        DecodeFailure(QStringLiteral("no decoder"), messages);
    InstallHandlers(g.codec, &messages);
    opj_dparameters_t params;
    opj_set_default_decoder_parameters(&params);
    if (!opj_setup_decoder(g.codec, &params))
        DecodeFailure(QStringLiteral("decoder set-up failed"), messages);
    // A truncated codestream is an error, not a partly decoded picture.
    opj_decoder_set_strict_mode(g.codec, OPJ_TRUE);
    // Threads must be set before the header is read, so the size declared up front decides.
    if (declaredPixels == 0 || declaredPixels >= kThreadedPixels)
        UseThreads(g.codec);

    // The reader only points into data, which therefore has to stay unchanged until decoding ends.
    MemoryReader reader{bytes, OPJ_UINT64(data.size()), 0};
    g.stream = opj_stream_create(64 * 1024, OPJ_TRUE);
    if (!g.stream)
        DecodeFailure(QStringLiteral("no stream"), messages);
    opj_stream_set_read_function(g.stream, ReadProc);
    opj_stream_set_skip_function(g.stream, SkipProc);
    opj_stream_set_seek_function(g.stream, SeekProc);
    opj_stream_set_user_data(g.stream, &reader, nullptr);
    // Tells the library how many bytes there are, so it can check declared lengths against what
    // remains.
    opj_stream_set_user_data_length(g.stream, OPJ_UINT64(data.size()));

    if (!opj_read_header(g.stream, g.codec, &g.image) || !g.image)
        DecodeFailure(QStringLiteral("invalid header"), messages);

    opj_image_t* img = g.image;
    // The far edges are exclusive and the fields unsigned, so this must come before the
    // subtractions.
    if (img->x1 <= img->x0 || img->y1 <= img->y0)
        DecodeFailure(QStringLiteral("empty picture area"), messages);
    int64_t width = int64_t(img->x1) - img->x0, height = int64_t(img->y1) - img->y0;
    int numComps = int(img->numcomps);
    if (numComps < 1 || numComps > 4)
        throw EInvalidGraphic(QStringLiteral("JPEG 2000 images with %1 components are not supported").arg(numComps));
    for (int c = 0; c < numComps; ++c)
        if (img->comps[c].dx == 0 || img->comps[c].dy == 0 || img->comps[c].prec == 0 || img->comps[c].prec > 31)
            DecodeFailure(QStringLiteral("invalid component parameters"), messages);
    // The picture, and the decoder's own 32-bit sample planes, must fit before decoding.
    CheckPixelBudget(width, height, 32);
    // Each component takes a 32-bit plane: four components cost 128 bits per pixel, four times the
    // finished picture.
    CheckPixelBudget(width, height, 32 * numComps);

    if (!opj_decode(g.codec, g.stream, img) || !opj_end_decompress(g.codec, g.stream))
        DecodeFailure(QStringLiteral("corrupt or truncated data"), messages);

    // OpenJPEG has applied palettes and channel definitions; alpha is flagged per component.
    numComps = int(img->numcomps);
    // Checked again because applying a palette can change the count: one component of indices may
    // have become three of colour.
    if (numComps < 1 || numComps > 4)
        throw EInvalidGraphic(QStringLiteral("JPEG 2000 images with %1 components are not supported").arg(numComps));
    for (int c = 0; c < numComps; ++c) {
        const opj_image_comp_t& comp = img->comps[c];
        if (!comp.data || comp.w == 0 || comp.h == 0 || comp.dx == 0 || comp.dy == 0)
            DecodeFailure(QStringLiteral("component %1 has no samples").arg(c), messages);
    }

    const int w = int(width), h = int(height);
    // Four components mean CMYK only when the file says so; otherwise the fourth is taken as
    // alpha. Two components are grey with alpha. The component count decides this, not the
    // library's alpha flag.
    const bool cmyk = img->color_space == OPJ_CLRSPC_CMYK && numComps == 4;
    const bool ycc = img->color_space == OPJ_CLRSPC_SYCC && numComps >= 3;
    bool grey = numComps <= 2;
    bool alpha = (numComps == 2 || numComps == 4) && !cmyk;

    // Column and row index of each component's sample for every output pixel
    // (nearest sample: upsampling of subsampled chroma).
    struct Plane {
        // Points into the library's image, so the planes are usable only while the guard holds it.
        const OPJ_INT32* data;
        int stride;
        std::vector<int> col, row;
        SampleScaler scale;
    };
    std::vector<Plane> planes;
    planes.reserve(size_t(numComps));
    for (int c = 0; c < numComps; ++c) {
        const opj_image_comp_t& comp = img->comps[c];
        Plane p{comp.data, int(comp.w), std::vector<int>(size_t(w)), std::vector<int>(size_t(h)),
                SampleScaler(int(comp.prec), comp.sgnd != 0)};
        for (int x = 0; x < w; ++x) {
            // With a step of 2 and no offset, columns 0 to 5 use samples 0, 0, 1, 1, 2, 2. With
            // the picture starting at 1, the component starts at 1 too, and the first column gives
            // 0 - 1 = -1, hence the signed arithmetic and the clamp.
            int64_t idx = int64_t((img->x0 + uint32_t(x)) / comp.dx) - int64_t(comp.x0);
            p.col[size_t(x)] = int(std::clamp<int64_t>(idx, 0, int64_t(comp.w) - 1));
        }
        for (int y = 0; y < h; ++y) {
            int64_t idx = int64_t((img->y0 + uint32_t(y)) / comp.dy) - int64_t(comp.y0);
            p.row[size_t(y)] = int(std::clamp<int64_t>(idx, 0, int64_t(comp.h) - 1));
        }
        planes.push_back(std::move(p));
    }
    auto sample = [&](int c, int x, int y) -> uchar {
        const Plane& p = planes[size_t(c)];
        return p.scale(p.data[size_t(p.row[size_t(y)]) * size_t(p.stride) + size_t(p.col[size_t(x)])]);
    };

    DecodedPicture out;
    if (grey && !alpha) {
        QImage image = NewLargeImage(w, h, QImage::Format_Indexed8);
        if (image.isNull())
            throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(w).arg(h));
        // Entry i is grey level i, so the scaled samples can be stored directly as palette
        // indices.
        QVector<QRgb> ramp(256);
        for (int i = 0; i < 256; ++i)
            ramp[i] = qRgb(i, i, i);
        image.setColorTable(ramp);
        for (int y = 0; y < h; ++y) {
            uchar* row = image.scanLine(y);
            for (int x = 0; x < w; ++x)
                row[x] = sample(0, x, y);
        }
        out.image = image;
        out.format = TPixelFormat::pf8bit;
        return out;
    }

    QImage image = NewLargeImage(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    if (image.isNull())
        throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(w).arg(h));
    for (int y = 0; y < h; ++y) {
        uchar* row = image.scanLine(y);
        for (int x = 0; x < w; ++x) {
            uchar r, gr, b, a = 255;
            if (grey) {
                r = gr = b = sample(0, x, y);
                a = sample(1, x, y);
            } else if (cmyk) {
                // Samples are ink amounts, 0 being none. Cyan 55 with black 55 leaves 200 * 200 /
                // 255 = 156 of red.
                int k = sample(3, x, y);
                r = uchar((255 - sample(0, x, y)) * (255 - k) / 255);
                gr = uchar((255 - sample(1, x, y)) * (255 - k) / 255);
                b = uchar((255 - sample(2, x, y)) * (255 - k) / 255);
            } else if (ycc) {
                // Full-range YCbCr with the colour differences centred on 128. Luma 100, Cb 128
                // and Cr 228 give red 240, green 29 and blue 100.
                double yy = sample(0, x, y), cb = sample(1, x, y) - 128.0, cr = sample(2, x, y) - 128.0;
                r = Clamp8(yy + 1.402 * cr);
                gr = Clamp8(yy - 0.344136 * cb - 0.714136 * cr);
                b = Clamp8(yy + 1.772 * cb);
            } else {
                r = sample(0, x, y);
                gr = sample(1, x, y);
                b = sample(2, x, y);
            }
            // Grey pictures already took their alpha from the second component; the fourth exists
            // only for colour.
            if (alpha && !grey)
                a = sample(3, x, y);
            if (alpha) {
                reinterpret_cast<QRgb*>(row)[x] = qRgba(r, gr, b, a);
            } else {
                row[3 * x] = b;
                row[3 * x + 1] = gr;
                row[3 * x + 2] = r;
            }
        }
    }
    out.image = image;
    out.format = alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit;
    out.alpha = alpha;
    return out;
}

// Expects rows already in BGR888, or ARGB32 when withAlpha is set, because pixels are read by byte
// position. A null or empty image throws.
QByteArray EncodeJpeg2000(const QImage& source, bool withAlpha, bool lossless, int quality)
{
    const int w = source.width(), h = source.height();
    const int n = withAlpha ? 4 : 3;
    const char* createFailed = "Failed to create JPEG 2000 image struct for saving";
    if (source.isNull() || w <= 0 || h <= 0)
        throw EInvalidGraphic(QString::fromLatin1(createFailed));

    std::vector<opj_image_cmptparm_t> parms(static_cast<size_t>(n));
    for (auto& p : parms) {
        // Zeroing also puts each component's origin at 0, matching the image origin set below.
        memset(&p, 0, sizeof p);
        p.dx = p.dy = 1;
        p.w = OPJ_UINT32(w);
        p.h = OPJ_UINT32(h);
        p.prec = 8;
        p.sgnd = 0;
    }
    CodecGuard g;
    g.image = opj_image_create(OPJ_UINT32(n), parms.data(), OPJ_CLRSPC_SRGB);
    if (!g.image)
        throw EInvalidGraphic(QString::fromLatin1(createFailed));
    opj_image_t* img = g.image;
    img->x0 = img->y0 = 0;
    img->x1 = OPJ_UINT32(w);
    img->y1 = OPJ_UINT32(h);
    // Marks the fourth component as opacity rather than a further colour.
    if (withAlpha)
        img->comps[3].alpha = 1;

    // Rows are blue-green-red(-fourth byte); components are red, green, blue(, fourth).
    OPJ_INT32* red = img->comps[0].data;
    OPJ_INT32* green = img->comps[1].data;
    OPJ_INT32* blue = img->comps[2].data;
    OPJ_INT32* fourth = withAlpha ? img->comps[3].data : nullptr;
    const int step = withAlpha ? 4 : 3;
    for (int y = 0; y < h; ++y) {
        const uchar* row = source.constScanLine(y);
        // Widened before multiplying, so the index of a row in a large picture does not overflow
        // an int.
        size_t base = size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            const uchar* px = row + x * step;
            blue[base + x] = px[0];
            green[base + x] = px[1];
            red[base + x] = px[2];
            if (fourth)
                fourth[base + x] = px[3];
        }
    }

    opj_cparameters_t params;
    opj_set_default_encoder_parameters(&params);
    // A single quality layer, its size steered by the rate in tcp_rates[0].
    params.tcp_numlayers = 1;
    params.cp_disto_alloc = 1;
    // Six resolution levels, fewer when the picture is too small for them.
    int levels = 6;
    // Each level halves the picture, and the shorter side must keep at least one pixel at the
    // smallest. A side of 32 keeps all six (32 >> 5 = 1); a side of 10 ends at four (10 >> 3 = 1).
    while (levels > 1 && (std::min(w, h) >> (levels - 1)) < 1)
        --levels;
    params.numresolution = levels;
    // Applies the colour transform to the first three components, which is why they are stored in
    // the order red, green, blue.
    params.tcp_mct = 1;
    if (lossless) {
        // Lossless needs the reversible wavelet as well as rate 0, which tells the library not to
        // discard anything.
        params.irreversible = 0;
        params.tcp_rates[0] = 0;
    } else {
        params.irreversible = 1;
        params.tcp_rates[0] = float(Jpeg2000TargetRatio(w, h, n, quality));
    }

    Messages messages;
    auto failed = []() { throw EInvalidGraphic(QStringLiteral("JPEG 2000 image encoding failed")); };
    g.codec = opj_create_compress(OPJ_CODEC_JP2);
    if (!g.codec)
        failed();
    InstallHandlers(g.codec, &messages);
    if (!opj_setup_encoder(g.codec, &params, img))
        failed();
    // For encoding, threads are set after the encoder's set-up and before compression starts.
    UseThreads(g.codec);

    MemoryWriter writer;
    // A starting guess of a quarter of the raw size, to spare reallocations; WriteProc grows the
    // buffer when it is not enough.
    writer.bytes.reserve(size_t(w) * size_t(h) * size_t(n) / 4 + 4096);
    g.stream = opj_stream_create(1 << 20, OPJ_FALSE);
    if (!g.stream)
        failed();
    opj_stream_set_write_function(g.stream, WriteProc);
    opj_stream_set_skip_function(g.stream, WriteSkipProc);
    opj_stream_set_seek_function(g.stream, WriteSeekProc);
    opj_stream_set_user_data(g.stream, &writer, nullptr);

    if (!opj_start_compress(g.codec, img, g.stream) || !opj_encode(g.codec, g.stream) ||
        !opj_end_compress(g.codec, g.stream))
        failed();
    // Release the stream first: it flushes what it still buffers.
    opj_stream_destroy(g.stream);
    // Cleared so that the guard does not destroy the stream a second time.
    g.stream = nullptr;
    // Takes the full size rather than the writer's position, which may have been moved back to
    // fill in a length.
    return QByteArray(reinterpret_cast<const char*>(writer.bytes.data()), qsizetype(writer.bytes.size()));
}

} // namespace

// The divisor is a target size in bytes: a share of the raw samples set by quality, plus a fixed
// allowance. For 1000 x 1000 with 3 components at quality 90, q is 25, the target is 480000 + 834
// bytes and the ratio about 6.2. At quality 100, q is 15 and the ratio about 2.2. As q never drops
// below 15, the division is valid.
double Jpeg2000TargetRatio(int width, int height, int components, int quality)
{
    quality = std::clamp(quality, 1, 100);
    double s = double(width) * double(height) * double(components);
    double q = 115.0 - quality;
    return s / (s * 100.0 / (q * q) + 550.0 + 142.0 * (components - 1));
}

void TJpeg2000Bitmap::SetQuality(int q) { quality_ = std::clamp(q, 1, 100); }

void TJpeg2000Bitmap::ReadData(const QByteArray& data, const QString&)
{
    DecodedPicture decoded = DecodeJpeg2000(data);
    // Built aside, then moved in: a failure leaves this picture as it was.
    CopyBitmap(readerkit::MakeBitmap(decoded.image, decoded.format, decoded.alpha));
    SetTransparentFlag(false);
}

// The whole file is encoded in memory first, so an encoding failure writes nothing to the stream.
// An empty picture leaves source null, which the encoder refuses with an exception.
void TJpeg2000Bitmap::SaveToStream(QIODevice& stream) const
{
    QImage source;
    bool withAlpha = PixelFormat() == TPixelFormat::pf32bit;
    if (!Empty())
        source = withAlpha ? Image().convertToFormat(QImage::Format_ARGB32) : Image().convertToFormat(QImage::Format_BGR888);
    QByteArray bytes = EncodeJpeg2000(source, withAlpha, lossless_, quality_);
    if (stream.write(bytes) != bytes.size())
        throw EInvalidGraphic(QStringLiteral("JPEG 2000 image encoding failed"));
}

// The caller owns the result, or gets nullptr without a graphic. Compression happens only when the
// picture is saved; here the settings and pixels are stored.
std::unique_ptr<TJpeg2000Bitmap> GraphicToJPEG2000(const TGraphic* graphic, bool lossless, int quality)
{
    if (!graphic)
        return nullptr;
    auto picture = std::make_unique<TJpeg2000Bitmap>();
    picture->SetLossless(lossless);
    picture->SetQuality(quality);
    if (graphic->InheritsFrom(TBitmap::StaticClass())) {
        // Bitmaps are assigned directly rather than drawn, so they do not pass through the 24-bit
        // canvas that would drop their alpha.
        picture->Assign(*graphic);
        return picture;
    }
    // Any other kind: drawn at its own size onto white, transparent parts left white.
    TBitmap canvas;
    canvas.SetPixelFormat(TPixelFormat::pf24bit);
    canvas.SetSize(graphic->Width(), graphic->Height());
    if (!canvas.Empty())
        canvas.Canvas().Paint([&](QPainter& p) { graphic->DrawChecked(p, QRectF(0, 0, graphic->Width(), graphic->Height())); });
    picture->Assign(canvas);
    return picture;
}

// Saves lossy at quality 90; without a graphic no file is written. The conversion returns nullptr
// only for a null graphic, so its result can be used unchecked here.
void SaveAsJPEG2000(const TGraphic* graphic, const QString& fileName)
{
    if (!graphic)
        return;
    GraphicToJPEG2000(graphic, false, 90)->SaveToFile(fileName);
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
// Fits the descriptor's writer slot, which passes a bitmap and a file name.
void WriteJpeg2000File(const TBitmap* bitmap, const QString& fileName) { SaveAsJPEG2000(bitmap, fileName); }
constexpr FormatDescriptor::Mime kMimeTypes[] = {
    {"image/jp2", ".jp2"},
    {"image/x-jp2-codestream", ".j2k", FormatDescriptor::kLauncher},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"jpeg2000", &TJpeg2000Bitmap::StaticClass, "input.jp2"},
};
} // namespace

// A const object at namespace scope is otherwise local to its source file; this declaration gives
// it external linkage so the format list can refer to it.
extern const FormatDescriptor kJpeg2000Format;
// Constant initialisation makes the descriptor ready before any dynamic initialiser runs, so it
// does not depend on start-up order. It refers to the arrays above, which live as long as the
// program.
constinit const FormatDescriptor kJpeg2000Format = {
    .name = "jpeg2000",
    .extension = "jp2",
    .fixed = {"jp2 j2k jpc", &TJpeg2000Bitmap::StaticClass},
    .component = {"jp2 j2k jpc", "JPEG 2000 Image", &TJpeg2000Bitmap::StaticClass},
    .mimeTypes = kMimeTypes,
    .writer = {WriteJpeg2000File, nullptr},
    .openFilterLabel = "JPEG2000",
    .harnesses = kHarnesses,
};
