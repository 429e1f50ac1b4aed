#pragma once
// Where the programs keep their default pictures. Both programs ask here, so where an
// installed program may not write beside itself the files move in one place.
#include <QString>

// Orvane Capture's floating window's default picture: the program's own path with
// ".png" in place of its extension (orvanecapture.png beside orvanecapture).
QString DefaultPicturePath();
// The folder Screen Vellisk writes its "default" + extension picture into: the
// program's own folder.
QString DefaultPictureFolder();
