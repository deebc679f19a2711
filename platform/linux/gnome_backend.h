// GNOME Shell helper back end: pointer and window control through the program's Shell extension over D-Bus.
// Reached only through the back-end dispatch of linux_pointer.cpp; the helper's state and installer are
// declared in gnome_helper.h and live in gnome_backend.cpp with the rest of this back end.
#pragma once

// The desktop is GNOME on Wayland (computed once per process).
bool GnomeSession();
// The pointer in desktop pixels; `leftDown` (may be null) receives the left button state. Any thread.
bool GnomePointer(double& x, double& y, bool* leftDown);
// The process id of the top-level window under the point (truncated toward zero); 0 when none or on failure.
int GnomeWindowPidAt(double x, double y);
// The window calls act on this process's window as the extension finds it; false outside a GNOME session.
bool GnomeSetAbove(bool above);
bool GnomeMoveFrame(int x, int y);
// Outputs untouched on failure.
bool GnomeGetFrame(int& x, int& y, int& w, int& h);
