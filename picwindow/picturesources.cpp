#include "picwindow/picturesources.h"

#include "imaging/errors.h"
#include "imaging/kindbyname.h"
#include "imaging/formats/animatedbitmap.h"
#include "imaging/formats/gif.h"
#include "imaging/registry.h"
#include "picwindow/floatbehaviour.h"
#include "picwindow/tntimage.h"
#include "platform/download.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

QString PictureNameExtension(const QString& name)
{
    for (qsizetype i = name.size() - 1; i >= 0; --i) {
        QChar c = name.at(i);
        if (c == u'.')
            return name.mid(i);
        if (c == u'\\' || c == u':')
            return QString();
    }
    return QString();
}

bool IsPictureName(const QString& name)
{
    QString ext = PictureNameExtension(name.toLower());
    return !ext.isEmpty() && RegisteredExtensionMask().contains(ext, Qt::CaseInsensitive);
}

bool LoadPictureFile(tTNTImageRect* control, const QString& path, bool startGifAnimation)
{
    if (!IsPictureName(path))
        return false;
    if (PictureNameExtension(path.toLower()) == QLatin1String(".ico"))
        return false;

    const QString expanded = QFileInfo(path).absoluteFilePath();
    QFile stream(path);
    if (QFileInfo(path).isDir())
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(expanded, QStringLiteral("Is a directory")));
    if (!stream.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(expanded, stream.errorString()));

    // Kinds the fixed table names are read here and made ready to draw; the others go
    // through the registry's loader.
    const KindForName choice = KindForFileName(path);
    if (choice.fixed) {
        std::unique_ptr<TGraphic> graphic = choice.kind->create();
        graphic->LoadFromStream(stream);
        // A JPEG decodes its pixels when first drawn: what the control would draw is decoded
        // now, so data that end early fail here like any broken file.
        graphic->PrepareDraw(QSize(control->width(), control->height()));
        if (auto* gif = dynamic_cast<TGIFImage*>(graphic.get()); gif && startGifAnimation)
            gif->SetAnimate(true);
        stream.close();
        control->Picture()->AdoptGraphic(std::move(graphic));
    } else {
        stream.close();
        LoadFromFileByRegistry(control->Picture(), path);
        // WebP and JPEG XL animations play where GIF animations do.
        if (auto* animation = dynamic_cast<TAnimatedBitmap*>(control->Picture()->Graphic()); animation && startGifAnimation)
            animation->SetAnimate(true);
    }
    return true;
}

QString TempNameForLink(const QString& link)
{
    QString folder = QDir::toNativeSeparators(QDir::tempPath());
    if (!folder.endsWith(QDir::separator()))
        folder += QDir::separator();
    return folder + QStringLiteral("Pavisk_file") + PictureNameExtension(link);
}

bool DownloadLink(const QString& link, const QString& fileName)
{
    try {
        return DownloadUrlToFile(link, fileName);
    } catch (...) {
        return false;
    }
}

bool LoadDroppedFileOrLink(const DropItems& items, const std::function<void(const QString&)>& load)
{
    if (!items.files.isEmpty()) {
        load(items.files.first());
        return true;
    }
    if (items.link.isEmpty())
        return false;
    if (IsPictureName(items.link)) {
        const QString fileName = TempNameForLink(items.link);
        if (DownloadLink(items.link, fileName))
            load(fileName);
    }
    return true;
}
