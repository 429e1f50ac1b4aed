// Commands whose menu items and keys exist already; the capture, editing and
// floating-window features fill them in.
#include "capture/main.h"

namespace capture {


} // namespace capture
