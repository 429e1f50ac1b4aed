/*
 * Checks a reader that shows the bitmap preview carried inside a larger vector document. The
 * helpers paint a small image, strip it to the headerless bitmap form and wrap it in filler bytes,
 * so no sample file is needed. The tests load such documents whole, cut short or altered, and
 * genealogy text under the same extension, then compare pixels or the exact refusal message.
 */
#include "imaging/formats/ged.h"
#include "readerchecks.h"

#include <QBuffer>

using namespace readerchecks;

namespace {

// A Windows bitmap of the image without its 14-byte file header: the form in which a
// document carries its preview.
QByteArray Dib(const QImage& image)
{
    QByteArray bmp;
    QBuffer buffer(&bmp);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "BMP");
    return bmp.mid(14);
}

// Red grows with x and green with y, so a flipped row, a shifted column or swapped channels show
// in the comparison; pixel (4, 2) is (200, 200, 95).
QImage Sample(QImage::Format format)
{
    QImage img(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            img.setPixel(x, y, qRgb(x * 50, y * 100, 255 - x * 40));
    return format == QImage::Format_Indexed8 ? img.convertToFormat(format, Qt::ThresholdDither) : img.convertToFormat(format);
}

// A document: some leading header bytes, the preview, then vector data.
QByteArray Document(const QByteArray& preview)
{
    // 17 bytes of text and 47 of filler put the preview at offset 64, which the cut in
    // FilesWithoutAUsablePreviewAreRefused counts on.
    QByteArray head("A&L GED document\x1a", 17);
    head.append(QByteArray(47, '\x07'));
    return head + preview + QByteArray(300, '\x5a');
}

} // namespace

TEST(GedTest, ReadsTheBitmapPreview)
{
    for (auto format : {QImage::Format_RGB888, QImage::Format_Indexed8, QImage::Format_RGB32}) {
        SCOPED_TRACE(int(format));
        const QImage source = Sample(format);
        TGEDGraphic g;
        g.LoadFromBytes(Document(Dib(source)));
        ASSERT_EQ(g.Width(), 5);
        ASSERT_EQ(g.Height(), 3);
        EXPECT_EQ(testsupport::MaxChannelDifference(g.Image().convertToFormat(QImage::Format_RGB32),
                                                    source.convertToFormat(QImage::Format_RGB32)),
                  0);
    }
}

TEST(GedTest, GenealogyFilesAreRefused)
{
    // The literals are split after the byte-order marks because the hex escape would swallow the 0
    // that follows. The UTF-16 text holds NUL bytes, so its length, 2 + 14, is given.
    const QByteArray gedcoms[] = {
        QByteArray("0 HEAD\r\n1 SOUR PAF\r\n1 GEDC\r\n2 VERS 5.5\r\n0 @I1@ INDI\r\n0 TRLR\r\n"),
        QByteArray("\xEF\xBB\xBF" "0 HEAD\n1 CHAR UTF-8\n0 TRLR\n"),
        QByteArray("\xFF\xFE" "0\0 \0H\0E\0A\0D\0\n\0", 16),
    };
    for (const auto& text : gedcoms) {
        TGEDGraphic g;
        try {
            g.LoadFromBytes(text);
            ADD_FAILURE() << "a genealogy file was read";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), QString("This .ged file is a GEDCOM genealogy file, not a picture"));
        }
        EXPECT_TRUE(g.Empty());
    }
}

TEST(GedTest, FilesWithoutAUsablePreviewAreRefused)
{
    QByteArray preview = Dib(Sample(QImage::Format_RGB888));
    QByteArray badPlanes = preview;
    // Offset 12 of the bitmap header is the plane count, which must be 1.
    badPlanes[12] = 2;
    const QByteArray files[] = {
        QByteArray(),
        QByteArray(500, '\0'),
        Document(preview).left(64 + preview.size() - 3), // pixels cut short by the file's end
        Document(badPlanes),
    };
    for (const auto& f : files) {
        TGEDGraphic g;
        try {
            g.LoadFromBytes(f);
            ADD_FAILURE() << "read without error";
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), QString("Arts & Letters picture: no bitmap preview found"));
        }
    }
}

TEST(GedTest, DamagedFilesNeverCrash)
{
    CheckDamagedCopies<TGEDGraphic>(Document(Dib(Sample(QImage::Format_Indexed8))));
}

TEST(GedTest, WritingIsRefused)
{
    CheckWriteRefused<TGEDGraphic>(Document(Dib(Sample(QImage::Format_RGB888))),
                                   "Writing Arts & Letters GED files is not supported");
}
