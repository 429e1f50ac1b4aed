#pragma once
#include "imaging/graphicex.h"

// Arts & Letters picture (.ged): the Windows bitmap preview the document carries.
// A genealogy (GEDCOM) text file of the same extension is refused. Read only.
class TGEDGraphic : public TGraphicExGraphic {
    DECLARE_GRAPHIC_CLASS()
public:
    void SaveToStream(QIODevice& stream) const override;
    void SaveToFile(const QString& fileName) const override;

protected:
    void ReadData(const QByteArray& data, const QString& fileName) override;
};
