// Reading pictures ahead on other threads: what is handed over draws exactly as a picture
// read on the spot, and a file that changed, vanished or does not decode is never handed
// over, so the caller reads it itself and sees the change or the error.
#include "imaging/bitmap.h"
#include "imaging/formats/jpeg.h"
#include "imaging/prefetch.h"
#include "testsupport.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>

namespace {

void WriteJpeg(const QString& path, int w, int h, int seed)
{
    TBitmap bmp;
    bmp.SetPixelFormat(TPixelFormat::pf24bit);
    bmp.SetSize(w, h);
    for (int y = 0; y < h; ++y) {
        uchar* row = bmp.ScanLine(y);
        for (int x = 0; x < w; ++x) {
            row[3 * x] = uchar(128 + 100 * std::sin((x + seed) * 0.05));
            row[3 * x + 1] = uchar((x + y + seed) * 255 / (w + h + seed));
            row[3 * x + 2] = uchar(x < w / 2 ? 60 : 200);
        }
    }
    SaveAsJPEG(&bmp, path);
}

QImage Drawn(const TGraphic& graphic, QSize size)
{
    QImage out(size, QImage::Format_RGB32);
    out.fill(Qt::black);
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    graphic.Draw(p, QRectF(QPointF(0, 0), QSizeF(size)));
    return out;
}

TPicturePrefetch::DrawnSize Fixed(QSize size)
{
    return [size](int, int) { return size; };
}

std::vector<TPicturePrefetch::Request> Requests(const QStringList& names)
{
    std::vector<TPicturePrefetch::Request> r;
    for (const QString& n : names)
        r.emplace_back(n, std::make_unique<TJPEGImage>());
    return r;
}

} // namespace

TEST(Prefetch, HandsOverPicturesThatDrawAsIfReadNow)
{
    QTemporaryDir dir;
    const QString a = dir.filePath("a.jpg"), b = dir.filePath("b.jpg");
    WriteJpeg(a, 1600, 1200, 0);
    WriteJpeg(b, 1200, 1600, 7);
    TPicturePrefetch prefetch;
    // Drawn sizes from full size down past every reduction, and one not reduced at all.
    for (QSize size : {QSize(1600, 1200), QSize(640, 480), QSize(333, 250), QSize(150, 113)}) {
        prefetch.Want(Requests({a, b}), Fixed(size));
        prefetch.WaitUntilIdle();
        for (const QString& name : {b, a}) {
            std::unique_ptr<TGraphic> ahead = prefetch.Take(name);
            ASSERT_TRUE(ahead) << name.toStdString() << " at " << size.width();
            TJPEGImage now;
            now.LoadFromFile(name);
            EXPECT_EQ(ahead->Width(), now.Width());
            EXPECT_EQ(ahead->Height(), now.Height());
            // The work is already done: nothing more is decoded for this size...
            const qint64 held = static_cast<TJPEGImage&>(*ahead).HeldPixelBytes();
            EXPECT_GT(held, 0);
            const QImage drawnAhead = Drawn(*ahead, size);
            EXPECT_EQ(static_cast<TJPEGImage&>(*ahead).HeldPixelBytes(), held);
            // ...and the result is the same pixels.
            EXPECT_EQ(drawnAhead, Drawn(now, size)) << name.toStdString() << " at " << size.width();
            // Taken once only.
            EXPECT_FALSE(prefetch.Take(name));
        }
    }
}

TEST(Prefetch, NeverHandsOverStaleOrBrokenFiles)
{
    QTemporaryDir dir;
    const QString changed = dir.filePath("changed.jpg"), gone = dir.filePath("gone.jpg"),
                  broken = dir.filePath("broken.jpg"), kept = dir.filePath("kept.jpg"),
                  missing = dir.filePath("missing.jpg");
    for (const QString& n : {changed, gone, kept})
        WriteJpeg(n, 300, 200, 1);
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\xFF\xD8\xFF\xE0 not really a JPEG");
    }
    TPicturePrefetch prefetch;
    prefetch.Want(Requests({changed, gone, broken, kept, missing}), Fixed(QSize(100, 67)));
    prefetch.WaitUntilIdle();

    // Rewritten after it was read: same size on disk, other time.
    {
        const auto path = std::filesystem::path(changed.toStdString());
        const auto when = std::filesystem::last_write_time(path);
        WriteJpeg(changed, 300, 200, 1);
        std::filesystem::last_write_time(path, when + std::chrono::seconds(5));
    }
    ASSERT_TRUE(QFile::remove(gone));
    EXPECT_FALSE(prefetch.Take(changed));
    EXPECT_FALSE(prefetch.Take(gone));
    EXPECT_FALSE(prefetch.Take(broken));
    EXPECT_FALSE(prefetch.Take(missing));
    EXPECT_FALSE(prefetch.Take(dir.filePath("never-asked.jpg")));
    // Asking for other files drops what was read for this one.
    prefetch.Want(Requests({changed}), Fixed(QSize(100, 67)));
    prefetch.WaitUntilIdle();
    EXPECT_FALSE(prefetch.Take(kept));
    EXPECT_TRUE(prefetch.Take(changed));
    prefetch.Want(Requests({kept}), Fixed(QSize(100, 67)));
    prefetch.WaitUntilIdle();
    prefetch.Clear();
    EXPECT_FALSE(prefetch.Take(kept));
}
