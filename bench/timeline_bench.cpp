// Timeline figures: export of 10^5 and 10^6 events (build and write, and the longest time another thread waits
// for profileMutex meanwhile), apply of the same sizes (read, parse, compare, replace, with the longest waits for
// the timeline lock and profileMutex), and the parse of a 10^6-event save document in MB/s. Each figure is
// taken idle and under load (one busy thread per core), beside the machine's floor in the same run: a memcpy of
// the same number of bytes.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/busy_load.h"
#include "engine/state.h"
#include "shell/shared_files.h"
#include "timeline/export_apply.h"
#include "timeline/export_doc.h"
#include "timeline/save_doc.h"
#include "timeline/timeline_files.h"
#include "timeline/transfer_files.h"

namespace {

using Clock = std::chrono::steady_clock;
// Converts a steady-clock duration to fractional milliseconds, so sub-millisecond waits and copies
// still show.
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The longest wait of another thread for a mutex while the measured work runs.
template <class Mutex>
class WaitProbe {
public:
    // The members are initialised in declaration order, so thread_, declared last, starts Run only
    // after mutex_, stop_ and longest_ exist.
    explicit WaitProbe(Mutex& m) : mutex_(m), thread_([this] { Run(); }) {}
    // Must be called once before the probe is destroyed: a std::thread that is still joinable when
    // destroyed terminates the program.
    double StopMs() {
        stop_ = true;
        thread_.join();
        // longest_ is read only after join, so every update the probe thread made is visible here.
        return Ms(longest_);
    }

private:
    void Run() {
        while (!stop_) {
            const auto start = Clock::now();
            { std::lock_guard<Mutex> lock(mutex_); }
            longest_ = std::max(longest_, Clock::now() - start);
            // The pause between attempts keeps the probe from holding the mutex itself most of the
            // time.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    Mutex& mutex_;
    std::atomic<bool> stop_{false};
    // Written only by the probe thread and read by StopMs after the join.
    Clock::duration longest_{};
    std::thread thread_;
};

// Builds a fixed, repeatable list: every third event (i % 3 == 0) has type 3 and a vk cycling
// through 65..90, and times step by 0.001; for example, i = 3 gives type 3, time 0.0030123, x 3, y
// 21, vk 68, down false.
std::vector<UnifiedEvent> Events(size_t n) {
    std::vector<UnifiedEvent> ev;
    ev.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        UnifiedEvent e{};
        e.type = i % 3 == 0 ? 3 : 0;
        e.time = static_cast<double>(i) * 0.001 + 0.0000123;
        e.x = static_cast<int64_t>(i % 1920);
        e.y = static_cast<int64_t>((i * 7) % 1080);
        e.vk = e.type == 3 ? 65 + static_cast<int32_t>(i % 26) : 0;
        e.down = (i % 2) == 0;
        ev.push_back(e);
    }
    return ev;
}

// Replaces every profile with one holding the events, under profileMutex, and selects it, so
// export and apply work on exactly this list.
void SetProfile(const std::vector<UnifiedEvent>& events) {
    std::lock_guard<std::mutex> lock(profileMutex);
    profiles.assign(1, MacroProfile{kDefaultProfileName, "", events});
    currentProfileIdx = 0;
}

// Both buffers are allocated and filled before the clock starts, so only the copy of `bytes` bytes
// is timed.
double FloorMs(size_t bytes) {
    std::vector<char> a(bytes, 'x'), b(bytes);
    const auto start = Clock::now();
    std::memcpy(b.data(), a.data(), bytes);
    const double ms = Ms(Clock::now() - start);
    // Reading one byte of the copy gives it a use, so the copy cannot be dropped as dead work.
    if (b[bytes / 2] != 'x') std::puts("?");
    return ms;
}

void Figures(const char* load) {
    for (const size_t n : {size_t(100000), size_t(1000000)}) {
        const std::vector<UnifiedEvent> events = Events(n);
        SetProfile(events);
        double exportMs = 0, exportHold = 0;
        {
            // The probe starts before the clock and stops after the export, so its longest wait
            // covers the whole export.
            WaitProbe<std::mutex> probe(profileMutex);
            const auto start = Clock::now();
            // The nonce "1" given here is the loadNonce in the save document below, and apply is
            // later called with "2", the document's own nonce.
            HandleTimelineExport("1");
            exportMs = Ms(Clock::now() - start);
            exportHold = probe.StopMs();
        }
        std::string loadText;
        // The file the export wrote is read back only to learn its size for the MB figure and the
        // memcpy floor.
        ReadTimelineFile(TimelineDataFilePath("timeline-load.txt"), loadText, kTimelineMaxDocBytes);
        std::printf("%-5s export %7zu events: %8.1f ms for %5.1f MB, longest profileMutex wait %6.2f ms "
                    "(floor: memcpy %6.2f ms)\n",
                    load, n, exportMs, loadText.size() / 1e6, exportHold, FloorMs(loadText.size()));

        // Every time is shifted by 0.5, so the saved document differs from the profile and apply
        // has real changes to compare and replace.
        std::vector<UnifiedEvent> edited = events;
        for (auto& e : edited) e.time += 0.5;
        const std::string doc =
            "{\"nonce\":\"2\",\"loadNonce\":\"1\",\"events\":" + TimelineEventsToJson(edited) + "}";
        {
            // The block closes the stream, so the whole document is on disk before apply reads it.
            std::ofstream out(TimelineDataFilePath("timeline-save.json"), std::ios::binary);
            out << doc;
        }
        double applyMs = 0, timelineHold = 0, profileHold = 0;
        {
            // One probe per lock, both running through the whole apply.
            WaitProbe<std::mutex> p1(g_TimelineMutex);
            WaitProbe<std::mutex> p2(profileMutex);
            const auto start = Clock::now();
            HandleTimelineApply("2");
            applyMs = Ms(Clock::now() - start);
            timelineHold = p1.StopMs();
            profileHold = p2.StopMs();
        }
        std::printf("%-5s apply  %7zu events: %8.1f ms for %5.1f MB, longest timeline-lock wait %6.2f ms, "
                    "profileMutex %6.2f ms\n",
                    load, n, applyMs, doc.size() / 1e6, timelineHold, profileHold);

        // The parse alone is timed only for the larger size, on the same document apply read.
        if (n == 1000000) {
            TimelineSaveDoc parsed;
            const auto start = Clock::now();
            const std::string problem = ParseTimelineSaveDoc(doc, parsed);
            const double ms = Ms(Clock::now() - start);
            // Bytes / 1e3 / ms is MB/s; for example, 50,000,000 bytes parsed in 100 ms gives 500
            // MB/s. A non-empty problem marks the figure REFUSED.
            std::printf("%-5s parse  %7zu events: %8.1f ms, %6.1f MB/s%s (floor: memcpy %6.2f ms)\n", load, n, ms,
                        doc.size() / 1e3 / ms, problem.empty() ? "" : " REFUSED", FloorMs(doc.size()));
        }
    }
}

}  // namespace

int main() {
    // mkdtemp rewrites the XXXXXX in tmpl itself, so dir points into tmpl and stays valid for the
    // whole of main.
    char tmpl[] = "/tmp/bwc-timeline-bench-XXXXXX";
    const char* dir = ::mkdtemp(tmpl);
    // With no directory the benchmark runs nothing.
    if (!dir) return 1;
    ::setenv("XDG_DATA_HOME", dir, 1);
    ::setenv("HOME", dir, 1);
    Figures("idle");
    {
        // The load lives only for the second pass, and it is gone before the directory is removed.
        bench::BusyLoad load;
        Figures("load");
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
    return 0;
}
