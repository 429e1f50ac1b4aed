#pragma once
// Windows icons (ICO). The picture is the file's image for the system's standard icon
// size; the file's bytes are kept and written back unchanged, every entry included.
#include "imaging/graphic.h"

#include <QImage>
#include <QSize>

class TIcon : public TGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    // The system's standard icon size, in pixels each way.
    static constexpr int StandardSize = 32;

    bool Empty() const override;
    int Width() const override;
    int Height() const override;
    void SaveToStream(QIODevice& stream) const override;
    void Draw(QPainter& painter, const QRectF& target) const override;
    // The icon drawn onto white and stretched to 64 x 64, white transparent.
    bool MakeEditingBitmap(TBitmap& fresh) const override;

    // The picture at the standard size, 32-bit with its transparency as alpha.
    const QImage& Image() const { return image_; }
    // The file entry the picture came from: its own size and bits per pixel.
    QSize EntrySize() const { return entrySize_; }
    int EntryBitCount() const { return entryBits_; }
    // Entries in the file.
    int EntryCount() const { return entryCount_; }

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
    bool AssignFrom(const TGraphic& source) override;
    bool AssignTo(TGraphic& dest) const override;

private:
    QByteArray data_;
    QImage image_;
    QSize entrySize_;
    int entryBits_ = 0;
    int entryCount_ = 0;
};
