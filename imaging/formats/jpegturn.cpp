#include "imaging/formats/jpegturn.h"
#include "imaging/errors.h"
#include "imaging/formats/jpeg.h"
#include "imaging/orientation.h"

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <system_error>
#include <utility>

#include <jerror.h>
#include <jpeglib.h>

namespace {

struct TurnErrors {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void TurnErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<TurnErrors*>(cinfo->err);
    cinfo->err->format_message(cinfo, err->message);
    longjmp(err->jump, 1);
}

void TurnMessage(j_common_ptr cinfo, int level)
{
    // Missing data would be turned as grey blocks; such a file goes the pixel way,
    // whose reader reports it.
    if (level < 0 && (cinfo->err->msg_code == JWRN_JPEG_EOF || cinfo->err->msg_code == JWRN_HIT_MARKER))
        TurnErrorExit(cinfo);
}

void TurnOutput(j_common_ptr) {}

// Plain data only: libjpeg leaves by longjmp.
struct TurnJob {
    const QByteArray* in = nullptr;
    bool clockwise = true;
    bool headerOnly = false;
    bool aligned = false;
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    char error[JMSG_LENGTH_MAX + 64] = {};
};

bool WholeUnits(const jpeg_decompress_struct& info)
{
    int unitW = 8, unitH = 8;
    if (info.num_components > 1) {
        int maxH = 1, maxV = 1;
        for (int ci = 0; ci < info.num_components; ++ci) {
            maxH = std::max(maxH, info.comp_info[ci].h_samp_factor);
            maxV = std::max(maxV, info.comp_info[ci].v_samp_factor);
        }
        unitW = 8 * maxH;
        unitH = 8 * maxV;
    }
    return info.image_width % unsigned(unitW) == 0 && info.image_height % unsigned(unitH) == 0;
}

// One block moved as the map says: the coefficient at (row k, column l) comes from (l, k)
// of the source when transposed, negated where a mirrored direction's frequency is odd.
inline void MapBlock(const JCOEF* s, JCOEF* d, OrientationMap m)
{
    for (int k = 0; k < DCTSIZE; ++k)
        for (int l = 0; l < DCTSIZE; ++l) {
            const JCOEF v = m.transpose ? s[l * DCTSIZE + k] : s[k * DCTSIZE + l];
            const bool odd = (m.flipX && (l & 1)) != (m.flipY && (k & 1));
            d[k * DCTSIZE + l] = odd ? JCOEF(-v) : v;
        }
}

jpeg_saved_marker_ptr ExifMarker(const jpeg_decompress_struct& info)
{
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && std::memcmp(m->data, "Exif\0\0", 6) == 0)
            return m;
    return nullptr;
}

// Entries of the TIFF structure inside an EXIF block, every read and write checked
// against the block's end: the block is the file's, and may be anything.
class ExifEntries {
public:
    ExifEntries(uchar* tiff, size_t size) : p_(tiff), size_(size)
    {
        ok_ = size >= 8 && ((p_[0] == 'I' && p_[1] == 'I') || (p_[0] == 'M' && p_[1] == 'M'));
        big_ = ok_ && p_[0] == 'M';
        ok_ = ok_ && U16(2) == 42;
    }
    bool ok() const { return ok_; }
    bool Has(uint64_t at, uint64_t n) const { return at <= size_ && n <= size_ - at; }
    uint32_t U16(size_t at) const { return big_ ? uint32_t(p_[at] << 8 | p_[at + 1]) : uint32_t(p_[at + 1] << 8 | p_[at]); }
    uint32_t U32(size_t at) const
    {
        return big_ ? uint32_t(U16(at)) << 16 | U16(at + 2) : uint32_t(U16(at + 2)) << 16 | U16(at);
    }
    void Put16(size_t at, uint32_t v)
    {
        p_[at + (big_ ? 1 : 0)] = uchar(v);
        p_[at + (big_ ? 0 : 1)] = uchar(v >> 8);
    }
    void Put32(size_t at, uint32_t v)
    {
        Put16(at + (big_ ? 2 : 0), v & 0xFFFF);
        Put16(at + (big_ ? 0 : 2), v >> 16);
    }
    // The entry of tag in the directory at ifd, or 0 (never an entry's place). A count
    // beyond the data is read only as far as whole entries go.
    size_t Find(uint64_t ifd, uint16_t tag) const
    {
        if (ifd < 8 || !Has(ifd, 2))
            return 0;
        const uint64_t count = std::min<uint64_t>(U16(size_t(ifd)), (size_ - ifd - 2) / 12);
        for (uint64_t i = 0; i < count; ++i) {
            const size_t entry = size_t(ifd + 2 + i * 12);
            if (U16(entry) == tag)
                return entry;
        }
        return 0;
    }
    // A single SHORT or LONG value's entry, read; false otherwise.
    bool Number(size_t entry, uint32_t& value) const
    {
        if (entry == 0 || U32(entry + 4) != 1)
            return false;
        const uint32_t type = U16(entry + 2);
        value = type == kShort ? U16(entry + 8) : U32(entry + 8);
        return type == kShort || type == kLong;
    }
    void SetNumber(size_t entry, uint32_t value)
    {
        if (U16(entry + 2) == kShort && value <= 0xFFFF) {
            Put16(entry + 8, value);
            return;
        }
        Put16(entry + 2, kLong);
        Put32(entry + 8, value);
    }
    // Swaps the values of two tags of one directory that stand for the two sides: numbers
    // of either size, or rationals (whose values lie elsewhere: their places swap).
    void SwapSides(uint64_t ifd, uint16_t tagX, uint16_t tagY)
    {
        const size_t x = Find(ifd, tagX), y = Find(ifd, tagY);
        uint32_t vx = 0, vy = 0;
        if (Number(x, vx) && Number(y, vy)) {
            SetNumber(x, vy);
            SetNumber(y, vx);
        } else if (x && y && U16(x + 2) == kRational && U16(y + 2) == kRational && U32(x + 4) == 1 && U32(y + 4) == 1) {
            const uint32_t at = U32(x + 8);
            Put32(x + 8, U32(y + 8));
            Put32(y + 8, at);
        }
    }

    static constexpr uint32_t kShort = 3, kLong = 4, kRational = 5, kIfd = 13;

private:
    uchar* p_;
    size_t size_;
    bool big_ = false, ok_ = false;
};

// Makes the EXIF block of a picture whose stored blocks moved by map (and now stand
// upright) tell the truth about it: orientation 1; the sides' pixel sizes and resolutions
// swapped where the stored sides swap; and the thumbnail, stored as the picture was,
// dropped where the picture moved (cut off when it ends the block, blanked otherwise).
// Returns the block's new size, never more than size.
size_t TurnExif(uchar* data, size_t size, OrientationMap map)
{
    SetExifOrientation(data, size, 1);
    const size_t skip = size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0 ? 6 : 0;
    ExifEntries tiff(data + skip, size - skip);
    if (!tiff.ok() || !(map.transpose || map.flipX || map.flipY))
        return size;
    const uint32_t ifd0 = tiff.U32(4);
    if (map.transpose) {
        tiff.SwapSides(ifd0, 0x011A, 0x011B); // XResolution, YResolution
        const size_t sub = tiff.Find(ifd0, 0x8769);
        const uint32_t type = sub ? tiff.U16(sub + 2) : 0;
        if (sub && (type == ExifEntries::kLong || type == ExifEntries::kIfd) && tiff.U32(sub + 4) == 1) {
            const uint32_t exif = tiff.U32(sub + 8);
            tiff.SwapSides(exif, 0xA002, 0xA003); // PixelXDimension, PixelYDimension
            tiff.SwapSides(exif, 0xA20E, 0xA20F); // FocalPlaneX/YResolution
        }
    }
    // The link to the thumbnail's directory follows the first directory's entries.
    if (ifd0 < 8 || !tiff.Has(ifd0, 2))
        return size;
    const uint64_t link = uint64_t(ifd0) + 2 + uint64_t(tiff.U16(ifd0)) * 12;
    if (!tiff.Has(link, 4))
        return size;
    const uint32_t ifd1 = tiff.U32(size_t(link));
    if (ifd1 == 0)
        return size;
    tiff.Put32(size_t(link), 0);
    uint32_t at = 0, length = 0;
    if (!tiff.Number(tiff.Find(ifd1, 0x0201), at) || !tiff.Number(tiff.Find(ifd1, 0x0202), length) ||
        !tiff.Has(at, length) || at < 8)
        return size;
    if (uint64_t(at) + length == size - skip && at >= link + 4)
        return skip + at;
    std::memset(data + skip + at, 0, length);
    return size;
}

bool RunTurn(TurnJob& job)
{
    jpeg_decompress_struct src;
    jpeg_compress_struct dst;
    TurnErrors err;
    std::memset(&src, 0, sizeof src);
    std::memset(&dst, 0, sizeof dst);
    src.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = TurnErrorExit;
    err.pub.emit_message = TurnMessage;
    err.pub.output_message = TurnOutput;
    dst.err = &err.pub;
    // Volatile: they change after setjmp and are read after the longjmp back to it.
    volatile bool srcMade = false, dstMade = false;
    if (setjmp(err.jump)) {
        std::snprintf(job.error, sizeof job.error, "JPEG error: %s", err.message);
        // The memory destination may have moved its buffer without saying where.
        job.out = nullptr;
        if (dstMade)
            jpeg_destroy_compress(&dst);
        if (srcMade)
            jpeg_destroy_decompress(&src);
        return false;
    }
    jpeg_create_decompress(&src);
    srcMade = true;
    jpeg_mem_src(&src, reinterpret_cast<const unsigned char*>(job.in->constData()), (unsigned long)job.in->size());
    if (!job.headerOnly) {
        jpeg_save_markers(&src, JPEG_COM, 0xFFFF);
        for (int m = 0; m < 16; ++m)
            jpeg_save_markers(&src, JPEG_APP0 + m, 0xFFFF);
    }
    if (jpeg_read_header(&src, TRUE) != JPEG_HEADER_OK) {
        std::snprintf(err.message, sizeof err.message, "no picture in the data");
        longjmp(err.jump, 1);
    }
    job.aligned = WholeUnits(src);
    if (job.headerOnly) {
        jpeg_destroy_decompress(&src);
        return true;
    }
    if (!job.aligned) {
        std::snprintf(err.message, sizeof err.message, "the picture is not made of whole coding units");
        longjmp(err.jump, 1);
    }

    // The turn applies to the picture as shown: the blocks move by the stored orientation
    // and the turn together, and the file then says it is stored upright.
    jpeg_saved_marker_ptr exif = ExifMarker(src);
    const int stored = exif ? ExifOrientation(exif->data, exif->data_length) : 1;
    const OrientationMap map = MapOfOrientation(ComposeOrientations(stored, job.clockwise ? 6 : 8));
    if (exif)
        exif->data_length = unsigned(TurnExif(exif->data, exif->data_length, map));

    // The turned blocks' arrays, requested before the source's are made real.
    jvirt_barray_ptr turned[MAX_COMPONENTS];
    for (int ci = 0; ci < src.num_components; ++ci) {
        const jpeg_component_info& c = src.comp_info[ci];
        const JDIMENSION across = map.transpose ? c.height_in_blocks : c.width_in_blocks;
        const JDIMENSION down = map.transpose ? c.width_in_blocks : c.height_in_blocks;
        turned[ci] = src.mem->request_virt_barray(reinterpret_cast<j_common_ptr>(&src), JPOOL_IMAGE, FALSE, across,
                                                  down, JDIMENSION(map.transpose ? c.h_samp_factor : c.v_samp_factor));
    }
    jvirt_barray_ptr* source = jpeg_read_coefficients(&src);

    jpeg_create_compress(&dst);
    dstMade = true;
    jpeg_copy_critical_parameters(&src, &dst);
    if (map.transpose) {
        dst.image_width = src.image_height;
        dst.image_height = src.image_width;
        for (int ci = 0; ci < dst.num_components; ++ci)
            std::swap(dst.comp_info[ci].h_samp_factor, dst.comp_info[ci].v_samp_factor);
        // Each table's entries follow their coefficients to the transposed places.
        for (JQUANT_TBL* table : dst.quant_tbl_ptrs)
            if (table)
                for (int k = 0; k < DCTSIZE; ++k)
                    for (int l = k + 1; l < DCTSIZE; ++l)
                        std::swap(table->quantval[k * DCTSIZE + l], table->quantval[l * DCTSIZE + k]);
    }
    if (src.progressive_mode)
        jpeg_simple_progression(&dst);
    jpeg_mem_dest(&dst, &job.out, &job.outSize);

    auto common = reinterpret_cast<j_common_ptr>(&src);
    for (int ci = 0; ci < src.num_components; ++ci) {
        const jpeg_component_info& c = src.comp_info[ci];
        const int W = int(map.transpose ? c.height_in_blocks : c.width_in_blocks);
        const int H = int(map.transpose ? c.width_in_blocks : c.height_in_blocks);
        // The result's rows in order (the arrays must be filled top down); a transposed
        // row gathers one block from each source row.
        for (int dy = 0; dy < H; ++dy) {
            JBLOCKROW out = src.mem->access_virt_barray(common, turned[ci], JDIMENSION(dy), 1, TRUE)[0];
            const int b = map.flipY ? H - 1 - dy : dy;
            for (int dx = 0; dx < W; ++dx) {
                const int a = map.flipX ? W - 1 - dx : dx;
                const int sx = map.transpose ? b : a, sy = map.transpose ? a : b;
                JBLOCKROW row = src.mem->access_virt_barray(common, source[ci], JDIMENSION(sy), 1, FALSE)[0];
                MapBlock(row[sx], out[dx], map);
            }
        }
    }

    jpeg_write_coefficients(&dst, turned);
    for (jpeg_saved_marker_ptr m = src.marker_list; m; m = m->next) {
        // The writer makes its own JFIF and Adobe markers.
        if (dst.write_JFIF_header && m->marker == JPEG_APP0 && m->data_length >= 5 &&
            std::memcmp(m->data, "JFIF", 5) == 0)
            continue;
        if (dst.write_Adobe_marker && m->marker == JPEG_APP0 + 14 && m->data_length >= 5 &&
            std::memcmp(m->data, "Adobe", 5) == 0)
            continue;
        jpeg_write_marker(&dst, int(m->marker), m->data, m->data_length);
    }
    jpeg_finish_compress(&dst);
    jpeg_destroy_compress(&dst);
    dstMade = false;
    jpeg_destroy_decompress(&src);
    return true;
}

} // namespace

namespace {
bool HasWholeUnits(const QByteArray& data)
{
    TurnJob job;
    job.in = &data;
    job.headerOnly = true;
    return RunTurn(job) && job.aligned;
}
} // namespace

bool CanTurnLosslessly(const TJPEGImage& jpeg)
{
    return jpeg.FromFile() && !jpeg.Empty() && HasWholeUnits(jpeg.Data());
}

QByteArray TurnJpegData(const QByteArray& data, bool clockwise)
{
    TurnJob job;
    job.in = &data;
    job.clockwise = clockwise;
    const bool ok = RunTurn(job);
    QByteArray out;
    if (ok)
        out = QByteArray(reinterpret_cast<const char*>(job.out), qsizetype(job.outSize));
    std::free(job.out);
    if (!ok)
        throw EInvalidGraphic(QString::fromLocal8Bit(job.error));
    return out;
}

bool TurnJpegLosslessly(TJPEGImage& jpeg, bool clockwise)
{
    if (!CanTurnLosslessly(jpeg))
        return false;
    // The held pixels turn at once; the blocks turn on a thread of their own, touching
    // fresh memory the size of the picture twice over, and whatever needs the data waits.
    const QByteArray source = jpeg.Data();
    auto turn = [source, clockwise] { return TurnJpegData(source, clockwise); };
    std::shared_future<QByteArray> data;
    try {
        data = std::async(std::launch::async, turn).share();
    } catch (const std::system_error&) {
        data = std::async(std::launch::deferred, turn).share();
    }
    jpeg.TakeTurn(std::move(data), clockwise);
    return true;
}

bool TJPEGImage::TurnLosslessly(bool clockwise)
{
    if (!CanTurnLosslessly(*this))
        return false;
    try {
        return TurnJpegLosslessly(*this, clockwise);
    } catch (const Exception&) {
        // Data the block turn cannot read go the pixel way, which reports them.
        return false;
    }
}
