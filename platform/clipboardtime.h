#pragma once
// The time this program's next clipboard claim carries.
#include <QtGlobal>

// Brings the claim's time up to the display server's clock. An X client stamps a claim on
// the clipboard with the time of the last event it saw, and the server ignores a claim
// older than the current owner's. A compositor's bridge from the Wayland clipboard claims
// it with the server's current time, so after a copy in a native program with no X event
// since, the copy here would be lost. Nothing without an X server.
#if defined(Q_OS_WIN)
inline void FreshenClipboardTime() {}
#else
void FreshenClipboardTime();
#endif
