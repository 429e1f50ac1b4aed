#include "imaging/ged.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TGEDGraphic, TGraphicExGraphic::StaticClass())

void TGEDGraphic::ReadData(const QByteArray&, const QString&)
{
    throw EInvalidGraphic(QStringLiteral("TGEDGraphic: reader not built yet"));
}

void TGEDGraphic::SaveToStream(QIODevice&) const
{
    throw EInvalidGraphic(QStringLiteral("TGEDGraphic: writer not built yet"));
}
