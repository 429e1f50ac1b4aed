#pragma once
// Keeps a picture's scaled rendering while the picture, its drawn size and its content
// stay the same, so repeated paints only copy pixels.
#include "imaging/graphic.h"

#include <QImage>
#include <QPainter>
#include <QRect>
#include <cstdint>

class ScaledRenderCache {
public:
    // Draws graphic scaled into target (widget coordinates), limited to the painter's
    // visible area exposed. version changes whenever the graphic's content changes.
    void Draw(QPainter& painter, const TGraphic& graphic, const QRect& target, uint64_t version);
    void Clear() { image_ = QImage(); }
    // Renderings up to this many pixels are kept; larger ones are drawn directly.
    static constexpr int64_t kMaxCachedPixels = int64_t(3840) * 2400;

private:
    QImage image_;
    const TGraphic* graphic_ = nullptr;
    uint64_t version_ = 0;
    QSize size_;
};

class TTntPicture;

// What a picture control keeps about the picture it shows: its content version, the
// animation it started, and the kept scaled rendering.
class ShownPicture {
public:
    explicit ShownPicture(TTntPicture* picture) : picture_(picture) {}
    // The held graphic was replaced: forget its rendering and animation.
    void Replaced();
    // The content changed (an edit or an animation frame).
    void Changed() { ++version_; }
    // Starts the graphic's animation once while the control is visible; frameShown runs
    // after each frame advance, once the version has moved on.
    void Play(bool visible, std::function<void()> frameShown);
    void Stop();
    void Draw(QPainter& painter, const QRect& target);

private:
    TTntPicture* picture_;
    uint64_t version_ = 0;
    const TGraphic* animating_ = nullptr;
    ScaledRenderCache cache_;
};
