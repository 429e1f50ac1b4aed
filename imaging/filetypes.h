#pragma once
// Choosing a picture kind from a file name's extension alone.
#include "imaging/graphic.h"

#include <QString>

// The text from the last dot that follows the last "\", "/" or ":" (dot included); empty
// when there is none. A name ending in a dot has the extension ".".
QString ExtractFileExt(const QString& fileName);
// The name with its extension (as above) removed.
QString RemoveFileExt(const QString& fileName);
// Replaces (or appends) the extension.
QString ChangeFileExt(const QString& fileName, const QString& ext);

// The fixed table: the kind for the name's extension, or nullptr. Touches no file.
TGraphicClass GraphicClassForFile(const QString& fileName);
