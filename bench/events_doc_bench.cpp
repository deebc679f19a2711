// Figures for the events document and the page's event rows: prints medians and maxima; asserts nothing. Every
// call measured is one the GTK thread makes for the page, so its time is the window's stall. Runs in a
// throw-away data directory.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/profile_bindings.h"
#include "app/shared_files.h"
#include "engine/state.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Median and maximum of `runs` timings of `fn`, in milliseconds.
void Time(const char* what, int runs, const std::function<void()>& fn) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        fn();
        ms.push_back(Ms(Clock::now() - start));
    }
    std::sort(ms.begin(), ms.end());
    std::printf("  %-46s p50=%9.2f ms max=%9.2f ms\n", what, ms[ms.size() / 2], ms.back());
}

// The machine's floor: a fixed amount of plain integer work.
void Floor() {
    Time("floor (10^7 multiply-adds)", 9, [] {
        volatile uint64_t x = 1;
        for (int i = 0; i < 10000000; ++i) x = x * 6364136223846793005ull + 1442695040888963407ull;
    });
}

void Fill(size_t n) {
    std::lock_guard<std::mutex> lock(profileMutex);
    profiles.clear();
    MacroProfile p{"Default Tracking Profile", "", {}};
    p.events.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        UnifiedEvent e{};
        e.type = i % 3 == 0 ? 3 : 0;
        e.time = static_cast<double>(i) * 0.01;
        e.x = static_cast<int64_t>(i % 1920);
        e.y = static_cast<int64_t>(i % 1080);
        e.vk = 65;
        e.down = i % 2 == 0;
        p.events.push_back(e);
    }
    profiles.push_back(std::move(p));
    currentProfileIdx = 0;
}

void Round(size_t n) {
    Fill(n);
    std::printf(" %zu events\n", n);
    int edit = 0;
    Time("document built afresh (after an edit)", 3, [&] {
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            profiles[0].events[n / 2].time += 0.001;
        }
        (void)BuildMacroEventsJson();
    });
    Time("getMacroEvents, events unchanged", 5, [] { (void)BindGetMacroEvents(); });
    Time("getMacroEventsPage 0,300 (the page's refresh)", 21, [] { (void)BindGetMacroEventsPage(R"(["0,300"])"); });
    Time("updateEventTime + getMacroEventsPage", 3, [&] {
        const std::string arg = "[\"" + std::to_string(n / 3) + "," + std::to_string(1 + (++edit) % 7) + "\"]";
        (void)BindUpdateEventTime(arg);
        (void)BindGetMacroEventsPage(R"(["0,300"])");
    });
}

void All() {
    Floor();
    Round(100000);
    Round(1000000);
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/bwc-events-bench-XXXXXX";
    if (!::mkdtemp(tmpl)) return 1;
    ::setenv("XDG_DATA_HOME", tmpl, 1);
    ::setenv("HOME", tmpl, 1);
    std::printf("idle\n");
    All();
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (unsigned i = 0; i < cores; ++i)
        busy.emplace_back([&stop] {
            volatile uint64_t x = 0;
            while (!stop.load(std::memory_order_relaxed)) x = x + 1;
        });
    std::printf("under load (%u busy threads)\n", cores);
    All();
    stop = true;
    for (std::thread& t : busy) t.join();
    std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
    return 0;
}
