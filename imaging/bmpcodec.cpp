#include "imaging/bitmap.h"
#include "imaging/errors.h"

DecodedBmp DecodeBmp(const QByteArray&)
{
    throw EInvalidGraphic(QStringLiteral("Bitmap reader not built yet"));
}

QByteArray EncodeBmp(const TBitmap&)
{
    throw EInvalidGraphic(QStringLiteral("Bitmap writer not built yet"));
}
