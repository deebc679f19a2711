// The auto clicker and key spammer engines, each on its own thread, and the deadline wait they share with the
// player.
#pragma once

#include <array>
#include <cstdint>

#include "engine/state.h"

// Sleeps until ms milliseconds have passed, the event is woken, or g_AppRunning is false. The coarse part
// sleeps on the condition variable until 0.5 ms before the deadline; the rest yields, for sub-ms accuracy.
// Intervals too long for a 64-bit nanosecond count are clamped to about a century rather than wrapping into
// the past; zero, negative and not-a-number intervals end the wait at once.
void WaitIntervalOrWake(WakeEvent& event, double ms);
// The pause after each action, in whole milliseconds (at least 1), from four interval parts.
double IntervalMilliseconds(int32_t hours, int32_t minutes, int32_t seconds, int32_t milliseconds);
void AutoClickerThread();  // "BWC autoclicker"
void KeySpammerThread();   // "BWC key spammer"

// Copies the live key-spam target list (count first, then that many elements) and returns the count, 0..256.
// Every user of the list works on such a copy, so a press and its release always name the same key even
// while the page edits the list.
int32_t CopyKeySpamTargets(std::array<int32_t, kMaxKeySpamTargets>& out);
