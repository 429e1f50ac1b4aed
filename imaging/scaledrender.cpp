#include "imaging/scaledrender.h"
#include "imaging/picture.h"

void ScaledRenderCache::Draw(QPainter& painter, const TGraphic& graphic, const QRect& target, uint64_t version)
{
    if (target.width() <= 0 || target.height() <= 0 || graphic.Empty())
        return;
    bool scaled = target.width() != graphic.Width() || target.height() != graphic.Height();
    if (!scaled || int64_t(target.width()) * target.height() > kMaxCachedPixels) {
        // Own size, or too large to keep: draw straight through the clip.
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, scaled);
        graphic.Draw(painter, QRectF(target));
        painter.restore();
        return;
    }
    if (image_.isNull() || graphic_ != &graphic || version_ != version || size_ != target.size()) {
        QImage fresh(target.size(), QImage::Format_ARGB32_Premultiplied);
        fresh.fill(Qt::transparent);
        {
            QPainter p(&fresh);
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            graphic.Draw(p, QRectF(0, 0, target.width(), target.height()));
        }
        image_ = std::move(fresh);
        graphic_ = &graphic;
        version_ = version;
        size_ = target.size();
    }
    painter.drawImage(target.topLeft(), image_);
}

void ShownPicture::Replaced()
{
    animating_ = nullptr;
    cache_.Clear();
}

void ShownPicture::Play(bool visible, std::function<void()> frameShown)
{
    TGraphic* g = picture_->Graphic();
    if (g && g == animating_)
        return;
    animating_ = nullptr;
    if (!g || !visible)
        return;
    animating_ = g;
    g->StartAnimation([this, frameShown = std::move(frameShown)] {
        ++version_;
        frameShown();
    });
}

void ShownPicture::Stop()
{
    if (TGraphic* g = picture_->Graphic())
        g->StopAnimation();
    animating_ = nullptr;
}

void ShownPicture::Draw(QPainter& painter, const QRect& target)
{
    if (TGraphic* g = picture_->Graphic())
        cache_.Draw(painter, *g, target, version_);
}
