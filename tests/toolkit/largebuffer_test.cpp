#include "imaging/errors.h"
#include "imaging/graphic.h"
#include "imaging/largebuffer.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

// Large images live in our own buffers: they must look exactly like Qt's own, rows and all,
// and writing to them must not copy.
TEST(LargeBuffer, ImagesMatchQtsOwnLayoutAndStayWritableInPlace)
{
    const QImage::Format formats[] = {QImage::Format_Mono, QImage::Format_Indexed8, QImage::Format_RGB555,
                                      QImage::Format_BGR888, QImage::Format_ARGB32};
    const int widths[] = {1, 3, 2001, 4099};
    for (QImage::Format f : formats) {
        for (int w : widths) {
            const int h = 4300; // large enough for huge pages at every width above
            QImage ours = NewLargeImage(w, h, f);
            QImage qts(w, h, f);
            ASSERT_FALSE(ours.isNull());
            EXPECT_EQ(ours.size(), qts.size());
            EXPECT_EQ(ours.format(), f);
            EXPECT_EQ(ours.bytesPerLine(), qts.bytesPerLine()) << "format " << f << " width " << w;
            EXPECT_EQ(ours.sizeInBytes(), qts.sizeInBytes());
            const uchar* before = ours.constBits();
            ours.bits()[0] = 0x5A;
            ours.scanLine(h - 1)[ours.bytesPerLine() - 1] = 0xA5;
            EXPECT_EQ(ours.constBits(), before) << "writing detached the image";
            QImage copy = ours; // shared, then detached on write like any QImage
            copy.bits()[0] = 1;
            EXPECT_EQ(ours.constBits()[0], 0x5A);
            EXPECT_EQ(copy.constScanLine(h - 1)[copy.bytesPerLine() - 1], 0xA5);
        }
    }
    EXPECT_TRUE(NewLargeImage(0, 10, QImage::Format_ARGB32).isNull());
    EXPECT_EQ(NewLargeImage(3, 2, QImage::Format_ARGB32).size(), QSize(3, 2));
}

TEST(LargeBuffer, WholeFilesReadExactlyAtEverySize)
{
    QTemporaryDir dir;
    for (qsizetype size : {qsizetype(0), qsizetype(1), qsizetype(4095), qsizetype(5 << 20) + 17}) {
        QByteArray content(size, Qt::Uninitialized);
        for (qsizetype i = 0; i < size; ++i)
            content[i] = char(QRandomGenerator::global()->generate());
        const QString path = dir.filePath(QStringLiteral("f%1").arg(size));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        EXPECT_EQ(ReadWholeFile(path), content) << size;
    }
    // Files whose size the system reports as 0 but which have content.
    EXPECT_TRUE(ReadWholeFile(QStringLiteral("/proc/self/status")).contains("Name:"));
    EXPECT_THROW(ReadWholeFile(dir.filePath("missing")), EFOpenError);
}

// A released large buffer serves the next image of the same size, and goes back to the
// system after a short while when nothing asks for it.
TEST(LargeBuffer, ReleasedBuffersAreReusedThenGivenBack)
{
    const uchar* first = nullptr;
    {
        QImage a = NewLargeImage(3000, 2000, QImage::Format_ARGB32);
        ASSERT_FALSE(a.isNull());
        first = a.constBits();
    }
    EXPECT_GE(RecycledLargeBufferBytes(), size_t(3000) * 2000 * 4);
    {
        QImage turned = NewLargeImage(2000, 3000, QImage::Format_ARGB32); // same bytes
        EXPECT_EQ(turned.constBits(), first);
        QImage other = NewLargeImage(1000, 2000, QImage::Format_ARGB32);
        EXPECT_NE(other.constBits(), first);
    }
    EXPECT_GT(RecycledLargeBufferBytes(), 0u);
    for (int i = 0; i < 40 && RecycledLargeBufferBytes() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(RecycledLargeBufferBytes(), 0u);
}
