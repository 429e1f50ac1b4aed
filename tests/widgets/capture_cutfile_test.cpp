// The capture viewer given a JPEG whose header reads but whose picture data end early:
// the load fails as any broken file does, whether the file is read on the spot or ahead.
#include "capture/main.h"
#include "capture_support.h"
#include "fakeprompts.h"
#include "imagealign/imagealign.h"

#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

using capture::TForm1;

namespace {

// A large photo-like JPEG (so the view paints it from a reduced decode) and its first half.
void WriteJpegAndCutCopy(const QString& whole, const QString& cut)
{
    QImage img(1600, 1200, QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            img.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
    ASSERT_TRUE(img.save(whole, "JPEG", 90));
    QFile in(whole), out(cut);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    const QByteArray bytes = in.readAll();
    out.write(bytes.left(bytes.size() / 2));
}

void WritePng(const QString& path, int w, int h)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(Qt::darkGreen);
    ASSERT_TRUE(img.save(path, "PNG"));
}

} // namespace

TEST(CaptureCutFile, LoadFailsAndTheShownPictureStays)
{
    CaptureTestApp();
    QTemporaryDir dir;
    WriteJpegAndCutCopy(dir.filePath("whole.jpg"), dir.filePath("cut.jpg"));
    WritePng(dir.filePath("a.png"), 30, 20);
    FakePrompts prompts;
    TForm1 form;
    form.show();
    form.Help->hide();

    form.LoadPicture(form.ImageAlign1, dir.filePath("a.png"));
    ASSERT_EQ(form.ImageAlign1->Picture()->Width(), 30);
    const QString caption = form.windowTitle();

    form.LoadPicture(form.ImageAlign1, dir.filePath("cut.jpg"));
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].text, dir.filePath("cut.jpg") + QChar(13) + QStringLiteral("Image failed to load!"));
    EXPECT_EQ(form.ImageAlign1->Picture()->Width(), 30) << "the picture shown before was replaced";
    EXPECT_EQ(form.CurrentFile, dir.filePath("a.png"));
    EXPECT_EQ(form.windowTitle(), caption);

    // The whole file shows, at its size.
    form.LoadPicture(form.ImageAlign1, dir.filePath("whole.jpg"));
    EXPECT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(form.ImageAlign1->Picture()->Width(), 1600);
    EXPECT_EQ(form.CurrentFile, dir.filePath("whole.jpg"));
}

TEST(CaptureCutFile, SteppingOntoAFileReadAheadFails)
{
    CaptureTestApp();
    QTemporaryDir dir;
    WriteJpegAndCutCopy(dir.filePath("b.jpg"), dir.filePath("c.jpg"));
    WritePng(dir.filePath("a.png"), 30, 20);
    FakePrompts prompts;
    TForm1 form;
    form.show();
    form.Help->hide();
    form.DropFileTarget1Drop({dir.path()});
    ASSERT_EQ(form.Files->count(), 3);
    ASSERT_EQ(form.CurrentFile, dir.filePath("a.png"));

    QTest::keyClick(&form, Qt::Key_Down);
    ASSERT_EQ(form.CurrentFile, dir.filePath("b.jpg"));
    QTest::qWait(500); // time to read c.jpg ahead
    QTest::keyClick(&form, Qt::Key_Down);
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_TRUE(prompts.boxes[0].text.startsWith(dir.filePath("c.jpg") + QChar(13)));
    EXPECT_NE(form.CurrentFile, dir.filePath("c.jpg"));
}
