// The two requests of the timeline editor that the command table of the main process hands on: "timelineExport"
// (write the current profile's events for the editor) and "applyTimelineEdit" (take the editor's saved events).
// Both run on the command server thread. Until the editor exists no request can come from it, and both ignore
// what they are given.
#pragma once

#include <string>

void HandleTimelineExport(const std::string& request);
void HandleTimelineApply(const std::string& request);
