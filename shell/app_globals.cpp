// Globals of the main process shared across the shell, and the two setting appliers.
#include "shell/app_globals.h"

#include "engine/os_calls.h"
#include "platform/linux/os_platform.h"

void* g_MasterWindow = nullptr;
std::string g_SessionStateFilePath;

std::string GetSessionStateFilePath() { return g_SessionStateFilePath; }

void PlatformApplyLaunchOnStartup(bool on) { (void)OsApplyLaunchAtLogin(on); }
