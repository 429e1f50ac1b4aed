#pragma once
// A quick stand-in shown while a slow picture is still being decoded: the picture's own
// width and height, drawn from a small image (a stored thumbnail, a scaled decode). It is
// replaced by the full picture as soon as that is ready, and is never read or written.
#include "imaging/graphic.h"

#include <QImage>

class TPreviewGraphic : public TGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    TPreviewGraphic() = default;
    // image in any format QPainter draws; it stands for a picture of width x height.
    TPreviewGraphic(const QImage& image, int width, int height);

    bool Empty() const override { return image_.isNull(); }
    int Width() const override { return width_; }
    int Height() const override { return height_; }
    const QImage& Image() const { return image_; }

    void SaveToStream(QIODevice& stream) const override;
    void Draw(QPainter& painter, const QRectF& target) const override;

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
    bool AssignFrom(const TGraphic& source) override;

private:
    QImage image_;
    int width_ = 0, height_ = 0;
};
