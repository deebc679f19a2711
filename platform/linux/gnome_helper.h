// The program's GNOME Shell helper extension, as the boot page and the first-page choice see it. Defined in
// gnome_backend.cpp; both run on the GTK thread.
#pragma once

#include <string>

// One of "n/a", "active", "blocked", "installed", "outdated", "missing".
std::string LinuxGnomeHelperState();
// Installs and enables the extension from the resource directory; true when the settings were updated.
bool LinuxGnomeInstallHelper(const std::string& resourceDir);
