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
// An action may need a preparation whose time varies (the clicker's pointer query, an X round trip that a sleeping
// display server or a busy machine stretches): it is made shortly before the slot, so that the action itself lands
// on the slot. Made after the slot instead, its time was added to every gap wherever the desktop's double-click time
// keeps the clicks from catching up.
class ToolRun {
public:
    void Idle() { scheduled_ = false; }

    // Called before each action; false when the tool is off. Wake-ups raised before a run begins (the start that
    // began it, seen by a thread that had not gone idle yet; a stop and a start that replaced the last run) are
    // spent: left pending they would cut the run's first pause short, and its second action would follow the first
    // at once, two clicks a desktop joins into a double click. A stop raised later clears the tool's flag before
    // it wakes, so the check after the spending still sees it.
    template <class Flag>
    bool On(WakeEvent& wake, const Flag& on) {
        if (!scheduled_) wake.flag.exchange(false);
        return on.load();
    }

    // `joinTime`: how close two of the actions may come before the desktop joins them, where the settings keep
    // them further apart (zero: keep the half-interval rule).
    template <class Prepare, class Action>
    void ActAndWait(WakeEvent& wake, double intervalMs, Clock::duration joinTime, Prepare prepare, Action action) {
        ToolClock& clock = CurrentToolClock();
        const Clock::time_point prepareStart = clock.Now();
        auto prepared = prepare();
        const Clock::duration took = clock.Now() - prepareStart;
        if (scheduled_) {
            // The rest of the pause, spun: it is as long as the preparation was, about, and a sleep this short may
            // end later than the slot. A wake-up in it (a stop) ends the run before its action.
            clock.WaitUntilOrWake(wake, slot_, Clock::time_point::min());
            if (clock.Now() < slot_) {
                scheduled_ = false;
                return;
            }
        } else {
            grid_.Start(clock.Now());
            scheduled_ = true;
        }
        action(prepared);
        const Clock::duration interval = IntervalDuration(intervalMs);
        slot_ = grid_.Next(clock.Now(), interval, joinTime);
        // Twice the last preparation, or what is left of a longer one before; never more than kPrepareLead (the
        // pointer is read that much before the click) nor a quarter of the interval.
        lead_ = std::min({std::max(2 * took, lead_ * 3 / 4), Clock::duration(kPrepareLead), interval / 4});
        // A lead longer than a bare wait's final spin is slept through: the preparation starts whenever this wait
        // ends, and the spin to the slot follows it.
        const Clock::time_point prepareAt = slot_ - lead_;
        clock.WaitUntilOrWake(wake, prepareAt, std::min(prepareAt, slot_ - kFinalApproach));
        if (clock.Now() < prepareAt) scheduled_ = false;
    }

private:
    static constexpr std::chrono::milliseconds kPrepareLead{1};
    ActionGrid grid_;
    Clock::time_point slot_{};
    Clock::duration lead_{};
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

// Where a tick's click goes, learnt before its slot: the pointer moved to the fixed point first, then read.
struct ClickAim {
    int32_t button = -1;  // as set; any but 0, 1 and 2 clicks nothing
    int x = 0;            // the position read, which the recording notes
    int y = 0;
    int32_t lookX = 0;  // the point the own-window look judges: the fixed point itself where there is one, since the
    int32_t lookY = 0;  // desktop may not have taken the move yet when the position is read
};

ClickAim AimClick() {
    ClickAim aim;
    const bool fixed = autoClickLocationMode.load() == 1;
    const int32_t fixedX = autoClickFixedX.load();
    const int32_t fixedY = autoClickFixedY.load();
    if (fixed) OsMoveMouseTo(fixedX, fixedY);
    aim.button = autoClickerButtonIdx.load();
    if (aim.button < 0 || aim.button > 2) return aim;
    OsCursorPosition(aim.x, aim.y);
    aim.lookX = fixed ? fixedX : aim.x;
    aim.lookY = fixed ? fixedY : aim.y;
    return aim;
}

// One tick's click; false when it was held back because it would have landed on one of the program's own
// windows (after Start the pointer rests on Stop): the run goes on, and the tick does not count towards its
// limit, so a set number of clicks is that many clicks made. The look is made at the slot, from events kept
// current, so it takes no time from the click.
bool AutoClickTick(const ClickAim& aim) {
    const int32_t button = aim.button;
    if (button < 0 || button > 2) return true;  // an unknown button ticks and counts without clicking
    if (OsIsOwnWindowAt(aim.lookX, aim.lookY)) {
        g_AutoClickHeldBack.store(true);
        return false;
    }
    g_AutoClickHeldBack.store(false);
    const int clicks = autoClickClickType.load() == 1 ? 2 : 1;
    for (int n = 1; n <= clicks; ++n) {
        if (n == 2) PauseBetweenDoubleClicks();
        OsMouseButton(button, true, n);
        RecordToolClick(kAutoClickFlags[button].press, aim.x, aim.y);
        OsMouseButton(button, false, n);
        RecordToolClick(kAutoClickFlags[button].release, aim.x, aim.y);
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
    WaitUntilOrWake(event, deadline, deadline - kFinalApproach);
}

void WaitUntilOrWake(WakeEvent& event, Clock::time_point deadline, Clock::time_point spinFrom) {
    const auto early = std::min(spinFrom, deadline);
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
        if (!run.On(g_AutoClickWake, isAutoClicking)) {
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
        run.ActAndWait(g_AutoClickWake, ms, ClickJoinTime(ms, autoClickClickType.load()), AimClick,
                       [](const ClickAim& aim) {
                           if (AutoClickTick(aim)) currentClickCount.fetch_add(1);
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
        if (!run.On(g_KeySpamWake, isKeySpamming)) {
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
            if (!run.On(g_KeySpamWake, isKeySpamming)) continue;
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
        // The keys need nothing before their slot: whether one of our windows has the focus is kept from events.
        run.ActAndWait(g_KeySpamWake, ms, Clock::duration::zero(), [] { return 0; }, [&](int) {
            if (KeySpamTick(targets, count, position)) currentKeySpamCount.fetch_add(1);
        });
    }
}
