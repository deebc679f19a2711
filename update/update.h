// What the rest of the program uses of the self-update: the manifest override, removal of stale downloads, the
// update check after start-up, the startUpdate binding and the update-rule self-test. Until manifests can be
// fetched and verified, the check never finds an update.
#pragma once

#include <string>

namespace webview {
class Webview;
}

// The manifest location given with --update-manifest= (the last one counts); empty by default.
extern std::string g_UpdateManifestOverride;

void CleanupUpdateTempFiles();
// Starts the detached check: waits 5 s and for the main page, checks, and announces a newer version.
void StartUpdateCheckThread();
// The asynchronous startUpdate binding of `window`: settles call `id` later (or at once when one runs).
void BindStartUpdate(webview::Webview& window, const std::string& id, const std::string& argument);
// Runs the update-rule vectors of vectorFile, appending a readable report; true when all passed.
bool SelfTestUpdate(const std::string& vectorFile, std::string& report);

// The page announcement of a newer version (through UpdateUi); false when the page may no longer be touched.
bool AnnounceUpdate(const std::string& newVersion, const std::string& runningVersion);
