#include "imaging/formats/gifgraphic.h"
#include "imaging/errors.h"
#include "imaging/formats/gif.h"

GRAPHIC_CLASS_IMPL(TGIFGraphic, TGraphicExGraphic::StaticClass())

// The GIF kind decodes; its conversion to a bitmap gives the first frame.
void TGIFGraphic::ReadData(const QByteArray& data, const QString& fileName)
{
    TGIFImage gif;
    gif.LoadFromBytes(data, fileName);
    if (gif.Empty())
        throw EInvalidGraphic(QStringLiteral("GIF: the file holds no image"));
    TBitmap first;
    first.Assign(gif);
    CopyBitmap(first);
}

void TGIFGraphic::SaveToStream(QIODevice& stream) const
{
    if (Empty())
        throw EInvalidGraphic(QStringLiteral("GIF: the picture is empty"));
    TBitmap plain;
    plain.Assign(*this);
    TGIFImage gif;
    gif.Assign(plain);
    gif.SaveToStream(stream);
}
