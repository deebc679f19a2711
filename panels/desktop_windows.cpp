// Window coordination of one window process: holds the process's window and its evaluate, dispatch and terminate
// callbacks, reports the window's frame, asks the other windows for theirs, answers their requests on this
// process's peer socket and sends short notices to them through one ordered background queue. Peer requests are
// served on the peer server thread and never touch the window there: window work is posted to the GTK thread.
// Failures are silent by design: a window whose frame cannot be read is skipped, a malformed request answered
// empty.
//
// No peer request waits for the GTK thread but "dock" and "tornOff", which must answer whether they happened:
// "frame" is answered from a frame the GTK thread keeps current as the window's own events come in. When a frame
// answer waited for its window, every window's GTK thread sat in its own snap check asking its partners one by
// one while they did the same, and a chain of seven windows took seconds to settle. The snap checks ask the
// partners on the coordination thread ("BWC coordinate"), which also runs the timers of peer approaches.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <pthread.h>

#include "engine/numtext.h"
#include "engine/text_helpers.h"
#include "panels/panels.h"
#include "panels/window_coordination.h"
#include "platform/linux/linux_input.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_snapfx.h"
#include "platform/linux/os_window.h"
#include "shell/profile_ops.h"
#include "shell/shared_files.h"
#include "shell/theme_color.h"
#include "themes/themes.h"
#include "timeline/automation_state.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kCoordinateLimit = 1000000;
constexpr int kPartnerTimeoutMs = 400;
// A listed window that missed the partner bound is asked again in the background for this long: on a busy machine
// a window that answers late is still found, by the drag that asked and by the next checks.
constexpr int kLateAnswerTimeoutMs = 5000;
constexpr int kNoticeTimeoutMs = 500;
constexpr int kSenderHoldsTimeoutMs = 500;
constexpr auto kHandWait = std::chrono::milliseconds(1500);
constexpr auto kMovedToTrust = std::chrono::seconds(1);
constexpr auto kStopDrain = std::chrono::seconds(1);
// An approach played here for another window that is not renewed within this time is dropped: its window may
// have ended mid-drag.
constexpr auto kPeerApproachLife = std::chrono::seconds(1);
// The title band of a window moved by a peer that must stay on a monitor: the part above its page, and at
// least this much (a panel window's drag handle is the header at the top of its page).
constexpr int32_t kTitleBand = 32;

std::atomic<void*> g_Window{nullptr};
std::atomic<bool> g_Master{false};

// The callbacks are set at start and emptied at stop on the GTK thread, but read from the peer server thread and
// the sender thread: copies are taken under this lock and called outside it.
std::mutex g_CallbackLock;
DesktopEvalFn g_Eval;
DesktopDispatchFn g_Dispatch;
std::function<void()> g_Terminate;

// The frame "frame" requests are answered with. Written on the GTK thread, read on the peer and coordination
// threads.
std::mutex g_OwnFrameLock;
std::string g_OwnFrameReply = "0,0,0,0;0,0,0,0;0;0";
Frame g_OwnFrame;
bool g_OwnFrameKnown = false;
// A refresh of the stored frame is posted and has not run yet (at most one waits).
std::atomic<bool> g_RefreshPosted{false};

// The frames partners last answered with, so that a partner that is listed but late counts as where it was.
std::mutex g_KnownLock;
std::map<int32_t, Partner> g_KnownPartners;

// The coordination thread: coalesced snap checks and the timers of approaches. Its state is guarded by `lock`.
struct Coordination {
    std::mutex lock;
    std::condition_variable wake;
    bool running = false;
    bool stop = false;
    bool checkPending = false;
    bool checkLocal = false;
    std::map<int, std::pair<Clock::time_point, std::function<void()>>> timers;  // key -> due, work for GTK
    std::thread thread;
    // The late asker: one thread at a time asks the windows of `late` again; it ends when none is left, and the
    // stop ends its wait through `lateAbort` and joins it.
    std::vector<int32_t> late;
    bool lateRunning = false;
    std::thread lateAsker;
    std::unique_ptr<PeerRequestAbort> lateAbort;
};
// NOTE: never destroyed: a process that ends without DesktopWindowsStop (a test, a window process leaving through
// exit) would otherwise meet a joinable std::thread in a static destructor and terminate.
Coordination& g_Coord = *new Coordination;
std::atomic<long> g_ChecksApplied{0};

// The coordination's other threads (tickers, slides, a docked window's end): started only while it runs, each
// waiting only through CoordSleep and CoordRunOnGtk, which the stop ends; the stop joins them all. `lock` guards
// the list and the flags, and is the lock of the steps' completion marks; never held across a wait of another lock.
struct Workers {
    std::mutex lock;
    std::condition_variable wake;
    bool open = false;
    struct Worker {
        std::thread thread;
        bool done = false;
    };
    std::list<Worker> list;
};
Workers& g_Workers = *new Workers;  // never destroyed, as g_Coord
// Renewed by every approach that arrives; an expiry only drops the approach it was set for.
std::atomic<uint64_t> g_PeerApproachGeneration{0};

// Written on the GTK thread (moves) and read there (OwnFrame); the lock only keeps the pair consistent for a
// reader on another thread.
std::mutex g_MovedLock;
snap::Point g_MovedTo;
int64_t g_MovedToUntil = 0;  // steady clock, nanoseconds; 0 = unset

// One queued message: a peer notice to a window (pid > 0), or a command to the main process (pid 0), which
// shares the queue so that a dock's "panelMoved" commands keep their order behind earlier notices.
struct Pending {
    int32_t pid;
    std::string text;
};
// The sender: one thread at a time, started by the first message queued and ending when none is left. It is
// joined by the next start (it has ended by then) and by the stop, which closes the queue first: from the stop to
// the next DesktopWindowsStart nothing is queued and no sender starts, so none is left running while the process
// tears down (its exit handlers ran under a send once, and crashed).
std::mutex g_NotifyLock;  // guards everything below; never held across a send
std::condition_variable g_NotifyIdle;
std::deque<Pending> g_NotifyQueue;
bool g_NotifySending = false;
bool g_NotifyClosed = false;
// NOTE: never destroyed, as g_Coord: a process that ends without the stop (a test that queued a notice without
// starting) would meet a joinable thread in a static destructor and terminate.
std::thread& g_Sender = *new std::thread;
// Ends the notice in flight at the stop; made anew by the first sender after a stop, since a fired one stays fired.
std::unique_ptr<PeerRequestAbort>& g_SendAbort = *new std::unique_ptr<PeerRequestAbort>;
std::atomic<long> g_NoticesMade{0};
std::atomic<long> g_NoticesSent{0};

std::mutex g_StyleLock;
uint32_t g_SnapAccent = 0x00FF88;
bool g_SnapLight = false;
std::atomic<bool> g_SnapAnimated{true};

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

snap::Rect RectOf(int x, int y, int w, int h) {
    return snap::Rect{x, y, static_cast<int32_t>(int64_t{x} + w), static_cast<int32_t>(int64_t{y} + h)};
}

snap::Rect Shifted(const snap::Rect& r, int32_t dx, int32_t dy) {
    return snap::Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

void AppendRect(std::string& out, const snap::Rect& r) {
    out += FormatInt(r.left) + "," + FormatInt(r.top) + "," + FormatInt(int64_t{r.right} - r.left) + "," +
           FormatInt(int64_t{r.bottom} - r.top);
}

bool WithinLimit(int64_t v) { return v >= -kCoordinateLimit && v <= kCoordinateLimit; }

// "x,y,w,h" of a frame reply: four whole numbers within the limit, a positive size.
bool ParseReplyRect(const std::string& text, snap::Rect& out) {
    const std::vector<std::string> parts = SplitString(text, ',');
    if (parts.size() != 4 || text.back() == ',') return false;
    int32_t v[4];
    for (int i = 0; i < 4; ++i) {
        if (!ParseInt32Whole(parts[static_cast<size_t>(i)], v[i]) || !WithinLimit(v[i])) return false;
    }
    if (v[2] <= 0 || v[3] <= 0) return false;
    out = RectOf(v[0], v[1], v[2], v[3]);
    return true;
}

// A number of a peer request: read from the start of its field (white space and a sign allowed, stops at the
// first non-digit); the field must begin with one that fits 32 bits.
bool FieldInt(const std::string& field, int32_t& out) { return ParseInt32Prefix(field, out); }

bool FieldIntWithin(const std::string& field, int32_t lo, int32_t hi, int32_t& out) {
    return FieldInt(field, out) && out >= lo && out <= hi;
}

// "<left>,<top>,<right>,<bottom>,<vertical>" of a glow request.
bool ParseStrip(const std::string& field, int* rect, bool& vertical) {
    const std::vector<std::string> parts = SplitString(field, ',');
    if (parts.size() != 5 || field.back() == ',') return false;
    for (int i = 0; i < 4; ++i) {
        int32_t v = 0;
        if (!FieldIntWithin(parts[static_cast<size_t>(i)], -kCoordinateLimit, kCoordinateLimit, v)) return false;
        rect[i] = v;
    }
    vertical = parts[4] == "1";
    return true;
}

// The guide of an "fx|a" or "fx|c" request (fields 2 to 7). Only a unit normal is taken: one of nx, ny is +-1 and
// the other 0; a zero normal would give the effects a singular transform.
bool ParseGuide(const std::vector<std::string>& f, snapfx::Guide& g) {
    int32_t x, y, nx, ny, length, gap;
    if (!FieldIntWithin(f[2], -kCoordinateLimit, kCoordinateLimit, x) ||
        !FieldIntWithin(f[3], -kCoordinateLimit, kCoordinateLimit, y) || !FieldInt(f[4], nx) || !FieldInt(f[5], ny) ||
        !FieldIntWithin(f[6], 0, 100000, length) || !FieldIntWithin(f[7], 0, 100000, gap)) {
        return false;
    }
    // Compared without negating: the negation of the smallest int32 does not exist.
    const bool unit = ((nx == 1 || nx == -1) && ny == 0) || (nx == 0 && (ny == 1 || ny == -1));
    if (!unit) return false;
    g.valid = true;
    g.x = x, g.y = y, g.nx = nx, g.ny = ny, g.length = length, g.gap = gap, g.dpi = 96;
    return true;
}

snapfx::Guide InactiveGuide() { return snapfx::Guide{}; }

// The shared record of a "dock" or "tornOff" wait. The mutex guards only the state: the receiver runs outside it.
// A waiter that runs out of time while the state is still pending abandons the work; once the GTK thread has
// claimed it (running), the waiter stays for its result, so the answer always tells what happened.
struct Hand {
    enum State { kPending = 0, kDone = 1, kAbandoned = 2, kRunning = 3 };
    std::mutex mutex;
    std::condition_variable cv;
    int state = kPending;
    bool result = false;
};

std::string HandOver(const std::vector<std::string>& fields) {
    auto hand = std::make_shared<Hand>();
    const bool posted = CoordPost([hand, fields] {
        {
            std::lock_guard<std::mutex> lock(hand->mutex);
            if (hand->state != Hand::kPending) return;
            hand->state = Hand::kRunning;
        }
        const bool result = ReceivePanels(fields);
        {
            std::lock_guard<std::mutex> lock(hand->mutex);
            hand->result = result;
            hand->state = Hand::kDone;
        }
        hand->cv.notify_all();
    });
    if (!posted) return "0";
    std::unique_lock<std::mutex> lock(hand->mutex);
    const auto deadline = Clock::now() + kHandWait;
    hand->cv.wait_until(lock, deadline, [&] { return hand->state != Hand::kPending; });
    if (hand->state == Hand::kPending) {
        hand->state = Hand::kAbandoned;
        return "0";
    }
    hand->cv.wait(lock, [&] { return hand->state == Hand::kDone; });
    return hand->result ? "1" : "0";
}

void SendOne(const Pending& p, const PeerRequestAbort* abort) {
    if (p.pid > 0) {
        PeerRequestEach({p.pid}, p.text, kNoticeTimeoutMs, abort);
        ++g_NoticesSent;
        return;
    }
    const size_t bar = p.text.find('|');
    if (bar == std::string::npos) {
        SendIPCMessage(p.text, std::string());
    } else {
        SendIPCMessage(p.text.substr(0, bar), p.text.substr(bar + 1));
    }
}

void SenderLoop(const PeerRequestAbort* abort) {
    ::pthread_setname_np(::pthread_self(), "BWC notices");
    std::unique_lock<std::mutex> lock(g_NotifyLock);
    while (!g_NotifyQueue.empty()) {
        Pending next = std::move(g_NotifyQueue.front());
        g_NotifyQueue.pop_front();
        lock.unlock();
        SendOne(next, abort);
        lock.lock();
    }
    g_NotifySending = false;
    g_NotifyIdle.notify_all();
}

void Enqueue(Pending p) {
    std::lock_guard<std::mutex> lock(g_NotifyLock);
    if (g_NotifyClosed) return;
    if (p.pid > 0) {
        const char* coalesced = nullptr;
        if (p.text.rfind("glow|", 0) == 0) {
            coalesced = "glow|";
        } else if (p.text.rfind("fx|a|", 0) == 0) {
            coalesced = "fx|a|";
        }
        if (coalesced) {
            std::erase_if(g_NotifyQueue,
                          [&](const Pending& q) { return q.pid == p.pid && q.text.rfind(coalesced, 0) == 0; });
        }
    }
    g_NotifyQueue.push_back(std::move(p));
    if (!g_NotifySending) {
        g_NotifySending = true;
        // The last sender cleared the flag under this lock as its last act: the join returns at once.
        if (g_Sender.joinable()) g_Sender.join();
        if (!g_SendAbort) g_SendAbort = std::make_unique<PeerRequestAbort>();
        g_Sender = std::thread(SenderLoop, g_SendAbort.get());
    }
}

void OpenNotices() {
    std::lock_guard<std::mutex> lock(g_NotifyLock);
    g_NotifyClosed = false;
}

// The program leaves through _Exit, which would drop the notices still queued (the "snapCheck"s of a window
// leaving its group): the sender gets a moment to deliver them, then what is left is dropped, the notice in
// flight ended, and the sender joined.
void CloseNotices() {
    std::thread sender;
    std::unique_ptr<PeerRequestAbort> abort;
    {
        std::unique_lock<std::mutex> lock(g_NotifyLock);
        g_NotifyClosed = true;
        g_NotifyIdle.wait_for(lock, kStopDrain, [] { return !g_NotifySending; });
        g_NotifyQueue.clear();
        sender = std::move(g_Sender);
        abort = std::move(g_SendAbort);
    }
    if (abort) abort->Fire();
    // A command to the main process in flight ends within its own bound (about a second).
    if (sender.joinable()) sender.join();
}

// The "frame" row: the stored frame at once. A refresh is posted behind it (one at most), so a window the
// desktop moved without an event catches up by the next request.
std::string AnswerFrame() {
    if (!g_RefreshPosted.exchange(true)) {
        if (!CoordPost([] {
                g_RefreshPosted = false;
                RefreshOwnFrame();
            })) {
            g_RefreshPosted = false;
        }
    }
    std::lock_guard<std::mutex> lock(g_OwnFrameLock);
    return g_OwnFrameReply;
}

std::string AnswerGlow(const std::vector<std::string>& f) {
    if (f.size() < 2 || f.size() > 4) return std::string();
    uint64_t rgb = 0;
    if (!ParseUInt64Prefix(f[1], rgb)) return std::string();
    const int n = static_cast<int>(f.size()) - 2;
    std::array<int, 8> rects{};
    std::array<bool, 2> vertical{};
    for (int i = 0; i < n; ++i) {
        bool v = false;
        if (!ParseStrip(f[static_cast<size_t>(i) + 2], rects.data() + 4 * i, v)) return std::string();
        vertical[static_cast<size_t>(i)] = v;
    }
    const uint32_t colour = static_cast<uint32_t>(rgb & 0xFFFFFF);
    CoordPost([n, rects, vertical, colour] {
        if (g_Dragging || g_MasterMoving.load()) return;
        void* window = CoordWindow();
        if (!window) return;
        OsShowSnapGlow(window, n, rects.data(), vertical.data(), colour);
    });
    return std::string();
}

void DropPeerApproach() {
    if (void* window = CoordWindow()) OsSnapFxApproach(window, InactiveGuide());
}

std::string AnswerFx(const std::vector<std::string>& f) {
    if (f.size() < 2) return std::string();
    if (f[1] == "a" || f[1] == "c") {
        const bool click = f[1] == "c";
        if (f.size() != (click ? 9u : 8u)) return std::string();
        snapfx::Guide guide;
        if (!ParseGuide(f, guide)) return std::string();
        int32_t ms = 0;
        if (click && !FieldIntWithin(f[8], 0, 5000, ms)) return std::string();
        if (!click) {
            // Dropped unless renewed in time, so a window that ended mid-drag leaves no seam behind.
            const uint64_t generation = ++g_PeerApproachGeneration;
            PostAfter(kTimerPeerApproach, kPeerApproachLife, [generation] {
                if (g_PeerApproachGeneration.load() == generation) DropPeerApproach();
            });
        }
        CoordPost([guide, click, ms] {
            void* window = CoordWindow();
            if (!window) return;
            if (click) {
                OsSnapFxClick(window, guide, ms / 1000.0);
            } else {
                OsSnapFxApproach(window, guide);
            }
        });
        return std::string();
    }
    CancelTimer(kTimerPeerApproach);
    CoordPost(DropPeerApproach);
    return std::string();
}

std::string AnswerMoveTo(const std::vector<std::string>& f) {
    if (f.size() != 3) return std::string();
    int32_t x = 0, y = 0;
    if (!FieldIntWithin(f[1], -kCoordinateLimit, kCoordinateLimit, x) ||
        !FieldIntWithin(f[2], -kCoordinateLimit, kCoordinateLimit, y)) {
        return std::string();
    }
    CoordPost([x, y] {
        if (g_Dragging || g_Armed.load() || !CoordWindow()) return;
        snap::Point to{x, y};
        Frame own;
        if (OwnFrame(own)) {
            // Whatever a peer asks, the window's title bar stays where the user can reach it.
            std::vector<snap::Rect> areas;
            for (const OsScreenArea& a : OsMonitorWorkAreas()) areas.push_back(RectOf(a.x, a.y, a.w, a.h));
            const int64_t band = std::max<int64_t>(int64_t{own.page.top} - own.outer.top, kTitleBand);
            to = snap::KeepTitleReachable(x, y, own.outer.right - own.outer.left, own.outer.bottom - own.outer.top,
                                          static_cast<int32_t>(std::min<int64_t>(band, INT32_MAX)), areas);
        }
        MoveOwnFrame(to);
    });
    return std::string();
}

// A "dock" names panels its sender offers: the sender (the peer check's process) must show every one of them,
// else a request from anywhere else would show a panel in two windows. Asked on this thread, answered by the
// sender's peer thread from its published list, so the sender's GTK thread, waiting for this answer, is not
// needed.
bool DockSenderHolds(const std::vector<std::string>& f) {
    if (f.size() != 3) return true;  // malformed: the receiver refuses it
    const int32_t sender = PeerRequesterPid();
    std::string held;
    if (sender <= 0 || !PeerRequest(sender, "panels", &held, kSenderHoldsTimeoutMs)) return false;
    const std::vector<std::string> offered = SplitString(f[2], ',');
    const std::vector<std::string> shown = SplitString(held, ',');
    return std::all_of(offered.begin(), offered.end(), [&](const std::string& id) {
        return std::find(shown.begin(), shown.end(), id) != shown.end();
    });
}

// The coordination thread's snap check: the partners asked here, the result applied on the GTK thread, where a
// drag or an armed tear-off that began meanwhile makes it moot.
void RunSnapCheck(bool local) {
    Frame own;
    if (!StoredOwnFrame(own)) return;
    std::vector<Partner> partners;
    if (own.visible) partners = QueryPartners();
    CoordPost([own, partners = std::move(partners), local] {
        if (g_Dragging || g_Armed.load()) return;
        CheckSnapWith(own, partners, local);
        ++g_ChecksApplied;
    });
}

void CoordinationLoop() {
    ::pthread_setname_np(::pthread_self(), "BWC coordinate");
    std::unique_lock<std::mutex> lock(g_Coord.lock);
    while (!g_Coord.stop) {
        auto due = g_Coord.timers.end();
        for (auto it = g_Coord.timers.begin(); it != g_Coord.timers.end(); ++it) {
            if (due == g_Coord.timers.end() || it->second.first < due->second.first) due = it;
        }
        if (due != g_Coord.timers.end() && due->second.first <= Clock::now()) {
            std::function<void()> work = std::move(due->second.second);
            g_Coord.timers.erase(due);
            lock.unlock();
            CoordPost(std::move(work));
            lock.lock();
            continue;
        }
        if (g_Coord.checkPending) {
            const bool local = std::exchange(g_Coord.checkLocal, false);
            g_Coord.checkPending = false;
            lock.unlock();
            RunSnapCheck(local);
            lock.lock();
            continue;
        }
        if (due != g_Coord.timers.end()) {
            // A copy: the timer may be replaced or cancelled while this waits.
            const Clock::time_point until = due->second.first;
            g_Coord.wake.wait_until(lock, until);
        } else {
            g_Coord.wake.wait(lock);
        }
    }
}

// The late asker's rounds: every window still waited for is asked side by side; a visible answer becomes the
// window's known frame (a fresher one stored meanwhile is kept), the drag that missed it takes it, and this
// window checks its snapping again with it.
void LateAsker(const PeerRequestAbort* abort) {
    ::pthread_setname_np(::pthread_self(), "BWC late frame");
    for (;;) {
        std::vector<int32_t> pids;
        {
            std::lock_guard<std::mutex> lock(g_Coord.lock);
            if (g_Coord.stop || g_Coord.late.empty()) {
                g_Coord.late.clear();
                g_Coord.lateRunning = false;
                return;
            }
            pids = g_Coord.late;
        }
        const std::vector<PeerAnswer> answers = PeerRequestEach(pids, "frame", kLateAnswerTimeoutMs, abort);
        {
            std::lock_guard<std::mutex> lock(g_Coord.lock);
            std::erase_if(g_Coord.late,
                          [&](int32_t pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); });
        }
        bool found = false;
        for (const PeerAnswer& answer : answers) {
            Partner p;
            p.pid = answer.pid;
            if (!ParseFrameReply(answer.reply, p) || !p.visible) continue;
            {
                std::lock_guard<std::mutex> lock(g_KnownLock);
                g_KnownPartners.try_emplace(p.pid, p);
            }
            CoordPost([p] { DragPartnerAnsweredLate(p); });
            found = true;
        }
        if (found) RequestSnapCheck(false);
    }
}

// Has the late asker wait for pid's frame; nothing when it already does or the coordination is stopped.
void AskLate(int32_t pid) {
    std::lock_guard<std::mutex> lock(g_Coord.lock);
    if (!g_Coord.running || g_Coord.stop) return;
    if (std::find(g_Coord.late.begin(), g_Coord.late.end(), pid) != g_Coord.late.end()) return;
    g_Coord.late.push_back(pid);
    if (g_Coord.lateRunning) return;  // its next round takes it
    // One that ended has left its last lock: the join returns at once.
    if (g_Coord.lateAsker.joinable()) g_Coord.lateAsker.join();
    g_Coord.lateRunning = true;
    g_Coord.lateAbort = std::make_unique<PeerRequestAbort>();
    g_Coord.lateAsker = std::thread(LateAsker, g_Coord.lateAbort.get());
}

void OpenWorkers() {
    std::lock_guard<std::mutex> lock(g_Workers.lock);
    g_Workers.open = true;
}

void StopWorkers() {
    std::list<Workers::Worker> ending;
    {
        std::lock_guard<std::mutex> lock(g_Workers.lock);
        g_Workers.open = false;
        ending = std::move(g_Workers.list);
    }
    g_Workers.wake.notify_all();
    for (Workers::Worker& w : ending) w.thread.join();
}

void StartCoordination() {
    std::lock_guard<std::mutex> lock(g_Coord.lock);
    if (g_Coord.running) return;
    g_Coord.running = true;
    g_Coord.stop = false;
    g_Coord.thread = std::thread(CoordinationLoop);
}

void StopCoordination() {
    std::thread thread;
    {
        std::lock_guard<std::mutex> lock(g_Coord.lock);
        if (!g_Coord.running) return;
        g_Coord.running = false;
        g_Coord.stop = true;
        g_Coord.checkPending = false;
        g_Coord.timers.clear();
        thread = std::move(g_Coord.thread);
        if (g_Coord.lateAbort) g_Coord.lateAbort->Fire();
    }
    g_Coord.wake.notify_all();
    if (thread.joinable()) thread.join();
    // Started only under the lock while running, so no new one can come now.
    if (g_Coord.lateAsker.joinable()) g_Coord.lateAsker.join();
}

}  // namespace

// ---------------------------------------------------------------- the process's window and callbacks

int64_t MonotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

bool StartCoordWorker(const char* name, std::function<void()> body) {
    std::lock_guard<std::mutex> lock(g_Workers.lock);
    if (!g_Workers.open) return false;
    // Those that ended are joined on the way (at once), so the list holds only the running ones.
    for (auto it = g_Workers.list.begin(); it != g_Workers.list.end();) {
        if (!it->done) {
            ++it;
            continue;
        }
        it->thread.join();
        it = g_Workers.list.erase(it);
    }
    Workers::Worker& w = g_Workers.list.emplace_back();
    w.thread = std::thread([name, body = std::move(body), &w] {
        ::pthread_setname_np(::pthread_self(), name);
        body();
        std::lock_guard<std::mutex> ended(g_Workers.lock);
        w.done = true;
    });
    return true;
}

bool CoordSleep(std::chrono::nanoseconds d) {
    std::unique_lock<std::mutex> lock(g_Workers.lock);
    // A wait on the steady clock: a signal or a spurious wake-up resumes it.
    return !g_Workers.wake.wait_until(lock, Clock::now() + d, [] { return !g_Workers.open; });
}

bool CoordRunOnGtk(const DesktopDispatchFn& dispatch, std::function<void()> fn) {
    if (!dispatch) return false;
    // Gone once the step ran, or once it was dropped unrun with the work that held it; its end wakes the wait.
    struct Mark {
        ~Mark() {
            { std::lock_guard<std::mutex> lock(g_Workers.lock); }
            g_Workers.wake.notify_all();
        }
    };
    auto mark = std::make_shared<Mark>();
    std::weak_ptr<Mark> watched = mark;
    dispatch([mark = std::move(mark), fn = std::move(fn)]() mutable {
        fn();
        mark.reset();
    });
    std::unique_lock<std::mutex> lock(g_Workers.lock);
    g_Workers.wake.wait(lock, [&] { return watched.expired() || !g_Workers.open; });
    return g_Workers.open;
}

void StartTicker(const std::atomic<bool>& running, std::chrono::milliseconds period, DesktopDispatchFn dispatch,
                 std::function<void()> step) {
    StartCoordWorker("BWC ticker", [&running, period, dispatch = std::move(dispatch), step = std::move(step)] {
        while (running.load() && CoordSleep(period) && CoordRunOnGtk(dispatch, step)) {
        }
    });
}

void* CoordWindow() { return g_Window.load(); }
bool CoordIsMaster() { return g_Master.load(); }

bool CoordEval(const std::string& script) {
    DesktopEvalFn eval;
    {
        std::lock_guard<std::mutex> lock(g_CallbackLock);
        eval = g_Eval;
    }
    if (!eval) return false;
    eval(script);
    return true;
}

bool CoordHasEval() {
    std::lock_guard<std::mutex> lock(g_CallbackLock);
    return static_cast<bool>(g_Eval);
}

DesktopDispatchFn CoordDispatch() {
    std::lock_guard<std::mutex> lock(g_CallbackLock);
    return g_Dispatch;
}

std::function<void()> CoordTerminate() {
    std::lock_guard<std::mutex> lock(g_CallbackLock);
    return g_Terminate;
}

bool CoordPost(std::function<void()> fn) {
    DesktopDispatchFn dispatch = CoordDispatch();
    if (!dispatch) return false;
    dispatch(std::move(fn));
    return true;
}

uint32_t SnapAccent() {
    std::lock_guard<std::mutex> lock(g_StyleLock);
    return g_SnapAccent;
}

bool SnapAnimated() { return g_SnapAnimated.load(); }

// ---------------------------------------------------------------- frames

bool OwnFrame(Frame& frame) {
    frame.master = g_Master.load();
    void* window = g_Window.load();
    if (!window) {
        frame.visible = false;
        return false;
    }
    frame.visible = OsWindowVisible(window);
    int x = 0, y = 0, w = 0, h = 0;
    if (!OsGetWindowFrame(window, x, y, w, h)) return false;
    frame.outer = RectOf(x, y, w, h);
    int px = 0, py = 0, pw = 0, ph = 0;
    frame.page = OsGetPageFrame(window, px, py, pw, ph) ? RectOf(px, py, pw, ph) : frame.outer;
    std::lock_guard<std::mutex> lock(g_MovedLock);
    if (g_MovedToUntil != 0 && NowNs() < g_MovedToUntil) {
        // The desktop may still report the old place for a moment after a move: report where it was sent.
        const int32_t dx = g_MovedTo.x - frame.outer.left;
        const int32_t dy = g_MovedTo.y - frame.outer.top;
        if (dx == 0 && dy == 0) g_MovedToUntil = 0;
        frame.outer = Shifted(frame.outer, dx, dy);
        frame.page = Shifted(frame.page, dx, dy);
    }
    return true;
}

std::string FrameReply(const Frame& frame) {
    std::string out;
    AppendRect(out, frame.outer);
    out += ";";
    AppendRect(out, frame.page);
    out += frame.visible ? ";1" : ";0";
    out += frame.master ? ";1" : ";0";
    return out;
}

void StoreOwnFrame(const Frame& frame) {
    const std::string reply = FrameReply(frame);
    std::lock_guard<std::mutex> lock(g_OwnFrameLock);
    g_OwnFrame = frame;
    g_OwnFrameKnown = true;
    g_OwnFrameReply = reply;
}

bool StoredOwnFrame(Frame& frame) {
    std::lock_guard<std::mutex> lock(g_OwnFrameLock);
    if (!g_OwnFrameKnown) return false;
    frame = g_OwnFrame;
    return true;
}

void RefreshOwnFrame() {
    Frame frame;
    if (OwnFrame(frame)) StoreOwnFrame(frame);
}

void MoveOwnFrame(snap::Point to) {
    void* window = g_Window.load();
    if (!window) return;
    OsMoveWindowFrame(window, to.x, to.y);
    {
        std::lock_guard<std::mutex> lock(g_MovedLock);
        g_MovedTo = to;
        g_MovedToUntil = NowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(kMovedToTrust).count();
    }
    // Partners asking now see the window where it was sent, as OwnFrame reports it.
    Frame moved;
    if (StoredOwnFrame(moved)) {
        const int32_t dx = to.x - moved.outer.left, dy = to.y - moved.outer.top;
        moved.outer = Shifted(moved.outer, dx, dy);
        moved.page = Shifted(moved.page, dx, dy);
        StoreOwnFrame(moved);
    }
}

bool ParseFrameReply(const std::string& reply, Partner& partner) {
    const std::vector<std::string> parts = SplitString(reply, ';');
    if (parts.size() != 4 || reply.back() == ';') return false;
    if (!ParseReplyRect(parts[0], partner.outer) || !ParseReplyRect(parts[1], partner.page)) return false;
    partner.visible = parts[2] == "1";
    partner.master = parts[3] == "1";
    return true;
}

std::vector<Partner> QueryPartners(std::vector<int32_t>* late) {
    const std::vector<int32_t> listed = ListPeers();
    {
        // A window no longer listed has ended or stopped serving: it is gone.
        std::lock_guard<std::mutex> lock(g_KnownLock);
        std::erase_if(g_KnownPartners, [&](const auto& entry) {
            return std::find(listed.begin(), listed.end(), entry.first) == listed.end();
        });
    }
    std::vector<Partner> partners;
    for (int32_t pid : listed) {
        std::string reply;
        const auto asked = Clock::now();
        if (PeerRequest(pid, "frame", &reply, kPartnerTimeoutMs)) {
            Partner p;
            p.pid = pid;
            const bool shown = ParseFrameReply(reply, p) && p.visible;
            std::lock_guard<std::mutex> lock(g_KnownLock);
            if (shown) {
                partners.push_back(p);
                g_KnownPartners[pid] = p;
            } else {
                g_KnownPartners.erase(pid);
            }
            continue;
        }
        // Only a failure at the time-out is a late window, which is unknown rather than gone: it counts as where
        // it last was, so one slow answer starts no wave of checks. One that failed at once (nobody listening,
        // a stranger) is not there.
        // One never heard from is waited for in the background.
        const bool slow = Clock::now() - asked >= std::chrono::milliseconds(kPartnerTimeoutMs);
        std::unique_lock<std::mutex> lock(g_KnownLock);
        auto known = g_KnownPartners.find(pid);
        if (known == g_KnownPartners.end()) {
            lock.unlock();
            if (slow) {
                AskLate(pid);
                if (late) late->push_back(pid);
            }
            continue;
        }
        if (slow) {
            partners.push_back(known->second);
        } else {
            g_KnownPartners.erase(known);
        }
    }
    std::stable_partition(partners.begin(), partners.end(), [](const Partner& p) { return !p.master; });
    return partners;
}

// ---------------------------------------------------------------- peer requests

std::string HandlePeer(const std::string& request) {
    const std::vector<std::string> f = SplitString(request, '|');
    if (f.empty()) return std::string();
    const std::string& name = f[0];
    if (name == "frame") return AnswerFrame();
    if (name == "snapCheck") {
        RequestSnapCheck(false);
        return std::string();
    }
    if (name == "panels") return PublishedChildPanels();
    if (name == "glow") return AnswerGlow(f);
    if (name == "fx") return AnswerFx(f);
    if (name == "dockHover") {
        if (f.size() == 2) {
            CoordEval(f[1] == "1" ? "if (window.onDockHover) onDockHover(true);"
                                  : "if (window.onDockHover) onDockHover(false);");
        }
        return std::string();
    }
    if (name == "moveTo") return AnswerMoveTo(f);
    if (name == "dock" && !DockSenderHolds(f)) return "0";
    if (name == "dock" || name == "tornOff") return HandOver(f);
    // Answered here, not on the GTK thread: a spare that was started a moment ago may still be making its window
    // there, and the main window's press waits for this answer.
    if (name == "takePanel") return ReceiveTake(f);
    if (name == "claimTearOff") return DesktopClaimTearOff(f);
    if (name == "rows") return AnswerEventRows(f);
    // A path may hold any character but NUL: the payload is all that follows the name.
    if (name == "exportProfileTo" && f.size() > 1) return AnswerExportRequest(request.substr(name.size() + 1));
    if (PanelNamedActionFor(name)) return AnswerNamedAction(f);
    if (name == "eventsChanged") {
        AnswerEventsChanged();
        return std::string();
    }
    if (name == kTimelineClosingRequest) return AnswerTimelineClosing(f);
    if (name == "adopt") return AnswerAdoption(f);
    if (name == "adopted") return ConfirmAdoption(f);
    return std::string();
}

// ---------------------------------------------------------------- notices

void Notify(int32_t pid, const std::string& text) {
    if (pid <= 0) return;
    ++g_NoticesMade;
    Enqueue(Pending{pid, text});
}

void NoticeCounts(long& made, long& sent) {
    made = g_NoticesMade.load();
    sent = g_NoticesSent.load();
}

void SendCommandInOrder(const std::string& command, const std::string& payload) {
    Enqueue(Pending{0, command + "|" + payload});
}

// ---------------------------------------------------------------- the coordination thread

void RequestSnapCheck(bool local) {
    {
        std::lock_guard<std::mutex> lock(g_Coord.lock);
        if (!g_Coord.running) return;
        g_Coord.checkPending = true;
        g_Coord.checkLocal = g_Coord.checkLocal || local;
    }
    g_Coord.wake.notify_all();
}

long SnapChecksApplied() { return g_ChecksApplied.load(); }

void PostAfter(int key, std::chrono::milliseconds delay, std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(g_Coord.lock);
        if (!g_Coord.running) return;
        g_Coord.timers[key] = {Clock::now() + delay, std::move(fn)};
    }
    g_Coord.wake.notify_all();
}

void CancelTimer(int key) {
    std::lock_guard<std::mutex> lock(g_Coord.lock);
    g_Coord.timers.erase(key);
}

// ---------------------------------------------------------------- public entry points

void DesktopWindowsStart(void* window, bool isMain, DesktopEvalFn eval, DesktopDispatchFn dispatch,
                         std::function<void()> terminate) {
    DesktopEvalFn oldEval;
    DesktopDispatchFn oldDispatch;
    std::function<void()> oldTerminate;
    {
        std::lock_guard<std::mutex> lock(g_CallbackLock);
        oldEval = std::exchange(g_Eval, std::move(eval));
        oldDispatch = std::exchange(g_Dispatch, std::move(dispatch));
        oldTerminate = std::exchange(g_Terminate, std::move(terminate));
    }
    g_Window.store(window);
    g_Master.store(isMain);
    if (isMain && window) OsWatchUserMoves(window, [](int dx, int dy) { MasterMoveStarted(dx, dy); });
    if (window) {
        OsWatchFrameChanges(window, RefreshOwnFrame);
        RefreshOwnFrame();
    }
    if (!isMain && window) OsWatchPageLoaded(window, NotePageLoaded);
    if (window) {
        // Where the desktop cannot say which window has the keyboard focus, each process says it for its own: the
        // tools hold back keys meant for the program's windows.
        const int32_t self = static_cast<int32_t>(::getpid());
        // The pointer over them likewise, for the clicks where the back end cannot say which window is at a point.
        if (isMain) {
            OsWatchWindowFocus([self](bool focused) { OsNoteWindowFocus(self, focused); });
            OsWatchPointerInside([self](bool inside) { OsNoteWindowPointer(self, inside); });
        } else {
            OsWatchWindowFocus(
                [self](bool focused) { SendCommandInOrder("windowFocus", FormatInt(self) + (focused ? ",1" : ",0")); });
            OsWatchPointerInside(
                [self](bool inside) { SendCommandInOrder("windowPointer", FormatInt(self) + (inside ? ",1" : ",0")); });
        }
    }
    PublishChildPanels();
    OpenNotices();
    OpenWorkers();
    StartCoordination();
    OsStartPeerServer(HandlePeer);
    if (isMain) DesktopAnnounceEventChanges(true);
}

void DesktopWindowsStop() {
    DesktopAnnounceEventChanges(false);
    OsStopPeerServer();
    StopCoordination();
    StopWorkers();
    OsSnapFxStop();  // the effect frames' drawing threads end with the window machinery
    {
        std::lock_guard<std::mutex> lock(g_CallbackLock);
        g_Eval = nullptr;
        g_Dispatch = nullptr;
    }
    CloseNotices();
}

void DesktopSetSnapAccent(const std::string& text) {
    const std::vector<std::string> parts = SplitString(text, ';');
    uint32_t accent;
    bool light;
    {
        std::lock_guard<std::mutex> lock(g_StyleLock);
        uint8_t r = 0, g = 0, b = 0;
        if (!parts.empty() && ParseThemeColor(parts[0], r, g, b)) {
            g_SnapAccent = (uint32_t{r} << 16) | (uint32_t{g} << 8) | b;
        }
        if (parts.size() >= 2 && ParseThemeColor(parts[1], r, g, b)) {
            g_SnapLight = 299 * r + 587 * g + 114 * b > 159999;
        }
        accent = g_SnapAccent;
        light = g_SnapLight;
    }
    if (parts.size() >= 3) g_SnapAnimated.store(parts[2] != "0");
    OsSnapFxStyle(accent, light);
}

std::string SafeTheme(const std::string& key) { return IsValidThemeKey(key) ? key : std::string(kBuiltInThemeKey); }
