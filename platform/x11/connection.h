#pragma once
// The program's own connection to the X server, as Qt's xcb platform opened it, for the
// X11 roads in this folder.
#include <xcb/xcb.h>

// Null when the program does not run on Qt's xcb platform.
xcb_connection_t* XConnection();
// The first screen of the connection; null when the server lists none.
xcb_screen_t* RootScreen(xcb_connection_t* c);
