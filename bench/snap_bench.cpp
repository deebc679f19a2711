// Figures for snapping windows: snap::Position and snap::Joined over seven rectangles (ns per call, beside an
// empty call), QueryPartners with one to six partners and with one partner that does not answer, one drag step
// on the GTK thread with six partners (p50, p99), a drag step with the events it pumps without and with snap
// effects playing, the notices made and actually sent during a two-second drag, the tear-off (press to shown
// against the 450 ms hold, first move after shown to the window following), the lag of carried windows behind
// the main window in a group move (one and six carried), and the notices and time until the snap checks of a
// chain of two to seven windows fall quiet. Partners are copies of this program:
// "frame" answerers, real window processes running the coordination, and the program's own panel role for the
// tear-off. Everything runs idle and then with one busy thread per core, each beside this machine's floor (an
// empty call; a one-byte ping-pong between two processes; a "frame" round trip; starting a copy of this
// program). Needs a display and a window manager (and a compositing manager for the effects): run it by hand
// inside the test desktop,
//   tests/harness/run_desktop.sh --wm --composite -- build/bench/snap_bench
// With --drag-during-snap only the drag steps without and with snap effects run.
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/busy_load.h"
#include "panels/panels.h"
#include "panels/snap_geometry.h"
#include "panels/window_coordination.h"
#include "platform/linux/linux_pointer.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_platform.h"
#include "platform/linux/os_snapfx.h"
#include "platform/linux/os_window.h"
#include "shell/page_bridge.h"
#include "platform/linux/snapfx_host.h"
#include "platform/linux/window_test_support.h"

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
                    const_cast<char*>(ys.c_str()),   const_cast<char*>(ds.c_str()),  nullptr};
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

// A real window process: this program started again with "--window x y w h countsFile", a window without
// decorations at (x, y) running the coordination as a panel window does. Every 2 ms it writes its notice counts,
// the snap checks it applied and the monotonic time of their last change to countsFile ("made sent checks
// lastChangeMs"), so the chain figures can add up the messages of every window and see when all fall quiet.
pid_t StartWindow(int x, int y, int w, int h, const std::string& counts) {
    const std::string xs = std::to_string(x), ys = std::to_string(y), ws = std::to_string(w), hs = std::to_string(h);
    char* argv[] = {const_cast<char*>("snap_bench"),   const_cast<char*>("--window"),
                    const_cast<char*>(xs.c_str()),     const_cast<char*>(ys.c_str()),
                    const_cast<char*>(ws.c_str()),     const_cast<char*>(hs.c_str()),
                    const_cast<char*>(counts.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, environ) != 0) return 0;
    return pid;
}


void IdleDispatch(std::function<void()> fn) {
    auto* heap = new std::function<void()>(std::move(fn));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        +[](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        heap, +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

int RunWindow(int x, int y, int w, int h, const std::string& counts) {
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window), w, h);
    gtk_window_move(GTK_WINDOW(window), x, y);
    gtk_widget_show_all(window);
    wintest::PumpUntil([&] { return gtk_widget_get_mapped(window); }, 5000);
    gtk_window_move(GTK_WINDOW(window), x, y);
    wintest::PumpFor(100);
    DesktopWindowsStart(window, false, [](const std::string&) {}, IdleDispatch, {});
    // The GTK thread runs its own main loop, so peer requests are answered as soon as they arrive; the counts
    // are written from a 2 ms timer on it.
    struct Writer {
        std::string file;
        long made = -1, sent = -1, checks = -1;
    };
    static Writer writer;
    writer.file = counts;
    g_timeout_add(2, +[](gpointer) -> gboolean {
        long made = 0, sent = 0;
        NoticeCounts(made, sent);
        const long checks = SnapChecksApplied();
        if (made != writer.made || sent != writer.sent || checks != writer.checks) {
            writer.made = made;
            writer.sent = sent;
            writer.checks = checks;
            const std::string tmp = writer.file + ".tmp";
            if (FILE* f = std::fopen(tmp.c_str(), "w")) {
                std::fprintf(f, "%ld %ld %ld %lld\n", made, sent, checks, static_cast<long long>(MonotonicMs()));
                std::fclose(f);
                std::rename(tmp.c_str(), writer.file.c_str());
            }
        }
        return G_SOURCE_CONTINUE;
    }, nullptr);
    gtk_main();
    return 0;
}

struct Counts {
    long made = 0, sent = 0, checks = 0;
    int64_t changedMs = 0;
};

Counts ReadCounts(const std::string& file) {
    Counts c;
    long long ms = 0;
    if (FILE* f = std::fopen(file.c_str(), "r")) {
        if (std::fscanf(f, "%ld %ld %ld %lld", &c.made, &c.sent, &c.checks, &ms) == 4) c.changedMs = ms;
        std::fclose(f);
    }
    return c;
}

// A partner's outer rectangle as it answers "frame" (empty when it does not answer).
snap::Rect FrameOf(int32_t pid) {
    std::string reply;
    Partner p;
    p.pid = pid;
    if (!PeerRequest(pid, "frame", &reply, 1000) || !ParseFrameReply(reply, p)) return {};
    return p.outer;
}

// Pumps until the window process answers "frame" with its top-left corner at (x, y).
bool WaitAt(int32_t pid, int x, int y, int ms = 5000) {
    return wintest::PumpUntil(
        [&] {
            const snap::Rect r = FrameOf(pid);
            return r.left == x && r.top == y;
        },
        ms);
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
const std::vector<snap::Rect> kSeven = {{0, 0, 300, 200},     {300, 0, 600, 200},   {600, 0, 900, 200},
                                        {900, 0, 1200, 200},  {100, 500, 400, 700}, {700, 500, 1000, 700},
                                        {400, 800, 700, 1000}};

void Geometry() {
    const long calls = 2000000;
    std::printf("  %-56s %9.1f ns/call\n", "floor: an empty call", NsPerCall(calls, [](int i) { EmptyCall(i); }));
    snap::Guides guides;
    std::printf("  %-56s %9.1f ns/call\n", "snap::Position, 7 rectangles, reach 8", NsPerCall(calls, [&](int i) {
                    snap::Point p = snap::Position(305 + i, 205, 300, 200, kSeven, 96, &guides, 8);
                    EmptyCall(p.x);
                }));
    const snap::Rect self{1200, 0, 1500, 200};
    std::printf(
        "  %-56s %9.1f ns/call\n", "snap::Joined, 7 rectangles (a chain of four)",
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
        const std::string what =
            "QueryPartners, " + std::to_string(n) + " partner(s) (" + std::to_string(seen) + " seen)";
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
    const std::string what =
        "QueryPartners, " + std::to_string(listed) + " listed, one not answering (" + std::to_string(seen) + " seen)";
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

// A drag step as the drag loop runs it (OsTrackPointerUntilRelease): the move, then every event pending, then
// 8 ms of sleep; timed from the move to the end of the pump, without and then with snap effects playing
// (a click every 1.3 s beside the row of partners), whose frame ticks and paints fall into the pumps. Needs a
// compositing manager for the effects: tests/harness/run_desktop.sh --wm --composite -- build/bench/snap_bench
void DragDuringSnap() {
    if (!OsSnapFxAvailable()) {
        std::printf("  %-56s (no compositing manager: no effects)\n", "drag step during a snap");
        return;
    }
    BeginSnapDrag(true);
    g_Dragging = true;
    snapfx::Guide guide;
    guide.valid = true, guide.x = 640, guide.y = 560, guide.nx = 1, guide.ny = 0, guide.length = 300;
    OsSnapFxStyle(0x00FF88, false);
    auto run = [&](bool snap) {
        std::vector<double> us;
        auto nextClick = Clock::now();
        for (int i = 0; i < 750; ++i) {
            if (snap && Clock::now() >= nextClick) {
                OsSnapFxClick(nullptr, guide, 0.1);
                nextClick += std::chrono::milliseconds(1300);
            }
            const int x = 200 + ((i * 8) % 1800 < 900 ? (i * 8) % 900 : 900 - (i * 8) % 900);
            const auto start = Clock::now();
            OnPointerMoved(x, 420);
            Pump();
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
            std::this_thread::sleep_for(std::chrono::milliseconds(8));
        }
        return us;
    };
    const std::vector<double> quiet = run(false);
    const std::vector<double> snapping = run(true);
    wintest::PumpUntil([] { return !SnapFxProbeNow().timerRunning; }, 10000);
    g_Dragging = false;
    HideGlow();
    Print("drag step with its pump at the 8 ms poll, no snap", Summarise(quiet), static_cast<int>(quiet.size()));
    Print("drag step with its pump at the 8 ms poll, snaps playing", Summarise(snapping),
          static_cast<int>(snapping.size()));
}

// Moves this process's window so its outer top-left corner lands on (x, y), whatever the decorations add.
bool PlaceOwn(GtkWidget* window, int x, int y) {
    for (int tries = 0; tries < 5; ++tries) {
        Frame own;
        if (!OwnFrame(own)) return false;
        if (own.outer.left == x && own.outer.top == y) return true;
        int gx = 0, gy = 0;
        gtk_window_get_position(GTK_WINDOW(window), &gx, &gy);
        gtk_window_move(GTK_WINDOW(window), gx + x - own.outer.left, gy + y - own.outer.top);
        wintest::PumpUntil(
            [&] {
                Frame now;
                return OwnFrame(now) && now.outer.left == x && now.outer.top == y;
            },
            1000);
    }
    Frame own;
    return OwnFrame(own) && own.outer.left == x && own.outer.top == y;
}

// The main window carries a chain of `carried` panel windows while it is moved in 10 px steps; for each step the
// time from the main window standing at its new place (as its own frame reads) to the first and to the last
// carried window standing at theirs. The floor is one "frame" round trip to a carried window; the move ticker's
// period (12 ms) bounds what a step can take on top of it.
void GroupMoveLag(GtkWidget* window, int carried, const std::string& dir) {
    if (!PlaceOwn(window, 100, 100)) {
        std::printf("  group move, %d carried: the main window could not be placed\n", carried);
        return;
    }
    Frame own;
    OwnFrame(own);
    std::vector<pid_t> pids;
    std::vector<snap::Point> starts;
    // 120 px wide, so that six of them moved 100 px right still stand on the test desktop's 1280-px screen: a
    // peer's move keeps a window's title bar on a monitor, and one held back there would never arrive.
    for (int i = 0; i < carried; ++i) {
        const int x = own.outer.right + i * 120;
        pids.push_back(StartWindow(x, own.outer.top, 120, 100, dir + "/move" + std::to_string(i)));
        starts.push_back({x, own.outer.top});
    }
    bool placed = true;
    for (size_t i = 0; i < pids.size(); ++i) placed = placed && WaitAt(pids[i], starts[i].x, starts[i].y);
    wintest::Pointer pointer;
    std::vector<double> first, last, floor;
    if (placed && pointer.ok()) {
        for (int i = 0; i < 200; ++i) {
            const auto start = Clock::now();
            FrameOf(pids[0]);
            floor.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        pointer.MoveTo(1800, 1000);
        pointer.Button(true);
        wintest::PumpFor(50);
        MasterMoveStarted();
        const snap::Point from{own.outer.left, own.outer.top};
        for (int step = 0; g_MasterMoving.load() && step < 60; ++step) {
            const int off = 10 * (1 + step % 10);
            int gx = 0, gy = 0;
            gtk_window_get_position(GTK_WINDOW(window), &gx, &gy);
            Frame now;
            OwnFrame(now);
            gtk_window_move(GTK_WINDOW(window), gx + from.x + off - now.outer.left,
                            gy + from.y + off / 2 - now.outer.top);
            if (!wintest::PumpUntil([&] { return OwnFrame(now) && now.outer.left == from.x + off; }, 1000)) continue;
            const auto moved = Clock::now();
            std::vector<bool> there(pids.size(), false);
            size_t arrived = 0;
            const auto end = moved + std::chrono::seconds(1);
            while (arrived < pids.size() && Clock::now() < end) {
                wintest::Pump();
                for (size_t k = 0; k < pids.size(); ++k) {
                    if (there[k]) continue;
                    const snap::Rect r = FrameOf(pids[k]);
                    if (r.left == starts[k].x + off && r.top == starts[k].y + off / 2) {
                        there[k] = true;
                        const double us = std::chrono::duration<double, std::micro>(Clock::now() - moved).count();
                        if (++arrived == 1) first.push_back(us);
                        if (arrived == pids.size()) last.push_back(us);
                    }
                }
            }
        }
        pointer.Button(false);
        wintest::PumpUntil([] { return !g_MasterMoving.load(); }, 3000);
        wintest::PumpFor(300);
    }
    for (pid_t p : pids) StopPartner(p);
    const std::string n = std::to_string(carried);
    Print(("floor: a \"frame\" round trip to a carried window (" + n + " carried)").c_str(), Summarise(floor),
          static_cast<int>(floor.size()));
    Print(("group move, " + n + " carried: lag of the first").c_str(), Summarise(first),
          static_cast<int>(first.size()));
    Print(("group move, " + n + " carried: lag of the last").c_str(), Summarise(last), static_cast<int>(last.size()));
}

// A chain of `windows` windows: windows - 1 panel windows stand edge to edge and have settled; this process's
// window then moves onto the left end of the row and checks its snap state. Counted: the notices every window
// sent and the snap checks every window applied from that check on, and the time until the last window's counts
// stopped changing (quiet = 1.5 s without a change; the coordination trusts a frame it moved itself for one
// second, so a shorter quiet could end early). Each window writes its counts every 2 ms, so the time is known to
// a few ms.
void ChainQuiet(GtkWidget* window, int windows, const std::string& dir) {
    const int x0 = 300, y0 = 450, w = 120;
    std::vector<pid_t> pids;
    std::vector<std::string> files;
    for (int i = 0; i < windows - 1; ++i) {
        files.push_back(dir + "/chain" + std::to_string(windows) + "-" + std::to_string(i));
        pids.push_back(StartWindow(x0 + i * w, y0, w, 100, files.back()));
    }
    const bool parked = PlaceOwn(window, 20, 650);
    bool placed = true;
    for (int i = 0; i < windows - 1; ++i) {
        placed = placed && WaitAt(pids[static_cast<size_t>(i)], x0 + i * w, y0, 10000);
    }
    struct Total {
        long made = 0, sent = 0, checks = 0;
        int64_t changed = 0;
        bool operator==(const Total& o) const { return made == o.made && sent == o.sent && checks == o.checks; }
    };
    // This process's own counts change where it can see them; the time of their last change is kept here.
    Total own;
    auto total = [&]() {
        Total t;
        NoticeCounts(t.made, t.sent);
        t.checks = SnapChecksApplied();
        if (!(t == own)) {
            t.changed = MonotonicMs();
        } else {
            t.changed = own.changed;
        }
        own = t;
        for (const std::string& f : files) {
            const Counts c = ReadCounts(f);
            t.made += c.made;
            t.sent += c.sent;
            t.checks += c.checks;
            t.changed = std::max(t.changed, c.changedMs);
        }
        return t;
    };
    // Settle first: the row's own checks at start-up.
    wintest::PumpFor(300);
    Total before = total();
    for (int i = 0; i < 10; ++i) {
        wintest::PumpFor(1500);
        const Total now = total();
        const bool same = now == before;
        before = now;
        if (same) break;
    }
    Frame placedOwn;
    bool joined = false;
    if (parked && placed && OwnFrame(placedOwn)) {
        joined = PlaceOwn(window, x0 - (placedOwn.outer.right - placedOwn.outer.left), y0);
    }
    // A chain that was never formed has nothing to count: its figures would pass for a quiet chain's.
    const char* missed = !parked ? "main window not parked" : !placed ? "row not placed" : !joined ? "not joined" : "";
    Total after = before;
    int64_t t0 = 0, lastChange = 0;
    bool quiet = false;
    if (*missed == '\0') {
        t0 = lastChange = MonotonicMs();
        DesktopWindowsCheckSnap();
        const auto end = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < end) {
            wintest::PumpFor(5);
            after = total();
            lastChange = std::max(lastChange, after.changed);
            if (MonotonicMs() - lastChange >= 1500) {
                quiet = true;
                break;
            }
        }
    }
    for (pid_t p : pids) StopPartner(p);
    for (const std::string& f : files) std::remove(f.c_str());
    PlaceOwn(window, 20, 650);
    wintest::PumpFor(100);
    DesktopWindowsCheckSnap();
    wintest::PumpFor(300);
    if (*missed != '\0') {
        std::printf("  chain of %d windows: NOT MEASURED (%s)\n", windows, missed);
        return;
    }
    std::printf("  chain of %d windows: notices made %ld, sent %ld; checks %ld; %s %lld ms\n", windows,
                after.made - before.made, after.sent - before.sent, after.checks - before.checks,
                quiet ? "quiet after" : "STILL BUSY after", static_cast<long long>(lastChange - t0));
}

void RunAll(const char* condition, GtkWidget* window, std::vector<pid_t>& partners) {
    std::printf("%s\n", condition);
    Print("floor: one-byte ping-pong between two processes", PipePingPong(2000), 2000);
    Geometry();
    DragSteps(window);
    DragDuringSnap();
    Partners(partners);
}

// The tear-off from the main window: a header press arms a hidden panel process (the program's own panel role,
// this program started with "--child") and it shows after the 450 ms hold. Measured: press to the main process
// hearing "tearOffShown", and from the first pointer move after that to the panel window standing under the
// pointer. Floor: starting a copy of this program until its peer socket answers.
void TearOff(GtkWidget* window) {
    (void)window;
    std::mutex lock;
    std::vector<std::string> commands;
    std::vector<Clock::time_point> heard;
    const bool served = OsStartIpcServer([&](const std::string& c, const std::string& p) {
        {
            std::lock_guard<std::mutex> g(lock);
            commands.push_back(c + "|" + p);
            heard.push_back(Clock::now());
        }
        ServeIpcCommand(c, p);
    });
    g_MasterDispatchFn.Set(IdleDispatch);
    g_OnTearOffShown.Set(DesktopAdoptShownTearOff);
    g_OnPanelGroupIpc.Set(DesktopOnPanelGroupIpc);
    std::vector<double> spawn, shown, follow;
    for (int i = 0; i < 10; ++i) {
        const auto start = Clock::now();
        const pid_t p = StartPartner(1000, 900, 0);
        spawn.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        StopPartner(p);
    }
    wintest::Pointer pointer;
    const int runs = served && pointer.ok() ? 12 : 0;
    for (int i = 0; i < runs; ++i) {
        {
            std::lock_guard<std::mutex> g(lock);
            commands.clear();
            heard.clear();
        }
        pointer.MoveTo(900, 600);
        pointer.Button(true);
        wintest::PumpFor(20);
        const auto press = Clock::now();
        DesktopPrepareTearOff("Spammer|panel-spammer|100|20");
        int32_t pid = 0;
        {
            std::lock_guard<std::mutex> g(g_TearOffLock);
            pid = g_ArmedPid;
        }
        Clock::time_point shownAt;
        const bool wasShown = pid > 0 && wintest::PumpUntil(
                                             [&] {
                                                 std::lock_guard<std::mutex> g(lock);
                                                 for (size_t k = 0; k < commands.size(); ++k) {
                                                     if (commands[k] == "tearOffShown|panel-spammer") {
                                                         shownAt = heard[k];
                                                         return true;
                                                     }
                                                 }
                                                 return false;
                                             },
                                             5000);
        if (wasShown) {
            shown.push_back(std::chrono::duration<double, std::micro>(shownAt - press).count());
            pointer.MoveTo(940, 630);
            const auto moved = Clock::now();
            if (wintest::PumpUntil(
                    [&] {
                        const snap::Rect r = FrameOf(pid);
                        return r.left == 940 - 100 && r.top == 630 - 20;
                    },
                    3000)) {
                follow.push_back(std::chrono::duration<double, std::micro>(Clock::now() - moved).count());
            }
        }
        pointer.Button(false);
        wintest::PumpFor(100);
        DesktopDisarmTearOff();
        std::vector<int> pids;
        {
            std::lock_guard<std::mutex> g(g_ChildrenMutex);
            for (const auto& [id, child] : g_ActiveChildProcesses) pids.push_back(child);
            g_ActiveChildProcesses.clear();
        }
        {
            std::lock_guard<std::mutex> g(g_TearOffLock);
            pids.insert(pids.end(), g_Unadopted.begin(), g_Unadopted.end());
            g_Unadopted.clear();
        }
        if (pid > 0) pids.push_back(pid);
        for (int child : pids) OsSignalChild(child, SIGTERM);
        for (int child : pids) wintest::PumpUntil([child] { return OsChildHasExited(child); }, 5000);
    }
    if (served) OsStopIpcServer();
    g_OnTearOffShown.Reset();
    g_OnPanelGroupIpc.Reset();
    g_MasterDispatchFn.Reset();
    auto print95 = [](const char* what, std::vector<double> us) {
        std::sort(us.begin(), us.end());
        const double p50 = us.empty() ? 0 : us[us.size() / 2], p95 = us.empty() ? 0 : us[us.size() * 95 / 100];
        std::printf("  %-56s p50 %9.1f us   p95 %9.1f us   (%zu runs)\n", what, p50, p95, us.size());
    };
    print95("floor: start a copy of this program until it answers", spawn);
    print95("tear-off: press to shown (hold 450 ms)", shown);
    print95("tear-off: first move after shown to followed", follow);
}

// The figures that need real window processes, with this process's window as the main window; with chainsOnly
// only the chains.
void RunWindows(GtkWidget* window, const std::string& dir, bool chainsOnly) {
    DesktopWindowsStop();
    DesktopWindowsStart(window, true, [](const std::string&) {}, IdleDispatch, {});
    if (!chainsOnly) {
        TearOff(window);
        GroupMoveLag(window, 1, dir);
        GroupMoveLag(window, 6, dir);
    }
    for (int n = 2; n <= 7; ++n) ChainQuiet(window, n, dir);
    DesktopWindowsStop();
    DesktopWindowsStart(window, false, [](const std::string&) {}, IdleDispatch, {});
    PlaceOwn(window, 600, 700);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--partner") {
        return RunPartner(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]));
    }
    if (argc > 2 && std::string(argv[1]) == "--child") {
        // A panel process that the tear-off started: the program's own panel role.
        const int code = RunChildMode(argv[2]);
        std::fflush(stdout);
        std::_Exit(code);
    }
    if (argc == 7 && std::string(argv[1]) == "--window") {
        return RunWindow(std::atoi(argv[2]), std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), argv[6]);
    }
    // "--chains": only the chain figures (with the process floor), idle and under load.
    const bool chainsOnly = argc == 2 && std::string(argv[1]) == "--chains";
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
    LinuxPointerInit();
    DesktopWindowsStart(window, false, [](const std::string&) {}, IdleDispatch, {});
    if (argc > 1 && std::string(argv[1]) == "--drag-during-snap") {
        // Only the drag steps with and without snap effects, idle and then under load.
        std::printf("idle\n");
        DragDuringSnap();
        {
            bench::BusyLoad load;
            std::printf("under load (one busy thread per core)\n");
            DragDuringSnap();
        }
        for (pid_t p : idle) StopPartner(p);
        DesktopWindowsStop();
        return 0;
    }
    if (chainsOnly) {
        std::printf("idle\n");
        Print("floor: one-byte ping-pong between two processes", PipePingPong(2000), 2000);
    } else {
        RunAll("idle", window, idle);
    }
    for (pid_t p : idle) StopPartner(p);
    RunWindows(window, dir, chainsOnly);
    for (int i = 0; i < 6; ++i) loaded.push_back(StartPartner(50 + (i % 3) * 320, 100 + (i / 3) * 400, 0));
    {
        bench::BusyLoad load;
        if (chainsOnly) {
            std::printf("under load (one busy thread per core)\n");
            Print("floor: one-byte ping-pong between two processes", PipePingPong(2000), 2000);
        } else {
            RunAll("under load (one busy thread per core)", window, loaded);
        }
        for (pid_t p : loaded) StopPartner(p);
        RunWindows(window, dir, chainsOnly);
    }
    DesktopWindowsStop();
    return 0;
}
