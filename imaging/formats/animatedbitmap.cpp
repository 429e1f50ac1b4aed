#include "imaging/formats/animatedbitmap.h"
#include "imaging/errors.h"

#include <QPainter>
#include <algorithm>

GRAPHIC_CLASS_IMPL(TAnimatedBitmap, TGraphicExGraphic::StaticClass())

TAnimatedBitmap::TAnimatedBitmap() : TReadOnlyGraphic("Animated pictures cannot be written; save the picture in another format") {}

TAnimatedBitmap::TAnimatedBitmap(const char* refusal) : TReadOnlyGraphic(refusal) {}

TAnimatedBitmap::TAnimatedBitmap(const TAnimatedBitmap& other) : TReadOnlyGraphic(other) { CopyAnimation(other); }

TAnimatedBitmap& TAnimatedBitmap::operator=(const TAnimatedBitmap& other)
{
    if (this != &other) {
        TReadOnlyGraphic::operator=(other);
        CopyAnimation(other);
    }
    return *this;
}

TAnimatedBitmap::~TAnimatedBitmap() = default;

void TAnimatedBitmap::CopyAnimation(const TAnimatedBitmap& other)
{
    // The copy plays only when its own viewer starts it.
    StopAnimation();
    frames_ = other.frames_;
    loopCount_ = other.loopCount_;
    animate_ = other.animate_;
    speed_ = other.speed_;
    current_ = std::clamp(other.current_, 0, std::max(0, int(frames_.size()) - 1));
    passesDone_ = 0;
}

int TAnimatedBitmap::FrameCount() const
{
    if (Empty())
        return 0;
    return std::max(1, int(frames_.size()));
}

void TAnimatedBitmap::AdoptFrames(QVector<TAnimationFrame> frames, int loopCount)
{
    TBitmap first;
    first.SetImage(frames.first().Image, TPixelFormat::pf32bit);
    first.SetAlphaDefined(true);
    StopAnimation();
    CopyBitmap(first);
    frames_ = frames.size() > 1 ? std::move(frames) : QVector<TAnimationFrame>();
    loopCount_ = std::max(0, loopCount);
    current_ = 0;
    passesDone_ = 0;
}

void TAnimatedBitmap::AdoptStill(const TBitmap& still)
{
    StopAnimation();
    CopyBitmap(still);
    frames_.clear();
    loopCount_ = 0;
    current_ = 0;
    passesDone_ = 0;
}

bool TAnimatedBitmap::AssignFrom(const TGraphic& source)
{
    if (auto* other = dynamic_cast<const TAnimatedBitmap*>(&source)) {
        CopyBitmap(*other);
        CopyAnimation(*other);
        return true;
    }
    // Anything a bitmap takes becomes a still picture of this kind.
    TBitmap still;
    try {
        still.Assign(source);
    } catch (const EConvertError&) {
        return false;
    }
    AdoptStill(still);
    return true;
}

void TAnimatedBitmap::Draw(QPainter& painter, const QRectF& target) const
{
    if (current_ > 0 && current_ < frames_.size()) {
        const QImage& img = frames_[current_].Image;
        painter.drawImage(target, img, QRectF(img.rect()));
        return;
    }
    TGraphicExGraphic::Draw(painter, target);
}

// ---- animation ----

void TAnimatedBitmap::SetAnimate(bool on)
{
    animate_ = on;
    if (player_)
        player_->Update();
}

void TAnimatedBitmap::SetAnimationSpeed(int percent)
{
    speed_ = std::clamp(percent, 0, 1000);
    if (player_)
        player_->Update();
}

void TAnimatedBitmap::SetCurrentFrame(int index)
{
    if (frames_.isEmpty())
        return;
    current_ = std::clamp(index, 0, int(frames_.size()) - 1);
}

int TAnimatedBitmap::FrameDelayMs(int frame) const
{
    if (speed_ == 0)
        return -1;
    int ms = frame >= 0 && frame < frames_.size() ? frames_[frame].DurationMs : 0;
    // Browsers show frames of 10 ms or less for 100 ms; files made for them count on it.
    if (ms <= 10)
        ms = 100;
    const int64_t scaled = (int64_t(ms) * 100 + speed_ / 2) / speed_;
    return int(std::clamp<int64_t>(scaled, 1, INT32_MAX));
}

bool TAnimatedBitmap::AdvanceFrame()
{
    if (frames_.size() < 2)
        return false;
    if (current_ + 1 < frames_.size()) {
        ++current_;
        return true;
    }
    if (loopCount_ != 0 && passesDone_ + 1 >= loopCount_)
        return false;
    ++passesDone_;
    current_ = 0;
    return true;
}

bool TAnimatedBitmap::Animating() const { return player_ && player_->Running(); }

void TAnimatedBitmap::StartAnimation(std::function<void()> frameChanged)
{
    if (!player_)
        player_ = std::make_unique<TFramePlayer>([this] { return AdvanceFrame(); }, [this] {
            return animate_ && frames_.size() >= 2 ? FrameDelayMs(current_) : -1;
        });
    passesDone_ = 0;
    player_->Start(std::move(frameChanged));
}

void TAnimatedBitmap::StopAnimation()
{
    if (player_)
        player_->Stop();
}
