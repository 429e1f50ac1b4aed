#pragma once
// Saving a bitmap in the format its file name's extension names, and free file names
// beside existing ones.
#include <QString>

class TBitmap;

// Name when no file has it (a folder does not count); otherwise the first of
// name-without-extension + "[N]" + extension, N = 1, 2, ..., that no file has.
QString UniqueFileName(const QString& name);

// Writes bitmap by fileName's extension, any letter case: the usual extension of each
// format in the list that has a writer (.bmp .jpg .png .gif .tga .jp2 .emf). Other
// extensions, or none, are replaced by defaultExt. Returns the name used; an empty string
// and nothing written when defaultExt is not one of those in lower case.
// Without a bitmap nothing is written either.
QString SaveByExtension(const TBitmap* bitmap, const QString& fileName, const QString& defaultExt);
// The name SaveByExtension would write under, without writing.
QString NameWrittenByExtension(const QString& fileName, const QString& defaultExt);
