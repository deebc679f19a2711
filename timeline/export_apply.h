// The main process's side of an editor's load and save: the "timelineExport" and "applyTimelineEdit" commands.
// Both run on the command-socket thread; their replies are transfer files the editor polls for.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "engine/state.h"

// What the last export handed out: the baseline an apply checks the profile against.
struct TimelineExportState {
    std::string nonce;
    int profileIdx = -1;
    std::string profileName;
    std::vector<UnifiedEvent> events;
};

// Taken before profileMutex, never after it.
extern std::mutex g_TimelineMutex;
extern TimelineExportState g_TimelineExport;

void HandleTimelineExport(const std::string& nonce);
void HandleTimelineApply(const std::string& nonce);
