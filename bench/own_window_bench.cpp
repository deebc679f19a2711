// The tools ask, before each click, whether it would land on one of the program's windows, and before each key
// whether one of them has the keyboard focus; both answers are kept from events, so neither asks the X server.
// This prints what one answer takes (median and 99th percentile) beside the floor: the pointer query every click
// makes anyway; and how long the real player takes for 10,000 events (5,000 clicks at a point off this window
// and 5,000 key presses and releases, on no device) at speed 1000, where the asked time is 20 ms. Then the real
// auto clicker, with ordinary scheduling as a desktop user runs it, at 1 ms (2,000 clicks) and at the double-click
// time, 400 ms (20 clicks), with the pointer off this window: once with the look and once with it switched off,
// beside absolute-deadline sleeps at the same period (the machine's floor now), and at 400 ms beside the same
// sleeps kept at least the period apart, as the clicker's clicks are at the double-click time (its floor there).
// Its button goes to no device: the bench notes the time of each press instead. Idle and with one busy thread per
// core; a window of this process is under the pointer for the answers and the player.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "bench/busy_load.h"
#include "engine/engines.h"
#include "engine/os_calls.h"
#include "engine/player.h"
#include "engine/state.h"
#include "platform/linux/linux_pointer.h"
#include "platform/linux/os_window.h"
#include "support/engine_reset.h"

// The link wraps the two calls (own_window.cmake): the look can be switched off for the clicker's other row, and a
// press is noted instead of reaching a device.
std::atomic<bool> g_LookOn{true};
std::vector<std::chrono::steady_clock::time_point> g_Presses;  // the clicker thread's alone while it runs
extern "C" bool __real__Z15OsIsOwnWindowAtdd(double x, double y);  // NOLINT(bugprone-reserved-identifier)
extern "C" bool __wrap__Z15OsIsOwnWindowAtdd(double x, double y) {  // NOLINT(bugprone-reserved-identifier)
    return g_LookOn.load(std::memory_order_relaxed) && __real__Z15OsIsOwnWindowAtdd(x, y);
}
extern "C" void __wrap__Z13OsMouseButtonibi(int, bool down, int) {  // NOLINT(bugprone-reserved-identifier)
    if (down) g_Presses.push_back(std::chrono::steady_clock::now());
}

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kCalls = 2000;

struct Figures {
    double median, p99;  // microseconds
};

Figures Measure(const std::function<void()>& call) {
    std::vector<double> us;
    us.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        const auto t0 = Clock::now();
        call();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

// 10,000 events 2 ms apart at speed 1000: the asked time is 20 ms. Clicks and keys alternate; the key has no
// device code, so nothing reaches the desktop and the time is the player's own and its own-window tests'.
// With `checked` false the same times carry relative moves, which nothing looks at: the player's own floor on this
// machine now.
double PlayerMs(int offX, int offY, bool checked) {
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        auto& events = profiles[static_cast<size_t>(currentProfileIdx)].events;
        events.clear();
        for (int i = 0; i < 10000; ++i) {
            UnifiedEvent e{};
            e.time = i * 0.002;
            if (!checked) {
                e.type = kEventMoveBy;
            } else if (i % 4 < 2) {
                e.type = kEventButton;
                e.x = offX;
                e.y = offY;
                e.flags = i % 4 == 0 ? kMouseLeftDown : kMouseLeftUp;
            } else {
                e.type = kEventKey;
                e.vk = 255;
                e.down = i % 4 == 2;
            }
            events.push_back(e);
        }
    }
    fPlaybackSpeed = 1000.0;
    bLoopSequence = false;
    const auto t0 = Clock::now();
    AcceptPlaybackStart();
    WakePlaybackThread();
    while (isPlaying.load()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

struct ClickerFigures {
    double perSecond, meanMs, p99GapMs;
    int64_t dropped;  // slots of the run's span with no click
};

ClickerFigures Figure(const std::vector<Clock::time_point>& at, int periodMs) {
    std::vector<double> gaps;
    for (size_t i = 1; i < at.size(); ++i) gaps.push_back(std::chrono::duration<double, std::milli>(at[i] - at[i - 1]).count());
    const double spanMs = std::chrono::duration<double, std::milli>(at.back() - at.front()).count();
    std::sort(gaps.begin(), gaps.end());
    const size_t p99 = std::min(gaps.size() - 1, static_cast<size_t>(std::ceil(0.99 * static_cast<double>(gaps.size()))) - 1);
    return {1000.0 * static_cast<double>(gaps.size()) / spanMs, spanMs / static_cast<double>(gaps.size()), gaps[p99],
            std::llround(spanMs / periodMs) - static_cast<int64_t>(gaps.size())};
}

// The real clicker thread, its realtime priority taken back before the run as a desktop user runs it.
ClickerFigures ClickerRun(int periodMs, int clicks, bool look) {
    ResetEngineStateForTests();
    g_DoubleClickSeconds = 0.4;
    g_LookOn = look;
    g_Presses.clear();
    g_Presses.reserve(static_cast<size_t>(clicks) + 16);
    autoClickIntervalMs = periodMs;
    autoClickRepeatMode = 0;
    autoClickRepeatTimes = clicks;
    std::thread clicker(AutoClickerThread);
    // Past its start, where it asks for realtime priority, asleep in its idle wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    sched_param ordinary{};
    pthread_setschedparam(clicker.native_handle(), SCHED_OTHER, &ordinary);
    isAutoClicking = true;
    WakeAutoClickThread();
    while (isAutoClicking.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_AppRunning = false;
    WakeAutoClickThread();
    clicker.join();
    g_LookOn = true;
    return Figure(g_Presses, periodMs);
}

// Absolute-deadline sleeps at the same period on a thread of its own: what this machine allows now. With
// `separate`, no tick comes within the period of the one before, as the clicker's clicks at the double-click time:
// a late wake-up cannot be made up, and the mean gap holds every one.
ClickerFigures FloorRun(int periodMs, int ticks, bool separate = false) {
    std::vector<Clock::time_point> at;
    at.reserve(static_cast<size_t>(ticks));
    std::thread t([&] {
        auto next = Clock::now();
        for (int i = 0; i < ticks; ++i) {
            std::this_thread::sleep_until(next);
            at.push_back(Clock::now());
            next += std::chrono::milliseconds(periodMs);
            if (separate) next = std::max(next, at.back() + std::chrono::milliseconds(periodMs));
        }
    });
    t.join();
    return Figure(at, periodMs);
}

void PrintClicker(const char* what, const ClickerFigures& f, int periodMs) {
    std::printf("  %-28s %7.1f clicks/s  mean gap %9.4f ms (%+.3f %%)  p99 gap %8.3f ms  dropped %lld\n", what,
                f.perSecond, f.meanMs, (f.meanMs - periodMs) / periodMs * 100.0, f.p99GapMs,
                static_cast<long long>(f.dropped));
}

void Pump(int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
        g_usleep(2000);
    }
}

}  // namespace

int main() {
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "needs an X server: run it through tests/harness/run_desktop.sh --wm\n");
        return 2;
    }
    LinuxPointerInit();
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_window_move(GTK_WINDOW(window), 100, 100);
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    Pump(500);
    const std::string command = "xdotool mousemove 300 250 windowactivate --sync " +
                                std::to_string(GDK_WINDOW_XID(gtk_widget_get_window(window))) + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "xdotool failed: the answers may stop early\n");
    Pump(300);
    int x = 0, y = 0;
    OsCursorPosition(x, y);
    std::printf("pointer at %d,%d; own window under it: %s; own window focused: %s\n", x, y,
                OsIsOwnWindowAt(x, y) ? "yes" : "no", OsIsOwnWindowFocused() ? "yes" : "no");
    if (profiles.empty()) profiles.emplace_back();
    std::thread player(PlaybackThread);
    for (bool loaded : {false, true}) {
        auto load = bench::BusyLoadIf(loaded);
        const Figures floor = Measure([] {
            int px = 0, py = 0;
            OsCursorPosition(px, py);
        });
        const Figures at = Measure([x, y] { (void)OsIsOwnWindowAt(x, y); });
        const Figures focus = Measure([] { (void)OsIsOwnWindowFocused(); });
        std::printf(
            "%s: pointer query (floor) %.0f us (p99 %.0f); window under the pointer %.0f us (p99 %.0f); "
            "window with the focus %.0f us (p99 %.0f)\n",
            loaded ? "loaded" : "idle", floor.median, floor.p99, at.median, at.p99, focus.median, focus.p99);
        const double floorMs = PlayerMs(x + 1000, y + 600, false);
        const double played = PlayerMs(x + 1000, y + 600, true);
        std::printf("%s: player, 10,000 events at speed 1000 (asked 20 ms): %.1f ms, %.2f times the asked time; "
                    "the same without a look (floor) %.1f ms\n",
                    loaded ? "loaded" : "idle", played, played / 20.0, floorMs);
    }
    g_AppRunning = false;
    WakePlaybackThread();
    player.join();

    // The clicks go off this window, so none is held back and every tick clicks.
    if (std::system("xdotool mousemove 1000 800 >/dev/null 2>&1") != 0) std::fprintf(stderr, "xdotool failed\n");
    Pump(300);
    OsCursorPosition(x, y);
    std::printf("clicker: pointer at %d,%d; own window under it: %s\n", x, y, OsIsOwnWindowAt(x, y) ? "yes" : "no");
    for (bool loaded : {false, true}) {
        auto load = bench::BusyLoadIf(loaded);
        for (auto [period, clicks] : {std::pair{1, 2000}, std::pair{400, 20}}) {
            const ClickerFigures floor = FloorRun(period, clicks);
            const ClickerFigures separateFloor = FloorRun(period, clicks, true);
            const ClickerFigures off = ClickerRun(period, clicks, false);
            const ClickerFigures on = ClickerRun(period, clicks, true);
            std::printf("%s: clicker at %d ms, %d clicks, ordinary scheduling:\n", loaded ? "loaded" : "idle", period,
                        clicks);
            PrintClicker("sleeps to deadlines (floor)", floor, period);
            if (period == 400) PrintClicker("the same, kept apart (floor)", separateFloor, period);
            PrintClicker("clicker, look switched off", off, period);
            PrintClicker("clicker with the look", on, period);
        }
    }
    gtk_widget_destroy(window);
    return 0;
}
