// The two comma-separated settings lines: the 36-field settings line (SETTINGS: of session.dat and macro
// files) and the 20-field profile-settings line stored in each profile. The only writer and reader of both.
#pragma once

#include <string>

std::string SerializeSettings();
void DeserializeSettings(const std::string& line);
std::string SerializeProfileSettings();
void DeserializeProfileSettings(const std::string& line);
std::string SerializeKeySpamTargetList();
void DeserializeKeySpamTargetList(const std::string& text);
void ResetSpammerKeySpamDefaults();
// The profile-settings line that ResetSpammerKeySpamDefaults() would leave, without touching the live settings.
std::string DefaultProfileSettingsLine();
// Stores SerializeProfileSettings() into the current profile's settings text (takes profileMutex).
void SnapshotActiveProfileSettings();
// The profile-settings line that a macro file's settings line gives, on top of the live settings.
std::string ProfileSettingsFromMacroSettingsLine(const std::string& line);
