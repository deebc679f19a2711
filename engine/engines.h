// The auto clicker and key spammer engines, each on its own thread, and the deadline wait they share with the
// player.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "engine/state.h"

// The last stretch before a deadline, spent spinning with the processor's pause instruction instead of
// sleeping: a timed sleep may end tens of microseconds late, while a spin this short is not preempted. It
// never yields: on a busy machine sched_yield gives the processor to a busy thread for a whole slice.
inline constexpr std::chrono::microseconds kFinalApproach{100};

// Sleeps until the deadline (steady clock), the event is woken, or g_AppRunning is false. The coarse part sleeps
// on the condition variable, which a stop wakes at once, until kFinalApproach before the deadline.
void WaitUntilOrWake(WakeEvent& event, std::chrono::steady_clock::time_point deadline);
// The same wait, spinning from `spinFrom` on (at or past the deadline: no spin; before now: a spin alone).
void WaitUntilOrWake(WakeEvent& event, std::chrono::steady_clock::time_point deadline,
                     std::chrono::steady_clock::time_point spinFrom);
// The same wait for ms milliseconds from now. Intervals too long for a 64-bit nanosecond count are clamped to
// about a century rather than wrapping into the past; zero, negative and not-a-number intervals end the wait at
// once.
void WaitIntervalOrWake(WakeEvent& event, double ms);
// Sleeps until the deadline with the same final approach, for waits nothing interrupts (the double click).
void SleepUntilPrecisely(std::chrono::steady_clock::time_point deadline);
// Lowers the calling thread's timer slack for the waits above; called by each timing thread at its start.
void UsePreciseTimerSlack();
// Asks for round-robin realtime scheduling at the lowest realtime priority for the calling thread, and keeps the
// ordinary scheduling without a word when the system refuses it. Called by the auto clicker and key spammer.
void UseRealtimePriorityIfAllowed();
void CpuRelax();
// The pause after each action, in whole milliseconds (at least 1), from four interval parts.
double IntervalMilliseconds(int32_t hours, int32_t minutes, int32_t seconds, int32_t milliseconds);
void AutoClickerThread();  // "BWC autoclicker"
void KeySpammerThread();   // "BWC key spammer"

// Copies the live key-spam target list (count first, then that many elements) and returns the count, 0..256.
// Every user of the list works on such a copy, so a press and its release always name the same key even
// while the page edits the list.
int32_t CopyKeySpamTargets(std::array<int32_t, kMaxKeySpamTargets>& out);
