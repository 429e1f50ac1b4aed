#include "imaging/cut.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TCUTGraphic, TGraphicExGraphic::StaticClass())

void TCUTGraphic::ReadData(const QByteArray&, const QString&)
{
    throw EInvalidGraphic(QStringLiteral("TCUTGraphic: reader not built yet"));
}

void TCUTGraphic::SaveToStream(QIODevice&) const
{
    throw EInvalidGraphic(QStringLiteral("TCUTGraphic: writer not built yet"));
}
