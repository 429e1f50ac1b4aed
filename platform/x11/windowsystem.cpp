// X11's road of the window-system calls in platform/windowsystem.h: requests go out
// through the program's own connection.
#include "platform/windowsystem.h"
#include "platform/x11/connection.h"

#include <cstdlib>

void FlushWindowSystem()
{
    if (xcb_connection_t* c = XConnection())
        xcb_flush(c);
}

void SyncWindowSystem()
{
    if (xcb_connection_t* c = XConnection())
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

bool XServerAnswers(const QString& displayName)
{
    xcb_connection_t* connection = xcb_connect(displayName.toLocal8Bit().constData(), nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached;
}

bool XCompositorRuns()
{
    xcb_connection_t* c = XConnection();
    if (!c)
        return false;
    // The manager of screen 0: Xorg, Xvfb and XWayland give one screen per display.
    static const char name[] = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, sizeof name - 1, name), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    free(atom);
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t* owner =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    free(owner);
    return owned;
}
