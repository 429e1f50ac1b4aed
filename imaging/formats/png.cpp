/*
 * Decodes PNG data into a QImage through libpng, encodes a held picture back to PNG bytes, and
 * converts between PNG pictures and bitmaps. Reading goes through ReadPng: RunRead fills a ReadJob
 * under libpng's setjmp error handling, then the palette is completed, colours are converted to
 * sRGB and the picture is turned upright. Writing goes through EncodePng, which packs and filters
 * rows, compresses them with Deflate and wraps the result in chunks. Both directions share one
 * convention: a single see-through colour travels as a key beside the pixels, while partial
 * transparency lives in the alpha channel or the colour table.
 */
#include "imaging/formats/png.h"
#include "imaging/colourprofile.h"
#include "imaging/largebuffer.h"
#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/pixelbudget.h"
#include "imaging/orientation.h"

#include <QIODevice>
#include <QPainter>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include <png.h>
#include <zlib.h>
#ifdef HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

GRAPHIC_CLASS_IMPL(TPNGObject, nullptr)

namespace {

// ---- reading ----

struct ReadJob {
    // Borrowed, not owned: the bytes must outlive the read, and the pointer is of no use once
    // ReadPng has returned.
    const QByteArray* data = nullptr;
    // Next byte to hand to libpng. It never passes the data's size, which keeps the subtraction in
    // ReadFromJob from wrapping.
    size_t pos = 0;
    // Results.
    QImage image;
    // The file's bits per index for a palette picture, 8 for everything else, even when the file
    // holds 16-bit samples.
    int bitDepth = 8;
    bool grayscale = false;
    // The one see-through colour of a grey or truecolour file, clNone otherwise. Palette pictures
    // leave it unset; their transparency is in the colour table.
    TColor key = clNone;
    // EXIF orientation, where 1 means upright; it stays 1 when the file carries no EXIF chunk.
    int orientation = 1;
    // Pointers into image's scan lines. Kept here rather than in RunRead's frame, so that a
    // longjmp cannot skip the vector's destructor.
    std::vector<png_bytep> rows;
    QByteArray icc;         // the colours' profile: embedded, or built from gAMA and cHRM
    char message[256] = {};
    // Holds what CheckPixelBudget threw, so that ReadPng can rethrow it with its own type after
    // libpng's structures are freed.
    std::exception_ptr budgetError;
};

void ReadFromJob(png_structp png, png_bytep out, size_t length)
{
    // libpng asks for exact amounts, so a request past the end is an error and not a short read.
    // png_error does not return, which is why the copy below needs no else.
    auto* job = static_cast<ReadJob*>(png_get_io_ptr(png));
    size_t size = size_t(job->data->size());
    if (length > size - job->pos)
        png_error(png, "the file ends early");
    memcpy(out, job->data->constData() + job->pos, length);
    job->pos += length;
}

void ReadError(png_structp png, png_const_charp message)
{
    // Runs inside libpng, which requires that this handler never return. The text goes into a
    // fixed buffer, cut to 255 characters, because the jump back to RunRead would skip the
    // destructor of a string object.
    auto* job = static_cast<ReadJob*>(png_get_error_ptr(png));
    snprintf(job->message, sizeof job->message, "%s", message ? message : "unknown error");
    png_longjmp(png, 1);
}

// Warnings are dropped; without a handler of our own libpng would print them to stderr.
void ReadWarning(png_structp, png_const_charp) {}

// libpng allocates and clears the length a chunk header claims before it finds the data
// short, so a damaged length costs gigabytes: every chunk but the image data (read in
// pieces) must fit in what follows its header.
bool ChunkLengthsFit(const QByteArray& d)
{
    // Walks the chunk headers from just after the 8-byte signature. Positions are 64-bit, so
    // adding a 32-bit length cannot overflow.
    const auto* p = reinterpret_cast<const uchar*>(d.constData());
    int64_t at = 8;
    while (at + 8 <= d.size()) {
        const int64_t length = qFromBigEndian<quint32>(p + at);
        const bool imageData = std::memcmp(p + at + 4, "IDAT", 4) == 0;
        // The 12 bytes are the length field, the type and the CRC. With 100 bytes left from the
        // header on, a chunk may claim at most 88.
        if (!imageData && length + 12 > d.size() - at)
            return false;
        if (std::memcmp(p + at + 4, "IEND", 4) == 0)
            break;
        // An overlong IDAT may carry the position past the end; the loop then stops with true, and
        // ReadFromJob reports the shortage when libpng gets there.
        at += length + 12;
    }
    return true;
}

// An embedded profile wins; an sRGB chunk means nothing to convert; otherwise the gamma
// and chromaticities, where given, describe the colours.
void ReadColourDescription(png_structp png, png_infop info, ReadJob& job)
{
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (png_get_iCCP(png, info, &name, &compression, &profile, &length) && profile && length > 0) {
        // A profile above the limit is ignored, yet the function still returns, so gAMA and cHRM
        // are not consulted in its place.
        if (length <= png_uint_32(colourprofile::kMaxProfileBytes))
            job.icc = QByteArray(reinterpret_cast<const char*>(profile), qsizetype(length));
        return;
    }
    if (png_get_valid(png, info, PNG_INFO_sRGB))
        return;
    double gamma = 0;
    double c[8];
    const bool hasGamma = png_get_gAMA(png, info, &gamma) != 0;
    const bool hasChroma = png_get_cHRM(png, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7]) != 0;
    // Either chunk alone is enough: a gamma of 0 or a null chroma pointer tells the profile
    // builder which half was absent.
    if (hasGamma || hasChroma)
        job.icc = colourprofile::ProfileFromGammaChroma(hasGamma ? gamma : 0, hasChroma ? c : nullptr);
}

// Runs libpng on job.data. Only plain data live in this frame, so a longjmp out of the
// library leaves nothing behind; the results sit in the job.
bool RunRead(ReadJob& job)
{
    if (job.data->size() < 8 || png_sig_cmp(reinterpret_cast<png_const_bytep>(job.data->constData()), 0, 8) != 0) {
        snprintf(job.message, sizeof job.message, "not a PNG file");
        return false;
    }
    if (!ChunkLengthsFit(*job.data)) {
        snprintf(job.message, sizeof job.message, "a chunk is longer than the data left");
        return false;
    }
    // The job is passed as the error pointer, which is how ReadError finds its message buffer;
    // ReadFromJob gets the same job through png_set_read_fn.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &job, ReadError, ReadWarning);
    if (!png) {
        snprintf(job.message, sizeof job.message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        snprintf(job.message, sizeof job.message, "out of memory");
        return false;
    }
    // Every png_error raised below lands here with the message already stored. Neither png nor
    // info is reassigned after this point, so their values are still defined after the jump.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &job, ReadFromJob);
    // Decompressed text and profiles stay within what the data could plausibly carry.
    png_set_chunk_malloc_max(png, png_alloc_size_t(std::max<qsizetype>(job.data->size(), 1 << 20)));
    png_read_info(png, info);
    ReadColourDescription(png, info, job);

    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colorType, &interlace, nullptr, nullptr);
    // Checked before any pixel memory is allocated, at the depth the image will really have: 8
    // bits for palette pictures, 32 for the rest. The exception is caught so that the read
    // structure can be destroyed first.
    try {
        CheckPixelBudget(width, height, colorType == PNG_COLOR_TYPE_PALETTE ? 8 : 32);
    } catch (...) {
        job.budgetError = std::current_exception();
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }

    const bool palette = colorType == PNG_COLOR_TYPE_PALETTE;
    const bool hasTrns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    bool alpha = (colorType & PNG_COLOR_MASK_ALPHA) != 0;
    job.grayscale = (colorType & PNG_COLOR_MASK_COLOR) == 0;
    // The palette depth is remembered so that the picture can be written back at the same depth;
    // the pixels themselves are widened to a byte each.
    job.bitDepth = palette ? depth : 8;
    QImage::Format format;
    if (palette) {
        // Spreads packed 1, 2 and 4-bit indices to one per byte without scaling them, as Indexed8
        // expects.
        if (depth < 8)
            png_set_packing(png);
        format = QImage::Format_Indexed8;
    } else {
        if (hasTrns) {
            png_bytep transAlpha = nullptr;
            int transCount = 0;
            png_color_16p transColor = nullptr;
            png_get_tRNS(png, info, &transAlpha, &transCount, &transColor);
            // An 8-bit key stays a key; a 16-bit one cannot be told apart after the
            // reduction to 8 bits, so it only survives as alpha.
            if (depth <= 8 && transColor) {
                if (job.grayscale) {
                    // Scales the key as libpng scales the samples, so the two still match: a 4-bit
                    // grey of 5 becomes 5 * 255 / 15 = 85.
                    int g = (transColor->gray & ((1 << depth) - 1)) * 255 / ((1 << depth) - 1);
                    job.key = RgbToColor(qRgb(g, g, g));
                } else {
                    job.key = RgbToColor(qRgb(transColor->red & 0xFF, transColor->green & 0xFF, transColor->blue & 0xFF));
                }
            }
            // Matching pixels get alpha 0 but keep their colour. EncodePng relies on that when it
            // writes the key back as a transparency chunk without an alpha channel.
            png_set_tRNS_to_alpha(png);
            alpha = true;
        }
        if (depth == 16)
            png_set_strip_16(png);
        // Grey is widened to three equal channels so that all pictures without a palette share one
        // 32-bit layout; job.grayscale remembers that one channel is enough when writing.
        if (job.grayscale) {
            if (depth < 8)
                png_set_expand_gray_1_2_4_to_8(png);
            png_set_gray_to_rgb(png);
        }
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        // Qt's 32-bit pixels are blue, green, red, alpha in memory.
        png_set_bgr(png);
        // Format_RGB32 wants its unused byte to be 0xFF, so opaque pictures get a filler there.
        if (!alpha)
            png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
#else
        if (alpha)
            png_set_swap_alpha(png);
        else
            png_set_filler(png, 0xFF, PNG_FILLER_BEFORE);
#endif
        format = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    }
    // Lets png_read_image run all the passes of an interlaced file over the same rows. This and
    // the transformations above must be set before png_read_update_info, which fixes the output
    // layout.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    size_t rowBytes = png_get_rowbytes(png, info);
    // libpng writes straight into the image, so a row must have exactly the size the format
    // implies: at width 10, 10 bytes with a palette and 40 without. Anything else could run past a
    // scan line.
    size_t expected = palette ? size_t(width) : size_t(width) * 4;
    if (rowBytes != expected)
        png_error(png, "unexpected row layout");

    job.image = NewLargeImage(int(width), int(height), format);
    if (job.image.isNull())
        png_error(png, "out of memory for the picture");
    // From here until the read ends the image must not be copied and modified or replaced, since
    // these pointers refer to its present buffer.
    job.rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        job.rows[y] = job.image.scanLine(int(y));

    if (palette) {
        png_colorp entries = nullptr;
        int count = 0;
        if (!png_get_PLTE(png, info, &entries, &count) || count <= 0)
            png_error(png, "palette missing");
        // The transparency chunk may list fewer entries than the palette; those it leaves out are
        // opaque. With 4 colours and 2 alphas, entries 2 and 3 get 255.
        png_bytep transAlpha = nullptr;
        int transCount = 0;
        if (hasTrns)
            png_get_tRNS(png, info, &transAlpha, &transCount, nullptr);
        // This vector lives only inside the block and is gone before the next libpng call that can
        // jump out of the function.
        QVector<QRgb> table(count);
        for (int i = 0; i < count; ++i)
            table[i] = qRgba(entries[i].red, entries[i].green, entries[i].blue,
                             transAlpha && i < transCount ? transAlpha[i] : 255);
        job.image.setColorTable(table);
    }

    // An error in the middle of the pixel data fails the whole read; ReadPng throws and the rows
    // decoded so far are discarded.
    png_read_image(png, job.rows.data());
    // The EXIF chunk may follow the picture data.
    png_read_end(png, info);
#ifdef PNG_eXIf_SUPPORTED
    png_uint_32 exifSize = 0;
    png_bytep exif = nullptr;
    if (png_get_eXIf_1(png, info, &exifSize, &exif) && exif)
        job.orientation = ExifOrientation(exif, exifSize);
#endif
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Entries past the palette's end are drawn black (opaque), so an index that points
// nowhere cannot reach past the colour table.
void CoverPaletteIndices(QImage& image)
{
    QVector<QRgb> table = image.colorTable();
    // Starting at 0 gives even an empty table one entry. An index of 9 with 4 colours appends six
    // blacks, entries 4 to 9; byte indices keep the table within 256.
    int highest = 0;
    for (int y = 0; y < image.height(); ++y) {
        const uchar* row = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x)
            highest = std::max<int>(highest, row[x]);
    }
    if (highest >= table.size()) {
        while (table.size() <= highest)
            table.append(qRgb(0, 0, 0));
        image.setColorTable(table);
    }
}

// The one colour that is fully see-through while everything else is opaque, or none.
TColor SingleTransparentEntry(const QVector<QRgb>& table)
{
    // Any partly transparent entry rules a key out. Several fully clear entries are accepted if
    // they share one colour, since a single key still describes them.
    TColor key = clNone;
    for (QRgb c : table) {
        int a = qAlpha(c);
        if (a == 255)
            continue;
        if (a != 0)
            return clNone;
        TColor here = RgbToColor(c);
        if (key != clNone && key != here)
            return clNone;
        key = here;
    }
    return key;
}

// Each channel of a converted grey rounds on its own and may stray by a level; the
// picture stays grey (and is written back as grey).
void KeepGrey(QImage& image)
{
    for (int y = 0; y < image.height(); ++y) {
        // Copies green over red and blue. It steps 4 bytes a pixel, which holds because palette
        // files never count as grayscale in RunRead.
        uchar* p = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, p += 4)
            p[0] = p[2] = p[1];
    }
}

// Turns the failure kinds of RunRead into exceptions and finishes the picture after a success. The
// palette is completed before the colour conversion, and the turning comes last.
ReadJob ReadPng(const QByteArray& data)
{
    ReadJob job;
    job.data = &data;
    if (!RunRead(job)) {
        // A budget failure keeps its original exception type, so callers can tell it from damaged
        // data.
        if (job.budgetError)
            std::rethrow_exception(job.budgetError);
        throw EInvalidGraphic(QStringLiteral("PNG error: %1").arg(QString::fromLatin1(job.message)));
    }
    // The row pointers go stale as soon as one of the steps below replaces the pixels.
    job.rows.clear();
    if (job.image.format() == QImage::Format_Indexed8)
        CoverPaletteIndices(job.image);
    if (colourprofile::ConvertToSrgb(job.image, job.icc)) {
        if (job.grayscale)
            KeepGrey(job.image);
        // Converted, other colours may meet the key's: the alpha channel alone says what
        // is see-through.
        job.key = clNone;
    }
    job.image = OrientedImage(job.image, job.orientation);
    return job;
}

// ---- writing ----

void PutU32(QByteArray& out, quint32 v)
{
    char b[4];
    qToBigEndian(v, b);
    out.append(b, 4);
}

void PutChunk(QByteArray& out, const char type[4], const char* data, qsizetype length)
{
    // The length counts the data alone, while the CRC covers the type and the data. Hence start is
    // taken after the length has been written.
    PutU32(out, quint32(length));
    qsizetype start = out.size();
    out.append(type, 4);
    if (length > 0)
        out.append(data, length);
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(out.constData() + start), uInt(length + 4));
    PutU32(out, quint32(crc));
}

// Predicts a byte from its left (a), upper (b) and upper-left (c) neighbours, taking the one
// nearest to a + b - c. Ties go to a, then b, and a decoder must break them the same way. With a =
// 10, b = 20, c = 15 the estimate is 15, so c is chosen.
inline uchar Paeth(int a, int b, int c)
{
    int p = a + b - c;
    int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return uchar(a);
    return uchar(pb <= pc ? b : c);
}

// Reads each byte as a signed difference and adds the magnitudes: 3 counts as 3 and 250 as 6.
// Small sums suggest a row that compresses well.
inline uint32_t SignedSum(const uchar* p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += p[i] < 128 ? p[i] : 256 - p[i];
    return sum;
}

// Picks each row's filter by the smallest sum of absolute signed bytes, the usual
// heuristic, and writes filter byte plus filtered row to out.
void FilterRow(const uchar* raw, const uchar* prev, size_t n, int bpp, uchar* out, uchar* scratch)
{
    // The candidates are Sub, Up, Average and Paeth, PNG filter types 1 to 4, so a type is its
    // index plus one. scratch must hold 4 * n bytes.
    uchar* cand[4] = {scratch, scratch + n, scratch + 2 * n, scratch + 3 * n};
    size_t i = 0;
    // The first pixel has no left neighbour; PNG takes the missing bytes as zero, which leaves
    // half the byte above for Average.
    for (; i < size_t(bpp) && i < n; ++i) {
        cand[0][i] = raw[i];
        cand[1][i] = uchar(raw[i] - prev[i]);
        cand[2][i] = uchar(raw[i] - (prev[i] >> 1));
        cand[3][i] = uchar(raw[i] - prev[i]); // Paeth with a = c = 0 picks b
    }
    for (; i < n; ++i) {
        // Worked out in int so that a + b keeps its ninth bit: 200 and 100 average to 150. Only
        // the difference wraps modulo 256, and the decoder's addition undoes that.
        int a = raw[i - bpp], b = prev[i], c = prev[i - bpp];
        cand[0][i] = uchar(raw[i] - a);
        cand[1][i] = uchar(raw[i] - b);
        cand[2][i] = uchar(raw[i] - ((a + b) >> 1));
        cand[3][i] = uchar(raw[i] - Paeth(a, b, c));
    }
    // The unfiltered row sets the mark, and only a strictly smaller sum replaces it, so ties go to
    // the lower filter type.
    uint32_t best = SignedSum(raw, n);
    int bestFilter = 0;
    for (int f = 0; f < 4; ++f) {
        uint32_t s = SignedSum(cand[f], n);
        if (s < best) {
            best = s;
            bestFilter = f + 1;
        }
    }
    out[0] = uchar(bestFilter);
    memcpy(out + 1, bestFilter == 0 ? raw : cand[bestFilter - 1], n);
}

// Returns a complete zlib stream, as IDAT requires, from either library. The filtered flag matters
// only to zlib, which picks its strategy by it.
QByteArray Deflate(const QByteArray& raw, int level, bool filtered)
{
#ifdef HAVE_LIBDEFLATE
    if (libdeflate_compressor* c = libdeflate_alloc_compressor(level)) {
        QByteArray out;
        out.resize(qsizetype(libdeflate_zlib_compress_bound(c, size_t(raw.size()))));
        size_t n = libdeflate_zlib_compress(c, raw.constData(), size_t(raw.size()), out.data(), size_t(out.size()));
        libdeflate_free_compressor(c);
        // A result of 0 means that libdeflate produced nothing; the code then falls through to
        // zlib, as it also does when no compressor could be allocated.
        if (n > 0) {
            out.resize(qsizetype(n));
            return out;
        }
    }
#endif
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, 15, 8, filtered ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK)
        throw EInvalidGraphic(QStringLiteral("PNG error: cannot start compression"));
    QByteArray out;
    // Sized once for the worst case that zlib states; the loop does not grow the buffer, and the
    // unused tail is cut off at the end.
    out.resize(qsizetype(deflateBound(&zs, uLong(raw.size()))));
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.constData()));
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    // Fed in pieces so sizes beyond zlib's 32-bit counters work.
    qsizetype inLeft = raw.size(), outLeft = out.size();
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        uInt inChunk = uInt(std::min<qsizetype>(inLeft, 1 << 30));
        uInt outChunk = uInt(std::min<qsizetype>(outLeft, 1 << 30));
        zs.avail_in = inChunk;
        zs.avail_out = outChunk;
        // Z_FINISH is given only when the piece holds all the remaining input, so 2.5 GiB is first
        // fed with Z_NO_FLUSH. zlib advances next_in and next_out itself; only the two counts are
        // renewed each round.
        rc = deflate(&zs, inChunk == inLeft ? Z_FINISH : Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
            deflateEnd(&zs);
            throw EInvalidGraphic(QStringLiteral("PNG error: compression failed"));
        }
        // zlib leaves in avail_in and avail_out what it did not use, so the difference is what
        // this round consumed and produced.
        inLeft -= inChunk - zs.avail_in;
        outLeft -= outChunk - zs.avail_out;
    }
    out.resize(out.size() - outLeft);
    deflateEnd(&zs);
    return out;
}

// How pixels are stored in the file. colorType is PNG's own code: 0 grey, 2 RGB, 3 palette, 4 grey
// with alpha, 6 RGB with alpha. The defaults describe plain truecolour.
struct WriteLayout {
    int colorType = 2;
    int depth = 8;
    int channels = 3;
};

// Builds the whole file in memory: choose a layout, pack and filter each row, compress, then write
// the chunks. Apart from Indexed8 and BGR888, the image is read as 32-bit QRgb pixels, so other
// formats must be converted beforehand.
QByteArray EncodePng(const QImage& image, int paletteDepth, bool grayscale, TColor key, int level)
{
    const int w = image.width(), h = image.height();
    WriteLayout lay;
    QVector<QRgb> table;
    const bool indexed = image.format() == QImage::Format_Indexed8;
    // With a key set, an ARGB32 picture is written without alpha and the key goes into a
    // transparency chunk. This works only while the see-through pixels still hold the key's
    // colour.
    const bool alpha = image.format() == QImage::Format_ARGB32 && key == clNone;
    if (indexed) {
        table = image.colorTable();
        lay.colorType = 3;
        lay.channels = 1;
        lay.depth = paletteDepth;
        // PNG allows at most 2^depth palette entries, so the depth doubles until the table fits: 5
        // colours at depth 1 go to 2 and then 4.
        while (lay.depth < 8 && table.size() > (1 << lay.depth))
            lay.depth *= 2;
        if (table.size() > 256)
            table.resize(256);
    } else if (grayscale) {
        lay.colorType = alpha ? 4 : 0;
        lay.channels = alpha ? 2 : 1;
    } else {
        lay.colorType = alpha ? 6 : 2;
        lay.channels = alpha ? 4 : 3;
    }
    // Rounds up to whole bytes: 10 one-bit pixels take (10 + 7) / 8 = 2.
    const size_t rowBytes = (size_t(w) * size_t(lay.channels) * size_t(lay.depth) + 7) / 8;
    // Filters look back by whole bytes, and at least one even when a pixel is smaller than that.
    const int bpp = std::max(1, lay.channels * lay.depth / 8);
    // Palette and sub-byte images deflate best unfiltered; others get per-row filters.
    const bool filter = !indexed && lay.depth >= 8;

    QByteArray raw;
    raw.resize(qsizetype(rowBytes + 1) * h);
    // prev starts as zeros because PNG filters the first row as if a blank row lay above it.
    std::vector<uchar> row(rowBytes), prev(rowBytes, 0), scratch(filter ? rowBytes * 4 : 0);
    const bool bgr888 = image.format() == QImage::Format_BGR888;
    for (int y = 0; y < h; ++y) {
        const uchar* src = image.constScanLine(y);
        uchar* d = row.data();
        if (indexed) {
            if (lay.depth == 8) {
                memcpy(d, src, rowBytes);
            } else {
                // The row buffer is reused and the indices are ORed in, so the bits of the
                // previous row must go first.
                memset(d, 0, rowBytes);
                const int perByte = 8 / lay.depth;
                for (int x = 0; x < w; ++x) {
                    // The leftmost pixel takes the highest bits. At depth 2, x = 5 falls in byte 1
                    // with shift 8 - 2 * 2 = 4.
                    int shift = 8 - lay.depth * (x % perByte + 1);
                    d[x / perByte] |= uchar((src[x] & ((1 << lay.depth) - 1)) << shift);
                }
            }
        } else if (bgr888) {
            // BGR888 stores blue first, while PNG wants red first. For grey, one channel stands
            // for all three.
            for (int x = 0; x < w; ++x, src += 3) {
                if (grayscale) {
                    *d++ = src[2];
                } else {
                    d[0] = src[2];
                    d[1] = src[1];
                    d[2] = src[0];
                    d += 3;
                }
            }
        } else {
            const QRgb* p = reinterpret_cast<const QRgb*>(src);
            switch (lay.colorType) {
            case 0:
                for (int x = 0; x < w; ++x)
                    d[x] = uchar(qRed(p[x]));
                break;
            case 4:
                for (int x = 0; x < w; ++x) {
                    d[2 * x] = uchar(qRed(p[x]));
                    d[2 * x + 1] = uchar(qAlpha(p[x]));
                }
                break;
            case 2:
                for (int x = 0; x < w; ++x, d += 3) {
                    d[0] = uchar(qRed(p[x]));
                    d[1] = uchar(qGreen(p[x]));
                    d[2] = uchar(qBlue(p[x]));
                }
                break;
            default:
                for (int x = 0; x < w; ++x, d += 4) {
                    d[0] = uchar(qRed(p[x]));
                    d[1] = uchar(qGreen(p[x]));
                    d[2] = uchar(qBlue(p[x]));
                    d[3] = uchar(qAlpha(p[x]));
                }
                break;
            }
        }
        uchar* out = reinterpret_cast<uchar*>(raw.data()) + size_t(y) * (rowBytes + 1);
        if (filter) {
            FilterRow(row.data(), prev.data(), rowBytes, bpp, out, scratch.data());
            // Filters predict from the unfiltered row above, so the raw row is kept as prev. The
            // other buffer becomes the next row and is overwritten in full.
            std::swap(row, prev);
        } else {
            out[0] = 0;
            memcpy(out + 1, row.data(), rowBytes);
        }
    }
    QByteArray compressed = Deflate(raw, level, filter);
    // Frees the uncompressed rows before the file is assembled, which lowers the peak memory for
    // large pictures.
    raw = QByteArray();

    QByteArray file;
    file.reserve(compressed.size() + 1024 + table.size() * 4);
    file.append("\x89PNG\r\n\x1a\n", 8);
    char ihdr[13];
    qToBigEndian(quint32(w), ihdr);
    qToBigEndian(quint32(h), ihdr + 4);
    ihdr[8] = char(lay.depth);
    ihdr[9] = char(lay.colorType);
    // Compression method, filter method and interlace method: 0 is the standard choice for the
    // first two and means no interlacing for the third.
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    PutChunk(file, "IHDR", ihdr, 13);
    // PNG requires the palette first, then the transparency chunk, then the image data, so the
    // order of these calls matters.
    if (indexed) {
        QByteArray plte;
        int lastTranslucent = -1;
        for (int i = 0; i < table.size(); ++i) {
            plte.append(char(qRed(table[i])));
            plte.append(char(qGreen(table[i])));
            plte.append(char(qBlue(table[i])));
            if (qAlpha(table[i]) != 255)
                lastTranslucent = i;
        }
        PutChunk(file, "PLTE", plte.constData(), plte.size());
        // Opaque entries at the end of the table are left out, as readers take missing alphas for
        // 255. Alphas 255, 0, 255, 255 are written as 255, 0.
        if (lastTranslucent >= 0) {
            QByteArray trns;
            for (int i = 0; i <= lastTranslucent; ++i)
                trns.append(char(qAlpha(table[i])));
            PutChunk(file, "tRNS", trns.constData(), trns.size());
        }
    } else if (key != clNone) {
        QRgb k = ColorToRgb(key);
        // The chunk holds 16-bit big-endian samples even for 8-bit pictures, hence the zero high
        // bytes. Grey uses only the first pair.
        char trns[6] = {0, char(qRed(k)), 0, char(qGreen(k)), 0, char(qBlue(k))};
        PutChunk(file, "tRNS", trns, grayscale ? 2 : 6);
    }
    // IDAT in pieces of 1 MiB, well inside every reader's chunk limits.
    constexpr qsizetype kIdatPiece = qsizetype(1) << 20;
    for (qsizetype at = 0; at < compressed.size(); at += kIdatPiece)
        PutChunk(file, "IDAT", compressed.constData() + at, std::min(kIdatPiece, compressed.size() - at));
    if (compressed.isEmpty())
        PutChunk(file, "IDAT", nullptr, 0);
    PutChunk(file, "IEND", nullptr, 0);
    return file;
}

} // namespace

// Drops the key, depth and orientation of the job; transparency reaches the caller only through
// the alpha channel or the colour table.
QImage DecodePngImage(const QByteArray& data) { return ReadPng(data).image; }

QVector<QRgb> TPNGObject::Palette() const
{
    if (image_.format() == QImage::Format_Indexed8)
        return image_.colorTable();
    return {};
}

// Out-of-range levels are pulled to the nearest end, so 12 becomes 9 and -3 becomes 0.
void TPNGObject::SetCompressionLevel(int level) { compressionLevel_ = std::clamp(level, 0, 9); }

void TPNGObject::SaveToStream(QIODevice& stream) const
{
    if (Empty())
        throw EInvalidGraphic(QStringLiteral("Cannot write an empty PNG picture"));
    // The file is complete in memory before the first write, so an encoding failure leaves the
    // stream untouched. A palette picture passes no key because EncodePng takes its transparency
    // from the colour table.
    QByteArray bytes = EncodePng(image_, bitDepth_, grayscale_,
                                 image_.format() == QImage::Format_Indexed8 ? clNone : transparentColor_,
                                 compressionLevel_);
    if (stream.write(bytes) != bytes.size())
        throw EFCreateError(QStringLiteral("Stream write error"));
}

void TPNGObject::Draw(QPainter& painter, const QRectF& target) const
{
    if (Empty())
        return;
    painter.drawImage(target, image_, QRectF(image_.rect()));
}

void TPNGObject::ReadData(const QByteArray& data, const QString& fileName)
{
    Q_UNUSED(fileName);
    // ReadPng throws before any member is assigned, so failed data leave the present picture as it
    // was. The compression level is not touched either way.
    ReadJob job = ReadPng(data);
    image_ = std::move(job.image);
    bitDepth_ = job.bitDepth;
    grayscale_ = job.grayscale;
    if (image_.format() == QImage::Format_Indexed8)
        transparentColor_ = SingleTransparentEntry(image_.colorTable());
    else
        transparentColor_ = job.key;
    // Any ARGB32 picture raises the flag, even if all its pixels turn out opaque; a palette
    // picture needs at least one entry that is not.
    bool translucent = image_.format() == QImage::Format_ARGB32;
    if (image_.format() == QImage::Format_Indexed8)
        for (QRgb c : image_.colorTable())
            translucent = translucent || qAlpha(c) != 255;
    SetTransparentFlag(translucent);
}

bool TPNGObject::AssignFrom(const TGraphic& source)
{
    if (source.InheritsFrom(TPNGObject::StaticClass())) {
        // The level is a setting of this object and not part of the picture, so it is put back
        // after the copy of the whole object.
        int level = compressionLevel_;
        *this = static_cast<const TPNGObject&>(source);
        compressionLevel_ = level;
        return true;
    }
    if (!source.InheritsFrom(TBitmap::StaticClass()))
        return false;
    const auto& bitmap = static_cast<const TBitmap&>(source);
    if (bitmap.Empty()) {
        image_ = QImage();
        bitDepth_ = 8;
        grayscale_ = false;
        transparentColor_ = clNone;
        SetTransparentFlag(false);
        return true;
    }
    const QImage& src = bitmap.Image();
    const int bits = BitsPerPixel(bitmap.PixelFormat());
    const TColor key = bitmap.Transparent() ? bitmap.TransparentColor() : clNone;
    QImage pixels;
    int depth = 8;
    // A 15-bit bitmap is stored as 16 bits a pixel: truecolour like the 16-bit one.
    if (bits <= 8) {
        CheckPixelBudget(src.width(), src.height(), 8);
        pixels = src.format() == QImage::Format_Indexed8 ? src : src.convertToFormat(QImage::Format_Indexed8);
        depth = bits == 1 ? 1 : bits == 4 ? 4 : 8;
        QVector<QRgb> table = pixels.colorTable();
        // Entries of the key's colour get alpha 0 and all the others become opaque, whatever alpha
        // they had. Entries that CoverPaletteIndices appends afterwards are opaque too.
        for (QRgb& c : table)
            c = (key != clNone && (c & 0xFFFFFFu) == (ColorToRgb(key) & 0xFFFFFFu)) ? (c & 0xFFFFFFu) : (c | 0xFF000000u);
        pixels.setColorTable(table);
        CoverPaletteIndices(pixels);
    } else if (key != clNone) {
        // The key colour is drawn see-through; keep its pixels' colour for writing.
        CheckPixelBudget(src.width(), src.height(), 32);
        // The detour through RGB32 discards the source's fourth byte, so each pixel starts opaque
        // and only those matching the key become see-through below.
        pixels = src.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32);
        const QRgb k = ColorToRgb(key) & 0xFFFFFFu;
        for (int y = 0; y < pixels.height(); ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(pixels.scanLine(y));
            for (int x = 0; x < pixels.width(); ++x)
                if ((row[x] & 0xFFFFFFu) == k)
                    row[x] = k;
        }
    } else if (src.format() == QImage::Format_BGR888) {
        // No budget check is needed, as nothing new is allocated. The picture then holds BGR888,
        // which EncodePng handles in a branch of its own.
        pixels = src; // shared, written as it is
    } else if (src.format() == QImage::Format_ARGB32) {
        // The fourth byte of a 32-bit bitmap is not alpha for the PNG: truecolour only.
        CheckPixelBudget(src.width(), src.height(), 32);
        // The copy keeps the edits below away from the bitmap's own pixels.
        pixels = src.copy();
        pixels.reinterpretAsFormat(QImage::Format_RGB32);
        for (int y = 0; y < pixels.height(); ++y) {
            QRgb* row = reinterpret_cast<QRgb*>(pixels.scanLine(y));
            for (int x = 0; x < pixels.width(); ++x)
                row[x] |= 0xFF000000u;
        }
    } else {
        CheckPixelBudget(src.width(), src.height(), 32);
        pixels = src.convertToFormat(QImage::Format_RGB32);
    }
    if (pixels.isNull())
        throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(src.width()).arg(src.height()));
    // Members change only after the conversion has succeeded. Grayscale is cleared, so a grey
    // bitmap is written with a palette or as truecolour.
    image_ = pixels;
    bitDepth_ = depth;
    grayscale_ = false;
    transparentColor_ = key;
    SetTransparentFlag(key != clNone);
    return true;
}

bool TPNGObject::AssignTo(TGraphic& dest) const
{
    if (!dest.InheritsFrom(TBitmap::StaticClass()))
        return false;
    auto& bitmap = static_cast<TBitmap&>(dest);
    // Cleared up front for all the paths below; only the translucent one sets it again.
    bitmap.SetAlphaDefined(false);
    if (Empty()) {
        bitmap.SetImage(QImage(), TPixelFormat::pf24bit);
        bitmap.SetTransparent(false);
        return true;
    }
    const bool indexed = image_.format() == QImage::Format_Indexed8;
    // A picture with a single key does not count as translucent, since a bitmap can express that
    // by its transparent colour. A palette with partial alpha, or with several different clear
    // colours, has no key and becomes 32-bit.
    bool translucent = image_.format() == QImage::Format_ARGB32 && transparentColor_ == clNone;
    if (indexed && transparentColor_ == clNone)
        for (QRgb c : image_.colorTable())
            translucent = translucent || qAlpha(c) != 255;
    if (translucent) {
        // Partial transparency has no bitmap counterpart but an alpha channel.
        bitmap.SetImage(image_.convertToFormat(QImage::Format_ARGB32), TPixelFormat::pf32bit);
        bitmap.SetAlphaDefined(true);
        bitmap.SetTransparent(false);
        return true;
    }
    if (indexed) {
        QImage opaque = image_;
        QVector<QRgb> table = opaque.colorTable();
        // The clear entries become opaque because the bitmap gets its transparency from the key
        // colour set at the end.
        for (QRgb& c : table)
            c |= 0xFF000000u;
        opaque.setColorTable(table);
        if (bitDepth_ == 1 && table.size() <= 2) {
            QImage mono(opaque.width(), opaque.height(), QImage::Format_Mono);
            if (mono.isNull())
                throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(Width()).arg(Height()));
            // A one-colour palette is filled up with white, as a mono image needs two entries.
            mono.setColorTable(table.size() == 2 ? table : QVector<QRgb>{table.value(0), qRgb(255, 255, 255)});
            for (int y = 0; y < opaque.height(); ++y) {
                const uchar* s = opaque.constScanLine(y);
                uchar* d = mono.scanLine(y);
                // A new QImage is not cleared, and the loop only sets bits, so the row must start
                // at zero.
                memset(d, 0, size_t(mono.bytesPerLine()));
                // Mono packs eight pixels a byte from the highest bit down: x = 10 sets 0x20 in
                // byte 1.
                for (int x = 0; x < opaque.width(); ++x)
                    if (s[x])
                        d[x >> 3] |= uchar(0x80 >> (x & 7));
            }
            bitmap.SetImage(mono, TPixelFormat::pf1bit);
        } else {
            // Bitmaps get no 2-bit format here, so 2-bit pictures become 4-bit ones. A table of
            // more than 16 colours forces 8 bits whatever the depth says.
            bitmap.SetImage(opaque, bitDepth_ <= 4 && table.size() <= 16 ? TPixelFormat::pf4bit : TPixelFormat::pf8bit);
        }
    } else {
        bitmap.SetImage(image_, TPixelFormat::pf24bit);
    }
    if (transparentColor_ != clNone) {
        bitmap.SetTransparentColor(transparentColor_);
        bitmap.SetTransparent(true);
    } else {
        bitmap.SetTransparentMode(TTransparentMode::tmAuto);
        bitmap.SetTransparent(false);
    }
    return true;
}

std::unique_ptr<TPNGObject> BitmapToPNG(const TBitmap* bitmap, int compressionLevel)
{
    if (!bitmap)
        return nullptr;
    auto png = std::make_unique<TPNGObject>();
    // The level survives the assignment because AssignFrom leaves compressionLevel_ alone when it
    // takes over a bitmap.
    png->SetCompressionLevel(compressionLevel);
    png->Assign(*bitmap);
    return png;
}

void SaveAsPNG(const TBitmap* bitmap, const QString& fileName)
{
    if (!bitmap)
        return;
    BitmapToPNG(bitmap, 8)->SaveToFile(fileName);
}
