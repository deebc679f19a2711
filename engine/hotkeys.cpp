// Hotkeys with hold modes and the hotkey lock (called by the taps on the capture thread), and the two edits of
// the key spammer's target list (page, command socket and signal processor threads). Hotkeys only raise
// request flags and wake the signal processor.
// Target edits are serialised by g_KeySpamTargetsWriteMutex, a leaf lock: the settings snapshot and every
// wake-up happen after it is released, because the snapshot takes profileMutex.
#include "engine/hotkeys.h"

#include <mutex>

#include "engine/settings_lines.h"
#include "engine/state.h"

bool HotkeysLive() { return !g_HotkeyLockEnabled.load() || g_HotkeysUnlocked.load(); }

bool HoldModeAuto() { return g_HoldModeAuto.load(); }

bool HoldModeKeySpam() { return g_HoldModeKeySpam.load(); }

bool HandleHotkeyDown(uint64_t code) {
    const auto c = static_cast<int32_t>(code);
    if (c == vkUnlock.load() && g_HotkeyLockEnabled.load()) {
        bool wasUnlocked = g_HotkeysUnlocked.load();
        while (!g_HotkeysUnlocked.compare_exchange_weak(wasUnlocked, !wasUnlocked)) {
        }
        if (wasUnlocked) {  // this press locks: nothing may keep running that the hotkeys can no longer stop
            triggerAutoClickStop.store(true);
            triggerKeySpamStop.store(true);
            triggerPlayStop.store(true);
        }
    } else if (!HotkeysLive()) {
        return false;
    } else if (c == vkRecord.load()) {
        triggerRecord.store(true);
    } else if (c == vkPlay.load()) {
        triggerPlay.store(true);
    } else if (c == vkAutoClicker.load()) {
        (g_HoldModeAuto.load() ? triggerAutoClickStart : triggerAutoClicker).store(true);
    } else if (c == vkKeySpamHotkey.load()) {
        (g_HoldModeKeySpam.load() ? triggerKeySpamStart : triggerKeySpam).store(true);
    } else {
        return false;
    }
    WakeSignalProcessor();
    return true;
}

void OnHotkeyReleased(uint64_t code) {
    const auto c = static_cast<int32_t>(code);
    if (c == vkAutoClicker.load() && g_HoldModeAuto.load()) {
        triggerAutoClickStop.store(true);
        WakeSignalProcessor();
    }
    if (c == vkKeySpamHotkey.load() && g_HoldModeKeySpam.load()) {
        triggerKeySpamStop.store(true);
        WakeSignalProcessor();
    }
}

void ApplyHoldMode(const std::string& text) {
    const size_t comma = text.find(',');
    if (comma == std::string::npos) return;
    const std::string mode = text.substr(0, comma);
    const bool on = text.substr(comma + 1) == "1";
    if (mode == "auto") {
        g_HoldModeAuto.store(on);
    } else if (mode == "keyspam") {
        g_HoldModeKeySpam.store(on);
    }
}

void AppendKeySpamTarget(int32_t code) {
    {
        std::lock_guard<std::mutex> lock(g_KeySpamTargetsWriteMutex);
        const int32_t count = keySpamTargetCount.load();
        if (count < 0 || count >= kMaxKeySpamTargets) return;
        // Element before count: a lock-free reader never sees the new count without the new element.
        keySpamTargets[count].store(code);
        keySpamTargetCount.store(count + 1);
        vkKeySpamTarget.store(keySpamTargets[0].load());
    }
    SnapshotActiveProfileSettings();
}

void RemoveKeySpamTarget(int32_t index) {
    if (!TakeOutKeySpamTarget(index)) return;
    SnapshotActiveProfileSettings();
    StopKeySpamWithoutTargets();
}

bool TakeOutKeySpamTarget(int32_t index) {
    std::lock_guard<std::mutex> lock(g_KeySpamTargetsWriteMutex);
    const int32_t count = keySpamTargetCount.load();
    if (index < 0 || index >= count || count > kMaxKeySpamTargets) return false;
    for (int32_t i = index; i + 1 < count; ++i) keySpamTargets[i].store(keySpamTargets[i + 1].load());
    keySpamTargetCount.store(count - 1);
    // With the list empty, vkKeySpamTarget keeps the removed code for the settings lines.
    if (count > 1) vkKeySpamTarget.store(keySpamTargets[0].load());
    return true;
}

void StopKeySpamWithoutTargets() {
    if (keySpamTargetCount.load() == 0 && isKeySpamming.load()) {
        triggerKeySpamStop.store(true);
        WakeSignalProcessor();
    }
}
