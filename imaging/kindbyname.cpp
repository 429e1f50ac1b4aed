#include "imaging/kindbyname.h"
#include "imaging/filetypes.h"
#include "imaging/registry.h"

KindForName KindForFileName(const QString& fileName)
{
    if (TGraphicClass kind = GraphicClassForFile(fileName))
        return {kind, true};
    // Extensions the fixed table does not know are read by the registry's reader, so
    // every listed file can show.
    return {FindGraphicClassByExtension(ExtractFileExt(fileName).mid(1)), false};
}

TGraphicClass KindForFileNameRegistryFirst(const QString& fileName)
{
    const QString ext = ExtractFileExt(fileName);
    if (ext.isEmpty())
        return nullptr;
    if (TGraphicClass kind = FindGraphicClassByExtension(ext.mid(1)))
        return kind;
    return GraphicClassForFile(fileName);
}
