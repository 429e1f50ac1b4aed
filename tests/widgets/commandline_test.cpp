// The programs' command line: options, and a name opened as a drop of it would be.
#include "desktop_support.h"
#include "fakeprompts.h"
#include "loopback_server.h"

#include "capture/commandline.h"
#include "capture/main.h"
#include "desktop/commandline.h"
#include "imagealign/imagealign.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTest>
#include <QFile>
#include <QListWidget>
#include <QTextEdit>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

struct ArgumentCase {
    QStringList args;
    int exitCode;
    QString name;
    QString out; // start of standard output
    QString err; // first line of standard error
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.args.join(' ').toStdString(); }

class Arguments : public ::testing::TestWithParam<ArgumentCase> {};

TEST_P(Arguments, AreReadAsGiven)
{
    const ArgumentCase& c = GetParam();
    ProgramArguments a = ReadProgramArguments(c.args, capture::Usage());
    EXPECT_EQ(a.exitCode, c.exitCode);
    EXPECT_EQ(a.name, c.name);
    if (c.out.isEmpty())
        EXPECT_TRUE(a.out.isEmpty()) << a.out.toStdString();
    else
        EXPECT_TRUE(a.out.startsWith(c.out)) << a.out.toStdString();
    EXPECT_EQ(a.err.section(u'\n', 0, 0), c.err);
    // Help and version go to standard output only, errors to standard error only.
    if (c.exitCode == 2)
        EXPECT_TRUE(a.out.isEmpty());
    else
        EXPECT_TRUE(a.err.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    CommandLine, Arguments,
    ::testing::Values(
        ArgumentCase{{}, -1, "", "", ""}, ArgumentCase{{"a.jpg"}, -1, "a.jpg", "", ""},
        ArgumentCase{{"--help"}, 0, "", "Usage: orvanecapture [OPTION] [FILE|FOLDER]", ""},
        ArgumentCase{{"a.jpg", "-h"}, 0, "", "Usage: orvanecapture", ""},
        ArgumentCase{{"--version"}, 0, "", "orvanecapture " + ProgramVersion() + "\n", ""},
        ArgumentCase{{"--bogus"}, 2, "", "", "orvanecapture: unknown option '--bogus'"},
        ArgumentCase{{"-x", "a.jpg"}, 2, "", "", "orvanecapture: unknown option '-x'"},
        ArgumentCase{{"a.jpg", "b.jpg"}, 2, "", "", "orvanecapture: one name at the most, 2 given"},
        // "--" ends the options, so a name may start with a dash.
        ArgumentCase{{"--", "-odd.png"}, -1, "-odd.png", "", ""},
        // Qt's own options are left for the application object.
        ArgumentCase{{"-platform", "xcb", "-reverse", "a.jpg"}, -1, "a.jpg", "", ""},
        ArgumentCase{{"a.jpg", "-display"}, 2, "", "", "orvanecapture: option '-display' needs a value"}));

TEST(CommandLine, HelpSaysWhatEachProgramOpensAndItsExitCodes)
{
    for (const ProgramUsage& usage : {capture::Usage(), desktop::Usage()}) {
        ProgramArguments a = ReadProgramArguments({"--help"}, usage);
        EXPECT_TRUE(a.out.contains(usage.operand)) << a.out.toStdString();
        EXPECT_TRUE(a.out.contains("--version"));
        EXPECT_TRUE(a.out.contains("2 for wrong usage"));
    }
    EXPECT_TRUE(desktop::Usage().operand.contains("URL"));
}

TEST(CommandLine, NamesBecomeWhatADropCarries)
{
    QTemporaryDir dir;
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    const QString here = QDir::currentPath(); // the folder's own spelling
    QUrl relative = NameAsDropUrl("sub/missing.png");
    QDir::setCurrent(old);
    EXPECT_TRUE(relative.isLocalFile());
    EXPECT_EQ(relative.toLocalFile(), here + "/sub/missing.png");
    EXPECT_EQ(NameAsDropUrl("file:///tmp/a%20b.png").toLocalFile(), "/tmp/a b.png");
    EXPECT_EQ(NameAsDropUrl("/tmp/a b.png").toLocalFile(), "/tmp/a b.png");
    QUrl link = NameAsDropUrl("http://example.org/images/cat.png");
    EXPECT_FALSE(link.isLocalFile());
    EXPECT_EQ(link.toString(), "http://example.org/images/cat.png");
}

TEST(CommandLine, CaptureOpensAFolderAFileOrSaysTheNameFailed)
{
    DesktopTestApp();
    QTemporaryDir dir;
    WriteTestPicture(dir.filePath("b.png"), 30, 20);
    WriteTestPicture(dir.filePath("a.png"), 40, 10);
    FakePrompts prompts;
    capture::TForm1 form;
    form.show();

    capture::OpenFromCommandLine(form, QString());
    EXPECT_TRUE(form.CurrentFile.isEmpty());
    EXPECT_TRUE(form.CurrentFolder.isEmpty());

    // A folder is listed and its first picture shown.
    capture::OpenFromCommandLine(form, dir.path());
    EXPECT_EQ(form.Files->count(), 2);
    EXPECT_EQ(QDir::cleanPath(form.CurrentFolder), QDir::cleanPath(dir.path()));
    EXPECT_EQ(QFileInfo(form.CurrentFile).fileName(), form.Files->item(0)->text());
    EXPECT_GT(form.ImageAlign1->Picture()->Width(), 0);

    // A file is shown, as when it is dropped.
    const QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    capture::OpenFromCommandLine(form, "b.png");
    QDir::setCurrent(old);
    EXPECT_EQ(QFileInfo(form.CurrentFile).canonicalFilePath(), QFileInfo(dir.filePath("b.png")).canonicalFilePath());
    EXPECT_EQ(form.ImageAlign1->Picture()->Width(), 30);

    // A name that does not exist gets the message a failed load gets, saying why in the
    // same box; the picture stays.
    prompts.boxes.clear();
    const QString missing = dir.filePath("missing.png");
    capture::OpenFromCommandLine(form, missing);
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].text,
              missing + QChar(13) + "Image failed to load!" + QChar(13) + "The file does not exist.");
    EXPECT_EQ(form.ImageAlign1->Picture()->Width(), 30);
    EXPECT_EQ(QDir::cleanPath(form.CurrentFolder), QDir::cleanPath(dir.path()));
    EXPECT_EQ(form.Files->count(), 2);

    // So does a link, which this program cannot fetch.
    prompts.boxes.clear();
    capture::OpenFromCommandLine(form, "http://example.org/a.png");
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].text, "http://example.org/a.png" + QString(QChar(13)) + "Image failed to load!");
}

// What "Open with" runs: the file shows first, then its folder is listed with it selected,
// and Up and Down step through the folder in the listing's order.
TEST(CommandLine, CaptureListsTheFolderOfAFileAndStepsFromIt)
{
    DesktopTestApp();
    QTemporaryDir pictures, dir;
    // 20,000 entries, hard links to three pictures told apart by their width; every tenth
    // name is no picture and is left out of the list.
    QString sources[3];
    for (int k = 0; k < 3; ++k)
        sources[k] = WriteTestPicture(pictures.filePath(QStringLiteral("s%1.png").arg(k)), 30 + 10 * k, 20);
    for (int i = 0; i < 20000; ++i) {
        const QString name = QStringLiteral("img%1.%2").arg(i, 5, 10, QChar('0')).arg(i % 10 == 0 ? "txt" : "png");
        ASSERT_EQ(::link(QFile::encodeName(sources[i % 3]).constData(), QFile::encodeName(dir.filePath(name)).constData()), 0)
            << name.toStdString();
    }
    auto widthOf = [](int i) { return 30 + 10 * (i % 3); };
    auto nameOf = [](int i) { return QStringLiteral("img%1.png").arg(i, 5, 10, QChar('0')); };

    FakePrompts prompts;
    capture::TForm1 form;
    form.show();
    form.Help->hide();
    capture::OpenFromCommandLine(form, dir.filePath(nameOf(12348)));
    // Shown before the folder is read.
    EXPECT_EQ(form.CurrentFile, dir.filePath(nameOf(12348)));
    EXPECT_EQ(form.ImageAlign1->Picture()->Width(), widthOf(12348));
    EXPECT_EQ(form.Files->count(), 0);

    QElapsedTimer t;
    t.start();
    while (form.Files->count() == 0 && t.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(form.Files->count(), 18000);
    EXPECT_EQ(QDir::cleanPath(form.CurrentFolder), QDir::cleanPath(dir.path()));
    ASSERT_NE(form.Files->currentItem(), nullptr);
    EXPECT_EQ(form.Files->currentItem()->text(), nameOf(12348));
    EXPECT_TRUE(prompts.boxes.empty());

    struct Step {
        Qt::Key key;
        int shown;
    };
    // 12350 is a text file, so the list goes from 12349 to 12351.
    for (const Step& step : {Step{Qt::Key_Down, 12349}, Step{Qt::Key_Down, 12351}, Step{Qt::Key_Up, 12349},
                             Step{Qt::Key_Up, 12348}, Step{Qt::Key_Up, 12347}}) {
        QTest::keyClick(&form, step.key);
        EXPECT_EQ(form.CurrentFile, dir.filePath(nameOf(step.shown)));
        EXPECT_EQ(form.ImageAlign1->Picture()->Width(), widthOf(step.shown)) << step.shown;
    }

    // A file dropped afterwards leaves the list and its selection as they were.
    form.DropFileTarget1Drop({sources[2]});
    QCoreApplication::processEvents();
    EXPECT_EQ(form.CurrentFile, sources[2]);
    EXPECT_EQ(form.Files->count(), 18000);
    EXPECT_EQ(form.Files->currentItem()->text(), nameOf(12347));
    QTest::keyClick(&form, Qt::Key_Down);
    EXPECT_EQ(form.CurrentFile, dir.filePath(nameOf(12348)));
}

TEST(CommandLine, DesktopTakesAFileOrALinkAsADrop)
{
    DesktopTestApp();
    QTemporaryDir dir;
    QTemporaryDir temp;
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", temp.path().toUtf8());
    WriteTestPicture(dir.filePath("p.png"), 50, 25);
    QFile linked(WriteTestPicture(dir.filePath("served.png"), 60, 30));
    ASSERT_TRUE(linked.open(QIODevice::ReadOnly));
    LoopbackServer server;
    server.routes["/images/cat.png"] = {"200 OK", "Content-Type: image/png\r\n", linked.readAll()};

    FakePrompts prompts;
    desktop::TForm1 form;
    form.show();
    const QString before = form.CurrentFile;
    desktop::OpenFromCommandLine(form, QString());
    EXPECT_EQ(form.CurrentFile, before);

    desktop::OpenFromCommandLine(form, dir.filePath("p.png"));
    EXPECT_EQ(form.CurrentFile, dir.filePath("p.png"));
    EXPECT_EQ(form.TNTImageRect1->Picture()->Width(), 50);

    desktop::OpenFromCommandLine(form, server.Url("/images/cat.png"));
    EXPECT_EQ(form.CurrentFile, QDir(temp.path()).filePath("Pavisk_file.png"));
    EXPECT_EQ(form.TNTImageRect1->Picture()->Width(), 60);

    // A missing file fails as its drop would; the window goes on with its picture.
    prompts.boxes.clear();
    desktop::OpenFromCommandLine(form, dir.filePath("missing.png"));
    EXPECT_EQ(form.TNTImageRect1->Picture()->Width(), 60);
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_TRUE(prompts.boxes[0].text.contains("Cannot open file")) << prompts.boxes[0].text.toStdString();
    qputenv("TMPDIR", oldTemp);
}

} // namespace
