#include "imaging/gifgraphic.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TGIFGraphic, TGraphicExGraphic::StaticClass())

void TGIFGraphic::ReadData(const QByteArray&, const QString&)
{
    throw EInvalidGraphic(QStringLiteral("TGIFGraphic: reader not built yet"));
}

void TGIFGraphic::SaveToStream(QIODevice&) const
{
    throw EInvalidGraphic(QStringLiteral("TGIFGraphic: writer not built yet"));
}
