// The signal processor thread: one pass applies a captured hotkey reassignment, then consumes the fourteen
// request flags in their fixed order, switches the tool states, releases what a stopping tool may hold and
// wakes the engines whose state changed. Conflicting requests are resolved by that order alone.
// Lock use: profileMutex only around BeginRecordingLocked and the undo; it is released before FinishRecording
// and the settings snapshot, which take it themselves.
#include "engine/signal_processor.h"

#include <array>

#include "engine/engines.h"
#include "engine/hotkeys.h"
#include "engine/os_calls.h"
#include "engine/player.h"
#include "engine/recorder.h"
#include "engine/state.h"
#include "engine/tool_keys.h"

namespace {

// Inverts the flag in one atomic step (the engines may clear it at the same moment) and returns its new value.
bool InvertFlag(std::atomic<bool>& flag) {
    bool was = flag.load();
    while (!flag.compare_exchange_weak(was, !was)) {
    }
    return !was;
}

void ApplyReassignment() {
    const int32_t target = currentReassign.load();
    if (target == 0) return;
    // Taken once with an exchange: the capture thread may store a newer code meanwhile, and the code applied
    // must be the one that is cleared.
    const int32_t code = capturedReassignKey.exchange(0);
    if (code == 0) return;  // still waiting for a key
    bool proposed = false;
    if (code != 27) {
        if (target == 5) {
            AppendKeySpamTarget(code);
        } else if (HotkeyChoiceNeedsWord(target, code)) {
            ProposeHotkey(target, code);  // kept once the person has heard what it will do
            proposed = true;
        } else {
            SetHotkeyOfTarget(target, code);
        }
    }
    // Only the request consumed here is cleared: one the page set during this pass (a new target, or a code
    // caught for it) stays for the next pass, and the person, who has moved on, is not asked about this one.
    int32_t consumed = target;
    if (!currentReassign.compare_exchange_strong(consumed, 0) && proposed) WithdrawProposedHotkey(target, code);
}

void BeginRecording(bool appendToCurrent) {
    std::lock_guard<std::mutex> lock(profileMutex);
    // A concurrent pass (shutdown) may have begun one already.
    if (!isRecording.load() && !isPlaying.load()) BeginRecordingLocked(appendToCurrent);
}

void StopRecording() {
    if (!isRecording.exchange(false)) return;
    FinishRecording();
    StopToolsIfEnabled();
}

void ReleasePlaybackButtons() {
    PlatformMouseButtonUp(0);
    PlatformMouseButtonUp(1);
}

void ReleaseAutoClickButtons() {
    PlatformMouseButtonUp(0);
    PlatformMouseButtonUp(1);
    PlatformMouseButtonUp(2);
}

void UndoContinue() {
    std::lock_guard<std::mutex> lock(profileMutex);
    UndoLastRecordingLocked();
}

}  // namespace

void StopToolsIfEnabled() {
    if (!g_StopToolsWithMacro.load()) return;
    triggerAutoClickStop.store(true);
    triggerKeySpamStop.store(true);
}

void PlatformMouseButtonUp(int button) { OsMouseButton(button, false, 1); }

void ReleaseAllKeySpamTargets() {
    std::array<int32_t, kMaxKeySpamTargets> targets{};
    KeySpamRunEndKeys(targets.data(), CopyKeySpamTargets(targets), [](int32_t vk, bool down) { OsKeyVk(vk, down); });
}

void ProcessSignals() {
    ApplyReassignment();

    if (triggerRecord.exchange(false) && !isPlaying.load()) {
        if (isRecording.load()) {
            StopRecording();
        } else {
            BeginRecording(false);
        }
    }
    if (triggerRecordStart.exchange(false) && !isPlaying.load() && !isRecording.load()) BeginRecording(false);
    if (triggerRecordContinue.exchange(false) && !isPlaying.load() && !isRecording.load()) BeginRecording(true);
    if (triggerUndoContinue.exchange(false)) UndoContinue();
    if (triggerRecordStop.exchange(false)) StopRecording();

    if (triggerPlay.exchange(false) && !isRecording.load()) {
        if (!AcceptPlaybackStart()) {
            isPlaying.store(false);
            ReleasePlaybackButtons();
            StopToolsIfEnabled();
        }
        WakePlaybackThread();
    }
    if (triggerPlayStart.exchange(false) && !isRecording.load() && AcceptPlaybackStart()) WakePlaybackThread();
    if (triggerPlayStop.exchange(false) && !isRecording.load() && isPlaying.exchange(false)) {
        ReleasePlaybackButtons();
        StopToolsIfEnabled();
        WakePlaybackThread();
    }

    if (triggerAutoClicker.exchange(false)) {
        if (!InvertFlag(isAutoClicking)) ReleaseAutoClickButtons();
        WakeAutoClickThread();
    }
    if (triggerAutoClickStart.exchange(false) && !isAutoClicking.exchange(true)) WakeAutoClickThread();
    if (triggerAutoClickStop.exchange(false) && isAutoClicking.exchange(false)) {
        ReleaseAutoClickButtons();
        WakeAutoClickThread();
    }

    if (triggerKeySpam.exchange(false)) {
        if (isKeySpamming.exchange(false)) {
            ReleaseAllKeySpamTargets();
        } else if (keySpamTargetCount.load() > 0) {
            isKeySpamming.store(true);
        }
        WakeKeySpamThread();
    }
    if (triggerKeySpamStart.exchange(false) && keySpamTargetCount.load() > 0 && !isKeySpamming.exchange(true)) {
        WakeKeySpamThread();
    }
    if (triggerKeySpamStop.exchange(false) && isKeySpamming.exchange(false)) {
        ReleaseAllKeySpamTargets();
        WakeKeySpamThread();
    }
}

void SignalProcessorThread() {
    SetCurrentThreadName("BWC signals");
    // The first pass runs before the first wait, so requests raised before the thread started are served.
    while (g_AppRunning.load()) {
        ProcessSignals();
        AnnounceStatusChange();
        IdleWait(g_SignalWake);
    }
}
