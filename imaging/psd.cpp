#include "imaging/psd.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TPSDGraphic, TGraphicExGraphic::StaticClass())

void TPSDGraphic::ReadData(const QByteArray&, const QString&)
{
    throw EInvalidGraphic(QStringLiteral("TPSDGraphic: reader not built yet"));
}

void TPSDGraphic::SaveToStream(QIODevice&) const
{
    throw EInvalidGraphic(QStringLiteral("TPSDGraphic: writer not built yet"));
}
