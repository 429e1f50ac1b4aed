#pragma once
// Screen Vellisk's command line: what --help says, and the one name it may open.
#include "platform/startup.h"

namespace desktop {

class TForm1;

ProgramUsage Usage();
// Takes a file or link named on the command line as a drop of it; nothing for an empty
// name.
void OpenFromCommandLine(TForm1& form, const QString& name);

} // namespace desktop
