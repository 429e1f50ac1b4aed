// Where the programs read and write the files they keep: beside themselves when they may
// write there, in the user's data folder when not, and the readme of an installed copy.
#include "desktop_support.h"
#include "fakeprompts.h"

#include "platform/programfiles.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

void Touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write("x");
}

// A program folder of the test's choosing, its environment and name put back after.
class ProgramFiles : public ::testing::Test {
protected:
    QTemporaryDir root;
    QString program = root.filePath("prefix/bin");
    QString data = root.filePath("data");
    QString home = root.filePath("home");
    QByteArray oldData = qgetenv("XDG_DATA_HOME");
    QByteArray oldHome = qgetenv("HOME");
    QString oldName;
    QString oldCwd = QDir::currentPath();

    void SetUp() override
    {
        DesktopTestApp();
        oldName = QCoreApplication::applicationName();
        QCoreApplication::setApplicationName("pavisk");
        QDir().mkpath(program);
        qputenv("XDG_DATA_HOME", data.toUtf8());
        qputenv("HOME", home.toUtf8());
    }
    void TearDown() override
    {
        SetProgramFolderForTests(QString(), std::nullopt);
        QCoreApplication::setApplicationName(oldName);
        qputenv("XDG_DATA_HOME", oldData);
        qputenv("HOME", oldHome);
        QDir::setCurrent(oldCwd);
    }
    QString ExePng() const
    {
        return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName() + ".png";
    }
};

TEST_F(ProgramFiles, AWritableProgramFolderKeepsEverythingBesideTheProgram)
{
    SetProgramFolderForTests(program, true);
    EXPECT_EQ(ProgramFileFolderToWrite(), program);
    EXPECT_EQ(ProgramFileFoldersToRead("/somewhere"), QStringList{"/somewhere"});
    EXPECT_EQ(DefaultPicturePath(), QDir(program).filePath(ExePng()));
    EXPECT_EQ(DefaultPicturePathToWrite(), QDir(program).filePath(ExePng()));
    EXPECT_EQ(DefaultPictureFolder(), program);
    // A picture the user left in the data folder is not looked at.
    Touch(data + "/pavisk/" + ExePng());
    EXPECT_EQ(DefaultPicturePath(), QDir(program).filePath(ExePng()));
}

TEST_F(ProgramFiles, AReadOnlyProgramFolderWritesIntoTheUsersDataFolder)
{
    SetProgramFolderForTests(program, false);
    const QString user = data + "/pavisk";
    EXPECT_FALSE(QFileInfo::exists(user));
    EXPECT_EQ(ProgramFileFolderToWrite(), user);
    EXPECT_TRUE(QFileInfo(user).isDir()); // made on first use
    EXPECT_EQ(ProgramFileFoldersToRead("/work"), (QStringList{"/work", user}));
    EXPECT_EQ(DefaultPictureFolder(), user);
    EXPECT_EQ(DefaultPicturePathToWrite(), user + "/" + ExePng());

    // Reading: the program's folder first, then the user's; the place to write when neither.
    EXPECT_EQ(DefaultPicturePath(), user + "/" + ExePng());
    Touch(user + "/" + ExePng());
    EXPECT_EQ(DefaultPicturePath(), user + "/" + ExePng());
    Touch(program + "/" + ExePng());
    EXPECT_EQ(DefaultPicturePath(), program + "/" + ExePng());
    EXPECT_EQ(DefaultPicturePathToWrite(), user + "/" + ExePng());
}

TEST_F(ProgramFiles, TheDataFolderComesFromXdgDataHomeOrTheHomeFolder)
{
    SetProgramFolderForTests(program, false);
    EXPECT_EQ(UserDataFolder(), data + "/pavisk");
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(UserDataFolder(), home + "/.local/share/pavisk");
    EXPECT_EQ(ProgramFileFolderToWrite(), home + "/.local/share/pavisk");
    EXPECT_TRUE(QFileInfo(home + "/.local/share/pavisk").isDir());
    // A relative value is no valid setting.
    qputenv("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(UserDataFolder(), home + "/.local/share/pavisk");
    // Each program has its own.
    QCoreApplication::setApplicationName("orvanecapture");
    EXPECT_EQ(UserDataFolder(), home + "/.local/share/orvanecapture");
}

TEST_F(ProgramFiles, TheFileSystemSaysWhetherTheUserMayWrite)
{
    SetProgramFolderForTests(program, std::nullopt);
    EXPECT_TRUE(ProgramFolderWritable());
    EXPECT_EQ(ProgramFileFolderToWrite(), program);
    if (::geteuid() == 0) {
        std::puts("the read-only half is left out: running as root, whom permission bits do not stop");
        return;
    }
    QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner);
    EXPECT_FALSE(ProgramFolderWritable());
    EXPECT_EQ(ProgramFileFolderToWrite(), data + "/pavisk");
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TEST_F(ProgramFiles, TheReadmeIsFoundBesideTheProgramThenInItsShareFolder)
{
    QCoreApplication::setApplicationName("orvanecapture");
    SetProgramFolderForTests(program, false);
    const QString beside = program + "/orvanecapture.rtf";
    const QString shared = root.filePath("prefix/share/orvanecapture/orvanecapture.rtf");
    EXPECT_EQ(InstalledProgramFile("orvanecapture.rtf"), beside);
    Touch(shared);
    EXPECT_EQ(InstalledProgramFile("orvanecapture.rtf"), shared);
    Touch(beside);
    EXPECT_EQ(InstalledProgramFile("orvanecapture.rtf"), beside);
    // A folder of that name is no readme.
    QFile::remove(beside);
    QDir().mkpath(beside);
    EXPECT_EQ(InstalledProgramFile("orvanecapture.rtf"), shared);
}

TEST_F(ProgramFiles, ScreenVelliskReadsAndSetsItsDefaultInTheUsersDataFolder)
{
    SetProgramFolderForTests(program, false);
    const QString user = data + "/pavisk";
    const QString work = root.filePath("work");
    QDir().mkpath(work);
    QDir().mkpath(user);
    WriteTestPicture(user + "/default.png", 80, 40);
    QDir::setCurrent(work);
    FakePrompts prompts;
    {
        desktop::TForm1 form;
        EXPECT_EQ(form.CurrentFile, user + "/default.png");
        EXPECT_EQ(form.TNTImageRect1->Picture()->Width(), 80);
        EXPECT_EQ(form.DefaultPictureFolder, user);

        // "Set as default image" writes there, never beside the program.
        form.LoadPictureFile(WriteTestPicture(work + "/other.jpg", 30, 30, "JPEG"));
        form.default1Click();
        EXPECT_TRUE(QFileInfo::exists(user + "/default.jpg"));
        EXPECT_EQ(QDir(program).entryList(QDir::Files), QStringList());
    }
    // The working folder's own default comes first, by its bare name.
    WriteTestPicture(work + "/default.bmp", 20, 10, "BMP");
    desktop::TForm1 form;
    EXPECT_EQ(form.CurrentFile, "default.bmp");
}

} // namespace
