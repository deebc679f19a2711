#include "engine/settings_lines.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "engine/state.h"
#include "engine/text_helpers.h"
#include "support/case_name.h"
#include "support/engine_reset.h"

namespace {

// Every test changes shared global engine state, so the state is reset before each test and again
// after it; each test therefore starts from the defaults seen in DefaultLine.
class SettingsLines : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineStateForTests(); }
    void TearDown() override { ResetEngineStateForTests(); }
};

// Copies only the first keySpamTargetCount slots, so comparisons see the live list and not stale
// slots past the count.
std::vector<int32_t> Targets() {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < keySpamTargetCount.load(); ++i) out.push_back(keySpamTargets[static_cast<size_t>(i)]);
    return out;
}

// Writes values from slot 0 upward and then sets the count to their number; slots past the count
// keep whatever they held.
void SetTargets(std::initializer_list<int32_t> values) {
    size_t i = 0;
    for (int32_t v : values) keySpamTargets[i++] = v;
    keySpamTargetCount = static_cast<int32_t>(values.size());
}

// Sets every setting of the settings line to a value different from its default.
void SetEverything() {
    autoClickIntervalHours = 1;
    autoClickIntervalMins = 2;
    autoClickIntervalSecs = 3;
    autoClickIntervalMs = 4;
    autoClickerButtonIdx = 2;
    autoClickClickType = 1;
    autoClickRepeatMode = 0;
    autoClickRepeatTimes = 77;
    autoClickLocationMode = 1;
    autoClickFixedX = -15;
    autoClickFixedY = 2000;
    bRecordMouseMovement = false;
    bRecordMouseClicks = false;
    bRecordMouseScroll = false;
    bRecordKeyboard = false;
    bUseRelativeMouse = true;
    fPlaybackSpeed = 2.5f;
    bLoopSequence = true;
    iLoopIntervalMs = 1234;
    vkRecord = 65;
    vkPlay = 66;
    vkAutoClicker = 67;
    keySpamIntervalHours = 5;
    keySpamIntervalMins = 6;
    keySpamIntervalSecs = 7;
    keySpamIntervalMs = 8;
    keySpamRepeatMode = 0;
    keySpamRepeatTimes = 99;
    vkKeySpamHotkey = 68;
    vkKeySpamTarget = 69;
    // The single target 69 and the three-entry list are separate settings: they become field 30
    // and field 31 ("69|70|71") of the line.
    SetTargets({69, 70, 71});
    keySpamChordMode = true;
    g_HoldModeAuto = true;
    g_HoldModeKeySpam = true;
    vkUnlock = 72;
}

// The settings line of SetEverything().
const std::string kEverything36 =
    "1,2,3,4,2,1,0,77,1,-15,2000,0,0,0,0,1,2.5,1,1234,65,66,0,67,5,6,7,8,0,99,68,69,69|70|71,1,1,1,72";

// In the default line, field 3 is the click interval of 100 ms, and fields 30 and 31 both read 32:
// the single target, then a list holding only that target.
TEST_F(SettingsLines, DefaultLine) {
    EXPECT_EQ(SerializeSettings(), "0,0,0,100,0,0,1,10,0,0,0,1,1,1,1,0,1,0,500,119,118,0,117,0,0,0,100,1,10,120,32,32,0,0,0,121");
    EXPECT_EQ(SerializeProfileSettings(), "0,0,0,100,0,0,1,10,0,0,0,0,0,0,100,1,10,32,32,0");
}

// Serializing again after a reset and reparse must give the same text; the list and the float are
// also checked directly, because a text match alone would not show that the live values were set.
TEST_F(SettingsLines, RoundTripRestoresEverySetting) {
    SetEverything();
    const std::string line = SerializeSettings();
    EXPECT_EQ(line, kEverything36);
    ResetEngineStateForTests();
    DeserializeSettings(line);
    EXPECT_EQ(SerializeSettings(), line);
    EXPECT_EQ(Targets(), (std::vector<int32_t>{69, 70, 71}));
    EXPECT_EQ(fPlaybackSpeed.load(), 2.5f);
}

// A snapshot read before a change but stored after a newer one must not put the older settings back. The
// older one is held at the profile lock while the newer one is taken and stored.
TEST_F(SettingsLines, AnOlderSnapshotNeverOverwritesANewerOne) {
    // Twenty rounds, because a round only tests the race when the helper thread reads before the
    // main thread's change; otherwise it passes trivially. Field 3 of the profile line is
    // autoClickIntervalMs, so 250 must survive the older thread's later store.
    for (int round = 0; round < 20; ++round) {
        autoClickIntervalMs = 100;
        std::thread older;
        {
            std::unique_lock<std::mutex> lock(profileMutex);
            older = std::thread(SnapshotActiveProfileSettings);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // it has read 100 and waits here
            autoClickIntervalMs = 250;
        }
        SnapshotActiveProfileSettings();
        older.join();
        std::lock_guard<std::mutex> lock(profileMutex);
        ASSERT_EQ(SplitString(profiles[currentProfileIdx].settings, ',')[3], "250") << "round " << round;
    }
}

// The speed is written with six significant digits: 1/3 becomes "0.333333" and reads back within
// float tolerance, and 1e6 is written in exponent form as "1e+06" at field 16.
TEST_F(SettingsLines, SpeedKeepsSixDigits) {
    fPlaybackSpeed = 1.0f / 3.0f;
    DeserializeSettings(SerializeSettings());
    EXPECT_FLOAT_EQ(fPlaybackSpeed.load(), 0.333333f);
    fPlaybackSpeed = 1e6f;
    EXPECT_EQ(SplitString(SerializeSettings(), ',')[16], "1e+06");
}

// Applies a line made from the default line with some fields replaced, truncated to `count` fields.
std::string LineWith(size_t count, std::initializer_list<std::pair<size_t, const char*>> replace) {
    // Starts from kEverything36, not from the defaults, and replaces fields before truncating, so
    // a replacement at an index of count or more is dropped.
    std::vector<std::string> f = SplitString(kEverything36, ',');
    for (auto& [i, v] : replace) f[i] = v;
    f.resize(count);
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) out += (i ? "," : "") + f[i];
    return out;
}

// A line shorter than 23 fields applies nothing; 23 fields apply group A (fields 0 to 22), and 31
// fields also apply group B (fields 23 to 30).
TEST_F(SettingsLines, ShortLinesReadTheirGroups) {
    // 22 fields: nothing at all changes.
    DeserializeSettings(LineWith(22, {}));
    EXPECT_EQ(autoClickIntervalHours.load(), 0);
    EXPECT_EQ(Targets(), std::vector<int32_t>{32});

    // 23 fields: group A only; target list becomes the current single target, chord off; hold modes untouched.
    keySpamChordMode = true;
    g_HoldModeAuto = true;
    SetTargets({1, 2});
    DeserializeSettings(LineWith(23, {}));
    EXPECT_EQ(autoClickIntervalHours.load(), 1);
    EXPECT_EQ(vkAutoClicker.load(), 67);
    EXPECT_EQ(keySpamIntervalHours.load(), 0);
    EXPECT_EQ(vkKeySpamHotkey.load(), 120);
    // Group B was not read, so the list is rebuilt from the single target still at its default 32,
    // which replaces {1, 2}.
    EXPECT_EQ(Targets(), std::vector<int32_t>{32});
    EXPECT_FALSE(keySpamChordMode.load());
    EXPECT_TRUE(g_HoldModeAuto.load());
    // Field 35 is past the line's end, so the unlock key keeps its default 121.
    EXPECT_EQ(vkUnlock.load(), 121);

    // 31 fields: the key spammer too, and the list is its one target.
    ResetEngineStateForTests();
    DeserializeSettings(LineWith(31, {}));
    EXPECT_EQ(keySpamIntervalHours.load(), 5);
    EXPECT_EQ(vkKeySpamHotkey.load(), 68);
    // With 31 fields, field 30 sets the single target to 69 and the list becomes {69}, even though
    // field 31 of kEverything36 held three entries.
    EXPECT_EQ(Targets(), std::vector<int32_t>{69});
}

// The fields after the key spammer come in pairs: 33 fields bring the target list and chord mode, 35 the two
// hold modes; a line one short of a pair leaves that pair alone.
TEST_F(SettingsLines, TheLaterFieldsComeInPairs) {
    struct LengthCase {
        size_t fields;
        bool listAndChord;
        bool holdModes;
    };
    for (const LengthCase& c : {LengthCase{32, false, false}, LengthCase{33, true, false},
                                LengthCase{34, true, false}, LengthCase{35, true, true}}) {
        ResetEngineStateForTests();
        // Fields 31 to 34 are replaced. At 32 fields the list text is present but unused, because
        // its pair partner, the chord field, is missing; at 34 fields the hold modes likewise need
        // field 34 as well.
        DeserializeSettings(LineWith(c.fields, {{31, "65|66"}, {32, "1"}, {33, "1"}, {34, "1"}}));
        EXPECT_EQ(Targets(), c.listAndChord ? (std::vector<int32_t>{65, 66}) : (std::vector<int32_t>{69}))
            << c.fields << " fields";
        EXPECT_EQ(keySpamChordMode.load(), c.listAndChord) << c.fields << " fields";
        EXPECT_EQ(g_HoldModeAuto.load(), c.holdModes) << c.fields << " fields";
        EXPECT_EQ(g_HoldModeKeySpam.load(), c.holdModes) << c.fields << " fields";
    }
}

TEST_F(SettingsLines, FailingFieldEndsOnlyItsGroup) {
    // Field 3 cannot be parsed. Fields 0 to 2 are already applied, field 3 and the rest of group A
    // keep their old values, and groups after A are still read.
    DeserializeSettings(LineWith(36, {{3, "abc"}}));
    EXPECT_EQ(autoClickIntervalHours.load(), 1);
    EXPECT_EQ(autoClickIntervalSecs.load(), 3);
    EXPECT_EQ(autoClickIntervalMs.load(), 100);  // failed: old value
    EXPECT_EQ(autoClickerButtonIdx.load(), 0);   // rest of group A keeps old values
    EXPECT_TRUE(bRecordMouseMovement.load());
    EXPECT_EQ(vkAutoClicker.load(), 117);
    EXPECT_EQ(keySpamIntervalHours.load(), 5);  // group B applied
    EXPECT_EQ(Targets(), (std::vector<int32_t>{69, 70, 71}));
    EXPECT_EQ(vkUnlock.load(), 72);
}

struct FieldCase {
    const char* name;
    const char* text;
    bool accepted;
};

// Each text goes into both field 0 (an integer) and field 16 (the speed), so one case tests both
// kinds of number parsing.
class SettingsNumberField : public SettingsLines, public ::testing::WithParamInterface<FieldCase> {};

TEST_P(SettingsNumberField, NumbersIgnoreLocaleAndRefuseNonFinite) {
    DeserializeSettings(LineWith(36, {{0, GetParam().text}, {16, GetParam().text}}));
    if (GetParam().accepted) {
        EXPECT_NE(autoClickIntervalHours.load(), 0);
    } else {
        EXPECT_EQ(autoClickIntervalHours.load(), 0);
        // When field 0 fails, group A ends there, so field 16 is never read and the speed stays at
        // 1.0 whatever its text.
        EXPECT_EQ(fPlaybackSpeed.load(), 1.0f);
    }
}

// "12abc" is accepted because only its leading digits are read. NaN, infinity, hex floats, values
// beyond int32 and empty text all fail the field.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsNumberField,
                         ::testing::Values(FieldCase{"trailing_text", "12abc", true}, FieldCase{"nan", "nan", false},
                                           FieldCase{"inf", "inf", false}, FieldCase{"hex", "0x1p3", false},
                                           FieldCase{"out_of_int_range", "3000000000", false},
                                           FieldCase{"empty", "", false}),
                         CaseName());

TEST_F(SettingsLines, BooleansAreOnlyOne) {
    // Only the exact text "1" gives true; "true" reads as false without ending the group, since
    // field 12 after it is still applied.
    DeserializeSettings(LineWith(36, {{11, "true"}, {12, "1"}, {17, ""}}));
    EXPECT_FALSE(bRecordMouseMovement.load());
    EXPECT_TRUE(bRecordMouseClicks.load());
    EXPECT_FALSE(bLoopSequence.load());
}

TEST_F(SettingsLines, SpeedOutsideFloatRangeFails) {
    // 1e-50 is a fine double but no float: it would become a speed of 0.
    for (const char* speed : {"1e39", "-1e39", "1e-50", "-1e-50"}) {
        fPlaybackSpeed = 1.0f;
        bLoopSequence = false;
        bRecordMouseMovement = true;
        DeserializeSettings(LineWith(36, {{16, speed}, {17, "1"}}));
        EXPECT_EQ(fPlaybackSpeed.load(), 1.0f) << speed;
        EXPECT_FALSE(bLoopSequence.load()) << speed;  // the group ended at the speed
        EXPECT_FALSE(bRecordMouseMovement.load()) << speed;  // but the switches before it were set
    }
}

struct TargetCase {
    const char* name;
    std::string text;
    std::vector<int32_t> expected;
};

class TargetList : public SettingsLines, public ::testing::WithParamInterface<TargetCase> {};

// Pieces that are not numbers or are empty are skipped, duplicates are kept in order, and reading
// stops after 256 entries, so 300 pieces give 1 through 256.
TEST_P(TargetList, Reads) {
    DeserializeKeySpamTargetList(GetParam().text);
    EXPECT_EQ(Targets(), GetParam().expected);
}

// Builds "1|2|...|n" so the 256-entry cap can be checked against Sequence(256).
std::string ManyTargets(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "|" : "") + std::to_string(i + 1);
    return s;
}

std::vector<int32_t> Sequence(int n) {
    std::vector<int32_t> v;
    for (int i = 0; i < n; ++i) v.push_back(i + 1);
    return v;
}

INSTANTIATE_TEST_SUITE_P(Cases, TargetList,
                         ::testing::Values(TargetCase{"skips_bad_pieces", "65|x|66||67", {65, 66, 67}},
                                           TargetCase{"empty", "", {}}, TargetCase{"one", "32", {32}},
                                           TargetCase{"duplicates_stay", "5|5", {5, 5}},
                                           TargetCase{"at_most_256", ManyTargets(300), Sequence(256)}),
                         CaseName());

TEST_F(SettingsLines, TargetListText) {
    SetTargets({65, 66, 67});
    EXPECT_EQ(SerializeKeySpamTargetList(), "65|66|67");
    // A count of 0 gives empty text, even though the array slots still hold 65, 66 and 67.
    keySpamTargetCount = 0;
    EXPECT_EQ(SerializeKeySpamTargetList(), "");
}

TEST_F(SettingsLines, ProfileLine) {
    SetEverything();
    const std::string line = SerializeProfileSettings();
    // The profile line keeps only the clicker fields (0 to 10), the key spam interval, repeat and
    // single target (11 to 17), then the list and chord mode (18 and 19). Hotkeys, recording
    // switches and speed are left out.
    EXPECT_EQ(line, "1,2,3,4,2,1,0,77,1,-15,2000,5,6,7,8,0,99,69,69|70|71,1");
    ResetEngineStateForTests();
    DeserializeProfileSettings(line);
    EXPECT_EQ(SerializeProfileSettings(), line);
    EXPECT_EQ(vkRecord.load(), 119);  // not part of a profile
}

TEST_F(SettingsLines, ProfileLineEdges) {
    SetTargets({1, 2});
    // As in the full line, the list and chord form a pair: 19 fields set the target to 69 and
    // rebuild the list from it with chord off, and the empty list text is ignored.
    DeserializeProfileSettings("1,2,3,4,2,1,0,77,1,-15,2000,5,6,7,8,0,99");  // 17 fields: nothing
    EXPECT_EQ(autoClickIntervalHours.load(), 0);

    DeserializeProfileSettings("1,2,3,4,2,1,0,77,1,-15,2000,5,6,7,8,0,99,69,");  // 19 fields
    EXPECT_EQ(autoClickIntervalHours.load(), 1);
    EXPECT_EQ(Targets(), std::vector<int32_t>{69});
    EXPECT_FALSE(keySpamChordMode.load());

    ResetEngineStateForTests();
    SetTargets({1, 2});
    // Unlike the full line, a failure in the clicker fields also stops everything after it: field
    // 4 is applied, field 5 stays 0, and the key spam fields and list keep their old values.
    DeserializeProfileSettings("1,2,3,4,2,x,0,77,1,-15,2000,5,6,7,8,0,99,69,69|70,1");  // field 5 fails
    EXPECT_EQ(autoClickerButtonIdx.load(), 2);
    EXPECT_EQ(autoClickClickType.load(), 0);
    EXPECT_EQ(keySpamIntervalHours.load(), 0);
    EXPECT_EQ(Targets(), (std::vector<int32_t>{1, 2}));
}

// The key spammer's settings a profile line would leave, worked out without applying it, are what applying it
// leaves: for whole lines, short ones, and lines that fail in each group.
struct KeySpamAfterCase {
    const char* name;
    std::string line;
};

class KeySpamAfterLine : public ::testing::TestWithParam<KeySpamAfterCase> {
protected:
    void SetUp() override { ResetEngineStateForTests(); }
    void TearDown() override { ResetEngineStateForTests(); }
};

// The key spam values are set away from the defaults first, so a prediction that only returns
// defaults would not match what applying the line leaves.
TEST_P(KeySpamAfterLine, MatchesWhatApplyingTheLineLeaves) {
    keySpamIntervalSecs = 3;
    keySpamRepeatTimes = 7;
    keySpamTargets[0] = 81;
    keySpamTargets[1] = 82;
    keySpamTargetCount = 2;
    keySpamChordMode = true;
    const std::string before = SerializeSettings();
    const KeySpamSettings k = KeySpamSettingsAfterProfileLine(GetParam().line);
    EXPECT_EQ(SerializeSettings(), before) << "nothing is applied";
    DeserializeProfileSettings(GetParam().line);
    std::vector<int32_t> live;
    for (int32_t i = 0; i < keySpamTargetCount.load(); ++i) live.push_back(keySpamTargets[static_cast<size_t>(i)].load());
    EXPECT_EQ(k.targets, live);
    EXPECT_EQ(k.chord, keySpamChordMode.load());
    EXPECT_EQ((std::vector<int32_t>{k.hours, k.minutes, k.seconds, k.milliseconds, k.repeatMode, k.repeatTimes}),
              (std::vector<int32_t>{keySpamIntervalHours.load(), keySpamIntervalMins.load(), keySpamIntervalSecs.load(),
                                    keySpamIntervalMs.load(), keySpamRepeatMode.load(), keySpamRepeatTimes.load()}));
}

INSTANTIATE_TEST_SUITE_P(
    Lines, KeySpamAfterLine,
    ::testing::Values(KeySpamAfterCase{"WholeLine", "0,0,0,100,0,0,1,10,0,0,0,0,0,0,250,0,1,82,91|82,1"},
                      KeySpamAfterCase{"NoListGivesTheSingleTarget", "0,0,0,100,0,0,1,10,0,0,0,0,0,0,250,0,1,82"},
                      KeySpamAfterCase{"ShortLineChangesNothing", "0,0,0,100,0,0,1,10,0,0,0,0,0,0,250,0,1"},
                      KeySpamAfterCase{"ClickerFieldFailsStopsBeforeTheSpammer",
                                       "0,0,0,100,x,0,1,10,0,0,0,0,0,0,250,0,1,82,91|82,1"},
                      KeySpamAfterCase{"SpammerFieldFailsKeepsTheEarlierOnes",
                                       "0,0,0,100,0,0,1,10,0,0,0,0,0,0,250,y,1,82,91|82,1"},
                      KeySpamAfterCase{"TargetFieldFailsKeepsTheList", "0,0,0,100,0,0,1,10,0,0,0,0,0,0,250,0,1,z,91|82,1"},
                      KeySpamAfterCase{"EmptyListEmpties", "0,0,0,100,0,0,1,10,0,0,0,0,0,0,250,0,1,82,,0"}),
    CaseName());

TEST_F(SettingsLines, ResetDefaultsTouchesOnlyTools) {
    SetEverything();
    // Only the profile fields go back to their defaults; the record hotkey, the hold modes and the
    // speed keep the values SetEverything gave them.
    ResetSpammerKeySpamDefaults();
    EXPECT_EQ(SerializeProfileSettings(), "0,0,0,100,0,0,1,10,0,0,0,0,0,0,100,1,10,32,32,0");
    EXPECT_EQ(vkRecord.load(), 65);
    EXPECT_TRUE(g_HoldModeAuto.load());
    EXPECT_EQ(fPlaybackSpeed.load(), 2.5f);
}

TEST_F(SettingsLines, SnapshotWritesCurrentProfileOnly) {
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles.push_back(MacroProfile{"B", "old", {}});
        currentProfileIdx = 1;
    }
    autoClickIntervalMs = 5;
    // Only the profile at currentProfileIdx is written, and the entry at index 0 keeps its empty
    // settings.
    SnapshotActiveProfileSettings();
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        EXPECT_EQ(profiles[0].settings, "");
        EXPECT_EQ(profiles[1].settings, SerializeProfileSettings());
        // An index past the end makes the snapshot do nothing, so profile 1 still shows the
        // earlier 5 ms.
        currentProfileIdx = 7;  // out of range: nothing happens
    }
    autoClickIntervalMs = 6;
    SnapshotActiveProfileSettings();
    std::lock_guard<std::mutex> lock(profileMutex);
    EXPECT_EQ(SplitString(profiles[1].settings, ',')[3], "5");
    currentProfileIdx = 0;
}

struct MacroCase {
    const char* name;
    std::string macroLine;
    std::string expected;
};

class MacroMapping : public SettingsLines, public ::testing::WithParamInterface<MacroCase> {};

TEST_P(MacroMapping, BuildsOnLiveSettings) {
    // The importer's own settings: the default profile line.
    const std::string before = SerializeSettings();
    // The macro line's fields are laid over the live profile settings, and a profile line is
    // returned; the globals must come out unchanged.
    EXPECT_EQ(ProfileSettingsFromMacroSettingsLine(GetParam().macroLine), GetParam().expected);
    EXPECT_EQ(SerializeSettings(), before);  // changes nothing
}

// Differs from kEverything36 only in its two-entry list, "69|70".
const std::string kMacro36 = "1,2,3,4,2,1,0,77,1,-15,2000,0,0,0,0,1,2.5,1,1234,65,66,0,67,5,6,7,8,0,99,68,69,69|70,1,1,1,72";

INSTANTIATE_TEST_SUITE_P(
    Cases, MacroMapping,
    ::testing::Values(
        MacroCase{"full_line", kMacro36, "1,2,3,4,2,1,0,77,1,-15,2000,5,6,7,8,0,99,69,69|70,1"},
        MacroCase{"short_line_keeps_live", "1,2,3", "0,0,0,100,0,0,1,10,0,0,0,0,0,0,100,1,10,32,32,0"},
        MacroCase{"line_of_23_keeps_key_spammer",
                  "1,2,3,4,2,1,0,77,1,-15,2000,0,0,0,0,1,2.5,1,1234,65,66,0,67",
                  "1,2,3,4,2,1,0,77,1,-15,2000,0,0,0,100,1,10,32,32,0"},
        MacroCase{"fraction_in_auto_clicker_keeps_importers_fields",
                  "1,2,1.5,4,2,1,0,77,1,-15,2000,0,0,0,0,1,2.5,1,1234,65,66,0,67,5,6,7,8,0,99,68,69,69|70,1,1,1,72",
                  "0,0,0,100,0,0,1,10,0,0,0,5,6,7,8,0,99,69,69|70,1"},
        MacroCase{"fields_past_the_33rd_change_nothing", kMacro36 + [] {
                      // Adds 100000 extra ",9" fields; none may change the result.
                      std::string more;
                      for (int i = 0; i < 100000; ++i) more += ",9";
                      return more;
                  }(),
                  "1,2,3,4,2,1,0,77,1,-15,2000,5,6,7,8,0,99,69,69|70,1"},
        MacroCase{"line_of_33_with_a_comma_after",
                  "1,2,3,4,2,1,0,77,1,-15,2000,0,0,0,0,1,2.5,1,1234,65,66,0,67,5,6,7,8,0,99,68,69,69|70,1,",
                  "1,2,3,4,2,1,0,77,1,-15,2000,5,6,7,8,0,99,69,69|70,1"},
        MacroCase{"line_of_32_keeps_the_single_target",
                  "1,2,3,4,2,1,0,77,1,-15,2000,0,0,0,0,1,2.5,1,1234,65,66,0,67,5,6,7,8,0,99,68,69,69|70",
                  "1,2,3,4,2,1,0,77,1,-15,2000,5,6,7,8,0,99,69,69,0"},
        MacroCase{"chord_only_exact_one",
                  "1,2,3,4,2,1,0,77,1,-15,2000,0,0,0,0,1,2.5,1,1234,65,66,0,67,5,6,7,8,0,99,68,69,69|70,true",
                  "1,2,3,4,2,1,0,77,1,-15,2000,5,6,7,8,0,99,69,69|70,0"}),
    CaseName());

}  // namespace
