// In-memory stand-in for the automation core's outside calls (engine/os_calls.h). Every call is logged with a
// steady-clock time stamp; the answers (pointer position, own-window test, session path) are settable.
// The timeline notifier is a file of its own (fake_timeline_notifier.cpp, library bwc_fake_os with the rest; it
// can be told to block like the editor's 500 ms hand-shake), so a test can link the real notifier of timeline/
// with the fake injection (library bwc_fake_os_inject).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/os_calls.h"

namespace fake_os {

struct Call {
    std::chrono::steady_clock::time_point at;
    // "key", "button", "flags", "moveTo", "moveBy", "scroll", "cursor", "ownWindow", "ownFocus", "notify", "keyUse"
    std::string name;
    int64_t a = 0;  // key, keyUse: vk; button: button; flags: flags; move: x/dx; scroll: delta; notify: waitForAck;
                    // ownWindow: x; ownFocus: the answer
    int64_t b = 0;  // key/button: down; move: y/dy; ownWindow: y
    int64_t c = 0;  // button: clickCount
};

void Reset();
std::vector<Call> Calls();
std::vector<Call> CallsNamed(const std::string& name);
size_t CountNamed(const std::string& name);
// Waits until pred(calls) holds or the time-out passes; returns pred's last answer.
bool WaitFor(const std::function<bool(const std::vector<Call>&)>& pred,
             std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

void SetCursor(int x, int y);
// OsKeyUse's answer for a key: KeyUse::Unused for every key not set here. Cleared by Reset.
void SetKeyUse(int vk, KeyUse use);
void SetOwnWindow(bool own);
// The own-window test's answer by point, in place of SetOwnWindow's; cleared by Reset.
void SetOwnWindowAt(std::function<bool(int64_t x, int64_t y)> own);
// Whether a window of the program has the keyboard focus; a change wakes the tools that wait for it, as the real
// note does.
void SetOwnFocus(bool focused);
// The fake notifier's behaviour; no effect where the real notifier is linked.
void SetNotifyDelay(std::chrono::milliseconds delay);
// Runs inside NotifyTimelineAutomationState (after the delay), on the calling engine thread.
void SetNotifyHook(std::function<void(bool)> hook);
struct NotifyBehaviour {
    std::chrono::milliseconds delay{0};
    std::function<void(bool)> hook;
};
NotifyBehaviour CurrentNotifyBehaviour();
// Logs one call (what every fake outside call does).
void Log(const char* name, int64_t a = 0, int64_t b = 0, int64_t c = 0);
void SetSessionPath(const std::string& path);
// Runs after every logged call, on the calling thread, outside the fake's lock (tests use it to land another
// thread's action at an exact point of an engine's work). Cleared by Reset.
void SetCallHook(std::function<void(const Call&)> hook);
// When false, calls are not logged (benchmarks that only want the time stamps of some calls).
void SetLogging(bool on);

}  // namespace fake_os
