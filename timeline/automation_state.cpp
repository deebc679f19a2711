// The automation-state hand-shake with the timeline editor. The editor process does not exist yet in this
// build, so no editor is ever open: the notifier only forgets what it last told, and nothing ever waits.
#include "timeline/automation_state.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "engine/state.h"

namespace {
std::atomic<int> g_LastToldPid{0};
std::atomic<int> g_LastToldBusy{-1};
}  // namespace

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
