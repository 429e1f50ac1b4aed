#include "imaging/filetypes.h"
#include "imaging/bitmap.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/icon.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/jpeg2000.h"
#include "imaging/formats/metafile/metafile.h"
#include "imaging/formats/pcx.h"
#include "imaging/formats/png.h"
#include "imaging/formats/targa.h"
#include "imaging/formats/tiff.h"

namespace {
int ExtensionStart(const QString& fileName)
{
    for (int i = fileName.size() - 1; i >= 0; --i) {
        QChar c = fileName[i];
        if (c == u'.')
            return i;
        if (c == u'\\' || c == u'/' || c == u':')
            return -1;
    }
    return -1;
}
}

QString ExtractFileExt(const QString& fileName)
{
    int i = ExtensionStart(fileName);
    return i < 0 ? QString() : fileName.mid(i);
}

QString RemoveFileExt(const QString& fileName)
{
    int i = ExtensionStart(fileName);
    return i < 0 ? fileName : fileName.left(i);
}

QString ChangeFileExt(const QString& fileName, const QString& ext) { return RemoveFileExt(fileName) + ext; }

TGraphicClass GraphicClassForFile(const QString& fileName)
{
    struct Row {
        const char* ext;
        TGraphicClass (*kind)();
    };
    static const Row table[] = {
        {".bmp", &TBitmap::StaticClass},          {".jpg", &TJPEGImage::StaticClass},
        {".jpeg", &TJPEGImage::StaticClass},      {".png", &TPNGObject::StaticClass},
        {".gif", &TGIFImage::StaticClass},        {".emf", &TMetafile::StaticClass},
        {".wmf", &TMetafile::StaticClass},        {".tga", &TTargaGraphic::StaticClass},
        {".jp2", &TJpeg2000Bitmap::StaticClass},  {".j2k", &TJpeg2000Bitmap::StaticClass},
        {".jpc", &TJpeg2000Bitmap::StaticClass},  {".tif", &TTIFFGraphic::StaticClass},
        {".tiff", &TTIFFGraphic::StaticClass},    {".pcx", &TPCXGraphic::StaticClass},
        {".ico", &TIcon::StaticClass},
    };
    QString ext = ExtractFileExt(fileName);
    if (ext.isEmpty())
        return nullptr;
    for (const Row& row : table)
        if (ext.compare(QLatin1String(row.ext), Qt::CaseInsensitive) == 0)
            return row.kind();
    return nullptr;
}
