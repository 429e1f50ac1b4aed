#include "imaging/gif.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TGIFImage, nullptr)

bool TGIFImage::Empty() const { return true; }
int TGIFImage::Width() const { return 0; }
int TGIFImage::Height() const { return 0; }
void TGIFImage::SaveToStream(QIODevice&) const { throw EInvalidGraphic(QStringLiteral("TGIFImage: writer not built yet")); }
void TGIFImage::Draw(QPainter&, const QRectF&) const {}
void TGIFImage::ReadData(const QByteArray&, const QString&) { throw EInvalidGraphic(QStringLiteral("TGIFImage: reader not built yet")); }
bool TGIFImage::AssignFrom(const TGraphic&) { return false; }
bool TGIFImage::AssignTo(TGraphic&) const { return false; }
