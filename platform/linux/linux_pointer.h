// Pointer position, window under a point, the monitor bounding box and control of the program's own window,
// answered by the one desktop back end chosen per process (X11, GNOME Shell helper, KWin script, Hyprland
// socket or the screen-cast portal). Failures are results: false, or 0 for a pid.
#pragma once

void LinuxPointerInit();
// Undoes what the chosen back end left in the desktop (KWin's report script). Once, at the orderly end.
void LinuxPointerShutdown();
bool LinuxLayoutBox(int& x, int& y, int& w, int& h);
bool LinuxPointerPosition(double& x, double& y);
bool LinuxPointerState(double& x, double& y, bool& leftDown);
int LinuxWindowPidAt(double x, double y);
bool LinuxShellGetFrame(int& x, int& y, int& w, int& h);
bool LinuxShellMoveFrame(int x, int y);
bool LinuxShellResizeFrame(int w, int h);
bool LinuxShellSetAbove(bool above);
bool LinuxShellSetNoBorder();
bool LinuxShellSetRounded(bool rounded);
bool LinuxShellIsMaximized(bool& maximized);
void LinuxShellPrepareWindow(int w, int h, int x, int y);
const char* LinuxPointerBackendName();
