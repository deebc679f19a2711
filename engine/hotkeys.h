// Hotkeys, hold modes, the hotkey lock, and the edits of the key spammer's target list.
#pragma once

#include <cstdint>
#include <string>

bool HandleHotkeyDown(uint64_t code);
void OnHotkeyReleased(uint64_t code);
bool HotkeysLive();
bool HoldModeAuto();
bool HoldModeKeySpam();
void ApplyHoldMode(const std::string& text);
void AppendKeySpamTarget(int32_t code);
void RemoveKeySpamTarget(int32_t index);
// RemoveKeySpamTarget without storing the settings in the current profile, for a caller that stores them itself
// under profileMutex: true when a target was removed. Call StopKeySpamWithoutTargets afterwards, without the lock.
bool TakeOutKeySpamTarget(int32_t index);
// Asks a running key spammer to stop when no target is left.
void StopKeySpamWithoutTargets();
