#include "imaging/metafile.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TMetafile, nullptr)

bool TMetafile::Empty() const { return true; }
int TMetafile::Width() const { return 0; }
int TMetafile::Height() const { return 0; }
void TMetafile::SaveToStream(QIODevice&) const { throw EInvalidGraphic(QStringLiteral("TMetafile: writer not built yet")); }
void TMetafile::Draw(QPainter&, const QRectF&) const {}
void TMetafile::ReadData(const QByteArray&, const QString&) { throw EInvalidGraphic(QStringLiteral("TMetafile: reader not built yet")); }
bool TMetafile::AssignFrom(const TGraphic&) { return false; }
bool TMetafile::AssignTo(TGraphic&) const { return false; }
