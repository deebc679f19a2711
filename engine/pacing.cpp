#include "engine/pacing.h"

#include <algorithm>
#include <atomic>

#include "engine/engines.h"

namespace {

class SteadyToolClock final : public ToolClock {
public:
    Clock::time_point Now() override { return Clock::now(); }
    void WaitUntilOrWake(WakeEvent& event, Clock::time_point deadline, Clock::time_point spinFrom) override {
        ::WaitUntilOrWake(event, deadline, spinFrom);
    }
    void SleepUntil(Clock::time_point deadline) override { SleepUntilPrecisely(deadline); }
};

SteadyToolClock g_SteadyToolClock;
std::atomic<ToolClock*> g_ToolClock{nullptr};

}  // namespace

ToolClock& CurrentToolClock() {
    ToolClock* clock = g_ToolClock.load();
    return clock ? *clock : g_SteadyToolClock;
}

void SetToolClock(ToolClock* clock) { g_ToolClock.store(clock); }

ActionGrid::Clock::time_point ActionGrid::Next(Clock::time_point ended, Clock::duration interval,
                                               Clock::duration joinTime) {
    if (interval <= Clock::duration::zero()) interval = Clock::duration(1);
    due_ += interval;
    if (joinTime > Clock::duration::zero()) {
        // Slots whose time came before the action ended are dropped: nothing is made up. The first slot still
        // ahead is kept even when it comes too close to that action; it waits only until the join time has
        // passed. Pushing it a whole interval on instead dropped a slot for every click a millisecond late.
        if (due_ <= ended) due_ += ((ended - due_) / interval + 1) * interval;
        return std::max(due_, ended + std::max(joinTime, interval / 2));
    }
    const Clock::duration limit =
        std::max<Clock::duration>(2 * interval, std::chrono::duration_cast<Clock::duration>(kMakeUpLimit));
    const Clock::duration debt = ended - due_;
    if (debt > limit) {
        // Whole slots, so the tool stays on its grid: the first slot no more than `limit` behind `ended`.
        due_ += ((debt - limit + interval - Clock::duration(1)) / interval) * interval;
    }
    return std::max(due_, ended + interval / 2);
}
