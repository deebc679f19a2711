// GNOME Shell helper back end: not available in this build yet. Every entry answers its failure value, so
// the selection passes over it exactly as it will over a GNOME session without the helper.
#include "platform/linux/gnome_backend.h"

bool GnomeSession() { return false; }
bool GnomePointer(double&, double&, bool*) { return false; }
int GnomeWindowPidAt(double, double) { return 0; }
bool GnomeSetAbove(bool) { return false; }
bool GnomeMoveFrame(int, int) { return false; }
bool GnomeGetFrame(int&, int&, int&, int&) { return false; }
