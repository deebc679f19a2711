/*
 * Checks how the engine reads the comma-separated field lists that windows send for the auto
 * clicker, the key spammer and the tracker, and how it writes the settings document. Each Apply
 * function parses its fields into the engine's global atomics, and the tests read those globals
 * back or compare BuildSettingsJson with a literal document. The fixture resets engine state
 * before and after every test, so each case starts from the defaults that the expected documents
 * spell out. Profiles are read under profileMutex, which the helper and the tests take before
 * touching them.
 */
#include "engine/settings_updates.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "engine/settings_json.h"
#include "engine/settings_lines.h"
#include "engine/state.h"
#include "support/case_name.h"
#include "support/engine_reset.h"

namespace {

class SettingsUpdates : public ::testing::Test {
protected:
    // Resetting on both sides keeps one test's globals from reaching the next; the expected
    // documents and the checks that profiles[0].settings is empty assume the defaults.
    void SetUp() override { ResetEngineStateForTests(); }
    void TearDown() override { ResetEngineStateForTests(); }
};

// The settings document with the id of the profile whose settings these are (the current one) as its last member.
std::string OfCurrentProfile(const std::string& doc) {
    // The lock guards profiles and currentProfileIdx. The document must end in a closing brace,
    // which substr drops before the id member is added: {"sh":0} becomes {"sh":0,"profileId":"3"}
    // when the current profile's id is 3.
    std::lock_guard<std::mutex> lock(profileMutex);
    return doc.substr(0, doc.size() - 1) + ",\"profileId\":\"" +
           std::to_string(profiles[static_cast<size_t>(currentProfileIdx)].id) + "\"}";
}

// One row per call: the field texts for hours, minutes, seconds and milliseconds, and the four
// values expected in that order.
struct IntervalCase {
    const char* name;
    const char* h;
    const char* m;
    const char* s;
    const char* ms;
    int32_t expected[4];
};

class IntervalFields : public SettingsUpdates, public ::testing::WithParamInterface<IntervalCase> {};

TEST_P(IntervalFields, CarryFractionsDownward) {
    // The start values 7, 8, 9 and 10 differ from any result these rows set, so a kept value
    // shows, as the 8 minutes in negative_and_unreadable and the 7 hours in comma_is_not_a_point.
    std::atomic<int32_t> h{7}, m{8}, s{9}, ms{10};
    const auto& c = GetParam();
    ApplyIntervalFields(c.h, c.m, c.s, c.ms, h, m, s, ms);
    EXPECT_EQ((std::vector<int32_t>{h, m, s, ms}),
              (std::vector<int32_t>{c.expected[0], c.expected[1], c.expected[2], c.expected[3]}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntervalFields,
    ::testing::Values(IntervalCase{"fraction_of_hour", "1.5", "0", "0", "0", {1, 30, 0, 0}},
                      IntervalCase{"fraction_of_second", "0", "0", "1.25", "0", {0, 0, 1, 250}},
                      IntervalCase{"half_minute_and_small_ms", "0", "0.5", "0", "0.4", {0, 0, 30, 0}},
                      IntervalCase{"ms_rounds_half_away", "0", "0", "0", "2.5", {0, 0, 0, 3}},
                      IntervalCase{"negative_and_unreadable", "-3", "x", "0", "100", {0, 8, 0, 100}},
                      IntervalCase{"no_upward_carry", "0", "90", "0", "1500", {0, 90, 0, 1500}},
                      IntervalCase{"limited_to_a_million", "5e9", "0", "0", "0", {1000000, 0, 0, 0}},
                      IntervalCase{"hour_fraction_spreads", "0.0001", "0", "0", "0", {0, 0, 0, 360}},
                      IntervalCase{"comma_is_not_a_point", "1,5", "0", "0", "0", {7, 0, 0, 0}}),
    CaseName());

TEST_F(SettingsUpdates, SpammerNeedsNineFieldsAndSnapshots) {
    // Nine fields are needed; with eight nothing is applied and profile 0 gets no snapshot.
    ApplySpammerUpdate("0,0,1,0,1,1,0,5");  // 8 fields
    EXPECT_EQ(autoClickIntervalSecs.load(), 0);
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        EXPECT_EQ(profiles[0].settings, "");
    }
    // The fields are hours, minutes, seconds, milliseconds, button, click type, repeat mode,
    // repeat times and location mode. A full list also leaves profile 0's settings equal to
    // SerializeProfileSettings, as checked at the end.
    ApplySpammerUpdate("0,0,1,0,1.9,1,0,-5,zz");
    EXPECT_EQ(autoClickIntervalSecs.load(), 1);
    EXPECT_EQ(autoClickerButtonIdx.load(), 1);  // fraction dropped
    EXPECT_EQ(autoClickClickType.load(), 1);
    EXPECT_EQ(autoClickRepeatMode.load(), 0);
    EXPECT_EQ(autoClickRepeatTimes.load(), 0);   // negative count
    EXPECT_EQ(autoClickLocationMode.load(), 0);  // unreadable: unchanged
    std::lock_guard<std::mutex> lock(profileMutex);
    EXPECT_EQ(profiles[0].settings, SerializeProfileSettings());
}

struct CountCase {
    const char* name;
    const char* text;
    int32_t expected;
};

class CountRule : public SettingsUpdates, public ::testing::WithParamInterface<CountCase> {};

TEST_P(CountRule, Limits) {
    // 42 is set first so that the rows whose text can't be read show it kept.
    keySpamRepeatTimes = 42;
    // The sixth field of the key spammer list is the repeat count. A negative becomes 0, 2e9 is
    // limited to 1000000000 and 7.9 drops to 7, while unreadable text or nan keeps 42.
    ApplyKeySpamUpdate(std::string("0,0,0,100,0,") + GetParam().text);
    EXPECT_EQ(keySpamRepeatTimes.load(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, CountRule,
                         ::testing::Values(CountCase{"negative", "-5", 0}, CountCase{"huge", "2e9", 1000000000},
                                           CountCase{"fraction", "7.9", 7}, CountCase{"unreadable", "abc", 42},
                                           CountCase{"nan", "nan", 42}),
                         CaseName());

TEST_F(SettingsUpdates, HugeNumberSaturatesInsteadOfOverflowing) {
    // The button and click type fields saturate to the int32 range: 1e12 gives 2147483647 and
    // -1e12 gives -2147483648.
    ApplySpammerUpdate("0,0,0,100,1e12,-1e12,0,5,0");
    EXPECT_EQ(autoClickerButtonIdx.load(), 2147483647);
    EXPECT_EQ(autoClickClickType.load(), -2147483647 - 1);
}

TEST_F(SettingsUpdates, TrackerSwitchesAndSpeed) {
    // The eight fields map in order to tmv, tclk, tscr, tkey, trel, tspd, tloop and tloopMs, so
    // the "1" in the second field turns clicks off.
    ApplyTrackerUpdate("true,1,false,true,true,0,true,250");
    EXPECT_TRUE(bRecordMouseMovement.load());
    EXPECT_FALSE(bRecordMouseClicks.load());  // only "true" turns a switch on
    EXPECT_FALSE(bRecordMouseScroll.load());
    EXPECT_TRUE(bUseRelativeMouse.load());
    EXPECT_EQ(fPlaybackSpeed.load(), 1.0f);  // speed 0 keeps the current one
    EXPECT_TRUE(bLoopSequence.load());
    EXPECT_EQ(iLoopIntervalMs.load(), 250);
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        EXPECT_EQ(profiles[0].settings, "");  // not part of a profile
    }
    // Each row starts from the speed the row before it left, so the order matters. -2 keeps 1.0,
    // 1e4 is limited to 1000, 0.25 is taken, and inf and 1e-50 both keep 0.25.
    for (auto [text, expected] : std::vector<std::pair<const char*, float>>{
             {"-2", 1.0f}, {"1e4", 1000.0f}, {"0.25", 0.25f}, {"inf", 0.25f}, {"1e-50", 0.25f}}) {
        ApplyTrackerUpdate(std::string("true,true,true,true,false,") + text + ",false,500");
        EXPECT_EQ(fPlaybackSpeed.load(), expected) << text;
    }
}

// A window sends only what its user changed and leaves every other field blank: a blank field must keep the
// setting in force, whatever that window last saw, switches included.
struct BlankCase {
    const char* name;
    // One of the Apply*Update functions, which takes the whole field list as one string.
    void (*apply)(const std::string&);
    const char* text;
    const char* expected;  // the settings document after it, from the defaults
};

class BlankFields : public SettingsUpdates, public ::testing::WithParamInterface<BlankCase> {};

TEST_P(BlankFields, KeepTheSettingInForce) {
    // Each row leaves every field blank except one, so the document differs from the defaults in
    // that one key only. In tracker_switch_off_only the blank switches stay true, although a
    // nonblank text other than "true" would turn them off.
    GetParam().apply(GetParam().text);
    EXPECT_EQ(BuildSettingsJson(), OfCurrentProfile(GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlankFields,
    ::testing::Values(
        BlankCase{"clicker_type_only", ApplySpammerUpdate, " , , , , ,1, , , ",
                  "{\"sh\":0,\"sm\":0,\"ss\":0,\"sms\":100,\"sbtn\":0,\"stype\":1,\"rptMode\":1,\"rptTimes\":10,"
                  "\"locMode\":0,\"fixedX\":0,\"fixedY\":0,\"tmv\":true,\"tclk\":true,\"tscr\":true,\"tkey\":true,"
                  "\"trel\":false,\"tspd\":1,\"tloop\":false,\"tloopMs\":500,\"ksh\":0,\"ksm\":0,\"kss\":0,"
                  "\"ksms\":100,\"ksRptMode\":1,\"ksRptTimes\":10,\"holdAuto\":false,\"holdKeySpam\":false}"},
        BlankCase{"key_spam_ms_only", ApplyKeySpamUpdate, " , , ,250, , ",
                  "{\"sh\":0,\"sm\":0,\"ss\":0,\"sms\":100,\"sbtn\":0,\"stype\":0,\"rptMode\":1,\"rptTimes\":10,"
                  "\"locMode\":0,\"fixedX\":0,\"fixedY\":0,\"tmv\":true,\"tclk\":true,\"tscr\":true,\"tkey\":true,"
                  "\"trel\":false,\"tspd\":1,\"tloop\":false,\"tloopMs\":500,\"ksh\":0,\"ksm\":0,\"kss\":0,"
                  "\"ksms\":250,\"ksRptMode\":1,\"ksRptTimes\":10,\"holdAuto\":false,\"holdKeySpam\":false}"},
        BlankCase{"tracker_loop_only", ApplyTrackerUpdate, " , , , , , ,true, ",
                  "{\"sh\":0,\"sm\":0,\"ss\":0,\"sms\":100,\"sbtn\":0,\"stype\":0,\"rptMode\":1,\"rptTimes\":10,"
                  "\"locMode\":0,\"fixedX\":0,\"fixedY\":0,\"tmv\":true,\"tclk\":true,\"tscr\":true,\"tkey\":true,"
                  "\"trel\":false,\"tspd\":1,\"tloop\":true,\"tloopMs\":500,\"ksh\":0,\"ksm\":0,\"kss\":0,"
                  "\"ksms\":100,\"ksRptMode\":1,\"ksRptTimes\":10,\"holdAuto\":false,\"holdKeySpam\":false}"},
        BlankCase{"tracker_switch_off_only", ApplyTrackerUpdate, "false, , , , , , , ",
                  "{\"sh\":0,\"sm\":0,\"ss\":0,\"sms\":100,\"sbtn\":0,\"stype\":0,\"rptMode\":1,\"rptTimes\":10,"
                  "\"locMode\":0,\"fixedX\":0,\"fixedY\":0,\"tmv\":false,\"tclk\":true,\"tscr\":true,\"tkey\":true,"
                  "\"trel\":false,\"tspd\":1,\"tloop\":false,\"tloopMs\":500,\"ksh\":0,\"ksm\":0,\"kss\":0,"
                  "\"ksms\":100,\"ksRptMode\":1,\"ksRptTimes\":10,\"holdAuto\":false,\"holdKeySpam\":false}"}),
    CaseName());

// On fresh state the document must match the full default one, with the current profile's id
// appended by OfCurrentProfile.
TEST_F(SettingsUpdates, SettingsDocument) {
    EXPECT_EQ(
        BuildSettingsJson(),
        OfCurrentProfile(
            "{\"sh\":0,\"sm\":0,\"ss\":0,\"sms\":100,\"sbtn\":0,\"stype\":0,\"rptMode\":1,\"rptTimes\":10,"
            "\"locMode\":0,\"fixedX\":0,\"fixedY\":0,\"tmv\":true,\"tclk\":true,\"tscr\":true,\"tkey\":true,"
            "\"trel\":false,\"tspd\":1,\"tloop\":false,\"tloopMs\":500,\"ksh\":0,\"ksm\":0,\"kss\":0,\"ksms\":100,"
            "\"ksRptMode\":1,\"ksRptTimes\":10,\"holdAuto\":false,\"holdKeySpam\":false}"));
    fPlaybackSpeed = 0.1f;
    autoClickFixedX = -12;
    const std::string doc = BuildSettingsJson();
    // 0.1f is written as 0.1 and not with the float's extra digits; the search includes the
    // following comma, so a longer number would not match.
    EXPECT_NE(doc.find("\"tspd\":0.1,"), std::string::npos) << doc;
    EXPECT_NE(doc.find("\"fixedX\":-12,"), std::string::npos);
    vkRecord = 50;
    keySpamTargetCount = 0;
    // Changing a hotkey code and the key spam target count leaves the document the same, byte for
    // byte.
    EXPECT_EQ(BuildSettingsJson(), doc);  // hotkeys and targets are not in it
    fPlaybackSpeed = std::numeric_limits<float>::infinity();
    // A non-finite speed is written as 0 rather than as an infinity.
    EXPECT_NE(BuildSettingsJson().find("\"tspd\":0,"), std::string::npos);
}

}  // namespace
