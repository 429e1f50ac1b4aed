#include "platform/picture_clipboard.h"
#include "imaging/bitmap.h"
#include "imaging/bitmapops.h"
#include "imaging/errors.h"
#include "imaging/formats/formatlist.h"
#include "imaging/formats/metafile/metafile.h"
#include "imaging/formats/png.h"
#include "imaging/kindbyname.h"
#include "platform/clipboardtime.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>

namespace {

const QString kPng = QStringLiteral("image/png");
const QString kBmp = QStringLiteral("image/bmp");
const QString kEmf = QStringLiteral("image/x-emf");
const QString kWmf = QStringLiteral("image/x-wmf");
// Qt's own in-process image form; only used when nothing better is offered.
const QString kQtImage = QStringLiteral("application/x-qt-image");

// Clipboard transfers favour speed over size.
constexpr int kClipboardPngLevel = 3;

// Data offered as a type are read as a file of the type's extension would be, the
// registry asked first.
QString NameForExtension(const QString& ext) { return QStringLiteral("clipboard") + ext; }
TGraphicClass ReaderForExtension(const QString& ext) { return KindForFileNameRegistryFirst(NameForExtension(ext)); }

QByteArray Written(const TGraphic& graphic)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    graphic.SaveToStream(buffer);
    return buffer.data();
}

} // namespace

PictureMimeData::PictureMimeData(const TGraphic& graphic) : graphic_(graphic.Clone())
{
    if (graphic_->InheritsFrom(TMetafile::StaticClass()))
        formats_ << (static_cast<const TMetafile&>(*graphic_).HoldsEmf() ? kEmf : kWmf);
    formats_ << kPng << kBmp;
}

PictureMimeData::~PictureMimeData() = default;

QStringList PictureMimeData::formats() const { return formats_; }

bool PictureMimeData::hasFormat(const QString& mimeType) const { return formats_.contains(mimeType); }

QVariant PictureMimeData::retrieveData(const QString& mimeType, QMetaType type) const
{
    Q_UNUSED(type);
    if (!formats_.contains(mimeType))
        return QVariant();
    auto it = rendered_.find(mimeType);
    if (it == rendered_.end()) {
        QByteArray bytes;
        try {
            bytes = Render(mimeType);
        } catch (const std::exception&) {
            // A paste elsewhere gets nothing; this program's state is untouched.
            return QVariant();
        }
        it = rendered_.emplace(mimeType, bytes).first;
    }
    return it->second;
}

QByteArray PictureMimeData::Render(const QString& mimeType) const
{
    if (mimeType == kEmf || mimeType == kWmf)
        return static_cast<const TMetafile&>(*graphic_).Data();
    if (mimeType == kPng && graphic_->InheritsFrom(TPNGObject::StaticClass())) {
        // A PNG picture keeps its own transparency.
        TPNGObject png(static_cast<const TPNGObject&>(*graphic_));
        png.SetCompressionLevel(kClipboardPngLevel);
        return Written(png);
    }
    std::unique_ptr<TBitmap> bitmap = GraphicToBitmap(graphic_.get(), true);
    if (mimeType == kPng)
        return Written(*BitmapToPNG(bitmap.get(), kClipboardPngLevel));
    return Written(*bitmap);
}

void CopyPictureToClipboard(const TGraphic* graphic)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    FreshenClipboardTime();
    clipboard->clear();
    if (graphic && !graphic->Empty())
        clipboard->setMimeData(new PictureMimeData(*graphic));
}

QString PictureExtensionForMimeType(const QString& mimeType)
{
    // The types each format names for the clipboard, with the extension its data read as.
    static const std::map<QString, QString> aliases = [] {
        std::map<QString, QString> map;
        for (const FormatDescriptor* format : PictureFormats())
            for (const FormatDescriptor::Mime& mime : format->mimeTypes)
                if (mime.use & FormatDescriptor::kClipboard)
                    map.emplace(QString::fromLatin1(mime.type), QString::fromLatin1(mime.extension));
        return map;
    }();
    const QString lower = mimeType.toLower();
    auto it = aliases.find(lower);
    if (it != aliases.end())
        return it->second;
    // Other "image/x-name" types name their usual extension.
    if (lower.startsWith(QLatin1String("image/x-")) && lower.size() > 8 && !lower.contains(QLatin1Char('.')))
        return QStringLiteral(".") + lower.mid(8);
    return QString();
}

namespace {
bool Readable(const QString& mimeType) { return ReaderForExtension(PictureExtensionForMimeType(mimeType)) != nullptr; }
} // namespace

bool MimeDataHasPicture(const QMimeData* data)
{
    if (!data)
        return false;
    const QStringList offered = data->formats();
    for (const QString& f : offered)
        if (Readable(f) || f == kQtImage)
            return true;
    return false;
}

std::unique_ptr<TGraphic> PictureFromMimeData(const QMimeData* data)
{
    if (!data)
        return nullptr;
    const QStringList offered = data->formats();
    for (const QString& f : offered) {
        const QString ext = PictureExtensionForMimeType(f);
        const TGraphicClass kind = ReaderForExtension(ext);
        if (!kind)
            continue;
        const QByteArray bytes = data->data(f);
        if (bytes.isEmpty())
            continue;
        std::unique_ptr<TGraphic> graphic = kind->create();
        try {
            graphic->LoadFromBytes(bytes, NameForExtension(ext));
        } catch (const std::exception&) {
            continue; // a format that does not decode: the next one may
        }
        return graphic;
    }
    if (offered.contains(kQtImage)) {
        const QImage image = qvariant_cast<QImage>(data->imageData());
        if (!image.isNull()) {
            auto bitmap = std::make_unique<TBitmap>();
            bitmap->SetImage(image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_BGR888));
            return bitmap;
        }
    }
    return nullptr;
}

bool ClipboardHasPicture()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard && MimeDataHasPicture(clipboard->mimeData());
}

std::unique_ptr<TGraphic> PictureFromClipboard()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? PictureFromMimeData(clipboard->mimeData()) : nullptr;
}
