// KWin script back end: a script loaded into KWin reports the pointer and the window list over D-Bus.
// Reached only through the back-end dispatch of linux_pointer.cpp.
#pragma once

// The session is KDE on Wayland.
bool KWinSession();
// Exports the report object and loads the report script; true when KWin loaded it. Once per process.
bool KWinStart();
bool KWinPointer(double& x, double& y);
int KWinWindowPidAt(double x, double y);
bool KWinGetFrame(int& x, int& y, int& w, int& h);
bool KWinSetAbove(bool above);
bool KWinSetNoBorder();
bool KWinMoveFrame(int x, int y);
