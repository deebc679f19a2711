// Applies the keep-on-top setting to the running main window.
#include "shell/app_globals.h"

// The window operation of the platform layer (declared with the other window operations).
void OsSetAlwaysOnTop(void* window, bool on);

void PlatformApplyAlwaysOnTop(bool on) {
    if (g_MasterWindow) OsSetAlwaysOnTop(g_MasterWindow, on);
}
