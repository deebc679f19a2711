// The input-tap callbacks (called on the input-capture thread) and the recorder that appends events to the
// current profile and re-bases their times when a recording ends.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/state.h"

// Tap callbacks; a true result swallows the key or button.
bool TapKey(int32_t code, bool down);
// A key with no key code on this machine: never a hotkey or recorded, but a press while a reassignment waits is
// told (g_ReassignKeyWithoutCode) rather than ignored.
void TapKeyWithoutCode(bool down);
bool TapMouseButton(int32_t button, bool down, double x, double y);
void TapMouseMove(bool havePosition, double x, double y, int64_t dx, int64_t dy);
void TapScroll(int32_t delta);
void TapRequestReset();

void RecordEvent(const UnifiedEvent& event);
void RecordToolClick(uint64_t flags, int64_t x, int64_t y);
void RecordToolKey(int32_t code, bool down);
void BeginRecordingLocked(bool appendToCurrent);  // caller holds profileMutex
void FinishRecording();                           // caller does not hold profileMutex
// The undo of the last recording, fresh or continued: it brings back the list the recording started from, for as
// long as the current profile is the one recorded into and its list is as the recording left it.
bool CanUndoContinueLocked();    // caller holds profileMutex
void UndoLastRecordingLocked();  // caller holds profileMutex; nothing when CanUndoContinueLocked is false
double PlatformDoubleClickSeconds();

// Recorder state, guarded by profileMutex.
extern uint64_t g_RecordFirstNewIdx;
extern uint64_t g_ContinueUndoProfile;  // MacroProfile::id of the profile recorded into; 0: none
extern std::vector<UnifiedEvent> g_ContinueUndoBefore;  // the list the last recording started from
extern uint64_t g_ContinueUndoAfterRevision;            // the revision it left its list at; 0 while it runs
// From BeginRecordingLocked until FinishRecording has re-based the new events: isRecording is cleared before
// FinishRecording takes the lock, so it alone cannot tell whether the list still waits for its re-basing.
extern bool g_RecordingOpen;
