#pragma once
// Bitmaps that may hold an animation of whole frames (WebP, JPEG XL): the first frame is
// the bitmap, so every bitmap operation sees a still picture, and the frames play with
// their own durations, loop count and speed the way a GIF animation plays.
#include "imaging/formats/frameplayer.h"
#include "imaging/graphicex.h"

#include <QImage>
#include <QVector>
#include <functional>
#include <memory>

struct TAnimationFrame {
    QImage Image;       // the whole canvas, ARGB32 (not premultiplied)
    int DurationMs = 0; // as the file gives it
};

class TAnimatedBitmap : public TReadOnlyGraphic, public TAnimationControl {
    DECLARE_GRAPHIC_CLASS()
public:
    // More frames than this are refused as hostile.
    static constexpr int kMaxFrames = 5000;

    TAnimatedBitmap();
    explicit TAnimatedBitmap(const char* refusal);
    TAnimatedBitmap(const TAnimatedBitmap& other);
    TAnimatedBitmap& operator=(const TAnimatedBitmap& other);
    ~TAnimatedBitmap() override;

    // 1 for a still picture.
    int FrameCount() const override;
    bool Animated() const { return frames_.size() > 1; }
    const TAnimationFrame& Frame(int index) const { return frames_.at(index); }
    // 0 for endless, else the number of passes.
    int LoopCount() const { return loopCount_; }

    // ---- animation, as TGIFImage's ----
    // A new picture shows its first frame until a viewer that plays animations asks.
    bool Animate() const { return animate_; }
    void SetAnimate(bool on) override;
    int AnimationSpeed() const override { return speed_; }
    // Percent, clamped to 0..1000; 0 holds the current frame.
    void SetAnimationSpeed(int percent) override;
    int CurrentFrame() const { return current_; }
    void SetCurrentFrame(int index);
    // The wait after showing frame in milliseconds at the current speed; -1 while the
    // speed holds the frame.
    int FrameDelayMs(int frame) const;
    // Moves to the next frame as the timer would; false at the end of the last pass.
    bool AdvanceFrame();
    bool Animating() const;

    void StartAnimation(std::function<void()> frameChanged) override;
    void StopAnimation() override;

    void Draw(QPainter& painter, const QRectF& target) const override;

protected:
    // Takes a decoded animation (at least two frames of one size) or, with one frame, a
    // still picture. Call only once everything decoded.
    void AdoptFrames(QVector<TAnimationFrame> frames, int loopCount);
    // A still picture: the animation is dropped.
    void AdoptStill(const TBitmap& still);
    bool AssignFrom(const TGraphic& source) override;

private:
    void CopyAnimation(const TAnimatedBitmap& other);

    QVector<TAnimationFrame> frames_;
    int loopCount_ = 0;
    bool animate_ = false;
    int speed_ = 100;
    int current_ = 0;
    int passesDone_ = 0;

    std::unique_ptr<TFramePlayer> player_;
};
