#include "imaging/autodesk.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TAutodeskGraphic, TGraphicExGraphic::StaticClass())

void TAutodeskGraphic::ReadData(const QByteArray&, const QString&)
{
    throw EInvalidGraphic(QStringLiteral("TAutodeskGraphic: reader not built yet"));
}

void TAutodeskGraphic::SaveToStream(QIODevice&) const
{
    throw EInvalidGraphic(QStringLiteral("TAutodeskGraphic: writer not built yet"));
}
