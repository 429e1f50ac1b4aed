#include "imaging/sgi.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TSGIGraphic, TGraphicExGraphic::StaticClass())

void TSGIGraphic::ReadData(const QByteArray&, const QString&)
{
    throw EInvalidGraphic(QStringLiteral("TSGIGraphic: reader not built yet"));
}

void TSGIGraphic::SaveToStream(QIODevice&) const
{
    throw EInvalidGraphic(QStringLiteral("TSGIGraphic: writer not built yet"));
}
