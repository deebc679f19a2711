// Writers and readers of the settings line and the profile-settings line. Fields are read into the live
// globals one at a time; a failing number field ends its group, and booleans read true only for "1".
#include "engine/settings_lines.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "engine/numtext.h"
#include "engine/state.h"
#include "engine/text_helpers.h"

namespace {

using Fields = std::vector<std::string>;

std::string Bool(bool v) { return v ? "1" : "0"; }
bool ReadBool(const std::string& field) { return field == "1"; }

bool ReadInt(const std::string& field, std::atomic<int32_t>& setting) {
    int32_t v = 0;
    if (!ParseInt32Prefix(field, v)) return false;
    setting.store(v);
    return true;
}

bool ReadSpeed(const std::string& field) {
    double v = 0;
    float f = 0;
    if (!ParseDoublePrefix(field, v) || !DoubleToFloat(v, f)) return false;
    fPlaybackSpeed.store(f);
    return true;
}

void SetSingleTarget() {
    std::lock_guard<std::mutex> lock(g_KeySpamTargetsWriteMutex);
    keySpamTargets[0].store(vkKeySpamTarget.load());
    keySpamTargetCount.store(1);
    keySpamChordMode.store(false);
}

// Fields 0-10 of both lines: the auto clicker.
std::atomic<int32_t>* const kAutoClickFields[] = {
    &autoClickIntervalHours, &autoClickIntervalMins, &autoClickIntervalSecs, &autoClickIntervalMs,
    &autoClickerButtonIdx,   &autoClickClickType,    &autoClickRepeatMode,   &autoClickRepeatTimes,
    &autoClickLocationMode,  &autoClickFixedX,       &autoClickFixedY,
};

// Key spammer interval, repeat and single target, in line order.
std::atomic<int32_t>* const kKeySpamFields[] = {
    &keySpamIntervalHours, &keySpamIntervalMins, &keySpamIntervalSecs, &keySpamIntervalMs,
    &keySpamRepeatMode,    &keySpamRepeatTimes,
};

void AppendInt(std::string& out, int64_t v) {
    out += FormatInt(v);
    out += ',';
}

void AppendAutoClick(std::string& out) {
    for (auto* f : kAutoClickFields) AppendInt(out, f->load());
}

void AppendKeySpamCore(std::string& out) {
    for (auto* f : kKeySpamFields) AppendInt(out, f->load());
}

}  // namespace

std::string SerializeKeySpamTargetList() {
    int32_t count = keySpamTargetCount.load();
    if (count > kMaxKeySpamTargets) count = kMaxKeySpamTargets;
    std::string out;
    for (int32_t i = 0; i < count; ++i) {
        if (i > 0) out += '|';
        out += FormatInt(keySpamTargets[static_cast<size_t>(i)].load());
    }
    return out;
}

namespace {

// The codes of a "|"-separated target list: at most kMaxKeySpamTargets, pieces that do not read skipped.
std::vector<int32_t> ReadKeySpamTargetList(const std::string& text) {
    std::vector<int32_t> values;
    // Piece by piece as SplitString cuts them, up to the most targets there are: a stranger's list of millions of
    // pieces is never cut up whole.
    const std::string_view rest(text);
    for (size_t start = 0; start < rest.size() && values.size() < static_cast<size_t>(kMaxKeySpamTargets);) {
        const size_t bar = std::min(rest.find('|', start), rest.size());
        int32_t v = 0;
        if (ParseInt32Prefix(rest.substr(start, bar - start), v)) values.push_back(v);
        start = bar + 1;
    }
    return values;
}

void StoreKeySpamTargetList(const std::vector<int32_t>& values) {
    std::lock_guard<std::mutex> lock(g_KeySpamTargetsWriteMutex);
    // Elements before the count, so a lock-free reader never reads past the filled part.
    int32_t old = keySpamTargetCount.load();
    if (static_cast<int32_t>(values.size()) < old) keySpamTargetCount.store(static_cast<int32_t>(values.size()));
    for (size_t i = 0; i < values.size(); ++i) keySpamTargets[i].store(values[i]);
    keySpamTargetCount.store(static_cast<int32_t>(values.size()));
}

}  // namespace

void DeserializeKeySpamTargetList(const std::string& text) { StoreKeySpamTargetList(ReadKeySpamTargetList(text)); }

std::string SerializeSettings() {
    std::string out;
    out.reserve(160);
    AppendAutoClick(out);
    for (bool b : {bRecordMouseMovement.load(), bRecordMouseClicks.load(), bRecordMouseScroll.load(),
                   bRecordKeyboard.load(), bUseRelativeMouse.load()}) {
        out += Bool(b) + ',';
    }
    out += FormatG6(static_cast<double>(fPlaybackSpeed.load())) + ',';
    out += Bool(bLoopSequence.load()) + ',';
    AppendInt(out, iLoopIntervalMs.load());
    AppendInt(out, vkRecord.load());
    AppendInt(out, vkPlay.load());
    out += "0,";  // reserved
    AppendInt(out, vkAutoClicker.load());
    AppendKeySpamCore(out);
    AppendInt(out, vkKeySpamHotkey.load());
    AppendInt(out, vkKeySpamTarget.load());
    out += SerializeKeySpamTargetList() + ',';
    out += Bool(keySpamChordMode.load()) + ',';
    out += Bool(g_HoldModeAuto.load()) + ',';
    out += Bool(g_HoldModeKeySpam.load()) + ',';
    out += FormatInt(vkUnlock.load());
    return out;
}

void DeserializeSettings(const std::string& line) {
    const Fields f = SplitString(line, ',');
    const size_t n = f.size();
    if (n < 23) return;

    // Group A: fields 0-20 and 22. The booleans inside it are set only if every number before them read.
    [&] {
        for (size_t i = 0; i < 11; ++i) {
            if (!ReadInt(f[i], *kAutoClickFields[i])) return;
        }
        // The float comes after the five recorder switches; a failing float leaves them set.
        bRecordMouseMovement.store(ReadBool(f[11]));
        bRecordMouseClicks.store(ReadBool(f[12]));
        bRecordMouseScroll.store(ReadBool(f[13]));
        bRecordKeyboard.store(ReadBool(f[14]));
        bUseRelativeMouse.store(ReadBool(f[15]));
        if (!ReadSpeed(f[16])) return;
        bLoopSequence.store(ReadBool(f[17]));
        if (!ReadInt(f[18], iLoopIntervalMs)) return;
        if (!ReadInt(f[19], vkRecord)) return;
        if (!ReadInt(f[20], vkPlay)) return;
        ReadInt(f[22], vkAutoClicker);
    }();

    // Group B: fields 23-30.
    if (n >= 31) {
        [&] {
            for (size_t i = 0; i < 6; ++i) {
                if (!ReadInt(f[23 + i], *kKeySpamFields[i])) return;
            }
            if (!ReadInt(f[29], vkKeySpamHotkey)) return;
            ReadInt(f[30], vkKeySpamTarget);
        }();
    }

    if (n >= 33) {
        DeserializeKeySpamTargetList(f[31]);
        keySpamChordMode.store(ReadBool(f[32]));
    } else {
        SetSingleTarget();
    }

    if (n >= 35) {
        g_HoldModeAuto.store(ReadBool(f[33]));
        g_HoldModeKeySpam.store(ReadBool(f[34]));
    }
    if (n >= 36) ReadInt(f[35], vkUnlock);
}

std::string SerializeProfileSettings() {
    std::string out;
    out.reserve(96);
    AppendAutoClick(out);
    AppendKeySpamCore(out);
    AppendInt(out, vkKeySpamTarget.load());
    out += SerializeKeySpamTargetList() + ',';
    out += Bool(keySpamChordMode.load());
    return out;
}

namespace {

// A profile-settings line as DeserializeProfileSettings reads it: its numbers in field order up to the first that
// does not read (none when the line has fewer than 18 fields), and the target list with the chord mode when all
// 18 numbers read and the line has 20 fields.
struct ProfileLineValues {
    int32_t numbers[18] = {};
    size_t read = 0;
    bool hasList = false;
    std::vector<int32_t> list;
    bool chord = false;
};

ProfileLineValues ReadProfileLine(const std::string& line) {
    ProfileLineValues v;
    // The fields after the 20th are never read.
    const Fields f = SplitString(line, ',', 20);
    if (f.size() < 18) return v;
    while (v.read < 18 && ParseInt32Prefix(f[v.read], v.numbers[v.read])) ++v.read;
    if (v.read == 18 && f.size() >= 20) {
        v.hasList = true;
        v.list = ReadKeySpamTargetList(f[18]);
        v.chord = ReadBool(f[19]);
    }
    return v;
}

}  // namespace

void DeserializeProfileSettings(const std::string& line) {
    const ProfileLineValues v = ReadProfileLine(line);
    for (size_t i = 0; i < v.read && i < 11; ++i) kAutoClickFields[i]->store(v.numbers[i]);
    for (size_t i = 11; i < v.read && i < 17; ++i) kKeySpamFields[i - 11]->store(v.numbers[i]);
    if (v.read < 18) return;
    vkKeySpamTarget.store(v.numbers[17]);
    if (v.hasList) {
        StoreKeySpamTargetList(v.list);
        keySpamChordMode.store(v.chord);
    } else {
        SetSingleTarget();
    }
}

KeySpamSettings KeySpamSettingsAfterProfileLine(const std::string& line) {
    KeySpamSettings k;
    int32_t* const parts[] = {&k.hours, &k.minutes, &k.seconds, &k.milliseconds, &k.repeatMode, &k.repeatTimes};
    for (size_t i = 0; i < 6; ++i) *parts[i] = kKeySpamFields[i]->load();
    int32_t count = keySpamTargetCount.load();
    if (count > kMaxKeySpamTargets) count = kMaxKeySpamTargets;
    for (int32_t i = 0; i < count; ++i) k.targets.push_back(keySpamTargets[static_cast<size_t>(i)].load());
    k.chord = keySpamChordMode.load();

    const ProfileLineValues v = ReadProfileLine(line);
    for (size_t i = 11; i < v.read && i < 17; ++i) *parts[i - 11] = v.numbers[i];
    if (v.read < 18) return k;
    if (v.hasList) {
        k.targets = v.list;
        k.chord = v.chord;
    } else {
        k.targets = {v.numbers[17]};
        k.chord = false;
    }
    return k;
}

namespace {
constexpr int32_t kAutoClickDefaults[] = {0, 0, 0, 100, 0, 0, 1, 10, 0, 0, 0};
constexpr int32_t kKeySpamDefaults[] = {0, 0, 0, 100, 1, 10};
constexpr int32_t kKeySpamTargetDefault = 32;  // Space
}  // namespace

void ResetSpammerKeySpamDefaults() {
    for (size_t i = 0; i < 11; ++i) kAutoClickFields[i]->store(kAutoClickDefaults[i]);
    for (size_t i = 0; i < 6; ++i) kKeySpamFields[i]->store(kKeySpamDefaults[i]);
    vkKeySpamTarget.store(kKeySpamTargetDefault);
    SetSingleTarget();
}

namespace {
// Snapshots are numbered before the live settings are read; one that reaches the lock after a newer one was
// stored is older than what the profile holds and is dropped. g_SnapshotStored is guarded by profileMutex.
std::atomic<uint64_t> g_SnapshotSeq{0};
uint64_t g_SnapshotStored = 0;
}  // namespace

std::string DefaultProfileSettingsLine() {
    std::string out;
    for (int32_t v : kAutoClickDefaults) AppendInt(out, v);
    for (int32_t v : kKeySpamDefaults) AppendInt(out, v);
    AppendInt(out, kKeySpamTargetDefault);
    AppendInt(out, kKeySpamTargetDefault);
    out += "0";
    return out;
}

namespace {

void StoreSnapshotLocked(uint64_t seq, std::string line) {
    if (seq < g_SnapshotStored) return;
    g_SnapshotStored = seq;
    if (currentProfileIdx >= 0 && static_cast<size_t>(currentProfileIdx) < profiles.size()) {
        profiles[static_cast<size_t>(currentProfileIdx)].settings = std::move(line);
    }
}

}  // namespace

void SnapshotActiveProfileSettings() {
    const uint64_t seq = g_SnapshotSeq.fetch_add(1) + 1;
    std::string line = SerializeProfileSettings();
    std::lock_guard<std::mutex> lock(profileMutex);
    StoreSnapshotLocked(seq, std::move(line));
}

void SnapshotActiveProfileSettingsLocked() {
    const uint64_t seq = g_SnapshotSeq.fetch_add(1) + 1;
    StoreSnapshotLocked(seq, SerializeProfileSettings());
}

std::string ProfileSettingsFromMacroSettingsLine(const std::string& line) {
    Fields result = SplitString(SerializeProfileSettings(), ',');
    // The live line always has 20 fields, but an empty target list makes field 18 empty: pad defensively.
    result.resize(20);
    // Fields after the 33rd are never read; a 34th only tells that there are more.
    Fields macro = SplitString(line, ',', 34);
    const size_t m = macro.size();
    if (m < 23) return SerializeProfileSettings();

    auto allWhole = [&](std::initializer_list<size_t> indices) {
        for (size_t i : indices) {
            int32_t v = 0;
            if (!ParseInt32Whole(macro[i], v)) return false;
        }
        return true;
    };

    if (allWhole({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10})) {
        for (size_t i = 0; i < 11; ++i) result[i] = macro[i];
    }
    if (m >= 31 && allWhole({23, 24, 25, 26, 27, 28, 30})) {
        for (size_t i = 0; i < 6; ++i) result[11 + i] = macro[23 + i];
        result[17] = macro[30];
    }
    if (m >= 33) {
        // Moved, not copied: a stranger's list may be most of a large file.
        result[18] = std::move(macro[31]);
        result[19] = macro[32] == "1" ? "1" : "0";
    } else {
        result[18] = result[17];
        result[19] = "0";
    }
    size_t length = 0;
    for (const std::string& field : result) length += field.size() + 1;
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < result.size(); ++i) {
        if (i > 0) out += ',';
        out += result[i];
    }
    return out;
}
