// The X11 back end's list of the screen's top-level windows (the root's children: frames, menus, tooltips), in
// stacking order with their places and the process of the client each belongs to, kept from the server's events
// by a thread of its own, so that which window lies under a point is answered without asking the server. Started
// and stopped by the back-end selection (linux_pointer.cpp); the lookup may come from any thread.
#pragma once

#include <X11/Xlib.h>

// Opens a connection of its own to the named display, reads the windows once and starts the thread that follows
// their changes; false when the display cannot be opened.
bool X11WindowsStart(const char* displayName);
// Ends the thread and closes its connection; also at the process's end when never called.
void X11WindowsStop();
// The process of the client that owns the topmost mapped window at the root point, as the X server knows it
// (its X-Resource client id); 0 when no window lies there or its process is unknown.
int X11WindowsPidAt(int x, int y);
// Whether the connection is the list's own: a window can vanish between an event and the look at its tree, so
// the errors on it are expected (the process-wide error handler of linux_pointer.cpp drops them).
bool X11WindowsConnection(const Display* display);
