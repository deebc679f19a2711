// Peer requests straight into the request handler. Hostile ones to a window process that has not started its
// coordination (nothing is posted, nothing is sent): every number field at the ends of the 32-bit range and
// beyond, read without undefined arithmetic; built also under ASan+UBSan, where any overflow or negation of the
// smallest int32 stops the test. And requests on several threads at once while the coordination thread runs
// checks and timers against a stand-in GTK thread, built also under ThreadSanitizer. And the stop: no thread of
// the coordination outlives it, whatever was queued or started around it.
#include <dirent.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "panels/panels.h"
#include "panels/window_coordination.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_platform.h"
#include "support/case_name.h"
#include "support/private_data_home.h"

PrivateDataHome g_home("bwc-peer-requests");

namespace {

struct HostileCase {
    const char* name;
    const char* request;
    const char* reply;
};

class HostileRequests : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileRequests, AreReadWithoutUndefinedArithmetic) {
    EXPECT_EQ(HandlePeer(GetParam().request), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostileRequests,
    ::testing::Values(
        HostileCase{"ApproachNormalXSmallestInt", "fx|a|0|0|-2147483648|0|100|0", ""},
        HostileCase{"ApproachNormalYSmallestInt", "fx|a|0|0|0|-2147483648|100|0", ""},
        HostileCase{"ApproachBothNormalsSmallestInt", "fx|a|0|0|-2147483648|-2147483648|100|0", ""},
        HostileCase{"ApproachNormalLargestInt", "fx|a|0|0|2147483647|0|100|0", ""},
        HostileCase{"ApproachNormalBeyond32Bits", "fx|a|0|0|-2147483649|0|100|0", ""},
        HostileCase{"ClickNormalSmallestInt", "fx|c|0|0|0|-2147483648|100|0|100", ""},
        HostileCase{"ClickTimeSmallestInt", "fx|c|0|0|1|0|100|0|-2147483648", ""},
        HostileCase{"ApproachEveryFieldSmallestInt",
                    "fx|a|-2147483648|-2147483648|-2147483648|-2147483648|-2147483648|-2147483648", ""},
        HostileCase{"ApproachEveryFieldLargestInt",
                    "fx|a|2147483647|2147483647|2147483647|2147483647|2147483647|2147483647", ""},
        HostileCase{"GlowStripSmallestInts", "glow|255|-2147483648,-2147483648,2147483647,2147483647,1", ""},
        HostileCase{"GlowColourLargest64Bits", "glow|18446744073709551615|1,2,3,4,1", ""},
        HostileCase{"GlowColourBeyond64Bits", "glow|18446744073709551616|1,2,3,4,1", ""},
        HostileCase{"MoveToSmallestInts", "moveTo|-2147483648|-2147483648", ""},
        HostileCase{"MoveToLargestInts", "moveTo|2147483647|2147483647", ""},
        HostileCase{"DockHeightSmallestInt", "dock|-2147483648|panel-a", "0"},
        HostileCase{"TornOffUnknown", "tornOff|panel-a", "0"}),
    CaseName());

// The window's GTK thread, stood in for by a thread that runs posted work in order.
class StandInGtk {
public:
    StandInGtk() : thread_([this] { Run(); }) {}
    ~StandInGtk() {
        {
            std::lock_guard<std::mutex> lock(lock_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }
    void Post(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> lock(lock_);
            queue_.push_back(std::move(fn));
        }
        wake_.notify_all();
    }
    long Ran() const { return ran_.load(); }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(lock_);
        for (;;) {
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (queue_.empty()) return;
            std::function<void()> fn = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            fn();
            ++ran_;
            lock.lock();
        }
    }
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool stop_ = false;
    std::atomic<long> ran_{0};
    std::thread thread_;
};

TEST(PeerRequestsAtOnce, ShareNoUnguardedStateWithTheCoordinationAndTheWindowsThread) {
    auto gtk = std::make_unique<StandInGtk>();
    StandInGtk* target = gtk.get();
    std::atomic<long> evals{0};
    DesktopWindowsStart(
        nullptr, false, [&evals](const std::string&) { ++evals; },
        [target](std::function<void()> fn) { target->Post(std::move(fn)); }, {});
    // The window's own frame, as its events would store it, changing all the while on the stand-in.
    std::atomic<bool> running{true};
    std::thread frames([&] {
        for (int i = 0; running.load(); ++i) {
            target->Post([i] {
                Frame f;
                f.outer = {i % 50, 10, 300 + i % 50, 210};
                f.page = f.outer;
                f.visible = true;
                StoreOwnFrame(f);
                MoveOwnFrame({i % 40, 20});  // no window: nothing moves, nothing is stored
            });
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    const std::vector<std::string> requests = {"frame", "snapCheck", "fx|a|1|2|1|0|30|4", "fx|0", "panels",
                                               "glow|255|1,2,3,4,1", "moveTo|5|6", "dockHover|1", "dock|0|panel-a",
                                               "fx|c|1|2|0|1|30|0|100"};
    const auto firstStored = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    Frame stored;
    while (!StoredOwnFrame(stored) && std::chrono::steady_clock::now() < firstStored) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<std::thread> askers;
    askers.reserve(4);
    const auto askUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    for (int t = 0; t < 4; ++t) {
        askers.emplace_back([&, t] {
            for (int i = 0; i < 300 || std::chrono::steady_clock::now() < askUntil; ++i) {
                const std::string reply = HandlePeer(requests[static_cast<size_t>(i + t) % requests.size()]);
                if (i % 50 == 0) RequestSnapCheck(i % 100 == 0);
                (void)reply;
            }
        });
    }
    for (std::thread& a : askers) a.join();
    running = false;
    frames.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    DesktopWindowsStop();
    EXPECT_GT(SnapChecksApplied(), 0) << "the checks ran";
    EXPECT_GT(evals.load(), 0) << "and reached the page";
    EXPECT_TRUE(StoredOwnFrame(stored));
    gtk.reset();
}

// ---------------------------------------------------------------- the stop

std::vector<long> Threads() {
    std::vector<long> tids;
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return tids;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') tids.push_back(std::stol(entry->d_name));
    }
    ::closedir(dir);
    std::sort(tids.begin(), tids.end());
    return tids;
}

// The threads beyond `before`, once those that ended have left /proc (a joined thread leaves at once; 200 ms is
// for the kernel's bookkeeping on a loaded machine, far below the half second a notice to a silent window lasts).
std::vector<long> ThreadsBeyond(const std::vector<long>& before) {
    std::vector<long> extra;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    do {
        extra.clear();
        for (long tid : Threads()) {
            if (!std::binary_search(before.begin(), before.end(), tid)) extra.push_back(tid);
        }
        if (extra.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    } while (std::chrono::steady_clock::now() < until);
    return extra;
}

// A window that takes every request and never answers: its socket listens (this very executable, so it passes the
// peer check) and never accepts, so a notice to it lasts its whole bound.
class SilentWindow {
public:
    static constexpr int32_t kPid = 2140000000;
    SilentWindow() : path_(IpcPeerSocketPath(OsDataDir(), ::getuid(), kPid)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path_.c_str());
        ::unlink(path_.c_str());
        listening_ = ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd_, 64) == 0;
    }
    ~SilentWindow() {
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    bool Listening() const { return listening_; }

private:
    std::string path_;
    int fd_ = -1;
    bool listening_ = false;
};

struct StopCase {
    const char* name;
    // Runs around the stop: `before` after the start, `after` once DesktopWindowsStop returned.
    std::function<void()> before;
    std::function<void()> after;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class NoThreadOutlivesTheStop : public ::testing::TestWithParam<StopCase> {};

std::atomic<bool> g_TickerRuns{false};

TEST_P(NoThreadOutlivesTheStop, WhateverWasQueuedOrStartedAroundIt) {
    SilentWindow silent;
    ASSERT_TRUE(silent.Listening());
    const std::vector<long> before = Threads();
    auto gtk = std::make_unique<StandInGtk>();
    const std::vector<long> withGtk = Threads();
    StandInGtk* target = gtk.get();
    DesktopWindowsStart(nullptr, false, {}, [target](std::function<void()> fn) { target->Post(std::move(fn)); }, {});
    GetParam().before();
    DesktopWindowsStop();
    GetParam().after();
    EXPECT_EQ(ThreadsBeyond(withGtk), std::vector<long>{});
    g_TickerRuns = false;
    gtk.reset();
    EXPECT_EQ(ThreadsBeyond(before), std::vector<long>{});
}

void NoticesToTheSilentWindow(int n) {
    for (int i = 0; i < n; ++i) Notify(SilentWindow::kPid, "snapCheck");
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoThreadOutlivesTheStop,
    ::testing::Values(
        // Later work of the window (a snap check it had posted) that sends once the coordination has stopped.
        StopCase{"NoticeAfterTheStop", [] {}, [] { NoticesToTheSilentWindow(4); }},
        StopCase{"CommandAfterTheStop", [] {}, [] { SendCommandInOrder("panelHover", "0"); }},
        // More than the stop's second of delivery can send.
        StopCase{"NoticesStillQueuedAtTheStop", [] { NoticesToTheSilentWindow(6); }, [] {}},
        StopCase{"TickerRunningAtTheStop",
                 [] {
                     g_TickerRuns = true;
                     StartTicker(g_TickerRuns, std::chrono::milliseconds(5), CoordDispatch(), [] {});
                 },
                 [] {}},
        StopCase{"TickerWhoseStepsAreDropped",
                 [] {
                     g_TickerRuns = true;
                     StartTicker(g_TickerRuns, std::chrono::milliseconds(5), [](std::function<void()>) {}, [] {});
                 },
                 [] {}},
        StopCase{"TickerStartedAfterTheStop", [] {},
                 [] {
                     g_TickerRuns = true;
                     StartTicker(g_TickerRuns, std::chrono::milliseconds(5), [](std::function<void()>) {}, [] {});
                 }}),
    CaseName());

}  // namespace
