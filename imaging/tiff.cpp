#include "imaging/tiff.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TTIFFGraphic, TGraphicExGraphic::StaticClass())

void TTIFFGraphic::ReadData(const QByteArray&, const QString&)
{
    throw EInvalidGraphic(QStringLiteral("TTIFFGraphic: reader not built yet"));
}

void TTIFFGraphic::SaveToStream(QIODevice&) const
{
    throw EInvalidGraphic(QStringLiteral("TTIFFGraphic: writer not built yet"));
}
