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

// Removes event `index` of the current profile when it exists (no file is written).
void DeleteEventAt(int64_t index);
// Sets the time (seconds) of event `index` of the current profile when it exists (no file is written).
void SetEventTimeAt(int64_t index, double seconds);
// Has the current profile's events written to macroevents.txt, for the panels that show them, by the file's
// background writer; returns at once.
void RewriteMacroEventsFile();
// Optimizes the current profile's events and rewrites macroevents.txt.
void OptimizeCurrentMacro();
// A copy of the current profile; false (out untouched) when the current index names none.
bool CopyCurrentProfile(MacroProfile& out);
// Profile names lose control characters where they enter, so no name can forge a line of session.dat.
// "start,count" -> {"total":N,"start":s,"events":[rows start .. start+count-1]} of the current profile; at
// most 5000 rows. Empty for arguments that are not two indexes.
std::string BindGetMacroEventsPage(const std::string& argument);
// A typed name as a profile keeps it: valid UTF-8 without control characters, at most 80 characters.
std::string SanitizeProfileName(const std::string& name);

inline constexpr const char* kFallbackProfilesJson =
    "{\"current\":0,\"rev\":0,\"currentName\":\"\",\"names\":[],\"cap\":-1,\"defaultName\":\"\"}";
