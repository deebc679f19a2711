// Input-permission bindings of the boot page and the file that remembers an earlier grant.
#include "app/permission_bindings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "engine/text_helpers.h"
#include "platform/linux/gnome_helper.h"
#include "platform/linux/linux_input.h"
#include "platform/linux/os_platform.h"
#include "platform/linux/os_window.h"
#include "shell/app_globals.h"
#include "shell/bind_helpers.h"
#include "shell/page_loading.h"
#include "webview/webview.h"

namespace {
// Spells a bool as a JSON literal for the status document built in BindMacPermissionStatus.
const char* Flag(bool on) { return on ? "true" : "false"; }

// AccessibilityWasGrantedBefore reads this path and RememberAccessibilityGranted appends to it.
std::string PermissionsFilePath() { return OsDataDir() + "/macpermissions.txt"; }
// The line carries the application id, so a grant remembered under one id never counts for
// another.
std::string GrantedLine() { return "accessibilityGranted=" + OsBundleIdentifier(); }
}  // namespace

bool AccessibilityWasGrantedBefore() {
    // Without an application id nothing counts as granted before, and RememberAccessibilityGranted
    // writes nothing either.
    if (OsBundleIdentifier().empty()) return false;
    const std::string line = GrantedLine();
    // A line matches only when it equals the whole granted line; a trailing carriage return or
    // extra text makes it a different line.
    for (const std::string& l : SplitString(ReadFile(PermissionsFilePath()), '\n')) {
        if (l == line) return true;
    }
    return false;
}

void RememberAccessibilityGranted() {
    // The check keeps the file to one line per id, though both BindMacPermissionStatus and
    // BindMacContinue call this on every trusted check.
    if (OsBundleIdentifier().empty() || AccessibilityWasGrantedBefore()) return;
    // The user's own, like every file of the data folder: created 0600.
    const int fd = ::open(PermissionsFilePath().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string line = GrantedLine() + "\n";
    // The write's result is ignored, so a failed write leaves the grant unremembered without any
    // report.
    [[maybe_unused]] const ssize_t written = ::write(fd, line.data(), line.size());
    ::close(fd);
}

std::string BindMacPermissionStatus() {
    // Trust is asked twice: accessibility reports the first answer, while the tap is started only
    // on the second.
    const bool accessibility = OsAccessibilityTrusted();
    bool ready = false;
    if (OsAccessibilityTrusted()) {
        RememberAccessibilityGranted();
        ready = OsStartInputTap();
    }
    const std::string gnome = LinuxGnomeHelperState();
    const std::string commands = OsInputSetupCommands();
    const std::string setup = OsInputSetupState();
    // Input counts as granted whenever the tap runs, even if listening is not separately allowed.
    const bool input = ready || OsListenEventAllowed();
    // With trust but no tap, for instance, the document begins
    // {"accessibility":true,"input":...,"ready":false; setup, commands and gnome are escaped
    // strings.
    return std::string("{\"accessibility\":") + Flag(accessibility) + ",\"input\":" + Flag(input) +
           ",\"ready\":" + Flag(ready) + ",\"setup\":" + JsonEscapeForBind(setup) +
           ",\"commands\":" + JsonEscapeForBind(commands) + ",\"gnome\":" + JsonEscapeForBind(gnome) + "}";
}

std::string BindMacRequestPermission(const std::string& argument) {
    // Only the words accessibility and input act; any other argument returns empty without opening
    // a pane.
    const std::string word = ParseJSString(argument);
    if (word == "accessibility") {
        OsPromptAccessibility();
    } else if (word == "input") {
        OsRequestListenEvent();
    } else {
        return std::string();
    }
    // The privacy pane is opened with the same word, after the prompt or request.
    OsOpenPrivacyPane(word);
    return std::string();
}

std::string BindLinuxInstallGnomeHelper() { return LinuxGnomeInstallHelper(OsResourceDir()) ? "true" : "false"; }

std::string BindMacOpenSoftwareUpdate() {
    OsOpenSoftwareUpdate();
    return std::string();
}

// The page is switched only when the tap starts; otherwise the boot page stays and can check
// again.
std::string BindMacContinue(webview::Webview& window) {
    if (OsAccessibilityTrusted()) RememberAccessibilityGranted();
    if (OsStartInputTap()) {
        // The boot page gets its answer before it is replaced.
        window.dispatch([&window] {
            // window is captured by reference, so it has to outlive the queued task.
            LoadMainUi(window);
            if (g_MasterWindow) OsBringToFront(g_MasterWindow);
        });
    }
    return std::string();
}
