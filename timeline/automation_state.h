// What the rest of the main process needs of the timeline editor: the automation-state hand-shake with its
// watcher thread, the "timelineAck" command, opening the editor, and the editor role itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/os_calls.h"        // NotifyTimelineAutomationState
#include "timeline/timeline_files.h"  // OpenTimelineEditorPid

// The last sequence number the editor acknowledged; it never decreases.
extern std::atomic<int64_t> g_TimelineAckedSeq;
inline int64_t TimelineAckedSeq() { return g_TimelineAckedSeq.load(); }

void TimelineAutomationWatcherThread();  // "BWC timeline st"
// The "timelineAck" command: payload is the acknowledged sequence number (1 to 10 digits). Command-socket thread.
void OsHandleTimelineAck(const std::string& payload);
// Editors this process started and has not yet reaped; the watcher thread reaps those that ended.
extern std::mutex g_SpawnedEditorsMutex;
extern std::vector<int> g_SpawnedEditors;
void ReapSpawnedEditors();
// Adds an editor this process started to g_SpawnedEditors (the main process's way of reaping it).
void RememberSpawnedEditor(int pid);
// Ends any wait for an acknowledgement at once and wakes the watcher thread; shutdown calls it after clearing
// g_AppRunning, and every acknowledgement wakes the watcher through it.
void WakeTimelineAckWaiters();
// Wakes the watcher thread alone: an editor this process started, or its end, which the watcher collects.
void WakeTimelineWatcher();
// The openTimelineEditor binding: raises the running editor or starts one for mainPid and hands its pid to
// `reap`, the starter's way of collecting it when it ends (the main process's watcher thread by default; a panel
// process, which has no such thread, its GTK loop). Empty on success, else the JSON string "Couldn't open the
// Timeline Editor.".
std::string OpenTimelineEditorFor(int mainPid, void (*reap)(int) = RememberSpawnedEditor);
// The main window's close guard (GTK thread): true lets the window close now. With an editor open, the editor is
// asked first whether it holds unsaved edits, and its answer waited for a few seconds at most; an editor with
// unsaved edits asks the person (keep editing, discard, save) while the window stays open, and `closeNow` is
// posted to the GTK thread once the person let it close.
bool TimelineLetsMainWindowClose(std::function<void()> closeNow);
// The "timelineClose" command: an editor's answer "<nonce>|close", "<nonce>|ask" or "<nonce>|keep" to the
// question of the main window's close. Command-socket thread.
void OsHandleTimelineCloseAnswer(const std::string& payload);
// The peer request by which an editor checks that the close question it found is this process's:
// "timelineClosing|<nonce>", answered "1" while this process waits for the first answer to its question under
// that nonce, else nothing. Any thread (the peer server's).
inline constexpr const char* kTimelineClosingRequest = "timelineClosing";
std::string AnswerTimelineClosing(const std::vector<std::string>& fields);
// The whole --timeline role; returns the process exit code.
int RunTimelineEditorWindow(int mainPid);
