// What the rest of the program needs of the timeline editor: the automation-state hand-shake and its
// watcher thread, and the id of an open editor process.
#pragma once

#include <cstdint>
#include <string>

#include "engine/os_calls.h"  // NotifyTimelineAutomationState

void TimelineAutomationWatcherThread();  // "BWC timeline st"
// "timelineAck" of the command socket, on its server thread: the editor acknowledged the state with this
// sequence number (1 to 10 decimal digits; anything else is ignored). The acknowledged number never decreases.
void OsHandleTimelineAck(const std::string& payload);
// The highest sequence number the editor acknowledged; 0 at start.
int64_t TimelineAckedSeq();
int OpenTimelineEditorPid();
// The whole --timeline role; returns the process exit code.
int RunTimelineEditorWindow(int openerPid);
