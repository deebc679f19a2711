// Hyprland back end: not available in this build yet. Every entry answers its failure value, so the
// selection passes over it.
#include "platform/linux/hypr_backend.h"

bool HyprSelect() { return false; }
bool HyprPointer(double&, double&) { return false; }
int HyprWindowPidAt(double, double) { return 0; }
bool HyprGetFrame(int&, int&, int&, int&) { return false; }
bool HyprMoveFrame(int, int) { return false; }
bool HyprResizeFrame(int, int) { return false; }
bool HyprSetAbove(bool) { return false; }
bool HyprSetNoBorder() { return false; }
bool HyprSetRounded(bool) { return false; }
bool HyprIsMaximized(bool&) { return false; }
void HyprPrepareWindow(int, int, int, int) {}
