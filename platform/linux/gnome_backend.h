// GNOME Shell helper back end: pointer and window control through the program's Shell extension over D-Bus.
// Reached only through the back-end dispatch of linux_pointer.cpp.
#pragma once

// The desktop is GNOME on Wayland.
bool GnomeSession();
bool GnomePointer(double& x, double& y, bool* leftDown);
int GnomeWindowPidAt(double x, double y);
bool GnomeSetAbove(bool above);
bool GnomeMoveFrame(int x, int y);
bool GnomeGetFrame(int& x, int& y, int& w, int& h);
