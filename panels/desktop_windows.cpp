// Window coordination of one window process: holds the process's window and its evaluate, dispatch and terminate
// callbacks, reports the window's frame, asks the other windows for theirs, answers their requests on this
// process's peer socket and sends short notices to them through one ordered background queue. Peer requests are
// served on the peer server thread and never touch the window there: window work is posted to the GTK thread.
// Failures are silent by design: a window whose frame cannot be read is skipped, a malformed request answered
// empty.
#include <time.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "app/shared_files.h"
#include "engine/numtext.h"
#include "engine/text_helpers.h"
#include "panels/window_coordination.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_snapfx.h"
#include "platform/linux/os_window.h"
#include "themes/themes.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kCoordinateLimit = 1000000;
constexpr int kFrameWaitMs = 150;
constexpr int kPartnerTimeoutMs = 400;
constexpr int kNoticeTimeoutMs = 500;
constexpr auto kHandWait = std::chrono::milliseconds(1500);
constexpr auto kMovedToTrust = std::chrono::seconds(1);
constexpr auto kStopDrain = std::chrono::seconds(1);

std::atomic<void*> g_Window{nullptr};
std::atomic<bool> g_Master{false};

// The callbacks are set at start and emptied at stop on the GTK thread, but read from the peer server thread and
// the sender thread: copies are taken under this lock and called outside it.
std::mutex g_CallbackLock;
DesktopEvalFn g_Eval;
DesktopDispatchFn g_Dispatch;
std::function<void()> g_Terminate;

std::mutex g_OwnFrameLock;
std::string g_OwnFrameReply = "0,0,0,0;0,0,0,0;0;0";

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
std::mutex g_NotifyLock;  // guards the queue and the sender flag; never held across a send
std::condition_variable g_NotifyIdle;
std::deque<Pending> g_NotifyQueue;
bool g_NotifySending = false;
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
    const bool unit = (std::abs(nx) == 1 && ny == 0) || (nx == 0 && std::abs(ny) == 1);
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

void SendOne(const Pending& p) {
    if (p.pid > 0) {
        PeerRequest(p.pid, p.text, nullptr, kNoticeTimeoutMs);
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

void SenderLoop() {
    std::unique_lock<std::mutex> lock(g_NotifyLock);
    while (!g_NotifyQueue.empty()) {
        Pending next = std::move(g_NotifyQueue.front());
        g_NotifyQueue.pop_front();
        lock.unlock();
        SendOne(next);
        lock.lock();
    }
    g_NotifySending = false;
    g_NotifyIdle.notify_all();
}

void Enqueue(Pending p) {
    std::lock_guard<std::mutex> lock(g_NotifyLock);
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
        // Detached: it ends by itself when the queue is empty; the process's exit path waits for that (Stop).
        std::thread(SenderLoop).detach();
    }
}

// The "frame" row: the GTK thread refreshes the stored reply when it can within 150 ms; a busy window answers
// with what it last knew.
std::string AnswerFrame() {
    OnMainAndWait(
        [] {
            Frame frame;
            if (OwnFrame(frame)) StoreOwnFrameReply(FrameReply(frame));
        },
        kFrameWaitMs);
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

std::string AnswerFx(const std::vector<std::string>& f) {
    if (f.size() < 2) return std::string();
    if (f[1] == "a" || f[1] == "c") {
        const bool click = f[1] == "c";
        if (f.size() != (click ? 9u : 8u)) return std::string();
        snapfx::Guide guide;
        if (!ParseGuide(f, guide)) return std::string();
        int32_t ms = 0;
        if (click && !FieldIntWithin(f[8], 0, 5000, ms)) return std::string();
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
    CoordPost([] {
        if (void* window = CoordWindow()) OsSnapFxApproach(window, InactiveGuide());
    });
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
        MoveOwnFrame(snap::Point{x, y});
    });
    return std::string();
}

}  // namespace

// ---------------------------------------------------------------- the process's window and callbacks

int64_t MonotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

void StartTicker(const std::atomic<bool>& running, std::chrono::milliseconds period, DesktopDispatchFn dispatch,
                 std::function<void()> step) {
    std::thread([&running, period, dispatch = std::move(dispatch), step = std::move(step)] {
        while (running.load()) {
            // sleep_until resumes after a signal interruption on its own.
            std::this_thread::sleep_until(Clock::now() + period);
            if (!dispatch) return;
            auto done = std::make_shared<std::promise<void>>();
            std::future<void> finished = done->get_future();
            dispatch([done, step] {
                step();
                done->set_value();
            });
            // A step dropped unrun breaks its promise, which ends this wait; wait() never throws.
            finished.wait();
        }
    }).detach();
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

void StoreOwnFrameReply(const std::string& reply) {
    std::lock_guard<std::mutex> lock(g_OwnFrameLock);
    g_OwnFrameReply = reply;
}

void MoveOwnFrame(snap::Point to) {
    void* window = g_Window.load();
    if (!window) return;
    OsMoveWindowFrame(window, to.x, to.y);
    std::lock_guard<std::mutex> lock(g_MovedLock);
    g_MovedTo = to;
    g_MovedToUntil = NowNs() + std::chrono::duration_cast<std::chrono::nanoseconds>(kMovedToTrust).count();
}

bool ParseFrameReply(const std::string& reply, Partner& partner) {
    const std::vector<std::string> parts = SplitString(reply, ';');
    if (parts.size() != 4 || reply.back() == ';') return false;
    if (!ParseReplyRect(parts[0], partner.outer) || !ParseReplyRect(parts[1], partner.page)) return false;
    partner.visible = parts[2] == "1";
    partner.master = parts[3] == "1";
    return true;
}

std::vector<Partner> QueryPartners() {
    std::vector<Partner> partners;
    for (int32_t pid : ListPeers()) {
        std::string reply;
        if (!PeerRequest(pid, "frame", &reply, kPartnerTimeoutMs)) continue;
        Partner p;
        p.pid = pid;
        if (ParseFrameReply(reply, p) && p.visible) partners.push_back(p);
    }
    std::stable_partition(partners.begin(), partners.end(), [](const Partner& p) { return !p.master; });
    return partners;
}

// ---------------------------------------------------------------- peer requests

bool OnMainAndWait(std::function<void()> fn, int ms) {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    // The task owns the promise: one that runs after the wait gave up still completes harmlessly, and one that
    // is dropped unrun breaks the promise, which ends the wait at once.
    if (!CoordPost([fn = std::move(fn), done] {
            fn();
            done->set_value();
        })) {
        return false;
    }
    return finished.wait_for(std::chrono::milliseconds(ms)) == std::future_status::ready;
}

std::string HandlePeer(const std::string& request) {
    const std::vector<std::string> f = SplitString(request, '|');
    if (f.empty()) return std::string();
    const std::string& name = f[0];
    if (name == "frame") return AnswerFrame();
    if (name == "snapCheck") {
        CoordPost([] {
            if (g_Dragging || g_Armed.load()) return;
            CheckSnapWith(nullptr, nullptr);
        });
        return std::string();
    }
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
    if (name == "dock" || name == "tornOff") return HandOver(f);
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
    OsStartPeerServer(HandlePeer);
}

void DesktopWindowsStop() {
    OsStopPeerServer();
    OsSnapFxStop();  // the effect frames' drawing threads end with the window machinery
    {
        std::lock_guard<std::mutex> lock(g_CallbackLock);
        g_Eval = nullptr;
        g_Dispatch = nullptr;
    }
    // The program leaves through _Exit, which would drop the notices still queued (the "snapCheck"s of a window
    // leaving its group): give the sender a moment to deliver them.
    std::unique_lock<std::mutex> lock(g_NotifyLock);
    g_NotifyIdle.wait_for(lock, kStopDrain, [] { return !g_NotifySending; });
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
