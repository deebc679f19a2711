// The auto clicker and key spammer engines, each on its own thread, and the deadline wait they share with the
// player.
#pragma once

#include "engine/state.h"

// Sleeps until ms milliseconds have passed, the event is woken, or g_AppRunning is false. The coarse part
// sleeps on the condition variable until 0.5 ms before the deadline; the rest yields, for sub-ms accuracy.
void WaitIntervalOrWake(WakeEvent& event, double ms);
// The pause after each action, in whole milliseconds (at least 1), from four interval parts.
double IntervalMilliseconds(int32_t hours, int32_t minutes, int32_t seconds, int32_t milliseconds);
void AutoClickerThread();  // "BWC autoclicker"
void KeySpammerThread();   // "BWC key spammer"
