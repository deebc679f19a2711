// The automation-state hand-shake with the timeline editor. The editor process does not exist yet in this
// build, so no editor is ever open: the notifier only forgets what it last told, and nothing ever waits.
#include "timeline/automation_state.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "engine/state.h"

namespace {
std::atomic<int> g_LastToldPid{0};
std::atomic<int> g_LastToldBusy{-1};
std::atomic<int64_t> g_TimelineAckedSeq{0};
// An announcing engine thread waits on these for the acknowledgement; the acknowledging thread locks and unlocks
// the mutex after raising the number, so a waiter that has just tested it cannot miss the wake.
std::mutex g_TimelineAckMutex;
std::condition_variable g_TimelineAckCv;
}  // namespace

void OsHandleTimelineAck(const std::string& payload) {
    if (payload.empty() || payload.size() > 10 || payload.find_first_not_of("0123456789") != std::string::npos) {
        return;
    }
    const int64_t seq = std::stoll(payload);
    int64_t seen = g_TimelineAckedSeq.load();
    while (seen < seq && !g_TimelineAckedSeq.compare_exchange_weak(seen, seq)) {
    }
    { std::lock_guard<std::mutex> lock(g_TimelineAckMutex); }
    g_TimelineAckCv.notify_all();
}

int64_t TimelineAckedSeq() { return g_TimelineAckedSeq.load(); }

int OpenTimelineEditorPid() { return 0; }

int RunTimelineEditorWindow(int /*openerPid*/) { return 0; }

void NotifyTimelineAutomationState(bool /*waitForAck*/) {
    if (OpenTimelineEditorPid() == 0) {
        g_LastToldPid = 0;
        g_LastToldBusy = -1;
    }
}

void TimelineAutomationWatcherThread() {
    SetCurrentThreadName("BWC timeline st");
    while (g_AppRunning.load()) {
        NotifyTimelineAutomationState(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}
