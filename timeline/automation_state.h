// What the rest of the program needs of the timeline editor: the automation-state hand-shake and its
// watcher thread, and the id of an open editor process.
#pragma once

#include "engine/os_calls.h"  // NotifyTimelineAutomationState

void TimelineAutomationWatcherThread();  // "BWC timeline st"
int OpenTimelineEditorPid();
// The whole --timeline role; returns the process exit code.
int RunTimelineEditorWindow(int openerPid);
