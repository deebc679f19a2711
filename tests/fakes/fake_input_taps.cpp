#include "fakes/fake_input_taps.h"

#include <algorithm>
#include <mutex>

#include "engine/hotkeys.h"
#include "engine/recorder.h"

namespace fake_taps {
namespace {
std::mutex g_mu;
std::vector<TapCall> g_calls;
std::vector<int32_t> g_keys, g_buttons;
std::function<void(const TapCall&)> g_hook;
bool g_holdAuto = false, g_holdKeySpam = false;
int g_resets = 0;

// Returns true only when a swallow list is given and contains call.code, so a null list never
// swallows.
bool Record(const TapCall& call, const std::vector<int32_t>* swallow) {
    std::function<void(const TapCall&)> hook;
    bool answer = false;
    {
        std::lock_guard<std::mutex> lock(g_mu);
        g_calls.push_back(call);
        // The hook is copied and run after the lock is released, so a hook may call Calls or the
        // setters here without locking g_mu twice.
        hook = g_hook;
        if (swallow) answer = std::find(swallow->begin(), swallow->end(), call.code) != swallow->end();
    }
    if (hook) hook(call);
    return answer;
}
}  // namespace

void Reset() {
    std::lock_guard<std::mutex> lock(g_mu);
    g_calls.clear();
    g_keys.clear();
    g_buttons.clear();
    g_hook = nullptr;
    g_holdAuto = g_holdKeySpam = false;
    g_resets = 0;
}

std::vector<TapCall> Calls() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_calls;
}

// Filters a snapshot taken by Calls, so calls recorded during the loop are not included.
std::vector<TapCall> CallsOf(const std::string& kind) {
    std::vector<TapCall> out;
    for (auto& c : Calls()) {
        if (c.kind == kind) out.push_back(c);
    }
    return out;
}

void SetSwallowKeys(std::vector<int32_t> vks) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_keys = std::move(vks);
}

void SetSwallowButtons(std::vector<int32_t> vks) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_buttons = std::move(vks);
}

void SetHook(std::function<void(const TapCall&)> hook) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_hook = std::move(hook);
}

void SetHoldModes(bool autoClicker, bool keySpam) {
    std::lock_guard<std::mutex> lock(g_mu);
    g_holdAuto = autoClicker;
    g_holdKeySpam = keySpam;
}

int ResetRequests() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_resets;
}

}  // namespace fake_taps

using namespace fake_taps;

bool TapKey(int32_t code, bool down) {
    TapCall c;
    c.kind = "key";
    c.code = code;
    c.down = down;
    // g_keys is passed by address, and Record reads it only while holding g_mu.
    return Record(c, &g_keys);
}

void TapKeyWithoutCode(bool down) {
    TapCall c;
    c.kind = "nocode";
    c.down = down;
    Record(c, nullptr);
}

bool TapMouseButton(int32_t button, bool down, double x, double y) {
    TapCall c;
    c.kind = "button";
    c.code = button;
    c.down = down;
    c.x = x;
    c.y = y;
    return Record(c, &g_buttons);
}

void TapMouseMove(bool havePosition, double x, double y, int64_t dx, int64_t dy) {
    TapCall c;
    c.kind = "move";
    c.known = havePosition;
    c.x = x;
    c.y = y;
    c.dx = dx;
    c.dy = dy;
    Record(c, nullptr);
}

void TapScroll(int32_t delta) {
    TapCall c;
    c.kind = "scroll";
    c.code = delta;
    Record(c, nullptr);
}

// Only counted, never added to the call log.
void TapRequestReset() {
    std::lock_guard<std::mutex> lock(g_mu);
    ++g_resets;
}

bool HoldModeAuto() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_holdAuto;
}

bool HoldModeKeySpam() {
    std::lock_guard<std::mutex> lock(g_mu);
    return g_holdKeySpam;
}
