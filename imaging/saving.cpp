#include "imaging/saving.h"
#include "imaging/bitmap.h"
#include "imaging/filetypes.h"
#include "imaging/formats/formatlist.h"

#include <QFileInfo>

namespace {

bool FileTaken(const QString& name)
{
    QFileInfo info(name);
    // A dangling link still holds the name.
    return (info.exists() || info.isSymLink()) && !info.isDir();
}

using Writer = void (*)(const TBitmap*, const QString&);

Writer WriterFor(const QString& lowerExt)
{
    const FormatDescriptor* format = FindWritableFormat(lowerExt);
    return format ? format->writer.write : nullptr;
}

} // namespace

QString UniqueFileName(const QString& name)
{
    if (!FileTaken(name))
        return name;
    const QString stem = RemoveFileExt(name);
    const QString ext = ExtractFileExt(name);
    for (qint64 n = 1;; ++n) {
        QString candidate = stem + QStringLiteral("[%1]").arg(n) + ext;
        if (!FileTaken(candidate))
            return candidate;
    }
}

QString NameWrittenByExtension(const QString& fileName, const QString& defaultExt)
{
    if (!WriterFor(defaultExt))
        return QString();
    if (WriterFor(ExtractFileExt(fileName).toLower()))
        return fileName;
    return ChangeFileExt(fileName, defaultExt);
}

QString SaveByExtension(const TBitmap* bitmap, const QString& fileName, const QString& defaultExt)
{
    const QString name = NameWrittenByExtension(fileName, defaultExt);
    if (!name.isEmpty())
        WriterFor(ExtractFileExt(name).toLower())(bitmap, name);
    return name;
}
