// The tracker status document the main page polls and panel windows read from status.txt.
#pragma once

#include <string>

// Caller holds profileMutex. restore is copied verbatim as the value of "restore".
std::string BuildTrackerStatusJson(const std::string& restore);
