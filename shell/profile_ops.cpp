// Profile and event operations. A profile change or event edit is refused while a recording runs, and the test is
// made under profileMutex together with the change, so a recording can never start in between and find its
// profile switched, deleted or edited under it. An action that names the profile or event it was shown is made in
// the same hold as the test that the name still fits, so no change in another window can come in between.
#include "shell/profile_ops.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "engine/hotkeys.h"
#include "engine/numtext.h"
#include "engine/optimizer.h"
#include "engine/recorder.h"
#include "engine/settings_lines.h"
#include "engine/settings_updates.h"
#include "engine/state.h"
#include "engine/text_helpers.h"
#include "shell/bind_helpers.h"
#include "shell/shared_files.h"
#include "shell/tool_ops.h"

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

// The person's note when an action named a profile that is no longer the current one; the caller holds
// profileMutex. The name is cut so that the note fits one answer to a pop-out window (511 bytes).
std::string ProfileChangedNoteLocked() {
    const MacroProfile* current = CurrentProfileLocked();
    const std::string name = current ? CutToValidCharacters(current->name, 60) : std::string();
    return "Nothing was changed: the current profile is now \u201c" + name +
           "\u201d, chosen in another window. Check that it is the one you mean, then try again.";
}

// Whether the current profile is the one `named` (kAnyProfile: any); the caller holds profileMutex.
bool NamesCurrentLocked(uint64_t named) {
    const MacroProfile* current = CurrentProfileLocked();
    return named == kAnyProfile || (current && current->id == named);
}

// "" names no profile; anything else must be an id.
bool ReadOptionalProfileId(const std::string& text, uint64_t& id) {
    id = kAnyProfile;
    return text.empty() || ReadProfileId(text, id);
}

// The profile "<fields>,<profile id>" names, where the fields are `count` items; kAnyProfile for any other text,
// whose fields are read as they always were (items past them ignored).
uint64_t NamedAfterFields(const std::string& request, size_t count) {
    const std::vector<std::string> items = SplitString(request, ',');
    uint64_t id = kAnyProfile;
    return items.size() == count + 1 && ReadProfileId(items.back(), id) ? id : kAnyProfile;
}

// The request without its profile id, for the operations that read the fields alone.
std::string FieldsOf(const std::string& request, uint64_t id) {
    return id == kAnyProfile ? request : request.substr(0, request.rfind(','));
}

// Changes the live settings of the current profile with `change` (true: something changed) and stores them in the
// profile, in one hold of profileMutex with the test that the profile is the one `named`.
template <class Change>
std::string ChangeSettingsOf(uint64_t named, Change change) {
    std::lock_guard<std::mutex> lock(profileMutex);
    if (!NamesCurrentLocked(named)) return ProfileChangedNoteLocked();
    if (change()) SnapshotActiveProfileSettingsLocked();
    return "";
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

bool CopyProfileToExport(const std::string& named, MacroProfile& out, std::string& note) {
    note.clear();
    uint64_t id = kAnyProfile;
    if (!ReadOptionalProfileId(named, id)) {
        note = kExportedProfileGoneMessage;
        return false;
    }
    if (id == kAnyProfile) return CopyCurrentProfile(out);
    std::lock_guard<std::mutex> lock(profileMutex);
    for (const MacroProfile& profile : profiles) {
        if (profile.id == id) {
            out = profile;
            return true;
        }
    }
    note = kExportedProfileGoneMessage;
    return false;
}

bool ReadProfileId(const std::string& text, uint64_t& id) {
    size_t used = 0;
    return ParseUInt64Prefix(text, id, &used) && used == text.size() && !text.empty() && text[0] != '-' &&
           text[0] != '+' && text[0] != ' ' && id != kAnyProfile;
}

bool ReadEventName(const std::string& text, EventName& name) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    const std::string key = text.substr(colon + 1);
    uint64_t value = 0;
    if (!ReadProfileId(text.substr(0, colon), name.profile) || !ReadProfileId(key, value) || value > UINT32_MAX) {
        return false;
    }
    name.key = static_cast<uint32_t>(value);
    return true;
}

namespace {

// Whether event `index` of the current profile is the one `shown` names (or `shown` names none); the caller holds
// profileMutex. A named event past the end of the list is gone.
bool EventStillThere(const MacroProfile& current, size_t index, const EventName& shown) {
    if (shown.profile == kAnyProfile) return true;
    if (current.id != shown.profile) return false;
    return index < current.events.size() && current.events[index].key == shown.key;
}

}  // namespace

bool DeleteEventAt(int64_t index, EventName shown) {
    std::lock_guard<std::mutex> lock(profileMutex);
    MacroProfile* current = CurrentProfileLocked();
    if (!current) return shown.profile == kAnyProfile;
    if (index >= 0 && !EventStillThere(*current, static_cast<size_t>(index), shown)) return false;
    if (isRecording.load() || index < 0) return true;
    auto& events = current->events;
    if (static_cast<uint64_t>(index) < events.size()) events.erase(events.begin() + static_cast<std::ptrdiff_t>(index));
    return true;
}

bool SetEventTimeAt(int64_t index, double seconds, EventName shown) {
    std::lock_guard<std::mutex> lock(profileMutex);
    MacroProfile* current = CurrentProfileLocked();
    if (!current) return shown.profile == kAnyProfile;
    if (index >= 0 && !EventStillThere(*current, static_cast<size_t>(index), shown)) return false;
    if (isRecording.load() || index < 0) return true;
    auto& events = current->events;
    if (static_cast<uint64_t>(index) < events.size()) events.Edit()[static_cast<size_t>(index)].time = seconds;
    return true;
}

std::string SanitizeProfileName(const std::string& name) { return CleanProfileName(name, kMaxProfileNameChars); }

std::string BuildProfilesJsonLocked() {
    std::string out = "{\"current\":" + FormatInt(currentProfileIdx);
    out += ",\"rev\":" + FormatInt(g_ProfilesRev.load());
    out += ",\"currentName\":";
    const MacroProfile* current = CurrentProfileLocked();
    out += current ? JsonEscapeForBind(current->name) : "\"\"";
    out += ",\"names\":[";
    for (size_t i = 0; i < profiles.size(); ++i) {
        if (i > 0) out += ',';
        out += JsonEscapeForBind(profiles[i].name);
    }
    out += "],\"cap\":-1,\"defaultName\":\"";
    out += kDefaultProfileName;
    // What names the current profile in an action (as text: it may pass 2^53), and whether it is the default one,
    // which can be cleared but not deleted; "ids" names every profile at its place, for a switch.
    out += "\",\"currentId\":\"" + FormatUInt(current ? current->id : kAnyProfile) + "\"";
    out += ",\"currentDefault\":";
    out += current && current->isDefault ? "true" : "false";
    out += ",\"ids\":[";
    for (size_t i = 0; i < profiles.size(); ++i) {
        if (i > 0) out += ',';
        out += "\"" + FormatUInt(profiles[i].id) + "\"";
    }
    out += "]}";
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

std::string SwitchProfileRequest(const std::string& request) {
    // "<index>" switches to whatever profile is there now; "<index>,<id>" only to the profile the window showed
    // there.
    int32_t index = 0;
    const uint64_t named = NamedAfterFields(request, 1);
    const bool parsed = ParseInt32Prefix(request, index);
    std::string line;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        if (isRecording.load()) return kRecordingRunsMessage;
        ++g_ProfilesRev;
        if (!parsed || index < 0) return "";
        if (named != kAnyProfile &&
            (static_cast<size_t>(index) >= profiles.size() || profiles[static_cast<size_t>(index)].id != named)) {
            return "The list of profiles changed in another window, so no profile was chosen. Choose again.";
        }
        if (static_cast<size_t>(index) >= profiles.size()) return "";
        currentProfileIdx = index;
        AnnounceEventsChange();
        line = profiles[static_cast<size_t>(index)].settings;
    }
    ApplyProfileSettings(line);
    return "";
}

std::string ClearProfileRequest(const std::string& request) {
    uint64_t named = kAnyProfile;
    if (!ReadOptionalProfileId(request, named)) return "";
    std::lock_guard<std::mutex> lock(profileMutex);
    if (isRecording.load()) return kRecordingRunsMessage;
    ++g_ProfilesRev;
    MacroProfile* profile = CurrentProfileLocked();
    if (!profile) return "";
    if (!NamesCurrentLocked(named)) return ProfileChangedNoteLocked();
    ResetSpammerKeySpamDefaults();
    profile->events.clear();
    profile->settings = SerializeProfileSettings();
    return "";
}

std::string DeleteProfileRequest(const std::string& request) {
    uint64_t named = kAnyProfile;
    if (!ReadOptionalProfileId(request, named)) return "";
    std::string line;
    {
        // One hold for the test and the removal, so a concurrent delete from a panel cannot remove a second
        // profile on the strength of a count it read before this one's removal.
        std::lock_guard<std::mutex> lock(profileMutex);
        if (isRecording.load()) return kRecordingRunsMessage;
        MacroProfile* current = CurrentProfileLocked();
        if (!current) return "";
        ++g_ProfilesRev;
        if (!NamesCurrentLocked(named)) return ProfileChangedNoteLocked();
        if (current->isDefault) {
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

std::string UndoRecordingRequest(const std::string& request) {
    uint64_t named = kAnyProfile;
    if (!ReadOptionalProfileId(request, named)) return "";
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        if (!NamesCurrentLocked(named)) return ProfileChangedNoteLocked();
        if (!CanUndoContinueLocked()) {
            // The window showed Undo, but the list is no longer as the recording left it (edited, recorded again,
            // or another window took the recording back already): undoing now would lose that change.
            return named == kAnyProfile ? "" : kNothingToUndoMessage;
        }
        UndoLastRecordingLocked();
        AnnounceEventsChange();
    }
    RewriteMacroEventsFile();
    return "";
}

std::string OptimizeMacroRequest(const std::string& request) {
    uint64_t named = kAnyProfile;
    if (!ReadOptionalProfileId(request, named)) return "";
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        if (!NamesCurrentLocked(named)) return ProfileChangedNoteLocked();
    }
    // NOTE: the optimizer takes the lock itself; a switch in between would have it optimize the profile chosen
    // then. It removes only moves that change nothing, so nothing of that profile's macro is lost either.
    OptimizeCurrentMacro();
    return "";
}

namespace {

// A start of the recorder or the player from a window: it records into or plays the current profile, so one
// that names another (a switch or a delete made meanwhile in another window) starts nothing. The hotkeys name
// no profile and start on whichever is current.
// NOTE: the request is raised after the hold: the signal processor takes profileMutex to begin a recording. A
// switch in the moment before it does is no different from one just after the start, which a recording refuses
// and a playback does not notice (it plays its own copy).
std::string StartOnShown(const std::string& request, std::atomic<bool>& trigger) {
    uint64_t named = kAnyProfile;
    if (!ReadOptionalProfileId(request, named)) return "";
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        if (!NamesCurrentLocked(named)) return ProfileChangedNoteLocked();
    }
    RequestAndWake(trigger);
    return "";
}

}  // namespace

std::string StartRecordingRequest(const std::string& request) { return StartOnShown(request, triggerRecordStart); }

std::string ContinueRecordingRequest(const std::string& request) {
    return StartOnShown(request, triggerRecordContinue);
}

std::string StartPlaybackRequest(const std::string& request) { return StartOnShown(request, triggerPlayStart); }

std::string SpammerSettingsRequest(const std::string& request) {
    const uint64_t named = NamedAfterFields(request, 9);
    const std::string fields = FieldsOf(request, named);
    return ChangeSettingsOf(named, [&] { return ApplySpammerFields(fields); });
}

std::string KeySpamSettingsRequest(const std::string& request) {
    const uint64_t named = NamedAfterFields(request, 6);
    const std::string fields = FieldsOf(request, named);
    return ChangeSettingsOf(named, [&] { return ApplyKeySpamFields(fields); });
}

std::string ChordModeRequest(const std::string& request) {
    const uint64_t named = NamedAfterFields(request, 1);
    const bool on = FieldsOf(request, named) == "1";
    return ChangeSettingsOf(named, [on] {
        keySpamChordMode.store(on);
        return true;
    });
}

std::string RemoveKeySpamTargetRequest(const std::string& request) {
    const uint64_t named = NamedAfterFields(request, 1);
    int32_t index = 0;
    if (!ParseInt32Prefix(FieldsOf(request, named), index)) return "";
    const std::string note = ChangeSettingsOf(named, [index] { return TakeOutKeySpamTarget(index); });
    StopKeySpamWithoutTargets();
    return note;
}

std::string BindSwitchProfile(const std::string& argument) {
    return NoteForPage(SwitchProfileRequest(ParseJSString(argument)));
}

std::string BindClearProfile(const std::string& argument) {
    return NoteForPage(ClearProfileRequest(ParseJSString(argument)));
}

std::string BindDeleteProfile(const std::string& argument) {
    return NoteForPage(DeleteProfileRequest(ParseJSString(argument)));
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
    MacroProfile* current = CurrentProfileLocked();
    static EventList none;
    EventList& events = current ? current->events : none;
    // A list of no profile has no revision (no list has revision 0).
    const uint64_t shown = current ? events.revision() : 0;
    if (revision) *revision = shown;
    start = std::min(start, events.size());
    const size_t end = std::min(events.size(), start + count);
    std::string out = "{\"total\":" + FormatUInt(events.size()) + ",\"start\":" + FormatUInt(start) + ",\"rev\":\"" +
                      FormatUInt(shown) + "\",\"profile\":\"" + FormatUInt(current ? current->id : kAnyProfile) +
                      "\",\"events\":[";
    for (size_t i = start; i < end; ++i) {
        if (i > start) out += ',';
        AppendMacroEventRow(out, i, events[i], events.KeyAt(i));
    }
    out += "]}";
    return out;
}

std::string BindGetMacroEventsPage(const std::string& argument) { return MacroEventsPage(ParseJSString(argument)); }

std::string DeleteEventRequest(const std::string& request) {
    // "<index>" alone edits whatever list is current; "<index>,<event name>" only the event the window showed.
    const std::vector<std::string> items = SplitString(request, ',');
    size_t index = 0;
    EventName shown;
    if (items.empty() || items.size() > 2 || !ReadEventIndex(items[0], index)) return "";
    // A second item that is no event name (an older window's list revision) names nothing this process can
    // check, so the edit is not made, and the window hears so.
    if (items.size() == 2 && !ReadEventName(items[1], shown)) return kEventNotNamedMessage;
    if (isRecording.load()) return kRecordingRunsMessage;
    const bool applied = DeleteEventAt(static_cast<int64_t>(index), shown);
    RewriteMacroEventsFile();
    return applied ? "" : kEventListChangedMessage;
}

std::string UpdateEventTimeRequest(const std::string& request) {
    // "<index>,<seconds>" retimes in whatever list is current; a third item names the event the window showed.
    const std::vector<std::string> items = SplitString(request, ',');
    if (items.size() != 2 && items.size() != 3) {
        RewriteMacroEventsFile();
        return "";
    }
    size_t index = 0;
    EventName shown;
    const double time = FieldNumber(items[1], -1);
    // The page's own limit for an event time; a larger number would be kept but could not be shown.
    constexpr double kMaxEventTime = 1e9;
    if (!ReadEventIndex(items[0], index) || !(time >= 0 && time <= kMaxEventTime)) return "";
    if (items.size() == 3 && !ReadEventName(items[2], shown)) return kEventNotNamedMessage;
    if (isRecording.load()) return kRecordingRunsMessage;
    const bool applied = SetEventTimeAt(static_cast<int64_t>(index), time, shown);
    RewriteMacroEventsFile();
    return applied ? "" : kEventListChangedMessage;
}

std::string NoteForPage(const std::string& note) {
    return note.empty() ? "" : JsonEscapeForBind(note);
}

NamedAction NamedActionFor(const std::string& command) {
    static const std::pair<const char*, NamedAction> kActions[] = {
        {"deleteProfile", DeleteProfileRequest},   {"clearProfile", ClearProfileRequest},
        {"switchProfile", SwitchProfileRequest},   {"optimizeMacro", OptimizeMacroRequest},
        {"updateSpammer", SpammerSettingsRequest}, {"updateKeySpam", KeySpamSettingsRequest},
        {"setKeySpamChordMode", ChordModeRequest}, {"removeKeySpamTarget", RemoveKeySpamTargetRequest},
        {"deleteEvent", DeleteEventRequest},       {"updateEventTime", UpdateEventTimeRequest},
        {"undoContinueRecording", UndoRecordingRequest},
        {"startRecording", StartRecordingRequest}, {"continueRecording", ContinueRecordingRequest},
        {"startPlayback", StartPlaybackRequest},
    };
    for (const auto& [name, action] : kActions) {
        if (command == name) return action;
    }
    return nullptr;
}

std::string BindDeleteEvent(const std::string& argument) {
    return NoteForPage(DeleteEventRequest(ParseJSString(argument)));
}

std::string BindUpdateEventTime(const std::string& argument) {
    return NoteForPage(UpdateEventTimeRequest(ParseJSString(argument)));
}
