#include "imaging/ppm.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TPPMGraphic, TGraphicExGraphic::StaticClass())

void TPPMGraphic::ReadData(const QByteArray&, const QString&)
{
    throw EInvalidGraphic(QStringLiteral("TPPMGraphic: reader not built yet"));
}

void TPPMGraphic::SaveToStream(QIODevice&) const
{
    throw EInvalidGraphic(QStringLiteral("TPPMGraphic: writer not built yet"));
}
