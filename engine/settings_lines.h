// The two comma-separated settings lines: the 36-field settings line (SETTINGS: of session.dat and macro
// files) and the 20-field profile-settings line stored in each profile. The only writer and reader of both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string SerializeSettings();
void DeserializeSettings(const std::string& line);
std::string SerializeProfileSettings();
void DeserializeProfileSettings(const std::string& line);

// The key spammer's settings: interval parts, repeat mode and count, the targets and the chord mode.
struct KeySpamSettings {
    int32_t hours = 0, minutes = 0, seconds = 0, milliseconds = 0;
    int32_t repeatMode = 0, repeatTimes = 0;
    std::vector<int32_t> targets;
    bool chord = false;
};
// What the key spammer would run with once DeserializeProfileSettings(line) had been applied to the live
// settings, worked out without applying it (the safety scan reads what an imported profile makes it type).
KeySpamSettings KeySpamSettingsAfterProfileLine(const std::string& line);
std::string SerializeKeySpamTargetList();
void DeserializeKeySpamTargetList(const std::string& text);
void ResetSpammerKeySpamDefaults();
// The profile-settings line that ResetSpammerKeySpamDefaults() would leave, without touching the live settings.
std::string DefaultProfileSettingsLine();
// Stores SerializeProfileSettings() into the current profile's settings text (takes profileMutex).
void SnapshotActiveProfileSettings();
// The same for a caller that holds profileMutex (and so knows which profile is current while it changes the live
// settings).
void SnapshotActiveProfileSettingsLocked();
// The profile-settings line that a macro file's settings line gives, on top of the live settings.
std::string ProfileSettingsFromMacroSettingsLine(const std::string& line);
