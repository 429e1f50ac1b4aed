#include "imaging/pcx.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TPCXGraphic, TGraphicExGraphic::StaticClass())

void TPCXGraphic::ReadData(const QByteArray&, const QString&)
{
    throw EInvalidGraphic(QStringLiteral("TPCXGraphic: reader not built yet"));
}

void TPCXGraphic::SaveToStream(QIODevice&) const
{
    throw EInvalidGraphic(QStringLiteral("TPCXGraphic: writer not built yet"));
}
