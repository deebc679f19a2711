// Puts the shared automation state back to its start-of-process defaults between tests.
#include "support/engine_reset.h"

#include "engine/hotkeys.h"
#include "engine/state.h"

void ResetEngineStateForTests() {
    {
        // The lock makes the rebuilt list and currentProfileIdx change together, so a thread
        // reading under profileMutex never sees the index point past the vector.
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles.clear();
        profiles.push_back(MacroProfile{kDefaultProfileName, "", {}});
        // The sole profile is the default one, and index 0 selects it.
        profiles.back().isDefault = true;
        currentProfileIdx = 0;
    }
    // Each braced list must hold pointers of one type, so flags of different types are cleared in
    // separate loops.
    for (AnnouncedFlag* f : {&isRecording, &isPlaying, &isKeySpamming}) f->store(false);
    for (auto* f : {&isAutoClicking,        &isPickingLocation,     &g_PanelHoverActive,  &triggerRecord,
                    &triggerRecordStart,    &triggerRecordContinue, &triggerUndoContinue, &triggerRecordStop,
                    &triggerPlay,           &triggerPlayStart,      &triggerPlayStop,     &triggerAutoClicker,
                    &triggerAutoClickStart, &triggerAutoClickStop,  &triggerKeySpam,      &triggerKeySpamStart,
                    &triggerKeySpamStop,    &keySpamChordMode,      &bUseRelativeMouse,   &bLoopSequence,
                    &g_HoldModeAuto,        &g_HoldModeKeySpam}) {
        f->store(false);
    }
    for (auto* f : {&g_AutoClickHeldBack, &g_KeySpamHeldBack, &g_PlaybackHeldBack, &g_ReassignKeyWithoutCode}) {
        f->store(false);
    }
    // These start on, g_AppRunning among them, so threads started after a reset keep running until
    // it is cleared.
    for (auto* f : {&bRecordMouseMovement, &bRecordMouseClicks, &bRecordMouseScroll, &bRecordKeyboard,
                    &g_HotkeyLockEnabled, &g_HotkeysUnlocked, &g_HotkeysEnabled, &g_StopToolsWithMacro,
                    &g_AppRunning}) {
        f->store(true);
    }
    currentReassign = 0;
    capturedReassignKey = 0;
    g_ProposedHotkey = 0;
    autoClickIntervalHours = 0;
    autoClickIntervalMins = 0;
    autoClickIntervalSecs = 0;
    autoClickIntervalMs = 100;
    autoClickerButtonIdx = 0;
    autoClickClickType = 0;
    autoClickRepeatMode = 1;
    autoClickRepeatTimes = 10;
    autoClickLocationMode = 0;
    autoClickFixedX = 0;
    autoClickFixedY = 0;
    keySpamIntervalHours = 0;
    keySpamIntervalMins = 0;
    keySpamIntervalSecs = 0;
    keySpamIntervalMs = 100;
    keySpamRepeatMode = 1;
    keySpamRepeatTimes = 10;
    // All slots are zeroed before one is set, so with a count of 1 no target from an earlier test
    // stays behind.
    for (auto& t : keySpamTargets) t.store(0);
    keySpamTargets[0] = 32;
    keySpamTargetCount = 1;
    // Kept equal to keySpamTargets[0].
    vkKeySpamTarget = 32;
    fPlaybackSpeed = 1.0f;
    iLoopIntervalMs = 500;
    // Hotkey defaults, one distinct key per tool.
    vkRecord = 119;
    vkPlay = 118;
    vkAutoClicker = 117;
    vkKeySpamHotkey = 120;
    vkUnlock = 121;
    currentClickCount = 0;
    currentKeySpamCount = 0;
    g_RecordStart = 0;
    g_DoubleClickSeconds = 0.4;
    // Only each wake event's flag is reset.
    for (WakeEvent* w : {&g_SignalWake, &g_AutoClickWake, &g_KeySpamWake, &g_PlaybackWake}) w->flag.store(false);
}
