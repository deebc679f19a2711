// Process-wide values of the main process that several parts of the shell share, and the two functions that
// apply an application setting to the running program.
#pragma once

#include <string>

// The main window (a GtkWindow) while it exists; null before it is created and after the main loop returns.
extern void* g_MasterWindow;
// Full path of session.dat, stored once at start-up before any worker thread runs.
extern std::string g_SessionStateFilePath;

void PlatformApplyAlwaysOnTop(bool on);

// Stores the main window's placement in the application settings and saves them (nothing without a window).
void SaveGeometry();
// The orderly stop of the main process; runs once, later calls return at once.
void ShutDown();
void PlatformApplyLaunchOnStartup(bool on);
