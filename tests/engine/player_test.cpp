// The player on its real thread against the logging fake: start points, interpolation, speed, loops, tool
// events, and that a run never leaves anything pressed or wipes a newer start.
#include "engine/player.h"

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <thread>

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

UnifiedEvent Key(double t, int32_t vk, bool down) { return MakeEvent(kEventKey, t, 0, 0, 0, vk, down); }
UnifiedEvent Move(double t, int64_t x, int64_t y) { return MakeEvent(kEventMoveTo, t, x, y); }
UnifiedEvent Button(double t, int64_t x, int64_t y, uint64_t flags) {
    return MakeEvent(kEventButton, t, x, y, flags);
}
UnifiedEvent Tool(double t, int32_t tool, bool on) { return MakeEvent(kEventTool, t, 0, 0, 0, tool, on); }

void Play() {
    triggerPlayStart = true;
    ProcessSignals();
}

void Stop() {
    triggerPlayStop = true;
    ProcessSignals();
}

size_t KeyCount(int64_t vk, bool down) {
    size_t n = 0;
    for (const auto& c : fake_os::CallsNamed("key")) n += (c.a == vk && (c.b != 0) == down) ? 1 : 0;
    return n;
}

class PlayerTest : public EngineTest {};

TEST_F(PlayerTest, EmptyProfileEndsAtOnceAndStopsNothing) {
    isAutoClicking = true;
    EngineThreads threads({PlaybackThread});
    Play();
    ASSERT_TRUE(Eventually([] { return !isPlaying.load(); }));
    threads.Stop();
    EXPECT_FALSE(triggerAutoClickStop.load());
    EXPECT_TRUE(fake_os::Calls().empty());
}

TEST_F(PlayerTest, KeyOnlyProfileStartsAtThePointerAndNeverMovesIt) {
    SetCurrentEvents({Key(0, 65, true), Key(0.01, 65, false)});
    EngineThreads threads({PlaybackThread});
    Play();
    ASSERT_TRUE(Eventually([] { return !isPlaying.load(); }));
    threads.Stop();
    EXPECT_EQ(fake_os::CountNamed("cursor"), 1u);
    EXPECT_EQ(fake_os::CountNamed("moveTo"), 0u);
    EXPECT_EQ(KeyCount(65, true), 1u);
    EXPECT_EQ(KeyCount(65, false), 1u);
}

TEST_F(PlayerTest, GlidesBetweenPositionsAtDoubleSpeed) {
    SetCurrentEvents({Move(0.1, 0, 0), Move(0.5, 100, 0)});
    fPlaybackSpeed = 2.0f;
    EngineThreads threads({PlaybackThread});
    Play();
    ASSERT_TRUE(Eventually([] { return !isPlaying.load(); }));
    threads.Stop();
    const auto moves = fake_os::CallsNamed("moveTo");
    ASSERT_GE(moves.size(), 3u);
    EXPECT_EQ(moves.front().a, 0);  // the start point, at once
    EXPECT_EQ(moves.back().a, 100);
    EXPECT_GE(MsBetween(moves.front().at, moves.back().at), 250 - 1.0);
    int64_t lastX = 0;
    size_t between = 0;
    for (const auto& m : moves) {
        EXPECT_GE(m.a, lastX);
        EXPECT_EQ(m.b, 0);
        lastX = m.a;
        if (m.a > 0 && m.a < 100) {
            ++between;
            // Leaves the first position only once the first event's time (0.05 s at this speed) has come.
            EXPECT_GE(MsBetween(moves.front().at, m.at), 50 - 1.0);
        }
    }
    EXPECT_GE(between, 1u);
}

struct SpeedCase {
    const char* name;
    float speed;
    double minMs, maxMs;  // from the start of the run to an event recorded at 0.05 s
};

void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }

class PlayerSpeedTest : public EngineTableTest<SpeedCase> {};

TEST_P(PlayerSpeedTest, EventTimesDivideBySpeed) {
    const SpeedCase& c = GetParam();
    SetCurrentEvents({Key(0.05, 65, true), Key(0.05, 65, false)});
    fPlaybackSpeed = c.speed;
    EngineThreads threads({PlaybackThread});
    Play();
    ASSERT_TRUE(Eventually([] { return !isPlaying.load(); }));
    threads.Stop();
    const auto start = fake_os::CallsNamed("cursor");
    const auto keys = fake_os::CallsNamed("key");
    ASSERT_EQ(start.size(), 1u);
    ASSERT_EQ(keys.size(), 2u);
    const double ms = MsBetween(start[0].at, keys[0].at);
    EXPECT_GE(ms, c.minMs);
    EXPECT_LT(ms, c.maxMs);
}

// A speed that is zero, negative or not finite (only a hand-edited file can hold one) plays at normal speed.
INSTANTIATE_TEST_SUITE_P(Speeds, PlayerSpeedTest,
                         ::testing::Values(SpeedCase{"Normal", 1.0f, 49, 10000}, SpeedCase{"Half", 0.5f, 99, 10000},
                                           SpeedCase{"Zero", 0.0f, 49, 10000}, SpeedCase{"Negative", -2.0f, 49, 10000},
                                           SpeedCase{"NotANumber", std::numeric_limits<float>::quiet_NaN(), 49,
                                                     10000},
                                           SpeedCase{"Infinite", std::numeric_limits<float>::infinity(), 49,
                                                     10000}),
                         CaseName());

TEST_F(PlayerTest, LoopRestartsFromTheStartPointAfterThePause) {
    SetCurrentEvents({Move(0, 10, 20), Key(0.02, 65, true), Key(0.02, 65, false)});
    bLoopSequence = true;
    iLoopIntervalMs = 100;
    EngineThreads threads({PlaybackThread});
    Play();
    ASSERT_TRUE(Eventually([] { return KeyCount(65, true) >= 2; }));
    Stop();
    threads.Stop();
    const auto keys = fake_os::CallsNamed("key");
    const auto moves = fake_os::CallsNamed("moveTo");
    ASSERT_GE(keys.size(), 3u);
    EXPECT_GE(MsBetween(keys[1].at, keys[2].at), 100 - 1.0);
    // Start point and first event of each repetition.
    ASSERT_GE(moves.size(), 4u);
    EXPECT_TRUE(moves[2].at > keys[1].at);
    EXPECT_EQ(std::make_pair(moves[2].a, moves[2].b), std::make_pair(int64_t{10}, int64_t{20}));
}

// A wake that changes nothing, raised while the run plays (the start's own can come that late on a busy
// machine), leaves the loop pause whole.
TEST_F(PlayerTest, AWakeDuringTheRunLeavesTheLoopPauseWhole) {
    SetCurrentEvents({Move(0, 10, 20), Key(0.2, 65, true), Key(0.2, 65, false)});
    bLoopSequence = true;
    iLoopIntervalMs = 100;
    EngineThreads threads({PlaybackThread});
    Play();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    WakePlaybackThread();
    ASSERT_TRUE(Eventually([] { return KeyCount(65, true) >= 2; }));
    Stop();
    threads.Stop();
    const auto keys = fake_os::CallsNamed("key");
    ASSERT_GE(keys.size(), 3u);
    EXPECT_GE(MsBetween(keys[1].at, keys[2].at), 100 + 200 - 1.0) << "the pause, then the second key's offset";
}

TEST_F(PlayerTest, StopDuringTheLoopPauseEndsPlaybackAtOnce) {
    SetCurrentEvents({Key(0, 65, true), Key(0, 65, false)});
    bLoopSequence = true;
    iLoopIntervalMs = 100000;
    EngineThreads threads({PlaybackThread});
    Play();
    ASSERT_TRUE(Eventually([] { return KeyCount(65, false) >= 1; }));
    std::this_thread::sleep_for(10ms);
    const auto t0 = Clock::now();
    Stop();
    threads.Stop();  // joins only once the player has left its pause
    EXPECT_LT(MsBetween(t0, Clock::now()), 20000);
    EXPECT_EQ(KeyCount(65, true), 1u);
}

struct ToolCase {
    const char* name;
    int32_t tool;
    bool stopToolsWithMacro;
    bool wantAutoClicking;
};

void PrintTo(const ToolCase& c, std::ostream* os) { *os << c.name; }

class PlayerToolEventTest : public EngineTableTest<ToolCase> {};

TEST_P(PlayerToolEventTest, ToolEventsRaiseRequests) {
    const ToolCase& c = GetParam();
    SetCurrentEvents({Tool(0, c.tool, true), Key(0.05, 65, true), Key(0.05, 65, false)});
    g_StopToolsWithMacro = c.stopToolsWithMacro;
    EngineThreads threads({PlaybackThread, SignalProcessorThread});
    triggerPlayStart = true;
    WakeSignalProcessor();
    ASSERT_TRUE(Eventually([] { return KeyCount(65, false) == 1 && !isPlaying.load(); }));
    std::this_thread::sleep_for(20ms);  // let the signal processor take the end-of-run requests
    threads.Stop();
    EXPECT_EQ(isAutoClicking.load(), c.wantAutoClicking);
}

INSTANTIATE_TEST_SUITE_P(Tools, PlayerToolEventTest,
                         ::testing::Values(ToolCase{"AutoClickerStartsAndKeepsRunning", 1, false, true},
                                           ToolCase{"AutoClickerStoppedWithTheMacro", 1, true, false},
                                           ToolCase{"UnknownToolDoesNothing", 3, false, false}),
                         CaseName());

TEST_F(PlayerTest, EditingTheProfileDoesNotChangeTheRun) {
    SetCurrentEvents({Key(0, 65, true), Key(0.1, 66, true), Key(0.1, 66, false), Key(0.1, 65, false)});
    EngineThreads threads({PlaybackThread});
    Play();
    ASSERT_TRUE(Eventually([] { return KeyCount(65, true) == 1; }));
    SetCurrentEvents({});
    ASSERT_TRUE(Eventually([] { return !isPlaying.load(); }));
    threads.Stop();
    EXPECT_EQ(KeyCount(66, true), 1u);
}

// A button event is a position too: the glide to the next move starts where the button was pressed, not at the
// move before it.
TEST_F(PlayerTest, TheGlideAfterAButtonStartsAtTheButton) {
    SetCurrentEvents({Move(0, 0, 0), Button(0.05, 50, 0, kMouseLeftDown), Button(0.05, 50, 0, kMouseLeftUp),
                      Move(0.25, 150, 0)});
    EngineThreads threads({PlaybackThread});
    Play();
    ASSERT_TRUE(Eventually([] { return !isPlaying.load(); }));
    threads.Stop();
    const auto calls = fake_os::Calls();
    bool afterButton = false;
    size_t glided = 0;
    for (const auto& c : calls) {
        if (c.name == "flags") afterButton = true;
        if (!afterButton || c.name != "moveTo") continue;
        EXPECT_GE(c.a, 50) << "a move after the button goes back toward the older point";
        if (c.a > 50 && c.a < 150) ++glided;
    }
    EXPECT_GE(glided, 1u) << "the pointer glides from the button to the next move";
}

// Each repetition of a loop plays the profile as it is when the repetition starts.
TEST_F(PlayerTest, EachLoopRepetitionTakesTheEventsAfresh) {
    SetCurrentEvents({Key(0, 65, true), Key(0, 65, false)});
    bLoopSequence = true;
    iLoopIntervalMs = 50;
    EngineThreads threads({PlaybackThread});
    Play();
    ASSERT_TRUE(Eventually([] { return KeyCount(65, false) >= 1; }));
    SetCurrentEvents({Key(0, 66, true), Key(0, 66, false)});
    EXPECT_TRUE(Eventually([] { return KeyCount(66, false) >= 1; }));
    Stop();
    threads.Stop();
}

// A stop and a new start accepted before the player looks again: the old run goes no further, and the new
// one starts from the first event.
TEST_F(PlayerTest, ARestartEndsTheOldRunAndBeginsAgain) {
    SetCurrentEvents({Key(0, 65, true), Key(0, 65, false), Key(0.3, 66, true), Key(0.3, 66, false)});
    EngineThreads threads({PlaybackThread});
    Play();
    ASSERT_TRUE(Eventually([] { return KeyCount(65, false) == 1; }));
    Stop();
    Play();
    ASSERT_TRUE(Eventually([] { return !isPlaying.load(); }));
    threads.Stop();
    const auto keys = fake_os::CallsNamed("key");
    std::vector<int64_t> order;
    for (const auto& k : keys) {
        if (k.b != 0) order.push_back(k.a);
    }
    EXPECT_EQ(order, (std::vector<int64_t>{65, 65, 66}));
}

enum class RunEnd { kByItself, kStop, kShutdown, kLoopRepetition };

struct HeldCase {
    const char* name;
    std::vector<UnifiedEvent> events;
    RunEnd end;
    size_t wantKeyReleases;  // releases of vk 65
    size_t wantLeftUps;      // OsMouseFlags(0x04)
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class PlayerReleaseTest : public EngineTableTest<HeldCase> {};

// Whatever way a run ends, the keys and buttons it pressed and did not release are released.
TEST_P(PlayerReleaseTest, NothingStaysPressed) {
    const HeldCase& c = GetParam();
    SetCurrentEvents(c.events);
    bLoopSequence = c.end == RunEnd::kLoopRepetition;
    iLoopIntervalMs = 100000;
    EngineThreads threads({PlaybackThread});
    Play();
    ASSERT_TRUE(Eventually([] { return KeyCount(65, true) == 1; }));
    switch (c.end) {
        case RunEnd::kByItself: ASSERT_TRUE(Eventually([] { return !isPlaying.load(); })); break;
        case RunEnd::kStop: Stop(); break;
        case RunEnd::kShutdown: break;
        case RunEnd::kLoopRepetition:
            ASSERT_TRUE(Eventually([] { return KeyCount(65, false) >= 1; }));
            EXPECT_TRUE(isPlaying.load()) << "still in the loop pause";
            Stop();
            break;
    }
    threads.Stop();
    EXPECT_EQ(KeyCount(65, false), c.wantKeyReleases);
    size_t leftUps = 0;
    for (const auto& f : fake_os::CallsNamed("flags")) leftUps += f.a == static_cast<int64_t>(kMouseLeftUp);
    EXPECT_EQ(leftUps, c.wantLeftUps);
}

INSTANTIATE_TEST_SUITE_P(
    Ends, PlayerReleaseTest,
    ::testing::Values(
        HeldCase{"EndOfList", {Button(0, 1, 1, kMouseLeftDown), Key(0, 65, true)}, RunEnd::kByItself, 1, 1},
        HeldCase{"ReleasedKeyIsNotReleasedAgain",
                 {Key(0, 65, true), Key(0, 65, false), Button(0, 1, 1, kMouseLeftDown | kMouseLeftUp)},
                 RunEnd::kByItself,
                 1,
                 0},
        HeldCase{"Stop", {Key(0, 65, true), Key(100, 65, false)}, RunEnd::kStop, 1, 0},
        HeldCase{"Shutdown", {Key(0, 65, true), Button(0, 1, 1, kMouseLeftDown), Key(100, 65, false)},
                 RunEnd::kShutdown, 1, 1},
        HeldCase{"EachLoopRepetition", {Key(0, 65, true)}, RunEnd::kLoopRepetition, 1, 0}),
    CaseName());

// A stop that arrives during the timeline editor hand-shake must not let the run inject anything.
TEST_F(PlayerTest, StopDuringHandShakeInjectsNothing) {
    SetCurrentEvents({Move(0, 5, 5), Key(0, 65, true), Key(0, 65, false)});
    fake_os::SetNotifyDelay(20ms);
    fake_os::SetNotifyHook([](bool) { Stop(); });
    EngineThreads threads({PlaybackThread});
    Play();
    ASSERT_TRUE(Eventually([] { return fake_os::CountNamed("notify") == 1 && !isPlaying.load(); }));
    std::this_thread::sleep_for(30ms);
    threads.Stop();
    EXPECT_EQ(fake_os::CountNamed("moveTo"), 0u);
    EXPECT_EQ(fake_os::CountNamed("key"), 0u);
}

// A stop and a fresh start accepted while the run executes its last event: the run's end must not clear the
// new start, which plays the macro again.
TEST_F(PlayerTest, EndOfRunKeepsAStartAcceptedMeanwhile) {
    SetCurrentEvents({Key(0, 65, true), Key(0, 65, false)});
    std::atomic<bool> restarted{false};
    fake_os::SetCallHook([&](const fake_os::Call& c) {
        if (c.name == "key" && c.a == 65 && c.b == 0 && !restarted.exchange(true)) {
            Stop();
            Play();
        }
    });
    EngineThreads threads({PlaybackThread});
    Play();
    EXPECT_TRUE(Eventually([] { return KeyCount(65, true) == 2; }, 3000ms));
    ASSERT_TRUE(Eventually([] { return !isPlaying.load(); }));
    threads.Stop();
}

// A click that would land on one of the program's own windows is held back with its release; a release goes out
// when its press did, wherever it lands (nothing stays held).
struct ClickCase {
    const char* name;
    std::vector<UnifiedEvent> events;
    std::vector<int64_t> wantFlags;
};

void PrintTo(const ClickCase& c, std::ostream* os) { *os << c.name; }

class PlayerOwnWindowClickTest : public EngineTableTest<ClickCase> {};

TEST_P(PlayerOwnWindowClickTest, HoldsBackClicksOnTheProgramsWindows) {
    const ClickCase& c = GetParam();
    SetCurrentEvents(c.events);
    fake_os::SetOwnWindowAt([](int64_t x, int64_t) { return x < 100; });  // the program's window: x below 100
    EngineThreads threads({PlaybackThread});
    Play();
    ASSERT_TRUE(Eventually([] { return !isPlaying.load(); }));
    threads.Stop();
    std::vector<int64_t> flags;
    for (const auto& f : fake_os::CallsNamed("flags")) flags.push_back(f.a);
    EXPECT_EQ(flags, c.wantFlags);
    EXPECT_FALSE(g_PlaybackHeldBack.load()) << "cleared when the run ends";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerOwnWindowClickTest,
    ::testing::Values(
        ClickCase{"ClickOnTheWindowHeldBack", {Button(0, 10, 10, kMouseLeftDown), Button(0.02, 10, 10, kMouseLeftUp)},
                  {}},
        ClickCase{"ClickElsewhereGoesOut", {Button(0, 500, 10, kMouseLeftDown), Button(0.02, 500, 10, kMouseLeftUp)},
                  {kMouseLeftDown, kMouseLeftUp}},
        ClickCase{"DragEndingOnTheWindowReleases",
                  {Button(0, 500, 10, kMouseRightDown), Button(0.02, 10, 10, kMouseRightUp)},
                  {kMouseRightDown, kMouseRightUp}},
        ClickCase{"PressAndReleaseInOneOnTheWindow", {Button(0, 10, 10, kMouseLeftDown | kMouseLeftUp)}, {}},
        ClickCase{"PressAndReleaseInOneElsewhere", {Button(0, 500, 10, kMouseLeftDown | kMouseLeftUp)},
                  {kMouseLeftDown | kMouseLeftUp}}),
    CaseName());

// A key is never held back on its own, which would send the rest of a chord without it: while one of the
// program's windows has the keyboard focus the run waits at the press, with the device holding none of its keys,
// and goes on from there, modifiers first, once the focus is elsewhere. Ctrl is 17 (a modifier), A 65, B 66, S 83.
constexpr int32_t kCtrl = 17, kA = 65, kB = 66, kS = 83;

struct WaitCase {
    const char* name;
    std::vector<UnifiedEvent> events;
    bool ownAtStart;         // the focus is on one of ours when the run begins
    int64_t ownAfterKeys;    // else it comes to one of ours after this many keys went out (0: never)
    int32_t waitsAt;         // the key the run waits at (0: it never waits); the focus then leaves
    std::vector<std::pair<int64_t, int64_t>> wantKeys;  // vk, down
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class PlayerFocusWaitTest : public EngineTableTest<WaitCase> {};

TEST_P(PlayerFocusWaitTest, WaitsAtTheKeyWhileTheProgramHasTheFocus) {
    const WaitCase& c = GetParam();
    SetCurrentEvents(c.events);
    fake_os::SetKeyUse(kCtrl, KeyUse::Modifier);
    fake_os::SetOwnFocus(c.ownAtStart);
    const int64_t after = c.ownAfterKeys;
    auto sent = std::make_shared<std::atomic<int64_t>>(0);
    fake_os::SetCallHook([after, sent](const fake_os::Call& call) {
        if (call.name == "key" && ++*sent == after) fake_os::SetOwnFocus(true);
    });
    EngineThreads threads({PlaybackThread});
    Play();
    if (c.waitsAt != 0) {
        ASSERT_TRUE(Eventually([&] { return g_PlaybackWaitKey.load() == c.waitsAt; }));
        EXPECT_TRUE(g_PlaybackHeldBack.load()) << "the page says the run waits";
        const size_t keysBefore = fake_os::CountNamed("key");
        std::this_thread::sleep_for(50ms);  // the run stays where it is while the focus stays
        EXPECT_EQ(fake_os::CountNamed("key"), keysBefore);
        fake_os::SetOwnFocus(false);
    }
    ASSERT_TRUE(Eventually([] { return !isPlaying.load(); }));
    threads.Stop();
    std::vector<std::pair<int64_t, int64_t>> keys;
    for (const auto& k : fake_os::CallsNamed("key")) keys.emplace_back(k.a, k.b);
    EXPECT_EQ(keys, c.wantKeys);
    EXPECT_FALSE(g_PlaybackHeldBack.load()) << "cleared when the run ends";
    EXPECT_EQ(g_PlaybackWaitKey.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerFocusWaitTest,
    ::testing::Values(
        WaitCase{"KeyElsewhereGoesOut", {Key(0, kA, true), Key(0.02, kA, false)}, false, 0, 0, {{kA, 1}, {kA, 0}}},
        WaitCase{"KeyWaitsThenGoesOutWithItsRelease", {Key(0, kA, true), Key(0.02, kA, false)}, true, 0, kA,
                 {{kA, 1}, {kA, 0}}},
        WaitCase{"EveryKeyOfASequenceArrives", {Key(0, kA, true), Key(0.01, kA, false), Key(0.02, kB, true),
                                                Key(0.03, kB, false), Key(0.04, kS, true), Key(0.05, kS, false)},
                 true, 0, kA, {{kA, 1}, {kA, 0}, {kB, 1}, {kB, 0}, {kS, 1}, {kS, 0}}},
        WaitCase{"TheChordKeepsItsModifier",
                 {Key(0, kCtrl, true), Key(0.02, kS, true), Key(0.03, kS, false), Key(0.04, kCtrl, false)}, false, 1,
                 kS, {{kCtrl, 1}, {kCtrl, 0}, {kCtrl, 1}, {kS, 1}, {kS, 0}, {kCtrl, 0}}},
        WaitCase{"AHeldKeyIsLetGoOfAndNotPressedTwice",
                 {Key(0, kA, true), Key(0.02, kB, true), Key(0.03, kB, false), Key(0.04, kA, false)}, false, 1, kB,
                 {{kA, 1}, {kA, 0}, {kB, 1}, {kB, 0}}},
        WaitCase{"ReleaseOfASentPressGoesOutOnTheWindow", {Key(0, kA, true), Key(0.02, kA, false)}, false, 1, 0,
                 {{kA, 1}, {kA, 0}}},
        WaitCase{"ReleaseWithoutPressGoesOutAsBefore", {Key(0, kA, false)}, true, 0, 0, {{kA, 0}}},
        WaitCase{"TheRunsEndLetsGoOfWhatItPressedAgain", {Key(0, kCtrl, true), Key(0.02, kS, true)}, false, 1, kS,
                 {{kCtrl, 1}, {kCtrl, 0}, {kCtrl, 1}, {kS, 1}, {kCtrl, 0}, {kS, 0}}}),
    CaseName());

// The run's clock stops while it waits: the events after the key keep their distance from it.
TEST_F(PlayerTest, TheClockStopsWhileTheRunWaits) {
    SetCurrentEvents({Key(0, kA, true), Key(0.3, kA, false)});
    fake_os::SetOwnFocus(true);
    EngineThreads threads({PlaybackThread});
    Play();
    ASSERT_TRUE(Eventually([] { return g_PlaybackWaitKey.load() == kA; }));
    std::this_thread::sleep_for(500ms);
    fake_os::SetOwnFocus(false);
    ASSERT_TRUE(Eventually([] { return !isPlaying.load(); }));
    threads.Stop();
    const auto keys = fake_os::CallsNamed("key");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_GE(MsBetween(keys[0].at, keys[1].at), 290.0) << "the release keeps its 300 ms after the press";
}

// Stop and the hotkey end a run that waits, and nothing of it stays pressed.
TEST_F(PlayerTest, AStopEndsTheWait) {
    SetCurrentEvents({Key(0, kCtrl, true), Key(0.02, kS, true), Key(0.03, kS, false), Key(0.04, kCtrl, false)});
    fake_os::SetKeyUse(kCtrl, KeyUse::Modifier);
    fake_os::SetCallHook([](const fake_os::Call& call) {
        if (call.name == "key") fake_os::SetOwnFocus(true);
    });
    EngineThreads threads({PlaybackThread});
    Play();
    ASSERT_TRUE(Eventually([] { return g_PlaybackWaitKey.load() == kS; }));
    Stop();
    ASSERT_TRUE(Eventually([] { return !isPlaying.load() && g_PlaybackWaitKey.load() == 0; }));
    threads.Stop();
    std::vector<std::pair<int64_t, int64_t>> keys;
    for (const auto& k : fake_os::CallsNamed("key")) keys.emplace_back(k.a, k.b);
    EXPECT_EQ(keys, (std::vector<std::pair<int64_t, int64_t>>{{kCtrl, 1}, {kCtrl, 0}}));
    EXPECT_FALSE(g_PlaybackHeldBack.load());
}

}  // namespace
