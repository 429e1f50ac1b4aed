// The capture viewer's editing, saving and clipboard commands, offscreen: quarter turns,
// resizing, the resize-to panel, "Save", "Save as...", copy and paste.
#include "capture/main.h"
#include "fakeprompts.h"
#include "imagealign/imagealign.h"
#include "imaging/bitmap.h"
#include "imaging/errors.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/metafile/metafile.h"
#include "imaging/formats/png.h"
#include "imaging/registry.h"
#include "platform/picture_clipboard.h"
#include "testsupport.h"
#include "capture_support.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

using capture::TForm1;

namespace {
QApplication* App() { return CaptureTestApp(); }

struct Window {
    FakePrompts prompts;
    TForm1 form;
    Window()
    {
        form.show();
        form.Help->hide();
    }
    TGraphic* Graphic() const { return form.ImageAlign1->Picture()->Graphic(); }
    void Show(const TGraphic& g) { form.ImageAlign1->Picture()->SetGraphic(&g); }
};

// A picture of the given size with one marked pixel at its top-left corner.
TBitmap Marked(int w, int h)
{
    QImage img(w, h, QImage::Format_BGR888);
    img.fill(Qt::white);
    img.setPixelColor(0, 0, Qt::red);
    TBitmap b;
    b.SetImage(img, TPixelFormat::pf24bit);
    return b;
}

QColor PixelOf(const TGraphic* g, int x, int y)
{
    TBitmap b;
    b.Assign(*g);
    return b.Image().pixelColor(x, y);
}

void WriteJpeg(const QString& path, int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    ASSERT_TRUE(img.save(path, "JPEG"));
}
} // namespace

TEST(CaptureEditing, QuarterTurnsByMenuKeys)
{
    App();
    Window w;
    TForm1& f = w.form;
    struct Case {
        int key;
        QPoint marked; // where the former top-left pixel goes
    };
    // The Left arrow turns right (clockwise), the Right arrow turns left.
    const Case cases[] = {{Qt::Key_Left, QPoint(199, 0)}, {Qt::Key_Right, QPoint(0, 299)}};
    for (const Case& c : cases) {
        w.Show(Marked(300, 200));
        ASSERT_TRUE(f.DispatchShortcut(c.key, Qt::NoModifier));
        ASSERT_EQ(w.Graphic()->Width(), 200);
        ASSERT_EQ(w.Graphic()->Height(), 300);
        EXPECT_EQ(PixelOf(w.Graphic(), c.marked.x(), c.marked.y()), QColor(Qt::red)) << c.key;
        EXPECT_TRUE(f.windowTitle().contains(QStringLiteral("[200 x 300]"))) << f.windowTitle().toStdString();
    }
    // With no picture the key still belongs to the item and does nothing.
    f.ImageAlign1->Picture()->SetGraphic(nullptr);
    EXPECT_TRUE(f.DispatchShortcut(Qt::Key_Left, Qt::NoModifier));
    EXPECT_EQ(w.Graphic(), nullptr);
}

TEST(CaptureEditing, TurnsKeepThePictureKindAndReportRefusals)
{
    App();
    QTemporaryDir dir;
    Window w;
    TForm1& f = w.form;
    // A size that is no whole number of coding units goes the pixel way and stays JPEG.
    WriteJpeg(dir.filePath("odd.jpg"), 50, 30, Qt::blue);
    f.LoadPicture(f.ImageAlign1, dir.filePath("odd.jpg"));
    f.Rotateright1Click();
    ASSERT_NE(dynamic_cast<TJPEGImage*>(w.Graphic()), nullptr);
    EXPECT_EQ(w.Graphic()->Width(), 30);
    EXPECT_EQ(w.Graphic()->Height(), 50);
}

TEST(CaptureEditing, ResizeTakesTheDrawnSize)
{
    App();
    Window w;
    TForm1& f = w.form;
    f.SetClientWidth(900);
    f.SetClientHeight(450);
    QApplication::processEvents();
    w.Show(Marked(2000, 1000));
    f.ImageAlign1->SetZoom(80);
    f.ImageAlign1->SetZoom(100);
    f.ImageAlign1->PictureRect();
    ASSERT_EQ(f.ImageAlign1->LastDrawnWidth, 900);
    ASSERT_EQ(f.ImageAlign1->LastDrawnHeight, 450);
    f.ImageAlign1->SetZoom(90);
    f.ImageAlign1->PictureRect();
    f.Resize1Click();
    EXPECT_EQ(w.Graphic()->Width(), f.ImageAlign1->LastDrawnWidth);
    EXPECT_EQ(f.ImageAlign1->Zoom(), 100);
    // At zoom 100 again a fresh draw fills the same 900 x 450.
    f.ImageAlign1->SetZoom(100);
    w.Show(Marked(2000, 1000));
    f.ImageAlign1->PictureRect();
    f.Resize1Click();
    EXPECT_EQ(w.Graphic()->Width(), 900);
    EXPECT_EQ(w.Graphic()->Height(), 450);
    EXPECT_TRUE(f.windowTitle().startsWith(QStringLiteral(" [900 x 450] [900 x 450] [100]"))) << f.windowTitle().toStdString();
}

TEST(CaptureEditing, ResizeToPanel)
{
    App();
    Window w;
    TForm1& f = w.form;
    QLineEdit* field = f.SpinEdit1->findChild<QLineEdit*>();
    ASSERT_NE(field, nullptr);
    struct Case {
        QRadioButton* mode;
        QString typed;
        QSize from, to;
    };
    const Case cases[] = {
        {f.W1, QStringLiteral("640"), QSize(1600, 1200), QSize(640, 480)},
        {f.M1, QStringLiteral("640"), QSize(1200, 1600), QSize(480, 640)},
        {f.H1, QStringLiteral("32"), QSize(1600, 1200), QSize(43, 32)},
        // Text that is no whole number counts as 32; out of range counts as the bound.
        {f.W1, QStringLiteral("abc"), QSize(320, 100), QSize(32, 10)},
        {f.W1, QStringLiteral("7"), QSize(320, 100), QSize(32, 10)},
        {f.W1, QStringLiteral("9000"), QSize(1000, 100), QSize(5000, 500)},
        {f.W1, QStringLiteral("100000"), QSize(1000, 100), QSize(5000, 500)},
        {f.W1, QStringLiteral("99999999999999999999999"), QSize(1000, 100), QSize(5000, 500)},
        {f.W1, QStringLiteral("12.5"), QSize(320, 100), QSize(32, 10)},
        {f.W1, QStringLiteral("7e2"), QSize(320, 100), QSize(32, 10)},
    };
    // Typed into the field as a user does, applied by Enter in the field and by a click
    // on "GO" (which takes the focus from the field first).
    for (bool byEnter : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.typed.toStdString() + (byEnter ? " Enter" : " GO"));
            w.Show(Marked(c.from.width(), c.from.height()));
            c.mode->setChecked(true);
            f.Resizeto1Click();
            ASSERT_FALSE(f.TntPanel1->isHidden());
            ASSERT_TRUE(field->hasFocus() || QApplication::focusWidget() == nullptr);
            QTest::keyClicks(field, c.typed);
            EXPECT_EQ(field->text(), c.typed) << "the field changed what was typed";
            if (byEnter)
                QTest::keyClick(field, Qt::Key_Return);
            else
                QTest::mouseClick(f.TntButton1, Qt::LeftButton);
            EXPECT_EQ(QSize(w.Graphic()->Width(), w.Graphic()->Height()), c.to);
            EXPECT_TRUE(f.TntPanel1->isHidden());
        }
    }
    // "Close >" hides without a change; "Resize to..." again hides.
    w.Show(Marked(1600, 1200));
    f.Resizeto1Click();
    QTest::mouseClick(static_cast<QWidget*>(f.TntLabel1), Qt::LeftButton);
    EXPECT_TRUE(f.TntPanel1->isHidden());
    EXPECT_EQ(w.Graphic()->Width(), 1600);
    f.Resizeto1Click();
    f.Resizeto1Click();
    EXPECT_TRUE(f.TntPanel1->isHidden());
    // "GO" without a picture only hides the panel.
    f.Resizeto1Click();
    f.ImageAlign1->Picture()->SetGraphic(nullptr);
    f.TntButton1Click();
    EXPECT_TRUE(f.TntPanel1->isHidden());
    EXPECT_EQ(w.Graphic(), nullptr);
}

TEST(CaptureEditing, ResizeToPanelHasAFaceOfItsOwnOverADarkPicture)
{
    App();
    Window w;
    TForm1& f = w.form;
    const QColor dark(20, 30, 60);
    QImage img(f.ClientWidth(), f.ClientHeight(), QImage::Format_BGR888);
    img.fill(dark);
    TBitmap b;
    b.SetImage(img, TPixelFormat::pf24bit);
    w.Show(b);
    // A dark window colour around the picture too: the panel keeps its own.
    f.SetColor(QColor(40, 0, 0));
    f.Resizeto1Click();
    QApplication::processEvents();
    const QImage shot = f.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRect panel = f.TntPanel1->geometry();
    ASSERT_TRUE(f.rect().contains(panel));
    ASSERT_GT(panel.width(), 100);
    // Inside the border the picture shows nowhere; the face is one light colour.
    const QRgb face = shot.pixel(panel.left() + 3, panel.top() + 3);
    EXPECT_GT(qGray(face), 128) << QColor(face).name().toStdString();
    int showingThrough = 0;
    for (int y = panel.top() + 1; y < panel.bottom(); ++y)
        for (int x = panel.left() + 1; x < panel.right(); ++x)
            showingThrough += shot.pixel(x, y) == dark.rgb();
    EXPECT_EQ(showingThrough, 0);
    // A single-line border, distinct from the face, all the way round.
    const QRgb border = shot.pixel(panel.left(), panel.top());
    EXPECT_NE(border, face);
    int offBorder = 0, offFace = 0;
    for (int x = panel.left(); x <= panel.right(); ++x) {
        offBorder += (shot.pixel(x, panel.top()) != border) + (shot.pixel(x, panel.bottom()) != border);
        offFace += x > panel.left() && x < panel.right() && shot.pixel(x, panel.top() + 1) != face;
    }
    for (int y = panel.top(); y <= panel.bottom(); ++y)
        offBorder += (shot.pixel(panel.left(), y) != border) + (shot.pixel(panel.right(), y) != border);
    EXPECT_EQ(offBorder, 0);
    EXPECT_EQ(offFace, 0);
    // Each caption is drawn dark on the light face.
    for (QWidget* caption : {static_cast<QWidget*>(f.TntLabel1), static_cast<QWidget*>(f.W1),
                             static_cast<QWidget*>(f.H1), static_cast<QWidget*>(f.M1)}) {
        const QRect r(caption->mapTo(&f, QPoint(0, 0)), caption->size());
        int darkPixels = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                darkPixels += qGray(shot.pixel(x, y)) < 100;
        EXPECT_GT(darkPixels, 10) << caption->objectName().toStdString();
        EXPECT_LT(darkPixels, r.width() * r.height() / 3) << caption->objectName().toStdString();
    }
}

TEST(CaptureEditing, SaveWritesFreeNamesInTheOwnKind)
{
    App();
    QTemporaryDir dir;
    const QString a = dir.filePath("a.jpg");
    WriteJpeg(a, 64, 48, Qt::green);
    const QByteArray original = testsupport::ReadWholeFile(a);
    Window w;
    TForm1& f = w.form;
    f.LoadPicture(f.ImageAlign1, a);
    f.TntPopupMenu1Popup();
    f.Save1Click();
    f.Save1Click();
    EXPECT_TRUE(QFileInfo(dir.filePath("a[1].jpg")).isFile());
    EXPECT_TRUE(QFileInfo(dir.filePath("a[2].jpg")).isFile());
    EXPECT_EQ(testsupport::ReadWholeFile(dir.filePath("a[1].jpg")), original); // the picture's own data
    EXPECT_EQ(f.CurrentFile, a);
    EXPECT_EQ(testsupport::ReadWholeFile(a), original);

    // "Do not overwrite" off: in place.
    f.DONOT->setChecked(false);
    f.Rotateright1Click();
    f.Save1Click();
    EXPECT_NE(testsupport::ReadWholeFile(a), original);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("a[3].jpg")));
    TJPEGImage back;
    back.LoadFromFile(a);
    EXPECT_EQ(back.Width(), 48);

    // A bitmap picture under a JPEG name writes bitmap data there.
    f.ImageAlign1->Picture()->SetGraphic(nullptr);
    w.Show(Marked(10, 10));
    f.CurrentFile = a;
    f.Save1Click();
    EXPECT_TRUE(testsupport::ReadWholeFile(a).startsWith("BM"));
    EXPECT_TRUE(w.prompts.asked.isEmpty());
}

TEST(CaptureEditing, SaveFallsBackToSaveAsSilently)
{
    App();
    QTemporaryDir dir;
    Window w;
    TForm1& f = w.form;
    w.Show(Marked(10, 10));
    // A read-only file, with "Do not overwrite" off.
    const QString locked = dir.filePath("a.bmp");
    {
        QFile out(locked);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("old");
    }
    QFile::setPermissions(locked, QFile::ReadOwner);
    f.CurrentFile = locked;
    f.DONOT->setChecked(false);
    f.TntPopupMenu1Popup();
    w.prompts.fileAnswers.push_back(dir.filePath("copy.png"));
    f.Save1Click();
    EXPECT_EQ(w.prompts.asked, QStringList{"save"});
    EXPECT_EQ(w.prompts.lastTitle, QStringLiteral("Save as new file"));
    // Bitmap is the type chosen when the dialog opens; a bare name gets its extension.
    EXPECT_TRUE(w.prompts.lastFilter.startsWith(QStringLiteral("Bitmap *.bmp|*.bmp|")));
    EXPECT_TRUE(w.prompts.boxes.empty());
    EXPECT_EQ(testsupport::ReadWholeFile(locked), QByteArray("old"));
    EXPECT_TRUE(testsupport::ReadWholeFile(dir.filePath("copy.png")).startsWith("\x89PNG"));
    EXPECT_EQ(f.CurrentFile, locked);
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner);

    // Without a file name "Save" is "Save as...".
    f.CurrentFile.clear();
    f.TntPopupMenu1Popup();
    f.Save1Click();
    EXPECT_EQ(w.prompts.asked.size(), 2);
}

TEST(CaptureEditing, SaveAsWritesByExtensionAndAsksForAChangedName)
{
    App();
    QTemporaryDir dir;
    Window w;
    TForm1& f = w.form;
    w.Show(Marked(12, 8));
    f.TntPopupMenu1Popup();
    struct Case {
        const char* typed;
        const char* written;
        bool bmpExists;
        bool answer;
        bool expectQuestion;
        bool expectWritten;
    };
    const Case cases[] = {
        {"x.txt", "x.bmp", false, false, false, true},
        {"y.txt", "y.bmp", true, false, true, false},
        {"z.txt", "z.bmp", true, true, true, true},
        {"p.PNG", "p.PNG", false, false, false, true},
    };
    for (const Case& c : cases) {
        const QString written = dir.filePath(c.written);
        if (c.bmpExists) {
            QFile old(written);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("old");
        }
        w.prompts.questions.clear();
        w.prompts.questionAnswers = {c.answer};
        w.prompts.fileAnswers.push_back(dir.filePath(c.typed));
        f.SAveas1Click();
        EXPECT_EQ(w.prompts.questions.size(), c.expectQuestion ? 1u : 0u) << c.typed;
        EXPECT_EQ(testsupport::ReadWholeFile(written) != "old" && QFileInfo::exists(written), c.expectWritten) << c.typed;
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(c.typed)) && QString(c.typed) != c.written) << c.typed;
    }
    EXPECT_TRUE(testsupport::ReadWholeFile(dir.filePath("x.bmp")).startsWith("BM"));
    EXPECT_TRUE(testsupport::ReadWholeFile(dir.filePath("p.PNG")).startsWith("\x89PNG"));
    // Cancelling writes nothing.
    const auto before = QDir(dir.path()).entryList(QDir::Files).size();
    f.SAveas1Click();
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files).size(), before);
}

// The real dialog, Qt's own, driven as a user does: choose the type, type a name, press
// Enter. Each row opens the dialog afresh.
TEST(CaptureEditing, SaveAsDialogTakesTheChosenTypesExtension)
{
    App();
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QTemporaryDir pictures;
    QTemporaryDir elsewhere;
    const QString old = QDir::currentPath();
    QDir::setCurrent(elsewhere.path());
    WriteJpeg(pictures.filePath("a.jpg"), 40, 30, Qt::red);
    TForm1 f; // the real prompts
    f.show();
    f.Help->hide();
    f.LoadPicture(f.ImageAlign1, pictures.filePath("a.jpg"));
    ASSERT_NE(f.ImageAlign1->Picture()->Graphic(), nullptr);

    struct Case {
        const char* type; // as the list shows it; empty: the one chosen when it opens
        const char* typed;
        const char* written;
        QByteArray magic;
    };
    const Case cases[] = {
        {"", "first", "first.bmp", "BM"},
        {"PNG Image (*.png)", "shot", "shot.png", "\x89PNG"},
        {"GIF Image (*.gif)", "anim", "anim.gif", "GIF8"},
        {"EMF Image (*.emf)", "vector", "vector.emf", QByteArray("\x01\0\0\0", 4)},
        {"Bitmap (*.bmp)", "plain", "plain.bmp", "BM"},
        {"JPEG Image (*.jpg)", "photo", "photo.jpg", "\xFF\xD8"},
        // A typed extension stays whatever the type.
        {"PNG Image (*.png)", "typed.gif", "typed.gif", "GIF8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        QStringList types;
        QString folder;
        bool driven = false;
        QTimer::singleShot(0, [&] {
            QFileDialog* dialog = nullptr;
            ASSERT_TRUE(QTest::qWaitFor([&] {
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (auto* d = qobject_cast<QFileDialog*>(top); d && d->isVisible())
                        dialog = d;
                return dialog != nullptr;
            }));
            folder = dialog->directory().absolutePath();
            auto* typeList = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            if (!typeList || !name) {
                dialog->reject();
                return;
            }
            for (int i = 0; i < typeList->count(); ++i)
                types << typeList->itemText(i);
            // Down the list with the keyboard until the type shows.
            for (int i = 0; i < typeList->count() && *c.type && typeList->currentText() != c.type; ++i)
                QTest::keyClick(typeList, Qt::Key_Down);
            QTest::keyClicks(name, c.typed);
            QTest::keyClick(name, Qt::Key_Return);
            driven = true;
            if (dialog->isVisible())
                dialog->reject();
        });
        // Should the dialog not be driven, it is closed rather than left waiting.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(top); d && d->isVisible())
                    d->reject();
        });
        watchdog.start(30000);
        f.SAveas1Click();
        ASSERT_TRUE(driven);
        EXPECT_EQ(types, (QStringList{"Bitmap (*.bmp)", "JPEG Image (*.jpg)", "PNG Image (*.png)", "GIF Image (*.gif)",
                                      "EMF Image (*.emf)"}));
        EXPECT_EQ(QDir(folder), QDir(pictures.path())) << "opened in " << folder.toStdString();
        const QByteArray written = testsupport::ReadWholeFile(pictures.filePath(c.written));
        EXPECT_TRUE(written.startsWith(c.magic)) << "nothing of that type at " << c.written;
    }
    EXPECT_EQ(QDir(pictures.path()).entryList(QDir::Files).size(), 1 + int(std::size(cases)));
    QDir::setCurrent(old);
}

TEST(CaptureEditing, ClearKeepsTheFileAndScreenViewToggles)
{
    App();
    QTemporaryDir dir;
    WriteJpeg(dir.filePath("a.jpg"), 40, 30, Qt::red);
    Window w;
    TForm1& f = w.form;
    f.LoadPicture(f.ImageAlign1, dir.filePath("a.jpg"));
    f.Clearimage1Click();
    EXPECT_EQ(w.Graphic(), nullptr);
    EXPECT_EQ(f.CurrentFile, dir.filePath("a.jpg"));
    EXPECT_TRUE(f.windowTitle().startsWith(QStringLiteral("Window size:")));
    QTest::keyClick(&f, Qt::Key_Z, Qt::ControlModifier);
    ASSERT_NE(w.Graphic(), nullptr);
    EXPECT_EQ(w.Graphic()->Width(), 40);

    f.Screenview1Click();
    EXPECT_FALSE(f.TntPanel2->isHidden());
    EXPECT_EQ(f.TntPanel2->geometry(), QRect(0, 0, f.ClientWidth(), f.ClientHeight()));
    EXPECT_EQ(f.TntPanel2->palette().color(QPalette::Window), capture::KeyColor());
    f.Screenview1Click();
    EXPECT_TRUE(f.TntPanel2->isHidden());
    EXPECT_EQ(w.Graphic()->Width(), 40);

    // Esc closes the window at once, without a question.
    ASSERT_TRUE(f.DispatchShortcut(Qt::Key_Escape, Qt::NoModifier));
    EXPECT_FALSE(f.isVisible());
    EXPECT_TRUE(w.prompts.asked.isEmpty());
}

TEST(CaptureEditing, CopyOffersFormatsLazilyAndPasteReadsThem)
{
    App();
    Window w;
    TForm1& f = w.form;
    // A large picture goes on the clipboard at once: nothing is converted yet.
    QImage big(6000, 4000, QImage::Format_BGR888);
    big.fill(Qt::darkCyan);
    TBitmap large;
    large.SetImage(big, TPixelFormat::pf24bit);
    w.Show(large);
    // How fast that returns is measured in bench/editing_bench.
    f.Copy1Click();
    const QMimeData* offered = QApplication::clipboard()->mimeData();
    ASSERT_NE(offered, nullptr);
    EXPECT_EQ(offered->formats(), (QStringList{"image/png", "image/bmp"}));

    w.Show(Marked(30, 20));
    f.Copy1Click();
    offered = QApplication::clipboard()->mimeData();
    const QImage png = QImage::fromData(offered->data("image/png"), "PNG");
    ASSERT_EQ(png.size(), QSize(30, 20));
    EXPECT_EQ(png.pixelColor(0, 0), QColor(Qt::red));
    EXPECT_TRUE(offered->data("image/bmp").startsWith("BM"));

    // Paste: text alone does nothing; a PNG offered by another program replaces the
    // picture and empties the file name.
    f.CurrentFile = QStringLiteral("/tmp/a.jpg");
    QApplication::clipboard()->setText(QStringLiteral("just text"));
    f.TntPopupMenu1Popup();
    EXPECT_FALSE(f.Pasteimage1->isEnabled());
    f.Pasteimage1Click();
    EXPECT_EQ(w.Graphic()->Width(), 30);
    EXPECT_EQ(f.CurrentFile, QStringLiteral("/tmp/a.jpg"));

    QImage other(17, 9, QImage::Format_RGB32);
    other.fill(Qt::yellow);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    other.save(&buffer, "PNG");
    auto* data = new QMimeData;
    data->setData("text/plain", "not a picture");
    data->setData("image/x-unknown-kind", "zzz");
    data->setData("image/png", bytes);
    QApplication::clipboard()->setMimeData(data);
    f.TntPopupMenu1Popup();
    EXPECT_TRUE(f.Pasteimage1->isEnabled());
    ASSERT_TRUE(f.DispatchShortcut(Qt::Key_V, Qt::ControlModifier));
    ASSERT_NE(dynamic_cast<TPNGObject*>(w.Graphic()), nullptr);
    EXPECT_EQ(w.Graphic()->Width(), 17);
    EXPECT_TRUE(f.CurrentFile.isEmpty());
    EXPECT_TRUE(f.windowTitle().endsWith(QStringLiteral("[100] "))) << f.windowTitle().toStdString();

    // Data that do not decode: silent, picture kept.
    auto* broken = new QMimeData;
    broken->setData("image/png", "not png at all");
    QApplication::clipboard()->setMimeData(broken);
    f.Pasteimage1Click();
    EXPECT_EQ(w.Graphic()->Width(), 17);
    EXPECT_TRUE(w.prompts.boxes.empty());
}

TEST(CaptureEditing, AKindThatCannotTakeABitmapFailsAfterTheCleanUp)
{
    App();
    Window w;
    TForm1& f = w.form;
    QImage art(40, 30, QImage::Format_ARGB32);
    art.fill(Qt::blue);
    const TMetafile metafile = TMetafile::FromImage(art);
    w.Show(metafile);
    f.ImageAlign1->SetZoom(150);

    // A turn: the picture stays, the caption is still brought up to date.
    f.setWindowTitle(QStringLiteral("stale"));
    EXPECT_THROW(f.Rotateright1Click(), EConvertError);
    ASSERT_NE(dynamic_cast<TMetafile*>(w.Graphic()), nullptr);
    EXPECT_EQ(w.Graphic()->Width(), 40);
    EXPECT_NE(f.windowTitle(), QStringLiteral("stale"));

    // "GO" hides its panel all the same.
    f.Resizeto1Click();
    EXPECT_THROW(f.TntButton1Click(), EConvertError);
    EXPECT_TRUE(f.TntPanel1->isHidden());
    EXPECT_EQ(w.Graphic()->Width(), 40);

    // A capture: the unchanged picture goes to the clipboard in its own format first,
    // then the error; zoom and caption are left as they were.
    QApplication::clipboard()->setText(QStringLiteral("before"));
    EXPECT_THROW(f.Capturewindow1Click(), EConvertError);
    EXPECT_EQ(f.ImageAlign1->Zoom(), 150);
    const QMimeData* offered = QApplication::clipboard()->mimeData();
    ASSERT_NE(offered, nullptr);
    ASSERT_FALSE(offered->formats().isEmpty());
    EXPECT_EQ(offered->formats().first(), QStringLiteral("image/x-emf"));
    EXPECT_EQ(offered->data("image/x-emf"), metafile.Data());
}
