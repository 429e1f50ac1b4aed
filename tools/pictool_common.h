#pragma once
#include "imaging/graphic.h"

#include <QImage>
#include <QString>
#include <memory>

// The kind for a file: the fixed extension table first, then the named program's
// registry ("orvanecapture" or "pavisk"). Throws when neither knows the extension.
TGraphicClass PictoolKindForFile(const QString& program, const QString& fileName);
// Reads a picture file as the programs would.
std::unique_ptr<TGraphic> PictoolLoad(const QString& program, const QString& fileName);
// The first frame at the picture's own size, transparent where the picture is.
QImage PictoolRender(const TGraphic& graphic);
