#pragma once
#include "imaging/bitmap.h"

class TJpeg2000Bitmap : public TBitmap {
    DECLARE_GRAPHIC_CLASS()
public:
    void SaveToStream(QIODevice& stream) const override;

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
