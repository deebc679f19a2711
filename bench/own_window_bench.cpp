// The tools ask, before each click, whether it would land on one of the program's windows, and before each tick of
// keys whether one of them has the keyboard focus. On X11 each answer is a few requests to the server and a read
// of /proc. This prints what one answer takes (median and 99th percentile) beside the floor: the pointer query
// every click makes anyway. Idle and with one busy thread per core; a window of this process is under the pointer
// and has the focus, so both answers go all the way to the /proc look-up.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/busy_load.h"
#include "engine/os_calls.h"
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
    }
    gtk_widget_destroy(window);
    return 0;
}
