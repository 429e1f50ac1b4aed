#pragma once
// Which kind of desktop session the program runs in, and the notes about what an X11
// client cannot do in a Wayland one, each shown once per run.
#include <QString>

enum class SessionKind { X11, Wayland };

// Read from the environment on every call. XWayland sets DISPLAY too, so a Wayland
// session is recognised by WAYLAND_DISPLAY (non-empty) or XDG_SESSION_TYPE=wayland.
SessionKind CurrentSession();
inline bool IsWaylandSession() { return CurrentSession() == SessionKind::Wayland; }

// Shows text as a plain message the first time key is given in this run; true when it
// was shown now.
bool ShowNoteOnce(const QString& key, const QString& text);
// Forgets the notes shown so far (tests).
void ForgetShownNotes();
