/*
 * Chooses between the program's own folder and the user's data folder. ProgramFolderWritable makes
 * the choice, and the functions for writing and for reading both follow it, so a file saved to the
 * data folder is looked for there later. The two test variables feed that decision.
 */
#include "platform/programfiles.h"

#include "imaging/filetypes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <unistd.h>

namespace {
QString testFolder;
std::optional<bool> testFolderWritable;

QString ProgramFileName()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).fileName();
}
} // namespace

void SetProgramFolderForTests(const QString& folder, std::optional<bool> writable)
{
    testFolder = folder;
    testFolderWritable = writable;
}

QString ProgramFolder()
{
    return testFolder.isEmpty() ? QCoreApplication::applicationDirPath() : testFolder;
}

bool ProgramFolderWritable()
{
    // The writable override counts only together with a test folder; otherwise the file system is
    // asked.
    if (!testFolder.isEmpty() && testFolderWritable)
        return *testFolderWritable;
    return ::access(QFile::encodeName(ProgramFolder()).constData(), W_OK) == 0;
}

QString UserDataFolder()
{
    QString base = qEnvironmentVariable("XDG_DATA_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(base + u'/' + QCoreApplication::applicationName());
}

QString ProgramFileFolderToWrite()
{
    if (ProgramFolderWritable())
        return ProgramFolder();
    const QString folder = UserDataFolder();
    // mkpath also succeeds when the folder already exists.
    return QDir().mkpath(folder) ? folder : QString();
}

QStringList ProgramFileFoldersToRead(const QString& first)
{
    QStringList folders{first};
    if (!ProgramFolderWritable())
        folders << UserDataFolder();
    return folders;
}

QString InstalledProgramFile(const QString& name)
{
    const QDir program(ProgramFolder());
    const QString beside = program.filePath(name);
    if (QFileInfo(beside).isFile())
        return beside;
    // From /opt/app/bin this leads to /opt/app/share/<application name>/<name>, with the ".."
    // resolved by cleanPath.
    const QString shared = QDir::cleanPath(
        program.filePath(QStringLiteral("../share/%1/%2").arg(QCoreApplication::applicationName(), name)));
    return QFileInfo(shared).isFile() ? shared : beside;
}

QString DefaultPicturePath()
{
    const QString name = ChangeFileExt(ProgramFileName(), QStringLiteral(".png"));
    // The program's own folder comes first, so a picture there wins over one in the data folder.
    for (const QString& folder : ProgramFileFoldersToRead(ProgramFolder())) {
        const QString path = QDir(folder).filePath(name);
        if (QFileInfo::exists(path))
            return path;
    }
    return DefaultPicturePathToWrite();
}

QString DefaultPicturePathToWrite()
{
    const QString folder = ProgramFileFolderToWrite();
    // The empty case is kept apart because QDir treats an empty path as the current directory.
    return folder.isEmpty() ? QString() : QDir(folder).filePath(ChangeFileExt(ProgramFileName(), QStringLiteral(".png")));
}

QString DefaultPictureFolder()
{
    return ProgramFileFolderToWrite();
}
