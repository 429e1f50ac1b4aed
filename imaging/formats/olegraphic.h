#pragma once
// The system's own picture reader: takes BMP, JPEG, GIF, ICO, WMF and EMF by their
// content (not their name) and shows the picture through the kind that reads it.
#include "imaging/graphic.h"

#include <memory>

class TOleGraphic : public TGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    TOleGraphic() = default;
    TOleGraphic(const TOleGraphic& other);
    TOleGraphic& operator=(const TOleGraphic& other);

    bool Empty() const override { return !delegate_ || delegate_->Empty(); }
    int Width() const override { return delegate_ ? delegate_->Width() : 0; }
    int Height() const override { return delegate_ ? delegate_->Height() : 0; }
    QVector<QRgb> Palette() const override { return delegate_ ? delegate_->Palette() : QVector<QRgb>(); }
    int FrameCount() const override { return delegate_ ? delegate_->FrameCount() : 0; }
    // Writes the bytes it read, unchanged.
    void SaveToStream(QIODevice& stream) const override;
    void Draw(QPainter& painter, const QRectF& target) const override;
    void StartAnimation(std::function<void()> frameChanged) override;
    void StopAnimation() override;

    // The kind that decoded the content; null while empty.
    const TGraphic* Delegate() const { return delegate_.get(); }
    // The kind whose reader takes these bytes, or null when none does.
    static TGraphicClass SniffKind(const QByteArray& data);

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
    bool AssignFrom(const TGraphic& source) override;
    bool AssignTo(TGraphic& dest) const override;

private:
    std::unique_ptr<TGraphic> delegate_;
    QByteArray data_;
};
