// What the key spammer and the player send, written once: the engines send by it, and the safety scan of an
// imported macro judges by it, so the scan cannot assume a different tick, run end or event time from the one
// the desktop gets. Pure functions; the sink is called in the order the keys are sent.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

// One tick of the key spammer. As a chord: every target down in list order, then every one up in the same order.
// In turn: the target at `position` down and up, and `position` moves on round the list.
template <class Sink>
void KeySpamTickKeys(const int32_t* targets, int32_t count, bool chord, int32_t& position, Sink&& sink) {
    if (count <= 0) return;
    if (chord) {
        for (int32_t i = 0; i < count; ++i) sink(targets[i], true);
        for (int32_t i = 0; i < count; ++i) sink(targets[i], false);
        return;
    }
    const int32_t code = targets[position];
    sink(code, true);
    sink(code, false);
    position = (position + 1) % count;
}

// The ticks a run makes before it ends by itself: repeat mode 0 stops after `repeatTimes` (at once, before any
// tick, when that is 0 or less); any other mode runs until it is stopped, -1.
inline int64_t KeySpamRunLimit(int32_t repeatMode, int64_t repeatTimes) {
    return repeatMode == 0 ? std::max<int64_t>(0, repeatTimes) : -1;
}

// Whether a run that has made `ticks` ends instead of making the next.
inline bool KeySpamRunEnds(int64_t limit, int64_t ticks) {
    return limit >= 0 && ticks >= limit;
}

// A run's end, by a stop or at its limit, lets go of every target in list order, whether or not a tick of this
// run pressed it: a key of the same code that something else holds is let go of too.
template <class Sink>
void KeySpamRunEndKeys(const int32_t* targets, int32_t count, Sink&& sink) {
    for (int32_t i = 0; i < count; ++i) sink(targets[i], false);
}

// The target a run's first tick presses in turn: where the previous run left off, carried over, or the first
// when the list has become shorter since.
inline int32_t KeySpamStartPosition(int32_t position, int32_t count) {
    return position >= count ? 0 : position;
}

// The player lets go of what a pass or a run left pressed: every key it holds, in ascending code order.
template <class Keys, class Sink>
void PlayerReleaseKeys(const Keys& held, Sink&& sink) {
    for (int32_t vk : held) sink(vk, false);
}

// The player runs an event at its time on the run's clock, or at once when that has passed: each event plays at
// the latest time of the events up to it, from 0. A time that is not a number plays at once.
inline double PlayTimeAfter(double latest, double time) {
    return std::isnan(time) ? latest : std::max(latest, time);
}
