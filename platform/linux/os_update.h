// The self-update's outside steps on Linux: download and staging, authorisation, installation with relaunch,
// and removal of leftovers. Everything but OsCleanupUpdateTempFiles runs on the one install thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/linux/linux_update.h"
#include "platform/linux/release_manifest.h"

// Empty on success with `staged` set ("path|sha256" for a package, the path for an AppImage), else a message.
std::string OsDownloadAndStageUpdate(const UpdateManifestInfo& manifest, const LinuxProgress& progress,
                                     std::string& staged);
// True for a deb or rpm copy whose installer helper can be trusted with root rights.
bool OsUpdateAuthorizesFirst();
bool OsUpdateAsksPassword();
// Empty when the helper holds root rights and waits for the staged path; else a message.
std::string OsAuthorizeUpdate(const std::string& sha256);
void OsAbandonAuthorizedUpdate();
// Empty when installed and the relaunch is scheduled; else a message. `started` (when given) is called once
// root's installer has the whole package, from when on this process's end no longer stops it.
std::string OsInstallStagedUpdate(const std::string& staged, const std::function<void()>& started = nullptr);
// At process entry, before any thread or child starts: takes the relaunch waiter's word of which folder holds
// the previous version out of the environment and empties that folder, which tells the waiter that this new
// version started (whether or not this start goes on to be the running copy); a note found there is recorded.
void OsTakeUpdateKeptFolder();
// What a relaunch waiter had to tell the person: the kept folder it could not use (renamed, replaced by a link
// or covered by a mount while the new version ran), named in `message` with what to do; kept until shown.
// The same for a record of this user's that others could change, which was not acted on.
struct OsUpdateWord {
    std::string id;  // the record file it came from, for OsForgetUpdateWord
    std::string message;
};
struct OsUpdateLeftovers {
    // The version named by the note of an AppImage update that did not start (this copy is the previous
    // version, put back), or empty.
    std::string notStarted;
    std::vector<OsUpdateWord> words;
};
// Removes what earlier updates left: every private folder an update recorded, wherever it stands, while it is
// still the folder made and holds only what the update put there; then the leftovers of earlier versions.
OsUpdateLeftovers OsCleanupUpdateTempFiles();
// Drops the record a word came from once the person has been told.
void OsForgetUpdateWord(const std::string& record);
// The version an update was found not to start, remembered in the data folder; empty when none.
std::string OsUpdateNotStartedVersion();
