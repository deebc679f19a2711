// A macro whose scan costs far more than its events: the key spammer holds a chord of 256 targets, 250 of them
// codes that press nothing, while the macro taps a key over and over, so every tap races a tick of the whole
// chord; and a chord that types A alone while the macro types another letter. Shared by the scan's tests and the
// macro bench.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/state.h"
#include "macros/macro_scan.h"
#include "platform/linux/linux_input.h"

namespace chord_race {

// The chord: Ctrl, Shift, A, F13, Backspace and Delete, then 250 codes the key table does not send.
inline SpammerKeys Chord() {
    SpammerKeys spammer;
    spammer.targets = {162, 160, 'A', 124, 8, 46};
    for (int32_t vk = 256; spammer.targets.size() < 256; ++vk) {
        if (DesktopVk(vk) == 0) spammer.targets.push_back(vk);
    }
    spammer.chord = true;
    spammer.intervalSec = 0.001;
    return spammer;
}

// A chord of 256 targets that presses A alone: the other 255 are codes the key table does not send.
inline SpammerKeys ChordOfA() {
    SpammerKeys spammer;
    spammer.targets = {'A'};
    for (int32_t vk = 256; spammer.targets.size() < 256; ++vk) {
        if (DesktopVk(vk) == 0) spammer.targets.push_back(vk);
    }
    spammer.chord = true;
    spammer.intervalSec = 0.001;
    return spammer;
}

// The spammer started, `keyEvents` key events of taps of `tapped` (F9 unless told) 10 ms apart, the spammer
// stopped.
inline std::vector<UnifiedEvent> Events(size_t keyEvents, int32_t tapped = 120) {
    std::vector<UnifiedEvent> ev;
    ev.reserve(keyEvents + 2);
    auto add = [&ev](int32_t type, int32_t vk, bool down, double t) {
        UnifiedEvent e{};
        e.type = type;
        e.vk = vk;
        e.down = down;
        e.time = t;
        ev.push_back(e);
    };
    add(kEventTool, 2, true, 0);
    for (size_t i = 0; i < keyEvents; ++i) add(kEventKey, tapped, i % 2 == 0, 0.01 * static_cast<double>(i / 2 + 1));
    add(kEventTool, 2, false, 0.01 * static_cast<double>(keyEvents / 2 + 1));
    return ev;
}

}  // namespace chord_race
