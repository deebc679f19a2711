// The automation-state hand-shake: the main process writes a sequence number and a busy flag to
// timeline-state.txt whenever the editor or the busy value changes, and the engines that are about to inject
// input wait up to 500 ms for the editor to acknowledge that state. A state whose acknowledgement never came is
// not waited for again, so a stuck editor costs one wait per state. The watcher thread also reaps an editor this
// process started, so no zombie is left when it ends. It never wakes by the clock: each change of a busy flag,
// each acknowledgement (an editor's first word too), the end of a started editor and shutdown wake it, so a new
// state is in the file as soon as it happens and an open, idle editor costs this process nothing.
// Lock order: g_TimelineAckMutex before g_TimelineStateMutex; the state lock is never held while waiting. The
// watcher's own lock is innermost: a busy flag's change takes it under whatever its thread holds (profileMutex
// when a recording begins), and nothing is taken while it is held.
#include "timeline/automation_state.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "engine/numtext.h"
#include "engine/state.h"
#include "platform/linux/os_platform.h"
#include "timeline/transfer_files.h"

std::atomic<int64_t> g_TimelineAckedSeq{0};

namespace {

std::mutex g_TimelineStateMutex;
int64_t g_TimelineStateSeq = 0;
int g_TimelineToldPid = 0;
int g_TimelineToldBusy = -1;
int64_t g_TimelineGaveUpSeq = 0;

std::mutex g_TimelineAckMutex;
std::condition_variable g_TimelineAckCv;

// The watcher's wake: raised by whatever may change what it has to watch (a busy flag, an editor started by this
// process or its end, an editor's first word, an acknowledgement, shutdown). Guarded by g_WatchMutex.
std::mutex g_WatchMutex;
std::condition_variable g_WatchCv;
uint64_t g_WatchWakes = 0;

constexpr auto kAckWait = std::chrono::milliseconds(500);

bool AutomationBusy() { return isPlaying.load() || isRecording.load() || isKeySpamming.load(); }

// The state reaches the file through a free name. On ext4 a rename over an existing file starts writing the new
// file out before it returns (its guard for programs that replace files without flushing them), and behind a busy
// disk that held every change of state, and the editor and the engines waiting for it, for tens of milliseconds.
// An editor reading between the two steps finds no file, keeps the state it has and reads the new one on the
// rename's event.
void WriteStateFile(const std::string& text) {
    const std::string path = TimelineDataFilePath("timeline-state.txt");
    ::unlink(path.c_str());
    WriteTimelineFileAtomic(path, text);
}

void WakeWatcher() {
    {
        std::lock_guard<std::mutex> lock(g_WatchMutex);
        ++g_WatchWakes;
    }
    g_WatchCv.notify_all();
}

}  // namespace

std::mutex g_SpawnedEditorsMutex;
std::vector<int> g_SpawnedEditors;

void ReapSpawnedEditors() {
    std::lock_guard<std::mutex> lock(g_SpawnedEditorsMutex);
    std::erase_if(g_SpawnedEditors, [](int pid) { return OsChildHasExited(pid); });
}

void NotifyTimelineAutomationState(bool waitForAck) {
    const int pid = OpenTimelineEditorPid();
    const int busy = AutomationBusy() ? 1 : 0;
    int64_t seq = 0;
    {
        std::lock_guard<std::mutex> lock(g_TimelineStateMutex);
        if (pid == 0) {
            g_TimelineToldPid = 0;
            g_TimelineToldBusy = -1;
            return;
        }
        if (pid == g_TimelineToldPid && busy == g_TimelineToldBusy) {
            if (!waitForAck) return;
            if (g_TimelineAckedSeq.load() >= g_TimelineStateSeq || g_TimelineStateSeq == g_TimelineGaveUpSeq) return;
        }
        seq = ++g_TimelineStateSeq;
        g_TimelineToldPid = pid;
        g_TimelineToldBusy = busy;
        WriteStateFile(FormatInt(seq) + (busy ? " 1" : " 0"));
    }
    if (!waitForAck) return;
    std::unique_lock<std::mutex> ackLock(g_TimelineAckMutex);
    const auto deadline = std::chrono::steady_clock::now() + kAckWait;
    const auto done = [seq] { return g_TimelineAckedSeq.load() >= seq || !g_AppRunning.load(); };
    if (g_TimelineAckCv.wait_until(ackLock, deadline, done)) return;
    std::lock_guard<std::mutex> lock(g_TimelineStateMutex);
    g_TimelineGaveUpSeq = seq;
}

void OsHandleTimelineAck(const std::string& payload) {
    if (payload.empty() || payload.size() > 10) return;
    for (const char c : payload) {
        if (c < '0' || c > '9') return;
    }
    int64_t value = 0;
    if (!ParseInt64Prefix(payload, value)) return;
    int64_t current = g_TimelineAckedSeq.load();
    while (current < value && !g_TimelineAckedSeq.compare_exchange_weak(current, value)) {
    }
    WakeTimelineAckWaiters();
}

void WakeTimelineAckWaiters() {
    { std::lock_guard<std::mutex> lock(g_TimelineAckMutex); }
    g_TimelineAckCv.notify_all();
    WakeWatcher();
}

void WakeTimelineWatcher() {
    WakeWatcher();
}

// NOTE: an editor announces itself once its pid is published (an acknowledgement of 0, see the editor's
// announcer), whoever started it; that wakes this thread like any acknowledgement, and the editor gets the
// state in force. An editor that has ended needs no wake: the next pass finds no editor and forgets it.
void TimelineAutomationWatcherThread() {
    SetCurrentThreadName("BWC timeline st");
    g_BusyChangedHook.store(WakeWatcher);
    while (g_AppRunning.load()) {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> lock(g_WatchMutex);
            seen = g_WatchWakes;
        }
        NotifyTimelineAutomationState(false);
        ReapSpawnedEditors();
        std::unique_lock<std::mutex> lock(g_WatchMutex);
        g_WatchCv.wait(lock, [seen] { return g_WatchWakes != seen || !g_AppRunning.load(); });
    }
    g_BusyChangedHook.store(nullptr);
}
