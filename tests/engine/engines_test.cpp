// The deadline wait, the interval arithmetic, and the auto clicker and key spammer on real threads against the
// logging fake. Timing is asserted as ordering and generous bounds only.
#include "engine/engines.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <thread>

#include "engine/hotkeys.h"
#include "engine/signal_processor.h"
#include "engine/state.h"
#include "fakes/fake_os_calls.h"
#include "support/case_name.h"
#include "support/engine_threads.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

std::vector<fake_os::Call> CallsGoing(const char* name, bool down) {
    std::vector<fake_os::Call> out;
    for (const auto& c : fake_os::CallsNamed(name)) {
        if ((c.b != 0) == down) out.push_back(c);
    }
    return out;
}

std::vector<fake_os::Call> KeyCalls(bool down) { return CallsGoing("key", down); }
std::vector<fake_os::Call> ButtonCalls(bool down) { return CallsGoing("button", down); }

std::vector<int64_t> Codes(const std::vector<fake_os::Call>& calls) {
    std::vector<int64_t> out;
    for (const auto& c : calls) out.push_back(c.a);
    return out;
}

void SetTargets(std::initializer_list<int32_t> codes) {
    int i = 0;
    for (int32_t c : codes) keySpamTargets[i++] = c;
    keySpamTargetCount = i;
    vkKeySpamTarget = i > 0 ? keySpamTargets[0].load() : 0;
}

// Starts a tool whose thread has gone idle. A run from the threads' start is switched on before they start instead:
// a thread not yet idle may see the flag and begin the run before the wake is sent, and that wake then ends the
// run's next wait early, which drops a prepared tick (one more pointer move) and starts the run's grid again.
template <class Flag>
void StartTool(Flag& running, void (*wake)()) {
    running = true;
    wake();
}

struct IntervalCase {
    const char* name;
    int32_t hours, minutes, seconds, milliseconds;
    double want;
};

void PrintTo(const IntervalCase& c, std::ostream* os) { *os << c.name; }

class IntervalTest : public ::testing::TestWithParam<IntervalCase> {};

TEST_P(IntervalTest, Milliseconds) {
    const IntervalCase& c = GetParam();
    EXPECT_EQ(IntervalMilliseconds(c.hours, c.minutes, c.seconds, c.milliseconds), c.want);
}

constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Parts, IntervalTest,
    ::testing::Values(IntervalCase{"Default", 0, 0, 0, 100, 100}, IntervalCase{"AllParts", 1, 2, 3, 4, 3723004},
                      IntervalCase{"ZeroClicksEveryMillisecond", 0, 0, 0, 0, 1},
                      IntervalCase{"NegativeClicksEveryMillisecond", 0, 0, -3, 5, 1},
                      // 2147483647 x 3661001 ms, past 2^52 yet below 2^53: every whole number is a double.
                      IntervalCase{"HugePartsStayExact", kMax32, kMax32, kMax32, kMax32, 7861939779150647.0}),
    CaseName());

struct WaitCase {
    const char* name;
    double ms;
    bool wakeFirst;
    bool appRunning;
    int wakeAfterMs;  // -1: nobody wakes
    double minMs, maxMs;
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class WaitTest : public EngineTableTest<WaitCase> {};

TEST_P(WaitTest, EndsAtDeadlineWakeOrShutdown) {
    const WaitCase& c = GetParam();
    WakeEvent event;
    if (c.wakeFirst) WakeUp(event);
    g_AppRunning = c.appRunning;
    // Taken before the waker starts, so its sleep lies wholly inside the measured time.
    const auto t0 = Clock::now();
    std::thread waker;
    if (c.wakeAfterMs >= 0) {
        waker = std::thread([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(c.wakeAfterMs));
            WakeUp(event);
        });
    }
    WaitIntervalOrWake(event, c.ms);
    const double elapsed = MsBetween(t0, Clock::now());
    if (waker.joinable()) waker.join();
    EXPECT_GE(elapsed, c.minMs);
    EXPECT_LT(elapsed, c.maxMs);
    if (c.appRunning && (c.wakeFirst || c.wakeAfterMs >= 0)) {
        EXPECT_FALSE(event.flag.load()) << "wake consumed";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ends, WaitTest,
    ::testing::Values(WaitCase{"FullInterval", 20, false, true, -1, 20, 20000},
                      WaitCase{"ShortIntervalInYieldPart", 0.3, false, true, -1, 0.3, 20000},
                      WaitCase{"PendingWakeReturnsAtOnce", 60000, true, true, -1, 0, 20000},
                      WaitCase{"ShutdownReturnsAtOnce", 60000, false, false, -1, 0, 20000},
                      WaitCase{"WakeEndsWaitEarly", 60000, false, true, 30, 25, 20000},
                      // A wait of the request's size (5 s) is told from returning at once by half that, which no
                      // busy machine takes to wake a thread.
                      WaitCase{"NegativeReturnsAtOnce", -5000, false, true, -1, 0, 2500},
                      WaitCase{"NotANumberReturnsAtOnce", std::nan(""), false, true, -1, 0, 2500},
                      // Nanosecond counts beyond int64 must not wrap into the past and return at once.
                      WaitCase{"HugeIntervalWaitsForWake", 1e300, false, true, 50, 45, 20000},
                      WaitCase{"MaximalPartsWaitForWake",
                               2147483647.0 * 3600000.0 + 2147483647.0 * 60000.0 + 2147483647.0 * 1000.0 +
                                   2147483647.0,
                               false, true, 50, 45, 20000}),
    CaseName());

class EnginesTest : public EngineTest {};

TEST_F(EnginesTest, TwoWakesBeforeTheWaitCountAsOne) {
    WakeEvent event;
    WakeUp(event);
    WakeUp(event);
    const auto t0 = Clock::now();
    WaitIntervalOrWake(event, 60000);
    EXPECT_LT(MsBetween(t0, Clock::now()), 20000);
    const auto t1 = Clock::now();
    WaitIntervalOrWake(event, 20);
    EXPECT_GE(MsBetween(t1, Clock::now()), 20);
}

struct ClickLimitCase {
    const char* name;
    int32_t repeatTimes;
    int32_t clickType;
    int32_t button;
    size_t wantButtonCalls;
};

void PrintTo(const ClickLimitCase& c, std::ostream* os) { *os << c.name; }

class AutoClickLimitTest : public EngineTableTest<ClickLimitCase> {};

TEST_P(AutoClickLimitTest, StopsAtTheRepeatLimit) {
    const ClickLimitCase& c = GetParam();
    autoClickRepeatMode = 0;
    autoClickRepeatTimes = c.repeatTimes;
    autoClickClickType = c.clickType;
    autoClickerButtonIdx = c.button;
    autoClickIntervalMs = 1;
    autoClickLocationMode = 1;  // one move per tick, clicking or not
    autoClickFixedX = 7;
    autoClickFixedY = 9;
    isAutoClicking = true;  // see StartTool
    EngineThreads threads({AutoClickerThread});
    ASSERT_TRUE(Eventually([] { return !isAutoClicking.load(); }));
    std::this_thread::sleep_for(30ms);  // no click may follow the limit
    threads.Stop();
    EXPECT_EQ(fake_os::CountNamed("button"), c.wantButtonCalls);
    EXPECT_EQ(fake_os::CountNamed("moveTo"), static_cast<size_t>(c.repeatTimes));
    for (const auto& m : fake_os::CallsNamed("moveTo")) EXPECT_EQ(std::make_pair(m.a, m.b), std::make_pair(7L, 9L));
}

INSTANTIATE_TEST_SUITE_P(Limits, AutoClickLimitTest,
                         ::testing::Values(ClickLimitCase{"TenSingleClicks", 10, 0, 0, 20},
                                           ClickLimitCase{"TenDoubleClicks", 10, 1, 1, 40},
                                           ClickLimitCase{"ZeroRepeatsNoClick", 0, 0, 0, 0},
                                           ClickLimitCase{"UnknownButtonTicksWithoutClicking", 5, 0, 3, 0}),
                         CaseName());

TEST_F(EnginesTest, DoubleClickSecondPressFollowsFirstReleaseBy15msAndIsRecorded) {
    autoClickRepeatMode = 0;
    autoClickRepeatTimes = 1;
    autoClickClickType = 1;
    autoClickerButtonIdx = 2;
    fake_os::SetCursor(5, 6);
    isRecording = true;
    isAutoClicking = true;  // see StartTool
    EngineThreads threads({AutoClickerThread});
    ASSERT_TRUE(Eventually([] { return !isAutoClicking.load(); }));
    threads.Stop();
    const auto buttons = fake_os::CallsNamed("button");
    ASSERT_EQ(buttons.size(), 4u);
    EXPECT_EQ(buttons[0].c, 1);
    EXPECT_EQ(buttons[2].c, 2);
    EXPECT_GE(MsBetween(buttons[1].at, buttons[2].at), 15.0);
    const auto events = CurrentEvents();
    ASSERT_EQ(events.size(), 4u);
    const uint64_t wantFlags[] = {kMouseMiddleDown, kMouseMiddleUp, kMouseMiddleDown, kMouseMiddleUp};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(events[i].type, kEventButton);
        EXPECT_EQ(events[i].flags, wantFlags[i]);
        EXPECT_EQ(events[i].x, 5);
        EXPECT_EQ(events[i].y, 6);
    }
}

TEST_F(EnginesTest, AutoClickerKeepsItsIntervalBetweenClicks) {
    autoClickIntervalMs = 10;
    isAutoClicking = true;  // on before the thread starts, so no stray wake-up cuts the first pause short
    EngineThreads threads({AutoClickerThread});
    ASSERT_TRUE(Eventually([] { return fake_os::CountNamed("button") >= 2 * 20; }));
    isAutoClicking = false;
    threads.Stop();
    std::vector<Clock::time_point> presses;
    for (const auto& b : fake_os::CallsNamed("button")) {
        if (b.b != 0) presses.push_back(b.at);
    }
    ASSERT_GE(presses.size(), 20u);
    // Each click is due one interval after the previous one was due and is never made before it; the first may
    // itself be up to an interval late (a busy machine), so the later ones are at most that much closer to it.
    for (size_t i = 1; i < presses.size(); ++i) {
        EXPECT_GE(MsBetween(presses.front(), presses[i]), 10.0 * static_cast<double>(i - 1)) << i;
    }
    EXPECT_LT(MsBetween(presses.front(), presses.back()), 20 * 1000.0);
}

// The action's own time is absorbed by the schedule: a click that takes 3 ms of a 10 ms interval still
// leaves the clicks 10 ms apart on average, not 13. The floor is measured first: the same clicks at 1 ms, back
// to back, take what one click with its action takes on this machine now. A loaded machine, or ThreadSanitizer,
// can make that more than the 10 ms; then the interval is three floors, so that it still leaves room.
TEST_F(EnginesTest, TheActionsOwnTimeIsNotAddedToTheInterval) {
    const auto meanInterval = [](int intervalMs) {
        ResetEngineForThreadTest();
        autoClickIntervalMs = intervalMs;
        fake_os::SetCallHook([](const fake_os::Call& c) {
            if (c.name == "cursor") std::this_thread::sleep_for(std::chrono::milliseconds(3));
        });
        isAutoClicking = true;
        EngineThreads threads({AutoClickerThread});
        EXPECT_TRUE(Eventually([] { return fake_os::CountNamed("button") >= 2 * 41; }));
        isAutoClicking = false;
        threads.Stop();
        std::vector<Clock::time_point> presses;
        for (const auto& b : fake_os::CallsNamed("button")) {
            if (b.b != 0) presses.push_back(b.at);
        }
        return presses.size() > 40 ? MsBetween(presses.front(), presses[40]) / 40.0 : 0.0;
    };
    const double floor = meanInterval(1);
    const int interval = std::max(10, static_cast<int>(std::ceil(3 * floor)));
    const double mean = meanInterval(interval);
    RecordProperty("floor_us", static_cast<int>(floor * 1000));
    RecordProperty("interval_ms", interval);
    RecordProperty("mean_us", static_cast<int>(mean * 1000));
    // The first click may be up to one interval late, so the mean from it may be a little under the interval.
    EXPECT_GE(mean, interval * 0.97) << "floor " << floor << " ms";
    EXPECT_LT(mean, interval + floor / 2) << "interval + floor would mean the action's time is added to every period "
                                          << "(floor " << floor << " ms, interval " << interval << " ms)";
}

// After a stall longer than an interval the clicker restarts its schedule instead of clicking the lost
// periods in a burst.
TEST_F(EnginesTest, AStallDoesNotProduceABurstOfClicks) {
    autoClickIntervalMs = 5;
    // The fourth click stalls for 12 intervals.
    fake_os::SetCallHook([](const fake_os::Call& c) {
        if (c.name == "cursor" && fake_os::CountNamed("cursor") == 4) {
            std::this_thread::sleep_for(std::chrono::milliseconds(60));
        }
    });
    isAutoClicking = true;
    EngineThreads threads({AutoClickerThread});
    ASSERT_TRUE(Eventually([] { return fake_os::CountNamed("button") >= 2 * 9; }));
    isAutoClicking = false;
    threads.Stop();
    std::vector<Clock::time_point> presses;
    for (const auto& b : fake_os::CallsNamed("button")) {
        if (b.b != 0) presses.push_back(b.at);
    }
    // Catching up would fire the 11 lost clicks back to back; restarting fires the one overdue click at once.
    size_t quick = 0;
    for (size_t i = 4; i < 9; ++i) quick += MsBetween(presses[i - 1], presses[i]) < 1.0 ? 1 : 0;
    EXPECT_LE(quick, 2U);
}

// With a fixed point the pointer is moved first, and the click is recorded where the pointer then is.
TEST_F(EnginesTest, AFixedPointClickIsRecordedWhereThePointerWasMoved) {
    autoClickLocationMode = 1;
    autoClickFixedX = 300;
    autoClickFixedY = 400;
    autoClickRepeatMode = 0;
    autoClickRepeatTimes = 1;
    fake_os::SetCallHook([](const fake_os::Call& c) {
        if (c.name == "moveTo") fake_os::SetCursor(static_cast<int>(c.a), static_cast<int>(c.b));
    });
    isRecording = true;
    isAutoClicking = true;  // see StartTool
    EngineThreads threads({AutoClickerThread});
    ASSERT_TRUE(Eventually([] { return !isAutoClicking.load(); }));
    threads.Stop();
    const auto events = CurrentEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].x, 300);
    EXPECT_EQ(events[0].y, 400);
}

TEST_F(EnginesTest, StopWakesTheAutoClickerOutOfALongInterval) {
    autoClickIntervalSecs = 100;
    EngineThreads threads({AutoClickerThread, SignalProcessorThread});
    triggerAutoClickStart = true;
    WakeSignalProcessor();
    ASSERT_TRUE(Eventually([] { return fake_os::CountNamed("button") >= 2; }));
    triggerAutoClickStop = true;
    WakeSignalProcessor();
    ASSERT_TRUE(Eventually([] { return currentClickCount.load() == 0; }));  // back in its idle branch
    const size_t mark = fake_os::CountNamed("button");
    triggerAutoClickStart = true;
    WakeSignalProcessor();
    // The new run clicks at once rather than after the old 100 s pause.
    EXPECT_TRUE(Eventually([&] { return fake_os::CountNamed("button") >= mark + 2; }, 3000ms));
}

// A wake-up raised before a run began is spent by it: a start seen before the thread first went idle, or a stop and
// a start that replaced the last run before it noticed. Left pending it cut the run's first pause short, and the
// second action followed the first at once: two clicks a desktop joins into a double click.
struct EarlyWakeCase {
    const char* name;
    void (*thread)();
    void (*start)();
    void (*stop)();
    std::atomic<int32_t>* count;  // the run's ticks, set back to 0 once the thread is idle
    size_t (*presses)();          // what the ticks pressed
};

void PrintTo(const EarlyWakeCase& c, std::ostream* os) { *os << c.name; }

class EarlyWakeTest : public EngineTableTest<EarlyWakeCase> {};

TEST_P(EarlyWakeTest, AWakeFromBeforeTheRunDoesNotCutItsFirstPause) {
    const EarlyWakeCase& c = GetParam();
    SetTargets({65});
    autoClickIntervalSecs = 100;
    keySpamIntervalSecs = 100;
    c.start();  // the tool on, and its wake raised, before its thread has run
    EngineThreads threads({c.thread});
    ASSERT_TRUE(Eventually([&] { return c.count->load() >= 1; }));
    c.stop();
    ASSERT_TRUE(Eventually([&] { return c.count->load() == 0; }));
    EXPECT_EQ(c.presses(), 1u) << "the second tick came before its pause";
}

INSTANTIATE_TEST_SUITE_P(Tools, EarlyWakeTest,
                         ::testing::Values(EarlyWakeCase{"Clicker", AutoClickerThread,
                                                         [] { StartTool(isAutoClicking, WakeAutoClickThread); },
                                                         [] {
                                                             isAutoClicking = false;
                                                             WakeAutoClickThread();
                                                         },
                                                         &currentClickCount, [] { return ButtonCalls(true).size(); }},
                                           EarlyWakeCase{"KeySpammer", KeySpammerThread,
                                                         [] { StartTool(isKeySpamming, WakeKeySpamThread); },
                                                         [] {
                                                             isKeySpamming = false;
                                                             WakeKeySpamThread();
                                                         },
                                                         &currentKeySpamCount, [] { return KeyCalls(true).size(); }}),
                         CaseName());

TEST_F(EnginesTest, KeySpammerRoundRobinSurvivesStopAndStart) {
    SetTargets({65, 66, 67});
    keySpamIntervalSecs = 100;
    isKeySpamming = true;  // on before the thread starts: one tick, then the 100 s pause
    EngineThreads threads({KeySpammerThread});
    ASSERT_TRUE(Eventually([] { return KeyCalls(true).size() == 1; }));
    // The counter still reads 0 until the first tick has finished: wait for that, or the zero below could be
    // the tick's and not the idle branch's.
    ASSERT_TRUE(Eventually([] { return currentKeySpamCount.load() == 1; }));
    isKeySpamming = false;
    WakeKeySpamThread();
    ASSERT_TRUE(Eventually([] { return currentKeySpamCount.load() == 0; }));
    StartTool(isKeySpamming, WakeKeySpamThread);
    ASSERT_TRUE(Eventually([] { return KeyCalls(true).size() == 2; }));
    isKeySpamming = false;
    threads.Stop();
    EXPECT_EQ(Codes(KeyCalls(true)), (std::vector<int64_t>{65, 66}));
    // One hand-shake per run, with waiting for the editor's acknowledgement.
    const auto notes = fake_os::CallsNamed("notify");
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].a, 1);
}

TEST_F(EnginesTest, StopThenStartBeforeIdleContinuesTheRun) {
    SetTargets({65, 66});
    keySpamIntervalSecs = 100;
    isKeySpamming = true;
    EngineThreads threads({KeySpammerThread});
    ASSERT_TRUE(Eventually([] { return KeyCalls(true).size() == 1; }));
    isKeySpamming = false;  // stop and start land while the engine still waits out its interval
    isKeySpamming = true;
    WakeKeySpamThread();
    ASSERT_TRUE(Eventually([] { return KeyCalls(true).size() == 2; }));
    EXPECT_TRUE(Eventually([] { return currentKeySpamCount.load() == 2; }));  // not reset
    isKeySpamming = false;
    threads.Stop();
    EXPECT_EQ(fake_os::CountNamed("notify"), 1u);
}

// A click that would land on one of the program's own windows is held back and the run goes on; the own-window
// test asks about the point the click lands on: the fixed point when there is one, else where the pointer is.
struct OwnClickCase {
    const char* name;
    int32_t locationMode;
    bool cursorOnOwn, fixedOnOwn;
    bool wantHeldBack;
};

void PrintTo(const OwnClickCase& c, std::ostream* os) { *os << c.name; }

class OwnWindowClickTest : public EngineTableTest<OwnClickCase> {};

TEST_P(OwnWindowClickTest, HoldsBackAClickOverTheProgramsWindow) {
    const OwnClickCase& c = GetParam();
    autoClickLocationMode = c.locationMode;
    autoClickFixedX = 500;
    autoClickFixedY = 500;
    autoClickIntervalMs = 1;
    fake_os::SetCursor(10, 10);
    fake_os::SetOwnWindowAt([&c](int64_t x, int64_t) { return x == 10 ? c.cursorOnOwn : c.fixedOnOwn; });
    isAutoClicking = true;  // see StartTool
    EngineThreads threads({AutoClickerThread});
    ASSERT_TRUE(Eventually([] { return fake_os::CountNamed("ownWindow") >= 5; }));
    EXPECT_TRUE(isAutoClicking.load()) << "a held-back click does not stop the clicker";
    EXPECT_EQ(g_AutoClickHeldBack.load(), c.wantHeldBack);
    // Read while the run goes on: once stopped, the clicker's idle branch sets the count back to 0. The fifth look
    // was made, so the four ticks before it have counted, or been held back.
    const int32_t counted = currentClickCount.load();
    isAutoClicking = false;
    threads.Stop();
    EXPECT_EQ(fake_os::CountNamed("button") == 0, c.wantHeldBack);
    EXPECT_EQ(counted == 0, c.wantHeldBack) << "only clicks made count: " << counted;
}

INSTANTIATE_TEST_SUITE_P(Points, OwnWindowClickTest,
                         ::testing::Values(OwnClickCase{"PointerOnTheWindow", 0, true, false, true},
                                           OwnClickCase{"PointerElsewhere", 0, false, true, false},
                                           OwnClickCase{"FixedPointOnTheWindow", 1, false, true, true},
                                           OwnClickCase{"FixedPointElsewhere", 1, true, false, false}),
                         CaseName());

// A set number of clicks is that many clicks made: ticks held back over the window do not count, and once the
// pointer leaves it the run makes its clicks and stops by itself.
TEST_F(EnginesTest, HeldBackClicksDoNotCountTowardsTheLimit) {
    autoClickRepeatMode = 0;
    autoClickRepeatTimes = 3;
    autoClickIntervalMs = 1;
    fake_os::SetOwnWindow(true);
    isAutoClicking = true;  // see StartTool
    EngineThreads threads({AutoClickerThread});
    ASSERT_TRUE(Eventually([] { return fake_os::CountNamed("ownWindow") >= 10; }));
    EXPECT_TRUE(isAutoClicking.load());
    fake_os::SetOwnWindow(false);
    ASSERT_TRUE(Eventually([] { return !isAutoClicking.load(); }));
    threads.Stop();
    EXPECT_EQ(fake_os::CountNamed("button"), 6u);
    EXPECT_FALSE(g_AutoClickHeldBack.load());
}

// While a window of the program has the keyboard focus no key of a tick goes out, in turn or as a chord, and the
// tick does not count; the run goes on, and with the focus elsewhere it presses again from the key that was due.
struct OwnFocusCase {
    const char* name;
    bool chord;
    std::vector<int64_t> wantPresses;
};

void PrintTo(const OwnFocusCase& c, std::ostream* os) { *os << c.name; }

class OwnFocusKeysTest : public EngineTableTest<OwnFocusCase> {};

TEST_P(OwnFocusKeysTest, HoldsBackEveryKeyOfATick) {
    const OwnFocusCase& c = GetParam();
    SetTargets({65, 66, 67});
    keySpamChordMode = c.chord;
    keySpamRepeatMode = 0;
    keySpamRepeatTimes = 2;
    keySpamIntervalMs = 1;
    fake_os::SetOwnFocus(true);
    isKeySpamming = true;  // see StartTool
    EngineThreads threads({KeySpammerThread});
    ASSERT_TRUE(Eventually([] { return fake_os::CountNamed("ownFocus") >= 10; }));
    EXPECT_TRUE(isKeySpamming.load());
    EXPECT_TRUE(g_KeySpamHeldBack.load());
    EXPECT_EQ(fake_os::CountNamed("key"), 0u);
    fake_os::SetOwnFocus(false);
    ASSERT_TRUE(Eventually([] { return !isKeySpamming.load(); }));
    threads.Stop();
    EXPECT_EQ(Codes(KeyCalls(true)), c.wantPresses);
    EXPECT_FALSE(g_KeySpamHeldBack.load());
}

INSTANTIATE_TEST_SUITE_P(Modes, OwnFocusKeysTest,
                         ::testing::Values(OwnFocusCase{"InTurn", false, {65, 66}},
                                           OwnFocusCase{"Chord", true, {65, 66, 67, 65, 66, 67}}),
                         CaseName());

struct SpamCase {
    const char* name;
    bool chord;
    int32_t repeatTimes;
    std::vector<int64_t> wantPresses;
    std::vector<int64_t> wantReleases;  // including the releases at the repeat limit
};

void PrintTo(const SpamCase& c, std::ostream* os) { *os << c.name; }

class KeySpamLimitTest : public EngineTableTest<SpamCase> {};

TEST_P(KeySpamLimitTest, PressesInOrderAndReleasesAtTheLimit) {
    const SpamCase& c = GetParam();
    SetTargets({65, 66, 67});
    keySpamChordMode = c.chord;
    keySpamRepeatMode = 0;
    keySpamRepeatTimes = c.repeatTimes;
    keySpamIntervalMs = 1;
    isKeySpamming = true;  // see StartTool
    EngineThreads threads({KeySpammerThread});
    ASSERT_TRUE(Eventually([] { return !isKeySpamming.load(); }));
    threads.Stop();
    EXPECT_EQ(Codes(KeyCalls(true)), c.wantPresses);
    EXPECT_EQ(Codes(KeyCalls(false)), c.wantReleases);
    EXPECT_EQ(fake_os::CountNamed("notify"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, KeySpamLimitTest,
    ::testing::Values(SpamCase{"SingleKeyTurns", false, 4, {65, 66, 67, 65}, {65, 66, 67, 65, 65, 66, 67}},
                      SpamCase{"ChordPressesAllThenReleasesAll", true, 1, {65, 66, 67}, {65, 66, 67, 65, 66, 67}},
                      SpamCase{"ZeroRepeatsPressesNothing", false, 0, {}, {65, 66, 67}}),
    CaseName());

TEST_F(EnginesTest, KeySpammerWithEmptyListStopsItself) {
    SetTargets({});
    isKeySpamming = true;  // see StartTool
    EngineThreads threads({KeySpammerThread});
    ASSERT_TRUE(Eventually([] { return !isKeySpamming.load(); }));
    threads.Stop();
    EXPECT_EQ(fake_os::CountNamed("key"), 0u);
}

TEST_F(EnginesTest, RemovingAMiddleTargetKeepsSpammingWithTheShortList) {
    SetTargets({65, 66, 67});
    keySpamIntervalMs = 1;
    EngineThreads threads({KeySpammerThread, SignalProcessorThread});
    triggerKeySpamStart = true;
    WakeSignalProcessor();
    ASSERT_TRUE(Eventually([] { return KeyCalls(true).size() >= 3; }));
    RemoveKeySpamTarget(1);
    const size_t mark = KeyCalls(true).size();
    ASSERT_TRUE(Eventually([&] { return KeyCalls(true).size() >= mark + 6; }));
    EXPECT_TRUE(isKeySpamming.load());
    RemoveKeySpamTarget(0);
    RemoveKeySpamTarget(0);  // the last one: stops the key spammer through the signal processor
    EXPECT_TRUE(Eventually([] { return !isKeySpamming.load(); }));
    threads.Stop();
    const auto presses = Codes(KeyCalls(true));
    // A couple of ticks may still use the old list; after that 66 never comes back.
    size_t last66 = 0;
    for (size_t i = 0; i < presses.size(); ++i) {
        if (presses[i] == 66) last66 = i;
    }
    EXPECT_LT(last66, mark + 2);
}

// A stop that arrives while the timeline editor hand-shake holds the key spammer must not let one more tick
// through.
TEST_F(EnginesTest, KeySpammerStoppedDuringHandShakeInjectsNothing) {
    SetTargets({65});
    keySpamIntervalMs = 1;
    fake_os::SetNotifyDelay(20ms);
    fake_os::SetNotifyHook([](bool) {
        triggerKeySpamStop = true;
        ProcessSignals();
    });
    EngineThreads threads({KeySpammerThread});
    triggerKeySpamStart = true;
    ProcessSignals();
    ASSERT_TRUE(Eventually([] { return fake_os::CountNamed("notify") == 1; }));
    ASSERT_TRUE(Eventually([] { return !isKeySpamming.load() && currentKeySpamCount.load() == 0; }));
    std::this_thread::sleep_for(30ms);
    threads.Stop();
    EXPECT_TRUE(KeyCalls(true).empty());
}

// The list changes between the presses and the releases of one chord; every key pressed must still be
// released.
TEST_F(EnginesTest, ChordReleasesEveryPressedKeyWhenTheListChangesMidTick) {
    SetTargets({65, 66, 67});
    keySpamChordMode = true;
    keySpamRepeatMode = 0;
    keySpamRepeatTimes = 1;
    std::atomic<bool> edited{false};
    fake_os::SetCallHook([&](const fake_os::Call& c) {
        if (c.name == "key" && c.a == 65 && c.b == 1 && !edited.exchange(true)) RemoveKeySpamTarget(0);
    });
    isKeySpamming = true;  // see StartTool
    EngineThreads threads({KeySpammerThread});
    ASSERT_TRUE(Eventually([] { return !isKeySpamming.load(); }));
    threads.Stop();
    EXPECT_EQ(Codes(KeyCalls(true)), (std::vector<int64_t>{65, 66, 67}));
    const auto releases = Codes(KeyCalls(false));
    ASSERT_GE(releases.size(), 3u);
    EXPECT_EQ(std::vector<int64_t>(releases.begin(), releases.begin() + 3), (std::vector<int64_t>{65, 66, 67}));
}

// Chords at full speed while other threads edit the list: every press is matched by a release in the same tick.
TEST_F(EnginesTest, ChordStaysBalancedUnderConcurrentListEdits) {
    SetTargets({65, 66, 67, 68});
    keySpamChordMode = true;
    keySpamIntervalMs = 1;
    isKeySpamming = true;  // see StartTool
    EngineThreads threads({KeySpammerThread});
    std::atomic<bool> stop{false};
    std::vector<std::thread> editors;
    for (int t = 0; t < 2; ++t) {
        editors.emplace_back([&, t] {
            int i = 0;
            while (!stop.load()) {
                if (keySpamTargetCount.load() < 8) {
                    AppendKeySpamTarget(70 + t * 5 + (i++ % 5));
                } else {
                    RemoveKeySpamTarget(1);
                }
            }
        });
    }
    std::this_thread::sleep_for(200ms);
    stop = true;
    for (auto& e : editors) e.join();
    isKeySpamming = false;
    WakeKeySpamThread();
    threads.Stop();
    // Within each tick the releases mirror the presses; the log alternates press runs and release runs.
    const auto keys = fake_os::CallsNamed("key");
    ASSERT_FALSE(keys.empty());
    std::map<int64_t, int> held;
    for (const auto& k : keys) held[k.a] += k.b != 0 ? 1 : -1;
    for (const auto& [code, balance] : held) EXPECT_EQ(balance, 0) << "key " << code;
}

}  // namespace
