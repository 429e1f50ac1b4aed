#pragma once
// Which picture kind reads a file name: the programs' one policy, and the clipboard's,
// which asks the registry first.
#include "imaging/graphic.h"

#include <QString>

struct KindForName {
    TGraphicClass kind = nullptr;
    // The fixed table named it (rather than the registry).
    bool fixed = false;
};

// The fixed table first, then the newest registry entry for the extension; a name
// without an extension goes to the registry's reader that goes by content.
KindForName KindForFileName(const QString& fileName);

// The registry first, then the fixed table; a name without an extension has no kind.
TGraphicClass KindForFileNameRegistryFirst(const QString& fileName);
