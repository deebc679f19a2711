// The import path and the pending imports. Nothing of a stranger's file is added before the scan has looked at
// it; a finding keeps the file among the pending imports, out of the profile list, until the person confirms it
// by the id the page was given with its question. Each file waits with its own id, oldest first, so that two
// files handed over together are two questions: a later staging never replaces an earlier one, which the person
// may be about to accept. A waiting file keeps what its question needs and the file itself, open, with the digest
// of what was scanned, never its events: the yes reads it again (macros/macro_import_check.cpp), so memory does
// not grow with the files waiting, and their number is bounded, as each holds a descriptor.
#include "macros/macro_exchange.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <random>

#include "engine/engines.h"
#include "engine/file_read.h"
#include "engine/numtext.h"
#include "engine/settings_lines.h"
#include "engine/text_helpers.h"
#include "engine/tool_keys.h"
#include "platform/linux/linux_update.h"
#include "shell/bind_helpers.h"
#include "shell/page_bridge.h"
#include "shell/profile_ops.h"

std::mutex g_PendingMacroImportMutex;

namespace {

struct PendingMacroImport {
    std::string id;
    std::string file;
    MacroFileHold hold;
    MacroScanResult scan;
};

// Oldest first. Guarded by g_PendingMacroImportMutex; only ever in memory.
std::deque<PendingMacroImport> g_PendingMacroImports;

std::string ImportedText(const ImportedProfile& made) {
    return "{\"outcome\":\"imported\",\"name\":" + JsonEscapeForBind(made.name) +
           ",\"events\":" + FormatUInt(made.events) + ",\"mayNotBeMacro\":" + (made.mayNotBeMacro ? "true" : "false") +
           ",\"file\":" + JsonEscapeForBind(made.file) + ",\"skipped\":" + FormatUInt(made.skippedLines) + "}";
}

// Runs fn on the pending import of exactly this id and takes it out; true when there was one.
template <class Fn>
bool WithMatchingImport(const std::string& id, Fn fn) {
    std::lock_guard<std::mutex> lock(g_PendingMacroImportMutex);
    const auto it = std::find_if(g_PendingMacroImports.begin(), g_PendingMacroImports.end(),
                                 [&id](const PendingMacroImport& p) { return p.id == id; });
    if (id.empty() || it == g_PendingMacroImports.end()) return false;
    fn(*it);
    g_PendingMacroImports.erase(it);
    return true;
}

// A macro file read through an open descriptor from where it stands, with the SHA-256 of the bytes it was read from.
std::string ParseAndDigest(int fd, int64_t size, MacroProfile& profile, const std::function<bool(double)>& progress,
                           std::string& digest, size_t* skippedLines) {
    LinuxSha256 sha;
    const std::string message = ParseOpenMacroFile(
        fd, size, profile, progress, [&sha](const char* bytes, size_t count) { sha.Add(bytes, count); }, skippedLines);
    digest = sha.Hex();
    return message;
}

// What the key spammer would type for the profile's tool events: the profile's settings line made live over
// the present settings as the commit makes it, or the defaults the commit gives a profile without one.
SpammerKeys SpammerKeysOf(const MacroProfile& profile) {
    const KeySpamSettings k =
        KeySpamSettingsAfterProfileLine(profile.settings.empty() ? DefaultProfileSettingsLine() : profile.settings);
    SpammerKeys keys;
    keys.targets = k.targets;
    keys.chord = k.chord;
    keys.intervalSec = IntervalMilliseconds(k.hours, k.minutes, k.seconds, k.milliseconds) / 1000.0;
    keys.repeatLimit = KeySpamRunLimit(k.repeatMode, k.repeatTimes);
    return keys;
}

}  // namespace

bool HasMcrExtension(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".mcr";
}

std::string GenerateRandomHexId(size_t length) {
    static std::mutex drawMutex;
    static std::mt19937_64 generator = [] {
        std::random_device source;
        return std::mt19937_64(static_cast<uint64_t>(source()));
    }();
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string id(length, '0');
    // NOTE: the import draws under the pending lock already; this lock keeps any other caller from sharing
    // the generator's state mid-draw.
    std::lock_guard<std::mutex> lock(drawMutex);
    for (char& c : id) c = kDigits[generator() >> 60];
    return id;
}

ImportedProfile CommitMacroImport(MacroProfile profile) {
    ImportedProfile made;
    made.events = profile.events.size();
    // Read before the commit gives a profile without a settings line the defaults.
    made.mayNotBeMacro = profile.events.empty() && profile.settings.empty();
    std::lock_guard<std::mutex> lock(profileMutex);
    // The name line was cleaned and cut when it was read; " (Imported)" may follow it, and the free-name suffix
    // after that keeps the whole within what a session file gives back.
    profile.name = DedupeProfileName(profiles, CleanProfileName(profile.name, kMaxImportedProfileNameChars));
    // A recording keeps its profile and the live settings it records with; the import only joins the list.
    const bool becomesCurrent = !isRecording.load();
    if (profile.settings.empty()) {
        if (becomesCurrent) {
            ResetSpammerKeySpamDefaults();
            profile.settings = SerializeProfileSettings();
        } else {
            profile.settings = DefaultProfileSettingsLine();
        }
    } else if (becomesCurrent) {
        // The profile's line is what its tools run with once it is current, as after a switch to it; left
        // unapplied, the next settings change would store the previous profile's line over it.
        DeserializeProfileSettings(profile.settings);
    }
    made.name = profile.name;
    profiles.push_back(std::move(profile));
    if (becomesCurrent) currentProfileIdx = static_cast<int32_t>(profiles.size() - 1);
    AnnounceEventsChange();
    return made;
}

std::string MacroTooManyHeldMessage() {
    return "That macro file was not imported: " + FormatInt(static_cast<int64_t>(kMaxHeldMacroImports)) +
           " imported files already wait for your answer. Answer them, then import it again.";
}

std::string StageScannedMacroImport(MacroProfile profile, MacroScanResult scan, MacroFileHold hold,
                                    const std::string& file, MacroImportOutcome& outcome) {
    outcome = MacroImportOutcome{};
    outcome.scan = std::move(scan);
    outcome.file = file;
    if (outcome.scan.matches.empty()) {
        outcome.profile = CommitMacroImport(std::move(profile));
        outcome.profile.file = file;
        outcome.imported = true;
        return std::string();
    }
    std::lock_guard<std::mutex> lock(g_PendingMacroImportMutex);
    if (g_PendingMacroImports.size() >= kMaxHeldMacroImports) return MacroTooManyHeldMessage();
    PendingMacroImport& pending = g_PendingMacroImports.emplace_back();
    pending.id = GenerateRandomHexId(32);
    pending.file = file;
    pending.hold = std::move(hold);
    pending.scan = outcome.scan;
    outcome.pendingId = pending.id;
    return std::string();
}

bool TakeHeldMacroImport(const std::string& id, MacroFileHold& hold, std::string& file) {
    return WithMatchingImport(id, [&](PendingMacroImport& pending) {
        hold = std::move(pending.hold);
        file = pending.file;
    });
}

std::string PendingMacroImportToJson(const std::string& pendingId, const MacroScanResult& scan,
                                     const std::string& file) {
    std::string out = "{\"outcome\":\"pending\",\"pendingId\":\"" + pendingId + "\",\"level\":\"" + scan.level +
                      "\",\"matches\":[";
    for (size_t i = 0; i < scan.matches.size(); ++i) {
        const MacroScanMatch& m = scan.matches[i];
        if (i > 0) out += ',';
        out += "{\"severity\":\"" + m.severity + "\",\"message\":" + JsonEscapeForBind(m.message) +
               ",\"atSec\":" + FormatG6(m.atSec) + "}";
    }
    out += "],\"file\":" + JsonEscapeForBind(file) + "}";
    return out;
}

std::string MacroProblemForFile(const std::string& message, const std::string& file) {
    if (file.empty()) return message;
    const std::string named = "\u201c" + file + "\u201d";
    // The messages speak of "that macro file" (or "that file"): the person hears which.
    for (const char* words : {"That macro file", "that macro file", "The macro file", "That file"}) {
        const size_t at = message.find(words);
        if (at != std::string::npos) return message.substr(0, at) + named + message.substr(at + std::strlen(words));
    }
    return named + ": " + message;
}

std::string MacroImportErrorText(const std::string& message, const std::string& file) {
    std::string out = "{\"outcome\":\"error\",\"message\":" + JsonEscapeForBind(MacroProblemForFile(message, file));
    if (!file.empty()) out += ",\"file\":" + JsonEscapeForBind(file);
    return out + "}";
}

std::string MacroImportOutcomeText(const MacroImportOutcome& outcome) {
    if (outcome.imported) return ImportedText(outcome.profile);
    return PendingMacroImportToJson(outcome.pendingId, outcome.scan, outcome.file);
}

namespace {

std::string ReadAndScan(const std::string& path, bool importedName, MacroProfile& profile, MacroScanResult& scan,
                        const std::function<bool(bool scanning, double)>& progress, MacroFileHold& hold,
                        size_t* skippedLines) {
    if (HasMcrExtension(path)) return kMcrRefusal;
    // The reader's and the scan's fractions, each told with its phase.
    auto phase = [&progress](bool scanning) -> std::function<bool(double)> {
        if (!progress) return nullptr;
        return [&progress, scanning](double f) { return progress(scanning, f); };
    };
    int64_t size = 0;
    UniqueFd fd(OpenRegularFileToRead(path, &size));
    if (!fd) return kMacroCantOpen;
    MacroProfile read;
    std::string digest;
    std::string message = ParseAndDigest(fd.get(), size, read, phase(false), digest, skippedLines);
    if (!message.empty()) return message;
    if (importedName) read.name += " (Imported)";
    scan = ScanMacroEvents(read.events, SpammerKeysOf(read), phase(true));
    if (scan.abandoned) return kMacroReadStopped;
    profile = std::move(read);
    // Only a file with findings waits for an answer; any other is closed here, on the reading thread.
    if (!scan.matches.empty()) {
        hold.fd = std::move(fd);
        hold.digest = std::move(digest);
        hold.importedName = importedName;
    }
    return std::string();
}

std::string ReadHeld(MacroFileHold& hold, MacroProfile& profile, const std::function<bool(double)>& progress,
                     size_t* skippedLines) {
    struct stat st {};
    if (!hold.fd || ::fstat(hold.fd.get(), &st) != 0 || ::lseek(hold.fd.get(), 0, SEEK_SET) != 0) {
        return kMacroCantOpen;
    }
    MacroProfile read;
    std::string digest;
    const std::string message =
        ParseAndDigest(hold.fd.get(), static_cast<int64_t>(st.st_size), read, progress, digest, skippedLines);
    if (message == kMacroReadStopped || message == kMacroCantOpen) return message;
    // Anything else the reader says of bytes it read whole before (no name, too large) means they changed.
    if (!message.empty() || digest.empty() || digest != hold.digest) return kMacroChanged;
    if (hold.importedName) read.name += " (Imported)";
    profile = std::move(read);
    return std::string();
}

// The events of a large file take hundreds of megabytes: where they do not fit, the person hears so, and what was
// read goes with the unwinding.
template <class Fn>
std::string UnlessOutOfMemory(Fn fn) {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return kMacroNoMemory;
    }
}

}  // namespace

std::string ReadAndScanMacroFile(const std::string& path, bool importedName, MacroProfile& profile,
                                 MacroScanResult& scan, const std::function<bool(bool scanning, double)>& progress,
                                 MacroFileHold* hold, size_t* skippedLines) {
    MacroFileHold read;
    return UnlessOutOfMemory(
        [&] { return ReadAndScan(path, importedName, profile, scan, progress, hold ? *hold : read, skippedLines); });
}

std::string ReadHeldMacroFile(MacroFileHold& hold, MacroProfile& profile, const std::function<bool(double)>& progress,
                              size_t* skippedLines) {
    return UnlessOutOfMemory([&] { return ReadHeld(hold, profile, progress, skippedLines); });
}

std::string ImportMacroFromPath(const std::string& path) {
    MacroProfile profile;
    MacroScanResult scan;
    MacroFileHold hold;
    size_t skipped = 0;
    std::string message = ReadAndScanMacroFile(path, true, profile, scan, nullptr, &hold, &skipped);
    MacroImportOutcome outcome;
    if (message.empty()) {
        message =
            StageScannedMacroImport(std::move(profile), std::move(scan), std::move(hold), MacroFileName(path), outcome);
        outcome.profile.skippedLines = skipped;
    }
    return message.empty() ? MacroImportOutcomeText(outcome) : MacroImportErrorText(message, MacroFileName(path));
}

std::string ProfileImportedScript(const ImportedProfile& made) {
    return "if (window.onProfileImported) window.onProfileImported(" + ImportedText(made) + ");";
}

std::string BindCancelMacroImport(const std::string& argument) {
    WithMatchingImport(ParseJSString(argument), [](PendingMacroImport&) {});
    return std::string();
}

std::string BindGetPendingMacroImport() {
    std::lock_guard<std::mutex> lock(g_PendingMacroImportMutex);
    if (g_PendingMacroImports.empty()) return "{\"outcome\":\"none\"}";
    const PendingMacroImport& oldest = g_PendingMacroImports.front();
    return PendingMacroImportToJson(oldest.id, oldest.scan, oldest.file);
}
