#include "imaging/pnggraphic.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TPNGGraphic, TGraphicExGraphic::StaticClass())

void TPNGGraphic::ReadData(const QByteArray&, const QString&)
{
    throw EInvalidGraphic(QStringLiteral("TPNGGraphic: reader not built yet"));
}

void TPNGGraphic::SaveToStream(QIODevice&) const
{
    throw EInvalidGraphic(QStringLiteral("TPNGGraphic: writer not built yet"));
}
