#include "imaging/jpeg.h"
#include "imaging/errors.h"

GRAPHIC_CLASS_IMPL(TJPEGImage, nullptr)

bool TJPEGImage::Empty() const { return true; }
int TJPEGImage::Width() const { return 0; }
int TJPEGImage::Height() const { return 0; }
void TJPEGImage::SaveToStream(QIODevice&) const { throw EInvalidGraphic(QStringLiteral("TJPEGImage: writer not built yet")); }
void TJPEGImage::Draw(QPainter&, const QRectF&) const {}
void TJPEGImage::ReadData(const QByteArray&, const QString&) { throw EInvalidGraphic(QStringLiteral("TJPEGImage: reader not built yet")); }
bool TJPEGImage::AssignFrom(const TGraphic&) { return false; }
bool TJPEGImage::AssignTo(TGraphic&) const { return false; }
