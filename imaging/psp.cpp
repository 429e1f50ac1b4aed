#include "imaging/psp.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TPSPGraphic, TGraphicExGraphic::StaticClass())

void TPSPGraphic::ReadData(const QByteArray&, const QString&)
{
    throw EInvalidGraphic(QStringLiteral("TPSPGraphic: reader not built yet"));
}

void TPSPGraphic::SaveToStream(QIODevice&) const
{
    throw EInvalidGraphic(QStringLiteral("TPSPGraphic: writer not built yet"));
}
