#pragma once
// The timer that plays an animation's frames while a viewer shows it; GIF, WebP and
// JPEG XL animations share it and keep their frames, play switch and speed themselves.
#include <QTimer>
#include <functional>

class TFramePlayer {
public:
    // advance moves the picture to its next frame (false when it has run all its passes
    // and stays); wait gives the milliseconds the frame now shown stays, or -1 to hold it.
    TFramePlayer(std::function<bool()> advance, std::function<int()> wait);
    TFramePlayer(const TFramePlayer&) = delete;
    TFramePlayer& operator=(const TFramePlayer&) = delete;

    // Plays from the frame shown; frameChanged runs after each step.
    void Start(std::function<void()> frameChanged);
    void Stop();
    // The picture's play switch or speed changed: holds the frame, or goes on from it
    // (a running wait is not cut short).
    void Update();
    bool Running() const { return active_ && timer_.isActive(); }

private:
    void Schedule();

    std::function<bool()> advance_;
    std::function<int()> wait_;
    std::function<void()> frameChanged_;
    QTimer timer_;
    bool active_ = false;
};
