#include "imaging/formats/gifgraphic.h"
#include "imaging/errors.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/formatlist.h"
#include "imaging/formats/gifsave.h"

GRAPHIC_CLASS_IMPL(TGIFGraphic, TGraphicExGraphic::StaticClass())

// The GIF kind decodes; its conversion to a bitmap gives the first frame.
void TGIFGraphic::ReadData(const QByteArray& data, const QString& fileName)
{
    TGIFImage gif;
    gif.LoadFromBytes(data, fileName);
    if (gif.Empty())
        throw EInvalidGraphic(QStringLiteral("GIF: the file holds no image"));
    TBitmap first;
    first.Assign(gif);
    CopyBitmap(first);
}

void TGIFGraphic::SaveToStream(QIODevice& stream) const
{
    if (Empty())
        throw EInvalidGraphic(QStringLiteral("GIF: the picture is empty"));
    TBitmap plain;
    plain.Assign(*this);
    TGIFImage gif;
    gif.Assign(plain);
    gif.SaveToStream(stream);
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

// The programs open .gif as an animation; the general set's reader takes the first frame.
namespace {
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"gif", &TGIFGraphic::StaticClass, 16},
};
constexpr FormatDescriptor::Mime kMimeTypes[] = {
    {"image/gif", ".gif"},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"gif", &TGIFImage::StaticClass, "input.gif"},
    {"gifgraphic", &TGIFGraphic::StaticClass, "input.gif"},
};
} // namespace

extern const FormatDescriptor kGifFormat;
constinit const FormatDescriptor kGifFormat = {
    .name = "gif",
    .extension = "gif",
    .fixed = {"gif", &TGIFImage::StaticClass},
    .general = kGeneralRows,
    .component = {"GIF", "GIF Image", &TGIFImage::StaticClass},
    .mimeTypes = kMimeTypes,
    .writer = {SaveAsGIF, "GIF Image"},
    .openFilterLabel = "GIF Image",
    .harnesses = kHarnesses,
};
