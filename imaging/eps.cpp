#include "imaging/eps.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TEPSGraphic, TGraphicExGraphic::StaticClass())

void TEPSGraphic::ReadData(const QByteArray&, const QString&)
{
    throw EInvalidGraphic(QStringLiteral("TEPSGraphic: reader not built yet"));
}

void TEPSGraphic::SaveToStream(QIODevice&) const
{
    throw EInvalidGraphic(QStringLiteral("TEPSGraphic: writer not built yet"));
}
