// The settings document the pages read through getSettings and panel windows through panelsettings.txt.
#pragma once

#include <string>

std::string BuildSettingsJson();
