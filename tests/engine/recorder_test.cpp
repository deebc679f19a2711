// The recorder's re-basing and undo, the recording guard, and the input-tap callbacks (reassignment, picking,
// hotkeys with autorepeat and release, own-window clicks).
#include "engine/recorder.h"

#include <gtest/gtest.h>

#include <ostream>

#include <functional>
#include <thread>

#include "engine/hotkeys.h"
#include "engine/signal_processor.h"
#include "engine/state.h"
#include "fakes/fake_os_calls.h"
#include "support/case_name.h"
#include "support/engine_threads.h"

namespace {

using namespace std::chrono_literals;

// Builds a key event at time t. The defaults let the rebase and undo tables write Key(t) for a
// press of code 65, and Key(t, 65, false) for its release.
UnifiedEvent Key(double t, int32_t vk = 65, bool down = true) { return MakeEvent(kEventKey, t, 0, 0, 0, vk, down); }
// Builds a button event at the origin. The rebase cases only look at the time and the button
// flags, so the position is never varied.
UnifiedEvent Press(double t, uint64_t flags) { return MakeEvent(kEventButton, t, 0, 0, flags); }

// One FinishRecording scenario. The events go into the current profile, firstNew is stored as
// g_RecordFirstNewIdx, and doubleClickSeconds as g_DoubleClickSeconds. wantTimes holds every
// event's time afterwards, by index.
struct RebaseCase {
    const char* name;
    std::vector<UnifiedEvent> events;
    uint64_t firstNew;
    double doubleClickSeconds;
    std::vector<double> wantTimes;
};

// Lets gtest print a case by its name rather than dumping the event vectors.
void PrintTo(const RebaseCase& c, std::ostream* os) { *os << c.name; }

class RebaseTest : public EngineTableTest<RebaseCase> {};

// Sets the same shared state the recorder leaves when a recording stops, then checks only the
// times FinishRecording produces and that it resets the first-new index.
TEST_P(RebaseTest, FinishRecordingShiftsTheNewEvents) {
    const RebaseCase& c = GetParam();
    SetCurrentEvents(c.events);
    g_DoubleClickSeconds = c.doubleClickSeconds;
    {
        // The first-new index is read under profileMutex, so the test writes it under the same
        // lock.
        std::lock_guard<std::mutex> lock(profileMutex);
        g_RecordFirstNewIdx = c.firstNew;
    }
    // Runs directly on this thread; no engine thread is started for these cases.
    FinishRecording();
    const auto events = CurrentEvents();
    ASSERT_EQ(events.size(), c.wantTimes.size());
    // Re-based times come from double subtraction and addition (3.2 becomes 10.1), so they are
    // compared with a small tolerance rather than exactly.
    for (size_t i = 0; i < events.size(); ++i) EXPECT_NEAR(events[i].time, c.wantTimes[i], 1e-9) << "event " << i;
    std::lock_guard<std::mutex> lock(profileMutex);
    // The index is back to 0 whether or not anything was moved, including when it pointed past the
    // end.
    EXPECT_EQ(g_RecordFirstNewIdx, 0u);
}

// Traced from the table: a continued run starts 0.1 s after the last old event, so 3.2 maps to
// 10.1 and 3.5 to 10.4. When the last old press has the same flags as the first new one, the gap
// grows to the double-click time plus 0.05 s (0.4 gives 10.45, 0.2 gives 10.25). A negative
// double-click time or different buttons keep 0.1 s. The guard counts from the old press at 5.0,
// which 10.1 already clears.
INSTANTIATE_TEST_SUITE_P(
    Times, RebaseTest,
    ::testing::Values(
        // Appends from several threads can land slightly out of time order: the smallest time becomes 0.
        RebaseCase{"FreshStartsAtItsEarliestEvent", {Key(2.5), Key(3.0), Key(2.4)}, 0, 0.4, {0.1, 0.6, 0.0}},
        RebaseCase{"ContinueFollowsATenthLater", {Key(0), Key(10.0), Key(3.2), Key(3.5)}, 2, 0.4,
                   {0, 10.0, 10.1, 10.4}},
        RebaseCase{"SamePressesKeptApartByTheDoubleClickTime",
                   {Press(10.0, kMouseLeftDown), Press(3.2, kMouseLeftDown), Press(3.3, kMouseLeftUp)}, 1, 0.4,
                   {10.0, 10.45, 10.55}},
        RebaseCase{"DoubleClickTimeComesFromThePlatformValue",
                   {Press(10.0, kMouseLeftDown), Press(3.2, kMouseLeftDown)}, 1, 0.2, {10.0, 10.25}},
        RebaseCase{"DifferentButtonsNeedNoGuard", {Press(10.0, kMouseLeftDown), Press(3.2, kMouseRightDown)}, 1,
                   0.4, {10.0, 10.1}},
        RebaseCase{"GuardDisabledByANegativeTime", {Press(10.0, kMouseLeftDown), Press(3.2, kMouseLeftDown)}, 1,
                   -0.1, {10.0, 10.1}},
        RebaseCase{"GuardLooksAtTheLastOldPress",
                   {Press(5.0, kMouseLeftDown), Key(10.0), Press(3.2, kMouseLeftDown)}, 2, 0.4, {5.0, 10.0, 10.1}},
        RebaseCase{"NothingNewLeavesTimes", {Key(1.0), Key(2.0)}, 2, 0.4, {1.0, 2.0}},
        // The list was cleared or replaced while recording: an index past its end moves nothing.
        RebaseCase{"FirstNewIndexPastTheEnd", {Key(1.0), Key(2.0)}, 5, 0.4, {1.0, 2.0}}),
    CaseName());

// Recorder tests that need no table, using EngineTest's shared state.
class RecorderTest : public EngineTest {};

// The pointer's position is followed while nothing is recorded, so a recording started with the pointer at rest
// does not begin with a move to where it already was.
TEST_F(RecorderTest, ThePositionIsFollowedWhileIdle) {
    // Records nothing because recording is off, but sets the followed position to (100, 100).
    TapMouseMove(true, 100, 100, 0, 0);
    isRecording = true;
    // Rounds to (100, 100), the followed position, so no move is appended even though recording is
    // now on.
    TapMouseMove(true, 100.2, 99.7, 0, 0);
    EXPECT_TRUE(CurrentEvents().empty());
    // Rounds to (101, 100), which differs, so exactly one move is recorded, at x 101.
    TapMouseMove(true, 101, 100, 0, 0);
    ASSERT_EQ(CurrentEvents().size(), 1u);
    EXPECT_EQ(CurrentEvents()[0].x, 101);
}

// One recording into profile 0 ("Recorded") of three, then what happened afterwards, then whether Undo is offered
// and what it leaves in the current profile when asked.
struct UndoCase {
    // One recording into profile 0 followed by the step in after. wantUndo is what
    // CanUndoContinueLocked must report, and wantAfterUndo is what the current profile holds once
    // Undo is asked for, whether or not it was offered.
    const char* name;
    bool continued;               // Continue, else a fresh Record
    std::vector<int32_t> keys;    // pressed and released while recording
    // Runs with profileMutex held, so the lambdas in the table change profiles and
    // currentProfileIdx directly.
    std::function<void()> after;  // under profileMutex
    bool wantUndo;
    std::vector<UnifiedEvent> wantAfterUndo;  // the current profile's events once Undo was asked for
};

void PrintTo(const UndoCase& c, std::ostream* os) { *os << c.name; }

class UndoTest : public EngineTableTest<UndoCase> {};

// The events profile 0 holds before each recording: a press of code 65 at 0 and its release at
// 1.0.
const std::vector<UnifiedEvent> kRecordedBefore = {Key(0), Key(1.0, 65, false)};
// What the current profile is expected to hold when it ends up with no events.
const std::vector<UnifiedEvent> kEmpty;

// Drives the whole flow through the trigger flags and ProcessSignals, as the page would, rather
// than calling the recorder directly.
TEST_P(UndoTest, TheLastRecordingCanBeTakenBackUntilItsListChanges) {
    const UndoCase& c = GetParam();
    {
        // Renames the profile at index 0 and appends two empty ones, so the recorded profile has
        // neighbours that the after steps can switch to, insert before, or delete.
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[0].name = "Recorded";
        profiles.push_back(MacroProfile{"Empty", "", {}});
        profiles.push_back(MacroProfile{"Also empty", "", {}});
    }
    SetCurrentEvents(kRecordedBefore);
    (c.continued ? triggerRecordContinue : triggerRecordStart) = true;
    ProcessSignals();
    ASSERT_TRUE(isRecording.load());
    // Each key is pressed and released through the tap callback, as captured input would be.
    for (const int32_t key : c.keys) {
        TapKey(key, true);
        TapKey(key, false);
    }
    triggerRecordStop = true;
    ProcessSignals();
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        // The after step and the undo check run under one lock, so nothing can change the profile
        // between them.
        if (c.after) c.after();
        EXPECT_EQ(CanUndoContinueLocked(), c.wantUndo);
    }
    // Undo is requested even when it is not offered. For example, in AnEditAfterwards the
    // recording leaves 66 down and 66 up, the edit pops the release, and the refused undo leaves
    // only the press.
    triggerUndoContinue = true;
    ProcessSignals();
    EXPECT_EQ(CurrentEvents(), c.wantAfterUndo);
}

INSTANTIATE_TEST_SUITE_P(
    Recordings, UndoTest,
    ::testing::Values(
        // A stray Record and its stop: the list it replaced comes back.
        UndoCase{"FreshRecordingOfNothing", false, {}, nullptr, true, kRecordedBefore},
        UndoCase{"FreshRecordingOfKeys", false, {66}, nullptr, true, kRecordedBefore},
        UndoCase{"ContinuedRecording", true, {66}, nullptr, true, kRecordedBefore},
        UndoCase{"ContinuedWithNoInputUndoesToTheSameEvents", true, {}, nullptr, true, kRecordedBefore},
        UndoCase{"AnEditAfterwards", false, {66}, [] { profiles[0].events.pop_back(); }, false, {Key(0, 66, true)}},
        UndoCase{"ThePlayerRuns", false, {}, [] { isPlaying = true; }, false, kEmpty},
        UndoCase{"AnotherProfileIsCurrent", false, {}, [] { currentProfileIdx = 1; }, false, kEmpty},
        UndoCase{"BackToTheRecordedProfileUnchanged", false, {},
                 [] {
                     // Switching away and straight back leaves the index at 0 and the events
                     // untouched, so the undo is still offered.
                     currentProfileIdx = 1;
                     currentProfileIdx = 0;
                 },
                 true, kRecordedBefore},
        // The recorded profile at another place of the list, unchanged (a profile put before it here; a deleted
        // one moves it the other way, through the page's own switch and delete in the profile operations' tests).
        UndoCase{"TheRecordedProfileAtAnotherPlace", false, {66},
                 [] {
                     // The insert moves the recorded profile to index 1, and the current index
                     // follows it. The undo finds it there and restores kRecordedBefore.
                     profiles.insert(profiles.begin(), MacroProfile{"Earlier", "", {}});
                     currentProfileIdx = 1;
                 },
                 true, kRecordedBefore},
        // The recorded profile deleted: the empty one after it takes its place and its index, and holds the same
        // (no) events as the recording left, yet the undo is not its own.
        UndoCase{"AnEmptyProfileTakesTheRecordedOnesPlace", false, {}, [] { profiles.erase(profiles.begin()); },
                 false, kEmpty}),
    CaseName());

// An event that reaches the profile lock after the stop is dropped, not appended behind the re-based events.
TEST_F(RecorderTest, EventAfterTheStopIsDropped) {
    // RecordEvent appends only while isRecording is set; the same call after clearing the flag is
    // dropped.
    isRecording = true;
    RecordEvent(Key(0.5));
    isRecording = false;
    RecordEvent(Key(0.6));
    EXPECT_EQ(CurrentEvents().size(), 1u);
}

// Three threads keep appending across the stop. The list must not grow after the stop has been
// processed, and it must already be re-based.
TEST_F(RecorderTest, StopWhileEnginesAppendLeavesNoLateEvents) {
    triggerRecordStart = true;
    ProcessSignals();
    std::atomic<bool> done{false};
    std::vector<std::thread> appenders;
    // Each thread reports its own key code (65, 66 or 67) and a click at (t, t), in a loop until
    // done.
    for (int t = 0; t < 3; ++t) {
        // t is captured by value so each thread keeps its own number; done and the rest are shared
        // by reference.
        appenders.emplace_back([&, t] {
            while (!done.load()) {
                RecordToolKey(65 + t, true);
                RecordToolClick(kMouseLeftDown, t, t);
            }
        });
    }
    // Lets the appenders put events into the recording before the stop.
    std::this_thread::sleep_for(20ms);
    triggerRecordStop = true;
    ProcessSignals();
    // The list as the stop left it. The appenders are still running for the next 20 ms.
    const auto atStop = CurrentEvents();
    std::this_thread::sleep_for(20ms);
    done = true;
    for (auto& a : appenders) a.join();
    const auto later = CurrentEvents();
    // Any append that slipped in after the stop would make the later list longer than the
    // snapshot.
    EXPECT_EQ(later.size(), atStop.size());
    ASSERT_FALSE(later.empty());
    double earliest = later[0].time;
    for (const auto& e : later) earliest = std::min(earliest, e.time);
    // A fresh recording is re-based so that its smallest time is 0. Subtracting the minimum from
    // itself gives exactly 0.0, so equality is safe here.
    EXPECT_EQ(earliest, 0.0);
}

// Each call before the last two of each kind is expected to be dropped: one while not recording,
// one with the switch off, and one with a zero key or zero flags.
TEST_F(RecorderTest, ToolReportsFollowTheRecorderSwitches) {
    RecordToolKey(65, true);  // not recording
    isRecording = true;
    bRecordKeyboard = false;
    RecordToolKey(65, true);
    bRecordKeyboard = true;
    // A key code of 0 is not recorded even with recording and the keyboard switch on.
    RecordToolKey(0, true);  // no key
    RecordToolKey(65, true);
    bRecordMouseClicks = false;
    RecordToolClick(kMouseLeftDown, 1, 2);
    bRecordMouseClicks = true;
    // Flags of 0 are not recorded as a click.
    RecordToolClick(0, 1, 2);
    RecordToolClick(kMouseLeftDown, 1, 2);
    // Only the key of 734 and the click of 739 remain, in that order, and the click keeps its (1,
    // 2) position.
    const auto events = CurrentEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, kEventKey);
    EXPECT_EQ(events[1].type, kEventButton);
    EXPECT_EQ(events[1].x, 1);
    EXPECT_EQ(events[1].y, 2);
}

// One tap-callback scenario: the steps run in order on this thread (standing in for the capture thread).
struct TapStep {
    // Which tap callback a step calls, or whether it runs the signal processor or asks the tap to
    // reset.
    enum Kind { kKey, kButton, kMove, kRelMove, kScroll, kSignals, kReset } kind;
    int32_t code = 0;
    bool down = false;
    // Pointer position for kMove and kButton, or the deltas for kRelMove, which are cast to
    // integers when the step runs.
    double x = 0, y = 0;
    // The swallow result expected from TapKey or TapMouseButton. For the other kinds swallowed
    // stays false, so this must stay false too.
    bool wantSwallow = false;
};

// code carries the key code, and the remaining position fields are zero.
TapStep KeyStep(int32_t code, bool down, bool swallow) { return {TapStep::kKey, code, down, 0, 0, swallow}; }
// code carries the button number; the position is where it is pressed.
TapStep ButtonStep(int32_t b, bool down, bool swallow, double x = 0, double y = 0) {
    return {TapStep::kButton, b, down, x, y, swallow};
}
TapStep MoveStep(double x, double y) { return {TapStep::kMove, 0, false, x, y, false}; }
TapStep RelStep(double dx, double dy) { return {TapStep::kRelMove, 0, false, dx, dy, false}; }
// code carries the wheel delta.
TapStep ScrollStep(int32_t delta) { return {TapStep::kScroll, delta, false, 0, 0, false}; }
// Aggregate initialisation leaves every other member at its default, so no swallow is expected.
TapStep SignalsStep() { return {TapStep::kSignals}; }
TapStep ResetStep() { return {TapStep::kReset}; }

// The expected recorded event. Every field is compared with the actual one, so a case also pins
// the fields that must stay zero.
struct WantEvent {
    int32_t type;
    int64_t x, y;
    uint64_t flags;
    int32_t vk;
    bool down;
    int32_t wheel;
};

// setup runs after the pointer is placed at (0, 0) and before the steps. check runs last, after
// the recorded events were compared.
struct TapCase {
    const char* name;
    std::function<void()> setup;
    std::vector<TapStep> steps;
    std::vector<WantEvent> wantEvents;
    std::function<void()> check;
};

void PrintTo(const TapCase& c, std::ostream* os) { *os << c.name; }

class TapTest : public EngineTableTest<TapCase> {};

TEST_P(TapTest, Scenario) {
    const TapCase& c = GetParam();
    // Gives motion cases a known origin. The absolute case relies on it: (0.4, 0.2) rounds to (0,
    // 0) and records nothing, while (0.6, 0.2) rounds to (1, 0).
    TapMouseMove(true, 0, 0, 0, 0);  // a known last position
    if (c.setup) c.setup();
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const TapStep& s = c.steps[i];
        bool swallowed = false;
        switch (s.kind) {
            case TapStep::kKey: swallowed = TapKey(s.code, s.down); break;
            case TapStep::kButton: swallowed = TapMouseButton(s.code, s.down, s.x, s.y); break;
            case TapStep::kMove: TapMouseMove(true, s.x, s.y, 0, 0); break;
            case TapStep::kRelMove:
                // A relative step passes a zero position and puts the deltas in the last two
                // arguments.
                TapMouseMove(false, 0, 0, static_cast<int64_t>(s.x), static_cast<int64_t>(s.y));
                break;
            case TapStep::kScroll: TapScroll(s.code); break;
            case TapStep::kSignals: ProcessSignals(); break;
            case TapStep::kReset: TapRequestReset(); break;
        }
        // Checked after every step, so a wrongly swallowed autorepeat or release is reported with
        // its step number.
        EXPECT_EQ(swallowed, s.wantSwallow) << "step " << i;
    }
    const auto events = CurrentEvents();
    // Sizes must match before indexing, otherwise the loop would read past the shorter list.
    ASSERT_EQ(events.size(), c.wantEvents.size());
    for (size_t i = 0; i < events.size(); ++i) {
        const WantEvent& w = c.wantEvents[i];
        const UnifiedEvent& e = events[i];
        EXPECT_EQ(e.type, w.type) << i;
        EXPECT_EQ(e.x, w.x) << i;
        EXPECT_EQ(e.y, w.y) << i;
        EXPECT_EQ(e.flags, w.flags) << i;
        EXPECT_EQ(e.vk, w.vk) << i;
        EXPECT_EQ(e.down, w.down) << i;
        EXPECT_EQ(e.wheel, w.wheel) << i;
    }
    if (c.check) c.check();
}

// A setup that turns recording on, shared by several cases.
void Recording() { isRecording = true; }

INSTANTIATE_TEST_SUITE_P(
    Taps, TapTest,
    ::testing::Values(
        TapCase{"HotkeyPressRepeatsAndReleaseSwallowed",
                Recording,
                {KeyStep(119, true, true), KeyStep(119, true, true), KeyStep(119, true, true),
                 KeyStep(119, false, true)},
                {},
                [] { EXPECT_TRUE(triggerRecord.load()); }},
        TapCase{"OrdinaryKeyRepeatsRecordedAsPresses",
                Recording,
                {KeyStep(65, true, false), KeyStep(65, true, false), KeyStep(65, false, false)},
                {{kEventKey, 0, 0, 0, 65, true, 0}, {kEventKey, 0, 0, 0, 65, true, 0}, {kEventKey, 0, 0, 0, 65, false, 0}},
                nullptr},
        TapCase{"FullCodeRecordedWhileTrackersUseLowByte",
                Recording,
                {KeyStep(0x141, true, false), KeyStep(0x141, false, false)},
                {{kEventKey, 0, 0, 0, 0x141, true, 0}, {kEventKey, 0, 0, 0, 0x141, false, 0}},
                nullptr},
        TapCase{"LockedHotkeyReachesDesktopAndIsRecorded",
                [] {
                    // Locked hotkeys while recording: code 119 reaches the desktop unswallowed and
                    // is recorded as an ordinary key.
                    isRecording = true;
                    g_HotkeysUnlocked = false;
                },
                {KeyStep(119, true, false), KeyStep(119, false, false)},
                {{kEventKey, 0, 0, 0, 119, true, 0}, {kEventKey, 0, 0, 0, 119, false, 0}},
                [] { EXPECT_FALSE(triggerRecord.load()); }},
        TapCase{"HotkeysOffPassEverything",
                [] { g_HotkeysEnabled = false; },
                {KeyStep(119, true, false), KeyStep(119, false, false)},
                {},
                [] { EXPECT_FALSE(triggerRecord.load()); }},
        TapCase{"HoldModePressStartsReleaseStops",
                [] { g_HoldModeAuto = true; },
                {KeyStep(117, true, true), KeyStep(117, true, true), KeyStep(117, false, true)},
                {},
                [] {
                    // In hold mode, the first press asks for the clicker to start and the release
                    // asks it to stop. The autorepeat between them is swallowed without a second
                    // request.
                    EXPECT_TRUE(triggerAutoClickStart.load());
                    EXPECT_TRUE(triggerAutoClickStop.load());
                }},
        TapCase{"ResetForgetsASwallowedPress",
                nullptr,
                {KeyStep(119, true, true), ResetStep(), KeyStep(119, false, false)},
                {},
                nullptr},
        // The caught key becomes the record hotkey; its autorepeats and release must not toggle recording.
        TapCase{"ReassignedKeyRepeatsDoNotFireTheNewHotkey",
                [] { currentReassign = 1; },
                {KeyStep(65, true, true), SignalsStep(), KeyStep(65, true, true), KeyStep(65, true, true),
                 KeyStep(65, false, true), SignalsStep()},
                {},
                [] {
                    // The caught key is now the record hotkey, yet the swallowed autorepeats and
                    // release after the SignalsStep left recording off and ended the reassignment.
                    EXPECT_EQ(vkRecord.load(), 65);
                    EXPECT_FALSE(isRecording.load());
                    EXPECT_EQ(currentReassign.load(), 0);
                }},
        TapCase{"ReassignedKeyReleaseDoesNotStopAHoldModeTool",
                [] {
                    // Reassignment 3 with hold mode on; the caught key's release must not count as
                    // the tool's hotkey release.
                    g_HoldModeAuto = true;
                    currentReassign = 3;
                },
                {KeyStep(70, true, true), SignalsStep(), KeyStep(70, false, true)},
                {},
                [] {
                    // Code 70 became the clicker key, and its swallowed release raised no stop
                    // request.
                    EXPECT_EQ(vkAutoClicker.load(), 70);
                    EXPECT_FALSE(triggerAutoClickStop.load());
                }},
        // A hold-mode hotkey already held when a reassignment starts: its autorepeat is caught, but its release
        // still ends the press that started the tool.
        TapCase{"HeldHoldModeHotkeyCaughtByAReassignmentStillStopsItsTool",
                [] { g_HoldModeAuto = true; },
                {KeyStep(117, true, true), SignalsStep(), KeyStep(117, true, true)},
                {},
                [] {
                    // The first press started the clicker before the reassignment begins.
                    EXPECT_TRUE(isAutoClicking.load());
                    currentReassign = 4;
                    EXPECT_TRUE(TapKey(117, true)) << "the autorepeat is caught";
                    ProcessSignals();
                    int32_t heldFor = 0, held = 0;
                    // The autorepeat of the clicker's own key is held as a proposal, not taken at
                    // once.
                    EXPECT_TRUE(ProposedHotkey(heldFor, held) && held == 117) << "the clicker's key waits for a word";
                    // The release is swallowed because its press was, and it still ends the hold
                    // once the signals are processed.
                    EXPECT_TRUE(TapKey(117, false)) << "the release of a swallowed press stays swallowed";
                    ProcessSignals();
                    EXPECT_FALSE(isAutoClicking.load()) << "letting go ends the hold";
                }},
        // An ordinary key already held (its press reached the desktop) is caught by its autorepeat; its release
        // is not swallowed, so the desktop gets it.
        TapCase{"HeldOrdinaryKeyCaughtByAReassignmentIsReleasedToTheDesktop",
                nullptr,
                {KeyStep(13, true, false)},
                {},
                [] {
                    // Code 13's press was not swallowed and reached the desktop before the
                    // reassignment began.
                    currentReassign = 1;
                    EXPECT_TRUE(TapKey(13, true));
                    ProcessSignals();
                    EXPECT_EQ(vkRecord.load(), 13);
                    // Its release is not swallowed, so the desktop gets the release that matches
                    // its press.
                    EXPECT_FALSE(TapKey(13, false));
                    EXPECT_TRUE(TapKey(13, true)) << "a later press is a new press and fires the new hotkey";
                    // exchange also clears the request so nothing is left set after the case.
                    EXPECT_TRUE(triggerRecord.exchange(false));
                }},
        TapCase{"ReassignCatchesEscapeToCancel",
                [] { currentReassign = 2; },
                {KeyStep(27, true, true), SignalsStep()},
                {},
                [] {
                    // Escape ends the reassignment and leaves the play key at its earlier value,
                    // 118.
                    EXPECT_EQ(vkPlay.load(), 118);
                    EXPECT_EQ(currentReassign.load(), 0);
                }},
        TapCase{"ReassignCatchesKeysEvenWithHotkeysOff",
                [] {
                    // Hotkeys off do not stop a reassignment from swallowing and catching a key.
                    g_HotkeysEnabled = false;
                    currentReassign = 2;
                },
                {KeyStep(66, true, true)},
                {},
                [] { EXPECT_EQ(capturedReassignKey.load(), 66); }},
        TapCase{"AddTargetReassignLetsMouseThrough",
                [] { currentReassign = 5; },
                {ButtonStep(2, true, false), ButtonStep(2, false, false)},
                {},
                [] { EXPECT_EQ(capturedReassignKey.load(), 0); }},
        TapCase{"UnlockReassignSkipsTheLeftButton",
                [] { currentReassign = 6; },
                {ButtonStep(1, true, false), ButtonStep(1, false, false), ButtonStep(4, true, true)},
                {},
                [] { EXPECT_EQ(capturedReassignKey.load(), 4); }},
        TapCase{"MouseButtonHotkeySwallowedWithItsRelease",
                [] { vkAutoClicker = 5; },
                {ButtonStep(5, true, true), ButtonStep(5, false, true)},
                {},
                [] { EXPECT_TRUE(triggerAutoClicker.load()); }},
        TapCase{"PickSetsTheRoundedFixedPoint",
                [] { isPickingLocation = true; },
                {ButtonStep(1, true, true, 10.5, -3.5), ButtonStep(1, false, false, 10.5, -3.5)},
                {},
                [] {
                    // The pick rounds 10.5 to 11 and -3.5 to -4, sets location mode 1, and ends
                    // picking. The release that follows is not swallowed.
                    EXPECT_EQ(autoClickFixedX.load(), 11);
                    EXPECT_EQ(autoClickFixedY.load(), -4);
                    EXPECT_EQ(autoClickLocationMode.load(), 1);
                    EXPECT_FALSE(isPickingLocation.load());
                }},
        TapCase{"RightPressCancelsThePick",
                [] { isPickingLocation = true; },
                {ButtonStep(2, true, true, 50, 50)},
                {},
                [] {
                    // A right press ends picking without changing the point or the mode.
                    EXPECT_EQ(autoClickFixedX.load(), 0);
                    EXPECT_EQ(autoClickLocationMode.load(), 0);
                    EXPECT_FALSE(isPickingLocation.load());
                }},
        TapCase{"OwnWindowClickNotRecorded",
                [] {
                    // Every point counts as the program's window here, so neither the press nor
                    // the release is recorded, and neither is swallowed.
                    isRecording = true;
                    fake_os::SetOwnWindow(true);
                },
                {ButtonStep(1, true, false, 5, 6), ButtonStep(1, false, false, 5, 6)},
                {},
                nullptr},
        TapCase{"ClickElsewhereRecordedAtTheRoundedPoint",
                Recording,
                {ButtonStep(1, true, false, 5.4, 6.6), ButtonStep(1, false, false, 5.4, 6.6)},
                {{kEventButton, 5, 7, kMouseLeftDown, 0, false, 0}, {kEventButton, 5, 7, kMouseLeftUp, 0, false, 0}},
                nullptr},
        TapCase{"SideButtonRecordsItsPressOnly",
                Recording,
                {ButtonStep(5, true, false, 1, 1), ButtonStep(5, false, false, 1, 1)},
                {{kEventButton, 1, 1, kMouseSideDown, 0, false, 0}},
                nullptr},
        TapCase{"AbsoluteMotionBelowHalfAPixelNotRecorded",
                Recording,
                {MoveStep(0.4, 0.2), MoveStep(0.6, 0.2), MoveStep(0.9, -0.4)},
                {{kEventMoveTo, 1, 0, 0, 0, false, 0}},
                nullptr},
        TapCase{"RelativeMotionOfZeroNotRecorded",
                [] {
                    // With relative mouse on, a zero delta records nothing and (3, -2) is recorded
                    // as a move-by.
                    isRecording = true;
                    bUseRelativeMouse = true;
                },
                {RelStep(0, 0), RelStep(3, -2)},
                {{kEventMoveBy, 3, -2, 0, 0, false, 0}},
                nullptr},
        TapCase{"ScrollRecordedUnlessZero",
                Recording,
                {ScrollStep(0), ScrollStep(-240)},
                {{kEventScroll, 0, 0, 0, 0, false, -240}},
                nullptr}),
    CaseName());

}  // namespace
