#pragma once
#include "imaging/graphic.h"

class TMetafile : public TGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    bool Empty() const override;
    int Width() const override;
    int Height() const override;
    void SaveToStream(QIODevice& stream) const override;
    void Draw(QPainter& painter, const QRectF& target) const override;

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
    bool AssignFrom(const TGraphic& source) override;
    bool AssignTo(TGraphic& dest) const override;
};
