// The clipboard between both programs (X11 clients of XWayland) and native Wayland clients
// (wl-copy, wl-paste) in the sway test session (scripts/wayland_session.sh), through the
// compositor's bridge between the two clipboards. Skips when the session is not there.
#include "capture/main.h"
#include "capture_support.h"
#include "desktop_support.h"
#include "fakeprompts.h"
#include "swaybed.h"
#include "x11support.h"

#include "imagealign/imagealign.h"
#include "imaging/formats/png.h"
#include "picwindow/tntimage.h"
#include "platform/filelist_clipboard.h"
#include "platform/picture_clipboard.h"

#include <QBuffer>
#include <QClipboard>
#include <QProcess>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace {
using namespace x11support;

// Every pixel different, alpha included, so any conversion on the way shows.
QImage Translucent()
{
    QImage img(53, 31, QImage::Format_ARGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgba(x * 37 % 256, y * 59 % 256, (x ^ y) * 23 % 256, (x * 13 + y * 7) % 256));
    return img;
}

QByteArray PngBytes(const QImage& img)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return buffer.data();
}

// Pixels as straight (not premultiplied) ARGB, where fully transparent pixels all read
// as one value: their colour carries nothing.
QImage Straight(const QImage& img)
{
    QImage out = img.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y)
        for (int x = 0; x < out.width(); ++x)
            if (qAlpha(out.pixel(x, y)) == 0)
                out.setPixel(x, y, 0);
    return out;
}

// wl-copy keeps serving its data until it ends or another copy replaces it.
struct WlCopy {
    QProcess process;
    WlCopy(const QString& type, const QByteArray& data)
    {
        process.start("wl-copy", {"--foreground", "--type", type});
        process.waitForStarted();
        process.write(data);
        process.closeWriteChannel();
    }
    ~WlCopy()
    {
        process.terminate();
        process.waitForFinished(2000);
    }
};

class SwayClipboardTest : public ::testing::Test {
protected:
    void SetUp() override { REQUIRE_WAYLAND_BED(); }
};

TEST_F(SwayClipboardTest, PicturesGoBothWaysBetweenOrvaneCaptureAndWaylandClients)
{
    CaptureTestApp();
    FakePrompts prompts;
    capture::TForm1 form;
    form.show();
    form.activateWindow();
    // The compositor serves X11 clients the clipboard only while one of them has the focus,
    // as it has when the user presses the keys.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    const QImage sent = Translucent();

    // In: a picture copied by a Wayland client pastes with Ctrl+V.
    WlCopy copy(QStringLiteral("image/png"), PngBytes(sent));
    ASSERT_TRUE(WaitFor([] { return ClipboardHasPicture(); }, 5000)) << "the copy did not reach XWayland";
    ASSERT_TRUE(form.DispatchShortcut(Qt::Key_V, Qt::ControlModifier));
    const TGraphic* pasted = form.ImageAlign1->Picture()->Graphic();
    ASSERT_NE(pasted, nullptr);
    ASSERT_TRUE(pasted->InheritsFrom(TPNGObject::StaticClass()));
    EXPECT_EQ(Straight(static_cast<const TPNGObject*>(pasted)->Image()), Straight(sent));
    EXPECT_TRUE(form.CurrentFile.isEmpty());

    // Out: Ctrl+C in the program, wl-paste reads the same pixels. The copy replaces the
    // Wayland client's, which is still running, as a user's would be.
    QImage other = Translucent().mirrored(true, false);
    TPNGObject png;
    png.LoadFromBytes(PngBytes(other), QStringLiteral("other.png"));
    form.ImageAlign1->Picture()->SetGraphic(&png);
    ASSERT_TRUE(form.DispatchShortcut(Qt::Key_C, Qt::ControlModifier));
    // The compositor takes the new owner's offer over in its own time; the offer is ours once
    // it has BMP too.
    ASSERT_TRUE(WaitFor([] { return RunTool("wl-paste", {"--list-types"}).contains("image/bmp"); }, 5000))
        << RunTool("wl-paste", {"--list-types"}).toStdString();
    const QByteArray read = RunTool("wl-paste", {"--no-newline", "--type", "image/png"});
    const QImage got = QImage::fromData(read, "PNG");
    ASSERT_FALSE(got.isNull()) << read.size() << " bytes";
    EXPECT_EQ(Straight(got), Straight(other));
    EXPECT_TRUE(prompts.boxes.empty());
}

TEST_F(SwayClipboardTest, FilesCopiedByAWaylandClientReachScreenVellisksPaste)
{
    DesktopTestApp();
    QTemporaryDir dir;
    const QString first = WriteTestPicture(dir.filePath("copied one.png"), 40, 10);
    const QString second = WriteTestPicture(dir.filePath("second.png"), 12, 30);
    FakePrompts prompts;
    desktop::TForm1 form;
    form.show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));

    WlCopy copy(QStringLiteral("text/uri-list"),
                QUrl::fromLocalFile(first).toEncoded() + "\r\n" + QUrl::fromLocalFile(second).toEncoded() + "\r\n");
    ASSERT_TRUE(WaitFor([] { return ClipboardHasFileList(); }, 5000)) << "the copy did not reach XWayland";
    EXPECT_EQ(ClipboardFileList(), QStringList({first, second}));
    QTest::keyClick(&form, Qt::Key_V, Qt::ControlModifier); // Paste copied file
    EXPECT_EQ(form.CurrentFile, first);
    EXPECT_EQ(form.TNTImageRect1->Picture()->Width(), 40);
    // Only the start's note that this desktop has no global shortcuts.
    for (const auto& box : prompts.boxes)
        EXPECT_TRUE(box.text.contains("global shortcuts")) << box.text.toStdString();
}

} // namespace
