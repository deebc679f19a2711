// The tracker status document: one snapshot of the live state for the main page and the panel windows.
#include "shell/status_json.h"

#include <algorithm>

#include "engine/numtext.h"
#include "engine/recorder.h"
#include "engine/state.h"
#include "platform/linux/os_platform.h"
#include "shell/app_settings.h"
#include "shell/bind_helpers.h"
#include "shell/profile_ops.h"
#include "shell/shared_files.h"

namespace {

const char* Json(bool on) { return on ? "true" : "false"; }

const char* ReassignWord(int32_t reassign) {
    switch (reassign) {
        case 1: return "rec";
        case 2: return "play";
        case 3: return "auto";
        case 4: return "keyspamhotkey";
        case 5: return "keyspamtarget";
        case 6: return "unlock";
        default: return "";
    }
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
    out += std::string(",\"reassigning\":\"") + ReassignWord(currentReassign.load()) + "\"";
    out += std::string(",\"panelHover\":") + Json(g_PanelHoverActive.load());
    out += std::string(",\"autoClicking\":") + Json(isAutoClicking.load());
    out += std::string(",\"keySpamming\":") + Json(isKeySpamming.load());
    // A running tool whose latest click or key would have landed on one of the program's own windows and was held
    // back: the pages say why nothing happens.
    out += std::string(",\"heldBack\":{\"auto\":") + Json(g_AutoClickHeldBack.load()) +
           ",\"keys\":" + Json(g_KeySpamHeldBack.load()) + ",\"play\":" + Json(g_PlaybackHeldBack.load()) + "}";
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
    // Last: panel windows cut the profiles document out of the status text from here to its end.
    out += ",\"profiles\":" + BuildProfilesJsonLocked();
    out += '}';
    return out;
}
