// The tracker status document: one snapshot of the live state for the main page and the panel windows.
#include "shell/status_json.h"

#include <algorithm>

#include "engine/hotkeys.h"
#include "engine/numtext.h"
#include "engine/os_calls.h"
#include "engine/recorder.h"
#include "engine/session_file.h"
#include "engine/state.h"
#include "engine/text_helpers.h"
#include "platform/linux/os_platform.h"
#include "shell/app_settings.h"
#include "shell/bind_helpers.h"
#include "shell/profile_ops.h"
#include "shell/shared_files.h"

namespace {

const char* Json(bool on) { return on ? "true" : "false"; }

const char* UseWord(KeyUse use) {
    switch (use) {
        case KeyUse::Typing: return "typing";
        case KeyUse::Modifier: return "modifier";
        case KeyUse::Button: return "button";
        case KeyUse::Desktop: return "desktop";
        case KeyUse::Unused: break;
    }
    return "";
}

// The caught hotkey that waits for the person's word, and what it would do: the hotkey it is for, the key, what
// people use that key for, the other hotkeys that have it, and the one a press of it would act on were it kept,
// by the order in which presses are matched, now and with the hotkey lock on; null when none waits.
std::string BuildProposedHotkeyJson() {
    int32_t target = 0, code = 0;
    if (!ProposedHotkey(target, code)) return "null";
    const int slot = HotkeySlotOfTarget(target);
    if (slot < 0) return "null";
    HotkeyCodes codes = LiveHotkeyCodes();
    std::string shares;
    for (int other = 0; other < kHotkeyCount; ++other) {
        if (other == slot || codes[static_cast<size_t>(other)] != code) continue;
        if (!shares.empty()) shares += ',';
        shares += std::string("\"") + HotkeySlotWord(other) + "\"";
    }
    codes[static_cast<size_t>(slot)] = code;
    const auto winner = [&codes, code](bool lockEnabled) {
        const int first = MatchHotkey(code, codes, lockEnabled);
        return std::string(first < 0 ? "" : HotkeySlotWord(first));
    };
    std::string out = std::string("{\"for\":\"") + ReassignWordOf(target) + "\",\"code\":" + FormatInt(code);
    out += ",\"key\":" + JsonEscapeForBind(GetKeyName(code));
    out += std::string(",\"use\":\"") + UseWord(HotkeyKeyUse(code)) + "\"";
    out += ",\"shares\":[" + shares + "]";
    // With the hotkey lock as it is, and with it on (the unlock key, which takes part only then, may win then).
    out += ",\"wins\":\"" + winner(g_HotkeyLockEnabled.load()) + "\"";
    out += ",\"winsLockOn\":\"" + winner(true) + "\"}";
    return out;
}

}  // namespace

std::string BuildTrackerStatusJson(const std::string& restore) {
    const char* state = isRecording.load() ? "Recording" : (isPlaying.load() ? "Playing" : "Idle");
    const size_t count = profiles[static_cast<size_t>(currentProfileIdx)].events.size();

    std::string targets;
    const int32_t targetCount = std::min(keySpamTargetCount.load(), kMaxKeySpamTargets);
    for (int32_t i = 0; i < targetCount; ++i) {
        if (i > 0) targets += ',';
        targets += JsonEscapeForBind(GetKeyName(keySpamTargets[static_cast<size_t>(i)].load()));
    }

    std::string out;
    out.reserve(512 + targets.size());
    out += "{\"state\":\"";
    out += state;
    out += "\",\"count\":" + FormatUInt(count);
    out += ",\"restore\":" + restore;
    out += ",\"hkRec\":" + JsonEscapeForBind(GetKeyName(vkRecord.load()));
    out += ",\"hkPlay\":" + JsonEscapeForBind(GetKeyName(vkPlay.load()));
    out += ",\"hkAuto\":" + JsonEscapeForBind(GetKeyName(vkAutoClicker.load()));
    out += ",\"hkKeySpam\":" + JsonEscapeForBind(GetKeyName(vkKeySpamHotkey.load()));
    out += ",\"hkUnlock\":" + JsonEscapeForBind(GetKeyName(vkUnlock.load()));
    out += std::string(",\"lockOn\":") + Json(g_HotkeyLockEnabled.load());
    out += std::string(",\"unlocked\":") + Json(g_HotkeysUnlocked.load());
    out += ",\"keySpamTargets\":[" + targets + "]";
    out += std::string(",\"keySpamChord\":") + Json(keySpamChordMode.load());
    out += ",\"ksCap\":-1";
    out += std::string(",\"reassigning\":\"") + ReassignWordOf(currentReassign.load()) + "\"";
    out += std::string(",\"reassignNoCode\":") + Json(currentReassign.load() != 0 && g_ReassignKeyWithoutCode.load());
    out += ",\"proposedKey\":" + BuildProposedHotkeyJson();
    out += std::string(",\"panelHover\":") + Json(g_PanelHoverActive.load());
    out += std::string(",\"autoClicking\":") + Json(isAutoClicking.load());
    out += std::string(",\"keySpamming\":") + Json(isKeySpamming.load());
    // A running tool whose latest click or key would have landed on one of the program's own windows and was held
    // back: the pages say why nothing happens.
    out += std::string(",\"heldBack\":{\"auto\":") + Json(g_AutoClickHeldBack.load()) +
           ",\"keys\":" + Json(g_KeySpamHeldBack.load()) + ",\"play\":" + Json(g_PlaybackHeldBack.load()) + "}";
    // The key a macro waits to press until the focus leaves the program's windows, "" when it does not wait.
    const int32_t waitKey = g_PlaybackWaitKey.load();
    out += ",\"playWaitsFor\":" + JsonEscapeForBind(waitKey != 0 ? GetKeyName(waitKey) : std::string());
    out += std::string(",\"picking\":") + Json(isPickingLocation.load());
    out += ",\"locMode\":" + FormatInt(autoClickLocationMode.load());
    out += std::string(",\"canUndoContinue\":") + Json(CanUndoContinueLocked());
    out += std::string(",\"siteDesign\":") + Json(g_SiteDesign);
    out += std::string(",\"noAnimations\":") + Json(g_DisableAnimations);
    out += std::string(",\"snapAnimation\":") + Json(g_SnapAnimation);
    // Shown by every copy of the page for as long as it holds, and gone with the first save that works.
    const std::string cause = UnsavedWorkCause();
    out += ",\"saveProblem\":" +
           JsonEscapeForBind(cause.empty() ? std::string()
                                           : "Your changes can't be saved in " + OsDataDir() + ": " + cause +
                                                 ". They stay while Brindlewoxcast runs and are saved as soon as "
                                                 "that works again; quitting before then loses them.");
    // The characters a profile name loses, for the pages' hint as the person types one.
    out += ",\"nameDrops\":" + NameDroppedRangesJson();
    // Lasting until the person has read it: profiles that seem gone were kept, and where.
    out += ",\"sessionNotice\":" + JsonEscapeForBind(UnloadedSessionNotice());
    // Last: panel windows cut the profiles document out of the status text from here to its end.
    out += ",\"profiles\":" + BuildProfilesJsonLocked();
    out += '}';
    return out;
}
