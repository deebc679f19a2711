// The texts the main process writes for the editor's load: the events array and the export document (or the
// error document for a macro above the editor's limit). Built without any lock held.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/state.h"

// [[type,time,x,y,flags,vk,down,wheel],...] with the time as "%.15g" (0 for a non-finite time), no white space.
std::string TimelineEventsToJson(const std::vector<UnifiedEvent>& events);
// {"profile":...,"profileIdx":...,"keys":{"<vk>":<name>,...},"events":[...]}, or {"error":...} when the list
// holds more than the editor's limit.
std::string BuildTimelineExportDoc(const std::string& profileName, int profileIdx,
                                   const std::vector<UnifiedEvent>& events,
                                   const std::function<std::string(int)>& keyName);
// The same, appended to `out` (the load reply puts its nonce line first).
void AppendTimelineExportDoc(std::string& out, const std::string& profileName, int profileIdx,
                             const std::vector<UnifiedEvent>& events,
                             const std::function<std::string(int)>& keyName);
