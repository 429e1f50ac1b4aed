// Reading pictures ahead on other threads: what is handed over draws exactly as a picture
// read on the spot, and a file that changed, vanished or does not decode is never handed
// over, so the caller reads it itself and sees the change or the error.
#include "imaging/bitmap.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/webp.h"
#include "imaging/prefetch.h"
#include "imaging/previewgraphic.h"
#include "testsupport.h"

#include <QFile>
#include <QPainter>
#include <QTemporaryDir>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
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

namespace {
// A reading long enough to be stepped past: it passes a checkpoint every few milliseconds
// (as the WebP reader does between the pieces it decodes), counting them, and would take
// ten seconds to the end.
class TLongJpeg : public TJPEGImage {
public:
    explicit TLongJpeg(std::shared_ptr<std::atomic<int>> passed) : passed_(std::move(passed)) {}

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override
    {
        for (int i = 0; i < 2000; ++i) {
            TPicturePrefetch::Checkpoint(i / 2000.0);
            ++*passed_;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        TJPEGImage::ReadData(data, fileName);
    }

private:
    std::shared_ptr<std::atomic<int>> passed_;
};

bool WaitUntil(const std::function<bool()>& done)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
} // namespace

// The picture under the user's press gets the processor first: readings ahead wait at
// their checkpoints while a hold lives, and a reading the user stepped past stops at its
// next one, leaving the thread to the next file.
TEST(Prefetch, HeldReadingsWaitAndDroppedOnesStopPartWay)
{
    QTemporaryDir dir;
    const QString longName = dir.filePath("long.jpg"), next = dir.filePath("next.jpg");
    WriteJpeg(longName, 200, 150, 1);
    WriteJpeg(next, 200, 150, 2);
    EndedLog ended;
    TPicturePrefetch prefetch(1);
    prefetch.OnReadingEnded = [&](const QString& name) { ended.Add(name); };
    auto passed = std::make_shared<std::atomic<int>>(0);
    std::vector<TPicturePrefetch::Request> r;
    r.emplace_back(longName, std::make_unique<TLongJpeg>(passed));
    prefetch.Want(std::move(r), Fixed(QSize(100, 75)));
    ASSERT_TRUE(WaitUntil([&] { return *passed > 0; }));
    {
        TPicturePrefetch::Hold hold(prefetch);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int atHold = *passed;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(*passed, atHold) << "the reading went on under the hold";
    }
    const int released = *passed;
    ASSERT_TRUE(WaitUntil([&] { return *passed > released; })) << "the reading did not resume";
    // Its progress as its checkpoints tell, for a viewer choosing between waiting and a stand-in.
    const double progress = prefetch.Progress(longName);
    EXPECT_GT(progress, 0.0);
    EXPECT_LT(progress, 0.5);
    EXPECT_EQ(prefetch.Progress(next), 0.0);

    // Stepped past: the one thread is free for the next file within moments, not seconds.
    prefetch.Drop(longName);
    const auto dropped = std::chrono::steady_clock::now();
    prefetch.Want(Requests({next}), Fixed(QSize(100, 75)));
    ASSERT_TRUE(ended.WaitFor(next));
    EXPECT_LT(std::chrono::steady_clock::now() - dropped, std::chrono::seconds(3));
    const int stopped = *passed;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(*passed, stopped);
    {
        std::lock_guard lock(ended.mutex);
        EXPECT_FALSE(ended.names.contains(longName));
    }
    EXPECT_TRUE(prefetch.Take(next, false));
    EXPECT_FALSE(prefetch.Take(longName));
}

// A hold does not stall a reading the holder itself waits for.
TEST(Prefetch, ATakeUnderAHoldGetsTheReading)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("a.jpg");
    WriteJpeg(name, 200, 150, 5);
    TPicturePrefetch prefetch(1);
    auto passed = std::make_shared<std::atomic<int>>(0);
    class TShortJpeg : public TJPEGImage {
    public:
        explicit TShortJpeg(std::shared_ptr<std::atomic<int>> s) : started(std::move(s)) {}
        std::shared_ptr<std::atomic<int>> started;

    protected:
        void ReadData(const QByteArray& data, const QString& fileName) override
        {
            ++*started;
            TPicturePrefetch::Checkpoint(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            TPicturePrefetch::Checkpoint(0.5);
            TJPEGImage::ReadData(data, fileName);
        }
    };
    std::vector<TPicturePrefetch::Request> r;
    r.emplace_back(name, std::make_unique<TShortJpeg>(passed));
    prefetch.Want(std::move(r), Fixed(QSize(100, 75)));
    ASSERT_TRUE(WaitUntil([&] { return *passed > 0; }));
    TPicturePrefetch::Hold hold(prefetch);
    auto taken = std::async(std::launch::async, [&] { return prefetch.Take(name); });
    ASSERT_EQ(taken.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the hold stalled the Take";
    EXPECT_TRUE(taken.get());
}

// With the key held, the pictures ahead are made as their quick stand-ins: the same as one
// made on the spot, handed over as a stand-in only, and never reported as a full reading.
TEST(Prefetch, StandInsAreMadeAheadAndHandedOverAsSuch)
{
    const QString name = testsupport::GeneratedSamplesDir() + QStringLiteral("/standin/p3-orientation-6.webp");
    if (!QFile::exists(name))
        GTEST_SKIP() << "no generated standin/ WebP (make_samples.py needs Pillow with WebP)";
    const auto drawn = [](int w, int h) { return QSize(w / 4, h / 4); };
    EndedLog ended;
    TPicturePrefetch prefetch(1);
    prefetch.OnReadingEnded = [&](const QString& n) { ended.Add(n); };
    std::vector<TPicturePrefetch::Request> standIns, full;
    standIns.emplace_back(name, std::make_unique<TWebPGraphic>());
    full.emplace_back(name, std::make_unique<TWebPGraphic>());
    // The stand-in first, then the full picture of the same file.
    prefetch.Want(std::move(full), drawn, std::move(standIns));
    ASSERT_TRUE(ended.WaitFor(name));
    std::unique_ptr<TGraphic> quick = prefetch.Take(name, true, true);
    ASSERT_TRUE(quick);
    ASSERT_TRUE(quick->InheritsFrom(TPreviewGraphic::StaticClass()));
    const std::unique_ptr<TGraphic> now = TWebPGraphic().QuickPreview(testsupport::ReadWholeFile(name), drawn);
    ASSERT_TRUE(now);
    EXPECT_EQ(static_cast<const TPreviewGraphic&>(*quick).Image(), static_cast<const TPreviewGraphic&>(*now).Image());
    std::unique_ptr<TGraphic> whole = prefetch.Take(name, true);
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->ClassType(), TWebPGraphic::StaticClass());
    EXPECT_FALSE(prefetch.Take(name, true, true));
    std::lock_guard lock(ended.mutex);
    EXPECT_EQ(ended.names, QStringList{name});
}
