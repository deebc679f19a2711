// What the lifecycle hooks share with the window and dialog operations of this folder, and the calls the
// lifecycle hooks make into the window and input layers. Everything here is used on the GTK thread only.
#pragma once

#include <vector>

// Every dialog running now (a GtkDialog or a GtkNativeDialog, as a GObject*), oldest first. The dialog code
// adds an entry just before a dialog runs and removes it when the run returns; the termination-signal handler
// answers or hides each listed dialog before it closes the main window.
extern std::vector<void*> g_RunningDialogs;
// The main window's address once it has been destroyed (placement queries for it answer zeros).
extern void* g_DestroyedMainWindow;
// The window registered by OsInstallLifecycleHooks while it exists, else null (dialogs are parented to it).
void* LinuxLifecycleWindow();
// Sets or clears the window LinuxLifecycleWindow answers (the lifecycle hooks do this).
void LinuxSetLifecycleWindow(void* window);
// The SIGUSR2 wake-up of the main process: raises the lifecycle window, then delivers the handed-over files.
void LinuxInstanceActivate();

// Provided by the window layer: on a non-X11 display, prepares the window through the desktop back end once
// it is mapped (centred when `centre` is set); nothing on X11.
void PrepareWindowWhenMapped(void* window, bool centre);
// Provided by the input layer: the session became usable (true) or locked/inactive (false).
void LinuxInputSetSessionUsable(bool usable);
