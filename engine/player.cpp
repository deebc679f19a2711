// The player thread: replays a private copy of the current profile's events against the steady clock, gliding
// the pointer between absolute positions, looping with a pause when asked. The signal processor starts and
// stops it; the player clears isPlaying itself only when a run ends by itself or the profile is empty.
// profileMutex is held only for the copy; nothing is held while waiting or injecting.
#include "engine/player.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <mutex>
#include <map>
#include <set>
#include <thread>
#include <vector>

#include "engine/engines.h"
#include "engine/os_calls.h"
#include "engine/signal_processor.h"
#include "engine/state.h"
#include "engine/tool_keys.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kApproachSeconds = std::chrono::duration<double>(kFinalApproach).count();

// Orders the signal processor's accepted start against the player's end-of-run clearing. A leaf lock: held
// only for the two flag writes, never while calling out.
std::mutex g_RunStateMutex;
std::atomic<uint64_t> g_RunGeneration{0};

// Desktop coordinates reach the injection calls as 32-bit values; huge values from a macro are pinned to the
// edge rather than wrapped.
int64_t Clamp32(int64_t v) {
    if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    return v;
}

// A speed of zero, below zero or not a number would give infinite, negative or undefined event times; such a
// speed (possible only from a hand-edited file) plays at normal speed.
double EffectiveSpeed() {
    const double speed = fPlaybackSpeed.load();
    if (!std::isfinite(speed) || speed <= 0) return 1.0;
    return speed;
}

bool RunWanted(uint64_t generation) {
    return g_AppRunning.load() && isPlaying.load() && g_RunGeneration.load() == generation;
}

// Clears isPlaying for a run that ended by itself, unless a start was accepted since the run began.
bool FinishRunIfCurrent(uint64_t generation) {
    std::lock_guard<std::mutex> lock(g_RunStateMutex);
    if (g_RunGeneration.load() != generation) return false;
    return isPlaying.exchange(false);
}

// One account of the keys the run has pressed and not yet released, so that whatever way the run ends nothing
// stays held down; and of the buttons. A key is never held back on its own: the keys after it would go out
// without it (a Ctrl that does not reach the other program turns Ctrl+S into typing). While one of the program's
// windows has the keyboard focus the run waits at the press instead (WaitForForeignFocus); meanwhile the device
// holds none of the run's keys, so nothing types or repeats into our window and the person's own keys there are
// plain. Once the focus is elsewhere the modifiers come back first, then the key, and the run goes on. A click
// that would land on one of our windows is held back with its release: a click is whole on its own. A release
// whose press went out always goes out, wherever it lands; a release with no press in this run (a macro that
// begins halfway through a press) goes out as it always did.
class HeldInput {
public:
    HeldInput() = default;
    HeldInput(const HeldInput&) = delete;
    HeldInput& operator=(const HeldInput&) = delete;
    ~HeldInput() { ReleaseAll(); }

    void Key(int32_t vk, bool down) {
        if (down) {
            keys_[vk] = true;
        } else {
            const auto it = keys_.find(vk);
            if (it != keys_.end()) {
                const bool onDevice = it->second;
                keys_.erase(it);
                if (!onDevice) return;  // let go of when the run began to wait
            }
        }
        OsKeyVk(vk, down);
    }

    // Before the run waits for the focus to leave our windows: the device lets go of every key of the run.
    void LetGoForWait() {
        for (auto& [vk, onDevice] : keys_) {
            if (!onDevice) continue;
            OsKeyVk(vk, false);
            onDevice = false;
        }
    }

    // The focus is elsewhere again: the modifiers the run still holds are pressed again, so the key the run
    // waited at goes out with them. Other keys are not pressed twice; their releases are spent.
    void PressModifiersAgain() {
        for (auto& [vk, onDevice] : keys_) {
            if (onDevice || OsKeyUse(vk) != KeyUse::Modifier) continue;
            OsKeyVk(vk, true);
            onDevice = true;
        }
    }

    // Follows OsMouseFlags: each bit in this order, 0x80 presses nothing. The point is where the presses land.
    void Flags(uint64_t flags, int x, int y) {
        uint64_t send = flags;
        bool ownAsked = false;
        bool own = false;
        for (int b = 0; b < 3; ++b) {
            const ButtonBits& bits = kButtons[b];
            if (flags & bits.down) {
                if (!ownAsked) {
                    own = OsIsOwnWindowAt(x, y);
                    ownAsked = true;
                }
                g_PlaybackHeldBack.store(own);
                heldBackButton_[b] = own;
                if (own) {
                    send &= ~bits.down;
                } else {
                    buttonDown_[b] = true;
                }
            }
            if (flags & bits.up) {
                if (buttonDown_[b]) {
                    buttonDown_[b] = false;
                    heldBackButton_[b] = false;
                } else if (heldBackButton_[b]) {
                    heldBackButton_[b] = false;
                    send &= ~bits.up;
                }
            }
        }
        if (send != 0) OsMouseFlags(send);
    }

    void ReleaseAll() {
        std::set<int32_t> onDevice;
        for (const auto& [vk, held] : keys_) {
            if (held) onDevice.insert(vk);
        }
        PlayerReleaseKeys(onDevice, [](int32_t vk, bool down) { OsKeyVk(vk, down); });
        keys_.clear();
        for (int b = 0; b < 3; ++b) {
            if (buttonDown_[b]) OsMouseFlags(kButtons[b].up);
            buttonDown_[b] = false;
            heldBackButton_[b] = false;
        }
        g_PlaybackHeldBack.store(false);
        g_PlaybackWaitKey.store(0);
    }

private:
    struct ButtonBits {
        uint64_t down;
        uint64_t up;
    };
    static constexpr ButtonBits kButtons[3] = {
        {kMouseLeftDown, kMouseLeftUp}, {kMouseRightDown, kMouseRightUp}, {kMouseMiddleDown, kMouseMiddleUp}};
    std::map<int32_t, bool> keys_;  // pressed by the run and not yet released: whether the device holds it now
    bool buttonDown_[3] = {false, false, false};
    bool heldBackButton_[3] = {false, false, false};
};

// The run is about to press `vk`. While one of the program's windows has the keyboard focus it waits there (the
// page says for which key) until the focus is elsewhere or the run is no longer wanted; returns how long it
// waited, which the run's clock leaves out. A change of our windows' focus wakes the player.
Clock::duration WaitForForeignFocus(int32_t vk, uint64_t generation, HeldInput& held) {
    if (!OsIsOwnWindowFocused()) return Clock::duration::zero();
    const auto began = Clock::now();
    held.LetGoForWait();
    g_PlaybackWaitKey.store(vk);
    g_PlaybackHeldBack.store(true);
    AnnounceStatusChange();
    while (RunWanted(generation) && OsIsOwnWindowFocused()) {
        // NOTE: a panel process that ends while it has the focus sends no word that it lost it; its note stops
        // counting once the process is gone, which only a fresh look sees.
        WaitUntilOrWake(g_PlaybackWake, Clock::now() + std::chrono::seconds(1));
    }
    g_PlaybackWaitKey.store(0);
    g_PlaybackHeldBack.store(false);
    AnnounceStatusChange();
    if (RunWanted(generation)) held.PressModifiersAgain();
    return Clock::now() - began;
}

struct Point {
    int64_t x;
    int64_t y;
};

void Execute(const UnifiedEvent& e, Point& previous, Point& lastSent, HeldInput& held) {
    const Point p{Clamp32(e.x), Clamp32(e.y)};
    switch (e.type) {
        case kEventMoveTo:
            OsMoveMouseTo(static_cast<int>(p.x), static_cast<int>(p.y));
            previous = p;
            lastSent = p;
            break;
        case kEventMoveBy: OsMoveMouseBy(static_cast<int>(p.x), static_cast<int>(p.y)); break;
        case kEventButton:
            OsMoveMouseTo(static_cast<int>(p.x), static_cast<int>(p.y));
            held.Flags(e.flags, static_cast<int>(p.x), static_cast<int>(p.y));
            previous = p;
            break;
        case kEventKey:
            held.Key(e.vk, e.down);
            break;
        case kEventScroll: OsScroll(e.wheel); break;
        case kEventTool:
            if (e.vk == 1) {
                (e.down ? triggerAutoClickStart : triggerAutoClickStop).store(true);
                WakeSignalProcessor();
            } else if (e.vk == 2) {
                (e.down ? triggerKeySpamStart : triggerKeySpamStop).store(true);
                WakeSignalProcessor();
            }
            break;
        default: break;
    }
}

// Plays the copy once; returns when the events are exhausted or the run is no longer wanted.
void PlayRun(const std::vector<UnifiedEvent>& events, uint64_t generation, HeldInput& held) {
    Point previous{0, 0};
    Point lastSent{-1, -1};
    bool haveStart = false;
    for (const UnifiedEvent& e : events) {
        if (e.type == kEventMoveTo || e.type == kEventButton) {
            previous = lastSent = Point{Clamp32(e.x), Clamp32(e.y)};
            OsMoveMouseTo(static_cast<int>(previous.x), static_cast<int>(previous.y));
            haveStart = true;
            break;
        }
    }
    if (!haveStart) {
        int cx = 0;
        int cy = 0;
        OsCursorPosition(cx, cy);
        previous = Point{cx, cy};
    }

    auto runStart = Clock::now();  // moved on by the time the run waited for the focus
    double previousTarget = 0;
    for (const UnifiedEvent& e : events) {
        if (!RunWanted(generation)) return;
        const double target = PlayTimeAfter(previousTarget, e.time / EffectiveSpeed());
        while (RunWanted(generation)) {
            const auto now = Clock::now();
            const double elapsed = std::chrono::duration<double>(now - runStart).count();
            if (elapsed >= target) break;
            if (e.type == kEventMoveTo && target > previousTarget) {
                double fraction = (elapsed - previousTarget) / (target - previousTarget);
                fraction = fraction < 0 ? 0 : (fraction > 1 ? 1 : fraction);
                // Both ends lie in the 32-bit range, so the differences and products cannot overflow.
                const Point to{Clamp32(e.x), Clamp32(e.y)};
                const Point at{previous.x + static_cast<int64_t>(static_cast<double>(to.x - previous.x) * fraction),
                               previous.y + static_cast<int64_t>(static_cast<double>(to.y - previous.y) * fraction)};
                if (at.x != lastSent.x || at.y != lastSent.y) {
                    OsMoveMouseTo(static_cast<int>(at.x), static_cast<int>(at.y));
                    lastSent = at;
                }
            }
            // Sleep in steps of at most 1 ms (the interpolated moves follow the clock) until the final approach,
            // which spins briefly: a longer spin would be preempted on a busy machine.
            const double remaining = target - elapsed;
            if (remaining > kApproachSeconds) {
                const double step = std::min(0.001, remaining - kApproachSeconds);
                std::this_thread::sleep_until(
                    now + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(step)));
            } else {
                CpuRelax();
            }
        }
        if (!RunWanted(generation)) return;
        if (e.type == kEventKey && e.down) {
            runStart += WaitForForeignFocus(e.vk, generation, held);
            if (!RunWanted(generation)) return;
        }
        Execute(e, previous, lastSent, held);
        previousTarget = target;
    }
}

}  // namespace

bool AcceptPlaybackStart() {
    std::lock_guard<std::mutex> lock(g_RunStateMutex);
    if (isPlaying.load()) return false;
    g_RunGeneration.fetch_add(1);
    isPlaying.store(true);
    return true;
}

void PlaybackThread() {
    SetCurrentThreadName("BWC playback");
    UsePreciseTimerSlack();
    while (g_AppRunning.load()) {
        if (!isPlaying.load()) {
            IdleWait(g_PlaybackWake);
            continue;
        }
        // Wake-ups raised before this run began (the start that began it, a stop and start that replaced the
        // previous run) are spent; left pending they would cut this run's loop pause short. A stop raised
        // later clears isPlaying before it wakes, so RunWanted still sees it.
        g_PlaybackWake.flag.exchange(false);
        const uint64_t generation = g_RunGeneration.load();
        std::vector<UnifiedEvent> events;
        PrepareEventsCopy(events, CurrentProfileEventCount());
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            const auto& list = profiles[static_cast<size_t>(currentProfileIdx)].events;
            events.assign(list.begin(), list.end());
        }
        if (events.empty()) {
            FinishRunIfCurrent(generation);
            continue;
        }
        NotifyTimelineAutomationState(true);
        // The hand-shake may take half a second; a stop that came meanwhile must not inject anything.
        if (!RunWanted(generation)) continue;
        {
            HeldInput held;
            PlayRun(events, generation, held);
        }  // releases whatever the run left pressed, however it ended
        if (!RunWanted(generation)) continue;  // stopped, restarted or shutting down
        if (bLoopSequence.load()) {
            // Only a stop, a restart or the shutdown ends the pause early. A wake that changed nothing (the
            // start's own, when the starting thread raised it after this run had begun) is spent and the pause
            // goes on: the run's sleeps do not take wakes, so one left pending would cut the pause to nothing.
            const auto until = Clock::now() + std::chrono::milliseconds(std::max(0, iLoopIntervalMs.load()));
            while (RunWanted(generation) && Clock::now() < until) WaitUntilOrWake(g_PlaybackWake, until);
            continue;
        }
        if (FinishRunIfCurrent(generation) && g_StopToolsWithMacro.load()) {
            StopToolsIfEnabled();
            WakeSignalProcessor();
        }
    }
}
