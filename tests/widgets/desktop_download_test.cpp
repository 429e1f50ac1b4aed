// Dropped links fetched from a web server on loopback that the test runs itself.
#include "desktop_support.h"
#include "fakeprompts.h"
#include "loopback_server.h"
#include "testsupport.h"

#include "picwindow/picturesources.h"
#include "platform/download.h"

#include <QBuffer>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>
#include <map>

namespace {

QByteArray PngBytes(int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(QColor(10, 120, 200));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

void DropLink(QWidget* target, const QString& link)
{
    QMimeData data;
    data.setUrls({QUrl(link)});
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::LinkAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

// Every test downloads into its own temporary folder.
struct TempFolder {
    QTemporaryDir dir;
    QByteArray old = qgetenv("TMPDIR");
    TempFolder() { qputenv("TMPDIR", dir.path().toUtf8()); }
    ~TempFolder() { qputenv("TMPDIR", old); }
};

} // namespace

TEST(DesktopLinks, PictureNamesAndTemporaryNames)
{
    DesktopTestApp();
    struct Case {
        QString name;
        bool picture;
        QString extension;
    } cases[] = {
        {"Photo.JPG", true, ".JPG"},
        {"logo.ico", true, ".ico"},
        {"notes.txt", false, ".txt"},
        {"http://host/images/cat.png", true, ".png"},
        {"http://host/cat.png?size=2", false, ".png?size=2"},
        {"http://host.example/path", false, ".example/path"}, // '/' is no separator
        {"a.jp", true, ".jp"},                                 // a substring of *.jpg
        {"c:\\pics.d\\name", false, ""},
        {"drive:name", false, ""},
        {"noextension", false, ""},
        {"trailing.", true, "."},                              // "." alone occurs in the mask
        {"x.PSD", true, ".PSD"}, // registered, unknown to the fixed table
    };
    TempFolder temp;
    QString folder = QDir::toNativeSeparators(temp.dir.path()) + QDir::separator();
    for (const Case& c : cases) {
        EXPECT_EQ(IsPictureName(c.name), c.picture) << c.name.toStdString();
        EXPECT_EQ(PictureNameExtension(c.name), c.extension) << c.name.toStdString();
        EXPECT_EQ(TempNameForLink(c.name), folder + "Pavisk_file" + c.extension) << c.name.toStdString();
    }
}

TEST(DesktopLinks, DroppedLinksDownloadFollowRedirectsAndFailQuietly)
{
    DesktopTestApp();
    TempFolder temp;
    LoopbackServer server;
    server.routes["/images/cat.png"] = {"200 OK", "Content-Type: image/png\r\n", PngBytes(60, 30)};
    server.routes["/moved.png"] = {"302 Found", "Location: /images/cat.png\r\n", {}};
    server.routes["/text.png"] = {"200 OK", "Content-Type: text/html\r\n", "<html>not a picture</html>"};

    FakePrompts prompts;
    desktop::TForm1 form;
    form.show();
    prompts.boxes.clear();
    const QString target = temp.dir.filePath("Pavisk_file.png");

    DropLink(&form, server.Url("/images/cat.png"));
    EXPECT_EQ(form.CurrentFile, target);
    EXPECT_EQ(form.TNTImageRect1->Picture()->Width(), 60);
    EXPECT_EQ(testsupport::ReadWholeFile(target), PngBytes(60, 30));

    // A 404 leaves the earlier file and the picture, and shows nothing.
    form.CurrentFile = "kept";
    DropLink(&form, server.Url("/missing.png"));
    EXPECT_EQ(form.CurrentFile, "kept");
    EXPECT_EQ(testsupport::ReadWholeFile(target), PngBytes(60, 30));
    EXPECT_TRUE(prompts.boxes.empty());

    // A redirect is followed.
    QFile::remove(target);
    DropLink(&form, server.Url("/moved.png"));
    EXPECT_EQ(form.CurrentFile, target);
    EXPECT_TRUE(server.requested.contains("/images/cat.png"));

    // A body that is no picture reaches the reader, whose error is shown.
    DropLink(&form, server.Url("/text.png"));
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].icon, MessageIcon::Error);
    EXPECT_EQ(form.TNTImageRect1->Picture()->Width(), 60);

    // A link whose extension carries a query is no picture name: nothing is fetched.
    int before = server.requested.size();
    DropLink(&form, server.Url("/images/cat.png?size=2"));
    EXPECT_EQ(server.requested.size(), before);
}

TEST(DesktopLinks, DownloadReplacesAPlantedLinkWithoutWritingThroughIt)
{
    DesktopTestApp();
    TempFolder temp;
    LoopbackServer server;
    server.routes["/cat.png"] = {"200 OK", {}, PngBytes(8, 8)};
    QTemporaryDir elsewhere;
    QString victim = elsewhere.filePath("victim.txt");
    {
        QFile f(victim);
        f.open(QIODevice::WriteOnly);
        f.write("precious");
    }
    QString target = TempNameForLink(server.Url("/cat.png"));
    ASSERT_TRUE(QFile::link(victim, target));
    ASSERT_TRUE(DownloadLink(server.Url("/cat.png"), target));
    EXPECT_EQ(testsupport::ReadWholeFile(victim), QByteArray("precious"));
    EXPECT_FALSE(QFileInfo(target).isSymLink());
    EXPECT_EQ(testsupport::ReadWholeFile(target), PngBytes(8, 8));
    // No partial files are left beside it.
    EXPECT_EQ(QDir(temp.dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 1);
}

TEST(DesktopLinks, FileUrlsAndStalledTransfers)
{
    DesktopTestApp();
    TempFolder temp;
    QString source = WriteTestPicture(temp.dir.filePath("source.png"), 12, 6);
    QString target = temp.dir.filePath("Pavisk_file.png");
    EXPECT_TRUE(DownloadUrlToFile(QUrl::fromLocalFile(source).toString(), target));
    EXPECT_EQ(testsupport::ReadWholeFile(target), testsupport::ReadWholeFile(source));
    EXPECT_FALSE(DownloadUrlToFile(QUrl::fromLocalFile(temp.dir.filePath("none.png")).toString(), target));
    EXPECT_FALSE(DownloadUrlToFile("ftp://127.0.0.1/x.png", target));
    EXPECT_EQ(testsupport::ReadWholeFile(target), testsupport::ReadWholeFile(source));

    LoopbackServer server;
    DownloadOptions quick;
    quick.stallTimeoutMs = 300;
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(DownloadUrlToFile(server.Url("/stall"), target, quick));
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(testsupport::ReadWholeFile(target), testsupport::ReadWholeFile(source));

    // A body above the limit is refused.
    server.routes["/big.png"] = {"200 OK", {}, QByteArray(100000, 'x')};
    DownloadOptions small;
    small.maxBytes = 1000;
    EXPECT_FALSE(DownloadUrlToFile(server.Url("/big.png"), target, small));
    EXPECT_EQ(testsupport::ReadWholeFile(target), testsupport::ReadWholeFile(source));
}

TEST(DesktopLinks, BusyCursorWhileATransferRuns)
{
    DesktopTestApp();
    TempFolder temp;
    LoopbackServer server;
    bool busyCursorSeen = false;
    QTimer::singleShot(100, [&] {
        busyCursorSeen = QApplication::overrideCursor() && QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    });
    DownloadOptions quick;
    quick.stallTimeoutMs = 400;
    EXPECT_FALSE(DownloadUrlToFile(server.Url("/stall"), temp.dir.filePath("x.png"), quick));
    EXPECT_TRUE(busyCursorSeen);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}
