#include "imaging/formats/frameplayer.h"

TFramePlayer::TFramePlayer(std::function<bool()> advance, std::function<int()> wait)
    : advance_(std::move(advance)), wait_(std::move(wait))
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this]() {
        if (!advance_())
            return;
        Schedule();
        // Last: the viewer may replace (and so destroy) the picture while repainting.
        std::function<void()> notify = frameChanged_;
        if (notify)
            notify();
    });
}

void TFramePlayer::Start(std::function<void()> frameChanged)
{
    frameChanged_ = std::move(frameChanged);
    active_ = true;
    Schedule();
}

void TFramePlayer::Stop()
{
    active_ = false;
    timer_.stop();
    frameChanged_ = nullptr;
}

void TFramePlayer::Update()
{
    if (!active_)
        return;
    if (wait_() < 0)
        timer_.stop();
    else if (!timer_.isActive())
        Schedule();
}

void TFramePlayer::Schedule()
{
    const int ms = active_ ? wait_() : -1;
    if (ms < 0)
        timer_.stop();
    else
        timer_.start(ms);
}
