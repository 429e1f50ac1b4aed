#include "imaging/formats/heif.h"
#include "imaging/formats/formatlist.h"
#include "imaging/formats/readerkit.h"
#include "imaging/colourprofile.h"
#include "imaging/previewgraphic.h"

#include <libheif/heif.h>

#include <memory>
#include <utility>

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

Owned<heif_image_handle> PrimaryHandle(heif_context* context)
{
    heif_image_handle* raw = nullptr;
    Check(heif_context_get_primary_image_handle(context, &raw));
    return Owned<heif_image_handle>(raw);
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

} // namespace

std::unique_ptr<TGraphic> THEIFGraphic::QuickPreview(const QByteArray& data,
                                                     const std::function<QSize(int, int)>& drawnSize) const
{
    Owned<heif_context> context = OpenContext(data);
    Owned<heif_image_handle> primary = PrimaryHandle(context.get());
    const int width = heif_image_handle_get_width(primary.get());
    const int height = heif_image_handle_get_height(primary.get());
    CheckPixelBudget(width, height, 32);
    heif_item_id id = 0;
    if (heif_image_handle_get_list_of_thumbnail_IDs(primary.get(), &id, 1) < 1)
        return nullptr;
    heif_image_handle* rawThumb = nullptr;
    Check(heif_image_handle_get_thumbnail(primary.get(), id, &rawThumb));
    Owned<heif_image_handle> thumb(rawThumb);
    const int tw = heif_image_handle_get_width(thumb.get());
    const int th = heif_image_handle_get_height(thumb.get());
    // Worth it only when far smaller than the picture; a thumbnail that already covers the
    // view would not be one.
    const QSize need = drawnSize ? drawnSize(width, height) : QSize(width, height);
    if (tw <= 0 || th <= 0 || int64_t(tw) * th * 4 > int64_t(width) * height || (tw >= need.width() && th >= need.height()))
        return nullptr;
    CheckPixelBudget(tw, th, 32);
    Owned<heif_decoding_options> options(heif_decoding_options_alloc());
    if (!options)
        throw EOutOfResources(QStringLiteral("HEIF: out of memory"));
    options->convert_hdr_to_8bit = 1;
    heif_image* rawImage = nullptr;
    Check(heif_decode_image(thumb.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, options.get()));
    Owned<heif_image> image(rawImage);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || w <= 0 || h <= 0 || heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8)
        return nullptr;
    const bool alpha = heif_image_handle_has_alpha_channel(primary.get()) != 0;
    QImage img = QImage(plane, w, h, stride, alpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888)
                     .convertToFormat(alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    if (img.isNull())
        throw EOutOfResources(QStringLiteral("HEIF: out of memory"));
    colourprofile::ConvertToSrgb(img, ColourProfile(primary.get()));
    return std::make_unique<TPreviewGraphic>(img, width, height);
}

void THEIFGraphic::ReadData(const QByteArray& data, const QString&)
{
    Owned<heif_context> context = OpenContext(data);
    Owned<heif_image_handle> handle = PrimaryHandle(context.get());
    // The size after the stored rotation; checked before any pixel is decoded.
    const int width = heif_image_handle_get_width(handle.get());
    const int height = heif_image_handle_get_height(handle.get());
    CheckPixelBudget(width, height, 32);
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;

    Owned<heif_decoding_options> options(heif_decoding_options_alloc());
    if (!options)
        throw EOutOfResources(QStringLiteral("HEIF: out of memory"));
    options->convert_hdr_to_8bit = 1;
    heif_image* rawImage = nullptr;
    Check(heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB,
                            alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, options.get()));
    Owned<heif_image> image(rawImage);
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
