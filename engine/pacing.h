// When a running tool acts next, and the clock it reads and waits on. Used by the auto clicker and key spammer
// threads (engines.cpp), each with a grid of its own; the clock is process-wide and swapped only by tests.
// A tool used to restart its schedule from "now" after a stall and to catch up one missed slot at once: both put
// two actions back to back, which every desktop reads as a double click or a doubled key.
#pragma once

#include <chrono>

#include "engine/state.h"

// The clock of the auto clicker and key spammer: the steady clock with the deadline waits of engines.h. Tests put
// a virtual clock in its place (tests/fakes), so a stall lands at an exact time whatever the machine is doing.
class ToolClock {
public:
    using Clock = std::chrono::steady_clock;
    virtual ~ToolClock() = default;
    virtual Clock::time_point Now() = 0;
    // Until the deadline, a wake-up of the event or shutdown, as WaitUntilOrWake, spinning from `spinFrom` on.
    virtual void WaitUntilOrWake(WakeEvent& event, Clock::time_point deadline, Clock::time_point spinFrom) = 0;
    // Until the deadline; nothing interrupts it.
    virtual void SleepUntil(Clock::time_point deadline) = 0;
};

ToolClock& CurrentToolClock();
// Puts a clock in place of the real one (nullptr restores it). Only while no engine thread runs.
void SetToolClock(ToolClock* clock);

// A debt of missed slots up to this much (or two intervals, when that is more) is made up; beyond it, dropped.
inline constexpr std::chrono::milliseconds kMakeUpLimit{20};

// The schedule of one run of a tool. Slot k is due at the run's start plus k intervals. The tool acts at a slot's
// due time, and never within half an interval of the end of its previous action: a tool that fell behind (a
// stall, a busy machine) makes up the slots it missed at half-interval spacing and so returns to its grid,
// dropping only the slots that lie more than max(2 intervals, kMakeUpLimit) behind.
// A desktop joins two clicks on one spot strictly within its double-click time into a double click. Given that
// join time (the caller gives it only where the gap its settings leave between two actions is not shorter, so
// that the user asked for separate clicks), a late tool makes nothing up: it drops the slots whose time came
// before its previous action ended, and acts on the next one, or, when that comes within the join time (or half
// an interval, when that is more) of the previous action, as soon as that time has passed. The grid stays, so a
// tool a little late returns to it. Shorter gaps are joined on schedule anyway and keep the half-interval rule.
class ActionGrid {
public:
    using Clock = std::chrono::steady_clock;
    // The run's first action is made at `now`, on slot 0.
    void Start(Clock::time_point now) { due_ = now; }
    // The earliest time for the next action, after the one on the current slot ended at `ended`. An interval that
    // changed applies from the slot just made. `joinTime` is zero for actions that are to keep the half-interval
    // rule.
    Clock::time_point Next(Clock::time_point ended, Clock::duration interval,
                           Clock::duration joinTime = Clock::duration::zero());

private:
    Clock::time_point due_{};  // the due time of the slot last acted on
};
