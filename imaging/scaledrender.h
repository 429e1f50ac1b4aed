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
