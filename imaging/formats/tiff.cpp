/*
 * Decodes TIFF and raw fax data into an image and encodes a bitmap as TIFF, with libtiff working
 * on memory through the Mem callbacks. DecodeTiff checks signature and directory size on the raw
 * bytes and opens the data; DecodeOpenTiff then picks ReadRgba, which uses libtiff's own RGBA
 * conversion, or ReadSamples, which unpacks the samples itself. Data without a signature may be
 * tried as raw fax, wrapped in a small TIFF first. Messages collects libtiff's errors for the
 * exception text and must outlive the TiffHandle that reports to it. Colour profile and
 * orientation are applied last.
 */
#include "imaging/formats/tiff.h"
#include "imaging/formats/readerkit.h"
#include "imaging/colourprofile.h"
#include "imaging/errors.h"
#include "imaging/pixelbudget.h"
#include "imaging/formats/formatlist.h"
#include "imaging/orientation.h"

#include <QIODevice>
#include <QtEndian>

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <vector>

GRAPHIC_CLASS_IMPL(TTIFFGraphic, TGraphicExGraphic::StaticClass())

namespace {

// ---- messages: libtiff's errors and warnings are collected, never printed ----

struct Messages {
    QString errors;
    int warnings = 0;
    void AddError(const char* module, const char* fmt, va_list ap)
    {
        char buf[512];
        vsnprintf(buf, sizeof buf, fmt, ap);
        // A damaged file can raise an error for each strip, so collecting stops once the text has
        // passed 1000 characters. The test comes before the append, so the last message accepted
        // may carry the text somewhat beyond that.
        if (errors.size() > 1000)
            return;
        if (!errors.isEmpty())
            errors += QStringLiteral("; ");
        QString text = QString::fromLocal8Bit(buf).trimmed();
        if (module && *module)
            text = QString::fromLocal8Bit(module) + QStringLiteral(": ") + text;
        errors += text;
    }
};

// Messages libtiff sends without a handle go to the collector of the current call.
thread_local Messages* currentMessages = nullptr;

// Outside a MessageScope the pointer is null on this thread and the message is dropped.
void GlobalError(const char* module, const char* fmt, va_list ap)
{
    if (currentMessages)
        currentMessages->AddError(module, fmt, ap);
}
void GlobalWarning(const char*, const char*, va_list)
{
    if (currentMessages)
        ++currentMessages->warnings;
}

// user is the Messages object registered in Open. Returning 1 tells libtiff that the message is
// dealt with, so it does not go on to the global handler and get recorded twice.
int HandleError(TIFF*, void* user, const char* module, const char* fmt, va_list ap)
{
    static_cast<Messages*>(user)->AddError(module, fmt, ap);
    return 1;
}
// Warnings are counted without their text; DecodeRawFax compares the counts to choose a bit order.
int HandleWarning(TIFF*, void* user, const char*, const char*, va_list)
{
    ++static_cast<Messages*>(user)->warnings;
    return 1;
}

// The handlers belong to the whole process, so they are set once, even when several threads decode
// their first picture together. The thread-local pointer then sends each message to the right
// collector.
void InstallGlobalHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        TIFFSetErrorHandler(GlobalError);
        TIFFSetWarningHandler(GlobalWarning);
    });
}

// Makes a collector current for this thread and puts the earlier one back at the end, also when an
// exception leaves the block, so scopes can be nested.
struct MessageScope {
    Messages* previous;
    explicit MessageScope(Messages* m) : previous(currentMessages)
    {
        InstallGlobalHandlers();
        currentMessages = m;
    }
    ~MessageScope() { currentMessages = previous; }
};

// ---- memory I/O ----

struct MemoryFile {
    // Borrowed, not owned: the bytes must stay in place until the TIFF is closed.
    const unsigned char* readData = nullptr; // reading
    // A non-null vector switches the callbacks to write mode; readData and size are then ignored.
    std::vector<unsigned char>* out = nullptr; // writing
    uint64_t size = 0;
    // May lie beyond the end after a seek; MemRead then returns 0, and MemWrite extends the
    // vector.
    uint64_t pos = 0;
};

// Hands out what is left when fewer bytes remain than asked for, so libtiff sees a short read at
// the end of the data. In write mode it reads back what has been written so far.
tmsize_t MemRead(thandle_t h, void* buf, tmsize_t n)
{
    auto* f = static_cast<MemoryFile*>(h);
    const unsigned char* src = f->out ? f->out->data() : f->readData;
    uint64_t size = f->out ? f->out->size() : f->size;
    if (n <= 0 || f->pos >= size)
        return 0;
    uint64_t k = std::min<uint64_t>(uint64_t(n), size - f->pos);
    memcpy(buf, src + f->pos, size_t(k));
    f->pos += k;
    return tmsize_t(k);
}

tmsize_t MemWrite(thandle_t h, void* buf, tmsize_t n)
{
    auto* f = static_cast<MemoryFile*>(h);
    if (!f->out || n < 0)
        return -1;
    // Overwrites in place or grows the vector as needed. Writing 8 bytes at position 100 of a
    // 60-byte file gives 108 bytes, with zeros from 60 to 99.
    if (f->pos + uint64_t(n) > f->out->size())
        f->out->resize(size_t(f->pos + uint64_t(n)));
    memcpy(f->out->data() + f->pos, buf, size_t(n));
    f->pos += uint64_t(n);
    return n;
}

toff_t MemSeek(thandle_t h, toff_t off, int whence)
{
    auto* f = static_cast<MemoryFile*>(h);
    uint64_t size = f->out ? f->out->size() : f->size;
    int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? int64_t(f->pos) : int64_t(size);
    // The offset type is unsigned, so a step back of 10 arrives as a huge number; the cast turns
    // it into -10 again. A target before the start is refused and leaves the position as it was.
    int64_t to = base + int64_t(off);
    if (to < 0)
        return toff_t(-1);
    f->pos = uint64_t(to);
    return toff_t(to);
}

// Nothing to release, since the buffers belong to the caller.
int MemClose(thandle_t) { return 0; }

toff_t MemSize(thandle_t h)
{
    auto* f = static_cast<MemoryFile*>(h);
    return f->out ? toff_t(f->out->size()) : toff_t(f->size);
}

int MemMap(thandle_t h, void** base, toff_t* size)
{
    auto* f = static_cast<MemoryFile*>(h);
    // No mapping while writing: the vector may move when it grows, which would leave libtiff with
    // a stale pointer. It falls back on the read and write callbacks instead.
    if (f->out)
        return 0;
    *base = const_cast<unsigned char*>(f->readData);
    *size = toff_t(f->size);
    return 1;
}

void MemUnmap(thandle_t, void*, toff_t) {}

// An open TIFF over memory with its options; closed on every path.
struct TiffHandle {
    TIFF* tif = nullptr;
    // libtiff keeps the address of this member, so a handle must stay where it is and must not be
    // copied once opened; a copy would also close the same TIFF twice.
    MemoryFile file;
    ~TiffHandle()
    {
        // Runs before the members are destroyed, so file is still valid if closing writes out
        // remaining data.
        if (tif)
            TIFFClose(tif);
    }
};

// Fill in h.file before the call, because libtiff reads the header and first directory while
// opening for reading. It also keeps the address of messages, which therefore has to outlive h.
// Failure shows as a null h.tif, which each caller tests.
void Open(TiffHandle& h, const char* mode, Messages& messages)
{
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, HandleError, &messages);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, HandleWarning, &messages);
    // A single allocation inside libtiff (strip buffers, tag arrays) stays bounded.
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(1) << 30);
    h.tif = TIFFClientOpenExt("memory", mode, &h.file, MemRead, MemWrite, MemSeek, MemClose, MemSize,
                              MemMap, MemUnmap, opts);
    TIFFOpenOptionsFree(opts);
}

// Adds the libtiff errors collected so far, so the user sees the cause next to the general
// statement.
[[noreturn]] void Fail(const QString& what, const Messages& m)
{
    QString text = what;
    if (!m.errors.isEmpty())
        text += QStringLiteral(" (%1)").arg(m.errors);
    throw EInvalidGraphic(text);
}

// Limits the directory accepted by DecodeTiff and the number of entries FirstDirectoryShort walks
// through.
constexpr uint64_t kMaxDirectoryEntries = 1000;

// The first directory as the bytes hold it, before libtiff reads it.
struct RawDirectory {
    const uchar* p;
    uint64_t size;
    // The order of the members matters: big is worked out with U16, which already needs p and
    // little. Version number 43 marks BigTIFF, with its 8-byte offsets and counts.
    bool little, big;
    explicit RawDirectory(const QByteArray& d)
        : p(reinterpret_cast<const uchar*>(d.constData())), size(uint64_t(d.size())),
          little(size > 0 && p[0] == 'I'), big(size >= 4 && U16(2) == 43)
    {
    }
    // These three readers do not check bounds; the caller has to make sure that the bytes exist.
    uint16_t U16(uint64_t at) const { return little ? qFromLittleEndian<quint16>(p + at) : qFromBigEndian<quint16>(p + at); }
    uint32_t U32(uint64_t at) const { return little ? qFromLittleEndian<quint32>(p + at) : qFromBigEndian<quint32>(p + at); }
    uint64_t U64(uint64_t at) const { return little ? qFromLittleEndian<quint64>(p + at) : qFromBigEndian<quint64>(p + at); }
    uint64_t CountBytes() const { return big ? 8 : 2; }
    // Where the directory starts, 0 when its count lies outside the data.
    uint64_t Offset() const
    {
        // 16 bytes is the length of a BigTIFF header, so U64(8) stays inside the data, and the
        // subtraction below cannot wrap round.
        if (size < 16)
            return 0;
        const uint64_t at = big ? U64(8) : U32(4);
        // The whole count field must fit: in a classic file of 100 bytes the last offset accepted
        // is 98. Zero serves as the mark for no directory, since the header occupies that place.
        return at <= size - CountBytes() ? at : 0;
    }
    // The number as stored, with no check that so many entries fit into the data.
    uint64_t EntryCount() const
    {
        const uint64_t at = Offset();
        return at == 0 ? 0 : big ? U64(at) : U16(at);
    }
};

// The entry count of the first directory, 0 when it lies outside the data.
uint64_t FirstDirectoryEntryCount(const QByteArray& d) { return RawDirectory(d).EntryCount(); }

// The first value of a tag of the first directory when it is a short stored in its entry,
// else -1, read from the bytes themselves: libtiff may have dropped or replaced it.
int FirstDirectoryShort(const QByteArray& d, uint16_t tag)
{
    const RawDirectory dir(d);
    const uint64_t at = dir.Offset();
    // A classic entry has a 2-byte tag, 2-byte type, 4-byte count and 4-byte value, so the value
    // starts at 8. BigTIFF widens count and value to 8 bytes each: 20 in all, with the value at
    // 12.
    const uint64_t entryBytes = dir.big ? 20 : 12, valueAt = dir.big ? 12 : 8;
    const uint64_t count = std::min<uint64_t>(dir.EntryCount(), kMaxDirectoryEntries);
    for (uint64_t i = 0; at != 0 && i < count; ++i) {
        const uint64_t entry = at + dir.CountBytes() + i * entryBytes;
        if (entry > dir.size - entryBytes)
            break;
        // A short sits at the start of the value field in both byte orders, so one offset serves
        // both. Another type gives -1, as does a tag that is not found.
        if (dir.U16(entry) == tag)
            return dir.U16(entry + 2) == TIFF_SHORT ? dir.U16(entry + valueAt) : -1;
    }
    return -1;
}

// The version number follows the byte order: 42 or 43 comes as the third byte after II and as the
// fourth after MM.
bool HasTiffSignature(const QByteArray& d)
{
    if (d.size() < 8)
        return false;
    const char* p = d.constData();
    return (p[0] == 'I' && p[1] == 'I' && (uchar(p[2]) == 42 || uchar(p[2]) == 43) && p[3] == 0) ||
           (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && (uchar(p[3]) == 42 || uchar(p[3]) == 43));
}

// Turns Qt's null image into an exception. The pixels start uninitialised, so callers have to
// write every one of them.
QImage NewImage(int w, int h, QImage::Format f)
{
    QImage img(w, h, f);
    if (img.isNull())
        throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(w).arg(h));
    return img;
}

// ---- the general case: libtiff's RGBA interface ----

// False (with the reason) when libtiff has no routine for the layout.
bool ReadRgba(TIFF* tif, int w, int h, Messages& messages, DecodedTiff& out, QString& whyNot)
{
    // libtiff expects room for 1024 characters here.
    char emsg[1024] = "";
    TIFFRGBAImage rgba;
    if (!TIFFRGBAImageBegin(&rgba, tif, 1, emsg)) {
        whyNot = QString::fromLocal8Bit(emsg);
        return false;
    }
    // The raster as stored: the orientation is applied afterwards, to every road alike
    // (libtiff's own only mirrors, and never transposes).
    rgba.req_orientation = rgba.orientation;
    const bool alpha = rgba.alpha != 0;
    const uint16_t photometric = rgba.photometric;
    const uint16_t bps = rgba.bitspersample;
    const uint16_t spp = rgba.samplesperpixel;

    // The raster's 32-bit words are A-B-G-R with red lowest: RGBA bytes in memory.
    QImage raster = NewImage(w, h, alpha ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBX8888);
    // libtiff writes w * h words without gaps, so padded rows would shift the picture. The RGBA
    // state is released by hand before Fail throws, because no destructor does it.
    if (raster.bytesPerLine() != qsizetype(w) * 4) {
        TIFFRGBAImageEnd(&rgba);
        Fail(QStringLiteral("TIFF image cannot be read"), messages);
    }
    // The stop flag given to TIFFRGBAImageBegin makes the first decoding error end the read, so a
    // damaged picture is refused rather than returned in part.
    int ok = TIFFRGBAImageGet(&rgba, reinterpret_cast<uint32_t*>(raster.bits()), uint32_t(w), uint32_t(h));
    TIFFRGBAImageEnd(&rgba);
    if (!ok)
        Fail(QStringLiteral("TIFF image data are corrupt or truncated"), messages);

    // The raster holds colours multiplied by alpha; converting to ARGB32 divides them out again.
    if (alpha) {
        out.image = raster.convertToFormat(QImage::Format_ARGB32);
        out.format = TPixelFormat::pf32bit;
        out.alphaDefined = true;
    } else if (spp == 1 && bps == 1 && (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK)) {
        // Bilevel (fax) pages stay 1 bit per pixel.
        QImage mono = NewImage(w, h, QImage::Format_Mono);
        // One table serves both photometrics, because the raster already holds real brightness:
        // white is 255 whichever way the file stores it.
        mono.setColorTable({qRgb(0, 0, 0), qRgb(255, 255, 255)});
        for (int y = 0; y < h; ++y) {
            const uchar* src = raster.constScanLine(y);
            uchar* dst = mono.scanLine(y);
            // The loop sets bits for white pixels and leaves the others alone, so the row has to
            // start at zero.
            memset(dst, 0, size_t(mono.bytesPerLine()));
            // Red, the first of the four bytes, stands for the grey value. The leftmost pixel
            // takes the top bit: x = 10 sets 0x20 in byte 1.
            for (int x = 0; x < w; ++x)
                if (src[4 * x] >= 128)
                    dst[x >> 3] |= uchar(0x80 >> (x & 7));
        }
        out.image = mono;
        out.format = TPixelFormat::pf1bit;
    } else if (spp == 1 && bps <= 8 && (photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK)) {
        // Shallower greys arrive spread over 0 to 255, so a 2-bit value of 1 is stored as 85 and a
        // plain grey ramp fits each depth.
        QImage grey = NewImage(w, h, QImage::Format_Indexed8);
        QVector<QRgb> ramp(256);
        for (int i = 0; i < 256; ++i)
            ramp[i] = qRgb(i, i, i);
        grey.setColorTable(ramp);
        for (int y = 0; y < h; ++y) {
            const uchar* src = raster.constScanLine(y);
            uchar* dst = grey.scanLine(y);
            for (int x = 0; x < w; ++x)
                dst[x] = src[4 * x];
        }
        out.image = grey;
        out.format = TPixelFormat::pf8bit;
    } else if (spp == 1 && bps <= 8 && photometric == PHOTOMETRIC_PALETTE) {
        // Keep the file's palette: every decoded colour is one of its entries.
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        // Palette pictures in strips go to ReadSamples, so this branch serves tiled ones.
        QVector<QRgb> table;
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) && r && g && b) {
            int n = 1 << bps;
            // One entry of 256 or more shows that the map uses the full 16 bits, and the entries
            // are then scaled: 32768 gives 127. Otherwise they are taken as 8-bit values, and 200
            // stays 200.
            bool wide = false;
            for (int i = 0; i < n; ++i)
                if (r[i] >= 256 || g[i] >= 256 || b[i] >= 256)
                    wide = true;
            auto cvt = [wide](uint16_t v) { return wide ? int(uint32_t(v) * 255 / 65535) : int(v); };
            for (int i = 0; i < n; ++i)
                table.append(qRgb(cvt(r[i]), cvt(g[i]), cvt(b[i])));
        }
        QImage rgb = raster.convertToFormat(QImage::Format_RGB32);
        // Finds the nearest table entry for each pixel, without dithering. Where the palette holds
        // a colour twice, the index may differ from the one in the file. Without a table or a
        // result the picture is kept as 24-bit colour.
        QImage indexed = table.isEmpty() ? QImage() : rgb.convertToFormat(QImage::Format_Indexed8, table, Qt::ThresholdDither | Qt::AvoidDither);
        if (!indexed.isNull()) {
            out.image = indexed;
            out.format = bps <= 4 ? TPixelFormat::pf4bit : TPixelFormat::pf8bit;
            if (bps <= 4 && table.size() > 16)
                out.format = TPixelFormat::pf8bit;
        } else {
            out.image = raster.convertToFormat(QImage::Format_BGR888);
            out.format = TPixelFormat::pf24bit;
        }
    } else {
        out.image = raster.convertToFormat(QImage::Format_BGR888);
        out.format = TPixelFormat::pf24bit;
    }
    if (out.image.isNull())
        throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(w).arg(h));
    return true;
}

// ---- strips read sample by sample: depths the RGBA interface refuses (4-bit RGB, 12-bit,
// 32-bit integer, floating point), unassociated alpha kept exact, palette indices kept ----

DecodedTiff ReadSamples(TIFF* tif, int w, int h, const QString& whyNot, Messages& messages)
{
    // Starting values for tags that are missing. Photometric has no default in libtiff, so its
    // absence ends the read below.
    uint16_t bps = 1, spp = 1, photometric = 0, planar = PLANARCONFIG_CONTIG, sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric))
        Fail(QStringLiteral("TIFF image cannot be read: %1").arg(whyNot), messages);
    uint16_t extraCount = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);

    const bool rgb = photometric == PHOTOMETRIC_RGB;
    const bool grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    const bool indexed = photometric == PHOTOMETRIC_PALETTE && bps <= 8 && sampleFormat == SAMPLEFORMAT_UINT;
    const int colourSamples = rgb ? 3 : 1;
    const bool floating = sampleFormat == SAMPLEFORMAT_IEEEFP;
    // Whole-number samples may have any width from 1 to 32 bits; floating-point samples must be 32
    // or 64 bits wide, the two sizes scale can read.
    const bool intOk = (sampleFormat == SAMPLEFORMAT_UINT || sampleFormat == SAMPLEFORMAT_INT) && bps >= 1 && bps <= 32;
    const bool floatOk = floating && (bps == 32 || bps == 64);
    // Tiled pictures are refused because TIFFReadScanline reads strips. whyNot carries the reason
    // the RGBA interface gave, if it was asked.
    if ((!rgb && !grey && !indexed) || spp < colourSamples || spp > 16 || (!intOk && !floatOk) || TIFFIsTiled(tif))
        Fail(QStringLiteral("TIFF image cannot be read: %1").arg(whyNot), messages);
    bool alpha = false;
    // Just the first extra sample can become alpha, and only when the file declares it as such.
    // Other extra samples are skipped when pixels are picked from the line.
    if (!indexed && spp > colourSamples && extraCount > 0 && extraTypes &&
        (extraTypes[0] == EXTRASAMPLE_ASSOCALPHA || extraTypes[0] == EXTRASAMPLE_UNASSALPHA))
        alpha = true;
    const bool premultiplied = alpha && extraTypes[0] == EXTRASAMPLE_ASSOCALPHA;
    const int used = colourSamples + (alpha ? 1 : 0);

    // One 8-bit plane per used sample.
    CheckPixelBudget(w, h, 8 * used + 32);
    std::vector<std::vector<uchar>> planes(size_t(used), std::vector<uchar>(size_t(w) * size_t(h)));
    tmsize_t lineSize = TIFFScanlineSize(tif);
    if (lineSize <= 0)
        Fail(QStringLiteral("TIFF image cannot be read"), messages);
    std::vector<uchar> line(static_cast<size_t>(lineSize));

    // The largest sample value, 4095 for 12 bits. The first branch also covers 64-bit floating
    // point, where shifting by 64 would be undefined.
    const int64_t maxInt = bps >= 32 ? int64_t(0xFFFFFFFF) : (int64_t(1) << bps) - 1;
    // Turns one sample of a decoded line into a byte. index counts samples, not bytes, and libtiff
    // has already put 16, 32 and 64-bit samples into the machine's byte order.
    auto scale = [&](const uchar* buf, int64_t index) -> uchar {
        if (floating) {
            double v = bps == 32 ? double(reinterpret_cast<const float*>(buf)[index]) : reinterpret_cast<const double*>(buf)[index];
            // Written as a negation so that NaN, for which every comparison is false, becomes 0
            // along with negative values. The range 0 to 1 maps to 0 to 255, so 0.5 gives 128.
            if (!(v > 0))
                return 0;
            return v >= 1 ? 255 : uchar(v * 255 + 0.5);
        }
        int64_t v;
        if (bps == 8)
            v = buf[index];
        else if (bps == 16)
            v = reinterpret_cast<const uint16_t*>(buf)[index];
        else if (bps == 32)
            v = reinterpret_cast<const uint32_t*>(buf)[index];
        else {
            // Packed samples, most significant bit first.
            int64_t bit = index * bps;
            v = 0;
            // Samples may straddle bytes: with 12 bits, sample 1 covers bits 12 to 23, the low
            // half of byte 1 and all of byte 2.
            for (int k = 0; k < bps; ++k, ++bit)
                v = (v << 1) | ((buf[bit >> 3] >> (7 - (bit & 7))) & 1);
        }
        // Palette indices must not be scaled, or they would point at other colours.
        if (indexed)
            return uchar(v);
        // Moves the signed range up so that the lowest value becomes black: at 8 bits -128 gives
        // 0, 0 gives 128 and 127 gives 255.
        if (sampleFormat == SAMPLEFORMAT_INT)
            v = (v + (int64_t(1) << (bps - 1))) & maxInt; // two's complement to offset binary
        // Adding half the divisor rounds to nearest: the 12-bit value 2048 gives (522240 + 2047) /
        // 4095 = 128.
        return uchar((v * 255 + maxInt / 2) / maxInt);
    };

    if (planar == PLANARCONFIG_CONTIG) {
        // Makes sure that a line really holds w pixels of all samples, since scale reads without
        // checking bounds.
        if (int64_t(w) * spp * bps > int64_t(lineSize) * 8)
            Fail(QStringLiteral("TIFF image cannot be read"), messages);
        // Rows are read in rising order because compressed strips can only be decoded from their
        // start.
        for (int y = 0; y < h; ++y) {
            if (TIFFReadScanline(tif, line.data(), uint32_t(y), 0) < 0)
                Fail(QStringLiteral("TIFF image data are corrupt or truncated"), messages);
            for (int s = 0; s < used; ++s) {
                int sample = s < colourSamples ? s : colourSamples; // alpha follows the colours
                uchar* dst = planes[size_t(s)].data() + size_t(y) * size_t(w);
                for (int x = 0; x < w; ++x)
                    dst[x] = scale(line.data(), int64_t(x) * spp + sample);
            }
        }
    } else {
        // With separate planes a line holds one sample per pixel, so spp does not enter here.
        if (int64_t(w) * bps > int64_t(lineSize) * 8)
            Fail(QStringLiteral("TIFF image cannot be read"), messages);
        // Plane by plane, so each strip is decoded once.
        for (int s = 0; s < used; ++s) {
            int sample = s < colourSamples ? s : colourSamples;
            for (int y = 0; y < h; ++y) {
                if (TIFFReadScanline(tif, line.data(), uint32_t(y), uint16_t(sample)) < 0)
                    Fail(QStringLiteral("TIFF image data are corrupt or truncated"), messages);
                uchar* dst = planes[size_t(s)].data() + size_t(y) * size_t(w);
                for (int x = 0; x < w; ++x)
                    dst[x] = scale(line.data(), x);
            }
        }
    }

    DecodedTiff out;
    if (indexed) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b) || !r || !g || !b)
            Fail(QStringLiteral("TIFF palette image has no colour map"), messages);
        // The map has one entry for each possible index, so no pixel can point outside the table.
        const int n = 1 << bps;
        // Old writers store 8-bit values in the 16-bit map.
        bool narrow = true;
        // The same test as in ReadRgba: a single entry of 256 or more means a true 16-bit map,
        // where 65280 becomes 254.
        for (int i = 0; i < n; ++i)
            if (r[i] >= 256 || g[i] >= 256 || b[i] >= 256)
                narrow = false;
        auto cvt = [narrow](uint16_t v) { return narrow ? int(v) : int(uint32_t(v) * 255 / 65535); };
        QVector<QRgb> table;
        for (int i = 0; i < n; ++i)
            table.append(qRgb(cvt(r[i]), cvt(g[i]), cvt(b[i])));
        QImage img = NewImage(w, h, QImage::Format_Indexed8);
        img.setColorTable(table);
        for (int y = 0; y < h; ++y)
            memcpy(img.scanLine(y), planes[0].data() + size_t(y) * size_t(w), size_t(w));
        out.image = img;
        // pf4bit names the depth of the picture; the image itself still keeps one index per byte.
        out.format = n <= 16 ? TPixelFormat::pf4bit : TPixelFormat::pf8bit;
        return out;
    }
    const bool invert = photometric == PHOTOMETRIC_MINISWHITE;
    // Plain grey keeps its sample bytes as indices. For min-is-white the ramp is reversed instead
    // of the pixels, so index 0 shows as white.
    if (!rgb && !alpha) {
        QImage img = NewImage(w, h, QImage::Format_Indexed8);
        QVector<QRgb> ramp(256);
        for (int i = 0; i < 256; ++i)
            ramp[i] = invert ? qRgb(255 - i, 255 - i, 255 - i) : qRgb(i, i, i);
        img.setColorTable(ramp);
        for (int y = 0; y < h; ++y)
            memcpy(img.scanLine(y), planes[0].data() + size_t(y) * size_t(w), size_t(w));
        out.image = img;
        out.format = TPixelFormat::pf8bit;
        return out;
    }
    QImage img = NewImage(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    for (int y = 0; y < h; ++y) {
        uchar* row = img.scanLine(y);
        size_t base = size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            int r, g, b;
            if (rgb) {
                r = planes[0][base + x];
                g = planes[1][base + x];
                b = planes[2][base + x];
            } else {
                r = g = b = invert ? 255 - planes[0][base + x] : planes[0][base + x];
            }
            if (alpha) {
                int a = planes[size_t(colourSamples)][base + x];
                // Divides the alpha out: colour 64 at alpha 128 becomes 127. Alpha 0 would divide
                // by zero and 255 changes nothing, so both are left alone. The limit of 255
                // catches colours stored larger than their alpha.
                if (premultiplied && a > 0 && a < 255) {
                    r = std::min(255, r * 255 / a);
                    g = std::min(255, g * 255 / a);
                    b = std::min(255, b * 255 / a);
                }
                reinterpret_cast<QRgb*>(row)[x] = qRgba(r, g, b, a);
            } else {
                row[3 * x] = uchar(b);
                row[3 * x + 1] = uchar(g);
                row[3 * x + 2] = uchar(r);
            }
        }
    }
    out.image = img;
    out.format = alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit;
    out.alphaDefined = alpha;
    return out;
}

// A few stored bytes cannot hold a huge picture: refuse before allocating its pixels when
// even the best case of the compression could not expand the strips or tiles to its size.
void CheckStoredDataCanHold(TIFF* tif, uint32_t w, uint32_t h, uint16_t bps, uint16_t spp, Messages& messages)
{
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
    uint64_t stored = 0;
    const uint32_t pieces = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < pieces && stored < (uint64_t(1) << 40); ++i)
        stored += TIFFGetStrileByteCount(tif, i);
    // A depth or sample count of zero is counted as one, so the size needed does not shrink to
    // nothing.
    const uint64_t bits = uint64_t(w) * h * std::max<uint16_t>(bps, 1) * std::max<uint16_t>(spp, 1);
    uint64_t capacityBits = 0; // what the stored bytes can decode to at most
    // Each factor is the best ratio of the method. PackBits turns 2 bytes into at most 128, hence
    // 64: 1000 stored bytes cover at most 512000 bits, a bilevel picture of 800 x 640.
    switch (compression) {
    case COMPRESSION_NONE: capacityBits = stored * 8; break;
    case COMPRESSION_PACKBITS: capacityBits = stored * 8 * 64; break;
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: capacityBits = stored * 8 * 1032; break;
    // A generous bound: a code takes at least 9 bits and stands for a string no longer than the
    // 4096-entry table.
    case COMPRESSION_LZW: capacityBits = stored * 8 * 4096; break;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4:
        // A row costs at least one bit.
        capacityBits = stored * 8 >= h ? bits : 0;
        break;
    default: return; // no simple bound
    }
    // Short uncompressed strips are padded, as other readers do; a tenth must be there.
    if (compression == COMPRESSION_NONE)
        capacityBits *= 10;
    // With the allowance of ten, an uncompressed 100 x 100 picture of 8-bit grey, which needs
    // 80000 bits, passes with 1000 stored bytes and fails with 999.
    if (capacityBits < bits)
        Fail(QStringLiteral("TIFF image data are corrupt or truncated"), messages);
}

DecodedTiff DecodeOpenTiff(TIFF* tif, Messages& messages)
{
    uint32_t w = 0, h = 0;
    if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h))
        Fail(QStringLiteral("TIFF file has no picture size"), messages);
    if (w == 0 || h == 0)
        Fail(QStringLiteral("TIFF picture has no pixels (%1 x %2)").arg(w).arg(h), messages);
    // Comes before any pixel memory is requested, and counts 32 bits a pixel because the RGBA
    // raster needs them whatever the file's depth.
    CheckPixelBudget(int64_t(w), int64_t(h), 32);

    uint16_t bps = 1, spp = 1, photometric = 0, extraCount = 0;
    uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    CheckStoredDataCanHold(tif, w, h, bps, spp, messages);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetFieldDefaulted(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    const bool unassociatedAlpha = extraCount > 0 && extraTypes && extraTypes[0] == EXTRASAMPLE_UNASSALPHA;
    // libtiff's RGBA interface premultiplies unassociated alpha (losing colour where it is
    // faint) and rounds palettes down: strips of those are read sample by sample.
    if (!TIFFIsTiled(tif) && ((unassociatedAlpha && (photometric == PHOTOMETRIC_RGB || photometric == PHOTOMETRIC_MINISBLACK ||
                                                    photometric == PHOTOMETRIC_MINISWHITE)) ||
                              (photometric == PHOTOMETRIC_PALETTE && spp == 1 && bps <= 8)))
        return ReadSamples(tif, int(w), int(h), QString(), messages);

    char emsg[1024] = "";
    QString whyNot;
    // libtiff's conversion comes first since it also handles tiles and further colour models. If
    // it refuses the layout, its reason goes to ReadSamples for the error text; if it accepts but
    // meets corrupt data, ReadRgba throws and there is no second try.
    if (TIFFRGBAImageOK(tif, emsg)) {
        DecodedTiff out;
        if (ReadRgba(tif, int(w), int(h), messages, out, whyNot))
            return out;
    } else {
        whyNot = QString::fromLocal8Bit(emsg);
    }
    return ReadSamples(tif, int(w), int(h), whyNot, messages);
}

// ---- raw fax: CCITT G3 1-D rows without a TIFF header ----

constexpr int kFaxWidth = 1728;

// Wraps the data in a one-strip TIFF so that libtiff's fax decoder reads it.
std::vector<unsigned char> WrapRawFax(const QByteArray& data, uint32_t rows, uint16_t fillOrder, Messages& messages)
{
    // Declared before h, so that on an exception the handle closes while the vector it writes to
    // still exists.
    std::vector<unsigned char> bytes;
    TiffHandle h;
    h.file.out = &bytes;
    Open(h, "w", messages);
    if (!h.tif)
        Fail(QStringLiteral("Raw fax data cannot be read"), messages);
    TIFFSetField(h.tif, TIFFTAG_IMAGEWIDTH, uint32_t(kFaxWidth));
    TIFFSetField(h.tif, TIFFTAG_IMAGELENGTH, rows);
    TIFFSetField(h.tif, TIFFTAG_BITSPERSAMPLE, uint16_t(1));
    TIFFSetField(h.tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(1));
    TIFFSetField(h.tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_CCITTFAX3));
    TIFFSetField(h.tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISWHITE));
    // Tells the decoder which end of each byte comes first; DecodeRawFax tries both settings.
    TIFFSetField(h.tif, TIFFTAG_FILLORDER, fillOrder);
    TIFFSetField(h.tif, TIFFTAG_ROWSPERSTRIP, rows);
    TIFFSetField(h.tif, TIFFTAG_GROUP3OPTIONS, uint32_t(0));
    // Stores the fax bytes as they are, without encoding them. The directory is needed as well, or
    // the wrapped data could not be opened for reading.
    if (TIFFWriteRawStrip(h.tif, 0, const_cast<char*>(data.constData()), data.size()) < 0 ||
        !TIFFWriteDirectory(h.tif))
        Fail(QStringLiteral("Raw fax data cannot be read"), messages);
    // Closed by hand so that everything is written before bytes is returned; the null pointer then
    // keeps the destructor from closing it again.
    TIFFClose(h.tif);
    h.tif = nullptr;
    return bytes;
}

// Decodes rows until the data end; returns them packed, 1 = black.
std::vector<unsigned char> DecodeRawFaxRows(const QByteArray& data, uint16_t fillOrder, int& rows, Messages& messages)
{
    // A row takes at least 9 bits of code, which bounds the row count.
    uint32_t bound = uint32_t(std::min<int64_t>(int64_t(data.size()) * 8 / 9 + 1, 1 << 24));
    // The wrapper claims as many rows as the data could possibly hold: 900 bytes give 7200 / 9 + 1
    // = 801. The real number shows when decoding stops.
    std::vector<unsigned char> wrapped = WrapRawFax(data, bound, fillOrder, messages);
    TiffHandle h;
    // h reads straight from wrapped, which is declared first and so outlives it.
    h.file.readData = wrapped.data();
    h.file.size = wrapped.size();
    Open(h, "r", messages);
    if (!h.tif)
        Fail(QStringLiteral("Raw fax data cannot be read"), messages);
    const size_t rowBytes = kFaxWidth / 8;
    std::vector<unsigned char> out;
    // At least 216 bytes long, so that copying a full row below stays inside the buffer.
    std::vector<unsigned char> line(size_t(std::max<tmsize_t>(TIFFScanlineSize(h.tif), tmsize_t(rowBytes))));
    rows = 0;
    for (uint32_t y = 0; y < bound; ++y) {
        // A failed read counts as the end of the data, not as an error, because the claimed height
        // is normally too large.
        if (TIFFReadScanline(h.tif, line.data(), y, 0) < 0)
            break;
        // Every 1024 rows the budget is checked for the coming block, before the vector grows: at
        // y = 1024 it asks for 2048 rows.
        if ((y & 1023) == 0)
            CheckPixelBudget(kFaxWidth, int64_t(y) + 1024, 1);
        out.insert(out.end(), line.begin(), line.begin() + qsizetype(rowBytes));
        ++rows;
    }
    return out;
}

DecodedTiff DecodeRawFax(const QByteArray& data)
{
    Messages messages;
    MessageScope scope(&messages);
    int rowsMsb = 0, rowsLsb = 0;
    // A collector of its own for the two trials, reset between them, so that the warnings of one
    // bit order do not count against the other.
    Messages quiet;
    std::vector<unsigned char> msb = DecodeRawFaxRows(data, FILLORDER_MSB2LSB, rowsMsb, quiet);
    int warningsMsb = quiet.warnings;
    quiet = Messages();
    std::vector<unsigned char> lsb = DecodeRawFaxRows(data, FILLORDER_LSB2MSB, rowsLsb, quiet);
    int warningsLsb = quiet.warnings;
    // The bit order that decodes cleanly wins; fax software writes either.
    bool useLsb = rowsLsb > 0 && (rowsMsb == 0 || warningsLsb < warningsMsb ||
                                  (warningsLsb == warningsMsb && rowsLsb > rowsMsb));
    // Fewer warnings decide first, then more rows, and a full tie goes to most significant bit
    // first. With 3 warnings and 1100 rows against none and 1090 rows, the second order wins.
    const std::vector<unsigned char>& rowsData = useLsb ? lsb : msb;
    int rows = useLsb ? rowsLsb : rowsMsb;
    if (rows == 0)
        throw EInvalidGraphic(QStringLiteral("Not a TIFF file, nor raw fax data that can be decoded"));
    CheckPixelBudget(kFaxWidth, rows, 1);
    QImage mono = NewImage(kFaxWidth, rows, QImage::Format_Mono);
    // Photometric min-is-white: a set bit is black.
    mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    // The decoded rows lie 216 bytes apart without padding, and each is copied to its own scan
    // line.
    for (int y = 0; y < rows; ++y)
        memcpy(mono.scanLine(y), rowsData.data() + size_t(y) * (kFaxWidth / 8), kFaxWidth / 8);
    DecodedTiff out;
    out.image = mono;
    out.format = TPixelFormat::pf1bit;
    return out;
}

} // namespace

DecodedTiff DecodeTiff(const QByteArray& data, bool allowRawFax)
{
    if (!HasTiffSignature(data)) {
        // Raw fax has no signature to test, so any bytes at all would be tried; the caller has to
        // allow it.
        if (allowRawFax && data.size() > 0)
            return DecodeRawFax(data);
        throw EInvalidGraphic(QStringLiteral("Not a TIFF file (no TIFF header)"));
    }
    // libtiff registers each unknown tag of a directory one by one at a cost that grows
    // with the square of their number: a damaged directory of thousands of entries
    // would take seconds. Real pictures have a few dozen.
    const uint64_t entries = FirstDirectoryEntryCount(data);
    // Has to happen before Open, because libtiff reads the first directory while opening.
    if (entries > kMaxDirectoryEntries)
        throw EInvalidGraphic(QStringLiteral("TIFF directory has %1 entries, more than a picture has").arg(entries));
    // Declared ahead of h, which may still report to it while closing.
    Messages messages;
    MessageScope scope(&messages);
    TiffHandle h;
    h.file.readData = reinterpret_cast<const unsigned char*>(data.constData());
    h.file.size = uint64_t(data.size());
    // Only the first directory is read; libtiff checks the directory chain for loops.
    Open(h, "r", messages);
    if (!h.tif)
        Fail(QStringLiteral("TIFF file cannot be opened"), messages);
    // libtiff drops a colour map lying beyond the end of the data with a warning and then
    // shows the indices as grey levels.
    uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
    // The photometric value comes from the bytes themselves, and libtiff is asked whether it still
    // has the map. The pointers serve as a test here and are not used further.
    if (FirstDirectoryShort(data, TIFFTAG_PHOTOMETRIC) == PHOTOMETRIC_PALETTE &&
        !TIFFGetField(h.tif, TIFFTAG_COLORMAP, &r, &g, &b))
        Fail(QStringLiteral("TIFF colour map cannot be read: the file is cut short or damaged"), messages);
    // Pictures without the tag count as top-left.
    uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(h.tif, TIFFTAG_ORIENTATION, &orientation);
    DecodedTiff decoded = DecodeOpenTiff(h.tif, messages);
    uint32_t iccLength = 0;
    const void* icc = nullptr;
    // The profile memory belongs to libtiff and fromRawData does not copy it, so this has to run
    // while h is open. A profile over the size limit is ignored and the picture kept.
    if (TIFFGetField(h.tif, TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc && iccLength > 0 &&
        iccLength <= uint32_t(colourprofile::kMaxProfileBytes))
        colourprofile::ConvertToSrgb(decoded.image,
                                     QByteArray::fromRawData(static_cast<const char*>(icc), qsizetype(iccLength)));
    decoded.image = OrientedImage(decoded.image, orientation);
    return decoded;
}

QByteArray EncodeTiff(const TBitmap& bitmap)
{
    if (bitmap.Empty())
        throw EInvalidGraphic(QStringLiteral("Cannot write an empty picture as TIFF"));
    const int w = bitmap.Width(), h = bitmap.Height();
    // Formats of up to 8 bits are written as 8-bit palette pictures, so 1 and 4-bit ones are
    // widened.
    const int bpp = BitsPerPixel(bitmap.PixelFormat());
    const bool palette = bpp <= 8;
    const bool alpha = !palette && bitmap.PixelFormat() == TPixelFormat::pf32bit && bitmap.AlphaDefined();
    QImage src;
    if (palette)
        src = bitmap.Image().convertToFormat(QImage::Format_Indexed8);
    else
        src = bitmap.Image().convertToFormat(alpha ? QImage::Format_RGBA8888 : QImage::Format_RGB888);
    if (src.isNull())
        throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(w).arg(h));

    Messages messages;
    MessageScope scope(&messages);
    std::vector<unsigned char> bytes;
    // A guess at the packed size that saves reallocations; MemWrite grows the vector if it is too
    // small.
    bytes.reserve(size_t(src.sizeInBytes() / 2 + 4096));
    {
        // Lives in an inner block so that the TIFF is closed, and all its data written, before
        // bytes is copied at the end.
        TiffHandle th;
        th.file.out = &bytes;
        Open(th, "w", messages);
        if (!th.tif)
            Fail(QStringLiteral("TIFF file cannot be written"), messages);
        TIFF* tif = th.tif;
        const uint16_t spp = palette ? 1 : alpha ? 4 : 3;
        // TIFFSetField takes variable arguments and the compiler cannot check their types, hence
        // the casts to the widths libtiff reads.
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(w));
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(h));
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(8));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_CONTIG));
        // Has to precede the predictor below, a tag libtiff knows only once a codec that supports
        // it is chosen.
        TIFFSetField(tif, TIFFTAG_COMPRESSION, uint16_t(COMPRESSION_LZW));
        TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(ORIENTATION_TOPLEFT));
        if (palette) {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_PALETTE));
            // libtiff copies 256 values per channel at 8 bits, so the arrays have full length and
            // unused entries stay black.
            std::vector<uint16_t> r(256, 0), g(256, 0), b(256, 0);
            QVector<QRgb> table = src.colorTable();
            for (int i = 0; i < std::min<int>(256, table.size()); ++i) {
                // Multiplying by 257 maps 255 to 65535 exactly, and 128 to 32896, which reads back
                // as 128. Any value but 0 comes out above 256, so the readers here do not mistake
                // the map for an 8-bit one.
                r[size_t(i)] = uint16_t(qRed(table[i]) * 257);
                g[size_t(i)] = uint16_t(qGreen(table[i]) * 257);
                b[size_t(i)] = uint16_t(qBlue(table[i]) * 257);
            }
            TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
        } else {
            TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_RGB));
            // Differences between neighbours compress far better for photographs.
            TIFFSetField(tif, TIFFTAG_PREDICTOR, uint16_t(PREDICTOR_HORIZONTAL));
            if (alpha) {
                // The RGBA8888 rows hold colours not multiplied by alpha, and the tag has to say
                // so. DecodeOpenTiff then sends such a file to ReadSamples, which keeps the
                // colours exact.
                uint16_t extra = EXTRASAMPLE_UNASSALPHA;
                TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
            }
        }
        // Set after size, depth and sample count, because libtiff derives the default from the
        // length of a row.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        // Includes Qt's padding to 4 bytes, of which libtiff takes only what a row needs: 5 RGB
        // pixels use 15 of 16 bytes.
        std::vector<uchar> row(size_t(src.bytesPerLine()));
        for (int y = 0; y < h; ++y) {
            // libtiff may change the buffer while predicting; hand it a copy.
            memcpy(row.data(), src.constScanLine(y), row.size());
            if (TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) < 0)
                Fail(QStringLiteral("TIFF file cannot be written"), messages);
        }
        if (!TIFFWriteDirectory(tif))
            Fail(QStringLiteral("TIFF file cannot be written"), messages);
    }
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

void TTIFFGraphic::ReadData(const QByteArray& data, const QString& fileName)
{
    // The extension rule: ".fax" ends the name, so it is the name's extension.
    bool fax = fileName.endsWith(QStringLiteral(".fax"), Qt::CaseInsensitive);
    // Raw fax is tried only for names ending in .fax; under any other name, data without a TIFF
    // header raise an error.
    DecodedTiff decoded = DecodeTiff(data, fax);
    CopyBitmap(readerkit::MakeBitmap(decoded.image, decoded.format, decoded.alphaDefined));
    SetTransparentFlag(false);
}

void TTIFFGraphic::SaveToStream(QIODevice& stream) const
{
    // Encoding finishes before the first byte is written, so a failure there leaves the stream
    // untouched.
    QByteArray bytes = EncodeTiff(*this);
    if (stream.write(bytes) != bytes.size())
        throw EInvalidGraphic(QStringLiteral("TIFF file cannot be written"));
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"tif tiff fax", &TTIFFGraphic::StaticClass, 7},
};
constexpr FormatDescriptor::Mime kMimeTypes[] = {
    {"image/tiff", ".tif"},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"tiff", &TTIFFGraphic::StaticClass, "input.tif"},
};
} // namespace

// Gives the const object external linkage, which it would not have by default. Members not named
// in the initialiser, such as the writer, keep their default values.
extern const FormatDescriptor kTiffFormat;
constinit const FormatDescriptor kTiffFormat = {
    .name = "tiff",
    .extension = "tif",
    .fixed = {"tif tiff", &TTIFFGraphic::StaticClass},
    .general = kGeneralRows,
    .mimeTypes = kMimeTypes,
    .harnesses = kHarnesses,
};
