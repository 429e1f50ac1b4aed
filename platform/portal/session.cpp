/*
 * Works out the session kind from two environment variables and keeps a process-wide set of keys
 * for notes already shown.
 */
#include "platform/portal/session.h"

#include "platform/prompts.h"

#include <QSet>
#include <QtGlobal>

SessionKind CurrentSession()
{
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return SessionKind::Wayland;
    if (qEnvironmentVariable("XDG_SESSION_TYPE").compare(QLatin1String("wayland"), Qt::CaseInsensitive) == 0)
        return SessionKind::Wayland;
    return SessionKind::X11;
}

namespace {
QSet<QString>& ShownNotes()
{
    static QSet<QString> shown;
    return shown;
}
} // namespace

bool ShowNoteOnce(const QString& key, const QString& text)
{
    if (ShownNotes().contains(key))
        return false;
    // Recorded before showing: a message box runs its own event loop, in which the same note could
    // be requested again.
    ShownNotes().insert(key);
    ShowMessage(text);
    return true;
}

void ForgetShownNotes()
{
    ShownNotes().clear();
}
