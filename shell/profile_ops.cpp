// Profile and event operations. A profile change or event edit is refused while a recording runs, and the test is
// made under profileMutex together with the change, so a recording can never start in between and find its
// profile switched, deleted or edited under it.
#include "shell/profile_ops.h"

#include <algorithm>
#include <atomic>

#include "engine/numtext.h"
#include "engine/optimizer.h"
#include "engine/settings_lines.h"
#include "engine/state.h"
#include "engine/text_helpers.h"
#include "shell/bind_helpers.h"
#include "shell/shared_files.h"

namespace {

std::atomic<int32_t> g_ProfilesRev{0};

// Applies the settings line of the profile that became current, or the defaults when it has none.
void ApplyProfileSettings(const std::string& line) {
    if (line.empty()) {
        ResetSpammerKeySpamDefaults();
    } else {
        DeserializeProfileSettings(line);
    }
}

bool ReadEventIndex(const std::string& text, size_t& index) {
    const double v = FieldNumber(text, -1);
    if (v < 0 || v > 1000000000.0) return false;
    index = static_cast<size_t>(v);
    return true;
}

// The current profile, or null when the index names none; the caller holds profileMutex.
MacroProfile* CurrentProfileLocked() {
    if (currentProfileIdx < 0 || static_cast<size_t>(currentProfileIdx) >= profiles.size()) return nullptr;
    return &profiles[static_cast<size_t>(currentProfileIdx)];
}

}  // namespace

void RewriteMacroEventsFile() { QueueMacroEventsFileWrite(); }

void OptimizeCurrentMacro() {
    OptimizeMacro();
    RewriteMacroEventsFile();
}

bool CopyCurrentProfile(MacroProfile& out) {
    std::lock_guard<std::mutex> lock(profileMutex);
    const MacroProfile* current = CurrentProfileLocked();
    if (!current) return false;
    out = *current;
    return true;
}

bool DeleteEventAt(int64_t index, uint64_t shown) {
    std::lock_guard<std::mutex> lock(profileMutex);
    MacroProfile* current = CurrentProfileLocked();
    if (!current) return shown == kAnyRevision;
    if (shown != kAnyRevision && current->events.revision() != shown) return false;
    if (isRecording.load() || index < 0) return true;
    auto& events = current->events;
    if (static_cast<uint64_t>(index) < events.size()) events.erase(events.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

bool SetEventTimeAt(int64_t index, double seconds, uint64_t shown) {
    std::lock_guard<std::mutex> lock(profileMutex);
    MacroProfile* current = CurrentProfileLocked();
    if (!current) return shown == kAnyRevision;
    if (shown != kAnyRevision && current->events.revision() != shown) return false;
    if (isRecording.load() || index < 0) return true;
    auto& events = current->events;
    if (static_cast<uint64_t>(index) < events.size()) events.Edit()[static_cast<size_t>(index)].time = seconds;
    return true;
}

bool ReadShownRevision(const std::string& text, uint64_t& revision) {
    size_t used = 0;
    return ParseUInt64Prefix(text, revision, &used) && used == text.size() && revision != kAnyRevision;
}

std::string SanitizeProfileName(const std::string& name) { return CleanProfileName(name, kMaxProfileNameChars); }

std::string BuildProfilesJsonLocked() {
    std::string out = "{\"current\":" + FormatInt(currentProfileIdx);
    out += ",\"rev\":" + FormatInt(g_ProfilesRev.load());
    out += ",\"currentName\":";
    const bool valid = currentProfileIdx >= 0 && static_cast<size_t>(currentProfileIdx) < profiles.size();
    out += valid ? JsonEscapeForBind(profiles[static_cast<size_t>(currentProfileIdx)].name) : "\"\"";
    out += ",\"names\":[";
    for (size_t i = 0; i < profiles.size(); ++i) {
        if (i > 0) out += ',';
        out += JsonEscapeForBind(profiles[i].name);
    }
    out += "],\"cap\":-1,\"defaultName\":\"";
    out += kDefaultProfileName;
    out += "\"}";
    return out;
}

std::string BindGetProfiles() {
    std::lock_guard<std::mutex> lock(profileMutex);
    return BuildProfilesJsonLocked();
}

std::string ProfilesJsonFromStatus(const std::string& statusText) {
    static const std::string kKey = ",\"profiles\":{";
    const size_t at = statusText.find(kKey);
    const size_t last = statusText.rfind('}');
    if (statusText.empty() || at == std::string::npos || last == std::string::npos) return kFallbackProfilesJson;
    const size_t open = at + kKey.size() - 1;
    if (last <= open + 1) return kFallbackProfilesJson;
    return statusText.substr(open, last - open);
}

std::string BindSwitchProfile(const std::string& argument) {
    int32_t index = 0;
    const bool parsed = ParseInt32Prefix(ParseJSString(argument), index);
    std::string line;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        if (isRecording.load()) return "";
        ++g_ProfilesRev;
        if (!parsed || index < 0 || static_cast<size_t>(index) >= profiles.size()) return "";
        currentProfileIdx = index;
        AnnounceEventsChange();
        line = profiles[static_cast<size_t>(index)].settings;
    }
    ApplyProfileSettings(line);
    return "";
}

std::string BindClearProfile() {
    std::lock_guard<std::mutex> lock(profileMutex);
    if (isRecording.load()) return "";
    ++g_ProfilesRev;
    MacroProfile* profile = CurrentProfileLocked();
    if (!profile) return "";
    ResetSpammerKeySpamDefaults();
    profile->events.clear();
    profile->settings = SerializeProfileSettings();
    return "";
}

std::string BindDeleteProfile() {
    std::string line;
    {
        // One hold for the test and the removal, so a concurrent delete from a panel cannot remove a second
        // profile on the strength of a count it read before this one's removal.
        std::lock_guard<std::mutex> lock(profileMutex);
        if (isRecording.load()) return "";
        MacroProfile* current = CurrentProfileLocked();
        if (!current) return "";
        ++g_ProfilesRev;
        if (current->name == kDefaultProfileName) {
            ResetSpammerKeySpamDefaults();
            current->events.clear();
            current->settings = SerializeProfileSettings();
            return "";
        }
        if (profiles.size() < 2) return "";
        profiles.erase(profiles.begin() + currentProfileIdx);
        if (static_cast<size_t>(currentProfileIdx) >= profiles.size()) {
            currentProfileIdx = static_cast<int32_t>(profiles.size()) - 1;
        }
        AnnounceEventsChange();
        line = profiles[static_cast<size_t>(currentProfileIdx)].settings;
    }
    ApplyProfileSettings(line);
    return "";
}

std::string BindAddProfile(const std::string& argument) {
    const std::string name = SanitizeProfileName(ParseJSString(argument));
    if (name.empty()) return "";
    const std::string line = SerializeProfileSettings();
    std::lock_guard<std::mutex> lock(profileMutex);
    if (isRecording.load()) return "";
    ++g_ProfilesRev;
    profiles.push_back(MacroProfile{name, line, {}});
    currentProfileIdx = static_cast<int32_t>(profiles.size()) - 1;
    AnnounceEventsChange();
    return "";
}

std::string BindGetMacroEvents() {
    std::string doc = BuildMacroEventsJson();
    QueueMacroEventsFileWrite();  // the writer finds this document kept
    return doc;
}

std::string MacroEventsPage(const std::string& request, uint64_t* revision) {
    // The page asks only for the rows it shows: a whole list of 10^6 events is tens of megabytes to build,
    // send and parse, and the window stalls meanwhile.
    constexpr size_t kMaxRows = 5000;
    const std::vector<std::string> items = SplitString(request, ',');
    size_t start = 0, count = 0;
    if (items.size() != 2 || !ReadEventIndex(items[0], start) || !ReadEventIndex(items[1], count)) return "";
    count = std::min(count, kMaxRows);
    std::lock_guard<std::mutex> lock(profileMutex);
    const MacroProfile* current = CurrentProfileLocked();
    static const EventList kNone;
    const EventList& events = current ? current->events : kNone;
    // A list of no profile has no revision an edit could name.
    const uint64_t shown = current ? events.revision() : kAnyRevision;
    if (revision) *revision = shown;
    start = std::min(start, events.size());
    const size_t end = std::min(events.size(), start + count);
    std::string out = "{\"total\":" + FormatUInt(events.size()) + ",\"start\":" + FormatUInt(start) +
                      ",\"rev\":\"" + FormatUInt(shown) + "\",\"events\":[";
    for (size_t i = start; i < end; ++i) {
        if (i > start) out += ',';
        AppendMacroEventRow(out, i, events[i]);
    }
    out += "]}";
    return out;
}

std::string BindGetMacroEventsPage(const std::string& argument) { return MacroEventsPage(ParseJSString(argument)); }

std::string DeleteEventRequest(const std::string& request) {
    // "<index>" alone edits whatever list is current; "<index>,<revision>" only the list the window showed.
    const std::vector<std::string> items = SplitString(request, ',');
    size_t index = 0;
    uint64_t shown = kAnyRevision;
    if (items.empty() || items.size() > 2 || !ReadEventIndex(items[0], index)) return "";
    if (items.size() == 2 && !ReadShownRevision(items[1], shown)) return "";
    if (isRecording.load()) return "";
    const bool applied = DeleteEventAt(static_cast<int64_t>(index), shown);
    RewriteMacroEventsFile();
    return applied ? "" : kEventListChangedMessage;
}

std::string UpdateEventTimeRequest(const std::string& request) {
    // "<index>,<seconds>" retimes in whatever list is current; a third item names the revision the window showed.
    const std::vector<std::string> items = SplitString(request, ',');
    if (items.size() != 2 && items.size() != 3) {
        RewriteMacroEventsFile();
        return "";
    }
    size_t index = 0;
    uint64_t shown = kAnyRevision;
    const double time = FieldNumber(items[1], -1);
    // The page's own limit for an event time; a larger number would be kept but could not be shown.
    constexpr double kMaxEventTime = 1e9;
    if (!ReadEventIndex(items[0], index) || !(time >= 0 && time <= kMaxEventTime)) return "";
    if (items.size() == 3 && !ReadShownRevision(items[2], shown)) return "";
    if (isRecording.load()) return "";
    const bool applied = SetEventTimeAt(static_cast<int64_t>(index), time, shown);
    RewriteMacroEventsFile();
    return applied ? "" : kEventListChangedMessage;
}

namespace {

std::string MessageForPage(const std::string& message) { return message.empty() ? "" : JsonEscapeForBind(message); }

}  // namespace

std::string BindDeleteEvent(const std::string& argument) {
    return MessageForPage(DeleteEventRequest(ParseJSString(argument)));
}

std::string BindUpdateEventTime(const std::string& argument) {
    return MessageForPage(UpdateEventTimeRequest(ParseJSString(argument)));
}
