#include "imaging/png.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TPNGObject, nullptr)

bool TPNGObject::Empty() const { return true; }
int TPNGObject::Width() const { return 0; }
int TPNGObject::Height() const { return 0; }
void TPNGObject::SaveToStream(QIODevice&) const { throw EInvalidGraphic(QStringLiteral("TPNGObject: writer not built yet")); }
void TPNGObject::Draw(QPainter&, const QRectF&) const {}
void TPNGObject::ReadData(const QByteArray&, const QString&) { throw EInvalidGraphic(QStringLiteral("TPNGObject: reader not built yet")); }
bool TPNGObject::AssignFrom(const TGraphic&) { return false; }
bool TPNGObject::AssignTo(TGraphic&) const { return false; }
