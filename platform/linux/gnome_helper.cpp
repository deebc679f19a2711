// Until the GNOME Shell back end is built, the helper is never needed: its state is "n/a" and there is
// nothing to install.
#include "platform/linux/gnome_helper.h"

std::string LinuxGnomeHelperState() { return "n/a"; }

bool LinuxGnomeInstallHelper(const std::string& /*resourceDir*/) { return false; }
