// State that the lifecycle hooks share with the window and dialog operations. Kept apart from the hooks so a
// window test can use it without the session watch. GTK thread only.
#include "platform/linux/linux_lifecycle.h"

std::vector<void*> g_RunningDialogs;
void* g_DestroyedMainWindow = nullptr;

namespace {
void* g_LifecycleWindow = nullptr;
}  // namespace

void* LinuxLifecycleWindow() { return g_LifecycleWindow; }
void LinuxSetLifecycleWindow(void* window) { g_LifecycleWindow = window; }
