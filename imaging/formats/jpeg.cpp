#include "imaging/formats/jpeg.h"
#include "imaging/largebuffer.h"
#include "imaging/bitmap.h"
#include "imaging/colourprofile.h"
#include "imaging/errors.h"
#include "imaging/pixelbudget.h"
#include "imaging/formats/formatlist.h"
#include "imaging/orientation.h"
#include "imaging/resample.h"

#include <QIODevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <exception>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

GRAPHIC_CLASS_IMPL(TJPEGImage, nullptr)

namespace {

// A hostile progressive file can carry thousands of tiny scans, each costing a full
// pass over the coefficients; real files use a dozen or so.
constexpr int kMaxScans = 500;
// Rows of an oriented picture decoded before they are put in their upright places: tall
// enough that each upright row gets whole cache lines at once, two bands held at a time.
constexpr int kOrientBand = 128;

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    // While pixels are being read, running out of data is an error, not a grey fill.
    bool strict = false;
    // Past the header, the data may end without their end marker: whether the coded
    // data were all there is judged at the end.
    bool headerRead = false;
    bool endMarkerMissing = false;
    // The components that have appeared in a scan, one bit each.
    unsigned scannedComponents = 0;
};

void NoteScanComponents(j_decompress_ptr cinfo, ErrorManager& err)
{
    for (int i = 0; i < cinfo->comps_in_scan && i < MAX_COMPS_IN_SCAN; ++i)
        if (const jpeg_component_info* c = cinfo->cur_comp_info[i])
            err.scannedComponents |= 1u << (c->component_index & 31);
}

[[noreturn]] void ErrorExit(j_common_ptr cinfo)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    cinfo->err->format_message(cinfo, err->message);
    longjmp(err->jump, 1);
}

void EmitMessage(j_common_ptr cinfo, int level)
{
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    if (level >= 0)
        return;
    int code = cinfo->err->msg_code;
    // Running out of bytes is told first; only a Huffman decoder that then needs bits that
    // are not there says the data end early. A file missing only its end marker does not.
    // The arithmetic decoder says nothing either way, so there running out stays an error.
    const bool huffman = cinfo->is_decompressor && !reinterpret_cast<j_decompress_ptr>(cinfo)->arith_code;
    if (err->strict && code == JWRN_JPEG_EOF && err->headerRead && huffman)
        err->endMarkerMissing = true;
    else if (err->strict && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER))
        ErrorExit(cinfo);
    cinfo->err->num_warnings++;
}

void OutputMessage(j_common_ptr) {}

void ProgressMonitor(j_common_ptr cinfo)
{
    if (cinfo->is_decompressor) {
        auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
        NoteScanComponents(d, *reinterpret_cast<ErrorManager*>(cinfo->err));
        if (d->input_scan_number > kMaxScans) {
            auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
            snprintf(err->message, sizeof err->message, "too many scans (more than %d)", kMaxScans);
            longjmp(err->jump, 1);
        }
    }
}

void InstallErrorManager(j_common_ptr cinfo, ErrorManager& err)
{
    cinfo->err = jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.pub.output_message = OutputMessage;
}

QString JpegErrorText(const char* message)
{
    return QStringLiteral("JPEG error: %1").arg(QString::fromLocal8Bit(message));
}

// ---- decoding ----

struct DecodeJob {
    const QByteArray* data = nullptr;
    int denom = 1;          // 1, 2, 4 or 8
    bool headerOnly = false;
    // Results.
    int width = 0, height = 0; // upright
    int orientation = 1;
    bool grayscale = false;
    QImage image;           // BGR888 at the scaled size, upright
    std::vector<uchar> cmykRow;
    // Lives past the decoding frame: a failure leaves it by longjmp, and the job then
    // stops its thread before the picture is let go.
    std::unique_ptr<OrientedBandPipe> upright;
    QByteArray icc;         // the embedded profile, until the rows' conversion is set up
    std::shared_ptr<const colourprofile::CmykRows> cmykProfile;
    // Like upright, stopped before the picture is let go.
    std::unique_ptr<colourprofile::SrgbRowPipe> srgbBehind;
    QString error;
    std::exception_ptr budgetError;
};

void CmykToBgr(const uchar* src, uchar* dst, int width, bool inverted)
{
    for (int x = 0; x < width; ++x, src += 4, dst += 3) {
        int c = src[0], m = src[1], y = src[2], k = src[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        // Inverted (Adobe) values are amounts of paper left, so each channel is c * k.
        dst[2] = uchar((c * k + 127) / 255);
        dst[1] = uchar((m * k + 127) / 255);
        dst[0] = uchar((y * k + 127) / 255);
    }
}

// Whether every component has been coded in full: a progressive file refines each
// coefficient down to its last bit, a sequential one codes each component in a scan.
bool AllCoded(j_decompress_ptr cinfo, const ErrorManager& err)
{
    if (cinfo->progressive_mode) {
        if (!cinfo->coef_bits)
            return false;
        for (int c = 0; c < cinfo->num_components; ++c)
            for (int k = 0; k < DCTSIZE2; ++k)
                if (cinfo->coef_bits[c][k] != 0)
                    return false;
        return true;
    }
    for (int c = 0; c < cinfo->num_components; ++c)
        if (!(err.scannedComponents & (1u << (cinfo->comp_info[c].component_index & 31))))
            return false;
    return true;
}

// The ICC profile, reassembled from its numbered APP2 pieces by libjpeg (which refuses a
// missing, repeated or inconsistent piece). CMYK rows go through it as they are read.
void ReadProfile(j_decompress_ptr cinfo, DecodeJob& job, bool cmyk)
{
    JOCTET* bytes = nullptr;
    unsigned int length = 0;
    if (!jpeg_read_icc_profile(cinfo, &bytes, &length))
        return;
    if (length <= unsigned(colourprofile::kMaxProfileBytes))
        job.icc = QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(length));
    free(bytes);
    if (cmyk) {
        job.cmykProfile = colourprofile::CmykRows::For(job.icc, cinfo->saw_Adobe_marker);
        job.icc.clear(); // converted as the rows come
    }
}

// Runs libjpeg on job.data. Only plain data live in this frame, so a longjmp out of the
// library leaves nothing behind; the results sit in the job.
bool RunDecode(DecodeJob& job)
{
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
    cinfo.err = nullptr;
    InstallErrorManager(reinterpret_cast<j_common_ptr>(&cinfo), err);
    if (setjmp(err.jump)) {
        job.error = JpegErrorText(err.message);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    progress.progress_monitor = ProgressMonitor;
    cinfo.progress = &progress;
    int64_t memLimit = std::min<int64_t>(AvailableMemoryBytes() / 2, int64_t(4) << 30);
    if (memLimit > 0)
        cinfo.mem->max_memory_to_use = long(memLimit);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(job.data->constData()),
                 (unsigned long)job.data->size());
    jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
    if (!job.headerOnly)
        jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    err.strict = true;
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        snprintf(err.message, sizeof err.message, "no picture in the data");
        longjmp(err.jump, 1);
    }
    err.headerRead = true;
    NoteScanComponents(&cinfo, err);
    for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
        if (m->marker == JPEG_APP0 + 1 && m->data_length >= 6 && memcmp(m->data, "Exif\0\0", 6) == 0) {
            job.orientation = ExifOrientation(m->data, m->data_length);
            break;
        }
    const bool turned = OrientationSwapsSides(job.orientation);
    job.width = int(turned ? cinfo.image_height : cinfo.image_width);
    job.height = int(turned ? cinfo.image_width : cinfo.image_height);
    job.grayscale = cinfo.jpeg_color_space == JCS_GRAYSCALE;
    bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (cinfo.num_components != 1 && cinfo.num_components != 3 && !(cmyk && cinfo.num_components == 4)) {
        snprintf(err.message, sizeof err.message, "unsupported number of colour components (%d)", cinfo.num_components);
        longjmp(err.jump, 1);
    }
    try {
        CheckPixelBudget(job.width, job.height, 24);
    } catch (...) {
        job.budgetError = std::current_exception();
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    if (job.headerOnly) {
        jpeg_destroy_decompress(&cinfo);
        return true;
    }

    ReadProfile(&cinfo, job, cmyk);
    cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGR;
    cinfo.scale_num = 1;
    cinfo.scale_denom = (unsigned)job.denom;
    if (job.denom > 1) {
        // A reduced copy only serves drawing on screen: the merged colour conversion is
        // markedly cheaper and the difference does not show at that size.
        cinfo.do_fancy_upsampling = FALSE;
    }
    jpeg_start_decompress(&cinfo);
    int outW = int(cinfo.output_width), outH = int(cinfo.output_height);
    job.image = turned ? NewLargeImage(outH, outW, QImage::Format_BGR888) : NewLargeImage(outW, outH, QImage::Format_BGR888);
    if (job.image.isNull()) {
        snprintf(err.message, sizeof err.message, "out of memory for %d x %d pixels", outW, outH);
        longjmp(err.jump, 1);
    }
    if (cmyk)
        job.cmykRow.resize(size_t(outW) * 4);
    // An oriented picture is decoded a band of rows at a time, each band then put in its
    // upright places: no stored copy of the whole picture is made. Its rows are converted to
    // sRGB in the band, by the thread that puts them; an upright picture's as they come,
    // on a second thread behind the decoder when it is large.
    const bool direct = job.orientation == 1;
    {
        // Scoped: nothing with a destructor may be alive when libjpeg jumps out.
        std::shared_ptr<const colourprofile::SrgbRows> toSrgb;
        if (!job.icc.isEmpty()) {
            toSrgb = colourprofile::SrgbRows::For(job.icc, QImage::Format_BGR888);
            job.icc.clear();
        }
        OrientedBandPipe::Prepare prepare;
        if (toSrgb && !direct)
            prepare = [toSrgb, outW](uchar* rows, int count) { toSrgb->Convert(rows, outW, count, qsizetype(outW) * 3); };
        else if (toSrgb)
            job.srgbBehind = std::make_unique<colourprofile::SrgbRowPipe>(toSrgb, job.image.bits(), outW,
                                                                         job.image.bytesPerLine(), int64_t(outW) * outH);
        if (!direct)
            job.upright = std::make_unique<OrientedBandPipe>(job.image, QSize(outW, outH), job.orientation, kOrientBand,
                                                             size_t(outW) * 3, std::move(prepare));
    }
    int bandStart = 0;
    auto rowAt = [&](int y) { return direct ? job.image.scanLine(y) : job.upright->Row(y - bandStart); };
    const bool inverted = cinfo.saw_Adobe_marker;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[16];
        int y = int(cinfo.output_scanline);
        int n;
        if (cmyk) {
            rows[0] = job.cmykRow.data();
            n = int(jpeg_read_scanlines(&cinfo, rows, 1));
            if (n == 1 && job.cmykProfile)
                job.cmykProfile->Convert(job.cmykRow.data(), rowAt(y), outW);
            else if (n == 1)
                CmykToBgr(job.cmykRow.data(), rowAt(y), outW, inverted);
        } else {
            int want = std::min<int>(16, (direct ? outH : std::min(outH, bandStart + kOrientBand)) - y);
            for (int i = 0; i < want; ++i)
                rows[i] = rowAt(y + i);
            n = int(jpeg_read_scanlines(&cinfo, rows, JDIMENSION(want)));
        }
        if (n == 0) {
            snprintf(err.message, sizeof err.message, "the picture data end early");
            longjmp(err.jump, 1);
        }
        const int done = int(cinfo.output_scanline);
        if (job.srgbBehind)
            job.srgbBehind->Written(done);
        if (!direct && (done == bandStart + kOrientBand || done == outH)) {
            job.upright->Hand(bandStart, done - bandStart);
            bandStart = done;
        }
    }
    if (job.upright)
        job.upright->Finish();
    if (job.srgbBehind)
        job.srgbBehind->Finish();
    // The trailer after the last row is not needed, and a missing end marker is common;
    // but data that ended between two scans left part of the picture uncoded.
    if (err.endMarkerMissing && !AllCoded(&cinfo, err)) {
        snprintf(err.message, sizeof err.message, "the picture data end early");
        longjmp(err.jump, 1);
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}

DecodeJob DecodeJpeg(const QByteArray& data, int denom, bool headerOnly)
{
    DecodeJob job;
    job.data = &data;
    job.denom = denom;
    job.headerOnly = headerOnly;
    if (data.isEmpty()) {
        job.error = JpegErrorText("empty file");
        throw EInvalidGraphic(job.error);
    }
    if (!RunDecode(job)) {
        job.srgbBehind.reset();
        job.upright.reset();
        job.image = QImage();
        if (job.budgetError)
            std::rethrow_exception(job.budgetError);
        throw EInvalidGraphic(job.error);
    }
    job.srgbBehind.reset();
    job.upright.reset();
    return job;
}

// ---- encoding ----

struct ByteArrayDestination {
    jpeg_destination_mgr pub;
    QByteArray* out;
};

void InitDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<ByteArrayDestination*>(cinfo->dest);
    dest->pub.next_output_byte = reinterpret_cast<JOCTET*>(dest->out->data());
    dest->pub.free_in_buffer = size_t(dest->out->size());
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<ByteArrayDestination*>(cinfo->dest);
    qsizetype old = dest->out->size();
    dest->out->resize(old * 2);
    dest->pub.next_output_byte = reinterpret_cast<JOCTET*>(dest->out->data()) + old;
    dest->pub.free_in_buffer = size_t(dest->out->size() - old);
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo)
{
    auto* dest = reinterpret_cast<ByteArrayDestination*>(cinfo->dest);
    dest->out->resize(dest->out->size() - qsizetype(dest->pub.free_in_buffer));
}

struct EncodeJob {
    const QImage* image = nullptr; // BGR888
    int quality = 90;
    QByteArray out;
    QString error;
};

bool RunEncode(EncodeJob& job)
{
    jpeg_compress_struct cinfo;
    ErrorManager err;
    ByteArrayDestination dest;
    cinfo.err = nullptr;
    InstallErrorManager(reinterpret_cast<j_common_ptr>(&cinfo), err);
    if (setjmp(err.jump)) {
        job.error = JpegErrorText(err.message);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    const QImage& img = *job.image;
    // A q90 photo takes roughly 1.5 bits a pixel; start near that to avoid regrowing.
    job.out.resize(std::max<qsizetype>(16384, qsizetype(img.width()) * img.height() / 4));
    dest.out = &job.out;
    dest.pub.init_destination = InitDestination;
    dest.pub.empty_output_buffer = EmptyOutputBuffer;
    dest.pub.term_destination = TermDestination;
    cinfo.dest = &dest.pub;
    cinfo.image_width = JDIMENSION(img.width());
    cinfo.image_height = JDIMENSION(img.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, job.quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[16];
        int y = int(cinfo.next_scanline);
        int n = std::min<int>(16, img.height() - y);
        for (int i = 0; i < n; ++i)
            rows[i] = const_cast<JSAMPROW>(img.constScanLine(y + i));
        jpeg_write_scanlines(&cinfo, rows, JDIMENSION(n));
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

QByteArray Encode(const QImage& bgr, int quality)
{
    EncodeJob job;
    job.image = &bgr;
    job.quality = quality;
    if (!RunEncode(job))
        throw EInvalidGraphic(job.error);
    return std::move(job.out);
}

} // namespace

bool TJPEGImage::Empty() const { return width_ == 0 || height_ == 0; }

void TJPEGImage::SetQuality(int quality)
{
    quality = std::clamp(quality, 1, 100);
    if (quality == quality_)
        return;
    quality_ = quality;
    // Data made from a bitmap follow the quality; data read from a file stay as read.
    if (fromBitmap_)
        data_.clear();
    Changed();
}

void TJPEGImage::Compress() { Data(); }

void TJPEGImage::ResolvePending() const
{
    if (!pending_.valid())
        return;
    data_ = pending_.get();
    pending_ = {};
}

void TJPEGImage::TakeTurn(std::shared_future<QByteArray> turnedData, bool clockwise)
{
    ResolvePending();
    pending_ = std::move(turnedData);
    data_.clear();
    std::swap(width_, height_);
    const QTransform turn = QTransform().rotate(clockwise ? 90 : -90);
    if (!full_.isNull())
        full_ = full_.transformed(turn);
    if (!reduced_.isNull())
        reduced_ = reduced_.transformed(turn);
    fitted_ = QImage();
    Changed();
}

const QByteArray& TJPEGImage::Data() const
{
    ResolvePending();
    if (data_.isEmpty() && fromBitmap_ && !full_.isNull())
        data_ = Encode(full_, quality_);
    return data_;
}

void TJPEGImage::Decode() const
{
    if (Empty() || !full_.isNull())
        return;
    ResolvePending();
    DecodeJob job = DecodeJpeg(data_, 1, false);
    full_ = std::move(job.image);
    // One decoded copy at a time: the full picture replaces any reduced one.
    reduced_ = QImage();
    fitted_ = QImage();
    reducedDenom_ = 0;
}

const QImage& TJPEGImage::DecodedImage() const
{
    Decode();
    return full_;
}

void TJPEGImage::FreeDecoded() const
{
    if (fromBitmap_)
        return; // the pixels are the picture itself
    full_ = QImage();
    reduced_ = QImage();
    fitted_ = QImage();
    reducedDenom_ = 0;
}

qint64 TJPEGImage::HeldPixelBytes() const
{
    return full_.sizeInBytes() + reduced_.sizeInBytes() + fitted_.sizeInBytes();
}

void TJPEGImage::SaveToStream(QIODevice& stream) const
{
    if (Empty())
        throw EInvalidGraphic(QStringLiteral("Cannot write an empty JPEG picture"));
    const QByteArray& bytes = Data();
    if (stream.write(bytes) != bytes.size())
        throw EFCreateError(QStringLiteral("Stream write error"));
}

int TJPEGImage::ReductionFor(double needW, double needH) const
{
    if (!full_.isNull())
        return 1;
    for (int d : {8, 4, 2}) {
        if ((width_ + d - 1) / d >= needW && (height_ + d - 1) / d >= needH)
            return d;
    }
    return 1;
}

void TJPEGImage::MakeReduced(int denom) const
{
    // A reduced copy at least as large as needed serves; a smaller one is replaced.
    if (!reduced_.isNull() && reducedDenom_ <= denom)
        return;
    ResolvePending();
    DecodeJob job = DecodeJpeg(data_, denom, false);
    reduced_ = std::move(job.image);
    reducedDenom_ = denom;
    fitted_ = QImage();
}

const QImage& TJPEGImage::FittedReduced(int width, int height) const
{
    // Averaged down to the drawn size here, the painter only copies: cheaper than its own
    // smooth scaling, which converts the whole reduced copy first. Kept for repaints.
    if (fitted_.isNull() || fitted_.width() != width || fitted_.height() != height)
        fitted_ = ScreenDownscale(reduced_, width, height);
    return fitted_.isNull() ? reduced_ : fitted_;
}

void TJPEGImage::Draw(QPainter& painter, const QRectF& target) const
{
    if (Empty() || drawError_)
        return;
    QRectF device = painter.deviceTransform().mapRect(target);
    double needW = std::ceil(std::abs(device.width()));
    double needH = std::ceil(std::abs(device.height()));
    const int denom = ReductionFor(needW, needH);
    try {
        if (denom == 1) {
            Decode();
            painter.drawImage(target, full_, QRectF(full_.rect()));
            return;
        }
        MakeReduced(denom);
        const QTransform::TransformationType kind = painter.deviceTransform().type();
        if (kind <= QTransform::TxScale && (needW < reduced_.width() || needH < reduced_.height())) {
            const QImage& fitted = FittedReduced(int(needW), int(needH));
            painter.drawImage(target, fitted, QRectF(fitted.rect()));
            return;
        }
        painter.drawImage(target, reduced_, QRectF(reduced_.rect()));
    } catch (const Exception&) {
        // Drawing happens inside paint events; the loaders and conversions prepare the
        // picture first (PrepareDraw, DrawChecked), so they report this error themselves.
        drawError_ = std::current_exception();
    }
}

void TJPEGImage::PrepareDraw(QSize devicePixels) const
{
    if (drawError_)
        std::rethrow_exception(drawError_);
    if (Empty() || devicePixels.isEmpty())
        return;
    const int denom = ReductionFor(devicePixels.width(), devicePixels.height());
    try {
        if (denom == 1) {
            Decode();
            return;
        }
        MakeReduced(denom);
        if (devicePixels.width() < reduced_.width() || devicePixels.height() < reduced_.height())
            FittedReduced(devicePixels.width(), devicePixels.height());
    } catch (const Exception&) {
        drawError_ = std::current_exception();
        throw;
    }
}

void TJPEGImage::ReadData(const QByteArray& data, const QString& fileName)
{
    Q_UNUSED(fileName);
    DecodeJob job = DecodeJpeg(data, 1, true);
    pending_ = {};
    data_ = data;
    width_ = job.width;
    height_ = job.height;
    grayscale_ = job.grayscale;
    fromBitmap_ = false;
    full_ = QImage();
    reduced_ = QImage();
    fitted_ = QImage();
    reducedDenom_ = 0;
    drawError_ = nullptr;
    SetTransparentFlag(false);
}

bool TJPEGImage::AssignFrom(const TGraphic& source)
{
    if (source.InheritsFrom(TJPEGImage::StaticClass())) {
        *this = static_cast<const TJPEGImage&>(source);
        return true;
    }
    if (!source.InheritsFrom(TBitmap::StaticClass()))
        return false;
    const auto& bitmap = static_cast<const TBitmap&>(source);
    QImage pixels;
    if (!bitmap.Empty()) {
        CheckPixelBudget(bitmap.Width(), bitmap.Height(), 24);
        const QImage& img = bitmap.Image();
        // The 24-bit store is shared as it is; other formats get a 24-bit copy.
        pixels = img.format() == QImage::Format_BGR888 ? img : img.convertToFormat(QImage::Format_BGR888);
        if (pixels.isNull())
            throw EOutOfResources(QStringLiteral("Out of memory for a %1 x %2 bitmap").arg(img.width()).arg(img.height()));
    }
    data_.clear();
    pending_ = {};
    full_ = pixels;
    width_ = pixels.width();
    height_ = pixels.height();
    grayscale_ = false;
    fromBitmap_ = !pixels.isNull();
    reduced_ = QImage();
    fitted_ = QImage();
    reducedDenom_ = 0;
    drawError_ = nullptr;
    SetTransparentFlag(false);
    return true;
}

bool TJPEGImage::AssignTo(TGraphic& dest) const
{
    if (!dest.InheritsFrom(TBitmap::StaticClass()))
        return false;
    auto& bitmap = static_cast<TBitmap&>(dest);
    Decode();
    bitmap.SetAlphaDefined(false);
    bitmap.SetTransparent(false);
    bitmap.SetImage(full_, TPixelFormat::pf24bit);
    return true;
}

std::unique_ptr<TJPEGImage> BitmapToJPEG(const TBitmap* bitmap, int quality)
{
    if (!bitmap)
        return nullptr;
    auto jpeg = std::make_unique<TJPEGImage>();
    jpeg->SetQuality(quality);
    jpeg->Assign(*bitmap);
    jpeg->Compress();
    return jpeg;
}

void SaveAsJPEG(const TBitmap* bitmap, const QString& fileName)
{
    if (!bitmap)
        return;
    BitmapToJPEG(bitmap, 90)->SaveToFile(fileName);
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"jfif jpg jpe jpeg", &TJPEGImage::StaticClass, 4},
};
constexpr FormatDescriptor::Mime kMimeTypes[] = {
    {"image/jpeg", ".jpg"},
    {"image/jpg", ".jpg", FormatDescriptor::kClipboard},
    {"image/pjpeg", ".jpg", FormatDescriptor::kClipboard},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"jpeg", &TJPEGImage::StaticClass, "input.jpg"},
};
} // namespace

extern const FormatDescriptor kJpegFormat;
constinit const FormatDescriptor kJpegFormat = {
    .name = "jpeg",
    .extension = "jpg",
    .fixed = {"jpg jpeg", &TJPEGImage::StaticClass},
    .general = kGeneralRows,
    .mimeTypes = kMimeTypes,
    .writer = {SaveAsJPEG, "JPEG Image"},
    .openFilterLabel = "JPEG Image",
    .harnesses = kHarnesses,
};
