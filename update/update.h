// What the rest of the program uses of the self-update: the manifest override, removal of stale downloads, the
// update check after start-up, the startUpdate binding and the update-rule self-test. The check and install
// threads are detached and reach the page only through UpdateUi, so shutdown never waits for them.
#pragma once

#include <atomic>
#include <string>

#include "update/update_core.h"

namespace webview {
class Webview;
}

// The manifest location given with --update-manifest= (the last one counts); empty by default.
extern std::string g_UpdateManifestOverride;
// True while an installation thread exists.
extern std::atomic<bool> updateInstallRunning;

struct UpdateCheckResult {
    int status = 0;  // 1 when a newer signed release for this copy's channel was found
    UpdateManifestInfo manifest;
    std::string currentVersion;
};

// The build's own version.
extern const char* const kCurrentVersion;

// This copy's channel ("linux-<edition>-<package type>"), empty when it cannot update itself.
std::string UpdateChannel();
// Fetches (or reads) the manifest and judges it with the release key; never fails loudly.
UpdateCheckResult CheckForUpdate(const std::string& manifestOverride);

// At process entry, before any thread or child starts (see OsTakeUpdateKeptFolder).
void TakeUpdateKeptFolder();
void CleanupUpdateTempFiles();
// Starts the detached check: runs the start-up clean-up (CleanupUpdateTempFiles), waits 5 s and for the main
// page, tells what the clean-up found, checks, and announces a newer version. An installation waits for the
// clean-up.
void StartUpdateCheckThread();
// The asynchronous startUpdate binding of `window`: settles call `id` later (or at once when one runs).
void BindStartUpdate(webview::Webview& window, const std::string& id, const std::string& argument);
// Runs the update-rule vectors of vectorFile, appending the report lines; true when all passed.
bool SelfTestUpdate(const std::string& vectorFile, std::string& report);

// Tells the page what this start's clean-up found: when an installed update did not start and this copy (the
// previous version) was put back, which version did not start and which one is kept; and each relaunch
// waiter's word on a kept folder it could not use, once (the word is dropped when told). False when the page
// may no longer be touched.
bool AnnounceUpdateNotices();
// The page announcement of a newer version (through UpdateUi); false when the page may no longer be touched.
bool AnnounceUpdate(const std::string& newVersion, const std::string& runningVersion);
