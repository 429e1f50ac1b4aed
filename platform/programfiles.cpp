#include "platform/programfiles.h"

#include "imaging/filetypes.h"

#include <QCoreApplication>

QString DefaultPicturePath()
{
    return ChangeFileExt(QCoreApplication::applicationFilePath(), QStringLiteral(".png"));
}

QString DefaultPictureFolder()
{
    return QCoreApplication::applicationDirPath();
}
