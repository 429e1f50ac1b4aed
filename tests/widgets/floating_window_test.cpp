// Orvane Capture's floating window offscreen: its fixed properties, the keys of both
// windows that move the keyboard between them, sizing and opacity, drops, the clipboard,
// resampling and the default picture.
#include "capture/form2.h"
#include "capture/main.h"
#include "capture_support.h"
#include "fakeprompts.h"
#include "loopback_server.h"

#include "imaging/bitmap.h"
#include "imaging/registry.h"
#include "picwindow/picturesources.h"
#include "picwindow/tntimage.h"
#include "platform/windowsystem.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QUrl>
#include <gtest/gtest.h>

using capture::TForm1;
using capture::TForm2;

namespace {
QApplication* App() { return CaptureTestApp(); }

// A picture with a red left half and a white right half.
QString WritePicture(const QString& path, int w, int h, const char* format = "PNG")
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.fillRect(0, 0, w / 2, h, QColor(200, 30, 30));
    // The painter has to let go of the image before it is saved, so it is ended here and not left
    // to its destructor.
    p.end();
    // EXPECT and not ASSERT: ASSERT returns without a value, which does not compile in a function
    // that returns the path.
    EXPECT_TRUE(img.save(path, format)) << path.toStdString();
    return path;
}

// activateWindow() only asks for activation. The events that carry it out are processed here, so
// that callers can read QApplication::activeWindow() straight away.
void Activate(QWidget* w)
{
    w->activateWindow();
    QApplication::processEvents();
}

// The main window and the floating window as the program entry makes them, with the
// default picture in a folder of the test's own.
struct Windows {
    // The order of the members matters. The fake prompts exist before either window, so a box
    // raised while the floating window reads its default picture is already collected, and they go
    // last. The floating window is declared after the main window it was given, so it is destroyed
    // first.
    FakePrompts prompts;
    QTemporaryDir dir;
    TForm1 main;
    std::unique_ptr<TForm2> floating;
    explicit Windows(const QString& defaultName = {})
    {
        main.show();
        // While the readme is shown, Shift in the main window does not hand the keyboard over. It
        // is hidden here, and the one case that needs it shows it again.
        main.Help->hide();
        Activate(&main);
        // Without a name the default picture is looked for in the new, empty folder, so the window
        // starts with its built-in 608 x 260 picture.
        floating = std::make_unique<TForm2>(&main, defaultName.isEmpty() ? dir.filePath("orvanecapture.png") : defaultName);
        main.SetFloatingWindow(floating.get());
    }
    // One key event, so a modifier's own press does not count as a key of its own.
    static void Press(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods)
    {
        // The event goes straight to the widget, whichever window is active. Handing the keyboard
        // over takes further events, so these are processed before the caller checks the active
        // window.
        QKeyEvent e(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(w, &e);
        QApplication::processEvents();
    }
    void ShowFloating()
    {
        // Logo1Click toggles: this shows a hidden floating window, but a second call would hide it
        // again.
        main.Logo1Click();
        QApplication::processEvents();
    }
};

// Sends the enter event before the drop, as a real drag does, with the left button and both copy
// and link offered. The data stays the caller's. A failed ASSERT leaves only this helper: the drop
// is then not sent and the calling test runs on. sendEvent delivers directly, so callers look at
// the picture as soon as this returns.
void Drop(QWidget* target, QMimeData* data)
{
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

// The system's temporary folder moved to a folder of the test's own for its lifetime.
struct TempFolder {
    // The old value is read by its member initialiser, before the constructor body replaces
    // TMPDIR, which Qt consults for the temporary path on Unix. The destructor body puts it back
    // before the folder itself is removed.
    QTemporaryDir dir;
    QByteArray old = qgetenv("TMPDIR");
    TempFolder() { qputenv("TMPDIR", dir.path().toUtf8()); }
    ~TempFolder() { qputenv("TMPDIR", old); }
};
} // namespace

TEST(FloatingWindow, CreatedHiddenWithItsFixedProperties)
{
    App();
    Windows w;
    TForm2& f = *w.floating;
    EXPECT_FALSE(f.isVisible());
    EXPECT_EQ(f.windowTitle(), QStringLiteral("Orvane"));
    EXPECT_EQ(f.size(), QSize(451, 212));
    // A window of its own, not owned by the main window, borderless and above others.
    EXPECT_TRUE(f.isWindow());
    EXPECT_EQ(f.parentWidget(), nullptr);
    EXPECT_TRUE(f.windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(f.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(f.windowType(), Qt::Window); // no tool window: it keeps its task-bar entry
    // Qt does not count a window without this attribute when it decides whether the last window
    // has closed, so the floating window does not keep the program running.
    EXPECT_FALSE(f.testAttribute(Qt::WA_QuitOnClose));
    EXPECT_TRUE(f.ColorKey()->Enabled());
    EXPECT_EQ(QColor(f.ColorKey()->Key()), QColor(Qt::white));

    // The built-in picture: 24 bits per pixel, 608 x 260, white in the bottom-left corner
    // (a transparent bitmap keys that colour out).
    auto* b = dynamic_cast<TBitmap*>(f.Image1->Picture()->Graphic());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->Width(), 608);
    EXPECT_EQ(b->Height(), 260);
    EXPECT_EQ(b->PixelFormat(), TPixelFormat::pf24bit);
    EXPECT_EQ(b->Pixel(0, 259), clWhite);
    EXPECT_TRUE(f.Image1->Stretch() && f.Image1->Proportional() && f.Image1->Transparent());

    QStringList captions;
    for (QAction* a : f.TntPopupMenu1->actions())
        captions << a->text();
    EXPECT_EQ(captions, QStringList({"Load", "Paste", "Resize", "Transparency", "Save as default", "Hide"}));
    for (QAction* a : f.TntPopupMenu1->actions())
        EXPECT_TRUE(a->shortcut().isEmpty()) << a->text().toStdString();
}

TEST(FloatingWindow, OrvaneTogglesCentredOverTheMainWindowWithTheKeyOnAgain)
{
    App();
    Windows w;
    TForm2& f = *w.floating;
    w.main.move(100, 80);
    w.Press(&w.main, Qt::Key_D, Qt::NoModifier);
    ASSERT_TRUE(f.isVisible());
    // One pixel of slack covers the rounding when an odd difference in size is halved.
    EXPECT_LE((f.frameGeometry().center() - w.main.frameGeometry().center()).manhattanLength(), 1);
    // The window starts at 100 of 255. The tolerance of 0.005 is just over one step of 1/255,
    // about 0.0039, so a window system that rounds the opacity still passes.
    EXPECT_NEAR(f.windowOpacity(), 100 / 255.0, 0.005);
    EXPECT_EQ(QApplication::activeWindow(), &f);

    // Faded, switched opaque and moved while shown; hidden and shown again it keeps all
    // of that, while the colour key is on again.
    f.SetOpacity(40);
    // Each call flips the picture's Transparent as well as switching the colour key off, but
    // hiding and showing bring back only the key. Here Transparent goes to false, the call made
    // while hidden takes it back to true, and the single call at the end leaves it false.
    f.ransparency1Click();
    EXPECT_FALSE(f.ColorKey()->Enabled());
    f.move(300, 20);
    f.FitWindowToPicture(+5);
    // Taken after the move and the change of size, since this is the geometry that hiding and
    // showing must preserve.
    const QRect geometry = f.geometry();
    const int pictureWidth = f.Image1->Picture()->Width();
    w.main.Logo1Click();
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(f.ColorKey()->Enabled());
    f.ransparency1Click(); // off again while hidden
    w.main.Logo1Click();
    EXPECT_TRUE(f.isVisible());
    EXPECT_TRUE(f.ColorKey()->Enabled());
    EXPECT_TRUE(f.Image1->Transparent()); // "Transparency" switched it back and forth
    EXPECT_EQ(f.geometry(), geometry);
    EXPECT_EQ(f.Image1->Picture()->Width(), pictureWidth);
    EXPECT_NEAR(f.windowOpacity(), 40 / 255.0, 0.005);
    EXPECT_EQ(f.Opacity(), 40);

    // After "Transparency" the picture stays opaque while the key comes back on.
    f.ransparency1Click();
    w.main.Logo1Click();
    w.main.Logo1Click();
    EXPECT_TRUE(f.ColorKey()->Enabled());
    EXPECT_FALSE(f.Image1->Transparent());
}

TEST(FloatingWindow, KeysInTheFloatingWindow)
{
    App();
    enum class Active { Floating, Main };
    struct Case {
        const char* name;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        // Opacity moves in steps of 5 and wraps like a byte: 3 - 5 = -2 becomes 254, and 255 + 5 =
        // 260 becomes 4.
        int startOpacity;
        bool visible;
        Active active;
        int opacity; // after the key
        // A step changes the width by 5. At 608 x 260 that is about 2.1 pixels of height, so 2 are
        // expected in either direction.
        int heightChange;
    };
    const Qt::KeyboardModifiers shift = Qt::ShiftModifier;
    const Case cases[] = {
        {"Esc hides and hands back", Qt::Key_Escape, Qt::NoModifier, 100, false, Active::Main, 100, 0},
        {"L hides and hands back", Qt::Key_L, Qt::NoModifier, 100, false, Active::Main, 100, 0},
        {"Shift+L hides only", Qt::Key_L, shift, 100, false, Active::Floating, 100, 0},
        {"Ctrl+Shift+Esc hides only", Qt::Key_Escape, shift | Qt::ControlModifier, 100, false, Active::Floating, 100, 0},
        {"arrow without Shift hands back", Qt::Key_Left, Qt::NoModifier, 100, true, Active::Main, 100, 0},
        {"Ctrl+Down without Shift hands back", Qt::Key_Down, Qt::ControlModifier, 100, true, Active::Main, 100, 0},
        {"any letter hands back", Qt::Key_X, Qt::NoModifier, 100, true, Active::Main, 100, 0},
        {"Shift itself keeps the keyboard", Qt::Key_Shift, Qt::NoModifier, 100, true, Active::Floating, 100, 0},
        {"Shift+Left fades", Qt::Key_Left, shift, 100, true, Active::Floating, 95, 0},
        {"Shift+Right brightens", Qt::Key_Right, shift, 100, true, Active::Floating, 105, 0},
        {"Shift+Left wraps below 0", Qt::Key_Left, shift, 3, true, Active::Floating, 254, 0},
        {"Shift+Right wraps above 255", Qt::Key_Right, shift, 255, true, Active::Floating, 4, 0},
        {"Ctrl and Alt do not matter", Qt::Key_Left, shift | Qt::ControlModifier | Qt::AltModifier, 100, true,
         Active::Floating, 95, 0},
        {"Shift+Down grows", Qt::Key_Down, shift, 100, true, Active::Floating, 100, 2},
        {"Shift+Up shrinks", Qt::Key_Up, shift, 100, true, Active::Floating, 100, -2},
    };
    for (const Case& c : cases) {
        // New windows for each case, so that opacity, size and visibility left by one key do not
        // reach the next.
        Windows w;
        TForm2& f = *w.floating;
        w.ShowFloating();
        // 451 x 212 with the 608 x 260 picture fitted: 451 x 192 once fitted.
        f.FitWindowToPicture(0);
        // 451 * 260 / 608 is 192.9, cut to 192. The window must already fit its picture before the
        // key is sent; otherwise the fitting itself, from 212 to 192, would count as a change of
        // height.
        ASSERT_EQ(f.size(), QSize(451, 192)) << c.name;
        f.SetOpacity(c.startOpacity);
        Activate(&f);
        ASSERT_EQ(QApplication::activeWindow(), &f) << c.name;
        const int height = f.height();
        Windows::Press(&f, c.key, c.mods);
        EXPECT_EQ(f.isVisible(), c.visible) << c.name;
        // A floating window that was just hidden need not be the active one. The Floating cases
        // therefore check only that the main window was not activated.
        if (c.active == Active::Main)
            EXPECT_EQ(QApplication::activeWindow(), &w.main) << c.name;
        else
            EXPECT_NE(QApplication::activeWindow(), &w.main) << c.name;
        EXPECT_EQ(f.Opacity(), c.opacity) << c.name;
        EXPECT_EQ(f.height() - height, c.heightChange) << c.name;
        if (c.visible)
            EXPECT_NEAR(f.windowOpacity(), c.opacity / 255.0, 0.005) << c.name;
    }
}

TEST(FloatingWindow, ShiftUpStopsAtSeventyTwoPixels)
{
    App();
    QTemporaryDir dir;
    Windows w;
    TForm2& f = *w.floating;
    w.ShowFloating();
    // 400 x 100 fitted to a width of 451 gives a height of 112.75, cut to 112. That leaves room
    // for many steps before the limit of 72.
    f.LoadPictureFile(WritePicture(dir.filePath("wide.png"), 400, 100));
    ASSERT_EQ(f.size(), QSize(451, 112));
    // Each Shift+Up takes 5 from the width; the height follows until 72 or less.
    int presses = 0;
    // At four to one, a height of 72 is reached at a width of about 290, some 32 presses from 451.
    // The bound of 100 ends the loop if the window stops shrinking too early, and the ASSERT below
    // then reports it.
    while (f.height() > 72 && presses < 100) {
        Windows::Press(&f, Qt::Key_Up, Qt::ShiftModifier);
        ++presses;
    }
    ASSERT_LE(f.height(), 72);
    const QSize stopped = f.size();
    // At the limit another Shift+Up must change neither side, so the whole size is compared.
    // Shift+Down must still work from there, with the usual 5 pixels of width.
    Windows::Press(&f, Qt::Key_Up, Qt::ShiftModifier);
    EXPECT_EQ(f.size(), stopped);
    Windows::Press(&f, Qt::Key_Down, Qt::ShiftModifier);
    EXPECT_EQ(f.width(), stopped.width() + 5);
}

TEST(FloatingWindow, ShiftInTheMainWindowHandsTheKeyboardOver)
{
    App();
    struct Case {
        const char* name;
        bool floatingShown;
        bool readmeShown;
        // The press of the Shift key itself is sent without the Shift modifier in one case, so the
        // main window has to look at the key as well as at the modifiers.
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        bool handedOver;
    };
    const Case cases[] = {
        {"Shift+letter", true, false, Qt::Key_A, Qt::ShiftModifier, true},
        {"the Shift key itself", true, false, Qt::Key_Shift, Qt::NoModifier, true},
        {"Shift with Ctrl", true, false, Qt::Key_Up, Qt::ShiftModifier | Qt::ControlModifier, true},
        {"plain key", true, false, Qt::Key_A, Qt::NoModifier, false},
        {"floating window hidden", false, false, Qt::Key_Shift, Qt::ShiftModifier, false},
        {"readme shown", true, true, Qt::Key_Shift, Qt::ShiftModifier, false},
    };
    for (const Case& c : cases) {
        Windows w;
        if (c.floatingShown)
            w.ShowFloating();
        if (c.readmeShown)
            w.main.Help->show();
        // Showing the floating window makes it the active one, so the main window is activated
        // again before the key is sent. Without this the check for a handover could pass with no
        // handover at all.
        Activate(&w.main);
        ASSERT_EQ(QApplication::activeWindow(), &w.main) << c.name;
        Windows::Press(&w.main, c.key, c.mods);
        EXPECT_EQ(QApplication::activeWindow() == w.floating.get(), c.handedOver) << c.name;
        EXPECT_EQ(w.floating->isVisible(), c.floatingShown) << c.name;
    }

    // Round trip: Shift moves the keyboard over, the next key without Shift brings it back.
    Windows w;
    w.ShowFloating();
    Activate(&w.main);
    Windows::Press(&w.main, Qt::Key_Shift, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::activeWindow(), w.floating.get());
    Windows::Press(w.floating.get(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(w.floating->Opacity(), 105);
    // The same arrow without Shift only hands the keyboard back: the opacity stays at the 105
    // reached by the press before it.
    Windows::Press(w.floating.get(), Qt::Key_Right, Qt::NoModifier);
    EXPECT_EQ(QApplication::activeWindow(), &w.main);
    EXPECT_EQ(w.floating->Opacity(), 105);
}

TEST(FloatingWindow, PasteTakesTheDrawnSize)
{
    App();
    Windows w;
    TForm2& f = *w.floating;
    // A position of its own, so that the check after pasting shows that the window shrinks without
    // moving its top-left corner.
    f.move(40, 30);
    QClipboard* clipboard = QGuiApplication::clipboard();

    // Text only: "Paste" is disabled and does nothing.
    clipboard->setText(QStringLiteral("not a picture"));
    // The menu is not opened here, so its popup handler is called by hand. It sets whether "Paste"
    // is enabled from what the clipboard holds at that moment.
    f.TntPopupMenu1Popup();
    EXPECT_FALSE(f.Paste1->isEnabled());
    // Called directly, because triggering a disabled action does nothing. This shows that the
    // handler itself leaves picture and window alone when there is only text.
    f.Paste1Click();
    EXPECT_EQ(f.Image1->Picture()->Width(), 608);
    EXPECT_EQ(f.size(), QSize(451, 212));

    QImage img(1000, 100, QImage::Format_RGB32);
    img.fill(QColor(10, 120, 200));
    clipboard->setImage(img);
    f.TntPopupMenu1Popup();
    EXPECT_TRUE(f.Paste1->isEnabled());
    for (QAction* a : f.TntPopupMenu1->actions())
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    // trigger() works only on an enabled action, so the popup handler must have run after the
    // image was put on the clipboard.
    f.Paste1->trigger();
    EXPECT_EQ(f.Image1->Picture()->Width(), 1000);
    EXPECT_EQ(f.Image1->Picture()->Height(), 100);
    // Drawn at 451 x 45.1 in 451 x 212.
    EXPECT_EQ(f.size(), QSize(451, 45));
    EXPECT_EQ(f.pos(), QPoint(40, 30));
    EXPECT_EQ(f.Image1->size(), QSize(451, 45));
    EXPECT_TRUE(w.prompts.boxes.empty());
}

TEST(FloatingWindow, DropsOfFilesLinksBitmapsAndMetafiles)
{
    App();
    // Has to be in place before the first link is dropped, since the linked picture is stored in
    // the temporary folder.
    TempFolder temp;
    QTemporaryDir dir;
    LoopbackServer server;
    QByteArray linked;
    {
        QImage img(60, 120, QImage::Format_RGB32);
        img.fill(QColor(0, 128, 0));
        QBuffer buffer(&linked);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "PNG");
    }
    server.routes["/pics/cat.png"] = {"200 OK", "Content-Type: image/png\r\n", linked};
    // This address serves the same PNG bytes as the other one. If the drop were judged by content
    // and not by the name in the link, the picture would load and the case would fail.
    server.routes["/notes.txt"] = {"200 OK", {}, linked};
    const QString file = WritePicture(dir.filePath("one.png"), 300, 100);
    const QString second = WritePicture(dir.filePath("two.png"), 50, 50);
    QImage dragged(70, 30, QImage::Format_RGB32);
    dragged.fill(QColor(200, 200, 0));

    // Loaded also fits the window to the picture. Bitmap and Empty replace the picture but leave
    // the window's size alone, and Unchanged keeps even the same graphic object.
    enum class Expect { Loaded, Unchanged, Bitmap, Empty };
    struct Case {
        const char* name;
        std::function<void(QMimeData&)> fill;
        Expect expect;
        QSize picture; // for Loaded and Bitmap
        // Sizes are fitted into 451 x 212: 300 x 100 is limited by the width and gives 451 x 150,
        // while 60 x 120 is limited by the height and gives 106 x 212.
        QSize window;  // for Loaded
    };
    const Case cases[] = {
        {"files: the first one",
         [&](QMimeData& m) { m.setUrls({QUrl::fromLocalFile(file), QUrl::fromLocalFile(second)}); },
         Expect::Loaded, {300, 100}, {451, 150}},
        {"a link to a picture",
         [&](QMimeData& m) { m.setUrls({QUrl(server.Url("/pics/cat.png"))}); }, Expect::Loaded, {60, 120},
         {106, 212}},
        {"a bitmap", [&](QMimeData& m) { m.setImageData(dragged); }, Expect::Bitmap, {70, 30}, {}},
        {"a metafile alone", [&](QMimeData& m) { m.setData("image/x-emf", QByteArray(64, '\1')); }, Expect::Empty,
         {}, {}},
        {"a link that is no picture name, with a bitmap",
         [&](QMimeData& m) {
             // The link comes with a bitmap that could be shown by itself, yet the refused link
             // decides: the drop does not fall back to the bitmap.
             m.setUrls({QUrl(server.Url("/notes.txt"))});
             m.setImageData(dragged);
         },
         Expect::Unchanged, {}, {}},
        {"an icon file", [&](QMimeData& m) { m.setUrls({QUrl::fromLocalFile(dir.filePath("logo.ico"))}); },
         Expect::Unchanged, {}, {}},
    };
    for (const Case& c : cases) {
        Windows w;
        TForm2& f = *w.floating;
        w.ShowFloating();
        server.requested.clear();
        const QSize windowBefore = f.size();
        // Kept as a pointer, so that an unchanged picture means the very same object and not an
        // equal copy. It is only compared, not read through, since a successful drop may replace
        // the graphic.
        const TGraphic* before = f.Image1->Picture()->Graphic();
        QMimeData data;
        c.fill(data);
        Drop(&f, &data);
        TTntPicture* picture = f.Image1->Picture();
        switch (c.expect) {
        case Expect::Loaded:
            EXPECT_EQ(QSize(picture->Width(), picture->Height()), c.picture) << c.name;
            EXPECT_EQ(f.size(), c.window) << c.name;
            break;
        case Expect::Unchanged:
            EXPECT_EQ(picture->Graphic(), before) << c.name;
            EXPECT_EQ(f.size(), windowBefore) << c.name;
            break;
        case Expect::Bitmap:
            // This must stop the test on failure, because the next check casts the graphic to
            // TBitmap without testing it again.
            ASSERT_NE(dynamic_cast<TBitmap*>(picture->Graphic()), nullptr) << c.name;
            EXPECT_EQ(QSize(picture->Width(), picture->Height()), c.picture) << c.name;
            // The dragged colour (200, 200, 0) reads 0x0000C8C8: red and green, C8 each, fill the
            // two low bytes and the blue above them is 0. Empty() is asked first so that no pixel
            // is read from an empty bitmap.
            EXPECT_EQ(TColor(picture->Graphic()->Empty() ? 0 : static_cast<TBitmap*>(picture->Graphic())->Pixel(5, 5)),
                      TColor(0x0000C8C8))
                << c.name;
            EXPECT_EQ(f.size(), windowBefore) << c.name;
            break;
        case Expect::Empty:
            // Either form of emptiness will do, no graphic at all or one that is empty. In both
            // the width must read 0.
            EXPECT_TRUE(!picture->Graphic() || picture->Graphic()->Empty()) << c.name;
            EXPECT_EQ(picture->Width(), 0) << c.name;
            EXPECT_EQ(f.size(), windowBefore) << c.name;
            break;
        }
        // Refused drops are silent too: logo.ico is not even created in the folder, and still no
        // box may appear.
        EXPECT_TRUE(w.prompts.boxes.empty()) << c.name;
    }
    // The link went to the temporary name both programs share; the other link was not fetched.
    EXPECT_TRUE(QFile::exists(QDir(temp.dir.path()).filePath("Pavisk_file.png")));
    EXPECT_EQ(TempNameForLink(server.Url("/pics/cat.png")), QDir::toNativeSeparators(temp.dir.filePath("Pavisk_file.png")));
    EXPECT_TRUE(server.requested.isEmpty());
}

TEST(FloatingWindow, AnEmptiedPictureIsNotSavedAsTheDefault)
{
    App();
    Windows w;
    TForm2& f = *w.floating;
    w.ShowFloating();
    QMimeData metafile;
    // As in the drop test, these 64 bytes leave an empty picture with a width of 0, which is the
    // state "Save as default" has to refuse.
    metafile.setData("image/x-emf", QByteArray(64, '\1'));
    Drop(&f, &metafile);
    ASSERT_EQ(f.Image1->Picture()->Width(), 0);
    // Saving nothing would leave a default picture that cannot be read: refused with a
    // message, and no file is written.
    f.SAveasdefault1->trigger();
    ASSERT_EQ(w.prompts.boxes.size(), 1u);
    EXPECT_EQ(w.prompts.boxes[0].icon, MessageIcon::Error);
    EXPECT_FALSE(QFile::exists(f.DefaultName));
    // Hidden files are listed as well, so a temporary file left behind by the refused save would
    // also be noticed.
    EXPECT_TRUE(QDir(w.dir.path()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(FloatingWindow, LoadAsksWithItsOwnFilterAndFitsTheWindow)
{
    App();
    QTemporaryDir dir;
    Windows w;
    TForm2& f = *w.floating;
    const QString tall = WritePicture(dir.filePath("tall.jpg"), 100, 400, "JPEG");
    // One answer for each "Load" below, in this order: a picture, an empty name that stands for
    // cancelling, and a file whose content is no picture.
    w.prompts.fileAnswers = {tall, QString(), dir.filePath("broken.png")};
    QFile broken(dir.filePath("broken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a png at all");
    broken.close();

    f.Load1->trigger();
    EXPECT_EQ(w.prompts.lastFilter,
              "All images(*.bmp,*.jpg,*.png,*.gif,*.tga,*.jp2,*.emf)|*.bmp;*.jpg;*.png;*.gif;*.tga;*.jp2;*.emf|"
              "Bitmap (*.bmp)|*.bmp|JPEG Image (*.jpg)|*.jpg|PNG Image (*.png)|*.png|GIF Image (*.gif)|*.gif|"
              "Targa Image (*.tga)|*.tga|JPEG2000 (*.jp2)|*.jp2|Enh Metafile (*.emf)|*.emf");
    EXPECT_EQ(QtFilterFromPipes(w.prompts.lastFilter).count(QStringLiteral(";;")), 7); // eight pairs
    EXPECT_EQ(f.Image1->Picture()->Height(), 400);
    // 100 x 400 is limited by the height: 212 * 100 / 400 = 53.
    EXPECT_EQ(f.size(), QSize(53, 212));

    // Cancelled: nothing changes. A file that does not decode: the error box, nothing else.
    f.Load1->trigger();
    EXPECT_EQ(f.Image1->Picture()->Height(), 400);
    f.Load1->trigger();
    ASSERT_EQ(w.prompts.boxes.size(), 1u);
    EXPECT_EQ(w.prompts.boxes[0].icon, MessageIcon::Error);
    EXPECT_EQ(f.Image1->Picture()->Height(), 400);
    EXPECT_EQ(f.size(), QSize(53, 212));
}

TEST(FloatingWindow, ResizeResamplesToTheDrawnSizeAndKeepsTheWindow)
{
    App();
    QTemporaryDir dir;
    Windows w;
    TForm2& f = *w.floating;
    w.ShowFloating();
    // The window is not fitted to the built-in picture at the start, so it still has 20 pixels
    // more in height than the picture draws. Resampling must not take them away.
    const QSize window = f.size();
    f.Resize1->trigger();
    TGraphic* g = f.Image1->Picture()->Graphic();
    ASSERT_NE(dynamic_cast<TBitmap*>(g), nullptr);
    // 608 x 260 fitted into 451 x 212: 451 x 192.
    EXPECT_EQ(QSize(g->Width(), g->Height()), QSize(451, 192));
    EXPECT_EQ(f.size(), window);

    // A JPEG stays a JPEG.
    f.LoadPictureFile(WritePicture(dir.filePath("p.jpg"), 900, 300, "JPEG"));
    // In 300 x 300 the 900 x 300 picture draws at 300 x 100. The resampled picture takes that
    // size, not the window's.
    f.resize(300, 300);
    f.Resize1Click();
    // Fetched again: the pointer from above belonged to the bitmap that loading the JPEG replaced.
    g = f.Image1->Picture()->Graphic();
    EXPECT_EQ(g->ClassName(), QStringLiteral("TJPEGImage"));
    EXPECT_EQ(QSize(g->Width(), g->Height()), QSize(300, 100));
    EXPECT_EQ(f.size(), QSize(300, 300));
}

TEST(FloatingWindow, SaveAsDefaultIsReadBackByTheNextWindow)
{
    App();
    QTemporaryDir dir;
    // In the test's own folder and not in that of Windows, which is removed with the first window
    // before the second one reads the file.
    const QString defaultName = dir.filePath("orvanecapture.png");
    {
        Windows w(defaultName);
        TForm2& f = *w.floating;
        f.LoadPictureFile(WritePicture(dir.filePath("wide.jpg"), 800, 200, "JPEG"));
        ASSERT_EQ(f.size(), QSize(451, 112));
        f.SAveasdefault1->trigger();
        EXPECT_TRUE(w.prompts.boxes.empty());
        EXPECT_EQ(f.Image1->Picture()->Width(), 800); // the window and picture stay
        EXPECT_EQ(f.size(), QSize(451, 112));
    }
    QImage written(defaultName, "PNG");
    ASSERT_FALSE(written.isNull());
    EXPECT_EQ(written.size(), QSize(800, 200));
    // The picture as it draws: red on the left, white on the right.
    EXPECT_NEAR(qRed(written.pixel(100, 100)), 200, 12);
    EXPECT_NEAR(qGreen(written.pixel(100, 100)), 30, 12);
    EXPECT_GE(qGreen(written.pixel(700, 100)), 245);
    // No file of another name was left beside it.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"orvanecapture.png", "wide.jpg"}));

    Windows again(defaultName);
    TForm2& f = *again.floating;
    EXPECT_EQ(f.Image1->Picture()->Width(), 800);
    EXPECT_EQ(f.Image1->Picture()->Height(), 200);
    // A default picture read at the start does not fit the window, unlike a loaded one: 800 x 200
    // draws as 451 x 112 at the top of the unchanged 451 x 212.
    EXPECT_EQ(f.size(), QSize(451, 212));
    EXPECT_EQ(f.Image1->PictureRect(), TRect(0, 0, 451, 112));
    EXPECT_TRUE(again.prompts.boxes.empty());

    // Read from one place and written to another, as an installed program does.
    QTemporaryDir elsewhere;
    const QString written2 = elsewhere.filePath("orvanecapture.png");
    // The second name is where "Save as default" writes, the first is only read. The checks below
    // find the 40 x 20 picture under the second name and the 800 x 200 one untouched under the
    // first.
    TForm2 installed(&again.main, defaultName, written2);
    installed.Image1->Picture()->SetGraphic(nullptr);
    installed.LoadPictureFile(WritePicture(elsewhere.filePath("small.png"), 40, 20));
    installed.SAveasdefault1->trigger();
    EXPECT_EQ(QImage(written2, "PNG").size(), QSize(40, 20));
    EXPECT_EQ(QImage(defaultName, "PNG").size(), QSize(800, 200));
}

// What the window shows of its picture: the drawn rectangle, whole pixels with alpha.
QImage DrawnPicture(TForm2& f)
{
    // Pending layout and resize events are handled first, so that the rectangle and the grabbed
    // pixels belong to the same state. One common format lets callers compare pixel values
    // directly.
    QApplication::processEvents();
    const TRect r = f.Image1->PictureRect();
    return f.Image1->grab(QRect(r.Left, r.Top, r.Width(), r.Height())).toImage().convertToFormat(QImage::Format_ARGB32);
}

// The default picture is the picture as it draws: the next start shows what the window
// showed, and the file is opaque, whatever colour its bottom-left pixel has.
TEST(FloatingWindow, SaveAsDefaultKeepsThePictureAsItDraws)
{
    App();
    QTemporaryDir dir;
    // Pictures of the window's own size draw pixel for pixel.
    QImage yellow(451, 212, QImage::Format_RGB32);
    yellow.fill(QColor(255, 230, 0));
    {
        QPainter p(&yellow);
        // The blue block stays clear of the bottom-left corner, which is therefore yellow. If that
        // corner's colour were keyed out on saving, most of the picture would become see-through.
        p.fillRect(100, 50, 100, 50, QColor(0, 60, 200));
    }
    struct Case {
        const char* name;
        std::function<void(TForm2&)> give;
        QSize picture;
    };
    const Case cases[] = {
        {"a dropped JPEG, red left half",
         [&](TForm2& f) {
             QMimeData data;
             data.setUrls({QUrl::fromLocalFile(WritePicture(dir.filePath("half.jpg"), 451, 212, "JPEG"))});
             Drop(&f, &data);
         },
         {451, 212}},
        {"a pasted picture on yellow",
         [&](TForm2& f) {
             QGuiApplication::clipboard()->setImage(yellow);
             f.TntPopupMenu1Popup();
             f.Paste1->trigger();
         },
         {451, 212}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString defaultName = dir.filePath("orvanecapture.png");
        // The previous case saved under the same name. Without removing that file, this window
        // would start with the old picture, and a save that wrote nothing could go unnoticed.
        QFile::remove(defaultName);
        QImage shown;
        {
            Windows w(defaultName);
            TForm2& f = *w.floating;
            w.ShowFloating();
            c.give(f);
            ASSERT_EQ(QSize(f.Image1->Picture()->Width(), f.Image1->Picture()->Height()), c.picture);
            shown = DrawnPicture(f);
            ASSERT_EQ(shown.size(), c.picture);
            f.SAveasdefault1->trigger();
            EXPECT_TRUE(w.prompts.boxes.empty());
        }
        const QImage written = QImage(defaultName, "PNG").convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(written.size(), c.picture);
        // Counted and checked once, so that a failure gives one line with a number and not up to
        // 95,612 of them (451 x 212).
        int seeThrough = 0;
        for (int y = 0; y < written.height(); ++y)
            for (int x = 0; x < written.width(); ++x)
                seeThrough += qAlpha(written.pixel(x, y)) != 255;
        EXPECT_EQ(seeThrough, 0) << "pixels of the default picture are see-through";

        Windows again(defaultName);
        TForm2& f = *again.floating;
        again.ShowFloating();
        EXPECT_TRUE(again.prompts.boxes.empty());
        const QImage next = DrawnPicture(f);
        ASSERT_EQ(next.size(), shown.size());
        // Exact equality is fair even for the JPEG: the comparison starts from its decoded pixels
        // as drawn, and PNG stores those without loss.
        int differ = 0;
        for (int y = 0; y < next.height(); ++y)
            for (int x = 0; x < next.width(); ++x)
                differ += next.pixel(x, y) != shown.pixel(x, y);
        EXPECT_EQ(differ, 0) << "of " << next.width() * next.height() << " pixels the next start draws differently";
    }
}

TEST(FloatingWindow, BadDefaultPicturesAndFailedSavesGoToTheErrorBox)
{
    App();
    QTemporaryDir dir;
    // A damaged default picture: the error box, and the built-in picture stays.
    const QString damaged = dir.filePath("damaged.png");
    {
        // The block closes the file, so its bytes are on disk before the window below reads it.
        QFile f(damaged);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The signature of a PNG file followed by plain text: it looks like a PNG at first, but no
        // image can be decoded from it.
        f.write("\x89PNG\r\n\x1a\n but nothing more");
    }
    {
        Windows w(damaged);
        // Already there after construction: the error of reading the default picture is reported
        // while the window is being made, and construction still completes.
        ASSERT_EQ(w.prompts.boxes.size(), 1u);
        EXPECT_EQ(w.prompts.boxes[0].icon, MessageIcon::Error);
        EXPECT_EQ(w.floating->Image1->Picture()->Width(), 608);
        EXPECT_EQ(w.floating->size(), QSize(451, 212));
    }
    // A folder of that name is no default picture: nothing is said.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.png"));
    {
        Windows w(dir.filePath("folder.png"));
        EXPECT_TRUE(w.prompts.boxes.empty());
        EXPECT_EQ(w.floating->Image1->Picture()->Width(), 608);
        // Saving onto a folder fails with the writer's error and leaves the folder.
        EXPECT_ANY_THROW(w.floating->SAveasdefault1Click());
        // The direct call above lets the exception out and shows no box. Through the menu action
        // the same failure ends in an error box, so exactly one is expected.
        w.floating->SAveasdefault1->trigger();
        ASSERT_EQ(w.prompts.boxes.size(), 1u);
        EXPECT_EQ(w.prompts.boxes[0].icon, MessageIcon::Error);
        EXPECT_TRUE(QFileInfo(dir.filePath("folder.png")).isDir());
    }
}
