// Figures of the GNOME Shell helper and KWin back ends against their fakes on a private session bus: the round
// trip of a pointer-position query, the window-under-point query, KWin's report push, and the back-end calls
// the capture thread makes per button event (the position; while recording also the window under the point).
// Prints p50 and p99 of each; asserts nothing.
#include <gio/gio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "harness/fake_service_process.h"
#include "platform/linux/gnome_backend.h"
#include "platform/linux/kwin_backend.h"

namespace {

using Clock = std::chrono::steady_clock;
char g_Runtime[] = "/tmp/bwc-bench-XXXXXX";

void Measure(const char* label, int rounds, const std::function<void()>& body) {
    for (int i = 0; i < rounds / 10; ++i) body();  // warm-up
    std::vector<double> us;
    us.reserve(static_cast<size_t>(rounds));
    for (int i = 0; i < rounds; ++i) {
        const auto start = Clock::now();
        body();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))]; };
    std::printf("%-58s p50 %9.2f us   p99 %9.2f us   max %9.2f us   (%d rounds)\n", label, at(0.5), at(0.99),
                us.back(), rounds);
}

}  // namespace

int main() {
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "run inside tests/harness/run_desktop.sh --dbus\n");
        return 1;
    }
    // The KWin back end writes its scripts to the runtime folder; keep them out of the user's.
    if (!::mkdtemp(g_Runtime)) return 1;
    ::setenv("XDG_RUNTIME_DIR", g_Runtime, 1);
    // Registered before KWinStart registers its clean-up, so it runs after the script file is gone.
    std::atexit([] { ::rmdir(g_Runtime); });

    FakeServiceProcess shell("fake_gnome_shell");
    FakeServiceProcess kwin("fake_kwin");
    if (!shell.Ready() || !kwin.Ready()) {
        std::fprintf(stderr, "the fake services did not start\n");
        return 1;
    }
    FakeControl("org.gnome.Shell", "Reset");
    FakeControl("org.gnome.Shell", "SetHelper", g_variant_new("(bu)", TRUE, 1u));
    FakeControl("org.gnome.Shell", "SetPointer", g_variant_new("(iiu)", 10, 20, 0u));
    FakeControl("org.gnome.Shell", "SetPidAt", g_variant_new("(i)", 1234));
    FakeControl("org.kde.KWin", "Reset");

    double x = 0, y = 0;
    bool left = false;
    std::printf("GNOME Shell helper (fake org.gnome.Shell, synchronous D-Bus calls):\n");
    Measure("  pointer query (GetPointer)", 2000, [&] { GnomePointer(x, y, &left); });
    Measure("  window under a point (WindowPidAt)", 2000, [&] { GnomeWindowPidAt(x, y); });
    Measure("  per button event: position", 2000, [&] { GnomePointer(x, y, nullptr); });
    Measure("  per button event while recording: position + window", 1000, [&] {
        GnomePointer(x, y, nullptr);
        GnomeWindowPidAt(x, y);
    });

    if (!KWinStart()) {
        std::fprintf(stderr, "KWinStart failed against the fake\n");
        return 1;
    }
    // 50 windows, the program's own at the bottom: the worst case of the window search.
    std::string records;
    for (int i = 0; i < 49; ++i) records += std::to_string(5000 + i) + "," + std::to_string(i * 30) + ",0,20,20,1;";
    records += std::to_string(::getpid()) + ",0,100,800,600,1";
    FakeControl("org.kde.KWin", "SendWindows", g_variant_new("(s)", records.c_str()));
    std::printf("KWin script (fake org.kde.KWin; the script pushes, the program reads its last report):\n");
    int n = 0;
    Measure("  report push (fake -> program's object, via control)", 1000, [&] {
        ++n;
        FakeControl("org.kde.KWin", "SendPointer", g_variant_new("(ii)", n, n));
    });
    Measure("  pointer query (last report)", 100000, [&] { KWinPointer(x, y); });
    Measure("  window under a point, 50 windows, miss", 100000, [&] { KWinWindowPidAt(5000, 5000); });
    Measure("  per button event: position", 100000, [&] { KWinPointer(x, y); });
    Measure("  per button event while recording: position + window", 100000, [&] {
        KWinPointer(x, y);
        KWinWindowPidAt(10, 110);
    });
    return 0;
}
