// The import path and the pending imports. Nothing of a stranger's file is added before the scan has looked at
// it; a finding keeps the profile among the pending imports, out of the profile list, until the person confirms
// it by the id the page was given with its question. Each file waits with its own id, oldest first, so that two
// files handed over together are two questions: a later staging never replaces an earlier one, which the person
// may be about to accept. Confirm holds the lock while it commits, so a staging in between cannot hand the
// confirmed id a different profile.
#include "macros/macro_exchange.h"

#include <algorithm>
#include <cctype>
#include <deque>
#include <mutex>
#include <new>
#include <random>

#include "engine/engines.h"
#include "engine/numtext.h"
#include "engine/settings_lines.h"
#include "engine/tool_keys.h"
#include "engine/text_helpers.h"
#include "shell/bind_helpers.h"
#include "shell/page_bridge.h"
#include "shell/profile_ops.h"

std::mutex g_PendingMacroImportMutex;

namespace {

struct PendingMacroImport {
    std::string id;
    std::string file;
    MacroProfile profile;
    MacroScanResult scan;
};

// Oldest first. Guarded by g_PendingMacroImportMutex; only ever in memory.
std::deque<PendingMacroImport> g_PendingMacroImports;

std::string ImportedText(const ImportedProfile& made) {
    return "{\"outcome\":\"imported\",\"name\":" + JsonEscapeForBind(made.name) +
           ",\"events\":" + FormatUInt(made.events) + ",\"mayNotBeMacro\":" + (made.mayNotBeMacro ? "true" : "false") +
           "}";
}

// Runs fn on the pending import of exactly this id and takes it out; true when there was one.
template <class Fn>
bool WithMatchingImport(const std::string& argument, Fn fn) {
    const std::string id = ParseJSString(argument);
    std::lock_guard<std::mutex> lock(g_PendingMacroImportMutex);
    const auto it = std::find_if(g_PendingMacroImports.begin(), g_PendingMacroImports.end(),
                                 [&id](const PendingMacroImport& p) { return p.id == id; });
    if (id.empty() || it == g_PendingMacroImports.end()) return false;
    fn(*it);
    g_PendingMacroImports.erase(it);
    return true;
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

std::string MacroFileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

MacroImportOutcome ScanAndStageMacroImport(MacroProfile profile, const std::string& file) {
    MacroScanResult scan = ScanMacroEvents(profile.events, SpammerKeysOf(profile));
    return StageScannedMacroImport(std::move(profile), std::move(scan), file);
}

MacroImportOutcome StageScannedMacroImport(MacroProfile profile, MacroScanResult scan, const std::string& file) {
    MacroImportOutcome outcome;
    outcome.scan = std::move(scan);
    outcome.file = file;
    if (outcome.scan.matches.empty()) {
        outcome.profile = CommitMacroImport(std::move(profile));
        outcome.imported = true;
        return outcome;
    }
    std::lock_guard<std::mutex> lock(g_PendingMacroImportMutex);
    PendingMacroImport& pending = g_PendingMacroImports.emplace_back();
    pending.id = GenerateRandomHexId(32);
    pending.file = file;
    pending.profile = std::move(profile);
    pending.scan = outcome.scan;
    outcome.pendingId = pending.id;
    return outcome;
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

std::string MacroImportErrorText(const std::string& message) {
    return "{\"outcome\":\"error\",\"message\":" + JsonEscapeForBind(message) + "}";
}

std::string MacroImportOutcomeText(const MacroImportOutcome& outcome) {
    if (outcome.imported) return ImportedText(outcome.profile);
    return PendingMacroImportToJson(outcome.pendingId, outcome.scan, outcome.file);
}

namespace {

std::string ReadAndScan(const std::string& path, bool importedName, MacroProfile& profile, MacroScanResult& scan,
                        const std::function<bool(bool scanning, double)>& progress) {
    if (HasMcrExtension(path)) return kMcrRefusal;
    // The reader's and the scan's fractions, each told with its phase.
    auto phase = [&progress](bool scanning) -> std::function<bool(double)> {
        if (!progress) return nullptr;
        return [&progress, scanning](double f) { return progress(scanning, f); };
    };
    MacroProfile read;
    std::string message = ParseMacroFile(path, read, phase(false));
    if (!message.empty()) return message;
    if (importedName) read.name += " (Imported)";
    scan = ScanMacroEvents(read.events, SpammerKeysOf(read), phase(true));
    if (scan.abandoned) return kMacroReadStopped;
    profile = std::move(read);
    return std::string();
}

}  // namespace

std::string ReadAndScanMacroFile(const std::string& path, bool importedName, MacroProfile& profile,
                                 MacroScanResult& scan, const std::function<bool(bool scanning, double)>& progress) {
    // The events and the scan's presses of a large file take hundreds of megabytes: where they do not fit, the
    // person hears so, and what was read goes with the unwinding.
    try {
        return ReadAndScan(path, importedName, profile, scan, progress);
    } catch (const std::bad_alloc&) {
        return kMacroNoMemory;
    }
}

std::string ImportMacroFromPath(const std::string& path) {
    MacroProfile profile;
    MacroScanResult scan;
    const std::string message = ReadAndScanMacroFile(path, true, profile, scan, nullptr);
    if (!message.empty()) return MacroImportErrorText(message);
    return MacroImportOutcomeText(StageScannedMacroImport(std::move(profile), std::move(scan), MacroFileName(path)));
}

std::string BindConfirmMacroImport(const std::string& argument) {
    ImportedProfile made;
    const bool committed = WithMatchingImport(
        argument, [&made](PendingMacroImport& pending) { made = CommitMacroImport(std::move(pending.profile)); });
    // Queued to the page, after both locks are free.
    if (committed) g_MasterEvalFn(ProfileImportedScript(made));
    return std::string();
}

std::string ProfileImportedScript(const ImportedProfile& made) {
    return "if (window.onProfileImported) window.onProfileImported(" + ImportedText(made) + ");";
}

std::string BindCancelMacroImport(const std::string& argument) {
    WithMatchingImport(argument, [](PendingMacroImport&) {});
    return std::string();
}

std::string BindGetPendingMacroImport() {
    std::lock_guard<std::mutex> lock(g_PendingMacroImportMutex);
    if (g_PendingMacroImports.empty()) return "{\"outcome\":\"none\"}";
    const PendingMacroImport& oldest = g_PendingMacroImports.front();
    return PendingMacroImportToJson(oldest.id, oldest.scan, oldest.file);
}
