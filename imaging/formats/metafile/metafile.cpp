/*
 * Keeps a picture as the bytes of its metafile and replays them through a painter when it is
 * drawn. Reading probes the bytes for their format and size; holdsEmf_ then says what the bytes
 * are, while enhanced_ says what saving should write. Where the two agree the bytes go out
 * unchanged, otherwise the picture is rendered to an image and recorded afresh in the other
 * format. GraphicToEnhancedMetafile does the same for other graphics and serves both TakeBack and
 * SaveAsEMF. The descriptor at the end offers the format to the format list.
 */
#include "imaging/formats/metafile/metafile.h"
#include "imaging/errors.h"
#include "imaging/formats/metafile/player.h"
#include "imaging/pixelbudget.h"
#include "imaging/formats/formatlist.h"
#include "imaging/bitmap.h"

#include <QIODevice>
#include <QPainter>

GRAPHIC_CLASS_IMPL(TMetafile, nullptr)

namespace {

bool LooksLikeEmf(const QByteArray& data)
{
    // The last field read is the four bytes at offset 40, so 44 bytes is the least that can be
    // tested.
    if (data.size() < 44)
        return false;
    metafile::RecordReader r(reinterpret_cast<const uchar*>(data.constData()), size_t(data.size()));
    return r.U32(0) == 1 && r.U32(40) == 0x464D4520;
}

} // namespace

void TMetafile::ReadData(const QByteArray& data, const QString& fileName)
{
    Q_UNUSED(fileName);
    // The content decides the format: an .emf name may hold a WMF and the other way round.
    if (LooksLikeEmf(data)) {
        // Probing comes before the first member is changed, so an exception from it leaves the
        // previous picture whole.
        metafile::EmfInfo info = metafile::ProbeEmf(data);
        data_ = data;
        holdsEmf_ = true;
        enhanced_ = true;
        width_ = info.width;
        height_ = info.height;
    } else {
        metafile::WmfInfo info = metafile::ProbeWmf(data);
        data_ = data;
        holdsEmf_ = false;
        enhanced_ = false;
        width_ = info.width;
        height_ = info.height;
    }
    // Parts not drawn stay see-through.
    SetTransparentFlag(true);
}

void TMetafile::Draw(QPainter& painter, const QRectF& target) const
{
    if (Empty())
        return;
    try {
        if (holdsEmf_)
            metafile::PlayEmf(data_, painter, target);
        else
            metafile::PlayWmf(data_, painter, target);
    } catch (const Exception&) {
        // The data were checked when read; a failure here draws nothing more.
    }
}

QImage TMetafile::Render() const
{
    // The budget is checked before the allocation, at 32 bits for each pixel.
    CheckPixelBudget(width_, height_, 32);
    QImage img(width_, height_, QImage::Format_ARGB32_Premultiplied);
    // QImage is also null for a zero width or height, so an empty picture ends here unless the
    // caller tests Empty() first, as both save methods do.
    if (img.isNull())
        throw EOutOfResources(QStringLiteral("Not enough memory to draw the metafile"));
    img.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is converted.
        QPainter p(&img);
        Draw(p, QRectF(0, 0, width_, height_));
    }
    return img.convertToFormat(QImage::Format_ARGB32);
}

QByteArray TMetafile::EmfBytes() const
{
    return holdsEmf_ ? data_ : metafile::WriteEmfFromImage(Render());
}

QByteArray TMetafile::WmfBytes() const
{
    return holdsEmf_ ? metafile::WriteWmfFromImage(Render()) : data_;
}

void TMetafile::SaveToStream(QIODevice& stream) const
{
    if (Empty())
        throw EInvalidGraphic(QStringLiteral("Cannot write an empty metafile"));
    QByteArray bytes = enhanced_ ? EmfBytes() : WmfBytes();
    // A short write and the -1 of a failed one both differ from the size.
    if (stream.write(bytes) != bytes.size())
        throw EInvalidGraphic(QStringLiteral("Cannot write the metafile: %1").arg(stream.errorString()));
}

void TMetafile::SaveToFile(const QString& fileName) const
{
    if (!fileName.endsWith(QLatin1String(".wmf"), Qt::CaseInsensitive)) {
        TGraphic::SaveToFile(fileName);
        return;
    }
    if (Empty())
        throw EInvalidGraphic(QStringLiteral("Cannot write an empty metafile"));
    // The bytes are made before the file is touched, so a failed rendering never starts the write.
    QByteArray bytes = WmfBytes();
    WriteFileAtomically(fileName, [&](QIODevice& out) {
        if (out.write(bytes) != bytes.size())
            throw EInvalidGraphic(QStringLiteral("Cannot write the metafile: %1").arg(out.errorString()));
    });
}

TMetafile TMetafile::FromImage(const QImage& image)
{
    TMetafile m;
    m.data_ = metafile::WriteEmfFromImage(image);
    m.holdsEmf_ = true;
    m.enhanced_ = true;
    m.width_ = image.width();
    m.height_ = image.height();
    m.SetTransparentFlag(true);
    return m;
}

bool TMetafile::AssignFrom(const TGraphic& source)
{
    auto* other = dynamic_cast<const TMetafile*>(&source);
    if (!other)
        return false;
    data_ = other->data_;
    holdsEmf_ = other->holdsEmf_;
    enhanced_ = other->enhanced_;
    width_ = other->width_;
    height_ = other->height_;
    SetTransparentFlag(other->Transparent());
    return true;
}

bool TMetafile::AssignTo(TGraphic& dest) const
{
    Q_UNUSED(dest);
    return false;
}

// The temporary pointer lives until the statement ends, long enough for Assign to read from it. It
// cannot be null, because the address of a reference is passed.
void TMetafile::TakeBack(const TGraphic& edited) { Assign(*GraphicToEnhancedMetafile(&edited)); }

std::unique_ptr<TMetafile> GraphicToEnhancedMetafile(const TGraphic* graphic)
{
    if (!graphic)
        return nullptr;
    if (auto* mf = dynamic_cast<const TMetafile*>(graphic)) {
        // An enhanced metafile's records are copied as they are.
        if (mf->Empty() || mf->HoldsEmf()) {
            // The source may hold EMF and yet be set to write WMF, so the copy is switched to
            // enhanced. A metafile holding WMF bytes falls through and is drawn into an image.
            auto copy = std::make_unique<TMetafile>(*mf);
            copy->SetEnhanced(true);
            return copy;
        }
    }
    int w = graphic->Width(), h = graphic->Height();
    // An empty graphic gives an empty metafile; nullptr is kept for a null argument.
    if (graphic->Empty() || w <= 0 || h <= 0)
        return std::make_unique<TMetafile>();
    CheckPixelBudget(w, h, 32);
    QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
    if (img.isNull())
        throw EOutOfResources(QStringLiteral("Not enough memory to record the picture"));
    img.fill(Qt::transparent);
    {
        QPainter p(&img);
        graphic->DrawChecked(p, QRectF(0, 0, w, h));
    }
    return std::make_unique<TMetafile>(TMetafile::FromImage(img.convertToFormat(QImage::Format_ARGB32)));
}

void SaveAsEMF(const TGraphic* graphic, const QString& fileName)
{
    if (!graphic)
        return;
    // Converting first means that an exception here leaves the target file untouched.
    std::unique_ptr<TMetafile> mf = GraphicToEnhancedMetafile(graphic);
    WriteFileAtomically(fileName, [&](QIODevice& out) { mf->SaveToStream(out); });
}

// ---- The format's descriptor (imaging/formats/formatlist.h) ----

namespace {
void WriteEmfFile(const TBitmap* bitmap, const QString& fileName) { SaveAsEMF(bitmap, fileName); }
constexpr FormatDescriptor::GeneralRow kGeneralRows[] = {
    {"wmf emf", &TMetafile::StaticClass, 3},
};
constexpr FormatDescriptor::Mime kMimeTypes[] = {
    {"image/emf", ".emf"},
    {"image/x-emf", ".emf"},
    {"image/wmf", ".wmf"},
    {"image/x-wmf", ".wmf"},
};
constexpr FormatDescriptor::Harness kHarnesses[] = {
    {"metafile", &TMetafile::StaticClass, "input.emf"},
};
} // namespace

// A const object at namespace scope has internal linkage by default; this declaration makes it
// visible to other source files.
extern const FormatDescriptor kMetafileFormat;
constinit const FormatDescriptor kMetafileFormat = {
    .name = "metafile",
    .extension = "emf",
    .fixed = {"emf wmf", &TMetafile::StaticClass},
    .general = kGeneralRows,
    .mimeTypes = kMimeTypes,
    .writer = {WriteEmfFile, "EMF Image"},
    .openFilterLabel = "Enh Metafile",
    .harnesses = kHarnesses,
};
