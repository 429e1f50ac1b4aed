// The desktop picture window offscreen: sizing, opacity, rotation, the wheel, the menu
// rule and the commands that load, copy and clean up pictures.
#include "desktop_support.h"
#include "fakeprompts.h"

#include "imaging/bitmap.h"
#include "imaging/bitmapops.h"
#include "imaging/errors.h"
#include "imaging/formats/gif.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/webp.h"
#include "imaging/formats/pnggraphic.h"
#include "picwindow/floatbehaviour.h"
#include "platform/filelist_clipboard.h"
#include "platform/windowsystem.h"

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <gtest/gtest.h>

namespace {

struct Window {
    FakePrompts prompts;
    desktop::TForm1 form;
    Window() { form.show(); }
};

void Press(QWidget* w, Qt::Key key, Qt::KeyboardModifiers mods = Qt::NoModifier, int times = 1)
{
    for (int i = 0; i < times; ++i)
        QTest::keyClick(w, key, mods);
}

// One wheel event; sideways when horizontal is set, as Qt's xcb platform reports a turn
// made with Alt held.
void Wheel(QWidget* w, int delta, Qt::KeyboardModifiers mods = Qt::NoModifier, bool horizontal = false)
{
    const QPoint angle = horizontal ? QPoint(delta, 0) : QPoint(0, delta);
    QWheelEvent e(QPointF(10, 10), w->mapToGlobal(QPointF(10, 10)), QPoint(), angle, Qt::NoButton, mods,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

TGIFImage* ShownGif(desktop::TForm1& f)
{
    return dynamic_cast<TGIFImage*>(f.TNTImageRect1->Picture()->Graphic());
}

} // namespace

TEST(DesktopWindow, StartsWithTheAnimatedBuiltInPicture)
{
    DesktopTestApp();
    Window w;
    TGIFImage* gif = ShownGif(w.form);
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(gif->Width(), 512);
    EXPECT_EQ(gif->Height(), 413);
    EXPECT_EQ(gif->FrameCount(), 6);
    EXPECT_EQ(gif->LoopCount(), 0);
    EXPECT_TRUE(gif->Animate());
    EXPECT_TRUE(w.form.CurrentFile.isEmpty());
    // Without a window system's hot keys both refusals are reported, and the window runs on.
    ASSERT_EQ(w.prompts.boxes.size(), 2u);
    EXPECT_EQ(w.prompts.boxes[0].text, "Unable to set SHIFT+CTRL+T (click-through) hotkey.");
    EXPECT_EQ(w.prompts.boxes[1].text, "Unable to set SHIFT+CTRL+H (hide/show) hotkey.");
    EXPECT_EQ(w.prompts.boxes[0].icon, MessageIcon::None);
    EXPECT_EQ(w.prompts.boxes[0].caption, ApplicationTitle());
}

TEST(DesktopWindow, FittedSizeFollowsTheLongerSide)
{
    struct Case {
        TRect drawn;
        int delta;
        QSize expected;
    } cases[] = {
        {{0, 0, 400, 200}, 5, {405, 203}},  // 202.5 rounds away from zero
        {{0, 0, 200, 400}, -5, {198, 395}}, // portrait: the height leads
        {{0, 0, 300, 300}, 5, {305, 305}},  // a square follows the width rule
        {{0, 0, 399, 300}, 0, {399, 300}},
        {{0, 0, 3, 2}, 1, {4, 3}},          // 2.67 rounds to 3
        {{0, 0, 10, 3}, -5, {5, 2}},        // 1.5 rounds up
    };
    for (const Case& c : cases)
        EXPECT_EQ(FittedWindowSize(c.drawn, c.delta), c.expected)
            << c.drawn.Right << "x" << c.drawn.Bottom << " " << c.delta;
}

TEST(DesktopWindow, UpAndDownResizeTheWindowToThePicture)
{
    DesktopTestApp();
    Window w;
    // The built-in 512 x 413 picture in 404 x 300 is drawn 371 x 300: the width leads.
    EXPECT_EQ(w.form.TNTImageRect1->PictureRect(), Rect(0, 0, 371, 300));
    Press(&w.form, Qt::Key_Down);
    EXPECT_EQ(w.form.size(), QSize(376, 304)); // 300 * 376 / 371 = 304.04
    int width = w.form.width();
    for (int i = 0; i < 40; ++i)
        Press(&w.form, Qt::Key_Down);
    EXPECT_GE(w.form.width(), width + 40 * 4); // no ceiling

    // A portrait picture in a 100-pixel-high fitted window loses 5 pixels of height.
    QTemporaryDir dir;
    w.form.LoadPictureFile(WriteTestPicture(dir.filePath("tall.png"), 50, 100));
    w.form.resize(QSize(50, 100));
    Press(&w.form, Qt::Key_Up);
    EXPECT_EQ(w.form.size(), QSize(48, 95)); // 50 * 95 / 100 = 47.5

    // At 72 pixels or less Up does nothing; Down has no ceiling.
    w.form.resize(QSize(36, 72));
    Press(&w.form, Qt::Key_Up);
    EXPECT_EQ(w.form.size(), QSize(36, 72));
    w.form.resize(QSize(36, 73));
    Press(&w.form, Qt::Key_Up);
    EXPECT_EQ(w.form.height(), 68);
    // Ctrl+Up and Ctrl+Down are not sizing keys.
    Press(&w.form, Qt::Key_Down, Qt::ControlModifier);
    EXPECT_EQ(w.form.height(), 68);
}

TEST(DesktopWindow, OpacityWrapsAsAnEightBitValue)
{
    DesktopTestApp();
    struct Case {
        int start;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        int presses;
        int expected;
    } cases[] = {
        {180, Qt::Key_Left, Qt::NoModifier, 36, 0},
        {180, Qt::Key_Left, Qt::NoModifier, 37, 251},
        {255, Qt::Key_Right, Qt::NoModifier, 1, 4},
        {2, Qt::Key_Left, Qt::NoModifier, 1, 253},
        {180, Qt::Key_Left, Qt::ShiftModifier, 1, 175},
        {180, Qt::Key_Left, Qt::AltModifier, 1, 175},
        {180, Qt::Key_Left, Qt::ControlModifier, 1, 180},
        {180, Qt::Key_Right, Qt::NoModifier, 15, 255},
    };
    Window w;
    EXPECT_EQ(w.form.Opacity(), 180);
    for (const Case& c : cases) {
        w.form.SetOpacity(c.start);
        Press(&w.form, c.key, c.mods, c.presses);
        EXPECT_EQ(w.form.Opacity(), c.expected) << c.start << " key " << c.key << " x" << c.presses;
        EXPECT_NEAR(w.form.windowOpacity(), c.expected / 255.0, 0.005);
    }
}

TEST(DesktopWindow, WheelChangesGifSpeedByTenWithinLimits)
{
    struct Case {
        int start;
        int delta;
        int events;
        int expected;
        Qt::KeyboardModifiers mods = Qt::NoModifier;
        bool horizontal = false;
    } cases[] = {
        {100, 120, 10, 0},   // forward notches slow it down to a halt
        {100, 120, 12, 0},   // and stay there
        {1000, -120, 3, 1000},
        {100, -1, 1, 110},   // the size of the turn does not matter
        {100, 960, 1, 90},
        {995, -120, 1, 1000},
        {100, 120, 1, 90, Qt::AltModifier, true},   // Alt: reported sideways, still the wheel
        {100, -120, 2, 120, Qt::AltModifier, true},
        {100, 120, 1, 90, Qt::AltModifier, false},  // a platform that leaves it upright
        {100, 120, 1, 90, Qt::ShiftModifier | Qt::ControlModifier, false},
        {100, 120, 3, 100, Qt::NoModifier, true},   // a sideways wheel is another thing
    };
    DesktopTestApp();
    Window w;
    TGIFImage* gif = ShownGif(w.form);
    ASSERT_NE(gif, nullptr);
    for (const Case& c : cases) {
        gif->SetAnimationSpeed(c.start);
        for (int i = 0; i < c.events; ++i)
            Wheel(&w.form, c.delta, c.mods, c.horizontal);
        EXPECT_EQ(gif->AnimationSpeed(), c.expected)
            << c.start << " " << c.delta << " x" << c.events << " mods " << c.mods << " sideways " << c.horizontal;
    }
}

// Halted with the wheel and turned back up notch by notch, as a hand turns it: the next
// frame comes within one frame's delay at the speed reached, and the one after a whole
// delay later.
TEST(DesktopWindow, WheelTurnedUpFromAHaltShowsTheNextFrameWithinItsDelay)
{
    DesktopTestApp();
    QTemporaryDir dir;
    TGIFImage made;
    made.SetScreen(8, 8, {qRgb(0, 0, 0), qRgb(255, 0, 0)});
    for (int i = 0; i < 2; ++i) {
        TGIFFrame frame;
        frame.Width = 8;
        frame.Height = 8;
        frame.Pixels = QByteArray(64, char(i));
        frame.HasControl = true;
        frame.Delay = 20; // 240 ms at normal speed
        made.AddFrame(frame);
    }
    made.SetLoopCount(0);
    const QString path = dir.filePath("blink.gif");
    made.SaveToFile(path);

    Window w;
    w.form.LoadPictureFile(path);
    TGIFImage* gif = ShownGif(w.form);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(gif->FrameCount(), 2);
    auto pause = [](int ms) {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
    };
    for (int notch = 0; notch < 10; ++notch) {
        Wheel(&w.form, 120);
        pause(15);
    }
    ASSERT_EQ(gif->AnimationSpeed(), 0);
    const int held = gif->CurrentFrame();
    pause(300);
    ASSERT_EQ(gif->CurrentFrame(), held) << "a halted animation moved on";

    for (int notch = 0; notch < 5; ++notch) {
        Wheel(&w.form, -120);
        pause(40);
    }
    ASSERT_EQ(gif->AnimationSpeed(), 50);
    QElapsedTimer sinceLastNotch;
    sinceLastNotch.start();
    const int delay = gif->FrameDelayMs(held); // 480 ms at half speed
    ASSERT_EQ(delay, 480);
    ASSERT_TRUE(QTest::qWaitFor([&] { return gif->CurrentFrame() != held; }, 20 * delay));
    const qint64 first = sinceLastNotch.elapsed();
    // A timer runs late on a busy machine, never early: half a delay of slack.
    EXPECT_LE(first, delay + delay / 2) << "the first frame came " << first << " ms after the last notch";

    const int next = gif->CurrentFrame();
    QElapsedTimer sinceFirst;
    sinceFirst.start();
    ASSERT_TRUE(QTest::qWaitFor([&] { return gif->CurrentFrame() != next; }, 20 * delay));
    // Less the polling's own latency.
    EXPECT_GE(sinceFirst.elapsed(), gif->FrameDelayMs(next) - 25);
}

TEST(DesktopWindow, WheelOverAStillPictureDoesNothingAndANewGifStartsAtNormalSpeed)
{
    DesktopTestApp();
    Window w;
    QTemporaryDir dir;
    w.form.LoadPictureFile(WriteTestPicture(dir.filePath("a.jpg"), 64, 48, "JPEG"));
    TGraphic* jpeg = w.form.TNTImageRect1->Picture()->Graphic();
    ASSERT_NE(dynamic_cast<TJPEGImage*>(jpeg), nullptr);
    const QSize size = w.form.size();
    w.prompts.boxes.clear();
    for (int delta : {120, -120})
        Wheel(&w.form, delta);
    EXPECT_EQ(w.form.TNTImageRect1->Picture()->Graphic(), jpeg) << "the picture is the one loaded";
    EXPECT_EQ(w.form.size(), size);
    EXPECT_EQ(w.form.Opacity(), 180);
    EXPECT_TRUE(w.prompts.boxes.empty());

    QString gifPath = dir.filePath("b.gif");
    QFile::copy(":/desktop/builtin.gif", gifPath);
    w.form.LoadPictureFile(gifPath);
    TGIFImage* gif = ShownGif(w.form);
    ASSERT_NE(gif, nullptr);
    EXPECT_EQ(gif->AnimationSpeed(), 100);
    EXPECT_TRUE(gif->Animate());
}

TEST(DesktopWindow, CtrlRightRefusesAnimatedGifsAndTurnsOtherPictures)
{
    DesktopTestApp();
    Window w;
    w.prompts.boxes.clear();
    Press(&w.form, Qt::Key_Right, Qt::ControlModifier);
    ASSERT_EQ(w.prompts.boxes.size(), 1u);
    EXPECT_EQ(w.prompts.boxes[0].text, "Cannot rotate an animated gif!");
    EXPECT_EQ(ShownGif(w.form)->Width(), 512);

    QTemporaryDir dir;
    w.form.LoadPictureFile(WriteTestPicture(dir.filePath("p.png"), 80, 40));
    QSize fitted = w.form.size();
    TGraphic* g = w.form.TNTImageRect1->Picture()->Graphic();
    TGraphicClass kind = g->ClassType();
    Press(&w.form, Qt::Key_Right, Qt::ControlModifier);
    g = w.form.TNTImageRect1->Picture()->Graphic();
    EXPECT_EQ(g->ClassType(), kind);
    EXPECT_EQ(g->Width(), 40);
    EXPECT_EQ(g->Height(), 80);
    EXPECT_EQ(w.form.size(), fitted);
    EXPECT_EQ(w.form.CurrentFile, dir.filePath("p.png"));
    Press(&w.form, Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier, 3);
    g = w.form.TNTImageRect1->Picture()->Graphic();
    EXPECT_EQ(g->Width(), 80);
    EXPECT_EQ(w.form.size(), fitted);
    // The coloured half is back on the left.
    auto b = GraphicToBitmap(g, true);
    EXPECT_EQ(QColor(b->Image().pixel(5, 20)).red(), 200);
    EXPECT_EQ(QColor(b->Image().pixel(75, 20)), QColor(Qt::white));
}

TEST(DesktopWindow, AnAnimatedWebPPlaysLikeAGifAndTheWheelChangesItsSpeed)
{
    const QString sample = QStringLiteral(GENERATED_SAMPLES_DIR "/webp/animated.webp");
    if (!QFile::exists(sample))
        GTEST_SKIP() << "no " << sample.toStdString() << " (make_samples.py needs Pillow and img2webp)";
    DesktopTestApp();
    Window w;
    QTemporaryDir dir;
    const QString path = dir.filePath("moving.webp");
    ASSERT_TRUE(QFile::copy(sample, path));
    w.form.LoadPictureFile(path);
    auto* webp = dynamic_cast<TWebPGraphic*>(w.form.TNTImageRect1->Picture()->Graphic());
    ASSERT_NE(webp, nullptr);
    EXPECT_EQ(webp->FrameCount(), 3);
    EXPECT_TRUE(webp->Animate());
    EXPECT_TRUE(webp->Animating());
    EXPECT_EQ(w.form.CurrentFile, path);

    // Frames of 80 and 200 ms: the third shows within a second.
    QElapsedTimer t;
    t.start();
    while (webp->CurrentFrame() < 2 && t.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_EQ(webp->CurrentFrame(), 2);

    // The wheel changes its speed by ten a notch, as for a GIF.
    Wheel(&w.form, 120);
    EXPECT_EQ(webp->AnimationSpeed(), 90);
    Wheel(&w.form, -120, Qt::NoModifier);
    Wheel(&w.form, -120, Qt::NoModifier);
    EXPECT_EQ(webp->AnimationSpeed(), 110);
    EXPECT_EQ(webp->FrameDelayMs(1), 182); // 200 ms at 110 %

    // Like an animated GIF, it is not turned.
    w.prompts.boxes.clear();
    Press(&w.form, Qt::Key_Right, Qt::ControlModifier);
    ASSERT_EQ(w.prompts.boxes.size(), 1u);
    EXPECT_EQ(w.prompts.boxes[0].text, "Cannot rotate an animated gif!");
    EXPECT_EQ(w.form.TNTImageRect1->Picture()->Graphic(), webp);
    EXPECT_EQ(webp->Width(), 48);
}

TEST(DesktopWindow, KeyHelpWithOrWithoutShift)
{
    DesktopTestApp();
    Window w;
    for (Qt::KeyboardModifiers mods : {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::ControlModifier | Qt::ShiftModifier}) {
        w.prompts.boxes.clear();
        Press(&w.form, Qt::Key_H, mods);
        ASSERT_EQ(w.prompts.boxes.size(), 1u);
        const QString text = w.prompts.boxes[0].text;
        EXPECT_EQ(w.prompts.boxes[0].icon, MessageIcon::None);
        EXPECT_FALSE(text.contains(QChar(10)));
        EXPECT_FALSE(text.endsWith(QChar(13)));
        QStringList lines = text.split(QChar(13));
        ASSERT_EQ(lines.size(), 17);
        EXPECT_EQ(lines[0], "KEY FUNCTIONS: ");
        EXPECT_TRUE(lines[1].isEmpty());
        EXPECT_TRUE(lines[6].isEmpty());
        EXPECT_EQ(lines[14], "CTRL + RIGHT - rotate image ");
        EXPECT_EQ(lines[16], "SHIFT + CTRL + T - click through");
    }
    // Shift+Ctrl+T without the hot key is an ordinary key that nothing takes.
    w.prompts.boxes.clear();
    bool transparent = w.form.TNTImageRect1->Transparent();
    Press(&w.form, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(w.form.TNTImageRect1->Transparent(), transparent);
    EXPECT_TRUE(w.prompts.boxes.empty());
}

TEST(DesktopWindow, TransparencySwitchesPictureAndColourKeyTogether)
{
    DesktopTestApp();
    Window w;
    ASSERT_TRUE(w.form.TNTImageRect1->Transparent());
    ASSERT_TRUE(w.form.ColorKey()->Enabled());
    int opacity = w.form.Opacity();
    Press(&w.form, Qt::Key_T, Qt::ControlModifier);
    EXPECT_FALSE(w.form.TNTImageRect1->Transparent());
    EXPECT_FALSE(w.form.ColorKey()->Enabled());
    Press(&w.form, Qt::Key_T, Qt::ControlModifier);
    EXPECT_TRUE(w.form.TNTImageRect1->Transparent());
    EXPECT_TRUE(w.form.ColorKey()->Enabled());
    EXPECT_EQ(w.form.Opacity(), opacity);
}

TEST(DesktopWindow, LoadingPicksTheReaderAndFitsTheWindow)
{
    DesktopTestApp();
    Window w;
    QTemporaryDir dir;
    struct Case {
        QString name;
        const char* format;
        bool loads;
    } cases[] = {
        {"Photo.JPG", "JPEG", true},
        {"wide.png", "PNG", true},
        {"pic.jpe", "JPEG", true},  // only the registry knows .jpe
        {"logo.ico", "BMP", false}, // icons are never loaded
        {"notes.txt", "PNG", false},
    };
    for (const Case& c : cases) {
        QString path = WriteTestPicture(dir.filePath(c.name), 200, 100, c.format);
        w.form.CurrentFile = "before";
        w.form.resize(404, 300);
        w.form.LoadPictureFile(path);
        if (c.loads) {
            EXPECT_EQ(w.form.CurrentFile, path) << c.name.toStdString();
            EXPECT_EQ(w.form.TNTImageRect1->Picture()->Width(), 200);
            EXPECT_EQ(w.form.size(), QSize(404, 202)) << c.name.toStdString();
        } else {
            EXPECT_EQ(w.form.CurrentFile, "before") << c.name.toStdString();
            EXPECT_EQ(w.form.size(), QSize(404, 300));
        }
    }
}

TEST(DesktopWindow, LoadErrorsLeaveEverythingAsItWas)
{
    DesktopTestApp();
    Window w;
    QTemporaryDir dir;
    QFile bad(dir.filePath("broken.png"));
    bad.open(QIODevice::WriteOnly);
    bad.write("this is not a PNG file at all");
    bad.close();
    QDir(dir.path()).mkdir("folder.jpg");
    // A JPEG whose header reads but whose picture data end halfway.
    QImage noise(300, 200, QImage::Format_RGB32);
    for (int y = 0; y < noise.height(); ++y)
        for (int x = 0; x < noise.width(); ++x)
            noise.setPixel(x, y, qRgb((x * 7) % 256, (y * 13) % 256, (x * y) % 256));
    QBuffer encoded;
    encoded.open(QIODevice::WriteOnly);
    ASSERT_TRUE(noise.save(&encoded, "JPEG", 90));
    const QByteArray jpeg = encoded.data();
    QFile cut(dir.filePath("cut.jpg"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(jpeg.left(jpeg.size() / 2));
    cut.close();
    struct Case {
        QString path;
        QString messageStart;
    } cases[] = {
        {dir.filePath("missing.png"), "Cannot open file \"" + dir.filePath("missing.png") + "\". "},
        {dir.filePath("folder.jpg"), "Cannot open file \"" + dir.filePath("folder.jpg") + "\". "},
        {dir.filePath("broken.png"), ""},
        {dir.filePath("cut.jpg"), "JPEG error: "},
    };
    for (const Case& c : cases) {
        w.form.CurrentFile = "before";
        QSize size = w.form.size();
        try {
            w.form.LoadPictureFile(c.path);
            ADD_FAILURE() << "no error for " << c.path.toStdString();
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().startsWith(c.messageStart)) << e.Message().toStdString();
        }
        EXPECT_EQ(w.form.CurrentFile, "before");
        EXPECT_EQ(w.form.size(), size);
        EXPECT_NE(ShownGif(w.form), nullptr);
    }
}

TEST(DesktopWindow, DefaultPictureIsTheFirstDefaultEntryInNtfsOrder)
{
    DesktopTestApp();
    struct Case {
        QStringList files;
        QString found;
    } cases[] = {
        {{"default.png", "default.bak"}, "default.bak"},
        {{"default.png", "default.jpg"}, "default.jpg"},
        {{"DEFAULT.PNG", "other.png"}, "DEFAULT.PNG"},
        {{"default_x.png", "defaults.png"}, ""},
        {{"default.png", "default_.png"}, "default.png"}, // '.' sorts before '_'
        {{}, ""},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        for (const QString& f : c.files)
            WriteTestPicture(dir.filePath(f), 20, 10);
        EXPECT_EQ(desktop::FindDefaultPicture(dir.path()), c.found) << c.files.join(",").toStdString();
    }

    // The window loads the found name from the working folder, as a bare name.
    QTemporaryDir dir;
    QString old = QDir::currentPath();
    QDir::setCurrent(dir.path());
    WriteTestPicture(dir.filePath("default.bak"), 20, 10);
    WriteTestPicture(dir.filePath("default.png"), 20, 10);
    {
        Window w;
        EXPECT_NE(ShownGif(w.form), nullptr); // default.bak came first: the built-in stays
        EXPECT_EQ(w.form.size(), QSize(404, 300));
    }
    QFile::remove(dir.filePath("default.bak"));
    {
        Window w;
        EXPECT_EQ(w.form.CurrentFile, "default.png");
        EXPECT_EQ(w.form.size(), QSize(404, 202));
    }
    QDir::setCurrent(old);
}

TEST(DesktopWindow, MenuRuleSetsStatesOnlyWhenTheMenuOpens)
{
    DesktopTestApp();
    Window w;
    QGuiApplication::clipboard()->setText("just text");
    // Before the first opening every item is enabled.
    for (QAction* a : w.form.TntPopupMenu1->actions())
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    QStringList captions;
    for (QAction* a : w.form.TntPopupMenu1->actions())
        captions << a->text() + "|" + a->shortcut().toString();
    EXPECT_EQ(captions, QStringList({"Load image file|Ctrl+F", "Paste copied file|Ctrl+V", "Copy image file|Ctrl+C",
                                     "Set as default image|Ctrl+D", "Transparency|Ctrl+T", "MInimize|Ctrl+M", "Quit|Esc"}));

    w.form.TntPopupMenu1Popup();
    EXPECT_FALSE(w.form.Copy1->isEnabled());
    EXPECT_FALSE(w.form.default1->isEnabled());
    EXPECT_FALSE(w.form.Pastefile1->isEnabled());
    EXPECT_TRUE(w.form.Loadimagefile1->isEnabled());

    QTemporaryDir dir;
    QString a = WriteTestPicture(dir.filePath("a.png"), 30, 20);
    w.form.LoadPictureFile(a);
    // Still disabled until the menu opens again: the shortcut does nothing.
    Press(&w.form, Qt::Key_C, Qt::ControlModifier);
    EXPECT_TRUE(FileListFromMimeData(QGuiApplication::clipboard()->mimeData()).isEmpty());
    w.form.TntPopupMenu1Popup();
    EXPECT_TRUE(w.form.Copy1->isEnabled());
    EXPECT_TRUE(w.form.default1->isEnabled());
    Press(&w.form, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(ClipboardFileList(), QStringList{a});
    w.form.TntPopupMenu1Popup();
    EXPECT_TRUE(w.form.Pastefile1->isEnabled());
}

TEST(DesktopWindow, CopiedFilesAccumulateAndPasteLoadsTheFirst)
{
    DesktopTestApp();
    Window w;
    QTemporaryDir dir;
    QString a = WriteTestPicture(dir.filePath("a.png"), 30, 20);
    QString b = WriteTestPicture(dir.filePath("b.png"), 20, 40);
    w.form.LoadPictureFile(a);
    w.form.Copy1Click();
    w.form.LoadPictureFile(b);
    w.form.Copy1Click();
    EXPECT_EQ(ClipboardFileList(), QStringList({a, b}));
    QByteArray gnome = QGuiApplication::clipboard()->mimeData()->data("x-special/gnome-copied-files");
    EXPECT_TRUE(gnome.startsWith("copy\nfile://"));

    // Paste loads the first of the list; text on the clipboard does nothing.
    w.form.Pastefile1Click();
    EXPECT_EQ(w.form.CurrentFile, a);
    QGuiApplication::clipboard()->setText(b);
    w.form.CurrentFile = "kept";
    w.form.Pastefile1Click();
    EXPECT_EQ(w.form.CurrentFile, "kept");
}

TEST(DesktopWindow, PastingABrokenFileShowsOneErrorBox)
{
    DesktopTestApp();
    Window w;
    QTemporaryDir dir;
    const QString broken = dir.filePath("broken.png");
    QFile f(broken);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("this is not a PNG file at all");
    f.close();
    auto* data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(broken)});
    QGuiApplication::clipboard()->setMimeData(data);
    w.form.TntPopupMenu1Popup();
    ASSERT_TRUE(w.form.Pastefile1->isEnabled());
    w.prompts.boxes.clear();
    Press(&w.form, Qt::Key_V, Qt::ControlModifier);
    ASSERT_EQ(w.prompts.boxes.size(), 1u);
    EXPECT_EQ(w.prompts.boxes[0].icon, MessageIcon::Error);
    EXPECT_TRUE(w.form.CurrentFile.isEmpty());
    EXPECT_NE(ShownGif(w.form), nullptr) << "the built-in picture stays";
}

TEST(DesktopWindow, FileListSourceAnswersWithTheListAsItIsWhenPasted)
{
    DesktopTestApp();
    FileListSource source;
    source.Append("/tmp/a b.png");
    std::unique_ptr<QMimeData> data(source.CreateMimeData());
    source.Append("/tmp/c.png");
    EXPECT_EQ(FileListFromMimeData(data.get()), QStringList({"/tmp/a b.png", "/tmp/c.png"}));
    EXPECT_EQ(data->data("text/uri-list"), QByteArray("file:///tmp/a%20b.png\r\nfile:///tmp/c.png\r\n"));

    // The forms file managers offer are read alike.
    struct Case {
        QString format;
        QByteArray body;
        QStringList files;
    } cases[] = {
        {"text/uri-list", "# comment\r\nfile:///x/1.png\r\nhttp://h/2.png\r\nfile:///x/3.png", {"/x/1.png", "/x/3.png"}},
        {"x-special/gnome-copied-files", "copy\nfile:///x/1.png\nfile:///x/%C3%A9.png", {"/x/1.png", "/x/\u00e9.png"}},
        {"application/x-kde4-urilist", "file:///x/k.png\r\n", {"/x/k.png"}},
        {"text/plain", "file:///x/1.png", {}},
    };
    for (const Case& c : cases) {
        QMimeData m;
        m.setData(c.format, c.body);
        EXPECT_EQ(FileListFromMimeData(&m), c.files) << c.format.toStdString();
    }
}

TEST(DesktopWindow, SetAsDefaultCopiesBesideTheProgramUnderItsOwnExtension)
{
    DesktopTestApp();
    Window w;
    QTemporaryDir dir, program;
    w.form.DefaultPictureFolder = program.path();
    WriteTestPicture(program.filePath("default.jpg"), 5, 5, "JPEG");
    QString a = WriteTestPicture(dir.filePath("x.PNG"), 30, 20);
    w.form.LoadPictureFile(a);
    w.form.default1Click();
    QFile written(program.filePath("default.PNG"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    QFile original(a);
    original.open(QIODevice::ReadOnly);
    EXPECT_EQ(written.readAll(), original.readAll());
    EXPECT_TRUE(QFile::exists(program.filePath("default.jpg"))); // other defaults stay

    // The default picture itself as the current file is left intact.
    w.form.LoadPictureFile(program.filePath("default.PNG"));
    w.form.default1Click();
    EXPECT_GT(QFileInfo(program.filePath("default.PNG")).size(), 0);

    // Without an existing current file nothing happens.
    w.form.CurrentFile = "not a file";
    w.form.Copy1Click();
    w.form.default1Click();
    EXPECT_EQ(QDir(program.path()).entryList(QDir::Files).size(), 2);
}

TEST(DesktopWindow, DoubleClickCleanUpMakesAReducedColourStillBitmap)
{
    DesktopTestApp();
    Window w;
    QSize size = w.form.size();
    QTest::mouseDClick(w.form.TNTImageRect1, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    auto* b = dynamic_cast<TBitmap*>(w.form.TNTImageRect1->Picture()->Graphic());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->ClassType(), TBitmap::StaticClass());
    EXPECT_EQ(b->Width(), 512);
    EXPECT_TRUE(b->Transparent());
    EXPECT_EQ(b->TransparentMode(), TTransparentMode::tmAuto);
    EXPECT_EQ(b->PixelFormat(), TPixelFormat::pf8bit) << "an 8-bit GIF frame stays at 8 bits";
    EXPECT_EQ(w.form.CurrentFile, "not a file");
    EXPECT_EQ(w.form.size(), size);
    // The still picture now turns.
    w.prompts.boxes.clear();
    Press(&w.form, Qt::Key_Right, Qt::ControlModifier);
    EXPECT_TRUE(w.prompts.boxes.empty());
    EXPECT_EQ(w.form.TNTImageRect1->Picture()->Width(), 413);

    // A 24-bit picture from a file drops to 15 bits, and its file is offered no more from
    // the next opening of the menu.
    QTemporaryDir dir;
    w.form.LoadPictureFile(WriteTestPicture(dir.filePath("p.jpg"), 64, 48, "JPEG"));
    w.form.TntPopupMenu1Popup();
    ASSERT_TRUE(w.form.Copy1->isEnabled());
    QTest::mouseDClick(w.form.TNTImageRect1, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    b = dynamic_cast<TBitmap*>(w.form.TNTImageRect1->Picture()->Graphic());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->PixelFormat(), TPixelFormat::pf15bit);
    EXPECT_EQ(w.form.CurrentFile, "not a file");
    w.form.TntPopupMenu1Popup();
    EXPECT_FALSE(w.form.Copy1->isEnabled());
    EXPECT_FALSE(w.form.default1->isEnabled());
}

TEST(DesktopWindow, LoadImageFileAsksForARegisteredPicture)
{
    DesktopTestApp();
    Window w;
    QTemporaryDir dir;
    QString a = WriteTestPicture(dir.filePath("chosen.png"), 30, 20);
    w.prompts.fileAnswers = {a, QString()};
    Press(&w.form, Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(w.prompts.lastFilter, RegisteredFormatFilter());
    EXPECT_EQ(w.prompts.lastDefaultExt, "jpg");
    EXPECT_EQ(w.form.CurrentFile, a);
    // Cancelled: nothing changes.
    w.form.Loadimagefile1Click();
    EXPECT_EQ(w.form.CurrentFile, a);
}

TEST(DesktopWindow, DropsLoadTheFirstPictureFileOnly)
{
    DesktopTestApp();
    Window w;
    QTemporaryDir dir;
    QString a = WriteTestPicture(dir.filePath("one.png"), 30, 20);
    QString b = WriteTestPicture(dir.filePath("two.png"), 20, 30);
    WriteTestPicture(dir.filePath("logo.ico"), 20, 30, "BMP");
    auto drop = [&](QMimeData* data) {
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w.form, &enter);
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent dropEvent(QPointF(5, 5), Qt::CopyAction | Qt::LinkAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&w.form, &dropEvent);
    };
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)});
    drop(&files);
    EXPECT_EQ(w.form.CurrentFile, a);

    QMimeData icon;
    icon.setUrls({QUrl::fromLocalFile(dir.filePath("logo.ico")), QUrl::fromLocalFile(b)});
    drop(&icon);
    EXPECT_EQ(w.form.CurrentFile, a);

    QMimeData bitmap;
    QImage img(10, 10, QImage::Format_RGB32);
    img.fill(Qt::red);
    bitmap.setImageData(img);
    drop(&bitmap);
    EXPECT_EQ(w.form.CurrentFile, a);
    EXPECT_EQ(w.form.TNTImageRect1->Picture()->Width(), 30);
}

TEST(DesktopWindow, EscapeAndQuitCloseTheWindow)
{
    DesktopTestApp();
    QTemporaryDir dir;
    const QString picture = WriteTestPicture(dir.filePath("a.png"), 30, 20);
    for (bool fromMenu : {false, true}) {
        Window w;
        w.form.LoadPictureFile(picture);
        ASSERT_EQ(w.form.CurrentFile, picture);
        ASSERT_TRUE(w.form.isVisible());
        if (fromMenu)
            w.form.Quit1->trigger();
        else
            Press(&w.form, Qt::Key_Escape);
        EXPECT_FALSE(w.form.isVisible());
        EXPECT_TRUE(w.form.CurrentFile.isEmpty());
    }
}
