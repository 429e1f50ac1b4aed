// The readme reader on rich text written by other programs and on hostile input.
#include "capture/rtfreader.h"
#include "imaging/errors.h"

#include <QFile>
#include <QGuiApplication>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>
#include <QTextLayout>
#include <QVariant>
#include <gtest/gtest.h>

namespace {
// The application object is built on the first call and shared by all later ones, so a test may
// call this in any order. QGuiApplication keeps references to argc and argv for as long as it
// lives, so both are static here rather than locals that would vanish on return.
QGuiApplication* App()
{
    static int argc = 1;
    static char name[] = "capture_rtf_test";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    return app;
}

// A file that can't be opened is recorded as a failure but doesn't stop the test: the caller gets
// an empty array, so the checks that follow fail too and the message with the name shows the
// cause.
QByteArray Fixture(const char* name)
{
    QFile f(QStringLiteral(TEST_FIXTURES_DIR "/capture_rtf/") + QString::fromLatin1(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

// Holds copies of a fragment's text and format, so the runs can be searched without going back to
// the document's iterators.
struct TextRun {
    QString text;
    QTextCharFormat format;
};

// Every text fragment of the document, in order.
std::vector<TextRun> Runs(const QTextDocument& doc)
{
    std::vector<TextRun> runs;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            runs.push_back({it.fragment().text(), it.fragment().charFormat()});
    return runs;
}

// Gives the first run that contains the text anywhere within it, so a short word can land on an
// earlier, longer run. The pointer goes into the given vector and holds only while that vector
// lives unchanged; null means that no run matched, which callers check before they dereference it.
const TextRun* FindRun(const std::vector<TextRun>& runs, const QString& text)
{
    for (const TextRun& r : runs)
        if (r.text.contains(text))
            return &r;
    return nullptr;
}

// A picture sits in the text as a fragment of its own whose character format is an image format;
// that format carries the display size and the name under which the pixels are stored.
std::vector<QTextImageFormat> Images(const QTextDocument& doc)
{
    std::vector<QTextImageFormat> images;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                images.push_back(it.fragment().charFormat().toImageFormat());
    return images;
}

// Looks up the pixels by the name in the format. A resource that is missing or holds no image
// comes back as a null QImage, which callers can test for.
QImage ImageOf(const QTextDocument& doc, const QTextImageFormat& f)
{
    return doc.resource(QTextDocument::ImageResource, QUrl(f.name())).value<QImage>();
}
} // namespace

// Pandoc's output: \uN with a replacement character, groups per paragraph, a table,
// and PNG and JPEG pictures given in twips.
TEST(CaptureRtf, PandocReadme)
{
    App();
    QTextDocument doc;
    ReadRtf(Fixture("pandoc_readme.rtf"), &doc);
    const QString text = doc.toPlainText();
    EXPECT_TRUE(text.startsWith(QStringLiteral("Viewer keys\n"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Plain text, bold text, italic text and code.")));
    EXPECT_TRUE(text.contains(QString::fromUtf8("Accents: café, naïve, € sign, ünïcödé — and “quotes”.")));
    EXPECT_TRUE(text.contains(QString::fromUtf8("Greek: αβγ, CJK: 漢字, emoji: 😀.")));
    EXPECT_TRUE(text.contains(QStringLiteral("Select folder")));
    EXPECT_TRUE(text.contains(QStringLiteral("1.\tFirst item")));
    EXPECT_FALSE(text.contains(QStringLiteral("Helvetica")));  // the font table is not text
    EXPECT_FALSE(text.contains(QStringLiteral("89504e47")));   // nor is picture data

    const auto runs = Runs(doc);
    const TextRun* heading = FindRun(runs, QStringLiteral("Viewer keys"));
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->format.fontPointSize(), 18.0);
    EXPECT_EQ(heading->format.fontWeight(), QFont::Bold);
    const TextRun* bold = FindRun(runs, QStringLiteral("bold text"));
    ASSERT_NE(bold, nullptr);
    EXPECT_EQ(bold->format.fontWeight(), QFont::Bold);
    const TextRun* italic = FindRun(runs, QStringLiteral("italic text"));
    ASSERT_NE(italic, nullptr);
    EXPECT_TRUE(italic->format.fontItalic());
    // Bold and italic are separate attributes, so a bold state leaking out of its group would show
    // up on this later run.
    EXPECT_NE(italic->format.fontWeight(), QFont::Bold); // the group ended the bold
    const TextRun* code = FindRun(runs, QStringLiteral("code"));
    ASSERT_NE(code, nullptr);
    EXPECT_EQ(code->format.fontFamilies().toStringList(), QStringList{QStringLiteral("Courier")});
    const TextRun* plain = FindRun(runs, QStringLiteral("Plain text"));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->format.fontFamilies().toStringList(), QStringList{QStringLiteral("Helvetica")});

    const auto images = Images(doc);
    ASSERT_EQ(images.size(), 2u);
    for (const QTextImageFormat& f : images) {
        EXPECT_EQ(f.width(), 16.0); // 240 twips
        // A twip is 1/1440 inch, so at 96 pixels per inch 15 twips make one pixel: 160 / 15 is
        // about 10.667. That has no exact binary form, hence the tolerance, while 240 / 15 is
        // exactly 16.
        EXPECT_NEAR(f.height(), 160 / 15.0, 1e-3);
        QImage img = ImageOf(doc, f);
        ASSERT_FALSE(img.isNull());
        // The stored bitmap keeps its own 12 x 8 pixels; the size in twips affects only the
        // format's width and height.
        EXPECT_EQ(img.size(), QSize(12, 8));
        // Red on the left, blue on the right, in both the PNG and the JPEG.
        EXPECT_GT(qRed(img.pixel(1, 4)), 200);
        // JPEG is lossy, so the channels are compared with a threshold instead of an exact colour,
        // one column in from each side.
        EXPECT_GT(qBlue(img.pixel(10, 4)), 200);
    }
}

// LibreOffice's output: \'hh fallbacks after \uN, a font with an alternate name, lists,
// style sheet, page styles with footers, bookmarks, and a PNG beside a metafile copy.
TEST(CaptureRtf, LibreOfficeDocument)
{
    App();
    QTextDocument doc;
    ReadRtf(Fixture("libreoffice_keys.rtf"), &doc);
    const QString text = doc.toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Keys of the viewer"))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Centred lines, bold, italic, and underlined words.")));
    EXPECT_TRUE(text.contains(QString::fromUtf8("Accents: café, € sign, “quotes” — Greek αβγ, CJK 漢字.")));
    EXPECT_FALSE(text.contains(QStringLiteral("Default Page Style")));
    EXPECT_FALSE(text.contains(QStringLiteral("keys-of-the-viewer")));
    EXPECT_FALSE(text.contains(QStringLiteral("PAGE")));
    const auto runs = Runs(doc);
    const TextRun* bold = FindRun(runs, QStringLiteral("bold"));
    ASSERT_NE(bold, nullptr);
    EXPECT_EQ(bold->format.fontWeight(), QFont::Bold);
    const TextRun* heading = FindRun(runs, QStringLiteral("Keys of the viewer"));
    ASSERT_NE(heading, nullptr);
    EXPECT_EQ(heading->format.fontPointSize(), 16.0);
    EXPECT_EQ(heading->format.fontFamilies().toStringList(), QStringList{QStringLiteral("Arial")});
    // Only the PNG: the metafile copy for old readers is skipped.
    const auto images = Images(doc);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(ImageOf(doc, images[0]).size(), QSize(12, 8));
    // 180 twips are 12 pixels, and the scale of 1.33 makes that 15.96 on display, though the
    // bitmap itself stays 12 pixels wide.
    EXPECT_NEAR(images[0].width(), 180 / 15.0 * 1.33, 0.01);
}

TEST(CaptureRtf, FormattingControls)
{
    App();
    QTextDocument doc;
    // The colour table opens with an empty entry, which takes index 0 as the default colour, so
    // \cf1 is red and \cb2 is blue. \deff0 makes Tahoma the font wherever no \f is in force.
    ReadRtf(QByteArray("{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Tahoma;}{\\f1 Courier New;}}"
                       "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
                       "\\pard\\qc\\fs40 Title\\par"
                       "\\pard\\qr\\fs20 \\cf1 red\\cf0  \\ul under\\ulnone  \\i it\\i0  \\b bold\\b0\\par"
                       "\\pard a\\tab b\\line c\\'e9\\'80 d\\{\\}\\\\ \\u8364?x\\uc2\\u8364??y \\emdash\\par"
                       "{\\f1 mono}\\cb2 back\\par}"),
            &doc);
    QTextBlock b = doc.begin();
    EXPECT_EQ(b.text(), QStringLiteral("Title"));
    // The mask drops the vertical and other flags, leaving just the horizontal alignment to
    // compare.
    EXPECT_EQ(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
    b = b.next();
    EXPECT_EQ(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    b = b.next();
    EXPECT_EQ(b.text(), QString::fromUtf8("a\tb\u2028cé€ d{}\\ €x€y —"));
    EXPECT_EQ(b.blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);

    const auto runs = Runs(doc);
    const TextRun* title = FindRun(runs, QStringLiteral("Title"));
    ASSERT_NE(title, nullptr);
    // \fs counts half-points, so \fs40 is 20 points.
    EXPECT_EQ(title->format.fontPointSize(), 20.0);
    const TextRun* red = FindRun(runs, QStringLiteral("red"));
    ASSERT_NE(red, nullptr);
    EXPECT_EQ(red->format.foreground().color(), QColor(255, 0, 0));
    const TextRun* under = FindRun(runs, QStringLiteral("under"));
    ASSERT_NE(under, nullptr);
    EXPECT_TRUE(under->format.fontUnderline());
    // FindRun would return "Title" here, since it contains "it", so this run is matched by its
    // whole text.
    const TextRun* italic = nullptr;
    for (const TextRun& r : runs)
        if (r.text == QStringLiteral("it"))
            italic = &r;
    ASSERT_NE(italic, nullptr);
    EXPECT_TRUE(italic->format.fontItalic());
    EXPECT_FALSE(italic->format.fontUnderline());
    const TextRun* mono = FindRun(runs, QStringLiteral("mono"));
    ASSERT_NE(mono, nullptr);
    EXPECT_EQ(mono->format.fontFamilies().toStringList(), QStringList{QStringLiteral("Courier New")});
    const TextRun* back = FindRun(runs, QStringLiteral("back"));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->format.background().color(), QColor(0, 0, 255));
    // \f1 was set inside a group, so the closing brace brings back the default font.
    EXPECT_EQ(back->format.fontFamilies().toStringList(), QStringList{QStringLiteral("Tahoma")});
}

TEST(CaptureRtf, TabStopsBelongToTheParagraph)
{
    App();
    QTextDocument doc;
    ReadRtf(QByteArray("{\\rtf1\\pard\\tx1500\\tx3000 a\\tab b\\par c\\par\\pard d\\par}"), &doc);
    // Tab stops are given in twips: 1500 / 15 = 100 and 3000 / 15 = 200 pixels.
    const QList<QTextOption::Tab> stops{QTextOption::Tab(100, QTextOption::LeftTab),
                                        QTextOption::Tab(200, QTextOption::LeftTab)};
    QTextBlock b = doc.begin();
    EXPECT_EQ(b.blockFormat().tabPositions(), stops);
    EXPECT_EQ(b.next().blockFormat().tabPositions(), stops) << "kept until the paragraph settings are reset";
    EXPECT_TRUE(b.next().next().blockFormat().tabPositions().isEmpty());
}

// The readme that ships with the program: every entry of its key column starts its text
// at the same place, however long the key.
TEST(CaptureRtf, ShippedReadmeLinesUpItsKeyColumn)
{
    App();
    QFile f(QStringLiteral(TEST_FIXTURES_DIR "/../../capture/orvanecapture.rtf"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QTextDocument doc;
    QFont font(QStringLiteral("Tahoma"));
    // A size in pixels keeps the measured widths independent of the screen's resolution.
    font.setPixelSize(13);
    doc.setDefaultFont(font);
    ReadRtf(f.readAll(), &doc);
    doc.setTextWidth(900);
    doc.size(); // lays the document out
    // The keys are compared exactly, so even a fraction of a pixel between two entries makes a
    // second column.
    QMap<qreal, QStringList> columns; // where the text after the tab starts, and whose
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        const int tab = b.text().indexOf(QChar(u'\t'));
        if (tab < 0)
            continue;
        // Takes the line that holds the character after the first tab, which need not be the
        // paragraph's first line if the text wraps.
        const QTextLine line = b.layout()->lineForTextPosition(tab + 1);
        ASSERT_TRUE(line.isValid());
        // cursorToX counts from the paragraph's layout, so the layout's own position is added to
        // make paragraphs comparable across the document.
        const qreal x = b.layout()->position().x() + line.cursorToX(tab + 1);
        columns[x] << b.text().left(tab);
    }
    ASSERT_GT(columns.size(), 0);
    // The lambda runs only when the check fails, and then lists each start position with the keys
    // found there.
    EXPECT_EQ(columns.size(), 1) << [&] {
        std::string where;
        for (auto it = columns.begin(); it != columns.end(); ++it)
            where += std::to_string(it.key()) + ": " + it.value().join(", ").toStdString() + "\n";
        return where;
    }();
}

TEST(CaptureRtf, HostileInputEndsCleanly)
{
    App();
    struct Case {
        const char* what;
        QByteArray data;
        // Null and empty differ here: a null string skips the text check, while an empty one would
        // demand an empty document.
        QString expected; // plain text, or null when anything goes
    };
    // 200000 nested groups would exhaust the stack of a reader that recursed once per brace. The
    // innermost text is expected to be dropped, yet the closing braces must still be matched up so
    // that " end" lands in the outer group.
    QByteArray deep = "{\\rtf1 start";
    deep += QByteArray(200000, '{') + "hidden" + QByteArray(200000, '}') + " end}";
    QByteArray deepUnclosed = "{\\rtf1 a" + QByteArray(100000, '{') + "b";
    // Cut-off escapes yield no character, so "ab" survives alone. A picture that can't be decoded
    // is left out without losing the text around it. With stray braces, the first one closes the
    // document's group, so " b" lies outside it and is dropped. Input without an RTF header is
    // taken as plain text.
    const Case cases[] = {
        {"deep nesting", deep, QStringLiteral("start end")},
        {"unclosed deep nesting", deepUnclosed, QString()},
        {"truncated escape", "{\\rtf1 ab\\'4", QStringLiteral("ab")},
        {"truncated word", "{\\rtf1 ab\\", QStringLiteral("ab")},
        {"huge parameter", "{\\rtf1 \\fs99999999999999999999 x\\u99999999999999 y}", QString()},
        {"binary past the end", "{\\rtf1 {\\pict\\pngblip\\bin999999 abc}}", QString()},
        {"broken picture", "{\\rtf1 a{\\pict\\pngblip 89504e470d0a1a0a00}b}", QStringLiteral("ab")},
        {"absurd picture size",
         "{\\rtf1 {\\pict\\pngblip 89504e470d0a1a0a0000000d49484452" "7fffffff7fffffff0806000000}z}",
         QStringLiteral("z")},
        {"stray closing braces", "{\\rtf1 a}}}} b", QStringLiteral("a")},
        {"not rich text", "plain words", QStringLiteral("plain words")},
    };
    for (const Case& c : cases) {
        QTextDocument doc;
        // Each case gets a fresh document, so nothing left by one input reaches the next. A throw
        // ends the whole test at that case, and the message names it.
        ASSERT_NO_THROW(ReadRtf(c.data, &doc)) << c.what;
        if (!c.expected.isNull())
            EXPECT_EQ(doc.toPlainText(), c.expected) << c.what;
    }
}

// The failure must arrive as EFOpenError or a type derived from it; another exception, or a quiet
// return with an empty document, fails the test.
TEST(CaptureRtf, MissingFileGivesTheOpenError)
{
    App();
    QTextDocument doc;
    EXPECT_THROW(ReadRtfFile(QStringLiteral("/nonexistent/readme.rtf"), &doc), EFOpenError);
}
