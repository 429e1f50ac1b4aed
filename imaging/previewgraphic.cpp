#include "imaging/previewgraphic.h"
#include "imaging/errors.h"

#include <QPainter>

GRAPHIC_CLASS_IMPL(TPreviewGraphic, nullptr)

TPreviewGraphic::TPreviewGraphic(const QImage& image, int width, int height)
    : image_(image), width_(image.isNull() ? 0 : width), height_(image.isNull() ? 0 : height)
{
    SetTransparentFlag(image.hasAlphaChannel());
}

void TPreviewGraphic::SaveToStream(QIODevice&) const
{
    throw EInvalidGraphic(QStringLiteral("The picture is still being read"));
}

void TPreviewGraphic::Draw(QPainter& painter, const QRectF& target) const
{
    if (Empty())
        return;
    // Scaled up from a few pixels: smooth, or the stand-in shows blocks.
    const bool smooth = painter.testRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(target, image_, QRectF(image_.rect()));
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

void TPreviewGraphic::ReadData(const QByteArray&, const QString&)
{
    throw EInvalidGraphic(QStringLiteral("A preview is not read from a file"));
}

bool TPreviewGraphic::AssignFrom(const TGraphic& source)
{
    const auto* other = dynamic_cast<const TPreviewGraphic*>(&source);
    if (!other)
        return false;
    image_ = other->image_;
    width_ = other->width_;
    height_ = other->height_;
    SetTransparentFlag(other->Transparent());
    return true;
}
