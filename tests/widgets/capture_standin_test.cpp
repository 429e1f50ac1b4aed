// Stepping onto a photo whose full decode is slow (HEIC, WebP): the view shows a quick
// stand-in of the picture's own size at once, upright and in its colours, then the full
// picture in its place.
#include "capture/main.h"
#include "capture_support.h"
#include "fakeprompts.h"
#include "imagealign/imagealign.h"
#include "imaging/bitmap.h"
#include "imaging/formats/heif.h"
#include "imaging/formats/webp.h"
#include "imaging/previewgraphic.h"
#include "platform/picture_clipboard.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

using capture::TForm1;

namespace {

// A 2400 x 1800 picture with a distinct colour in each corner, so a stand-in turned, mirrored
// or with its channels swapped shows unlike the picture; encoded by Debian's own encoder
// (HEIC with the 320-pixel thumbnail cameras store). Empty when the encoder is missing.
QString WritePhoto(const QString& folder, const QString& name)
{
    const QString ext = QFileInfo(name).suffix();
    const QString tool = ext == QLatin1String("heic") ? QStringLiteral("heif-enc") : QStringLiteral("cwebp");
    if (QStandardPaths::findExecutable(tool).isEmpty())
        return {};
    QImage img(2400, 1800, QImage::Format_RGB888);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(x < 1200 ? 220 : 30, y < 900 ? 200 : 40, (x / 10 + y / 12) % 256));
    const QString png = QDir(folder).filePath(QStringLiteral("source.png"));
    img.save(png);
    const QString out = QDir(folder).filePath(name);
    QProcess p;
    if (ext == QLatin1String("heic"))
        p.start(tool, {"-q", "90", "-t", "320", "-p", "preset=ultrafast", png, "-o", out});
    else
        p.start(tool, {"-quiet", "-q", "90", png, "-o", out});
    p.waitForFinished(120000);
    QFile::remove(png);
    return QFile::exists(out) ? out : QString();
}

QImage ViewShot(TForm1& form)
{
    return form.ImageAlign1->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

bool ShowsStandIn(const TForm1& form)
{
    const TGraphic* g = form.ImageAlign1->Picture()->Graphic();
    return g && g->InheritsFrom(TPreviewGraphic::StaticClass());
}

} // namespace

TEST(CaptureStandIn, AStepShowsAStandInAtOnceThenTheFullPictureInItsPlace)
{
    CaptureTestApp();
    struct Case {
        const char* name;
        TGraphicClass kind;
        const char* sample; // a generated photo turned by its EXIF orientation or with a profile
    } cases[] = {{"photo.heic", THEIFGraphic::StaticClass(), nullptr},
                 {"photo.webp", TWebPGraphic::StaticClass(), nullptr},
                 {"turned.webp", TWebPGraphic::StaticClass(), "orientation-8.webp"},
                 {"p3-turned.webp", TWebPGraphic::StaticClass(), "p3-orientation-6.webp"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        QString file = dir.filePath(QString::fromLatin1(c.name));
        if (!c.sample)
            file = WritePhoto(dir.path(), QString::fromLatin1(c.name));
        else if (!QFile::copy(QStringLiteral(GENERATED_SAMPLES_DIR "/standin/") + QLatin1String(c.sample), file))
            file.clear();
        if (file.isEmpty()) {
            ADD_FAILURE() << "the encoder or the generated sample is missing";
            continue;
        }
        FakePrompts prompts;
        TForm1 form;
        form.show();
        form.Help->hide();
        // Opened on its own: nothing was read ahead, so the stand-in shows first.
        form.DropFileTarget1Drop({file});
        ASSERT_TRUE(ShowsStandIn(form));
        EXPECT_EQ(form.CurrentFile, file);
        // The picture's own size in the caption from the first paint on.
        EXPECT_TRUE(form.windowTitle().contains(QStringLiteral("[2400 x 1800]"))) << form.windowTitle().toStdString();
        const QString caption = form.windowTitle();
        const QImage first = ViewShot(form);

        ASSERT_TRUE(QTest::qWaitFor([&] { return !ShowsStandIn(form); }, 30000));
        const TGraphic* full = form.ImageAlign1->Picture()->Graphic();
        ASSERT_TRUE(full);
        EXPECT_EQ(full->ClassType(), c.kind);
        EXPECT_EQ(full->Width(), 2400);
        EXPECT_EQ(form.windowTitle(), caption);
        EXPECT_TRUE(prompts.boxes.empty());
        // The full picture is the one read on the spot...
        std::unique_ptr<TGraphic> now = c.kind->create();
        now->LoadFromFile(file);
        EXPECT_EQ(static_cast<const TBitmap*>(full)->Image(), static_cast<const TBitmap&>(*now).Image());
        // ...and the stand-in looked like it: same place, orientation and colours.
        EXPECT_LT(testsupport::MeanDifference(first, ViewShot(form)), 6.0);
    }
}

// The read-ahead of the next file is taken as it is when the step comes: finished, the
// full picture shows at once; still running, the stand-in shows and the full picture
// follows. Either way the last press's picture is what stays.
TEST(CaptureStandIn, PressesInARowEndOnTheLastFilesFullPicture)
{
    CaptureTestApp();
    QTemporaryDir dir;
    const QString file = WritePhoto(dir.path(), QStringLiteral("a.heic"));
    if (file.isEmpty())
        GTEST_SKIP() << "heif-enc is missing";
    for (const char* copy : {"b.heic", "c.heic", "d.heic"})
        ASSERT_TRUE(QFile::copy(file, dir.filePath(QString::fromLatin1(copy))));
    FakePrompts prompts;
    TForm1 form;
    form.show();
    form.Help->hide();
    form.DropFileTarget1Drop({dir.path()});
    ASSERT_EQ(form.Files->count(), 4);
    for (int i = 0; i < 6; ++i) {
        QTest::keyClick(&form, Qt::Key_Down);
        QCoreApplication::processEvents();
    }
    const QString last = dir.filePath(QStringLiteral("c.heic"));
    EXPECT_EQ(form.CurrentFile, last);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !ShowsStandIn(form); }, 30000));
    QTest::qWait(200);
    EXPECT_EQ(form.CurrentFile, last);
    const TGraphic* shown = form.ImageAlign1->Picture()->Graphic();
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->ClassType(), THEIFGraphic::StaticClass());
    EXPECT_TRUE(prompts.boxes.empty());
}

// A command given while the stand-in shows works on the full picture: the copy is the
// picture's own pixels, the turn turns them, and a cleared view stays clear.
TEST(CaptureStandIn, CommandsWhileTheStandInShowsWorkOnTheFullPicture)
{
    CaptureTestApp();
    QTemporaryDir dir;
    const QString file = WritePhoto(dir.path(), QStringLiteral("photo.heic"));
    if (file.isEmpty())
        GTEST_SKIP() << "heif-enc is missing";
    std::unique_ptr<TGraphic> read = THEIFGraphic::StaticClass()->create();
    read->LoadFromFile(file);
    const QImage whole = static_cast<const TBitmap&>(*read).Image().convertToFormat(QImage::Format_RGB32);

    FakePrompts prompts;
    TForm1 form;
    form.show();
    form.Help->hide();
    form.DropFileTarget1Drop({file});
    ASSERT_TRUE(ShowsStandIn(form));
    ASSERT_TRUE(form.DispatchShortcut(Qt::Key_C, Qt::ControlModifier)); // Copy image
    EXPECT_FALSE(ShowsStandIn(form));
    std::unique_ptr<TGraphic> copied = PictureFromClipboard();
    ASSERT_TRUE(copied);
    TBitmap copy;
    copy.Assign(*copied);
    EXPECT_EQ(copy.Image().convertToFormat(QImage::Format_RGB32), whole);

    form.DropFileTarget1Drop({file});
    ASSERT_TRUE(ShowsStandIn(form));
    ASSERT_TRUE(form.DispatchShortcut(Qt::Key_Left, Qt::NoModifier)); // Rotate right
    const TGraphic* turned = form.ImageAlign1->Picture()->Graphic();
    ASSERT_TRUE(turned);
    EXPECT_FALSE(turned->InheritsFrom(TPreviewGraphic::StaticClass()));
    EXPECT_EQ(QSize(turned->Width(), turned->Height()), QSize(1800, 2400));
    TBitmap turnedPixels;
    turnedPixels.Assign(*turned);
    EXPECT_EQ(turnedPixels.Image().convertToFormat(QImage::Format_RGB32), whole.transformed(QTransform().rotate(90)));

    form.DropFileTarget1Drop({file});
    ASSERT_TRUE(ShowsStandIn(form));
    ASSERT_TRUE(form.DispatchShortcut(Qt::Key_X, Qt::ControlModifier)); // Clear image
    QTest::qWait(3000);
    EXPECT_EQ(form.ImageAlign1->Picture()->Graphic(), nullptr);
    EXPECT_TRUE(prompts.boxes.empty());
}
