#pragma once
// The timer that plays an animation's frames while a viewer shows it; GIF, WebP and
// JPEG XL animations share it and keep their frames, play switch and speed themselves.
#include <QElapsedTimer>
#include <QTimer>
#include <functional>

// What a viewer that plays animations asks of an animated kind (GIF, WebP, JPEG XL),
// whichever it is.
class TAnimationControl {
public:
    virtual void SetAnimate(bool on) = 0;
    virtual int AnimationSpeed() const = 0;
    // Percent, clamped to 0..1000; 0 holds the current frame.
    virtual void SetAnimationSpeed(int percent) = 0;

protected:
    ~TAnimationControl() = default;
};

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
    // The picture's play switch or speed changed: holds the frame, or goes on from it. The
    // part of the shown frame's wait already run counts at the speed it ran at and the rest
    // runs at the new one, so a speed turned up from a halt shows the next frame within
    // its new wait.
    void Update();
    bool Running() const { return active_ && timer_.isActive(); }

private:
    // Waits out this share of the shown frame's whole wait, as the picture now gives it.
    void Arm(double share);

    std::function<bool()> advance_;
    std::function<int()> wait_;
    std::function<void()> frameChanged_;
    QTimer timer_;
    bool active_ = false;
    double shareLeft_ = 1; // of the shown frame's wait, when the timer was last armed
    int armedWaitMs_ = 0;  // that frame's whole wait then
    QElapsedTimer armed_;
};
