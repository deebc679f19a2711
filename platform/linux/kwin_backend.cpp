// KWin script back end: not available in this build yet. Every entry answers its failure value, so the
// selection passes over it.
#include "platform/linux/kwin_backend.h"

bool KWinSession() { return false; }
bool KWinStart() { return false; }
bool KWinPointer(double&, double&) { return false; }
int KWinWindowPidAt(double, double) { return 0; }
bool KWinGetFrame(int&, int&, int&, int&) { return false; }
bool KWinSetAbove(bool) { return false; }
bool KWinSetNoBorder() { return false; }
bool KWinMoveFrame(int, int) { return false; }
