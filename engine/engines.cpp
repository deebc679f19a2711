// The auto clicker and key spammer threads. Neither decides when its tool runs: the signal processor switches
// isAutoClicking / isKeySpamming and wakes them; an engine clears its own flag only at its repeat limit (and
// the key spammer with an empty target list). No lock is held while injecting or waiting.
#include "engine/engines.h"

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>

#include "engine/os_calls.h"
#include "engine/pacing.h"
#include "engine/recorder.h"
#include "engine/signal_processor.h"
#include "engine/tool_keys.h"

namespace {

using Clock = std::chrono::steady_clock;

// A century of nanoseconds: far beyond any useful interval, yet far enough below the int64 limit that adding it
// to the steady clock's current reading cannot overflow.
constexpr double kMaxWaitNs = 100.0 * 365.25 * 24 * 3600 * 1e9;

bool TakeWakeOrStopped(WakeEvent& event) { return event.flag.exchange(false) || !g_AppRunning.load(); }

struct ButtonFlags {
    uint64_t press;
    uint64_t release;
};

constexpr ButtonFlags kAutoClickFlags[3] = {
    {kMouseLeftDown, kMouseLeftUp}, {kMouseRightDown, kMouseRightUp}, {kMouseMiddleDown, kMouseMiddleUp}};

Clock::duration IntervalDuration(double ms) {
    double ns = ms * 1e6;
    if (!(ns > 0)) ns = 0;  // also catches not-a-number
    if (ns > kMaxWaitNs) ns = kMaxWaitNs;
    return std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(static_cast<int64_t>(ns)));
}

constexpr std::chrono::milliseconds kDoubleClickPause{15};

// The second press of a double click lands 15 ms after the first release, on the tools' clock.
void PauseBetweenDoubleClicks() {
    ToolClock& clock = CurrentToolClock();
    clock.SleepUntil(clock.Now() + kDoubleClickPause);
}

// A running tool's action on its grid and the wait for its next slot.
// A wait that a wake-up ended early (a stop and a start before the thread went idle) makes the next action the
// first of a new grid, at once, as a fresh start would.
class ToolRun {
public:
    void Idle() { scheduled_ = false; }

    // `joinTime`: how close two of the actions may come before the desktop joins them, where the settings keep
    // them further apart (zero: keep the half-interval rule).
    template <class Action>
    void ActAndWait(WakeEvent& wake, double intervalMs, Clock::duration joinTime, Action action) {
        ToolClock& clock = CurrentToolClock();
        if (!scheduled_) grid_.Start(clock.Now());
        scheduled_ = true;
        action();
        const Clock::time_point next = grid_.Next(clock.Now(), IntervalDuration(intervalMs), joinTime);
        clock.WaitUntilOrWake(wake, next);
        if (clock.Now() < next) scheduled_ = false;
    }

private:
    ActionGrid grid_;
    bool scheduled_ = false;
};

// The desktop's double-click time where the clicker's settings leave at least that between the end of one click
// (the second one of a double click) and the next, else zero: a desktop joins only presses strictly within its
// time, so clicks exactly that far apart are separate and must stay so. Read at each click: the desktop's setting
// may change.
Clock::duration ClickJoinTime(double intervalMs, int32_t clickType) {
    // A setting beyond a minute is nonsense; IntervalDuration also turns a negative or not-a-number one into 0.
    const Clock::duration join = IntervalDuration(std::min(g_DoubleClickSeconds.load(), 60.0) * 1000.0);
    const Clock::duration length = clickType == 1 ? Clock::duration(kDoubleClickPause) : Clock::duration::zero();
    return IntervalDuration(intervalMs) - length >= join ? join : Clock::duration::zero();
}

// One tick's click; false when it was held back because it would have landed on one of the program's own
// windows (after Start the pointer rests on Stop): the run goes on, and the tick does not count towards its
// limit, so a set number of clicks is that many clicks made.
bool AutoClickTick() {
    const bool fixed = autoClickLocationMode.load() == 1;
    const int32_t fixedX = autoClickFixedX.load();
    const int32_t fixedY = autoClickFixedY.load();
    if (fixed) OsMoveMouseTo(fixedX, fixedY);
    const int32_t clickType = autoClickClickType.load();
    const int32_t button = autoClickerButtonIdx.load();
    if (button < 0 || button > 2) return true;  // an unknown button ticks and counts without clicking
    int x = 0;
    int y = 0;
    OsCursorPosition(x, y);
    // The fixed point, not the position read: the desktop may not have taken the move yet when it is read.
    if (OsIsOwnWindowAt(fixed ? fixedX : x, fixed ? fixedY : y)) {
        g_AutoClickHeldBack.store(true);
        return false;
    }
    g_AutoClickHeldBack.store(false);
    const int clicks = clickType == 1 ? 2 : 1;
    for (int n = 1; n <= clicks; ++n) {
        if (n == 2) PauseBetweenDoubleClicks();
        OsMouseButton(button, true, n);
        RecordToolClick(kAutoClickFlags[button].press, x, y);
        OsMouseButton(button, false, n);
        RecordToolClick(kAutoClickFlags[button].release, x, y);
    }
    return true;
}

// One tick's keys, all of them or none: with the keyboard focus on one of the program's own windows (after Start
// the button keeps it) they are held back and the tick does not count, like a held-back click.
bool KeySpamTick(const std::array<int32_t, kMaxKeySpamTargets>& targets, int32_t count, int32_t& position) {
    if (OsIsOwnWindowFocused()) {
        g_KeySpamHeldBack.store(true);
        return false;
    }
    g_KeySpamHeldBack.store(false);
    KeySpamTickKeys(targets.data(), count, keySpamChordMode.load(), position, [](int32_t vk, bool down) {
        OsKeyVk(vk, down);
        RecordToolKey(vk, down);
    });
    return true;
}

}  // namespace

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}

void UsePreciseTimerSlack() {
#if defined(__linux__)
    // The kernel may otherwise let a timed wait run up to 50 us late to batch wake-ups.
    (void)prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
#endif
}

void UseRealtimePriorityIfAllowed() {
#if defined(__linux__)
    // The lowest realtime priority is above every ordinary thread, so a busy machine no longer delays the tool by
    // whole scheduler slices, and below every realtime thread of the system (sound servers). Refused unless the
    // user granted realtime scheduling (an rtprio limit, CAP_SYS_NICE): then the thread stays as it is.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    (void)pthread_setschedparam(pthread_self(), SCHED_RR, &param);
#endif
}

void SleepUntilPrecisely(Clock::time_point deadline) {
    const auto early = deadline - kFinalApproach;
    if (Clock::now() < early) std::this_thread::sleep_until(early);
    while (Clock::now() < deadline) CpuRelax();
}

void WaitUntilOrWake(WakeEvent& event, Clock::time_point deadline) {
    const auto early = deadline - kFinalApproach;
    if (Clock::now() < early) {
        std::unique_lock<std::mutex> lock(event.mutex);
        while (Clock::now() < early) {
            if (TakeWakeOrStopped(event)) return;
            event.cv.wait_until(lock, early);
        }
        if (TakeWakeOrStopped(event)) return;
    }
    // NOTE: no sched_yield here: on a busy machine it hands the processor to a busy thread for a whole
    // scheduler slice, several milliseconds past the deadline.
    while (Clock::now() < deadline) {
        if (TakeWakeOrStopped(event)) return;
        CpuRelax();
    }
}

void WaitIntervalOrWake(WakeEvent& event, double ms) { WaitUntilOrWake(event, Clock::now() + IntervalDuration(ms)); }

double IntervalMilliseconds(int32_t hours, int32_t minutes, int32_t seconds, int32_t milliseconds) {
    const double ms = static_cast<double>(hours) * 3600000.0 + static_cast<double>(minutes) * 60000.0 +
                      static_cast<double>(seconds) * 1000.0 + static_cast<double>(milliseconds);
    if (ms < 1.0) return 1.0;
    // From 2^52 on every double is already whole.
    if (ms >= 4503599627370496.0) return ms;
    return std::ceil(ms);
}

int32_t CopyKeySpamTargets(std::array<int32_t, kMaxKeySpamTargets>& out) {
    int32_t count = keySpamTargetCount.load();
    if (count < 0) count = 0;
    if (count > kMaxKeySpamTargets) count = kMaxKeySpamTargets;
    for (int32_t i = 0; i < count; ++i) out[i] = keySpamTargets[i].load();
    return count;
}

void AutoClickerThread() {
    SetCurrentThreadName("BWC autoclicker");
    UsePreciseTimerSlack();
    UseRealtimePriorityIfAllowed();
    ToolRun run;  // a run's first click is made at once
    while (g_AppRunning.load()) {
        if (!isAutoClicking.load()) {
            currentClickCount.store(0);
            g_AutoClickHeldBack.store(false);
            run.Idle();
            IdleWait(g_AutoClickWake);
            continue;
        }
        if (autoClickRepeatMode.load() == 0 && currentClickCount.load() >= autoClickRepeatTimes.load()) {
            isAutoClicking.exchange(false);  // every click is already released
            continue;
        }
        const double ms = IntervalMilliseconds(autoClickIntervalHours.load(), autoClickIntervalMins.load(),
                                               autoClickIntervalSecs.load(), autoClickIntervalMs.load());
        run.ActAndWait(g_AutoClickWake, ms, ClickJoinTime(ms, autoClickClickType.load()), [] {
            if (AutoClickTick()) currentClickCount.fetch_add(1);
        });
    }
}

void KeySpammerThread() {
    SetCurrentThreadName("BWC key spammer");
    UsePreciseTimerSlack();
    UseRealtimePriorityIfAllowed();
    ToolRun run;
    int32_t position = 0;
    bool editorTold = false;  // whether the timeline editor has heard of this run
    std::array<int32_t, kMaxKeySpamTargets> targets{};
    while (g_AppRunning.load()) {
        if (!isKeySpamming.load()) {
            currentKeySpamCount.store(0);
            g_KeySpamHeldBack.store(false);
            run.Idle();
            IdleWait(g_KeySpamWake);
            editorTold = false;
            continue;
        }
        if (!editorTold) {
            NotifyTimelineAutomationState(true);
            editorTold = true;
            // The hand-shake may take half a second; a stop that came meanwhile must not get one more tick.
            if (!isKeySpamming.load()) continue;
        }
        if (KeySpamRunEnds(KeySpamRunLimit(keySpamRepeatMode.load(), keySpamRepeatTimes.load()),
                           currentKeySpamCount.load())) {
            isKeySpamming.exchange(false);
            ReleaseAllKeySpamTargets();
            continue;
        }
        const int32_t count = CopyKeySpamTargets(targets);
        if (count <= 0) {
            isKeySpamming.exchange(false);
            continue;
        }
        position = KeySpamStartPosition(position, count);
        const double ms = IntervalMilliseconds(keySpamIntervalHours.load(), keySpamIntervalMins.load(),
                                               keySpamIntervalSecs.load(), keySpamIntervalMs.load());
        run.ActAndWait(g_KeySpamWake, ms, Clock::duration::zero(), [&] {
            if (KeySpamTick(targets, count, position)) currentKeySpamCount.fetch_add(1);
        });
    }
}
