#include "imaging/pcd.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TPCDGraphic, TGraphicExGraphic::StaticClass())

void TPCDGraphic::ReadData(const QByteArray&, const QString&)
{
    throw EInvalidGraphic(QStringLiteral("TPCDGraphic: reader not built yet"));
}

void TPCDGraphic::SaveToStream(QIODevice&) const
{
    throw EInvalidGraphic(QStringLiteral("TPCDGraphic: writer not built yet"));
}
