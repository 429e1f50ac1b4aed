#include "imaging/jpeg2000.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TJpeg2000Bitmap, TBitmap::StaticClass())

void TJpeg2000Bitmap::ReadData(const QByteArray&, const QString&)
{
    throw EInvalidGraphic(QStringLiteral("TJpeg2000Bitmap: reader not built yet"));
}

void TJpeg2000Bitmap::SaveToStream(QIODevice&) const
{
    throw EInvalidGraphic(QStringLiteral("TJpeg2000Bitmap: writer not built yet"));
}
