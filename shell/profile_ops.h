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
std::string BindSwitchProfile(const std::string& argument);
std::string BindClearProfile();
std::string BindDeleteProfile();
std::string BindAddProfile(const std::string& argument);
std::string BindGetMacroEvents();
std::string BindDeleteEvent(const std::string& argument);
std::string BindUpdateEventTime(const std::string& argument);

// Stands for "whatever list is current" where an edit names no revision (no list has revision 0).
inline constexpr uint64_t kAnyRevision = 0;
// What a window is told when its edit named a list that is no longer the current one.
inline constexpr const char* kEventListChangedMessage =
    "The event list changed in another window, so nothing was changed. It now shows the events as they are.";
// Removes event `index` of the current profile when it exists (no file is written). With a `shown` revision the
// edit applies only while the current profile's events are still at that revision (EventList): false, and
// nothing changed, when the list moved on or no profile is current; true otherwise, also when a running recording
// or an index past the end leaves the list as it was.
bool DeleteEventAt(int64_t index, uint64_t shown = kAnyRevision);
// Sets the time (seconds) of event `index` of the current profile when it exists (no file is written); `shown`
// and the result as for DeleteEventAt.
bool SetEventTimeAt(int64_t index, double seconds, uint64_t shown = kAnyRevision);
// The revision an edit names, all of `text` in decimal; false for anything else and for 0.
bool ReadShownRevision(const std::string& text, uint64_t& revision);
// The edits of the "deleteEvent" and "updateEventTime" bindings and commands, on the plain argument: "<index>"
// and "<index>,<seconds>", each optionally followed by ",<revision>" of the list the window showed. They rewrite
// macroevents.txt like the bindings, and return kEventListChangedMessage when the named list is gone, else "".
std::string DeleteEventRequest(const std::string& request);
std::string UpdateEventTimeRequest(const std::string& request);
// Has the current profile's events written to macroevents.txt, for whatever reads that file (a panel's
// getMacroEvents), by the file's background writer; returns at once.
void RewriteMacroEventsFile();
// Optimizes the current profile's events and rewrites macroevents.txt.
void OptimizeCurrentMacro();
// A copy of the current profile; false (out untouched) when the current index names none.
bool CopyCurrentProfile(MacroProfile& out);
// Profile names lose control characters where they enter, so no name can forge a line of session.dat.
// "start,count" -> {"total":N,"start":s,"rev":"R","events":[rows start .. start+count-1]} of the current profile;
// at most 5000 rows; R is the revision of the list the rows come from (as text: it may pass 2^53), which an edit
// of these rows names. Empty for arguments that are not two indexes. MacroEventsPage takes the plain request and
// also gives the revision; the binding takes the page's argument.
std::string MacroEventsPage(const std::string& request, uint64_t* revision = nullptr);
std::string BindGetMacroEventsPage(const std::string& argument);
// A typed name as a profile keeps it: valid UTF-8 without control characters, at most 80 characters.
std::string SanitizeProfileName(const std::string& name);

inline constexpr const char* kFallbackProfilesJson =
    "{\"current\":0,\"rev\":0,\"currentName\":\"\",\"names\":[],\"cap\":-1,\"defaultName\":\"\"}";
