// Figures for the events document, macroevents.txt and the page's event rows: prints medians and maxima; asserts
// nothing. The steps marked GTK are calls the GTK thread makes for the page, so their time is the window's stall;
// the document and the file are built and written by the file's own thread. Runs in a throw-away data directory.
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

#include "bench/busy_load.h"
#include "engine/session_file.h"
#include "engine/state.h"
#include "panels/panels.h"
#include "shell/profile_ops.h"
#include "shell/shared_files.h"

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

// Steps of the GTK thread, collected while other threads work beside it.
struct Steps {
    std::vector<double> ms;
    void Add(Clock::duration d) { ms.push_back(Ms(d)); }
    void Print(const char* what) {
        std::sort(ms.begin(), ms.end());
        std::printf("  %-46s p50=%9.2f ms max=%9.2f ms (%zu)\n", what, ms[ms.size() / 2], ms.back(), ms.size());
    }
};

// The page's use of the list as the GTK thread sees it: an edit (a retime or a delete in the middle), the rows in
// view fetched again, and the status poll; a user's pace apart. Meanwhile macroevents.txt is written by its own
// thread and the session autosave runs every 200 ms (every 5 s in the program), both taking profileMutex.
void GtkThreadSteps(size_t n) {
    std::atomic<bool> stop{false};
    std::thread autosave([&stop] {
        while (!stop.load()) {
            SaveSessionState();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    Steps edit, rows, poll, editToList, all;
    for (int k = 0; k < 16; ++k) {
        const size_t at = n / 2 + static_cast<size_t>(k) * 7;
        const std::string block = std::to_string(at / 100 * 100) + ",100";
        const auto t0 = Clock::now();
        if (k % 2 == 0) {
            (void)BindUpdateEventTime("[\"" + std::to_string(at) + "," + std::to_string(k) + ".5\"]");
        } else {
            (void)BindDeleteEvent("[" + std::to_string(at) + "]");
        }
        const auto t1 = Clock::now();
        (void)BindGetMacroEventsPage("[\"" + block + "\"]");
        const auto t2 = Clock::now();
        (void)BindGetTrackerStatus();
        const auto t3 = Clock::now();
        edit.Add(t1 - t0);
        rows.Add(t2 - t1);
        poll.Add(t3 - t2);
        editToList.Add(t2 - t0);
        for (auto d : {t1 - t0, t2 - t1, t3 - t2}) all.Add(d);
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
    }
    stop = true;
    autosave.join();
    edit.Print("GTK: edit binding (retime / delete)");
    rows.Print("GTK: rows in view (getMacroEventsPage x,100)");
    poll.Print("GTK: status poll (getTrackerStatus)");
    editToList.Print("GTK: edit to refreshed rows");
    all.Print("GTK: longest step of the three");
    FlushMacroEventsFile();
}

void Round(size_t n) {
    Fill(n);
    std::printf(" %zu events\n", n);
    Time("events document built afresh (writer thread)", 3, [&] {
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            profiles[0].events.Edit()[n / 2].time += 0.001;
        }
        (void)BuildMacroEventsJson();
    });
    Time("edit to macroevents.txt written (build+flush)", 3, [&] {
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            profiles[0].events.Edit()[n / 3].time += 0.001;
        }
        QueueMacroEventsFileWrite();
        FlushMacroEventsFile();
    });
    Time("getMacroEvents, events unchanged (unused)", 3, [] { (void)BindGetMacroEvents(); });
    FlushMacroEventsFile();
    GtkThreadSteps(n);
    Time("GTK: optimizeMacro (2 of 3 events are moves)", 1, [] { OptimizeCurrentMacro(); });
    FlushMacroEventsFile();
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
    {
        bench::BusyLoad load;
        std::printf("under load (%u busy threads)\n", load.Count());
        All();
    }
    std::system(("rm -rf '" + std::string(tmpl) + "'").c_str());
    return 0;
}
