/*
 * Implements the engine's outside calls by recording each as a Call in one mutex-guarded list and
 * answering from values tests set. Log is the common path: it stamps the time, appends, copies the
 * call hook under the lock, then wakes WaitFor and runs the hook outside the lock, so a hook may
 * call back into the fake. Reset restores every setting except the session path.
 */
#include "fakes/fake_os_calls.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "engine/os_calls.h"
#include "engine/state.h"
#include "support/time_scale.h"

namespace fake_os {
namespace {

std::mutex g_mutex;
std::condition_variable g_changed;
std::vector<Call> g_calls;
int g_cursorX = 0;
int g_cursorY = 0;
bool g_own = false;
std::function<bool(int64_t, int64_t)> g_ownAt;
bool g_ownFocus = false;
std::map<int, KeyUse> g_keyUses;
bool g_logging = true;
std::chrono::milliseconds g_notifyDelay{0};
std::function<void(bool)> g_notifyHook;
std::function<void(const Call&)> g_callHook;
std::string g_sessionPath = "/tmp/bwc-fake-session.dat";

}  // namespace

void Log(const char* name, int64_t a, int64_t b, int64_t c) {
    // Stamped before taking the lock, so the time marks the call and not the wait for the lock.
    auto now = std::chrono::steady_clock::now();
    std::function<void(const Call&)> hook;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // With logging off there is no wake-up and no hook call either.
        if (!g_logging) return;
        g_calls.push_back(Call{now, name, a, b, c});
        hook = g_callHook;
    }
    g_changed.notify_all();
    if (hook) hook(Call{now, name, a, b, c});
}

void Reset() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_calls.clear();
    g_cursorX = g_cursorY = 0;
    g_own = false;
    g_ownAt = nullptr;
    g_ownFocus = false;
    g_keyUses.clear();
    g_logging = true;
    g_notifyDelay = std::chrono::milliseconds(0);
    g_notifyHook = nullptr;
    g_callHook = nullptr;
}

std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_calls;
}

std::vector<Call> CallsNamed(const std::string& name) {
    std::vector<Call> out;
    // Filters a snapshot, so calls logged meanwhile are not seen.
    for (auto& c : Calls()) {
        if (c.name == name) out.push_back(c);
    }
    return out;
}

size_t CountNamed(const std::string& name) { return CallsNamed(name).size(); }

bool WaitFor(const std::function<bool(const std::vector<Call>&)>& pred, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(g_mutex);
    // pred runs under the lock on each wake, so it must not call this fake's functions; the limit
    // passes through ScaledLimit first.
    return g_changed.wait_for(lock, ScaledLimit(timeout), [&] { return pred(g_calls); });
}

void SetCursor(int x, int y) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_cursorX = x;
    g_cursorY = y;
}

void SetKeyUse(int vk, KeyUse use) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_keyUses[vk] = use;
}

void SetOwnWindow(bool own) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_own = own;
}

void SetOwnWindowAt(std::function<bool(int64_t x, int64_t y)> own) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_ownAt = std::move(own);
}

void SetOwnFocus(bool focused) {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // An unchanged value returns early, so only a real change wakes the waiters.
        if (g_ownFocus == focused) return;
        g_ownFocus = focused;
    }
    // Called outside the lock, so the woken code can query OsIsOwnWindowFocused.
    OwnWindowFocusChanged();  // as the platform's note of a window's focus does
}

void SetNotifyDelay(std::chrono::milliseconds delay) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_notifyDelay = delay;
}

void SetNotifyHook(std::function<void(bool)> hook) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_notifyHook = std::move(hook);
}

NotifyBehaviour CurrentNotifyBehaviour() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Returned as a copy so the notifier can sleep and run the hook without holding the lock.
    return NotifyBehaviour{g_notifyDelay, g_notifyHook};
}

void SetCallHook(std::function<void(const Call&)> hook) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_callHook = std::move(hook);
}

void SetSessionPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_sessionPath = path;
}

void SetLogging(bool on) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_logging = on;
}

}  // namespace fake_os

using fake_os::Log;

void OsKeyVk(int vk, bool down) { Log("key", vk, down); }
void OsMouseButton(int button, bool down, int clickCount) { Log("button", button, down, clickCount); }
void OsMouseFlags(uint64_t flags) { Log("flags", static_cast<int64_t>(flags)); }
void OsMoveMouseTo(int x, int y) { Log("moveTo", x, y); }
void OsMoveMouseBy(int dx, int dy) { Log("moveBy", dx, dy); }
void OsScroll(int delta) { Log("scroll", delta); }

// Read under the lock, then logged after it, as Log takes the same mutex.
void OsCursorPosition(int& x, int& y) {
    {
        std::lock_guard<std::mutex> lock(fake_os::g_mutex);
        x = fake_os::g_cursorX;
        y = fake_os::g_cursorY;
    }
    Log("cursor", x, y);
}

bool OsIsOwnWindowAt(double x, double y) {
    bool own = false;
    {
        std::lock_guard<std::mutex> lock(fake_os::g_mutex);
        // A point function set by SetOwnWindowAt wins over SetOwnWindow's flag; it runs under the
        // lock, so it must not call into the fake. Coordinates are truncated, e.g. 10.9 becomes
        // 10.
        own = fake_os::g_ownAt ? fake_os::g_ownAt(static_cast<int64_t>(x), static_cast<int64_t>(y)) : fake_os::g_own;
    }
    Log("ownWindow", static_cast<int64_t>(x), static_cast<int64_t>(y));
    return own;
}

bool OsIsOwnWindowFocused() {
    bool focused = false;
    {
        std::lock_guard<std::mutex> lock(fake_os::g_mutex);
        focused = fake_os::g_ownFocus;
    }
    Log("ownFocus", focused);
    return focused;
}

KeyUse OsKeyUse(int vk) {
    // Keys never set answer Unused.
    KeyUse use = KeyUse::Unused;
    {
        std::lock_guard<std::mutex> lock(fake_os::g_mutex);
        const auto it = fake_os::g_keyUses.find(vk);
        if (it != fake_os::g_keyUses.end()) use = it->second;
    }
    Log("keyUse", vk);
    return use;
}

std::string GetSessionStateFilePath() {
    // Not logged, unlike the other outside calls.
    std::lock_guard<std::mutex> lock(fake_os::g_mutex);
    return fake_os::g_sessionPath;
}
