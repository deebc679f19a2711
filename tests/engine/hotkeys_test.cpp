// The hotkey table with hold modes and the lock, the hold-mode setting text, and the edits of the key-spam
// target list, including edits from several threads at once.
#include "engine/hotkeys.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <thread>
#include <vector>

#include "engine/state.h"
#include "fakes/fake_os_calls.h"
#include "support/case_name.h"
#include "support/engine_threads.h"

namespace {

// Lists every request flag the hotkey handlers can raise, in a fixed order. ExpectOnlyRequests
// reports a failure by its index in this order, so inserting a flag changes the index printed for
// every flag after it.
std::vector<std::atomic<bool>*> AllRequests() {
    return {&triggerRecord,         &triggerRecordStart, &triggerRecordContinue, &triggerUndoContinue,
            &triggerRecordStop,     &triggerPlay,        &triggerPlayStart,      &triggerPlayStop,
            &triggerAutoClicker,    &triggerAutoClickStart, &triggerAutoClickStop, &triggerKeySpam,
            &triggerKeySpamStart,   &triggerKeySpamStop};
}

// Each known flag must be set exactly when its address is in want. A raised flag that is not
// listed fails just as a listed flag left clear does. Matching is by pointer, so the order of want
// does not matter.
void ExpectOnlyRequests(const std::vector<std::atomic<bool>*>& want) {
    const auto all = AllRequests();
    for (size_t i = 0; i < all.size(); ++i) {
        // The printed index is a position in AllRequests; for example, 0 is triggerRecord.
        EXPECT_EQ(all[i]->load(), std::find(want.begin(), want.end(), all[i]) != want.end()) << "request " << i;
    }
}

// One row of the key-down table: the code pressed, the lock and hold-mode settings installed
// before the press, and what the press must return, raise and leave in the unlocked flag.
struct HotkeyCase {
    const char* name;
    uint64_t code;
    bool lockEnabled, unlocked, holdAuto, holdKeySpam;
    int32_t playCode;  // lets a case give the play hotkey another hotkey's code
    // Also the expected state of the wake flag, which the test checks against the same value.
    bool wantHotkey;
    std::vector<std::atomic<bool>*> wantRequests;
    bool wantUnlocked;
};

// Lets gtest name a failing row by its name instead of dumping its bytes.
void PrintTo(const HotkeyCase& c, std::ostream* os) { *os << c.name; }

class HotkeyDownTest : public EngineTableTest<HotkeyCase> {};

TEST_P(HotkeyDownTest, RaisesTheMatchingRequest) {
    const HotkeyCase& c = GetParam();
    g_HotkeyLockEnabled = c.lockEnabled;
    g_HotkeysUnlocked = c.unlocked;
    g_HoldModeAuto = c.holdAuto;
    g_HoldModeKeySpam = c.holdKeySpam;
    vkPlay = c.playCode;
    // The return value tells whether the code was taken as a hotkey at all.
    EXPECT_EQ(HandleHotkeyDown(c.code), c.wantHotkey);
    ExpectOnlyRequests(c.wantRequests);
    // The wake flag must follow the return value, so an ordinary key wakes nothing.
    EXPECT_EQ(g_SignalWake.flag.load(), c.wantHotkey);
    // Only code 121 with the lock enabled changes this flag: it flips it, as the two unlock-key
    // rows show.
    EXPECT_EQ(g_HotkeysUnlocked.load(), c.wantUnlocked);
}

// Rows use 118 as the play code except where they test collisions. With play also set to 119, only
// the record request is raised, so record is matched first. While locked, 119 is not a hotkey.
// With the lock disabled, 121 is ordinary and a false unlocked flag is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, HotkeyDownTest,
    ::testing::Values(
        HotkeyCase{"RecordToggles", 119, true, true, false, false, 118, true, {&triggerRecord}, true},
        HotkeyCase{"PlayToggles", 118, true, true, false, false, 118, true, {&triggerPlay}, true},
        HotkeyCase{"AutoClickerToggles", 117, true, true, false, false, 118, true, {&triggerAutoClicker}, true},
        HotkeyCase{"AutoClickerHoldStarts", 117, true, true, true, false, 118, true, {&triggerAutoClickStart},
                   true},
        HotkeyCase{"KeySpammerToggles", 120, true, true, false, false, 118, true, {&triggerKeySpam}, true},
        HotkeyCase{"KeySpammerHoldStarts", 120, true, true, false, true, 118, true, {&triggerKeySpamStart}, true},
        HotkeyCase{"OrdinaryKey", 65, true, true, false, false, 118, false, {}, true},
        HotkeyCase{"UnlockKeyLocksAndStopsTools", 121, true, true, false, false, 118, true,
                   {&triggerAutoClickStop, &triggerKeySpamStop, &triggerPlayStop}, false},
        HotkeyCase{"UnlockKeyUnlocksStoppingNothing", 121, true, false, false, false, 118, true, {}, true},
        HotkeyCase{"LockedRecordKeyIsOrdinary", 119, true, false, false, false, 118, false, {}, false},
        HotkeyCase{"LockOffUnlockKeyIsOrdinary", 121, false, true, false, false, 118, false, {}, true},
        HotkeyCase{"LockOffLockedFlagIgnored", 119, false, false, false, false, 118, true, {&triggerRecord}, false},
        HotkeyCase{"SameCodeRecordWinsOverPlay", 119, true, true, false, false, 119, true, {&triggerRecord}, true},
        HotkeyCase{"MouseButtonCode", 4, true, true, false, false, 4, true, {&triggerPlay}, true}),
    CaseName());

// One key-release row: the code released, the two hold-mode settings, and the requests the release
// must raise.
struct ReleaseCase {
    const char* name;
    uint64_t code;
    bool holdAuto, holdKeySpam;
    std::vector<std::atomic<bool>*> wantRequests;
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class HotkeyReleaseTest : public EngineTableTest<ReleaseCase> {};

// A release raises a stop only for a tool whose own hold mode is on. In toggle mode, and for the
// record key, a release raises nothing.
TEST_P(HotkeyReleaseTest, StopsOnlyHoldModeTools) {
    const ReleaseCase& c = GetParam();
    g_HoldModeAuto = c.holdAuto;
    g_HoldModeKeySpam = c.holdKeySpam;
    OnHotkeyReleased(c.code);
    ExpectOnlyRequests(c.wantRequests);
    // The wake flag is raised exactly when the release raised some request.
    EXPECT_EQ(g_SignalWake.flag.load(), !c.wantRequests.empty());
}

// In AutoClickerToggleMode the key spammer's hold mode is on, yet releasing 117 raises nothing, so
// each tool's key is governed only by its own hold setting.
INSTANTIATE_TEST_SUITE_P(Table, HotkeyReleaseTest,
                         ::testing::Values(ReleaseCase{"AutoClickerHold", 117, true, false, {&triggerAutoClickStop}},
                                           ReleaseCase{"AutoClickerToggleMode", 117, false, true, {}},
                                           ReleaseCase{"KeySpammerHold", 120, false, true, {&triggerKeySpamStop}},
                                           ReleaseCase{"RecordKey", 119, true, true, {}}),
                         CaseName());

// A setting text and the two hold flags expected after applying it.
struct HoldModeCase {
    const char* name;
    const char* text;
    bool wantAuto, wantKeySpam;
};

void PrintTo(const HoldModeCase& c, std::ostream* os) { *os << c.name; }

class HoldModeTextTest : public EngineTableTest<HoldModeCase> {};

// ApplyHoldMode reads the text as a mode name, a comma and a value. Only a value of exactly "1"
// turns the mode on; any other value turns it off.
TEST_P(HoldModeTextTest, SetsOnlyOnExactlyOne) {
    const HoldModeCase& c = GetParam();
    g_HoldModeKeySpam = true;  // so that "off" is visible for keyspam
    ApplyHoldMode(c.text);
    // Rows that change nothing expect auto off and key spam on, which is the state before the
    // call.
    EXPECT_EQ(HoldModeAuto(), c.wantAuto);
    EXPECT_EQ(HoldModeKeySpam(), c.wantKeySpam);
}

// The value is everything after the first comma, so "auto,1,0" has the value "1,0". That is not
// exactly "1", so auto stays off. An empty value or "true" turns the mode off. Text without a
// comma, or with an unknown mode name, leaves both flags as they were.
INSTANTIATE_TEST_SUITE_P(Texts, HoldModeTextTest,
                         ::testing::Values(HoldModeCase{"AutoOn", "auto,1", true, true},
                                           HoldModeCase{"KeySpamOff", "keyspam,0", false, false},
                                           HoldModeCase{"EmptyValueIsOff", "keyspam,", false, false},
                                           HoldModeCase{"TrueIsNotOne", "keyspam,true", false, false},
                                           HoldModeCase{"NoCommaChangesNothing", "auto", false, true},
                                           HoldModeCase{"UnknownModeChangesNothing", "clicker,1", false, true},
                                           HoldModeCase{"ValueKeepsLaterCommas", "auto,1,0", false, true}),
                         CaseName());

// One list edit: the starting targets, a single append or removal, whether the spammer is running,
// and the expected list, first-target copy and stop request.
struct TargetCase {
    const char* name;
    std::vector<int32_t> before;
    bool append;  // else remove
    int32_t arg;  // code to append or index to remove
    bool spamming;
    std::vector<int32_t> want;
    // The expected vkKeySpamTarget, the separate copy of the list's first entry.
    int32_t wantFirstCopy;
    // Whether triggerKeySpamStop must be raised after the edit.
    bool wantStop;
};

void PrintTo(const TargetCase& c, std::ostream* os) { *os << c.name; }

class TargetEditTest : public EngineTableTest<TargetCase> {};

TEST_P(TargetEditTest, EditsTheList) {
    const TargetCase& c = GetParam();
    // The list is written slot by slot, then the count is set, then the first-entry copy (0 for an
    // empty list). This reproduces the state the edit functions expect to find.
    for (size_t i = 0; i < c.before.size(); ++i) keySpamTargets[i] = c.before[i];
    keySpamTargetCount = static_cast<int32_t>(c.before.size());
    vkKeySpamTarget = c.before.empty() ? 0 : c.before[0];
    isKeySpamming = c.spamming;
    if (c.append) {
        AppendKeySpamTarget(c.arg);
    } else {
        RemoveKeySpamTarget(c.arg);
    }
    std::vector<int32_t> got;
    // Only slots below the count belong to the list; later slots are never read.
    for (int32_t i = 0; i < keySpamTargetCount.load(); ++i) got.push_back(keySpamTargets[i].load());
    EXPECT_EQ(got, c.want);
    // Removing index 0 of {65,66,67} moves the copy to 66, and an append to a non-empty list
    // leaves it alone. Removing the only target leaves the old 65 in place.
    EXPECT_EQ(vkKeySpamTarget.load(), c.wantFirstCopy);
    // Raised only when the last target is removed while isKeySpamming is true.
    EXPECT_EQ(triggerKeySpamStop.load(), c.wantStop);
}

// Builds a list of kMaxKeySpamTargets entries 1, 2, …, n with no room left. An append to it must
// change nothing and keep the first copy at 1.
std::vector<int32_t> FullList() {
    std::vector<int32_t> v(kMaxKeySpamTargets);
    for (int i = 0; i < kMaxKeySpamTargets; ++i) v[i] = 1 + i;
    return v;
}

// Indexes outside 0..count−1, such as 3 on a three-entry list or −1, leave the list and its copy
// untouched.
INSTANTIATE_TEST_SUITE_P(
    Edits, TargetEditTest,
    ::testing::Values(TargetCase{"AppendKeepsFirstCopy", {65}, true, 66, false, {65, 66}, 65, false},
                      TargetCase{"AppendToEmpty", {}, true, 66, false, {66}, 66, false},
                      TargetCase{"AppendToFullListChangesNothing", FullList(), true, 66, false, FullList(), 1, false},
                      TargetCase{"RemoveMiddleKeepsOrder", {65, 66, 67}, false, 1, false, {65, 67}, 65, false},
                      TargetCase{"RemoveFirstUpdatesCopy", {65, 66, 67}, false, 0, false, {66, 67}, 66, false},
                      TargetCase{"RemoveLast", {65, 66, 67}, false, 2, false, {65, 66}, 65, false},
                      TargetCase{"RemovePastEndChangesNothing", {65, 66, 67}, false, 3, false, {65, 66, 67}, 65,
                                 false},
                      TargetCase{"RemoveNegativeChangesNothing", {65, 66, 67}, false, -1, false, {65, 66, 67}, 65,
                                 false},
                      TargetCase{"RemoveOnlyTargetStopsSpammer", {65}, false, 0, true, {}, 65, true},
                      TargetCase{"RemoveOnlyTargetWhileIdle", {65}, false, 0, false, {}, 65, false}),
    CaseName());

class TargetConcurrencyTest : public EngineTest {};

// The page, the command socket and the signal processor may edit the list at the same moment; with the writers
// serialised, no append is lost and no removal takes the same slot twice.
TEST_F(TargetConcurrencyTest, EditsFromSeveralThreadsAllLand) {
    // Starts from an empty list. The count assertion below needs all 4×60 = 240 appends to fit.
    keySpamTargetCount = 0;
    constexpr int kThreads = 4;
    constexpr int kEach = 60;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Thread t appends 1000+60t through 1000+60t+59, so together the threads write
            // 1000..1239 with no repeats.
            for (int i = 0; i < kEach; ++i) AppendKeySpamTarget(1000 + t * kEach + i);
        });
    }
    for (auto& th : threads) th.join();
    // ASSERT rather than EXPECT, so the reads below never run past a short count.
    ASSERT_EQ(keySpamTargetCount.load(), kThreads * kEach);
    std::vector<int32_t> codes;
    for (int i = 0; i < kThreads * kEach; ++i) codes.push_back(keySpamTargets[i].load());
    // Sorting removes the interleaving, after which slot i must hold 1000+i. A lost or doubled
    // append shows up as a wrong value.
    std::sort(codes.begin(), codes.end());
    for (int i = 0; i < kThreads * kEach; ++i) EXPECT_EQ(codes[i], 1000 + i);

    threads.clear();
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            // Each thread removes index 0 fifty times, so 4×50 = 200 removals leave 40 of the 240
            // entries.
            for (int i = 0; i < kEach - 10; ++i) RemoveKeySpamTarget(0);
        });
    }
    // A reader meanwhile only ever sees filled slots.
    std::atomic<bool> done{false};
    // Every appended code is at least 1000, so a smaller value below the count means the reader
    // saw a slot outside the filled part.
    std::thread reader([&] {
        while (!done.load()) {
            const int32_t n = keySpamTargetCount.load();
            for (int32_t i = 0; i < n; ++i) EXPECT_GE(keySpamTargets[i].load(), 1000);
        }
    });
    for (auto& th : threads) th.join();
    // Set only after every writer has joined, so the reader runs through the whole removal phase.
    done = true;
    reader.join();
    // 240 − 200 = 40, and the check is written as kThreads × 10.
    EXPECT_EQ(keySpamTargetCount.load(), kThreads * 10);
}

// What a caught key is used for: the key table's word first, else the desktops' own for a key they bind alone (the
// Menu key, 93, opens a text field's menu); either needs a word before the chooser keeps it. Target 2 is the
// clicker's hotkey.
struct KeyUseCase {
    const char* name;
    int32_t code;
    // Installed in the fake key table for this code before the lookup.
    KeyUse tableUse;
    // The codes the desktops are set to bind alone for this row.
    std::vector<int32_t> desktopBound;
    KeyUse use;
    // The expected answer of HotkeyChoiceNeedsWord for target 2.
    bool needsWord;
};

void PrintTo(const KeyUseCase& c, std::ostream* os) { *os << c.name; }

class HotkeyKeyUseTest : public EngineTableTest<KeyUseCase> {};

TEST_P(HotkeyKeyUseTest, TheTableFirstThenTheDesktopsBindings) {
    const KeyUseCase& c = GetParam();
    fake_os::SetKeyUse(c.code, c.tableUse);
    SetDesktopBoundKeys(c.desktopBound);
    // Compared as ints so that a mismatch prints plain numbers.
    EXPECT_EQ(static_cast<int>(HotkeyKeyUse(c.code)), static_cast<int>(c.use));
    EXPECT_EQ(HotkeyChoiceNeedsWord(2, c.code), c.needsWord);
    // Clears the bindings so they do not carry into later rows.
    SetDesktopBoundKeys({});
}

// Code 124 is unused in the table and unbound, so it is Unused and needs no word. Code 93 is
// unused in the table but bound by the desktops, so it is Desktop. Code 65 is Typing in the table,
// and that wins over the desktop binding.
INSTANTIATE_TEST_SUITE_P(
    Cases, HotkeyKeyUseTest,
    ::testing::Values(KeyUseCase{"UnusedKey", 124, KeyUse::Unused, {93}, KeyUse::Unused, false},
                      KeyUseCase{"DesktopBindsItAlone", 93, KeyUse::Unused, {93}, KeyUse::Desktop, true},
                      KeyUseCase{"TheTableSaysFirst", 65, KeyUse::Typing, {65}, KeyUse::Typing, true},
                      KeyUseCase{"ADesktopKeyOfTheTable", 44, KeyUse::Desktop, {}, KeyUse::Desktop, true}),
    CaseName());

}  // namespace
