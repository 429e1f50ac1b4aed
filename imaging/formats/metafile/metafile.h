#pragma once
// Windows metafiles: enhanced (EMF) and placeable WMF, drawn as vectors.
#include "imaging/graphic.h"

#include <QByteArray>
#include <QImage>
#include <memory>

class TMetafile : public TGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    bool Empty() const override { return data_.isEmpty(); }
    int Width() const override { return width_; }
    int Height() const override { return height_; }

    // Enhanced pictures write EMF; the others write placeable WMF. Reading sets it from
    // the file's format.
    bool Enhanced() const { return enhanced_; }
    void SetEnhanced(bool on) { enhanced_ = on; }

    void SaveToStream(QIODevice& stream) const override;
    // A name ending in .wmf (any case) gets placeable WMF whatever Enhanced says.
    void SaveToFile(const QString& fileName) const override;
    void Draw(QPainter& painter, const QRectF& target) const override;
    // The edited picture recorded as an enhanced metafile (GraphicToEnhancedMetafile).
    void TakeBack(const TGraphic& edited) override;

    // The held file: EMF bytes when HoldsEmf(), placeable WMF bytes otherwise.
    const QByteArray& Data() const { return data_; }
    bool HoldsEmf() const { return holdsEmf_; }

    // Makes an enhanced metafile of width x height pixels that draws image's opaque
    // parts (fully transparent pixels stay undrawn).
    static TMetafile FromImage(const QImage& image);

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
    bool AssignFrom(const TGraphic& source) override;
    bool AssignTo(TGraphic& dest) const override;

private:
    QByteArray EmfBytes() const;
    QByteArray WmfBytes() const;
    // The picture drawn at its own size onto transparent.
    QImage Render() const;

    QByteArray data_;
    bool holdsEmf_ = true;
    bool enhanced_ = true;
    int width_ = 0, height_ = 0;
};

// An enhanced metafile of the graphic's size recording the graphic drawn at (0,0);
// nullptr for no graphic.
std::unique_ptr<TMetafile> GraphicToEnhancedMetafile(const TGraphic* graphic);
// Writes GraphicToEnhancedMetafile's result as EMF; nothing for no graphic.
void SaveAsEMF(const TGraphic* graphic, const QString& fileName);
