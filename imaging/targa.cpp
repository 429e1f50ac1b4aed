#include "imaging/targa.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TTargaGraphic, TGraphicExGraphic::StaticClass())

void TTargaGraphic::ReadData(const QByteArray&, const QString&)
{
    throw EInvalidGraphic(QStringLiteral("TTargaGraphic: reader not built yet"));
}

void TTargaGraphic::SaveToStream(QIODevice&) const
{
    throw EInvalidGraphic(QStringLiteral("TTargaGraphic: writer not built yet"));
}
