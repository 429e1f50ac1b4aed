#include "imaging/formats/heif.h"
#include "imaging/formats/formatlist.h"
#include "imaging/formats/readerkit.h"
#include "imaging/colourprofile.h"
#include "imaging/previewgraphic.h"

#include <libde265/de265.h>
#include <libheif/heif.h>

#include <QSize>
#include <QVector>
#include <QtEndian>

#include <algorithm>
#include <malloc.h>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>
#include <vector>

GRAPHIC_CLASS_IMPL(THEIFGraphic, TGraphicExGraphic::StaticClass())

namespace {

[[noreturn]] void Fail(const QString& why) { throw EInvalidGraphic(QStringLiteral("HEIF: %1").arg(why)); }

// libheif refuses a side longer than this before it allocates anything for it.
constexpr int kLongestSide = 1 << 16;

void Check(const heif_error& error)
{
    if (error.code == heif_error_Ok)
        return;
    if (error.subcode == heif_suberror_Security_limit_exceeded)
        throw EOutOfResources(
            QStringLiteral("Picture too large: the HEIF file claims more than %1 pixels a side").arg(kLongestSide));
    if (error.code == heif_error_Memory_allocation_error)
        throw EOutOfResources(QStringLiteral("HEIF: out of memory"));
    QString text = QString::fromUtf8(error.message ? error.message : "").trimmed();
    if (text.isEmpty())
        text = QStringLiteral("the file could not be decoded (error %1)").arg(int(error.code));
    Fail(text);
}

struct Deleters {
    void operator()(heif_context* c) const { heif_context_free(c); }
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
    void operator()(heif_image* i) const { heif_image_release(i); }
    void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
template <class T>
using Owned = std::unique_ptr<T, Deleters>;

// ---- The coded picture sizes, read before libheif hands the stream to the decoder ----
// libheif decodes whatever size a stream's parameter set gives and compares it with the
// declared size only afterwards, so a small file could make it decode a vast picture.

struct Box {
    int64_t body = 0, end = 0; // the contents after the header, and where the box ends
    uint32_t type = 0;
};

constexpr uint32_t Fourcc(const char (&t)[5])
{
    return uint32_t(uchar(t[0])) << 24 | uint32_t(uchar(t[1])) << 16 | uint32_t(uchar(t[2])) << 8 | uchar(t[3]);
}

// The next box of [at, to), moving at past it; false at the end or at a box that does not fit.
bool NextBox(const QByteArray& data, int64_t& at, int64_t to, Box& box)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    if (to - at < 8)
        return false;
    int64_t size = qFromBigEndian<uint32_t>(p + at);
    int64_t header = 8;
    if (size == 1) {
        if (to - at < 16)
            return false;
        const uint64_t large = qFromBigEndian<uint64_t>(p + at + 8);
        size = large > uint64_t(to - at) ? -1 : int64_t(large);
        header = 16;
    } else if (size == 0) {
        size = to - at;
    }
    if (size < header || size > to - at)
        return false;
    box = {at + header, at + size, qFromBigEndian<uint32_t>(p + at + 4)};
    at += size;
    return true;
}

bool FindBox(const QByteArray& data, int64_t from, int64_t to, uint32_t type, Box& box)
{
    while (NextBox(data, from, to, box))
        if (box.type == type)
            return true;
    return false;
}

// Exp-Golomb and fixed-width reads over a parameter set with its emulation bytes removed.
class Bits {
public:
    explicit Bits(std::vector<uchar> rbsp) : d_(std::move(rbsp)) {}
    bool Ok() const { return pos_ <= int64_t(d_.size()) * 8; }
    uint32_t U(int n)
    {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++pos_)
            v = v << 1 | (pos_ < int64_t(d_.size()) * 8 ? (d_[size_t(pos_ / 8)] >> (7 - pos_ % 8)) & 1 : 0);
        return v;
    }
    void Skip(int n) { pos_ += n; }
    int64_t Ue()
    {
        int zeros = 0;
        while (U(1) == 0 && Ok())
            if (++zeros > 31)
                return -1;
        const int64_t v = int64_t((uint64_t(1) << zeros) - 1 + U(zeros));
        return Ok() ? v : -1;
    }

private:
    std::vector<uchar> d_;
    int64_t pos_ = 0;
};

// The luma size a sequence parameter set codes, or 0 x 0 where it cannot be read.
QSize SequenceSize(const uchar* nal, int size)
{
    std::vector<uchar> rbsp;
    for (int i = 2, zeros = 0; i < size; ++i) {
        if (zeros >= 2 && nal[i] == 3) {
            zeros = 0;
            continue;
        }
        zeros = nal[i] == 0 ? zeros + 1 : 0;
        rbsp.push_back(nal[i]);
    }
    Bits b(rbsp);
    b.Skip(4);
    const int subLayers = int(b.U(3));
    b.Skip(1 + 96); // the general profile, tier and level
    bool profile[8] = {}, level[8] = {};
    for (int i = 0; i < subLayers; ++i) {
        profile[i] = b.U(1);
        level[i] = b.U(1);
    }
    if (subLayers > 0)
        b.Skip(2 * (8 - subLayers));
    for (int i = 0; i < subLayers; ++i)
        b.Skip((profile[i] ? 88 : 0) + (level[i] ? 8 : 0));
    b.Ue();
    if (b.Ue() == 3)
        b.Skip(1);
    const int64_t w = b.Ue(), h = b.Ue();
    if (!b.Ok() || w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX)
        return {};
    return QSize(int(w), int(h));
}

// The canvas a grid or overlay descriptor at offset gives, or 0 x 0.
QSize CanvasSize(const QByteArray& data, int64_t offset, bool overlay)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    // Version and flags, then rows and columns of a grid or four fill values of an overlay.
    const int64_t at = offset + (overlay ? 10 : 4);
    if (data.size() - offset < 2)
        return {};
    const bool wide = p[offset + 1] & 1;
    if (data.size() - at < (wide ? 8 : 4))
        return {};
    const int64_t w = wide ? qFromBigEndian<uint32_t>(p + at) : qFromBigEndian<uint16_t>(p + at);
    const int64_t h = wide ? qFromBigEndian<uint32_t>(p + at + 4) : qFromBigEndian<uint16_t>(p + at + 2);
    if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX)
        return {};
    return QSize(int(w), int(h));
}

uint64_t UBE(readerkit::ByteCursor& c, int bytes)
{
    uint64_t v = 0;
    for (const uchar* p = c.Bytes(bytes); bytes > 0; --bytes)
        v = v << 8 | *p++;
    return v;
}

// The head of the item location table; ok is false for field widths libheif reads in its
// own way, so that it would decode from bytes a walk of ours never saw.
struct LocationTable {
    int version = 0, offsetSize = 0, lengthSize = 0, baseSize = 0, indexSize = 0;
    uint32_t items = 0;
    bool ok = false;
};

LocationTable ReadLocationTable(readerkit::ByteCursor& c, const Box& iloc)
{
    LocationTable t;
    c.Seek(iloc.body);
    t.version = c.U8();
    c.Skip(3);
    const int sizes = c.U8(), moreSizes = c.U8();
    t.offsetSize = sizes >> 4, t.lengthSize = sizes & 15, t.baseSize = moreSizes >> 4;
    t.indexSize = t.version >= 1 ? moreSizes & 15 : 0;
    for (const int size : {t.offsetSize, t.lengthSize, t.baseSize, t.indexSize})
        if (size != 0 && size != 4 && size != 8)
            return t;
    // libheif 1.15 reads extent indices only from version 2 on: in version 1 it would take
    // an index for the offset, and decode from bytes this walk never saw.
    if (t.version == 1 && t.indexSize != 0)
        return t;
    t.items = t.version < 2 ? c.U16BE() : c.U32BE();
    t.ok = true;
    return t;
}

// The largest picture libheif would decode or fill for this file: what the HEVC sequence
// parameter sets code, those of the item properties and those the decoder meets inside the
// coded items, and the canvases of grids and overlays. badTable tells of an item table
// libheif reads otherwise than this walk.
QSize LargestCodedPicture(const QByteArray& data, bool& badTable)
{
    badTable = false;
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    QSize largest;
    auto take = [&](QSize s) {
        if (int64_t(s.width()) * s.height() > int64_t(largest.width()) * largest.height())
            largest = s;
    };
    auto consider = [&](const uchar* nal, int64_t size) {
        if (size >= 3 && ((nal[0] >> 1) & 0x3f) == 33)
            take(SequenceSize(nal, int(std::min<int64_t>(size, 1 << 16))));
    };
    Box meta, iprp, ipco, prop, iinf, iloc, idat;
    // The meta box holds version and flags before its boxes.
    if (!FindBox(data, 0, data.size(), Fourcc("meta"), meta) ||
        !FindBox(data, meta.body + 4, meta.end, Fourcc("iprp"), iprp) ||
        !FindBox(data, iprp.body, iprp.end, Fourcc("ipco"), ipco))
        return {};
    int lengthSize = 4;
    for (int64_t next = ipco.body; NextBox(data, next, ipco.end, prop);) {
        if (prop.type != Fourcc("hvcC") || prop.end - prop.body < 23)
            continue;
        lengthSize = (p[prop.body + 21] & 3) + 1;
        int64_t at = prop.body + 22;
        for (int arrays = p[at++]; arrays > 0 && prop.end - at >= 3; --arrays) {
            int count = qFromBigEndian<uint16_t>(p + at + 1);
            for (at += 3; count > 0 && prop.end - at >= 2; --count) {
                const int length = qFromBigEndian<uint16_t>(p + at);
                at += 2;
                if (length > prop.end - at)
                    break;
                consider(p + at, length);
                at += length;
            }
        }
    }
    if (!FindBox(data, meta.body + 4, meta.end, Fourcc("iinf"), iinf) ||
        !FindBox(data, meta.body + 4, meta.end, Fourcc("iloc"), iloc))
        return largest;
    try {
        readerkit::ByteCursor c(data, "HEIF");
        // Coded items, and the grids and overlays whose canvas libheif makes at the size
        // their own data give.
        QVector<uint32_t> hevcItems, grids, overlays;
        c.Seek(iinf.body);
        const int infoVersion = c.U8();
        c.Skip(3);
        c.Skip(infoVersion == 0 ? 2 : 4);
        Box infe;
        for (int64_t next = c.Pos(); NextBox(data, next, iinf.end, infe);) {
            c.Seek(infe.body);
            const int version = c.U8();
            c.Skip(3);
            if (infe.type != Fourcc("infe") || version < 2)
                continue;
            const uint32_t id = version == 2 ? c.U16BE() : c.U32BE();
            c.Skip(2);
            const uint32_t type = c.U32BE();
            if (type == Fourcc("hvc1"))
                hevcItems.append(id);
            else if (type == Fourcc("grid"))
                grids.append(id);
            else if (type == Fourcc("iovl"))
                overlays.append(id);
        }
        const LocationTable table = ReadLocationTable(c, iloc);
        badTable = !table.ok;
        if (badTable)
            return largest;
        const int version = table.version, offsetSize = table.offsetSize, lengthSizeField = table.lengthSize;
        const int baseSize = table.baseSize, indexSize = table.indexSize;
        const uint32_t items = table.items;
        const int64_t idatBody = FindBox(data, meta.body + 4, meta.end, Fourcc("idat"), idat) ? idat.body : -1;
        // Extents may name the same bytes again and again; the file is walked at most twice over.
        int64_t budget = 2 * int64_t(data.size());
        for (uint32_t i = 0; i < items && budget > 0; ++i) {
            const uint32_t id = version < 2 ? c.U16BE() : c.U32BE();
            const int method = version >= 1 ? c.U16BE() & 15 : 0;
            c.Skip(2);
            const uint64_t base = UBE(c, baseSize);
            const int extents = c.U16BE();
            for (int e = 0; e < extents; ++e) {
                c.Skip(indexSize);
                uint64_t offset = base + UBE(c, offsetSize), length = UBE(c, lengthSizeField);
                if (method == 1 && idatBody < 0)
                    continue;
                if (method == 1)
                    offset += uint64_t(idatBody);
                if (e == 0 && method <= 1 && (grids.contains(id) || overlays.contains(id)) &&
                    offset < uint64_t(data.size()))
                    take(CanvasSize(data, int64_t(offset), overlays.contains(id)));
                if (method != 0 || !hevcItems.contains(id) || offset >= uint64_t(data.size()) || budget <= 0)
                    continue;
                const int64_t end = length == 0 || length > uint64_t(data.size()) - offset ? data.size()
                                                                                             : int64_t(offset + length);
                budget -= end - int64_t(offset);
                for (int64_t at = int64_t(offset); end - at > lengthSize;) {
                    int64_t nal = 0;
                    for (const int64_t stop = at + lengthSize; at < stop; ++at)
                        nal = nal << 8 | p[at];
                    if (nal > end - at)
                        break;
                    consider(p + at, nal);
                    at += nal;
                }
            }
        }
    } catch (const Exception&) {
        // A damaged item table is libheif's to report.
    }
    return largest;
}

// An HEVC picture spends at least one bit on each block of at most 64 x 64 pixels; a file
// with less than half of that cannot hold the picture it claims.
bool TooLittleData(int64_t fileBytes, int64_t width, int64_t height)
{
    return width * height / (64 * 64 * 8 * 2) > fileBytes;
}

// Refuses a file whose coded streams would make libheif decode far more than it declares.
void CheckCodedSizes(const QByteArray& data, const heif_image_handle* handle, int width, int height)
{
    bool badTable = false;
    const QSize coded = LargestCodedPicture(data, badTable);
    if (badTable)
        Fail(QStringLiteral("the table of where the pictures lie is damaged"));
    if (!coded.isEmpty()) {
        CheckPixelBudget(coded.width(), coded.height(), 32);
        // Tiles and thumbnails are smaller than the picture; room is left for a tile
        // reaching past a small grid's edge.
        const int64_t declared = int64_t(heif_image_handle_get_ispe_width(handle) + 64) *
                                 (heif_image_handle_get_ispe_height(handle) + 64);
        if (int64_t(coded.width()) * coded.height() > 4 * declared)
            Fail(QStringLiteral("the coded picture of %1 x %2 pixels does not match the size the file gives")
                     .arg(coded.width()).arg(coded.height()));
    }
    for (const QSize s : {QSize(width, height), coded})
        if (TooLittleData(data.size(), s.width(), s.height()))
            Fail(QStringLiteral("%1 bytes cannot hold a picture of %2 x %3 pixels; the file is damaged")
                     .arg(data.size()).arg(s.width()).arg(s.height()));
}

Owned<heif_context> OpenContext(const QByteArray& data)
{
    if (data.size() < 12 || data.mid(4, 4) != "ftyp")
        Fail(QStringLiteral("not a HEIF picture"));
    Owned<heif_context> context(heif_context_alloc());
    if (!context)
        throw EOutOfResources(QStringLiteral("HEIF: out of memory"));
    heif_context_set_maximum_image_size_limit(context.get(), kLongestSide);
    Check(heif_context_read_from_memory_without_copy(context.get(), data.constData(), size_t(data.size()), nullptr));
    return context;
}

// The file's primary picture, its size (after the stored rotation) checked against the
// budget and the coded streams before any pixel is decoded.
struct Primary {
    Owned<heif_context> context;
    Owned<heif_image_handle> handle;
    int width = 0, height = 0;
};

Primary OpenPrimary(const QByteArray& data)
{
    Primary p;
    p.context = OpenContext(data);
    heif_image_handle* raw = nullptr;
    Check(heif_context_get_primary_image_handle(p.context.get(), &raw));
    p.handle.reset(raw);
    p.width = heif_image_handle_get_width(raw);
    p.height = heif_image_handle_get_height(raw);
    CheckPixelBudget(p.width, p.height, 32);
    CheckCodedSizes(data, raw, p.width, p.height);
    return p;
}

// libheif's own decode to interleaved 8-bit samples.
Owned<heif_image> DecodeInterleaved(const heif_image_handle* handle, heif_chroma chroma)
{
    Owned<heif_decoding_options> options(heif_decoding_options_alloc());
    if (!options)
        throw EOutOfResources(QStringLiteral("HEIF: out of memory"));
    options->convert_hdr_to_8bit = 1;
    heif_image* raw = nullptr;
    Check(heif_decode_image(handle, &raw, heif_colorspace_RGB, chroma, options.get()));
    return Owned<heif_image>(raw);
}

// The embedded ICC profile, or one built from the colour numbers; a broken one is none.
QByteArray ColourProfile(const heif_image_handle* handle)
{
    switch (heif_image_handle_get_color_profile_type(handle)) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
        const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
        if (size == 0 || size > size_t(colourprofile::kMaxProfileBytes))
            return {};
        QByteArray icc(qsizetype(size), Qt::Uninitialized);
        if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code != heif_error_Ok)
            return {};
        return icc;
    }
    case heif_color_profile_type_nclx: {
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle, &nclx).code != heif_error_Ok || !nclx)
            return {};
        QByteArray icc = colourprofile::ProfileFromCodePoints(nclx->color_primaries, nclx->transfer_characteristics);
        heif_nclx_color_profile_free(nclx);
        return icc;
    }
    default:
        return {};
    }
}

// ---- A plain picture, decoded by libde265 straight into buffers of our own ----
// Through libheif a large photo costs its decoder's picture and motion tables, libheif's
// copy of the picture and the RGB conversion's planes at once, nearly three times the
// bitmap. Here the decoder writes into buffers the reader keeps after the decoder is gone,
// and each row is handed back to the system once converted.

// The coded stream of the primary item where libheif would decode it as it stands: an
// HEVC picture of 8-bit samples, one extent in the file, and no property that would turn,
// mirror or crop it. Anything else takes libheif's road.
struct PlainPicture {
    QVector<QPair<const uchar*, int>> nals; // parameter sets first, then the picture's own
    int chroma = 0;                         // 1, 2 or 3: 4:2:0, 4:2:2 or 4:4:4
};

bool FindPlainPicture(const QByteArray& data, uint32_t primary, PlainPicture& out)
{
    const auto* p = reinterpret_cast<const uchar*>(data.constData());
    Box meta, iinf, iloc, iprp, ipco, ipma;
    if (!FindBox(data, 0, data.size(), Fourcc("meta"), meta) ||
        !FindBox(data, meta.body + 4, meta.end, Fourcc("iinf"), iinf) ||
        !FindBox(data, meta.body + 4, meta.end, Fourcc("iloc"), iloc) ||
        !FindBox(data, meta.body + 4, meta.end, Fourcc("iprp"), iprp) ||
        !FindBox(data, iprp.body, iprp.end, Fourcc("ipco"), ipco) ||
        !FindBox(data, iprp.body, iprp.end, Fourcc("ipma"), ipma))
        return false;
    try {
        readerkit::ByteCursor c(data, "HEIF");
        // The item's type.
        c.Seek(iinf.body);
        const int infoVersion = c.U8();
        c.Skip(3 + (infoVersion == 0 ? 2 : 4));
        bool hevc = false;
        Box infe;
        for (int64_t next = c.Pos(); NextBox(data, next, iinf.end, infe);) {
            if (infe.type != Fourcc("infe"))
                continue;
            c.Seek(infe.body);
            const int version = c.U8();
            c.Skip(3);
            if (version < 2)
                continue;
            const uint32_t id = version == 2 ? c.U16BE() : c.U32BE();
            c.Skip(2);
            if (id == primary)
                hevc = c.U32BE() == Fourcc("hvc1");
        }
        if (!hevc)
            return false;

        // Its properties: one hvcC, and nothing libheif would apply to the pixels.
        QVector<Box> properties;
        Box prop;
        for (int64_t next = ipco.body; NextBox(data, next, ipco.end, prop);)
            properties.append(prop);
        c.Seek(ipma.body);
        const int mapVersion = c.U8();
        c.Skip(2);
        const bool wideIndex = c.U8() & 1;
        int hvcC = -1, associations = 0;
        for (uint32_t entries = c.U32BE(); entries > 0; --entries) {
            const uint32_t id = mapVersion < 1 ? c.U16BE() : c.U32BE();
            for (int n = c.U8(); n > 0; --n) {
                const int index = wideIndex ? c.U16BE() & 0x7fff : c.U8() & 0x7f;
                if (id != primary || index == 0)
                    continue;
                if (index > properties.size())
                    return false;
                ++associations;
                const uint32_t type = properties[index - 1].type;
                if (type == Fourcc("hvcC") && hvcC < 0)
                    hvcC = index - 1;
                else if (type != Fourcc("ispe") && type != Fourcc("colr") && type != Fourcc("pixi"))
                    return false;
            }
        }
        if (hvcC < 0 || associations == 0)
            return false;

        // The decoder configuration: 8-bit samples, the chroma format and its parameter sets.
        const Box& config = properties[hvcC];
        if (config.end - config.body < 23)
            return false;
        out.chroma = p[config.body + 16] & 3;
        if (out.chroma == 0 || (p[config.body + 17] & 7) != 0 || (p[config.body + 18] & 7) != 0)
            return false;
        const int lengthSize = (p[config.body + 21] & 3) + 1;
        c.Seek(config.body + 22);
        for (int arrays = c.U8(); arrays > 0; --arrays) {
            c.Skip(1);
            for (int count = c.U16BE(); count > 0; --count) {
                const int length = c.U16BE();
                out.nals.append({c.Bytes(length), length});
            }
        }
        if (c.Pos() > config.end)
            return false;

        // Where the picture lies: one extent in this file.
        const LocationTable table = ReadLocationTable(c, iloc);
        if (!table.ok)
            return false;
        const int version = table.version, offsetSize = table.offsetSize, lengthSizeField = table.lengthSize;
        const int baseSize = table.baseSize, indexSize = table.indexSize;
        for (uint32_t i = 0; i < table.items; ++i) {
            const uint32_t id = version < 2 ? c.U16BE() : c.U32BE();
            const int method = version >= 1 ? c.U16BE() & 15 : 0;
            const int reference = c.U16BE();
            const uint64_t base = UBE(c, baseSize);
            const int extents = c.U16BE();
            if (id != primary) {
                c.Skip(int64_t(extents) * (indexSize + offsetSize + lengthSizeField));
                continue;
            }
            if (method != 0 || reference != 0 || extents != 1)
                return false;
            c.Skip(indexSize);
            const uint64_t offset = base + UBE(c, offsetSize), length = UBE(c, lengthSizeField);
            if (offset >= uint64_t(data.size()) || length > uint64_t(data.size()) - offset)
                return false;
            const int64_t end = length == 0 ? data.size() : int64_t(offset + length);
            const int before = out.nals.size();
            for (int64_t at = int64_t(offset); at < end;) {
                if (end - at < lengthSize)
                    return false;
                int64_t nal = 0;
                for (const int64_t stop = at + lengthSize; at < stop; ++at)
                    nal = nal << 8 | p[at];
                if (nal == 0 || nal > end - at || nal > INT32_MAX)
                    return false;
                out.nals.append({p + at, int(nal)});
                at += nal;
            }
            return out.nals.size() > before;
        }
    } catch (const Exception&) {
    }
    return false;
}

// The YCbCr to RGB arithmetic libheif applies to this picture, so that both roads give the
// same pixels: the matrix and range of the item's colour box, else those the stream itself
// gives. False for a matrix this road does not take.
struct Matrix {
    float rCr = 1.402f, gCb = -0.344136f, gCr = -0.714136f, bCb = 1.772f;
    bool fullRange = true;
};

bool MatrixOf(int coefficients, bool fullRange, Matrix& m)
{
    m.fullRange = fullRange;
    float kr = 0, kb = 0;
    switch (coefficients) {
    case 1: kr = 0.2126f, kb = 0.0722f; break;
    case 4: kr = 0.30f, kb = 0.11f; break;
    case 5:
    case 6: kr = 0.299f, kb = 0.114f; break;
    case 7: kr = 0.212f, kb = 0.087f; break;
    case 9:
    case 10: kr = 0.2627f, kb = 0.0593f; break;
    case 2:
    case 3:
    case 11:
    case 14: return true; // libheif's defaults
    default: return false; // copied planes, YCgCo, a matrix made from the primaries, or no known one
    }
    m.rCr = 2 * (-kr + 1);
    m.gCb = 2 * kb * (-kb + 1) / (kb + kr - 1);
    m.gCr = 2 * kr * (-kr + 1) / (kb + kr - 1);
    m.bCb = 2 * (-kb + 1);
    return true;
}

// A plane the decoder writes into, mapped on its own so that its pages can be given back
// one by one and the whole of it unmapped on release.
struct PlaneMemory {
    uchar* data = nullptr;
    size_t bytes = 0;
    bool kept = false;
    ~PlaneMemory() { Unmap(); }
    void Unmap()
    {
        if (data)
            munmap(data, bytes);
        data = nullptr;
    }
};

struct DecoderBuffers {
    std::vector<std::unique_ptr<PlaneMemory>> planes;
    int pictures = 0;
    // The plane behind a picture's user data when it is one of ours: libde265 allocates
    // deeper pictures itself whatever it was given.
    PlaneMemory* Ours(void* userData) const
    {
        for (const auto& p : planes)
            if (p.get() == userData)
                return p.get();
        return nullptr;
    }
};

int GetBuffer(de265_decoder_context*, de265_image_spec* wanted, de265_image* img, void* userData)
{
    auto* buffers = static_cast<DecoderBuffers*>(userData);
    // One picture is all a still item holds; a stream asking for more is not taken.
    if (++buffers->pictures > 2 || wanted->width <= 0 || wanted->height <= 0)
        return 0;
    const int subX = wanted->format == de265_image_format_YUV444P8 ? 1 : 2;
    const int subY = wanted->format == de265_image_format_YUV420P8 ? 2 : 1;
    const int planes = wanted->format == de265_image_format_mono8 ? 1 : 3;
    const int64_t align = std::max(1, wanted->alignment);
    for (int c = 0; c < planes; ++c) {
        if (de265_get_bits_per_pixel(img, c) != 8)
            return 0;
        const int64_t w = c ? (wanted->width + subX - 1) / subX : wanted->width;
        const int64_t h = c ? (wanted->height + subY - 1) / subY : wanted->height;
        const int64_t stride = (w + align - 1) / align * align;
        if (stride > INT32_MAX)
            return 0;
        auto plane = std::make_unique<PlaneMemory>();
        plane->bytes = size_t(stride * h + align);
        void* mem = mmap(nullptr, plane->bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mem == MAP_FAILED)
            return 0;
        plane->data = static_cast<uchar*>(mem);
        de265_set_image_plane(img, c, plane->data, int(stride), plane.get());
        buffers->planes.push_back(std::move(plane));
    }
    return 1;
}

void ReleaseBuffer(de265_decoder_context*, de265_image* img, void* userData)
{
    const auto* buffers = static_cast<DecoderBuffers*>(userData);
    for (int c = 0; c < 3; ++c)
        if (PlaneMemory* plane = buffers->Ours(de265_get_image_plane_user_data(img, c)); plane && !plane->kept)
            plane->Unmap();
}

struct DecodedPlane {
    const uchar* pixels = nullptr;
    int stride = 0, width = 0, height = 0;
    PlaneMemory* memory = nullptr;
};

// Gives back the whole pages of a plane's rows before row, which are read no more.
void ReleaseRowsBefore(const DecodedPlane& plane, int row, size_t& released)
{
    static const size_t page = size_t(sysconf(_SC_PAGESIZE));
    const auto* start = plane.memory->data;
    const size_t upTo = size_t(plane.pixels + size_t(row) * size_t(plane.stride) - start) / page * page;
    if (upTo > released) {
        madvise(plane.memory->data + released, upTo - released, MADV_DONTNEED);
        released = upTo;
    }
}

struct Clip {
    uchar operator()(float v) const
    {
        const long x = long(v + 0.5f);
        return uchar(x < 0 ? 0 : x > 255 ? 255 : x);
    }
};

// Rows of YCbCr to blue-green-red, each chroma sample standing for the luma samples it
// covers, as libheif converts.
void ConvertRows(const DecodedPlane (&in)[3], int subX, int subY, const Matrix& m, QImage& out)
{
    const int w = out.width(), h = out.height();
    const Clip clip;
    size_t released[3] = {};
    for (int y = 0; y < h; ++y) {
        const uchar* luma = in[0].pixels + size_t(y) * size_t(in[0].stride);
        const uchar* cb = in[1].pixels + size_t(y / subY) * size_t(in[1].stride);
        const uchar* cr = in[2].pixels + size_t(y / subY) * size_t(in[2].stride);
        uchar* o = out.scanLine(y);
        for (int x = 0; x < w; ++x, o += 3) {
            float yv = luma[x];
            float u = float(int(cb[x / subX]) - 128), v = float(int(cr[x / subX]) - 128);
            if (!m.fullRange) {
                yv = (yv - 16) * 1.1689f;
                u = u * 1.1429f;
                v = v * 1.1429f;
            }
            o[0] = clip(yv + m.bCb * u);
            o[1] = clip(yv + m.gCb * u + m.gCr * v);
            o[2] = clip(yv + m.rCr * v);
        }
        if ((y & 31) == 31) {
            ReleaseRowsBefore(in[0], y + 1, released[0]);
            for (int c = 1; c < 3; ++c)
                ReleaseRowsBefore(in[c], (y + 1) / subY, released[c]);
        }
    }
}

struct DecoderDeleter {
    void operator()(de265_decoder_context* d) const { de265_free_decoder(d); }
};

// The picture as a 24-bit bitmap image, or a null image where this road does not take the
// file (the caller then asks libheif); a stream the decoder cannot read fails.
QImage DecodePlain(const QByteArray& data, heif_context* context, const heif_image_handle* handle, int width,
                   int height)
{
    if (heif_image_handle_get_luma_bits_per_pixel(handle) != 8 ||
        heif_image_handle_get_chroma_bits_per_pixel(handle) != 8 ||
        heif_image_handle_get_ispe_width(handle) != width || heif_image_handle_get_ispe_height(handle) != height)
        return {};
    Matrix matrix;
    bool colourBox = false;
    if (heif_color_profile_nclx* nclx = nullptr;
        heif_image_handle_get_nclx_color_profile(handle, &nclx).code == heif_error_Ok && nclx) {
        colourBox = MatrixOf(nclx->matrix_coefficients, nclx->full_range_flag != 0, matrix);
        heif_nclx_color_profile_free(nclx);
        if (!colourBox)
            return {};
    }
    PlainPicture picture;
    heif_item_id primary = 0;
    if (heif_context_get_primary_image_ID(context, &primary).code != heif_error_Ok ||
        !FindPlainPicture(data, primary, picture))
        return {};

    DecoderBuffers buffers;
    DecodedPlane planes[3];
    {
        std::unique_ptr<de265_decoder_context, DecoderDeleter> decoder(de265_new_decoder());
        if (!decoder)
            throw EOutOfResources(QStringLiteral("HEIF: out of memory"));
        de265_image_allocation allocation{GetBuffer, ReleaseBuffer};
        de265_set_image_allocation_functions(decoder.get(), &allocation, &buffers);
        // One worker, as libheif runs it.
        de265_start_worker_threads(decoder.get(), 1);
        const de265_image* image = nullptr;
        de265_error error = DE265_OK;
        // Decodes what it was given until it wants more; false after an error.
        const auto decode = [&] {
            for (int more = 1; more && !image;) {
                error = de265_decode(decoder.get(), &more);
                if (error == DE265_ERROR_WAITING_FOR_INPUT_DATA) {
                    error = DE265_OK;
                    break;
                }
                if (!de265_isOK(error))
                    return false;
                image = de265_get_next_picture(decoder.get());
            }
            return true;
        };
        // A unit at a time, so that the decoder never holds more of a file made of many
        // tiny units than the one it works on.
        bool ok = true;
        for (int i = 0; i < picture.nals.size() && ok && !image; ++i) {
            if (!de265_isOK(de265_push_NAL(decoder.get(), picture.nals[i].first, picture.nals[i].second, 0, nullptr)))
                throw EOutOfResources(QStringLiteral("HEIF: out of memory"));
            ok = decode();
        }
        if (ok && !image) {
            de265_flush_data(decoder.get());
            decode();
        }
        if (!image)
            image = de265_get_next_picture(decoder.get());
        if (!image)
            Fail(de265_isOK(error) ? QStringLiteral("the file holds no complete picture")
                                   : QStringLiteral("the picture could not be decoded (%1)")
                                         .arg(QString::fromUtf8(de265_get_error_text(error))));
        if (de265_get_chroma_format(image) != picture.chroma)
            Fail(QStringLiteral("the decoded picture does not match its header"));
        if (!colourBox && !MatrixOf(de265_get_image_matrix_coefficients(image),
                                    de265_get_image_full_range_flag(image) != 0, matrix))
            return {};
        for (int c = 0; c < 3; ++c) {
            DecodedPlane& plane = planes[c];
            plane.pixels = de265_get_image_plane(image, c, &plane.stride);
            plane.width = de265_get_image_width(image, c);
            plane.height = de265_get_image_height(image, c);
            plane.memory = buffers.Ours(de265_get_image_plane_user_data(image, c));
            if (!plane.pixels || !plane.memory || !plane.memory->data || de265_get_bits_per_pixel(image, c) != 8)
                Fail(QStringLiteral("the decoded picture does not match its header"));
            plane.memory->kept = true;
        }
        // The decoder's tables go now; its picture stays in the planes kept.
    }
    malloc_trim(0);

    const int subX = picture.chroma == 3 ? 1 : 2, subY = picture.chroma == 1 ? 2 : 1;
    // Every row and sample read must lie inside its plane's own memory.
    for (int c = 0; c < 3; ++c) {
        const DecodedPlane& plane = planes[c];
        const int64_t needW = c ? (int64_t(width) + subX - 1) / subX : width;
        const int64_t needH = c ? (int64_t(height) + subY - 1) / subY : height;
        const auto* start = plane.memory->data;
        if (plane.width != needW || plane.height != needH || plane.stride < needW || plane.pixels < start ||
            size_t(plane.pixels - start) + size_t(plane.stride) * size_t(needH - 1) + size_t(needW) > plane.memory->bytes)
            Fail(QStringLiteral("the decoded picture does not match its header"));
    }
    QImage img = readerkit::NewImage("HEIF", width, height, QImage::Format_BGR888);
    ConvertRows(planes, subX, subY, matrix, img);
    return img;
}

} // namespace

std::unique_ptr<TGraphic> THEIFGraphic::QuickPreview(const QByteArray& data,
                                                     const std::function<QSize(int, int)>& drawnSize) const
{
    const Primary file = OpenPrimary(data);
    const heif_image_handle* primary = file.handle.get();
    const int width = file.width, height = file.height;
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_thumbnail_IDs(primary, &id, 1) < 1)
        return nullptr;
    heif_image_handle* rawThumb = nullptr;
    Check(heif_image_handle_get_thumbnail(primary, id, &rawThumb));
    Owned<heif_image_handle> thumb(rawThumb);
    const int tw = heif_image_handle_get_width(thumb.get());
    const int th = heif_image_handle_get_height(thumb.get());
    // Worth it only when far smaller than the picture; a thumbnail that already covers the
    // view would not be one.
    const QSize need = drawnSize ? drawnSize(width, height) : QSize(width, height);
    if (tw <= 0 || th <= 0 || int64_t(tw) * th * 4 > int64_t(width) * height || (tw >= need.width() && th >= need.height()))
        return nullptr;
    CheckPixelBudget(tw, th, 32);
    Owned<heif_image> image = DecodeInterleaved(thumb.get(), heif_chroma_interleaved_RGBA);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || w <= 0 || h <= 0 || heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
        return nullptr;
    const bool alpha = heif_image_handle_has_alpha_channel(primary) != 0;
    QImage img = QImage(plane, w, h, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888)
                     .convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (img.isNull())
        throw EOutOfResources(QStringLiteral("HEIF: out of memory"));
    colourprofile::ConvertToSrgb(img, ColourProfile(primary));
    return std::make_unique<TPreviewGraphic>(img, width, height);
}

void THEIFGraphic::ReadData(const QByteArray& data, const QString&)
{
    Primary file = OpenPrimary(data);
    Owned<heif_context>& context = file.context;
    Owned<heif_image_handle>& handle = file.handle;
    const int width = file.width, height = file.height;
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    if (!alpha) {
        QImage img = DecodePlain(data, context.get(), handle.get(), width, height);
        if (!img.isNull()) {
            const QByteArray icc = ColourProfile(handle.get());
            handle.reset();
            context.reset();
            colourprofile::ConvertToSrgb(img, icc);
            CopyBitmap(readerkit::MakeBitmap(img, TPixelFormat::pf24bit));
            return;
        }
    }

    Owned<heif_image> image = DecodeInterleaved(handle.get(), alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    const QByteArray icc = ColourProfile(handle.get());
    // Done with the coded data: the decoder's state goes before the pixels are handed on.
    handle.reset();
    context.reset();
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || w != width || h != height || heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
        Fail(QStringLiteral("the decoded picture does not match its header"));

    // libheif gives red-green-blue(-alpha); the bitmap keeps blue-green-red(-alpha). Swapped
    // in libheif's own buffer, which the bitmap then keeps: a second full-size copy would
    // double the memory of a large photo.
    const int step = alpha ? 4 : 3;
    for (int y = 0; y < h; ++y) {
        uint8_t* p = plane + size_t(y) * size_t(stride);
        for (int x = 0; x < w; ++x, p += step)
            std::swap(p[0], p[2]);
    }
    heif_image* kept = image.release();
    QImage img(plane, w, h, stride, alpha ? QImage::Format_ARGB32 : QImage::Format_BGR888,
               [](void* i) { heif_image_release(static_cast<heif_image*>(i)); }, kept);
    if (img.isNull()) {
        heif_image_release(kept);
        throw EOutOfResources(QStringLiteral("HEIF: out of memory"));
    }
    colourprofile::ConvertToSrgb(img, icc);
    CopyBitmap(readerkit::MakeBitmap(img, alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit, alpha));
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
// Read through the general set, after every older row.
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"heic heif", &THEIFGraphic::StaticClass},
};
constexpr FormatDescriptor::Mime kMimeTypes[] = {
    {"image/heic", ".heic"},
    {"image/heif", ".heif"},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"heif", &THEIFGraphic::StaticClass, "input.heic"},
};
} // namespace

extern const FormatDescriptor kHeifFormat;
constinit const FormatDescriptor kHeifFormat = {
    .name = "heif",
    .extension = "heic",
    .general = kGeneralRows,
    .mimeTypes = kMimeTypes,
    .harnesses = kHarnesses,
};
