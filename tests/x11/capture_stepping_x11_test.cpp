// Stepping through a folder under a window manager, as other clients see it: the window's
// geometry stays put, no frame of the emptied view reaches the screen between pictures, and
// a folder of every format the stepper reads shows each picture in its own colours.
#include "capture/main.h"
#include "capture_support.h"
#include "fakeprompts.h"
#include "imagealign/imagealign.h"
#include "imaging/previewgraphic.h"
#include "x11support.h"
#include "platform/windowsystem.h"

#include <QDir>
#include <QFileInfo>
#include <QEvent>
#include <QImage>
#include <QFile>
#include <QListWidget>
#include <QProcess>
#include <QTextEdit>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <set>
#include <thread>

using capture::TForm1;

namespace {
using namespace x11support;

// A second client of the X server watching one window's structure events.
class GeometryWatch {
public:
    explicit GeometryWatch(xcb_window_t window) : window_(window)
    {
        c_ = xcb_connect(nullptr, nullptr);
        const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, window_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
    }
    ~GeometryWatch() { xcb_disconnect(c_); }
    bool ok() const { return c_ && !xcb_connection_has_error(c_); }
    // Widths of the ConfigureNotify events that arrived since the last call.
    std::vector<int> Drain()
    {
        // A round trip, so that everything the server sent before now is in.
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
        std::vector<int> widths;
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            if ((e->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
                auto* ce = reinterpret_cast<xcb_configure_notify_event_t*>(e);
                if (ce->window == window_)
                    widths.push_back(ce->width);
            }
            free(e);
        }
        return widths;
    }

private:
    xcb_connection_t* c_ = nullptr;
    xcb_window_t window_;
};

// Grabs a small patch of the screen over and over on a connection of its own, counting the
// grabs in which the patch shows any white pixel.
class PatchWatch {
public:
    explicit PatchWatch(QPoint at) : at_(at)
    {
        thread_ = std::thread([this] { run(); });
    }
    ~PatchWatch() { Stop(); }
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    int grabs() const { return grabs_; }
    int whiteGrabs() const { return white_; }

private:
    void run()
    {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(c)) {
            xcb_disconnect(c);
            return;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        while (!stop_) {
            xcb_get_image_reply_t* r = xcb_get_image_reply(
                c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(at_.x()), int16_t(at_.y()), 4, 4, ~0u),
                nullptr);
            if (!r)
                break;
            const uint8_t* p = xcb_get_image_data(r);
            const int n = xcb_get_image_data_length(r) / 4;
            bool white = false;
            for (int i = 0; i < n; ++i)
                white = white || (p[4 * i] == 0xFF && p[4 * i + 1] == 0xFF && p[4 * i + 2] == 0xFF);
            free(r);
            ++grabs_;
            if (white)
                ++white_;
        }
        xcb_disconnect(c);
    }

    QPoint at_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> grabs_{0}, white_{0};
};

// Every caption the window takes, in order.
class CaptionLog : public QObject {
public:
    explicit CaptionLog(QWidget* w) : w_(w) { w->installEventFilter(this); }
    QStringList captions;

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o == w_ && e->type() == QEvent::WindowTitleChange)
            captions << w_->windowTitle();
        return false;
    }

private:
    QWidget* w_;
};

// A folder of pictures with no white in them, each covering the whole view when fitted
// (the view's own shape), so any white seen there is the emptied view.
QStringList WritePictures(const QString& folder)
{
    const QColor colours[] = {Qt::red, Qt::darkGreen, Qt::blue, Qt::darkYellow, Qt::magenta};
    const QSize sizes[] = {{1894, 1340}, {947, 670}, {2841, 2010}, {947, 670}, {1894, 1340}};
    QStringList names;
    for (int i = 0; i < 5; ++i) {
        QImage img(sizes[i], QImage::Format_RGB32);
        img.fill(colours[i]);
        const QString name = QStringLiteral("p%1.%2").arg(i).arg(i % 2 ? "png" : "jpg");
        if (!img.save(QDir(folder).filePath(name), nullptr, 90))
            return {};
        names << name;
    }
    return names;
}

struct Stepping : ::testing::Test {
    FakePrompts prompts;
    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;

    void SetUp() override
    {
        CaptureTestApp();
        ASSERT_EQ(WritePictures(dir.path()).size(), 5);
        form = std::make_unique<TForm1>();
        form->show();
        form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        form->Help->hide();
        form->DropFileTarget1Drop({dir.path()});
        ASSERT_EQ(form->Files->count(), 5);
        // Settled under the window manager before anything is watched.
        FlushWindowSystem();
        QTest::qWait(400);
    }

    // Presses keys (xdotool's names, one after another) into the window as a user does.
    void Keys(const QStringList& keys, int delayMs = 12)
    {
        RunTool("xdotool", QStringList{"key", "--clearmodifiers", "--delay", QString::number(delayMs)} + keys);
    }

    void Step(int presses, int pauseMs)
    {
        for (int i = 0; i < presses; ++i) {
            QTest::keyClick(form.get(), i % 3 == 2 ? Qt::Key_Up : Qt::Key_Down);
            if (pauseMs)
                QTest::qWait(pauseMs);
            else
                QCoreApplication::processEvents();
        }
        FlushWindowSystem();
        QTest::qWait(300);
    }
};

TEST_F(Stepping, TheWindowManagerSeesNoGeometryChange)
{
    const QSize before = form->size();
    GeometryWatch watch(xcb_window_t(form->winId()));
    ASSERT_TRUE(watch.ok());
    watch.Drain();
    for (int pause : {0, 60}) {
        Step(20, pause);
        const std::vector<int> widths = watch.Drain();
        EXPECT_TRUE(widths.empty()) << widths.size() << " configure events, pause " << pause << " ms, first width "
                                    << widths.front();
        EXPECT_EQ(form->size(), before);
        EXPECT_EQ(form->ClientWidth(), 947);
    }
    EXPECT_TRUE(form->windowTitle().startsWith(QStringLiteral(" ["))) << form->windowTitle().toStdString();
    EXPECT_FALSE(form->windowTitle().contains(QStringLiteral("957")));
}

TEST_F(Stepping, ALoadStillReportsBothResizesInItsCaptions)
{
    CaptionLog log(form.get());
    QTest::keyClick(form.get(), Qt::Key_Down);
    const QString path = form->CurrentFolder + form->Files->currentItem()->text();
    ASSERT_EQ(form->CurrentFile, path);
    // Out by 10 px with the view empty, back, then the picture.
    ASSERT_GE(log.captions.size(), 3) << log.captions.join(" | ").toStdString();
    EXPECT_EQ(log.captions[0], QStringLiteral("Window size: 957 x 670"));
    EXPECT_EQ(log.captions[1], QStringLiteral("Window size: 947 x 670"));
    EXPECT_TRUE(log.captions.last().endsWith(QStringLiteral("] ") + path)) << log.captions.last().toStdString();
}

TEST_F(Stepping, NoWhiteFrameBetweenTwoPictures)
{
    const QPoint centre = form->ImageAlign1->mapToGlobal(form->ImageAlign1->rect().center());
    {
        // The setup holds: the patch shows the picture, not the window's white.
        PatchWatch probe(centre);
        QTest::qWait(100);
        probe.Stop();
        ASSERT_GT(probe.grabs(), 0);
        ASSERT_EQ(probe.whiteGrabs(), 0);
    }
    PatchWatch watch(centre);
    Step(20, 0);
    Step(20, 60);
    watch.Stop();
    EXPECT_GT(watch.grabs(), 100);
    EXPECT_EQ(watch.whiteGrabs(), 0) << "of " << watch.grabs() << " grabs";
}

// Photos whose full decode is slow show a stand-in first and the full picture after it: the
// emptied view still never reaches the screen, nor does the window manager see a change.
TEST_F(Stepping, StandInsAndTheirFullPicturesShowNoWhiteFrameNorGeometryChange)
{
    QTemporaryDir photos;
    const QColor colours[] = {Qt::red, Qt::darkGreen, Qt::blue, Qt::darkYellow};
    for (int i = 0; i < 4; ++i) {
        QImage img(2841, 2010, QImage::Format_RGB32);
        img.fill(colours[i]);
        const QString png = photos.filePath(QStringLiteral("source.png"));
        ASSERT_TRUE(img.save(png));
        const QString out = photos.filePath(QStringLiteral("p%1.%2").arg(i).arg(i % 2 ? "webp" : "heic"));
        QProcess p;
        if (i % 2)
            p.start(QStringLiteral("cwebp"), {"-quiet", "-q", "80", png, "-o", out});
        else
            p.start(QStringLiteral("heif-enc"), {"-q", "80", "-t", "320", "-p", "preset=ultrafast", png, "-o", out});
        p.waitForFinished(120000);
        QFile::remove(png);
        if (!QFile::exists(out))
            GTEST_SKIP() << "cwebp or heif-enc is missing";
    }
    form->DropFileTarget1Drop({photos.path()});
    ASSERT_EQ(form->Files->count(), 4);
    FlushWindowSystem();
    QTest::qWait(400);
    const QSize before = form->size();
    GeometryWatch geometry(xcb_window_t(form->winId()));
    ASSERT_TRUE(geometry.ok());
    geometry.Drain();
    const QPoint centre = form->ImageAlign1->mapToGlobal(form->ImageAlign1->rect().center());
    PatchWatch watch(centre);
    Step(8, 0);
    Step(8, 150);
    // Until the last full picture has replaced its stand-in.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const TGraphic* g = form->ImageAlign1->Picture()->Graphic();
            return g && !g->InheritsFrom(TPreviewGraphic::StaticClass());
        },
        60000));
    QTest::qWait(200);
    watch.Stop();
    EXPECT_GT(watch.grabs(), 50);
    EXPECT_EQ(watch.whiteGrabs(), 0) << "of " << watch.grabs() << " grabs";
    const std::vector<int> widths = geometry.Drain();
    EXPECT_TRUE(widths.empty()) << widths.size() << " configure events";
    EXPECT_EQ(form->size(), before);
}

// The folder the build makes with one picture of each format the stepper reads, each in
// four flat quarters whose colours no other picture has at the same place, and the
// colours each shows (top left, top right, bottom left, bottom right).
struct SteppedPicture {
    QString name;
    QColor quarters[4];
};

QString SteppingFolder() { return QStringLiteral(GENERATED_SAMPLES_DIR "/stepping/"); }

std::vector<SteppedPicture> SteppingPictures()
{
    std::vector<SteppedPicture> pictures;
    QFile list(QStringLiteral(GENERATED_SAMPLES_DIR "/stepping.tsv"));
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
        return pictures;
    for (const QByteArray& line : list.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split('\t');
        if (fields.size() != 5)
            continue;
        SteppedPicture p;
        p.name = QString::fromUtf8(fields[0]);
        for (int k = 0; k < 4; ++k) {
            const QList<QByteArray> rgb = fields[k + 1].split(',');
            p.quarters[k] = rgb.size() == 3 ? QColor(rgb[0].toInt(), rgb[1].toInt(), rgb[2].toInt()) : QColor();
        }
        pictures.push_back(p);
    }
    return pictures;
}

// Down through a folder of every format, round to the first again, and back with Up, the
// keys pressed into the window: each picture shows whole in its own colours at each
// quarter of the view, the caption names it, and none is passed over, paced or in a burst.
TEST_F(Stepping, EveryFormatShowsInItsOwnColoursDownAndUpAndAround)
{
    const std::vector<SteppedPicture> pictures = SteppingPictures();
    std::set<QString> kinds;
    for (const SteppedPicture& p : pictures)
        kinds.insert(QFileInfo(p.name).suffix() + (p.name.contains("animated") ? "+" : ""));
    for (const char* kind : {"jpg", "png", "webp", "webp+", "avif", "heic", "jxl"})
        if (!kinds.count(QString::fromLatin1(kind)))
            GTEST_SKIP() << "the build made no " << kind << " in " << SteppingFolder().toStdString()
                         << " (make_samples.py needs Pillow and the formats' encoders)";
    const int n = int(pictures.size());
    form->DropFileTarget1Drop({SteppingFolder()});
    ASSERT_EQ(form->Files->count(), n);
    for (int i = 0; i < n; ++i)
        ASSERT_EQ(form->Files->item(i)->text(), pictures[size_t(i)].name) << "listed in the folder's order";
    form->raise();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));

    const QRect view(form->ImageAlign1->mapToGlobal(QPoint(0, 0)), form->ImageAlign1->size());
    auto near = [](QColor c, QColor want) {
        return std::abs(c.red() - want.red()) <= 20 && std::abs(c.green() - want.green()) <= 20 &&
               std::abs(c.blue() - want.blue()) <= 20;
    };
    // Once the caption names the file and its full picture has replaced any stand-in, the
    // screen shows that picture over the whole view.
    auto expectShown = [&](int index, const std::string& how) {
        const SteppedPicture& p = pictures[size_t(index)];
        const QString path = SteppingFolder() + p.name;
        const bool read = WaitFor(
            [&] {
                const TGraphic* g = form->ImageAlign1->Picture()->Graphic();
                return form->CurrentFile == path && g && !g->InheritsFrom(TPreviewGraphic::StaticClass()) &&
                       form->windowTitle().endsWith(QStringLiteral("] ") + path);
            },
            30000);
        EXPECT_TRUE(read) << how << ": " << p.name.toStdString() << " never shown; the view holds "
                          << form->CurrentFile.toStdString();
        EXPECT_EQ(form->Files->currentRow(), index) << how;
        Settle(150);
        const QString title = QString::fromUtf8(RunTool("xdotool", {"getwindowname", QString::number(form->winId())})).trimmed();
        EXPECT_TRUE(title.contains(QStringLiteral("[1420 x 1005]")) && title.endsWith(QStringLiteral("] ") + path))
            << how << ": " << title.toStdString();
        const QImage screen = QImage::fromData(
            RunTool("import", {"-window", "root", "-crop",
                               QStringLiteral("%1x%2+%3+%4").arg(view.width()).arg(view.height()).arg(view.x()).arg(view.y()),
                               "png:-"}),
            "PNG");
        ASSERT_EQ(screen.size(), view.size()) << how;
        for (int k = 0; k < 4; ++k) {
            const QPoint at((k % 2 ? 3 : 1) * view.width() / 4, (k / 2 ? 3 : 1) * view.height() / 4);
            const QColor seen = screen.pixelColor(at);
            EXPECT_TRUE(near(seen, p.quarters[k]))
                << how << ": " << p.name.toStdString() << " quarter " << k << " shows " << seen.name().toStdString()
                << ", not " << p.quarters[k].name().toStdString();
        }
    };

    expectShown(0, "dropped");
    for (int i = 1; i <= n; ++i) {
        Keys({"Down"});
        expectShown(i % n, "Down " + std::to_string(i));
    }
    for (int i = 1; i <= n; ++i) {
        Keys({"Up"});
        expectShown((n - i) % n, "Up " + std::to_string(i));
    }
    // Pressed back to back, past the end and round: the last press decides what shows.
    Keys(QStringList(n + 2, QStringLiteral("Down")), 40);
    expectShown(2, "a burst of Down");
    Keys(QStringList(n - 1, QStringLiteral("Up")), 40);
    expectShown(3, "a burst of Up");
}

} // namespace
