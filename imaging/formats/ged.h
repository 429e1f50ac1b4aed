#pragma once
#include "imaging/graphicex.h"

// Arts & Letters picture (.ged): the Windows bitmap preview the document carries.
// A genealogy (GEDCOM) text file of the same extension is refused. Read only.
class TGEDGraphic : public TReadOnlyGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    TGEDGraphic() : TReadOnlyGraphic("Writing Arts & Letters GED files is not supported") {}

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
