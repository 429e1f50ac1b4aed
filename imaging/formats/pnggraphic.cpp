/*
 * Reads a PNG into an ordinary bitmap and writes one back, leaving the coding itself to
 * TPNGObject. On reading, the decoded picture is painted on an ARGB canvas and handed to
 * CopyBitmap as 32 or 24 bits, depending on the alpha found there. Saving goes the opposite way,
 * through a plain TBitmap. The descriptor at the end ties both classes to the .png extension.
 */
#include "imaging/formats/pnggraphic.h"
#include "imaging/formats/readerkit.h"
#include "imaging/errors.h"
#include "imaging/pixelbudget.h"
#include "imaging/formats/png.h"
#include "imaging/formats/formatlist.h"

#include <QPainter>

GRAPHIC_CLASS_IMPL(TPNGGraphic, TGraphicExGraphic::StaticClass())

// The PNG kind decodes; drawing it on a clear canvas keeps its transparency, which a
// conversion to a bitmap would flatten.
void TPNGGraphic::ReadData(const QByteArray& data, const QString& fileName)
{
    TPNGObject png;
    png.LoadFromBytes(data, fileName);
    if (png.Empty())
        throw EInvalidGraphic(QStringLiteral("PNG: the file holds no image"));
    // Asked before the canvas is allocated, so a refused size costs no canvas memory.
    CheckPixelBudget(png.Width(), png.Height(), 32);
    QImage img(png.Width(), png.Height(), QImage::Format_ARGB32);
    if (img.isNull())
        throw EOutOfResources(QStringLiteral("PNG: out of memory for a %1 x %2 picture").arg(png.Width()).arg(png.Height()));
    // QImage leaves new pixels uninitialised and drawing blends with what is there, so the canvas
    // must be cleared first.
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        png.Draw(p, QRectF(0, 0, png.Width(), png.Height()));
    }
    // One pixel with alpha below 255 is enough to keep 32 bits. The break leaves just the inner
    // loop; the outer condition ends the scan.
    bool alpha = false;
    for (int y = 0; y < img.height() && !alpha; ++y) {
        const auto* px = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x)
            if (qAlpha(px[x]) != 255) {
                alpha = true;
                break;
            }
    }
    if (alpha)
        CopyBitmap(readerkit::MakeBitmap(img, TPixelFormat::pf32bit, true));
    else
        CopyBitmap(readerkit::MakeBitmap(img.convertToFormat(QImage::Format_BGR888), TPixelFormat::pf24bit));
}

void TPNGGraphic::SaveToStream(QIODevice& stream) const
{
    if (Empty())
        throw EInvalidGraphic(QStringLiteral("PNG: the picture is empty"));
    TBitmap plain;
    plain.Assign(*this);
    TPNGObject png;
    png.Assign(plain);
    png.SaveToStream(stream);
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

// The programs open .png with the PNG kind; the general set's reader is a plain bitmap.
namespace {
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"png", &TPNGGraphic::StaticClass, 19},
};
constexpr FormatDescriptor::Mime kMimeTypes[] = {
    {"image/png", ".png"},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"png", &TPNGObject::StaticClass, "input.png"},
    {"pnggraphic", &TPNGGraphic::StaticClass, "input.png"},
};
} // namespace

// A const object at namespace scope has internal linkage unless declared extern first; without
// this line other source files could not link to it.
extern const FormatDescriptor kPngFormat;
constinit const FormatDescriptor kPngFormat = {
    .name = "png",
    .extension = "png",
    .fixed = {"png", &TPNGObject::StaticClass},
    .general = kGeneralRows,
    .component = {"PNG", "Portable Network Graphics", &TPNGObject::StaticClass},
    .mimeTypes = kMimeTypes,
    .writer = {SaveAsPNG, "PNG Image"},
    .openFilterLabel = "PNG Image",
    .harnesses = kHarnesses,
};
