#include "imaging/prefetch.h"

#include "imaging/errors.h"
#include "imaging/system.h"

#include <QFile>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <new>
#include <system_error>

TPicturePrefetch::TPicturePrefetch(int threads)
{
    for (int i = 0; i < std::max(1, threads); ++i)
        workers_.emplace_back([this] { Run(); });
}

TPicturePrefetch::~TPicturePrefetch()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& worker : workers_)
        worker.join();
}

bool TPicturePrefetch::IdentityOf(const QString& fileName, Identity& identity)
{
    std::error_code error;
    const std::filesystem::path path = NativePath(fileName);
    if (!std::filesystem::is_regular_file(path, error))
        return false;
    const auto size = std::filesystem::file_size(path, error);
    if (error)
        return false;
    const auto modified = std::filesystem::last_write_time(path, error);
    if (error)
        return false;
    identity.size = int64_t(size);
    identity.modified = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch()).count();
    return true;
}

void TPicturePrefetch::Want(std::vector<Request> requests, const DrawnSize& drawnSize, std::vector<Request> standIns)
{
    std::list<std::shared_ptr<Job>> dropped;
    {
        std::lock_guard lock(mutex_);
        std::list<std::shared_ptr<Job>> wanted;
        auto add = [&](Request& request, bool standIn) {
            if (request.first.isEmpty() || !request.second)
                return;
            auto same = std::find_if(jobs_.begin(), jobs_.end(), [&](const std::shared_ptr<Job>& job) {
                return job->name == request.first && job->standIn == standIn;
            });
            if (same != jobs_.end()) {
                wanted.splice(wanted.end(), jobs_, same);
                return;
            }
            auto job = std::make_shared<Job>();
            job->name = request.first;
            job->picture = std::move(request.second);
            job->drawnSize = drawnSize;
            job->standIn = standIn;
            wanted.push_back(std::move(job));
        };
        for (Request& request : standIns)
            add(request, true);
        for (Request& request : requests)
            add(request, false);
        for (auto& job : jobs_)
            job->dropped = true;
        dropped.swap(jobs_);
        jobs_.swap(wanted);
    }
    wake_.notify_all();
    // Pictures already read are freed here, outside the lock.
}

void TPicturePrefetch::Clear() { Want({}, nullptr); }

void TPicturePrefetch::Drop(const QString& fileName)
{
    std::shared_ptr<Job> dropped;
    {
        std::lock_guard lock(mutex_);
        auto found = std::find_if(jobs_.begin(), jobs_.end(), [&](const std::shared_ptr<Job>& job) {
            return job->name == fileName && !job->standIn;
        });
        if (found == jobs_.end())
            return;
        dropped = *found;
        dropped->dropped = true;
        jobs_.erase(found);
    }
    wake_.notify_all();
}

thread_local TPicturePrefetch* TPicturePrefetch::readingOwner_ = nullptr;
thread_local TPicturePrefetch::Job* TPicturePrefetch::readingJob_ = nullptr;

namespace {
class EReadingAbandoned : public Exception {
public:
    EReadingAbandoned() : Exception(QStringLiteral("The reading ahead is no longer wanted")) {}
};
} // namespace

TPicturePrefetch::Hold::Hold(TPicturePrefetch& owner) : owner_(owner)
{
    std::lock_guard lock(owner_.mutex_);
    ++owner_.holds_;
}

TPicturePrefetch::Hold::~Hold()
{
    {
        std::lock_guard lock(owner_.mutex_);
        --owner_.holds_;
    }
    owner_.wake_.notify_all();
}

void TPicturePrefetch::Checkpoint(double done)
{
    TPicturePrefetch* owner = readingOwner_;
    Job* job = readingJob_;
    if (!owner)
        return;
    job->done = done;
    std::unique_lock lock(owner->mutex_);
    owner->wake_.wait(lock, [&] { return owner->holds_ == 0 || job->awaited || owner->stopping_ || job->dropped; });
    if (job->dropped || owner->stopping_)
        throw EReadingAbandoned();
}

void TPicturePrefetch::WaitUntilIdle()
{
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] {
        return std::none_of(jobs_.begin(), jobs_.end(), [](const std::shared_ptr<Job>& job) {
            return job->state == State::Waiting || job->state == State::Running;
        });
    });
}

double TPicturePrefetch::Progress(const QString& fileName)
{
    std::lock_guard lock(mutex_);
    for (const auto& job : jobs_)
        if (job->name == fileName && !job->standIn)
            return job->state == State::Ready ? 1.0 : job->state == State::Running ? double(job->done) : 0.0;
    return 0;
}

std::unique_ptr<TGraphic> TPicturePrefetch::Take(const QString& fileName, bool waitWhileReading, bool standIn)
{
    std::shared_ptr<Job> job;
    {
        std::unique_lock lock(mutex_);
        auto found = std::find_if(jobs_.begin(), jobs_.end(), [&](const std::shared_ptr<Job>& j) {
            return j->name == fileName && j->standIn == standIn;
        });
        if (found == jobs_.end())
            return nullptr;
        job = *found;
        if (!waitWhileReading && job->state == State::Running)
            return nullptr;
        job->awaited = true;
        wake_.notify_all();
        jobs_.erase(found);
        if (job->state == State::Waiting) {
            // Not started: the caller reads it as quickly as a thread would.
            job->dropped = true;
            return nullptr;
        }
        wake_.wait(lock, [&] { return job->state != State::Running; });
        if (job->state != State::Ready)
            return nullptr;
    }
    // The caller's own read would fail or see other bytes: let it.
    Identity now;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || !IdentityOf(fileName, now) || !(now == job->identity))
        return nullptr;
    return std::move(job->picture);
}

bool TPicturePrefetch::Read(Job& job)
{
    Identity before, after;
    readingOwner_ = this;
    readingJob_ = &job;
    struct Done {
        ~Done() { readingOwner_ = nullptr, readingJob_ = nullptr; }
    } done;
    try {
        if (!IdentityOf(job.name, before) || before.size > maxFileBytes)
            return false;
        if (job.standIn) {
            std::unique_ptr<TGraphic> quick = job.picture->QuickPreview(ReadWholeFile(job.name), job.drawnSize);
            if (!quick)
                return false;
            job.picture = std::move(quick);
        } else {
            job.picture->LoadFromBytes(ReadWholeFile(job.name), job.name);
            if (job.drawnSize)
                job.picture->PrepareDraw(job.drawnSize(job.picture->Width(), job.picture->Height()));
        }
        if (!IdentityOf(job.name, after) || !(after == before))
            return false;
        job.identity = before;
        return true;
    } catch (const Exception&) {
        // The viewer reads the file itself and reports what is wrong with it.
    } catch (const std::bad_alloc&) {
    }
    return false;
}

void TPicturePrefetch::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        std::shared_ptr<Job> job;
        wake_.wait(lock, [&] {
            if (stopping_)
                return true;
            for (auto& j : jobs_) {
                if (j->state == State::Waiting) {
                    job = j;
                    return true;
                }
            }
            return false;
        });
        if (stopping_)
            return;
        job->state = State::Running;
        lock.unlock();
        const bool ok = Read(*job);
        if (!ok || job->dropped)
            job->picture.reset(); // freed outside the lock
        lock.lock();
        job->state = ok ? State::Ready : State::Failed;
        wake_.notify_all();
        if (OnReadingEnded && !job->dropped && !job->standIn) {
            const QString name = job->name;
            lock.unlock();
            OnReadingEnded(name);
            lock.lock();
        }
    }
}
