// The profile and event operations of the shell and the profile list document. The main window's bindings and
// the command table of panel windows call the same operations, so a panel drives the one state of the main
// process exactly as the main page does. Any thread: each operation takes profileMutex itself, and a change to
// the profiles or their events is refused while a recording runs (tested under the same hold as the change).
// Arguments are the page's argument texts; the square brackets and double quotes of a JSON array are dropped,
// so a command's bare payload reads the same.
#pragma once

#include <cstdint>
#include <string>

struct MacroProfile;

std::string BuildProfilesJsonLocked();  // caller holds profileMutex
std::string BindGetProfiles();
std::string ProfilesJsonFromStatus(const std::string& statusText);
// The main page's bindings: the argument as the page sent it; a refused action answers its note as a JSON
// string (the page shows it), anything else "".
std::string BindSwitchProfile(const std::string& argument);
std::string BindClearProfile(const std::string& argument = "");
std::string BindDeleteProfile(const std::string& argument = "");
std::string BindAddProfile(const std::string& argument);
std::string BindGetMacroEvents();
std::string BindDeleteEvent(const std::string& argument);
std::string BindUpdateEventTime(const std::string& argument);

// An action names the profile it was shown (MacroProfile::id, in decimal: "currentId" of the profile list
// document, "profileId" of the settings document), so that it changes that profile or nothing. kAnyProfile is
// what an action without a name stands for: whichever profile is current (no profile has id 0).
inline constexpr uint64_t kAnyProfile = 0;
// The id an action names: all of `text` in decimal; false for anything else and for 0.
bool ReadProfileId(const std::string& text, uint64_t& id);
// An event as a window was shown it: "<profile id>:<event key>" (the page document's "profile" and the row's
// "key", EventList::KeyAt). An edit of event i that names it changes that event only while it is still event i of
// the current profile: it is refused when the event moved or is gone, or the list is another profile's.
struct EventName {
    uint64_t profile = kAnyProfile;  // kAnyProfile with key 0: no name, whatever event i is now
    uint32_t key = 0;
};
bool ReadEventName(const std::string& text, EventName& name);
// What a window is told when its edit named an event that moved or is gone.
inline constexpr const char* kEventListChangedMessage =
    "The event list changed in another window and that event moved or is gone, so nothing was changed. The list "
    "now shows the events as they are.";
// ... when its edit named the event in a form that names nothing (a window of an older version).
inline constexpr const char* kEventNotNamedMessage =
    "Nothing was changed: the window did not say which event it meant. The list now shows the events as they are; "
    "choose the event again.";
// ... when an edit of the events came while a recording runs.
inline constexpr const char* kRecordingRunsMessage =
    "Nothing was changed while a recording runs. Stop the recording, then try again.";
// ... when its Undo came after the recorded list changed.
inline constexpr const char* kNothingToUndoMessage =
    "Nothing was undone: the events changed since the recording (edited, recorded again, or already taken back in "
    "another window), and undoing now would lose that change.";

// The actions of the bindings and commands of the same names, on the plain argument; each returns "" when it was
// made (or, for an action that names nothing, refused for a reason the page shows by itself: an index past the
// end), else the note for the person: the profile or event it named is no longer the current one, a recording
// runs, or the edit names nothing this process can check. One table serves the main page, the command socket and the pop-out windows'
// requests (NamedActionFor).
//   deleteProfile, clearProfile, optimizeMacro: "" or "<profile id>"
//   undoContinueRecording: "" or "<profile id>": the last recording taken back while the list is as it left it
//   startRecording, continueRecording, startPlayback: "" or "<profile id>": the tool's start requested while the
//     profile named is the current one (the one recorded into or played)
//   switchProfile: "<index>" or "<index>,<profile id>" (the profile shown at that place of the list)
//   updateSpammer, updateKeySpam: the settings fields, then optionally the id of the profile whose settings
//     were shown, as one more field
//   setKeySpamChordMode, removeKeySpamTarget: "<value>" or "<value>,<profile id>"
//   deleteEvent: "<index>" or "<index>,<event name>"; updateEventTime: "<index>,<seconds>[,<event name>]"
// The two event edits rewrite macroevents.txt like the bindings.
using NamedAction = std::string (*)(const std::string& plainArgument);
// The action of a command name; null for any other name.
NamedAction NamedActionFor(const std::string& command);
std::string DeleteProfileRequest(const std::string& request);
std::string ClearProfileRequest(const std::string& request);
std::string SwitchProfileRequest(const std::string& request);
std::string OptimizeMacroRequest(const std::string& request);
std::string UndoRecordingRequest(const std::string& request);
std::string StartRecordingRequest(const std::string& request);
std::string ContinueRecordingRequest(const std::string& request);
std::string StartPlaybackRequest(const std::string& request);
std::string SpammerSettingsRequest(const std::string& request);
std::string KeySpamSettingsRequest(const std::string& request);
std::string ChordModeRequest(const std::string& request);
std::string RemoveKeySpamTargetRequest(const std::string& request);
std::string DeleteEventRequest(const std::string& request);
std::string UpdateEventTimeRequest(const std::string& request);
// A note as a binding returns it: "" stays "", a sentence becomes a JSON string.
std::string NoteForPage(const std::string& note);

// Removes event `index` of the current profile when it exists (no file is written). With a name, the edit applies
// only while event `index` of the current profile is the event named: false, and nothing changed, when it is not
// (it moved, is gone or lies past the end, or no profile is current); true otherwise, also when a running
// recording, or an index past the end of an edit that names nothing, leaves the list as it was.
bool DeleteEventAt(int64_t index, EventName shown = {});
// Sets the time (seconds) of event `index` of the current profile when it exists (no file is written); `shown`
// and the result as for DeleteEventAt.
bool SetEventTimeAt(int64_t index, double seconds, EventName shown = {});
// Has the current profile's events written to macroevents.txt, for whatever reads that file (a panel's
// getMacroEvents), by the file's background writer; returns at once.
void RewriteMacroEventsFile();
// Optimizes the current profile's events and rewrites macroevents.txt.
void OptimizeCurrentMacro();
// A copy of the current profile; false (out untouched) when the current index names none.
bool CopyCurrentProfile(MacroProfile& out);
// A copy of the profile an export names: `named` is the id a window showed (decimal), "" for the current one. An
// export writes the profile the person was shown even when another became current meanwhile; one that is gone
// is refused. True with the copy in `out`; false with the person's note in `note` (empty when there was nothing to
// export: no profile is current), out untouched.
bool CopyProfileToExport(const std::string& named, MacroProfile& out, std::string& note);
inline constexpr const char* kExportedProfileGoneMessage =
    "Nothing was exported: that profile was deleted in another window. Choose the profile again and export it.";
// "start,count" -> {"total":N,"start":s,"rev":"R","profile":"P","events":[rows start .. start+count-1]} of the
// current profile; at most 5000 rows, each with its "key" (EventList::KeyAt); R is the revision of the list the
// rows come from and P the profile's id (as texts: they may pass 2^53). An edit of a row names P and the row's key.
// Empty for arguments that are not two indexes. MacroEventsPage takes the plain request and also gives the
// revision; the binding takes the page's argument.
std::string MacroEventsPage(const std::string& request, uint64_t* revision = nullptr);
std::string BindGetMacroEventsPage(const std::string& argument);
// A typed name as a profile keeps it: valid UTF-8 without control characters, at most 80 characters. Profile
// names lose control characters where they enter, so no name can forge a line of session.dat.
std::string SanitizeProfileName(const std::string& name);

inline constexpr const char* kFallbackProfilesJson =
    "{\"current\":0,\"rev\":0,\"currentName\":\"\",\"names\":[],\"cap\":-1,\"defaultName\":\"\"}";
