#include "imaging/saving.h"
#include "imaging/bitmap.h"
#include "imaging/filetypes.h"
#include "imaging/formats/gifsave.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/formats/metafile/metafile.h"
#include "imaging/formats/png.h"
#include "imaging/formats/targa.h"

#include <QFileInfo>

namespace {

bool FileTaken(const QString& name)
{
    QFileInfo info(name);
    // A dangling link still holds the name.
    return (info.exists() || info.isSymLink()) && !info.isDir();
}

using Writer = void (*)(const TBitmap*, const QString&);

// A BMP file whatever the bitmap's kind: a TGA or PCX picture's own writer writes its
// own format.
void SaveAsBitmap(const TBitmap* bitmap, const QString& fileName)
{
    if (!bitmap)
        return;
    WriteFileAtomically(fileName, [bitmap](QIODevice& out) { bitmap->TBitmap::SaveToStream(out); });
}
void SaveAsJPEG2000Bitmap(const TBitmap* bitmap, const QString& fileName) { SaveAsJPEG2000(bitmap, fileName); }
void SaveAsEMFBitmap(const TBitmap* bitmap, const QString& fileName) { SaveAsEMF(bitmap, fileName); }

Writer WriterFor(const QString& lowerExt)
{
    static const struct {
        const char* ext;
        Writer writer;
    } table[] = {
        {".bmp", SaveAsBitmap}, {".jpg", SaveAsJPEG}, {".png", SaveAsPNG},           {".gif", SaveAsGIF},
        {".tga", SaveAsTarga},  {".jp2", SaveAsJPEG2000Bitmap}, {".emf", SaveAsEMFBitmap},
    };
    for (const auto& row : table)
        if (lowerExt == QLatin1String(row.ext))
            return row.writer;
    return nullptr;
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

QString SaveByExtension(const TBitmap* bitmap, const QString& fileName, const QString& defaultExt)
{
    Writer fallback = WriterFor(defaultExt);
    if (!fallback)
        return QString();
    QString name = fileName;
    Writer writer = WriterFor(ExtractFileExt(fileName).toLower());
    if (!writer) {
        name = ChangeFileExt(fileName, defaultExt);
        writer = fallback;
    }
    writer(bitmap, name);
    return name;
}
