// The tools ask, before each click, whether it would land on one of the program's windows, and before each key
// whether one of them has the keyboard focus; both answers are kept from events, so neither asks the X server.
// This prints what one answer takes (median and 99th percentile) beside the floor: the pointer query every click
// makes anyway; and how long the real player takes for 10,000 events (5,000 clicks at a point off this window
// and 5,000 key presses and releases, on no device) at speed 1000, where the asked time is 20 ms. Idle and with
// one busy thread per core; a window of this process is under the pointer.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "bench/busy_load.h"
#include "engine/os_calls.h"
#include "engine/player.h"
#include "engine/state.h"
#include "platform/linux/linux_pointer.h"
#include "platform/linux/os_window.h"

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
    gtk_widget_destroy(window);
    return 0;
}
