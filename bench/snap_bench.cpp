// Figures for snapping windows: snap::Position and snap::Joined over seven rectangles (ns per call, beside an
// empty call), QueryPartners with one to six partners and with one partner that does not answer, one drag step
// on the GTK thread with six partners (p50, p99), and the notices made and actually sent during a two-second
// drag. Partners are copies of this program answering "frame" on their peer sockets. Everything runs idle
// and then with one busy thread per core, each beside this machine's floor (an empty call; a one-byte ping-pong
// between two processes). Needs a display: run it by hand inside the test desktop,
//   tests/harness/run_desktop.sh --wm -- build/bench/snap_bench
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "panels/snap_geometry.h"
#include "panels/window_coordination.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_window.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double p50 = 0, p99 = 0;
};

Figures Summarise(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    if (us.empty()) return {};
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

void Print(const char* what, const Figures& f, int runs) {
    std::printf("  %-56s p50 %9.1f us   p99 %9.1f us   (%d runs)\n", what, f.p50, f.p99, runs);
}

// A partner window process: this program started again with "--partner x y delayMs"; it answers "frame" with
// its rectangle (after the delay) and ignores everything else. Started with posix_spawn, so no copy of a process
// with threads is ever made.
pid_t StartPartner(int x, int y, int delayMs) {
    const std::string xs = std::to_string(x), ys = std::to_string(y), ds = std::to_string(delayMs);
    char* argv[] = {const_cast<char*>("snap_bench"), const_cast<char*>("--partner"), const_cast<char*>(xs.c_str()),
                    const_cast<char*>(ys.c_str()), const_cast<char*>(ds.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) return 0;
    // Ready once its socket answers.
    for (int i = 0; i < 300; ++i) {
        const std::vector<int32_t> peers = ListPeers();
        if (std::find(peers.begin(), peers.end(), pid) != peers.end()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pid;
}

int RunPartner(int x, int y, int delayMs) {
    const std::string reply = std::to_string(x) + "," + std::to_string(y) + ",300,200;" + std::to_string(x) + "," +
                              std::to_string(y) + ",300,200;1;0";
    OsStartPeerServer([reply, delayMs](const std::string& request) {
        if (request != "frame") return std::string();
        if (delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        return reply;
    });
    for (;;) ::pause();
}

void StopPartner(pid_t pid) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

Figures PipePingPong(int runs) {
    int there[2], back[2];
    if (::pipe(there) != 0 || ::pipe(back) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(there[1]);
        ::close(back[0]);
        char c;
        while (::read(there[0], &c, 1) == 1) {
            if (::write(back[1], &c, 1) != 1) break;
        }
        ::_exit(0);
    }
    ::close(there[0]);
    ::close(back[1]);
    std::vector<double> us;
    char c = 'x';
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        if (::write(there[1], &c, 1) != 1 || ::read(back[0], &c, 1) != 1) break;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::close(there[1]);
    ::waitpid(pid, nullptr, 0);
    ::close(back[0]);
    return Summarise(us);
}

__attribute__((noinline)) int EmptyCall(int v) {
    asm volatile("" : : "r"(v) : "memory");
    return v;
}

template <class Fn>
double NsPerCall(long calls, Fn&& fn) {
    const auto start = Clock::now();
    for (long i = 0; i < calls; ++i) fn(static_cast<int>(i & 63));
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / static_cast<double>(calls);
}

// Seven windows: a chain of four from the left and three loose ones.
const std::vector<snap::Rect> kSeven = {{0, 0, 300, 200},       {300, 0, 600, 200},     {600, 0, 900, 200},
                                        {900, 0, 1200, 200},    {100, 500, 400, 700},   {700, 500, 1000, 700},
                                        {400, 800, 700, 1000}};

void Geometry() {
    const long calls = 2000000;
    std::printf("  %-56s %9.1f ns/call\n", "floor: an empty call", NsPerCall(calls, [](int i) { EmptyCall(i); }));
    snap::Guides guides;
    std::printf("  %-56s %9.1f ns/call\n", "snap::Position, 7 rectangles, reach 8",
                NsPerCall(calls, [&](int i) {
                    snap::Point p = snap::Position(305 + i, 205, 300, 200, kSeven, 96, &guides, 8);
                    EmptyCall(p.x);
                }));
    const snap::Rect self{1200, 0, 1500, 200};
    std::printf("  %-56s %9.1f ns/call\n", "snap::Joined, 7 rectangles (a chain of four)",
                NsPerCall(calls / 4, [&](int i) { EmptyCall(static_cast<int>(snap::Joined(self, kSeven).size()) + i); }));
}

void Partners(std::vector<pid_t>& partners) {
    const int runs = 200;
    for (size_t n = partners.size(); n >= 1; --n) {
        std::vector<double> us;
        size_t seen = 0;
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            seen = QueryPartners().size();
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        const std::string what = "QueryPartners, " + std::to_string(n) + " partner(s) (" + std::to_string(seen) + " seen)";
        Print(what.c_str(), Summarise(us), runs);
        if (n > 1) {
            StopPartner(partners.back());
            partners.pop_back();
        }
    }
    const pid_t blocked = StartPartner(900, 700, 600);
    std::vector<double> us;
    size_t seen = 0, listed = 0;
    for (int i = 0; i < 5; ++i) {
        listed = ListPeers().size();
        const auto start = Clock::now();
        seen = QueryPartners().size();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    const std::string what = "QueryPartners, " + std::to_string(listed) + " listed, one not answering (" +
                             std::to_string(seen) + " seen)";
    Print(what.c_str(), Summarise(us), 5);
    StopPartner(blocked);
}

void Pump() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

void DragSteps(GtkWidget* window) {
    BeginSnapDrag(true);
    g_Dragging = true;
    // Back and forth along the row of partners, 8 px per step, passing their edges within reach.
    std::vector<double> us;
    const int runs = 2000;
    long made0 = 0, sent0 = 0;
    NoticeCounts(made0, sent0);
    for (int i = 0; i < runs; ++i) {
        const int x = 200 + ((i * 8) % 1800 < 900 ? (i * 8) % 900 : 900 - (i * 8) % 900);
        const auto start = Clock::now();
        OnPointerMoved(x, 420);
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        Pump();
    }
    Print("one drag step on the GTK thread, six partners", Summarise(us), runs);
    // A two-second drag at the pointer poll of 8 ms.
    long made1 = 0, sent1 = 0;
    NoticeCounts(made1, sent1);
    const auto end = Clock::now() + std::chrono::seconds(2);
    int i = 0;
    while (Clock::now() < end) {
        OnPointerMoved(200 + (i++ * 8) % 900, 420);
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    long made2 = 0, sent2 = 0;
    NoticeCounts(made2, sent2);
    std::printf("  %-56s made %ld, sent %ld\n", "notices in a two-second drag", made2 - made1, sent2 - sent1);
    g_Dragging = false;
    HideGlow();
    (void)window;
}

void RunAll(const char* condition, GtkWidget* window, std::vector<pid_t>& partners) {
    std::printf("%s\n", condition);
    Print("floor: one-byte ping-pong between two processes", PipePingPong(2000), 2000);
    Geometry();
    DragSteps(window);
    Partners(partners);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--partner") {
        return RunPartner(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    char dir[] = "/tmp/bwc-snap-bench-XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    ::setenv("XDG_DATA_HOME", dir, 1);
    ::setenv("HOME", dir, 1);
    std::vector<pid_t> idle, loaded;
    for (int i = 0; i < 6; ++i) idle.push_back(StartPartner(50 + (i % 3) * 320, 100 + (i / 3) * 400, 0));
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "snap_bench needs a display\n");
        for (pid_t p : idle) StopPartner(p);
        return 1;
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 300, 200);
    gtk_window_move(GTK_WINDOW(window), 600, 700);
    gtk_widget_show_all(window);
    for (int i = 0; i < 200 && !gtk_widget_get_mapped(window); ++i) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    DesktopWindowsStart(
        window, false, [](const std::string&) {},
        [](std::function<void()> fn) {
            auto* heap = new std::function<void()>(std::move(fn));
            g_idle_add_full(
                G_PRIORITY_DEFAULT,
                +[](gpointer p) -> gboolean {
                    (*static_cast<std::function<void()>*>(p))();
                    return G_SOURCE_REMOVE;
                },
                heap, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
        },
        {});
    RunAll("idle", window, idle);
    for (pid_t p : idle) StopPartner(p);
    for (int i = 0; i < 6; ++i) loaded.push_back(StartPartner(50 + (i % 3) * 320, 100 + (i / 3) * 400, 0));
    std::atomic<bool> busy{true};
    std::vector<std::thread> burners;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
        burners.emplace_back([&busy] {
            volatile unsigned long x = 0;
            while (busy.load(std::memory_order_relaxed)) x = x + 1;
        });
    }
    RunAll("under load (one busy thread per core)", window, loaded);
    busy.store(false);
    for (std::thread& t : burners) t.join();
    for (pid_t p : loaded) StopPartner(p);
    DesktopWindowsStop();
    return 0;
}
