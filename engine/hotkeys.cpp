// Hotkeys with hold modes and the hotkey lock (called by the taps on the capture thread), the order in which a
// key is matched, which the chooser's word about a shared key derives from too, the held proposal of a caught
// hotkey, and the two edits of the key spammer's target list (page, command socket and signal processor
// threads). Hotkeys only raise request flags and wake the signal processor.
// Target edits are serialised by g_KeySpamTargetsWriteMutex, a leaf lock: the settings snapshot and every
// wake-up happen after it is released, because the snapshot takes profileMutex.
#include "engine/hotkeys.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "engine/os_calls.h"
#include "engine/settings_lines.h"
#include "engine/state.h"

std::atomic<uint64_t> g_ProposedHotkey{0};

namespace {

// The slots in matching order, each with its code.
std::atomic<int32_t>& CodeOf(int slot) {
    static std::atomic<int32_t>* const kCodes[kHotkeyCount] = {&vkUnlock, &vkRecord, &vkPlay, &vkAutoClicker,
                                                               &vkKeySpamHotkey};
    return *kCodes[slot];
}

struct ReassignTarget {
    int32_t target;
    const char* word;
    int slot;
};
constexpr ReassignTarget kReassignTargets[] = {
    {1, "rec", kHotkeyRecord},       {2, "play", kHotkeyPlay},
    {3, "auto", kHotkeyAutoClicker}, {4, "keyspamhotkey", kHotkeyKeySpam},
    {5, "keyspamtarget", -1},        {6, "unlock", kHotkeyUnlock},
};

const ReassignTarget* FindTarget(int32_t target) {
    for (const ReassignTarget& t : kReassignTargets) {
        if (t.target == target) return &t;
    }
    return nullptr;
}

uint64_t PackProposal(int32_t target, int32_t code) {
    return (static_cast<uint64_t>(static_cast<uint32_t>(target)) << 32) | static_cast<uint32_t>(code);
}

}  // namespace

HotkeyCodes LiveHotkeyCodes() {
    HotkeyCodes codes{};
    for (int slot = 0; slot < kHotkeyCount; ++slot) codes[static_cast<size_t>(slot)] = CodeOf(slot).load();
    return codes;
}

int MatchHotkey(int32_t code, const HotkeyCodes& codes, bool lockEnabled) {
    for (int slot = lockEnabled ? kHotkeyUnlock : kHotkeyRecord; slot < kHotkeyCount; ++slot) {
        if (codes[static_cast<size_t>(slot)] == code) return slot;
    }
    return -1;
}

int32_t ReassignTargetOfWord(const std::string& word) {
    for (const ReassignTarget& t : kReassignTargets) {
        if (word == t.word) return t.target;
    }
    return 0;
}

const char* ReassignWordOf(int32_t target) {
    const ReassignTarget* t = FindTarget(target);
    return t ? t->word : "";
}

int HotkeySlotOfTarget(int32_t target) {
    const ReassignTarget* t = FindTarget(target);
    return t ? t->slot : -1;
}

const char* HotkeySlotWord(int slot) {
    for (const ReassignTarget& t : kReassignTargets) {
        if (t.slot == slot && slot >= 0) return t.word;
    }
    return "";
}

namespace {
std::mutex g_DesktopKeysMutex;  // a leaf lock, held for the copy in and the look-up only
std::vector<int32_t> g_DesktopKeys;
}  // namespace

void SetDesktopBoundKeys(std::vector<int32_t> vks) {
    std::lock_guard<std::mutex> lock(g_DesktopKeysMutex);
    g_DesktopKeys = std::move(vks);
}

KeyUse HotkeyKeyUse(int32_t code) {
    const KeyUse use = OsKeyUse(code);
    if (use != KeyUse::Unused) return use;
    std::lock_guard<std::mutex> lock(g_DesktopKeysMutex);
    const bool bound = std::find(g_DesktopKeys.begin(), g_DesktopKeys.end(), code) != g_DesktopKeys.end();
    return bound ? KeyUse::Desktop : KeyUse::Unused;
}

bool HotkeyChoiceNeedsWord(int32_t target, int32_t code) {
    const int slot = HotkeySlotOfTarget(target);
    if (slot < 0) return false;
    if (HotkeyKeyUse(code) != KeyUse::Unused) return true;
    const HotkeyCodes codes = LiveHotkeyCodes();
    for (int other = 0; other < kHotkeyCount; ++other) {
        if (other != slot && codes[static_cast<size_t>(other)] == code) return true;
    }
    return false;
}

void SetHotkeyOfTarget(int32_t target, int32_t code) {
    const int slot = HotkeySlotOfTarget(target);
    if (slot >= 0) CodeOf(slot).store(code);
}

void ProposeHotkey(int32_t target, int32_t code) { g_ProposedHotkey.store(PackProposal(target, code)); }

bool ProposedHotkey(int32_t& target, int32_t& code) {
    const uint64_t packed = g_ProposedHotkey.load();
    if (packed == 0) return false;
    target = static_cast<int32_t>(packed >> 32);
    code = static_cast<int32_t>(static_cast<uint32_t>(packed));
    return true;
}

bool KeepProposedHotkey(int32_t target, int32_t code) {
    if (HotkeySlotOfTarget(target) < 0) return false;
    uint64_t shown = PackProposal(target, code);
    if (!g_ProposedHotkey.compare_exchange_strong(shown, 0)) return false;
    SetHotkeyOfTarget(target, code);
    return true;
}

void DropProposedHotkey() { g_ProposedHotkey.store(0); }

void WithdrawProposedHotkey(int32_t target, int32_t code) {
    uint64_t ours = PackProposal(target, code);
    g_ProposedHotkey.compare_exchange_strong(ours, 0);
}

bool HotkeysLive() { return !g_HotkeyLockEnabled.load() || g_HotkeysUnlocked.load(); }

bool HoldModeAuto() { return g_HoldModeAuto.load(); }

bool HoldModeKeySpam() { return g_HoldModeKeySpam.load(); }

bool HandleHotkeyDown(uint64_t code) {
    const int slot = MatchHotkey(static_cast<int32_t>(code), LiveHotkeyCodes(), g_HotkeyLockEnabled.load());
    if (slot == kHotkeyUnlock) {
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
    } else if (slot == kHotkeyRecord) {
        triggerRecord.store(true);
    } else if (slot == kHotkeyPlay) {
        triggerPlay.store(true);
    } else if (slot == kHotkeyAutoClicker) {
        (g_HoldModeAuto.load() ? triggerAutoClickStart : triggerAutoClicker).store(true);
    } else if (slot == kHotkeyKeySpam) {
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
