// The tools' grid: after a stall the auto clicker (single and double clicks) and the key spammer never act twice
// within half an interval and fall back on their own grid, dropping only a debt beyond max(2 intervals, 20 ms);
// where the clicker's settings keep its clicks at least the desktop's double-click time apart, a late click never
// comes within that time of the one before, and only the slots that passed during a stall are dropped.
// The engines run on their real threads against the logging fake, on a virtual clock: the stall is injected
// from the recorded outside calls and every action takes no time, so the figures below are exact on any machine.
#include "engine/pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "engine/engines.h"
#include "engine/state.h"
#include "fakes/fake_os_calls.h"
#include "fakes/fake_tool_clock.h"
#include "support/case_name.h"
#include "support/engine_threads.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ---- The grid alone ----------------------------------------------------------------------------------------

struct GridCase {
    const char* name;
    int intervalMs;
    Clock::duration firstAction;  // how long the run's first action takes; every later one takes no time
    int64_t dropped;              // slots given up
};

void PrintTo(const GridCase& c, std::ostream* os) { *os << c.name; }

class GridTest : public ::testing::TestWithParam<GridCase> {};

TEST_P(GridTest, MakesUpTheDebtUpToTheLimitAndDropsOnlyTheRest) {
    const GridCase& c = GetParam();
    const Clock::duration interval = std::chrono::milliseconds(c.intervalMs);
    const Clock::time_point t0 = Clock::time_point{} + 1h;
    ActionGrid grid;
    grid.Start(t0);
    Clock::time_point ended = t0 + c.firstAction;
    Clock::time_point at{};
    for (int n = 1; n <= 80; ++n) {
        at = grid.Next(ended, interval);
        EXPECT_GE(at - ended, interval / 2) << "action " << n;
        ended = at;
    }
    EXPECT_EQ(at, t0 + (80 + c.dropped) * interval) << Ms(at - t0) << " ms after the start";
    EXPECT_EQ(grid.Next(ended, interval), at + interval);
}

INSTANTIATE_TEST_SUITE_P(
    Debts, GridTest,
    ::testing::Values(GridCase{"OnTime", 10, 0ms, 0},
                      // At 10 ms the limit is 20 ms, both ways of reckoning it.
                      GridCase{"DebtAtTheLimitIsMadeUp", 10, 30ms, 0},
                      GridCase{"OneNanosecondPastTheLimitDropsOneSlot", 10, 30ms + 1ns, 1},
                      // Below 10 ms intervals, 20 ms is the larger limit: twenty slots at 1 ms.
                      GridCase{"TwentySlotsAreMadeUpAtOneMillisecond", 1, 21ms, 0},
                      GridCase{"TheThirtiethIsNotAtOneMillisecond", 1, 31ms, 10},
                      // Above it, two intervals.
                      GridCase{"TwoIntervalsAreMadeUpAtOneHundredMilliseconds", 100, 300ms, 0},
                      GridCase{"MoreIsDroppedInWholeSlots", 100, 450ms, 2}),
    CaseName());

TEST(GridTest, AChangedIntervalAppliesFromTheSlotJustMade) {
    const Clock::time_point t0 = Clock::time_point{} + 1h;
    ActionGrid grid;
    grid.Start(t0);
    EXPECT_EQ(grid.Next(t0, 10ms), t0 + 10ms);
    EXPECT_EQ(grid.Next(t0 + 10ms, 50ms), t0 + 60ms);
    EXPECT_EQ(grid.Next(t0 + 60ms, 50ms), t0 + 110ms);
}

// ---- The engines through a stall ---------------------------------------------------------------------------

enum class Tool { kClick, kDoubleClick, kKeys };

struct StallCase {
    std::string name;
    Tool tool;
    int intervalMs;
    double stallIntervals;
    int doubleClickMs = 400;  // the desktop's usual setting
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

std::vector<StallCase> StallCases() {
    std::vector<StallCase> out;
    const std::pair<Tool, const char*> tools[] = {
        {Tool::kClick, "Click"}, {Tool::kDoubleClick, "DoubleClick"}, {Tool::kKeys, "Keys"}};
    for (const auto& [tool, toolName] : tools) {
        for (int ms : {1, 10, 100, 500}) {
            for (double stall : {0.3, 0.8, 1.2, 5.0}) {
                std::string name = std::string(toolName) + "Every" + std::to_string(ms) + "msStall" +
                                   std::to_string(static_cast<int>(stall * 10)) + "Tenths";
                out.push_back({name, tool, ms, stall});
            }
        }
    }
    // Intervals on either side of the desktop's double-click time, with a stall of one and a half intervals.
    for (const auto& [tool, toolName] : tools) {
        for (auto [ms, doubleClickMs] : {std::pair{500, 400}, {1000, 400}, {500, 600}, {410, 400}, {420, 400},
                                         {200, 150}, {300, 250}}) {
            std::string name = std::string(toolName) + "Every" + std::to_string(ms) + "msDoubleClick" +
                               std::to_string(doubleClickMs) + "msStall16Tenths";
            out.push_back({name, tool, ms, 1.6, doubleClickMs});
        }
    }
    return out;
}

struct Action {
    Clock::time_point start;  // the first press
    Clock::time_point end;    // the last release
    std::vector<Clock::time_point> presses, releases;
};

class StallTest : public EngineTableTest<StallCase> {};

// Runs the tool on its real thread until it stops itself after `actions` actions; false if it never does. The
// call hook is removed before the answer, so the test may read what the hook collected.
bool RunUntilLimit(Tool tool, int intervalMs, int actions) {
    if (tool == Tool::kKeys) {
        keySpamTargets[0] = 65;
        keySpamTargetCount = 1;
        keySpamIntervalMs = intervalMs;
        keySpamRepeatMode = 0;
        keySpamRepeatTimes = actions;
        isKeySpamming = true;
    } else {
        autoClickIntervalMs = intervalMs;
        autoClickClickType = tool == Tool::kDoubleClick ? 1 : 0;
        autoClickRepeatMode = 0;
        autoClickRepeatTimes = actions;
        isAutoClicking = true;
    }
    bool stopped = false;
    {
        EngineThreads threads({tool == Tool::kKeys ? KeySpammerThread : AutoClickerThread});
        stopped = Eventually([] { return !isAutoClicking.load() && !isKeySpamming.load(); });
    }
    fake_os::SetCallHook(nullptr);
    return stopped;
}

// Enough for the slowest return to the grid in the table: a double click every 420 ms, 5 ms a click nearer.
constexpr int kActions = 60;

TEST_P(StallTest, NoTwoActionsWithinHalfAnIntervalAndBackOnTheGrid) {
    const StallCase& c = GetParam();
    const Clock::duration interval = std::chrono::milliseconds(c.intervalMs);
    const auto stall = std::chrono::duration_cast<Clock::duration>(interval * c.stallIntervals);
    FakeToolClock clock;
    ScopedToolClock useIt(clock);
    g_DoubleClickSeconds = c.doubleClickMs / 1000.0;

    std::mutex m;
    std::vector<Action> actions;
    int cursorReads = 0, keyPresses = 0;
    // Runs on the engine thread after each recorded call. The stall comes in the third action: before its press
    // for the clicker (in its pointer read), between its press and its release for the key spammer.
    fake_os::SetCallHook([&](const fake_os::Call& call) {
        std::lock_guard<std::mutex> lock(m);
        if (call.name == "cursor" && ++cursorReads == 3) clock.Advance(stall);
        const bool press = call.name == "button" ? call.b != 0 : call.name == "key" && call.b != 0;
        const bool release = call.name == "button" ? call.b == 0 : call.name == "key" && call.b == 0;
        if (!press && !release) return;
        const bool first = call.name == "key" ? press : press && call.c == 1;
        if (first) actions.push_back({clock.Now(), {}, {}, {}});
        if (actions.empty()) return;
        (press ? actions.back().presses : actions.back().releases).push_back(clock.Now());
        actions.back().end = clock.Now();
        if (call.name == "key" && press && ++keyPresses == 3) clock.Advance(stall);
    });

    ASSERT_TRUE(RunUntilLimit(c.tool, c.intervalMs, kActions));

    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(actions.size(), static_cast<size_t>(kActions));
    const Clock::time_point t0 = actions.front().start;
    // A desktop joins clicks strictly within its double-click time. Where the settings leave at least that between
    // two actions, no click may come nearer to the one before: a late one waits, it is not squeezed in.
    const Clock::duration length = c.tool == Tool::kDoubleClick ? Clock::duration(15ms) : Clock::duration(0);
    const Clock::duration join = std::chrono::milliseconds(c.doubleClickMs);
    const bool separate = c.tool != Tool::kKeys && interval - length >= join;
    for (size_t k = 1; k < actions.size(); ++k) {
        const Clock::duration gap = actions[k].start - actions[k - 1].end;
        EXPECT_GE(gap, interval / 2) << "action " << k << " starts " << Ms(gap) << " ms after the one before";
        if (separate) {
            EXPECT_GE(gap, join) << "action " << k << " joins the one before, " << Ms(gap) << " ms apart";
        }
    }
    if (c.tool == Tool::kDoubleClick) {
        for (const Action& a : actions) {
            ASSERT_EQ(a.presses.size(), 2u);
            EXPECT_GE(a.presses[1] - a.releases[0], 15ms);
        }
    }
    // The grid is kept only where an action fits in half an interval: not a 15 ms double click at 1 or 10 ms.
    if (length > interval / 2) return;
    // The stalled action ends the stall's length behind its slot, one interval before the next slot is due.
    const Clock::duration debt = stall + length - interval;
    int64_t dropped = 0;
    if (separate) {
        // Only the slots due by the stalled action's end; the next one waits for the join time and the tool
        // then comes back to its grid.
        dropped = debt >= Clock::duration(0) ? debt / interval + 1 : 0;
    } else {
        const Clock::duration limit = std::max<Clock::duration>(2 * interval, 20ms);
        dropped = debt > limit ? (debt - limit + interval - 1ns) / interval : 0;
    }
    for (size_t k = actions.size() - 3; k < actions.size(); ++k) {
        EXPECT_EQ(actions[k].start, t0 + (static_cast<int64_t>(k) + dropped) * interval)
            << "action " << k << " at " << Ms(actions[k].start - t0) << " ms; " << dropped << " slots dropped";
    }
}

// The case as a user meets it: a click every 500 ms, an 800 ms stall before the third, the usual 400 ms
// double-click time. Squeezing the missed slots in at half-interval spacing put four clicks 250 ms apart.
struct PressCase {
    const char* name;
    Tool tool;
    int intervalMs;
    int doubleClickMs;
    int stallMs;
    std::vector<int> pressesMs;  // the first presses, from the run's start
    int pointerReadUs = 0;       // what each pointer read takes (an X round trip), the stall aside
};

void PrintTo(const PressCase& c, std::ostream* os) { *os << c.name; }

class StallPressTest : public EngineTableTest<PressCase> {};

TEST_P(StallPressTest, PressesLandWhereTheDesktopSeesSeparateClicks) {
    const PressCase& c = GetParam();
    FakeToolClock clock;
    ScopedToolClock useIt(clock);
    g_DoubleClickSeconds = c.doubleClickMs / 1000.0;
    std::mutex m;
    std::vector<Clock::time_point> presses;
    int cursorReads = 0, keyPresses = 0;
    fake_os::SetCallHook([&](const fake_os::Call& call) {
        std::lock_guard<std::mutex> lock(m);
        if (call.name == "cursor") clock.Advance(std::chrono::microseconds(c.pointerReadUs));
        if (call.name == "cursor" && ++cursorReads == 3) clock.Advance(std::chrono::milliseconds(c.stallMs));
        if (call.name == "button" && call.b != 0) presses.push_back(clock.Now());
        if (call.name == "key" && call.b != 0) {
            presses.push_back(clock.Now());
            if (++keyPresses == 3) clock.Advance(std::chrono::milliseconds(c.stallMs));
        }
    });
    ASSERT_TRUE(RunUntilLimit(c.tool, c.intervalMs, static_cast<int>(c.pressesMs.size())));
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(presses.size(), c.pressesMs.size());
    std::vector<int> got;
    for (Clock::time_point p : presses) got.push_back(static_cast<int>(std::lround(Ms(p - presses.front()))));
    EXPECT_EQ(got, c.pressesMs);
}

INSTANTIATE_TEST_SUITE_P(
    Presses, StallPressTest,
    ::testing::Values(
        // Longer than the double-click time: the clicks missed in the stall are dropped, and the next one waits
        // until the desktop cannot join it to the late click, then the grid comes back.
        PressCase{"ClickEvery500msAfter800msStall", Tool::kClick, 500, 400, 800, {0, 500, 1800, 2200, 2600, 3000}},
        PressCase{"ClickEvery500msAfter500msStall", Tool::kClick, 500, 400, 500, {0, 500, 1500, 2000, 2500}},
        // Exactly the double-click time apart is not joined.
        PressCase{"ClickEvery500msAfter600msStall", Tool::kClick, 500, 400, 600, {0, 500, 1600, 2000, 2500}},
        // Nor within half an interval, where that is longer.
        PressCase{"ClickEvery1000msAfter1600msStall", Tool::kClick, 1000, 400, 1600, {0, 1000, 3600, 4100, 5000}},
        // Exactly the double-click time: still separate clicks, so the same rule, not half an interval.
        PressCase{"ClickEvery400msDoubleClick400ms", Tool::kClick, 400, 400, 600, {0, 400, 1400, 1800, 2200}},
        // A click a few milliseconds late drops no slot: the next waits those milliseconds, the grid comes back.
        PressCase{"ClickEvery401msOneClick3msLate", Tool::kClick, 401, 400, 3, {0, 401, 805, 1205, 1605, 2005, 2406}},
        // The pointer read before each click is made ahead of its slot: its time is not added to every gap,
        // which at the double-click time the clicks could never make up.
        PressCase{"ClickEvery400msDoubleClick400msReadTakes300us", Tool::kClick, 400, 400, 0,
                  {0, 400, 800, 1200, 1600, 2000, 2400}, 300},
        // The desktop's own setting counts, not the usual one.
        PressCase{"ClickEvery500msDoubleClick600ms", Tool::kClick, 500, 600, 800, {0, 500, 1800, 2050, 2300}},
        // Shorter than the double-click time: the clicks join on schedule anyway, half an interval stays.
        PressCase{"ClickEvery300msDoubleClick400ms", Tool::kClick, 300, 400, 480, {0, 300, 1080, 1230, 1380}},
        // Keys are never joined: the key spammer keeps making up at half an interval.
        PressCase{"KeysEvery500msAfter800msStall", Tool::kKeys, 500, 400, 800, {0, 500, 1000, 2050, 2300, 2550}}),
    CaseName());

INSTANTIATE_TEST_SUITE_P(Stalls, StallTest, ::testing::ValuesIn(StallCases()), CaseName());

}  // namespace
