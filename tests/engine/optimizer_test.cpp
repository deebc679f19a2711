// The macro optimizer's thinning of absolute moves, including coordinates at the ends of the int64 range.
#include "engine/optimizer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>

#include "engine/recorder.h"
#include "engine/state.h"
#include "support/case_name.h"
#include "support/engine_threads.h"

namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

UnifiedEvent M(int64_t x, int64_t y) { return MakeEvent(kEventMoveTo, 0, x, y); }
UnifiedEvent K() { return MakeEvent(kEventKey, 0, 0, 0, 0, 65, true); }
UnifiedEvent B(int64_t x, int64_t y) { return MakeEvent(kEventButton, 0, x, y, kMouseLeftDown); }

struct OptimizeCase {
    const char* name;
    std::vector<UnifiedEvent> events;
    std::vector<UnifiedEvent> want;
};

void PrintTo(const OptimizeCase& c, std::ostream* os) { *os << c.name; }

class OptimizerTest : public EngineTableTest<OptimizeCase> {};

TEST_P(OptimizerTest, KeepsWhatMatters) {
    const OptimizeCase& c = GetParam();
    SetCurrentEvents(c.events);
    EXPECT_TRUE(OptimizeMacro());
    EXPECT_EQ(CurrentEvents(), c.want);
    EXPECT_TRUE(OptimizeMacro());  // a second pass changes nothing
    EXPECT_EQ(CurrentEvents(), c.want);
}

std::vector<UnifiedEvent> LineThenPress() {
    std::vector<UnifiedEvent> v;
    for (int x = 0; x <= 30; ++x) v.push_back(M(x, 0));
    v.push_back(B(30, 0));
    return v;
}

INSTANTIATE_TEST_SUITE_P(
    Lists, OptimizerTest,
    ::testing::Values(
        OptimizeCase{"Empty", {}, {}}, OptimizeCase{"OneMove", {M(1, 1)}, {M(1, 1)}},
        OptimizeCase{"TwoMoves", {M(1, 1), M(1, 2)}, {M(1, 1), M(1, 2)}},
        OptimizeCase{"NoAbsoluteMoves", {K(), B(1, 1), K()}, {K(), B(1, 1), K()}},
        OptimizeCase{"LineThenPress", LineThenPress(), {M(0, 0), M(11, 0), M(22, 0), M(30, 0), B(30, 0)}},
        OptimizeCase{"ExactlyTenPixelsDropped", {M(0, 0), M(6, 8), M(50, 50)}, {M(0, 0), M(50, 50)}},
        OptimizeCase{"JustOverTenPixelsKept", {M(0, 0), M(10, 1), M(50, 50)}, {M(0, 0), M(10, 1), M(50, 50)}},
        OptimizeCase{"FirstMoveAfterOtherEventKept", {K(), M(0, 0), M(0, 0), M(0, 0), K()},
                     {K(), M(0, 0), M(0, 0), K()}},
        // Differences and squares of such coordinates overflow int64; the distance must still be right.
        OptimizeCase{"OppositeEndsOfTheRange", {M(kMin, kMin), M(kMax, kMax), M(kMax - 6, kMax - 8), M(0, 0)},
                     {M(kMin, kMin), M(kMax, kMax), M(0, 0)}},
        OptimizeCase{"HugeOnOneAxisOnly", {M(0, kMin), M(0, kMax), M(3, kMax), M(0, 0)},
                     {M(0, kMin), M(0, kMax), M(0, 0)}}),
    CaseName());

// A continued recording: optimizing is refused from its start until its end has re-based the new events,
// including the moment after the stop cleared isRecording but before the re-basing took the lock; then the
// whole list, old and new events, is in time order and can be thinned.
TEST_F(EngineTest, OptimizeIsRefusedWhileARecordingIsOpen) {
    std::vector<UnifiedEvent> old;
    for (int i = 0; i < 20; ++i) old.push_back(MakeEvent(kEventMoveTo, 10.0 + i, i, 0));
    SetCurrentEvents(old);
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        BeginRecordingLocked(true);
    }
    for (int i = 0; i < 20; ++i) RecordEvent(MakeEvent(kEventMoveTo, 0.001 * i, 100 + i, 0));
    const std::vector<UnifiedEvent> recorded = CurrentEvents();
    EXPECT_FALSE(OptimizeMacro());
    EXPECT_EQ(CurrentEvents(), recorded);

    isRecording.store(false);  // the stop's first step
    EXPECT_FALSE(OptimizeMacro());
    EXPECT_EQ(CurrentEvents(), recorded);

    FinishRecording();
    EXPECT_TRUE(OptimizeMacro());
    const std::vector<UnifiedEvent> events = CurrentEvents();
    ASSERT_LT(events.size(), recorded.size());
    for (size_t i = 1; i < events.size(); ++i) EXPECT_GE(events[i].time, events[i - 1].time) << "event " << i;
    EXPECT_EQ(events.back().x, 119);
}

}  // namespace
