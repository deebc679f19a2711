// Settings texts from the pages and panel windows, read field by field into the live settings with the
// current value as fallback and the page's limits applied.
#include "engine/settings_updates.h"

#include <cmath>
#include <limits>
#include <vector>

#include "engine/numtext.h"
#include "engine/settings_lines.h"
#include "engine/state.h"
#include "engine/text_helpers.h"

namespace {

// Converts toward zero and saturates at the 32-bit range: a value such as 1e12 from a page must not be
// undefined behaviour.
int32_t TruncToInt32(double v) {
    if (std::isnan(v)) return 0;
    if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(v);
}

void ApplyNumber(const std::string& field, std::atomic<int32_t>& setting) {
    setting.store(TruncToInt32(FieldNumber(field, setting.load())));
}

void ApplyCount(const std::string& field, std::atomic<int32_t>& setting) {
    double v = FieldNumber(field, setting.load());
    if (v > 1000000000.0) {
        setting.store(1000000000);
    } else if (v > 0) {
        setting.store(static_cast<int32_t>(v));
    } else {
        setting.store(0);
    }
}

// "true" turns the switch on and any other word off; a blank field (spaces only) keeps it, as it keeps every
// number, so that a window can send only the fields its user changed and leave the others as they are.
void ApplySwitch(const std::string& field, std::atomic<bool>& setting) {
    if (field.find_first_not_of(' ') == std::string::npos) return;
    setting.store(field == "true");
}

// Round half away from zero.
double RoundAway(double v) { return std::round(v); }

}  // namespace

void ApplyIntervalFields(const std::string& hours, const std::string& minutes, const std::string& seconds,
                         const std::string& milliseconds, std::atomic<int32_t>& hoursSetting,
                         std::atomic<int32_t>& minutesSetting, std::atomic<int32_t>& secondsSetting,
                         std::atomic<int32_t>& millisecondsSetting) {
    auto limited = [](double v) { return v < 0 ? 0.0 : (v > 1000000.0 ? 1000000.0 : v); };
    double h = limited(FieldNumber(hours, hoursSetting.load()));
    double m = limited(FieldNumber(minutes, minutesSetting.load()));
    double s = limited(FieldNumber(seconds, secondsSetting.load()));
    double ms = limited(FieldNumber(milliseconds, millisecondsSetting.load()));

    // Fractions carry downward only, converted through whole milliseconds.
    double c = RoundAway((h - std::trunc(h)) * 3.6e6);
    h = std::trunc(h);
    m += std::floor(c / 60000.0);
    c -= std::floor(c / 60000.0) * 60000.0;
    s += std::floor(c / 1000.0);
    ms += c - std::floor(c / 1000.0) * 1000.0;

    c = RoundAway((m - std::trunc(m)) * 6e4);
    m = std::trunc(m);
    s += std::floor(c / 1000.0);
    ms += c - std::floor(c / 1000.0) * 1000.0;

    c = RoundAway((s - std::trunc(s)) * 1e3);
    s = std::trunc(s);
    ms += c;

    hoursSetting.store(TruncToInt32(h));
    minutesSetting.store(TruncToInt32(m));
    secondsSetting.store(TruncToInt32(s));
    millisecondsSetting.store(TruncToInt32(RoundAway(ms)));
}

void ApplySpammerUpdate(const std::string& text) {
    if (ApplySpammerFields(text)) SnapshotActiveProfileSettings();
}

void ApplyKeySpamUpdate(const std::string& text) {
    if (ApplyKeySpamFields(text)) SnapshotActiveProfileSettings();
}

bool ApplySpammerFields(const std::string& text) {
    const std::vector<std::string> f = SplitString(text, ',');
    if (f.size() < 9) return false;
    ApplyIntervalFields(f[0], f[1], f[2], f[3], autoClickIntervalHours, autoClickIntervalMins, autoClickIntervalSecs,
                        autoClickIntervalMs);
    ApplyNumber(f[4], autoClickerButtonIdx);
    ApplyNumber(f[5], autoClickClickType);
    ApplyNumber(f[6], autoClickRepeatMode);
    ApplyCount(f[7], autoClickRepeatTimes);
    ApplyNumber(f[8], autoClickLocationMode);
    return true;
}

bool ApplyKeySpamFields(const std::string& text) {
    const std::vector<std::string> f = SplitString(text, ',');
    if (f.size() < 6) return false;
    ApplyIntervalFields(f[0], f[1], f[2], f[3], keySpamIntervalHours, keySpamIntervalMins, keySpamIntervalSecs,
                        keySpamIntervalMs);
    ApplyNumber(f[4], keySpamRepeatMode);
    ApplyCount(f[5], keySpamRepeatTimes);
    return true;
}

void ApplyTrackerUpdate(const std::string& text) {
    const std::vector<std::string> f = SplitString(text, ',');
    if (f.size() < 8) return;
    ApplySwitch(f[0], bRecordMouseMovement);
    ApplySwitch(f[1], bRecordMouseClicks);
    ApplySwitch(f[2], bRecordMouseScroll);
    ApplySwitch(f[3], bRecordKeyboard);
    ApplySwitch(f[4], bUseRelativeMouse);
    double speed = FieldNumber(f[5], static_cast<double>(fPlaybackSpeed.load()));
    float stored = 0;
    if (speed > 0 && DoubleToFloat(speed > 1000.0 ? 1000.0 : speed, stored)) fPlaybackSpeed.store(stored);
    ApplySwitch(f[6], bLoopSequence);
    ApplyCount(f[7], iLoopIntervalMs);
}
