#include "imaging/rla.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TRLAGraphic, TGraphicExGraphic::StaticClass())

void TRLAGraphic::ReadData(const QByteArray&, const QString&)
{
    throw EInvalidGraphic(QStringLiteral("TRLAGraphic: reader not built yet"));
}

void TRLAGraphic::SaveToStream(QIODevice&) const
{
    throw EInvalidGraphic(QStringLiteral("TRLAGraphic: writer not built yet"));
}
