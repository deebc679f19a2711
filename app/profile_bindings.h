// Profile and event bindings of the pages (also reached from panel windows through the command socket), and
// the profile list document.
#pragma once

#include <string>

std::string BuildProfilesJsonLocked();  // caller holds profileMutex
std::string BindGetProfiles();
std::string ProfilesJsonFromStatus(const std::string& statusText);
std::string BindSwitchProfile(const std::string& argument);
std::string BindClearProfile();
std::string BindDeleteProfile();
std::string BindAddProfile(const std::string& argument);
std::string BindGetMacroEvents();
// "start,count" -> {"total":N,"start":s,"events":[rows start .. start+count-1]} of the current profile; at
// most 5000 rows. Empty for arguments that are not two indexes.
std::string BindGetMacroEventsPage(const std::string& argument);
std::string BindDeleteEvent(const std::string& argument);
std::string BindUpdateEventTime(const std::string& argument);
// Profile names lose control characters where they enter, so no name can forge a line of session.dat.
std::string SanitizeProfileName(const std::string& name);

inline constexpr const char* kFallbackProfilesJson =
    "{\"current\":0,\"rev\":0,\"currentName\":\"\",\"names\":[],\"cap\":-1,\"defaultName\":\"\"}";
