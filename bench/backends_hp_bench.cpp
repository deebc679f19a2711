// Figures for the Hyprland and screen-cast portal back ends, against the fake compositor socket and on
// buffers in memory: what one pointer-position query costs the caller (on a button event the capture thread
// makes exactly one), and how long the client-list readers take over a 1 MiB reply. Prints p50 and p99.
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "fakes/fake_hypr_server.h"
#include "platform/linux/hypr_backend.h"
#include "platform/linux/portal_backend.h"

namespace {

void Report(const char* what, int runs, const std::function<void()>& body) {
    std::vector<double> us;
    us.reserve(static_cast<size_t>(runs));
    for (int i = 0; i < runs; ++i) {
        auto start = std::chrono::steady_clock::now();
        body();
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(us.begin(), us.end());
    std::printf("%-58s p50 %10.2f us   p99 %10.2f us   (%d runs)\n", what, us[us.size() / 2],
                us[us.size() * 99 / 100], runs);
}

}  // namespace

int main() {
    char dir[] = "/tmp/bwc-bench-XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    FakeHyprServer server(std::string(dir) + "/.socket.sock");
    if (!server.Ok()) return 1;
    HyprUseLinkForTests(server.Path(), false);
    server.SetReply("cursorpos", "1920, 540");

    double x = 0, y = 0;
    Report("hyprland: pointer query (one socket round trip)", 5000, [&] { HyprPointer(x, y); });

    // About 1 MiB of clients, with this process's window last, so every reader goes through all of it.
    std::vector<FakeHyprClient> clients;
    std::string list;
    for (int i = 0; list.size() < (1u << 20); ++i) {
        FakeHyprClient c;
        c.address = "0x" + std::to_string(100000 + i);
        c.pid = 1000 + i;
        c.x = (i % 40) * 50, c.y = (i / 40) * 50, c.w = 40, c.h = 40;
        c.focus = i + 1;
        c.title = std::string(200, 't');
        clients.push_back(c);
        if (clients.size() % 256 == 0) list = FakeHyprClientList(clients);
    }
    FakeHyprClient own;
    own.pid = static_cast<int>(::getpid());
    own.address = "0xabc";
    clients.push_back(own);
    list = FakeHyprClientList(clients);
    std::printf("client list: %zu clients, %zu bytes\n", clients.size(), list.size());
    HyprWindow w;
    Report("hyprland: own-client search over the list", 200, [&] { HyprFindOwnWindow(list, own.pid, w); });
    Report("hyprland: window-under-point scan over the list", 200, [&] { HyprPidAtIn(list, 5000, 5000); });
    server.SetReply("j/clients", list);
    Report("hyprland: window-under-point query incl. 1 MiB transfer", 200, [&] { HyprWindowPidAt(5000, 5000); });

    spa_meta_cursor cursor{};
    cursor.id = 1;
    cursor.position = spa_point{100, 50};
    spa_meta meta{SPA_META_Cursor, sizeof cursor, &cursor};
    spa_buffer buffer{};
    buffer.n_metas = 1;
    buffer.metas = &meta;
    PortalStreamGeometry g{1920, 0, 1920, 1080, 960, 540};
    Report("portal: cursor metadata to position (stream callback)", 100000, [&] { PortalTakeBuffer(&buffer, g); });
    Report("portal: pointer query (copy under the lock)", 100000, [&] { PortalPointer(x, y); });
    ::rmdir(dir);
    return 0;
}
