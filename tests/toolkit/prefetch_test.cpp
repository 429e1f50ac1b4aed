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
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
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

namespace {
// A JPEG whose reading says it started and then waits until the test lets it go.
class TGatedJpeg : public TJPEGImage {
public:
    TGatedJpeg(std::shared_ptr<std::promise<void>> started, std::shared_future<void> gate)
        : started_(std::move(started)), gate_(std::move(gate)) {}

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override
    {
        started_->set_value();
        gate_.wait();
        TJPEGImage::ReadData(data, fileName);
    }

private:
    std::shared_ptr<std::promise<void>> started_;
    std::shared_future<void> gate_;
};

// The names OnReadingEnded reported, waited for across threads.
struct EndedLog {
    std::mutex mutex;
    std::condition_variable changed;
    QStringList names;
    void Add(const QString& name)
    {
        std::lock_guard lock(mutex);
        names << name;
        changed.notify_all();
    }
    bool WaitFor(const QString& name)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return names.contains(name); });
    }
};
} // namespace

// A viewer showing a quick stand-in must not block on a reading in progress: it asks
// without waiting, the reading goes on, and its end is reported so the picture can be
// taken then. Failed readings are reported too (the viewer then reads the file itself);
// dropped ones are not.
TEST(Prefetch, AReadingInProgressCanBeLeftRunningAndIsReportedWhenItEnds)
{
    QTemporaryDir dir;
    const QString slow = dir.filePath("slow.jpg"), broken = dir.filePath("broken.jpg"), other = dir.filePath("other.jpg");
    WriteJpeg(slow, 400, 300, 3);
    WriteJpeg(other, 400, 300, 4);
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("\xFF\xD8\xFF\xE0 not really a JPEG");
    }
    EndedLog ended;
    TPicturePrefetch prefetch(1);
    prefetch.OnReadingEnded = [&](const QString& name) { ended.Add(name); };

    auto started = std::make_shared<std::promise<void>>();
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::vector<TPicturePrefetch::Request> r;
    r.emplace_back(slow, std::make_unique<TGatedJpeg>(started, open));
    prefetch.Want(std::move(r), Fixed(QSize(200, 150)));
    started->get_future().wait();

    // Asked without waiting while it runs: nothing yet, and no wait for the gate.
    auto asked = std::async(std::launch::async, [&] { return prefetch.Take(slow, false); });
    const bool answered = asked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    gate.set_value();
    ASSERT_TRUE(answered) << "Take waited for the reading";
    EXPECT_FALSE(asked.get());
    // The reading was kept, and its end is reported; then it is handed over once.
    ASSERT_TRUE(ended.WaitFor(slow));
    std::unique_ptr<TGraphic> taken = prefetch.Take(slow, false);
    ASSERT_TRUE(taken);
    TJPEGImage now;
    now.LoadFromFile(slow);
    EXPECT_EQ(Drawn(*taken, QSize(200, 150)), Drawn(now, QSize(200, 150)));
    EXPECT_FALSE(prefetch.Take(slow, false));

    // A broken file's reading ends too; nothing is handed over.
    prefetch.Want(Requests({broken}), Fixed(QSize(100, 75)));
    ASSERT_TRUE(ended.WaitFor(broken));
    EXPECT_FALSE(prefetch.Take(broken, false));

    // A reading dropped while it runs is not reported.
    auto started2 = std::make_shared<std::promise<void>>();
    std::promise<void> gate2;
    std::vector<TPicturePrefetch::Request> r2;
    r2.emplace_back(other, std::make_unique<TGatedJpeg>(started2, gate2.get_future().share()));
    prefetch.Want(std::move(r2), Fixed(QSize(100, 75)));
    started2->get_future().wait();
    prefetch.Clear();
    gate2.set_value();
    {
        std::lock_guard lock(ended.mutex);
        ended.names.clear();
    }
    // One thread: this reading starts only after the dropped one ended.
    prefetch.Want(Requests({slow}), Fixed(QSize(100, 75)));
    ASSERT_TRUE(ended.WaitFor(slow));
    std::lock_guard lock(ended.mutex);
    EXPECT_FALSE(ended.names.contains(other));
}
