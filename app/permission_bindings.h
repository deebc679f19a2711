// The bindings with which the boot page checks and sets up input access and switches to the main page.
#pragma once

#include <string>

namespace webview {
class Webview;
}

// True when macpermissions.txt holds the line "accessibilityGranted=" + the application id, byte for byte.
bool AccessibilityWasGrantedBefore();
// Appends that line unless it is already there; a file that cannot be opened is skipped silently.
void RememberAccessibilityGranted();

std::string BindMacPermissionStatus();
std::string BindMacRequestPermission(const std::string& argument);
std::string BindLinuxInstallGnomeHelper();
std::string BindMacOpenSoftwareUpdate();
std::string BindMacContinue(webview::Webview& window);
