#pragma once
// Reads and prepares the pictures a viewer is likely to show next, on threads of their own,
// so that stepping to one costs only the painting. With the key held down the files are
// read two at a time, one a core; kinds with a quick stand-in have their stand-ins made
// ahead instead, and a reading the user pressed past stops part way.
#include "imaging/graphic.h"

#include <QSize>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class TPicturePrefetch {
public:
    // The device pixels the picture will be drawn on, from its own width and height;
    // called on a prefetch thread, so it must not touch widgets.
    using DrawnSize = std::function<QSize(int width, int height)>;
    // A file name and a new, empty graphic of the kind chosen for it.
    using Request = std::pair<QString, std::unique_ptr<TGraphic>>;

    explicit TPicturePrefetch(int threads = 2);
    ~TPicturePrefetch();
    TPicturePrefetch(const TPicturePrefetch&) = delete;
    TPicturePrefetch& operator=(const TPicturePrefetch&) = delete;

    // The files wanted next, most wanted first: each is read into its graphic and
    // prepared for drawing at drawnSize's answer. Files already read or being read stay;
    // anything else held or waiting is dropped. Files larger than maxFileBytes are skipped.
    // standIns come before them all and are made as their kind's quick stand-ins only
    // (TGraphic::QuickPreview), for a key held down.
    void Want(std::vector<Request> requests, const DrawnSize& drawnSize, std::vector<Request> standIns = {});
    // The picture read from fileName, when its reading succeeded and the file can still
    // be opened and is unchanged since; waits while it is being read unless told not to,
    // when a reading in progress goes on and stays wanted. Otherwise nullptr, and the caller
    // reads the file itself. The other files stay wanted.
    // With standIn, the stand-in made for fileName instead.
    std::unique_ptr<TGraphic> Take(const QString& fileName, bool waitWhileReading = true, bool standIn = false);
    // Called on a prefetch thread with the file name each time a full reading ends, well or not:
    // the owner may then Take it without waiting. Set before the first Want.
    std::function<void(const QString& fileName)> OnReadingEnded;
    // Drops fileName's full reading, held, waiting or running (which stops at its next
    // Checkpoint, or finishes unseen).
    void Drop(const QString& fileName);
    // Drops everything held or waiting; readings running finish unseen.
    void Clear();
    // Waits until no file is waiting or being read.
    void WaitUntilIdle();

    // While one lives, readings wait at their next Checkpoint: the picture under the user's
    // press gets the processor first. Made and ended on the owner's thread.
    class Hold {
    public:
        explicit Hold(TPicturePrefetch& owner);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        TPicturePrefetch& owner_;
    };

    // For decodes long enough to matter, between their pieces, with the share of the work
    // done (0 to 1): on a prefetch thread, throws once the reading is no longer wanted and
    // waits while a Hold lives. Elsewhere nothing.
    static void Checkpoint(double done);
    // The share of fileName's full reading done, as its last Checkpoint told: 1 when read,
    // 0 when not begun, not wanted or not telling.
    double Progress(const QString& fileName);

    static constexpr int64_t maxFileBytes = int64_t(256) << 20;

private:
    struct Identity {
        int64_t size = -1;
        int64_t modified = 0; // nanoseconds
        bool operator==(const Identity&) const = default;
    };
    enum class State { Waiting, Running, Ready, Failed };
    struct Job {
        QString name;
        std::unique_ptr<TGraphic> picture;
        DrawnSize drawnSize;
        State state = State::Waiting;
        std::atomic<bool> dropped = false;
        bool awaited = false; // a Take waits for it: never held
        bool standIn = false;
        std::atomic<double> done = 0;
        Identity identity;
    };
    static bool IdentityOf(const QString& fileName, Identity& identity);
    bool Read(Job& job);
    // The reading this thread is doing, for Checkpoint; null elsewhere.
    static thread_local TPicturePrefetch* readingOwner_;
    static thread_local Job* readingJob_;
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    int holds_ = 0;
    std::list<std::shared_ptr<Job>> jobs_; // most wanted first
    std::vector<std::thread> workers_;
};
