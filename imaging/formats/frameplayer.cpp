/*
 * Plays an animation with one single-shot timer that is armed afresh for each frame, so every wait
 * uses the delay the picture gives at that moment. A negative wait leaves the timer stopped until
 * Update or Start arms it again.
 */
#include "imaging/formats/frameplayer.h"

#include <algorithm>
#include <cmath>

TFramePlayer::TFramePlayer(std::function<bool()> advance, std::function<int()> wait)
    : advance_(std::move(advance)), wait_(std::move(wait))
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this]() {
        if (!advance_())
            return;
        Arm(1);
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
    Arm(1);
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
    if (timer_.isActive()) {
        // With 100 ms of a 200 ms wait gone, the share falls from 1 to 0.5; if the new wait is 80
        // ms, Arm sets 40 ms.
        if (armedWaitMs_ > 0)
            shareLeft_ = std::max(0.0, shareLeft_ - double(armed_.elapsed()) / armedWaitMs_);
        timer_.stop();
    }
    Arm(shareLeft_);
}

void TFramePlayer::Arm(double share)
{
    shareLeft_ = share;
    const int ms = active_ ? wait_() : -1;
    if (ms < 0) {
        timer_.stop();
        return;
    }
    armedWaitMs_ = ms;
    armed_.start();
    timer_.start(int(std::max<long long>(1, std::llround(share * ms))));
}
