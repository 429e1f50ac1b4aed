#pragma once
#include "imaging/graphicex.h"

// Autodesk Animator cel and picture (.cel, .pic): the Animator 0x9119 layout and the
// one-frame Animator Pro cel (FLC layout). Read only.
class TAutodeskGraphic : public TGraphicExGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    void SaveToStream(QIODevice& stream) const override;
    void SaveToFile(const QString& fileName) const override;

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
