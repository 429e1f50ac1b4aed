// Commands whose menu items and keys exist already; the capture, editing and
// floating-window features fill them in.
#include "capture/main.h"

namespace capture {

void TForm1::Resize1Click() {}
void TForm1::Resizeto1Click() {}
void TForm1::Rotateright1Click() {}
void TForm1::Rotateleft1Click() {}
void TForm1::Capturewindow1Click() {}
void TForm1::Captureimage1Click() {}
void TForm1::Copy1Click() {}
void TForm1::Clearimage1Click() {}
void TForm1::Pasteimage1Click() {}
void TForm1::Logo1Click() {}
void TForm1::Screenview1Click() {}
void TForm1::Save1Click() {}
void TForm1::SAveas1Click() {}
void TForm1::EXIT1Click() {}

} // namespace capture
