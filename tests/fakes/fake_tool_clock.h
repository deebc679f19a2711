#pragma once
// A virtual clock for the auto clicker and key spammer (engine/pacing.h). Time moves only when an engine waits
// or sleeps (to its deadline, at once) or a test advances it, so a stall injected from a call hook lands at an
// exact time and an engine's actions take no time at all, however busy the machine is. Install it with
// ScopedToolClock before the engine threads start.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "engine/pacing.h"
#include "engine/state.h"

class FakeToolClock final : public ToolClock {
public:
    Clock::time_point Now() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return now_;
    }
    // As the real wait: a pending wake-up or shutdown ends it at once (the wake-up consumed), else it lasts until
    // the deadline.
    void WaitUntilOrWake(WakeEvent& event, Clock::time_point deadline, Clock::time_point) override {
        if (event.flag.exchange(false) || !g_AppRunning.load()) return;
        SleepUntil(deadline);
    }
    void SleepUntil(Clock::time_point deadline) override {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ = std::max(now_, deadline);
    }
    void Advance(Clock::duration d) {
        std::lock_guard<std::mutex> lock(mutex_);
        now_ += d;
    }

private:
    std::mutex mutex_;
    Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
};

class ScopedToolClock {
public:
    explicit ScopedToolClock(ToolClock& clock) { SetToolClock(&clock); }
    ~ScopedToolClock() { SetToolClock(nullptr); }
    ScopedToolClock(const ScopedToolClock&) = delete;
    ScopedToolClock& operator=(const ScopedToolClock&) = delete;
};
