// The auto clicker and key spammer threads. Neither decides when its tool runs: the signal processor switches
// isAutoClicking / isKeySpamming and wakes them; an engine clears its own flag only at its repeat limit (and
// the key spammer with an empty target list). No lock is held while injecting or waiting.
#include "engine/engines.h"

#include <sched.h>

#include <chrono>
#include <cmath>

#include "engine/os_calls.h"
#include "engine/recorder.h"
#include "engine/signal_processor.h"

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

// The second press of a double click lands 15 ms after the first release: sleep most of it, yield the rest.
void PauseBetweenDoubleClicks() {
    const auto t0 = Clock::now();
    std::this_thread::sleep_until(t0 + std::chrono::milliseconds(13));
    while (Clock::now() < t0 + std::chrono::milliseconds(15)) sched_yield();
}

void AutoClickTick() {
    if (autoClickLocationMode.load() == 1) OsMoveMouseTo(autoClickFixedX.load(), autoClickFixedY.load());
    const int32_t clickType = autoClickClickType.load();
    const int32_t button = autoClickerButtonIdx.load();
    if (button < 0 || button > 2) return;  // an unknown button ticks and counts without clicking
    int x = 0;
    int y = 0;
    OsCursorPosition(x, y);
    const int clicks = clickType == 1 ? 2 : 1;
    for (int n = 1; n <= clicks; ++n) {
        if (n == 2) PauseBetweenDoubleClicks();
        OsMouseButton(button, true, n);
        RecordToolClick(kAutoClickFlags[button].press, x, y);
        OsMouseButton(button, false, n);
        RecordToolClick(kAutoClickFlags[button].release, x, y);
    }
}

void KeySpamTick(const std::array<int32_t, kMaxKeySpamTargets>& targets, int32_t count, int32_t& position) {
    if (keySpamChordMode.load()) {
        for (int32_t i = 0; i < count; ++i) {
            OsKeyVk(targets[i], true);
            RecordToolKey(targets[i], true);
        }
        for (int32_t i = 0; i < count; ++i) {
            OsKeyVk(targets[i], false);
            RecordToolKey(targets[i], false);
        }
        return;
    }
    const int32_t code = targets[position];
    OsKeyVk(code, true);
    RecordToolKey(code, true);
    OsKeyVk(code, false);
    RecordToolKey(code, false);
    position = (position + 1) % count;
}

}  // namespace

void WaitIntervalOrWake(WakeEvent& event, double ms) {
    double ns = ms * 1e6;
    if (!(ns > 0)) ns = 0;  // also catches not-a-number
    if (ns > kMaxWaitNs) ns = kMaxWaitNs;
    const auto deadline = Clock::now() + std::chrono::nanoseconds(static_cast<int64_t>(ns));
    const auto early = deadline - std::chrono::microseconds(500);
    if (Clock::now() < early) {
        std::unique_lock<std::mutex> lock(event.mutex);
        while (Clock::now() < early) {
            if (TakeWakeOrStopped(event)) return;
            event.cv.wait_until(lock, early);
        }
        if (TakeWakeOrStopped(event)) return;
    }
    while (Clock::now() < deadline) {
        if (TakeWakeOrStopped(event)) return;
        sched_yield();
    }
}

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
    while (g_AppRunning.load()) {
        if (!isAutoClicking.load()) {
            currentClickCount.store(0);
            IdleWait(g_AutoClickWake);
            continue;
        }
        if (autoClickRepeatMode.load() == 0 && currentClickCount.load() >= autoClickRepeatTimes.load()) {
            isAutoClicking.exchange(false);  // every click is already released
            continue;
        }
        AutoClickTick();
        currentClickCount.fetch_add(1);
        WaitIntervalOrWake(g_AutoClickWake,
                           IntervalMilliseconds(autoClickIntervalHours.load(), autoClickIntervalMins.load(),
                                                autoClickIntervalSecs.load(), autoClickIntervalMs.load()));
    }
}

void KeySpammerThread() {
    SetCurrentThreadName("BWC key spammer");
    int32_t position = 0;
    bool editorTold = false;  // whether the timeline editor has heard of this run
    std::array<int32_t, kMaxKeySpamTargets> targets{};
    while (g_AppRunning.load()) {
        if (!isKeySpamming.load()) {
            currentKeySpamCount.store(0);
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
        if (keySpamRepeatMode.load() == 0 && currentKeySpamCount.load() >= keySpamRepeatTimes.load()) {
            isKeySpamming.exchange(false);
            ReleaseAllKeySpamTargets();
            continue;
        }
        const int32_t count = CopyKeySpamTargets(targets);
        if (count <= 0) {
            isKeySpamming.exchange(false);
            continue;
        }
        if (position >= count) position = 0;
        KeySpamTick(targets, count, position);
        currentKeySpamCount.fetch_add(1);
        WaitIntervalOrWake(g_KeySpamWake,
                           IntervalMilliseconds(keySpamIntervalHours.load(), keySpamIntervalMins.load(),
                                                keySpamIntervalSecs.load(), keySpamIntervalMs.load()));
    }
}
