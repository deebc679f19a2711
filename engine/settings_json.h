// The settings document the pages read through getSettings and panel windows through panelsettings.txt.
#pragma once

#include <string>

// Takes profileMutex (for the id of the profile the settings are of): the caller must not hold it.
std::string BuildSettingsJson();
