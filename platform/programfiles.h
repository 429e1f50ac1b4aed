#pragma once
// Where the programs keep their files. Both programs ask here: a program whose folder the
// user may write to (a build tree, an unpacked copy) keeps everything beside itself; an
// installed one writes into the user's data folder instead, and reads from there after
// the places it has always looked at.
#include <QString>
#include <QStringList>
#include <optional>

// The program's own folder, and whether the user may write into it.
QString ProgramFolder();
bool ProgramFolderWritable();
// $XDG_DATA_HOME/<application name> (~/.local/share/... when the variable is unset or
// not an absolute path).
QString UserDataFolder();

// Where to write a file the program keeps: its own folder when writable, otherwise the
// user's data folder, made here when missing (empty when it cannot be made).
QString ProgramFileFolderToWrite();
// Where to look for such a file, in order: first (the place the program has always
// looked at), then, for a program that may not write beside itself, the user's data
// folder.
QStringList ProgramFileFoldersToRead(const QString& first);
// A file installed with the program (the readme): beside it, else in
// ../share/<application name>/ from its folder; the path beside it when neither exists.
QString InstalledProgramFile(const QString& name);

// Orvane Capture's floating window's default picture, the program's name with ".png"
// (orvanecapture.png): the first that exists of the places to read; where it is written
// when none does.
QString DefaultPicturePath();
// Where "Save as default" writes that picture.
QString DefaultPicturePathToWrite();
// The folder Screen Vellisk writes its "default" + extension picture into.
QString DefaultPictureFolder();

// Tests stand in a program folder, and may say whether it is writable instead of asking
// the file system: they run as root, whom no permission bit stops. An empty folder gives
// the real one back.
void SetProgramFolderForTests(const QString& folder, std::optional<bool> writable);
