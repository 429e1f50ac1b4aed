#include "imaging/filetypes.h"
#include "imaging/formats/formatlist.h"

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
    const QString ext = ExtractFileExt(fileName).mid(1);
    if (ext.isEmpty())
        return nullptr;
    for (const FormatDescriptor* format : PictureFormats())
        if (FormatExtensionsContain(format->fixed.extensions, ext))
            return format->fixed.kind();
    return nullptr;
}
