#include "imaging/formats/avif.h"
#include "imaging/formats/formatlist.h"
#include "imaging/formats/readerkit.h"
#include "imaging/colourprofile.h"

#include <QThread>
#include <QTransform>

#include <avif/avif.h>

#include <memory>

GRAPHIC_CLASS_IMPL(TAVIFGraphic, TGraphicExGraphic::StaticClass())

namespace {

[[noreturn]] void Fail(const QString& why) { throw EInvalidGraphic(QStringLiteral("AVIF: %1").arg(why)); }

void Check(avifResult result, const avifDecoder* decoder)
{
    if (result == AVIF_RESULT_OK)
        return;
    if (result == AVIF_RESULT_OUT_OF_MEMORY)
        throw EOutOfResources(QStringLiteral("AVIF: out of memory"));
    if (result == AVIF_RESULT_TRUNCATED_DATA)
        Fail(QStringLiteral("truncated file"));
    QString text = QString::fromUtf8(avifResultToString(result));
    const QString detail = QString::fromUtf8(decoder->diag.error).trimmed();
    if (!detail.isEmpty())
        text += QStringLiteral(" (%1)").arg(detail);
    Fail(text);
}

struct DecoderDeleter {
    void operator()(avifDecoder* d) const { avifDecoderDestroy(d); }
};

} // namespace

void TAVIFGraphic::ReadData(const QByteArray& data, const QString&)
{
    if (data.size() < 12 || data.mid(4, 4) != "ftyp")
        Fail(QStringLiteral("not an AVIF picture"));
    std::unique_ptr<avifDecoder, DecoderDeleter> decoder(avifDecoderCreate());
    if (!decoder)
        throw EOutOfResources(QStringLiteral("AVIF: out of memory"));
    avifDecoder* dec = decoder.get();
    dec->maxThreads = std::max(1, QThread::idealThreadCount());
    dec->ignoreExif = AVIF_TRUE;
    dec->ignoreXMP = AVIF_TRUE;
    // Files from encoders that leave out a box the format asks for still show.
    dec->strictFlags = AVIF_STRICT_DISABLED;
    Check(avifDecoderSetIOMemory(dec, reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size())), dec);
    Check(avifDecoderParse(dec), dec);
    // Checked before the picture's planes are decoded.
    CheckPixelBudget(dec->image->width, dec->image->height, 32);
    const bool alpha = dec->alphaPresent != 0;
    Check(avifDecoderNextImage(dec), dec);
    const avifImage* image = dec->image;

    QImage img = readerkit::NewImage("AVIF", image->width, image->height,
                                     alpha ? QImage::Format_ARGB32 : QImage::Format_BGR888);
    avifRGBImage rgb;
    avifRGBImageSetDefaults(&rgb, image);
    rgb.depth = 8;
    rgb.format = alpha ? AVIF_RGB_FORMAT_BGRA : AVIF_RGB_FORMAT_BGR;
    rgb.pixels = img.bits();
    rgb.rowBytes = uint32_t(img.bytesPerLine());
    Check(avifImageYUVToRGB(image, &rgb), dec);
    const bool hasIcc = image->icc.size > 0 && image->icc.size <= size_t(colourprofile::kMaxProfileBytes);
    colourprofile::ConvertToSrgb(img, hasIcc ? QByteArray::fromRawData(reinterpret_cast<const char*>(image->icc.data),
                                                                       qsizetype(image->icc.size))
                                             : colourprofile::ProfileFromCodePoints(image->colorPrimaries,
                                                                                    image->transferCharacteristics));

    // The stored rotation (quarter turns anticlockwise), then the mirror.
    if ((image->transformFlags & AVIF_TRANSFORM_IROT) && image->irot.angle % 4 != 0)
        img = img.transformed(QTransform().rotate(-90.0 * (image->irot.angle % 4)));
    if (image->transformFlags & AVIF_TRANSFORM_IMIR)
        img = image->imir.mode == 0 ? img.mirrored(false, true) : img.mirrored(true, false);
    CopyBitmap(readerkit::MakeBitmap(img, alpha ? TPixelFormat::pf32bit : TPixelFormat::pf24bit, alpha));
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
// Read through the general set, after every older row.
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"avif", &TAVIFGraphic::StaticClass},
};
constexpr FormatDescriptor::Mime kMimeTypes[] = {
    {"image/avif", ".avif"},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"avif", &TAVIFGraphic::StaticClass, "input.avif"},
};
} // namespace

extern const FormatDescriptor kAvifFormat;
constinit const FormatDescriptor kAvifFormat = {
    .name = "avif",
    .extension = "avif",
    .general = kGeneralRows,
    .mimeTypes = kMimeTypes,
    .harnesses = kHarnesses,
};
