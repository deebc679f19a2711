// The texts the main process writes for the editor's load: the events array and the export document (or the
// error document for a macro above the editor's limit). Built without any lock held.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/state.h"

// {"error":<message>}: the load reply that tells the editor why there is no macro to show, in place of the
// export document.
std::string TimelineErrorDoc(const std::string& message);
// [[type,time,x,y,flags,vk,down,wheel],...] with the time as "%.15g" (0 for a non-finite time), no white space.
std::string TimelineEventsToJson(const std::vector<UnifiedEvent>& events);
// {"profile":...,"profileIdx":...,"keys":{"<vk>":<name>,...},"events":[...]}, or {"error":...} when the list
// holds more than the editor's limit of events or its text would pass the editor's read bound.
std::string BuildTimelineExportDoc(const std::string& profileName, int profileIdx,
                                   const std::vector<UnifiedEvent>& events,
                                   const std::function<std::string(int)>& keyName);
// The same, appended to `out`, which is the whole load reply (its nonce line first): the error document
// replaces a document that would make `out` longer than the editor reads (kTimelineMaxDocBytes).
void AppendTimelineExportDoc(std::string& out, const std::string& profileName, int profileIdx,
                             const std::vector<UnifiedEvent>& events,
                             const std::function<std::string(int)>& keyName);
