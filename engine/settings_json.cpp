// The settings document: one JSON object on one line, every member always present, in a fixed order.
#include "engine/settings_json.h"

#include "engine/numtext.h"
#include "engine/state.h"

namespace {

void Member(std::string& out, const char* key, const std::string& value) {
    if (out.size() > 1) out += ',';
    out += '"';
    out += key;
    out += "\":";
    out += value;
}

std::string Int(const std::atomic<int32_t>& v) { return FormatInt(v.load()); }
std::string Bool(const std::atomic<bool>& v) { return v.load() ? "true" : "false"; }

}  // namespace

std::string BuildSettingsJson() {
    // FormatG6 writes a non-finite speed (only an edited session.dat can hold one) as 0, keeping the JSON valid.
    const std::string speed = FormatG6(static_cast<double>(fPlaybackSpeed.load()));
    std::string out = "{";
    out.reserve(512);
    Member(out, "sh", Int(autoClickIntervalHours));
    Member(out, "sm", Int(autoClickIntervalMins));
    Member(out, "ss", Int(autoClickIntervalSecs));
    Member(out, "sms", Int(autoClickIntervalMs));
    Member(out, "sbtn", Int(autoClickerButtonIdx));
    Member(out, "stype", Int(autoClickClickType));
    Member(out, "rptMode", Int(autoClickRepeatMode));
    Member(out, "rptTimes", Int(autoClickRepeatTimes));
    Member(out, "locMode", Int(autoClickLocationMode));
    Member(out, "fixedX", Int(autoClickFixedX));
    Member(out, "fixedY", Int(autoClickFixedY));
    Member(out, "tmv", Bool(bRecordMouseMovement));
    Member(out, "tclk", Bool(bRecordMouseClicks));
    Member(out, "tscr", Bool(bRecordMouseScroll));
    Member(out, "tkey", Bool(bRecordKeyboard));
    Member(out, "trel", Bool(bUseRelativeMouse));
    Member(out, "tspd", speed);
    Member(out, "tloop", Bool(bLoopSequence));
    Member(out, "tloopMs", Int(iLoopIntervalMs));
    Member(out, "ksh", Int(keySpamIntervalHours));
    Member(out, "ksm", Int(keySpamIntervalMins));
    Member(out, "kss", Int(keySpamIntervalSecs));
    Member(out, "ksms", Int(keySpamIntervalMs));
    Member(out, "ksRptMode", Int(keySpamRepeatMode));
    Member(out, "ksRptTimes", Int(keySpamRepeatTimes));
    Member(out, "holdAuto", Bool(g_HoldModeAuto));
    Member(out, "holdKeySpam", Bool(g_HoldModeKeySpam));
    // The profile whose settings these are: a window that changes one of them names it (as text: it may pass
    // 2^53), so that a change made while another window chose another profile is refused, not put into that one.
    uint64_t profileId = 0;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        if (currentProfileIdx >= 0 && static_cast<size_t>(currentProfileIdx) < profiles.size()) {
            profileId = profiles[static_cast<size_t>(currentProfileIdx)].id;
        }
    }
    Member(out, "profileId", "\"" + FormatUInt(profileId) + "\"");
    out += '}';
    return out;
}
