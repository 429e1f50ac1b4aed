#include "imaging/icon.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TIcon, nullptr)

bool TIcon::Empty() const { return true; }
int TIcon::Width() const { return 0; }
int TIcon::Height() const { return 0; }
void TIcon::SaveToStream(QIODevice&) const { throw EInvalidGraphic(QStringLiteral("TIcon: writer not built yet")); }
void TIcon::Draw(QPainter&, const QRectF&) const {}
void TIcon::ReadData(const QByteArray&, const QString&) { throw EInvalidGraphic(QStringLiteral("TIcon: reader not built yet")); }
bool TIcon::AssignFrom(const TGraphic&) { return false; }
bool TIcon::AssignTo(TGraphic&) const { return false; }
