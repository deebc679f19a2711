// The bindings with which the boot page checks and sets up input access and switches to the main page.
#pragma once

#include <string>

namespace webview {
class Webview;
}

std::string BindMacPermissionStatus();
std::string BindMacRequestPermission(const std::string& argument);
std::string BindLinuxInstallGnomeHelper();
std::string BindMacOpenSoftwareUpdate();
std::string BindMacContinue(webview::Webview& window);
