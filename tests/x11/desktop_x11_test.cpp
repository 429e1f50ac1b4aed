// The desktop picture window on a real X server with a window manager: hot keys from
// anywhere, refused hot keys, see-through white, click-through, dragging and the
// clipboard file list as other clients see it.
#include "desktop_support.h"
#include "fakeprompts.h"
#include "x11support.h"
#include "loopback_server.h"
#include "popupcloser.h"

#include "platform/download.h"
#include "platform/filelist_clipboard.h"
#include "platform/windowsystem.h"

#include <QAction>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QUrl>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace {
using namespace x11support;

// Keycodes of a keysym, for a second client's grabs.
std::vector<xcb_keycode_t> Keycodes(xcb_connection_t* c, uint32_t sym)
{
    // The server's mapping is a table with one row per keycode and keysyms_per_keycode columns.
    // Each row is searched for the keysym, and each match adds that row's keycode.
    std::vector<xcb_keycode_t> out;
    const xcb_setup_t* setup = xcb_get_setup(c);
    // Both ends of the range belong to it, hence the + 1: codes 8 to 255 make 248 rows.
    int count = setup->max_keycode - setup->min_keycode + 1;
    auto* r = xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
    // This points into the reply r, so it may be used only until r is freed.
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(r);
    for (int k = 0; k < count; ++k)
        for (int j = 0; j < r->keysyms_per_keycode; ++j)
            if (syms[k * r->keysyms_per_keycode + j] == sym) {
                out.push_back(xcb_keycode_t(setup->min_keycode + k));
                // A keysym can stand in several columns of one row. Stopping at the first lists
                // the keycode once, so it is not grabbed twice.
                break;
            }
    // xcb hands over replies as malloc memory that the caller must free.
    free(r);
    return out;
}

// Another X client trying to grab Shift+Ctrl+key: true when the server allowed it.
bool GrabFromAnotherClient(xcb_connection_t* c, char letter)
{
    // A grab on the root window takes the key whichever window has the focus, so it competes with
    // a global hot key.
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    bool ok = true;
    // For Latin letters the keysym equals the character code, so the lower-case letter can be
    // looked up directly.
    for (xcb_keycode_t code : Keycodes(c, uint32_t(letter))) {
        auto cookie = xcb_grab_key_checked(c, 0, root, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL, code,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // The check waits for the server's answer to this one request. It returns null on success,
        // and otherwise an error that the caller must free.
        if (xcb_generic_error_t* e = xcb_request_check(c, cookie)) {
            EXPECT_EQ(e->error_code, 10); // BadAccess
            free(e);
            ok = false;
        }
    }
    // Grabs that succeeded stay in force until the connection ends. The refusal test relies on
    // this to keep the keys taken.
    return ok;
}

// The prompts are built before the form, so message boxes raised from its constructor onwards are
// collected in prompts.boxes.
struct Shown {
    FakePrompts prompts;
    desktop::TForm1 form;
    Shown()
    {
        form.show();
        form.activateWindow();
        QTest::qWaitForWindowExposed(&form);
        Settle();
    }
};

} // namespace

TEST(DesktopX11, HotKeysWorkWhileAnotherWindowHasTheFocus)
{
    DesktopTestApp();
    Shown s;
    // The text after << is evaluated only when the check fails, and then boxes[0] exists.
    ASSERT_TRUE(s.prompts.boxes.empty()) << s.prompts.boxes[0].text.toStdString();
    EXPECT_TRUE(s.form.HotKeyHeld(1));
    EXPECT_TRUE(s.form.HotKeyHeld(2));

    QWidget other;
    other.setWindowTitle("other");
    other.setGeometry(10, 10, 200, 100);
    other.show();
    other.activateWindow();
    // Without the focus really on the other window, the key presses could reach the form as
    // ordinary input and prove nothing about hot keys.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));

    RunTool("xdotool", {"key", "--clearmodifiers", "shift+ctrl+t"});
    EXPECT_TRUE(WaitFor([&] { return IsClickThrough(&s.form); }));
    int opacity = s.form.Opacity();
    // Num Lock on does not stop it.
    RunTool("xdotool", {"key", "Num_Lock"});
    RunTool("xdotool", {"key", "--clearmodifiers", "shift+ctrl+t"});
    EXPECT_TRUE(WaitFor([&] { return !IsClickThrough(&s.form); }));
    // The lock state belongs to the server, so it is switched back for whatever runs next.
    RunTool("xdotool", {"key", "Num_Lock"});
    // The value was read while click-through was on, so switching it off must leave the opacity as
    // it was.
    EXPECT_EQ(s.form.Opacity(), opacity);
    EXPECT_TRUE(s.form.ColorKey()->Enabled());
    EXPECT_TRUE(other.isActiveWindow());

    // Hide and show: minimised while active, restored when pressed again.
    other.close();
    s.form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&s.form));
    RunTool("xdotool", {"key", "--clearmodifiers", "shift+ctrl+h"});
    // Both conditions are awaited so that the second press comes when the window is minimised and
    // the program no longer active, not halfway through.
    EXPECT_TRUE(WaitFor([&] { return s.form.isMinimized() && QGuiApplication::applicationState() != Qt::ApplicationActive; }));
    RunTool("xdotool", {"key", "--clearmodifiers", "shift+ctrl+h"});
    EXPECT_TRUE(WaitFor([&] { return !s.form.isMinimized() && s.form.isActiveWindow(); }, 8000));

}

TEST(DesktopX11, AHeldCombinationIsRefusedToOthersAndReported)
{
    DesktopTestApp();
    // The server treats every connection as a client of its own, so a second one in this process
    // competes like another program.
    xcb_connection_t* rival = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(rival));
    {
        // The block ends this window's life, and with it its hold on the keys, before the rival
        // tries again.
        Shown first;
        ASSERT_TRUE(first.prompts.boxes.empty());
        // While this window holds both, another client cannot take them.
        EXPECT_FALSE(GrabFromAnotherClient(rival, 't'));
        EXPECT_FALSE(GrabFromAnotherClient(rival, 'h'));
    }
    // Closed and gone: the combinations are free again; a second program holding them
    // makes a new window report both and run on without them.
    ASSERT_TRUE(GrabFromAnotherClient(rival, 't'));
    ASSERT_TRUE(GrabFromAnotherClient(rival, 'h'));
    xcb_flush(rival);
    {
        Shown second;
        // This one is an assertion because the next lines index both boxes.
        ASSERT_EQ(second.prompts.boxes.size(), 2u);
        EXPECT_EQ(second.prompts.boxes[0].text, "Unable to set SHIFT+CTRL+T (click-through) hotkey.");
        EXPECT_EQ(second.prompts.boxes[1].text, "Unable to set SHIFT+CTRL+H (hide/show) hotkey.");
        EXPECT_EQ(second.prompts.boxes[0].caption, ApplicationTitle());
        EXPECT_FALSE(second.form.HotKeyHeld(1));
        EXPECT_FALSE(second.form.HotKeyHeld(2));
    }
    // Ending the connection drops the rival's grabs, so later windows can take the combinations
    // again.
    xcb_disconnect(rival);
}

TEST(DesktopX11, WhiteIsSeeThroughAndClickThroughPassesEverything)
{
    DesktopTestApp();
    QTemporaryDir dir;
    Beneath beneath(QColor(0, 0, 255));
    Shown s;
    // Left half red, right half white: fitted to 404 x 202.
    s.form.LoadPictureFile(WriteTestPicture(dir.filePath("half.png"), 200, 100, "PNG", QColor(255, 0, 0)));
    // Full opacity, so the colours read from the screen can be compared exactly.
    s.form.SetOpacity(255);
    beneath.setGeometry(s.form.geometry());
    beneath.show();
    QTest::qWaitForWindowExposed(&beneath);
    s.form.raise();
    s.form.ColorKey()->UpdateNow();
    Settle(500);
    const QPoint origin = s.form.mapToGlobal(QPoint(0, 0));
    // The fitted picture changes colour near x = 202, so 60 falls in the red half and 320 in the
    // white one.
    const QPoint red = origin + QPoint(60, 60), white = origin + QPoint(320, 60);

    EXPECT_EQ(ScreenColour(white), QColor(0, 0, 255));
    EXPECT_EQ(ScreenColour(red), QColor(255, 0, 0));

    // Compares the click count beneath before and after a real click. A false result is known only
    // once the 800 ms are over.
    auto click = [&](QPoint at) {
        int before = beneath.clicks;
        RunTool("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "1"});
        WaitFor([&] { return beneath.clicks > before; }, 800);
        return beneath.clicks > before;
    };
    EXPECT_TRUE(click(white));
    EXPECT_FALSE(click(red));

    SetClickThrough(&s.form, true);
    Settle();
    // The same point kept its click a moment ago. Now it passes the click on although it is still
    // painted, so the click-through state works apart from the see-through colour.
    EXPECT_TRUE(click(red));
    EXPECT_EQ(ScreenColour(red), QColor(255, 0, 0)); // still visible
    // Left on, click-through would let the last click of this test pass, and that click must stay
    // with the form.
    SetClickThrough(&s.form, false);
    Settle();

    // Transparency off: white is painted and takes the mouse.
    s.form.ransparency1Click();
    Settle(500);
    EXPECT_EQ(ScreenColour(white), QColor(255, 255, 255));
    EXPECT_FALSE(click(white));
}

TEST(DesktopX11, DraggingThePictureMovesTheWindow)
{
    DesktopTestApp();
    Shown s;
    s.form.SetOpacity(255);
    Settle(500);
    const QPoint start = s.form.pos();
    // A point the picture paints (its frame line), so the press reaches the window.
    QPoint grip = s.form.mapToGlobal(QPoint(5, 5) + QPoint(s.form.TNTImageRect1->PictureRect().Right / 2, 150));
    RunTool("xdotool", {"mousemove", QString::number(grip.x()), QString::number(grip.y())});
    Settle(100);
    RunTool("xdotool", {"mousedown", "1"});
    Settle(200);
    // Twenty steps of 6 and 4 pixels add up to 120 across and 80 down, the distances expected
    // below.
    for (int i = 1; i <= 20; ++i) {
        RunTool("xdotool", {"mousemove", QString::number(grip.x() + i * 6), QString::number(grip.y() + i * 4)});
        QTest::qWait(20);
    }
    RunTool("xdotool", {"mouseup", "1"});
    EXPECT_TRUE(WaitFor([&] { return s.form.pos() != start; }));
    // The tolerance of 12 equals two horizontal steps, as the window need not follow the pointer
    // to the exact pixel.
    EXPECT_NEAR(s.form.pos().x() - start.x(), 120, 12);
    EXPECT_NEAR(s.form.pos().y() - start.y(), 80, 12);
    // An override cursor applies to the whole application until it is restored, so the end of the
    // drag has to take it off.
    EXPECT_TRUE(WaitFor([&] { return QApplication::overrideCursor() == nullptr; }));
}

TEST(DesktopX11, ClipboardFileListReachesOtherClientsAndBack)
{
    DesktopTestApp();
    QTemporaryDir dir;
    Shown s;
    // The space in the name makes the URI encoding matter: it has to appear as %20 in the list.
    QString a = WriteTestPicture(dir.filePath("a one.png"), 30, 20);
    QString b = WriteTestPicture(dir.filePath("b.png"), 20, 30);
    s.form.LoadPictureFile(a);
    s.form.Copy1Click();
    s.form.LoadPictureFile(b);
    // The second copy adds to the list on the clipboard instead of replacing it, so both files are
    // expected in the order they were copied.
    s.form.Copy1Click();
    QByteArray uris = RunTool("xclip", {"-selection", "clipboard", "-t", "text/uri-list", "-o"});
    // In text/uri-list every entry ends with CR LF, the last one too.
    EXPECT_EQ(uris, QUrl::fromLocalFile(a).toEncoded() + "\r\n" + QUrl::fromLocalFile(b).toEncoded() + "\r\n");
    QByteArray gnome = RunTool("xclip", {"-selection", "clipboard", "-t", "x-special/gnome-copied-files", "-o"});
    EXPECT_TRUE(gnome.startsWith("copy\n"));

    // A list that another program put there is pasted.
    QString c = WriteTestPicture(dir.filePath("c.png"), 40, 10);
    // An X selection is served by its owner on request, so xclip stays alive in the background to
    // hand out this list.
    RunTool("xclip", {"-selection", "clipboard", "-t", "text/uri-list", "-i"}, QUrl::fromLocalFile(c).toEncoded() + "\r\n");
    ASSERT_TRUE(WaitFor([] { return ClipboardHasFileList(); }));
    s.form.Pastefile1Click();
    EXPECT_EQ(s.form.CurrentFile, c);
    EXPECT_EQ(s.form.TNTImageRect1->Picture()->Width(), 40);
    QGuiApplication::clipboard()->setText("done"); // lets xclip go
}

TEST(DesktopX11, KeysWaitWhileALinkDownloads)
{
    DesktopTestApp();
    Shown s;
    ASSERT_TRUE(QTest::qWaitForWindowActive(&s.form));
    // A server that accepts and never answers.
    QTcpServer silent;
    // Connections succeed because the system completes them for a listening socket. With no reply
    // ever sent, the stall timeout has to end the download.
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const int opacity = s.form.Opacity();
    QProcess xdotool;
    // The timers fire while the download call below is waiting: the key goes out at 100 ms, the
    // opacity is read at 900 ms, and the transfer gives up after a stall of 1500 ms.
    QTimer::singleShot(100, [&] { xdotool.start("xdotool", {"key", "Left"}); });
    // Not a possible opacity, so the check also fails if the reading was never taken during the
    // download.
    int during = -1;
    QTimer::singleShot(900, [&] { during = s.form.Opacity(); });
    DownloadOptions quick;
    quick.stallTimeoutMs = 1500;
    QTemporaryDir dir;
    EXPECT_FALSE(DownloadUrlToFile(QStringLiteral("http://127.0.0.1:%1/x.png").arg(silent.serverPort()),
                                   dir.filePath("x.png"), quick));
    EXPECT_EQ(during, opacity);
    // Held back, not lost: the key is handled once the transfer is over.
    EXPECT_TRUE(WaitFor([&] { return s.form.Opacity() == opacity - 5; }));
    xdotool.waitForFinished();
}

namespace {
// A drag source in another client: Tk with tkdnd offering one file or one link.
const char* kDragSourceScript = R"(package require tkdnd
wm geometry . 160x120+20+20
wm title . dragsource
label .l -text "drag me" -bg yellow
pack .l -fill both -expand 1
set kind [lindex $argv 0]
set payload [lindex $argv 1]
tkdnd::drag_source register .l
if {$kind eq "file"} {
  bind .l <<DragInitCmd>> [list list copy DND_Files [list $payload]]
} else {
  bind .l <<DragInitCmd>> [list list {copy link} text/uri-list $payload]
}
)";

// Drags from the Tk window onto target with the mouse, as a user would.
void DragFromOtherClient(const QString& kind, const QString& payload, QPoint target)
{
    QTemporaryDir dir;
    QFile script(dir.filePath("source.tcl"));
    script.open(QIODevice::WriteOnly);
    script.write(kDragSourceScript);
    script.close();
    QProcess wish;
    wish.start("wish", {script.fileName(), kind, payload});
    // In a helper function a failed assertion returns only from the helper, and the calling test
    // carries on to its own checks.
    ASSERT_TRUE(wish.waitForStarted());
    RunTool("xdotool", {"search", "--sync", "--name", "dragsource"});
    Settle(500);
    // The centre of the source window, which is 160 x 120 at (20, 20).
    RunTool("xdotool", {"mousemove", "100", "80"});
    Settle(100);
    RunTool("xdotool", {"mousedown", "1"});
    // The pointer moves in small steps because the drag starts and finds its target through motion
    // events. Step 20 is the target itself.
    for (int i = 1; i <= 20; ++i) {
        QPoint p = QPoint(100, 80) + (target - QPoint(100, 80)) * i / 20;
        RunTool("xdotool", {"mousemove", QString::number(p.x()), QString::number(p.y())});
        QTest::qWait(30);
    }
    Settle(300);
    RunTool("xdotool", {"mouseup", "1"});
    // The dragged data is fetched from the source program, so wish has to stay alive for a while
    // after the release.
    Settle(800);
    wish.kill();
    wish.waitForFinished();
}
} // namespace

TEST(DesktopX11, FilesDroppedFromAnotherClient)
{
    if (QStandardPaths::findExecutable("wish").isEmpty())
        GTEST_SKIP() << "Tk's wish is not installed";
    DesktopTestApp();
    QTemporaryDir dir;
    QString path = WriteTestPicture(dir.filePath("dropped.png"), 30, 20);
    Shown s;
    s.form.SetOpacity(255);
    // The point must be one that the current picture paints, as a see-through place would let the
    // drop fall to whatever lies beneath.
    QPoint target = s.form.mapToGlobal(QPoint(s.form.TNTImageRect1->PictureRect().Right / 2, 150));
    DragFromOtherClient("file", path, target);
    EXPECT_TRUE(WaitFor([&] { return s.form.CurrentFile == path; }));
    EXPECT_EQ(s.form.TNTImageRect1->Picture()->Width(), 30);
}

TEST(DesktopX11, LinkDroppedFromAnotherClientIsDownloaded)
{
    if (QStandardPaths::findExecutable("wish").isEmpty())
        GTEST_SKIP() << "Tk's wish is not installed";
    DesktopTestApp();
    QTemporaryDir temp;
    QByteArray oldTmp = qgetenv("TMPDIR");
    // Set before the drop so that the downloaded file lands in a directory of this test, where its
    // full path is known and it is removed at the end.
    qputenv("TMPDIR", temp.path().toUtf8());
    QTemporaryDir dir;
    QString source = WriteTestPicture(dir.filePath("served.png"), 44, 22);
    QFile f(source);
    f.open(QIODevice::ReadOnly);
    LoopbackServer server;
    server.routes["/images/cat.png"] = {"200 OK", "Content-Type: image/png\r\n", f.readAll()};
    Shown s;
    s.form.SetOpacity(255);
    QPoint target = s.form.mapToGlobal(QPoint(s.form.TNTImageRect1->PictureRect().Right / 2, 150));
    DragFromOtherClient("link", server.Url("/images/cat.png"), target);
    // The stored name does not follow the link: cat.png is served, and the file is expected as
    // Pavisk_file.png.
    const QString expected = temp.filePath("Pavisk_file.png");
    EXPECT_TRUE(WaitFor([&] { return s.form.CurrentFile == expected; }));
    // The served picture is 44 pixels wide, so this shows that its data arrived and was decoded,
    // not only that a name was set.
    EXPECT_EQ(s.form.TNTImageRect1->Picture()->Width(), 44);
    qputenv("TMPDIR", oldTmp);
}

TEST(DesktopX11, RightClickOpensTheMenuAfterItsRule)
{
    DesktopTestApp();
    QTemporaryDir dir;
    Shown s;
    s.form.SetOpacity(255);
    // With plain text and no file list on the clipboard, the paste command has to come up
    // disabled.
    QGuiApplication::clipboard()->setText("just text");
    // A file that is gone by the time the menu opens: the rule turns its commands off.
    s.form.LoadPictureFile(WriteTestPicture(dir.filePath("a.png"), 300, 200));
    QFile::remove(dir.filePath("a.png"));
    // Deleting the file alone changes nothing yet. The command is still enabled here, so the later
    // change comes from opening the menu.
    ASSERT_TRUE(s.form.Copy1->isEnabled());
    Settle(300);
    PopupCloser closer(400);
    // A point the picture paints, so the click reaches the window.
    const QPoint at = s.form.mapToGlobal(QPoint(50, 50));
    RunTool("xdotool", {"mousemove", QString::number(at.x()), QString::number(at.y()), "click", "3"});
    EXPECT_TRUE(WaitFor([&] { return closer.opened != nullptr; }, 3000));
    EXPECT_EQ(closer.opened, s.form.TntPopupMenu1);
    EXPECT_FALSE(s.form.Copy1->isEnabled());
    EXPECT_FALSE(s.form.default1->isEnabled());
    EXPECT_FALSE(s.form.Pastefile1->isEnabled());
    // Loading another file needs neither the current file nor the clipboard, so it stays
    // available.
    EXPECT_TRUE(s.form.Loadimagefile1->isEnabled());
}
