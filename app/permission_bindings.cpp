// Input-permission bindings of the boot page, in their least form: the status comes straight from the input
// layer, no GNOME Shell helper is looked for ("n/a"), and nothing remembers an earlier grant yet.
#include "app/permission_bindings.h"

#include "app/app_globals.h"
#include "app/bind_helpers.h"
#include "app/page_loading.h"
#include "engine/text_helpers.h"
#include "platform/linux/linux_input.h"
#include "platform/linux/os_platform.h"
#include "platform/linux/os_window.h"
#include "webview/webview.h"

namespace {
const char* Flag(bool on) { return on ? "true" : "false"; }
}  // namespace

std::string BindMacPermissionStatus() {
    const bool accessibility = OsAccessibilityTrusted();
    const bool ready = OsAccessibilityTrusted() && OsStartInputTap();
    const std::string gnome = "n/a";
    const std::string commands = OsInputSetupCommands();
    const std::string setup = OsInputSetupState();
    const bool input = ready || OsListenEventAllowed();
    return std::string("{\"accessibility\":") + Flag(accessibility) + ",\"input\":" + Flag(input) +
           ",\"ready\":" + Flag(ready) + ",\"setup\":" + JsonEscapeForBind(setup) +
           ",\"commands\":" + JsonEscapeForBind(commands) + ",\"gnome\":" + JsonEscapeForBind(gnome) + "}";
}

std::string BindMacRequestPermission(const std::string& argument) {
    const std::string word = ParseJSString(argument);
    if (word == "accessibility") {
        OsPromptAccessibility();
    } else if (word == "input") {
        OsRequestListenEvent();
    } else {
        return std::string();
    }
    OsOpenPrivacyPane(word);
    return std::string();
}

std::string BindLinuxInstallGnomeHelper() { return "false"; }

std::string BindMacOpenSoftwareUpdate() {
    OsOpenSoftwareUpdate();
    return std::string();
}

std::string BindMacContinue(webview::Webview& window) {
    if (OsAccessibilityTrusted() && OsStartInputTap()) {
        // The boot page gets its answer before it is replaced.
        window.dispatch([&window] {
            LoadMainUi(window);
            if (g_MasterWindow) OsBringToFront(g_MasterWindow);
        });
    }
    return std::string();
}
