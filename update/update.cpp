// The update check and the installation flow. Both run on detached threads; every page access holds
// g_UpdateUiMutex through UpdateUi (or takes it directly) and gives up once shutdown has set the cancel flag,
// so nothing of the update ever touches a window that is going away.
// Lock order: g_UpdateUiMutex before the page bridge's own lock (taken inside g_MasterEvalFn and
// g_MasterDispatchFn); a show-then-wait record's mutex is taken alone, on either thread.
#include "update/update.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/state.h"
#include "platform/linux/linux_update.h"
#include "platform/linux/os_update.h"
#include "platform/linux/release_identity.h"
#include "shell/bind_helpers.h"
#include "shell/page_bridge.h"
#include "shell/page_loading.h"
#include "webview/webview.h"

std::string g_UpdateManifestOverride;
std::atomic<bool> updateInstallRunning{false};
const char* const kCurrentVersion = "1.0.2";

namespace {

constexpr std::size_t kManifestLimit = 16384;

// The version of an update that did not start, found by this start's clean-up (this copy is the previous
// version, put back), and what relaunch waiters had to say; told to the page once it is ready. Written by the
// check thread before it tells the page (or, in tests, by the one thread that does both).
std::string g_NotStartedVersion;
std::vector<OsUpdateWord> g_UpdateWords;

UpdateCore::Verifier KeyVerifier(EVP_PKEY* key) {
    return [key](const std::string& payload, const std::string& sig) { return LinuxVerifyP256(key, payload, sig); };
}

// The start-up clean-up of what earlier updates left runs off the GTK thread (it walks the records of every
// folder an update made): on the check thread, or on the installation's thread where that comes first (a page
// that asks before the check thread got to it, or a run without one). An installation waits for it, so a folder
// it stages is never among those the clean-up is removing. The lock is never held while the clean-up runs.
std::mutex g_CleanupMutex;
std::condition_variable g_CleanupCv;
bool g_CleanupStarted = false;
bool g_CleanupDone = false;

void StartupCleanupOnce() {
    std::unique_lock<std::mutex> lock(g_CleanupMutex);
    if (g_CleanupStarted) {
        g_CleanupCv.wait(lock, [] { return g_CleanupDone; });
        return;
    }
    g_CleanupStarted = true;
    lock.unlock();
    CleanupUpdateTempFiles();
    lock.lock();
    g_CleanupDone = true;
    lock.unlock();
    g_CleanupCv.notify_all();
}

void UpdateCheckThread() {
    StartupCleanupOnce();
    for (int i = 0; i < 50 && g_AppRunning.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (g_AppRunning.load() && !g_MainPageReady.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    if (!g_AppRunning.load()) return;
    if (!AnnounceUpdateNotices()) return;
    const UpdateCheckResult check = CheckForUpdate(g_UpdateManifestOverride);
    if (g_AppRunning.load() && check.status == 1) AnnounceUpdate(check.manifest.version, check.currentVersion);
}

struct WaitRecord {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
};

// Shows a script, waits until the GTK thread has run past it (at most 2 s), then lets `ms` pass.
bool ShowThenWait(const std::string& script, int ms) {
    auto record = std::make_shared<WaitRecord>();
    {
        std::lock_guard<std::mutex> lock(g_UpdateUiMutex);
        if (g_UpdateInstallCancel.load() || !g_MasterEvalFn) return false;
        g_MasterEvalFn(script);
        g_MasterDispatchFn([record] {
            std::lock_guard<std::mutex> inner(record->mutex);
            record->done = true;
            record->cv.notify_all();
        });
    }
    {
        std::unique_lock<std::mutex> lock(record->mutex);
        record->cv.wait_for(lock, std::chrono::seconds(2), [&] { return record->done; });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
}

void Fail(webview::Webview* window, const std::string& id, const std::string& message) {
    updateInstallRunning.store(false);
    // The window exists while UpdateUi runs its function: shutdown sets the cancel flag under the same lock
    // before the window is destroyed.
    UpdateUi([&] { window->resolve(id, 0, JsonEscapeForBind(message)); });
}

void EndQuietly() {
    updateInstallRunning.store(false);
}

void InstallationFlow(webview::Webview* window, const std::string& id) {
    StartupCleanupOnce();
    const UpdateCheckResult check = CheckForUpdate(g_UpdateManifestOverride);
    if (g_UpdateInstallCancel.load()) return EndQuietly();
    if (check.status != 1)
        return Fail(window, id, "Update failed: the update is no longer available. Try again later.");
    const bool authorizeFirst = OsUpdateAuthorizesFirst();
    if (authorizeFirst) {
        if (!ShowThenWait("if (window.onUpdateAuthorizing) onUpdateAuthorizing();", 700) ||
            g_UpdateInstallCancel.load()) {
            return EndQuietly();
        }
        const std::string message = OsAuthorizeUpdate(check.manifest.sha256);
        if (!message.empty()) return Fail(window, id, message);
        if (g_UpdateInstallCancel.load()) {
            OsAbandonAuthorizedUpdate();
            return EndQuietly();
        }
    }
    const LinuxProgress progress = [](std::uint64_t received, std::uint64_t total) {
        std::lock_guard<std::mutex> lock(g_UpdateUiMutex);
        if (g_UpdateInstallCancel.load() || !g_MasterEvalFn) return false;
        g_MasterEvalFn("if (window.onUpdateProgress) onUpdateProgress(" + std::to_string(received) + "," +
                       std::to_string(total) + ");");
        return true;
    };
    std::string staged;
    const std::string message = OsDownloadAndStageUpdate(check.manifest, progress, staged);
    if (authorizeFirst && (g_UpdateInstallCancel.load() || !message.empty())) OsAbandonAuthorizedUpdate();
    if (g_UpdateInstallCancel.load()) return EndQuietly();
    if (!message.empty()) return Fail(window, id, message);
    if (!authorizeFirst) {
        const bool asks = OsUpdateAsksPassword();
        const std::string script =
            std::string("if (window.onUpdateInstalling) onUpdateInstalling(") + (asks ? "true" : "false") + ");";
        if (!ShowThenWait(script, asks ? 700 : 150) || g_UpdateInstallCancel.load()) return EndQuietly();
    } else if (!UpdateUi([] { g_MasterEvalFn("if (window.onUpdateInstalling) onUpdateInstalling(false);"); })) {
        // Shutdown began after the download: the helper is let go and nothing is installed.
        OsAbandonAuthorizedUpdate();
        return EndQuietly();
    }
    // From when root's installer has the whole package, the program's end no longer stops it, and the person is
    // told so.
    const std::string installMessage = OsInstallStagedUpdate(staged, [] {
        UpdateUi([] { g_MasterEvalFn("if (window.onUpdateInstallerRunning) onUpdateInstallerRunning();"); });
    });
    if (!installMessage.empty()) return Fail(window, id, installMessage);
    // The end of the main loop is asked through UpdateUi, so a window already closing is left alone; the
    // relaunch waiter starts the new version once this process has gone either way.
    UpdateUi([window] { window->terminate(); });
}

}  // namespace

std::string UpdateChannel() {
    const std::string type = LinuxUpdatePackageType();
    if (type.empty()) return {};
    return std::string("linux-") + UpdateCore::EditionWord() + "-" + type;
}

UpdateCheckResult CheckForUpdate(const std::string& manifestOverride) {
    UpdateCheckResult result;
    result.currentVersion = kCurrentVersion;
    const std::string channel = UpdateChannel();
    if (channel.empty()) return result;
    std::string text;
    if (manifestOverride.empty() || manifestOverride.rfind("https://", 0) == 0) {
        const std::string url = manifestOverride.empty() ? "https://" + std::string(ReleaseIdentity().updateHost) +
                                                               "/update/" + channel + ".json"
                                                         : manifestOverride;
        if (!LinuxHttpsGet(url, kManifestLimit, nullptr, nullptr, text)) return result;
    } else if (manifestOverride.rfind("http://", 0) == 0) {
        return result;
    } else {
        // One byte past the cap tells an oversize file from one that fits exactly.
        text = LinuxReadRegularFile(manifestOverride, kManifestLimit + 1);
        if (text.size() > kManifestLimit) return result;
    }
    if (text.empty()) return result;
    EVP_PKEY* key = LinuxReleaseKey();
    if (!key) return result;
    if (!UpdateCore::EvaluateManifest(KeyVerifier(key), text, channel, kCurrentVersion, result.manifest)) {
        return result;
    }
    // A version that was installed here and did not start is not offered again; a newer one is.
    const std::string notStarted = OsUpdateNotStartedVersion();
    if (UpdateCore::IsValidVersionShape(notStarted) &&
        !UpdateCore::IsVersionGreater(result.manifest.version, notStarted)) {
        return result;
    }
    result.status = 1;
    return result;
}

void TakeUpdateKeptFolder() {
    OsTakeUpdateKeptFolder();
}

void CleanupUpdateTempFiles() {
    OsUpdateLeftovers left = OsCleanupUpdateTempFiles();
    if (UpdateCore::IsValidVersionShape(left.notStarted)) g_NotStartedVersion = left.notStarted;
    g_UpdateWords = std::move(left.words);
}

void StartUpdateCheckThread() {
    std::thread(UpdateCheckThread).detach();
}

bool AnnounceUpdateNotices() {
    if (!g_NotStartedVersion.empty()) {
        const std::string script = "if (window.onUpdateNotStarted) window.onUpdateNotStarted(" +
                                   JsonEscapeForBind(g_NotStartedVersion) + "," + JsonEscapeForBind(kCurrentVersion) +
                                   ");";
        if (!UpdateUi([&] { g_MasterEvalFn(script); })) return false;
    }
    for (const OsUpdateWord& word : g_UpdateWords) {
        const std::string script =
            "if (window.onUpdateKeptFolder) window.onUpdateKeptFolder(" + JsonEscapeForBind(word.message) + ");";
        if (!UpdateUi([&] { g_MasterEvalFn(script); })) return false;
        // Once told, the word goes; a start that ends before its page is ready tells it next time.
        OsForgetUpdateWord(word.id);
    }
    return true;
}

bool AnnounceUpdate(const std::string& newVersion, const std::string& runningVersion) {
    const std::string script = "if (window.onUpdateAvailable) window.onUpdateAvailable(" +
                               JsonEscapeForBind(newVersion) + "," + JsonEscapeForBind(runningVersion) + ");";
    return UpdateUi([&] { g_MasterEvalFn(script); });
}

void BindStartUpdate(webview::Webview& window, const std::string& id, const std::string& /*argument*/) {
    if (updateInstallRunning.exchange(true)) {
        window.resolve(id, 0, JsonEscapeForBind("An update is already in progress."));
        return;
    }
    std::thread(InstallationFlow, &window, id).detach();
}
