// Stand-ins for the automation core's tap callbacks and hold modes, for tests of the input layer alone: every
// call is logged, and the key and button answers (swallow or not) and an optional blocking hook are scripted.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fake_taps {

struct TapCall {
    std::string kind;  // "key", "button", "move", "scroll"
    int32_t code = 0;  // key or button virtual-key code; scroll delta
    bool down = false;
    bool known = false;  // move: position known
    double x = 0, y = 0;
    int64_t dx = 0, dy = 0;
};

void Reset();
std::vector<TapCall> Calls();
std::vector<TapCall> CallsOf(const std::string& kind);
// Key and button codes answered with "swallow".
void SetSwallowKeys(std::vector<int32_t> vks);
void SetSwallowButtons(std::vector<int32_t> vks);
// Runs inside every callback before it answers (on the capture thread), e.g. to stall it.
void SetHook(std::function<void(const TapCall&)> hook);
void SetHoldModes(bool autoClicker, bool keySpam);
int ResetRequests();

}  // namespace fake_taps
