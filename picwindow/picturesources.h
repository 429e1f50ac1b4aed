#pragma once
// Where the borderless picture windows get their pictures: the picture-name test, the
// loader, the temporary file of a dropped link and its download.
#include <QString>
#include <functional>

class tTNTImageRect;
struct DropItems;

// The extension as the picture-name test takes it: from the last '.', '\' or ':' when
// that character is a dot, else empty. '/' is no separator, so a link's query belongs
// to its extension.
QString PictureNameExtension(const QString& name);
// True when the name's extension occurs anywhere in the registered-extension mask
// (case ignored; a plain substring test, so ".jp" passes).
bool IsPictureName(const QString& name);

// Loads path into control: nothing (false) for a name that is not a picture or an icon;
// the kind of the fixed table reads it, or the registry when the table knows none; a
// GIF's animation is switched on when asked. Errors (the open error with the expanded
// path, the reader's error) leave the shown picture as it was and are thrown.
bool LoadPictureFile(tTNTImageRect* control, const QString& path, bool startGifAnimation = true);

// The system's temporary folder + "Pavisk_file" + the link's extension as spelled.
QString TempNameForLink(const QString& link);
// Fetches link into fileName, replacing it; false on any failure, which is not reported.
bool DownloadLink(const QString& link, const QString& fileName);

// The file and link steps of a drop: the first dropped file goes to load; else a link
// that is a picture name is downloaded to its temporary file, which goes to load when the
// download succeeds (a failed one is silent). True when the drop held a file or a link,
// whatever came of it; false leaves its bitmap to the caller.
bool LoadDroppedFileOrLink(const DropItems& items, const std::function<void(const QString&)>& load);
