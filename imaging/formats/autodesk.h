#pragma once
#include "imaging/graphicex.h"

// Autodesk Animator cel and picture (.cel, .pic): the Animator 0x9119 layout and the
// one-frame Animator Pro cel (FLC layout). Read only.
class TAutodeskGraphic : public TReadOnlyGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    TAutodeskGraphic() : TReadOnlyGraphic("Writing Autodesk CEL files is not supported") {}

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
