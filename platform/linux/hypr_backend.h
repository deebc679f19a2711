// Hyprland back end: requests over the compositor's IPC socket. Reached only through the back-end dispatch
// of linux_pointer.cpp.
#pragma once

// True when the compositor's request socket is known; then sends the floating window rule once when the
// compositor speaks the Lua dialect. Called once, by the selection.
bool HyprSelect();
bool HyprPointer(double& x, double& y);
int HyprWindowPidAt(double x, double y);
bool HyprGetFrame(int& x, int& y, int& w, int& h);
bool HyprMoveFrame(int x, int y);
bool HyprResizeFrame(int w, int h);
bool HyprSetAbove(bool above);
bool HyprSetNoBorder();
bool HyprSetRounded(bool rounded);
bool HyprIsMaximized(bool& maximized);
void HyprPrepareWindow(int w, int h, int x, int y);
