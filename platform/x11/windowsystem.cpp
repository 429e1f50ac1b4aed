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

