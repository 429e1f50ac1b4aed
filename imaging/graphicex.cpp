#include "imaging/graphicex.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TGraphicExGraphic, TBitmap::StaticClass())

void TReadOnlyGraphic::SaveToStream(QIODevice&) const { throw EInvalidGraphic(QString::fromUtf8(refusal_)); }

void TReadOnlyGraphic::SaveToFile(const QString&) const { throw EInvalidGraphic(QString::fromUtf8(refusal_)); }
