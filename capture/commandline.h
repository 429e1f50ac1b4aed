#pragma once
// Orvane Capture's command line: what --help says, and the one name it may open.
#include "platform/startup.h"

namespace capture {

class TForm1;

ProgramUsage Usage();
// Opens a file or folder named on the command line as a drop of it would; nothing for
// an empty name.
void OpenFromCommandLine(TForm1& form, const QString& name);

} // namespace capture
