// Self-update services. The check and the installation flow keep their final shape (the waits, the shutdown
// guard through UpdateUi, the single running installation); the check itself reports no update yet.
#include "update/update.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "app/bind_helpers.h"
#include "app/page_bridge.h"
#include "app/page_loading.h"
#include "engine/state.h"
#include "webview/webview.h"

std::string g_UpdateManifestOverride;

namespace {

std::atomic<bool> g_UpdateInstallRunning{false};

struct UpdateCheck {
    int status = 0;  // 1 when a newer version is available
    std::string newVersion;
    std::string runningVersion;
};

UpdateCheck CheckForUpdate(const std::string& /*manifestOverride*/) { return UpdateCheck{}; }

void UpdateCheckThread() {
    for (int i = 0; i < 50 && g_AppRunning.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (g_AppRunning.load() && !g_MainPageReady.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (!g_AppRunning.load()) return;
    const UpdateCheck check = CheckForUpdate(g_UpdateManifestOverride);
    if (g_AppRunning.load() && check.status == 1) AnnounceUpdate(check.newVersion, check.runningVersion);
}

void InstallationFlow(webview::Webview* window, const std::string& id) {
    const UpdateCheck check = CheckForUpdate(g_UpdateManifestOverride);
    if (g_UpdateInstallCancel.load()) {
        g_UpdateInstallRunning.store(false);
        return;
    }
    if (check.status != 1) {
        // The window exists while UpdateUi runs its function: shutdown sets the cancel flag under the same lock
        // before the window is destroyed.
        UpdateUi([&] {
            window->resolve(id, 0, JsonEscapeForBind("Update failed: the update is no longer available. Try again later."));
        });
        g_UpdateInstallRunning.store(false);
    }
}

}  // namespace

void CleanupUpdateTempFiles() {}

void StartUpdateCheckThread() { std::thread(UpdateCheckThread).detach(); }

bool AnnounceUpdate(const std::string& newVersion, const std::string& runningVersion) {
    const std::string script = "if (window.onUpdateAvailable) window.onUpdateAvailable(" + JsonEscapeForBind(newVersion) +
                               "," + JsonEscapeForBind(runningVersion) + ");";
    return UpdateUi([&] { g_MasterEvalFn(script); });
}

void BindStartUpdate(webview::Webview& window, const std::string& id, const std::string& /*argument*/) {
    if (g_UpdateInstallRunning.exchange(true)) {
        window.resolve(id, 0, JsonEscapeForBind("An update is already in progress."));
        return;
    }
    std::thread(InstallationFlow, &window, id).detach();
}

bool SelfTestUpdate(const std::string& vectorFile, std::string& report) {
    // Nothing tested is not a pass: the caller then reports failures rather than a false all-clear.
    report += "The update rules are not part of this build; " + vectorFile + " was not run.\n";
    return false;
}
