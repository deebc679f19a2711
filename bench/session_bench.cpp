// Session file figures: save and load time, the memory a save and a load add at their peak, and the longest
// time a save keeps profileMutex from another thread, at 10^4, 10^5 and 10^6 events, for the first save of a
// process and for the next one after 5,000 more events (an autosave during a recording).
// Each size runs in its own child process so the peak-memory figure is that size's own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "engine/session_file.h"
#include "engine/state.h"
#include "fakes/fake_os_calls.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

long CurrentRssKb() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long PeakRssKb() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

void Fill(size_t events) {
    std::lock_guard<std::mutex> lock(profileMutex);
    profiles.assign(1, MacroProfile{kDefaultProfileName, "", {}});
    auto& ev = profiles[0].events;
    ev.reserve(events);
    for (size_t i = 0; i < events; ++i) {
        UnifiedEvent e{};
        e.type = (i % 10 == 0) ? 2 : 0;
        e.time = static_cast<double>(i) * 0.001 + 0.0000123;
        e.x = static_cast<int64_t>(i % 1920);
        e.y = static_cast<int64_t>((i * 7) % 1080);
        e.flags = e.type == 2 ? 2 : 0;
        ev.push_back(e);
    }
    currentProfileIdx = 0;
}

// Runs one save while a second thread keeps taking profileMutex, and returns the save's time and that thread's
// longest wait.
void TimedSave(double& saveMs, double& longestWait) {
    std::atomic<bool> stop{false};
    std::atomic<double> longestWaitMs{0};
    std::thread prober([&] {
        while (!stop.load()) {
            auto t0 = Clock::now();
            { std::lock_guard<std::mutex> lock(profileMutex); }
            double w = Ms(Clock::now() - t0);
            if (w > longestWaitMs.load()) longestWaitMs.store(w);
            std::this_thread::yield();
        }
    });
    auto t0 = Clock::now();
    SaveSessionState();
    auto t1 = Clock::now();
    stop = true;
    prober.join();
    saveMs = Ms(t1 - t0);
    longestWait = longestWaitMs.load();
}

void RunSave(size_t events, const std::string& path) {
    fake_os::SetSessionPath(path);
    Fill(events);

    long rssBefore = CurrentRssKb();
    long peakBefore = PeakRssKb();
    double saveMs = 0, waitMs = 0;
    TimedSave(saveMs, waitMs);
    long savePeak = std::max(0L, PeakRssKb() - std::max(peakBefore, rssBefore));
    std::printf("%9zu events: save %8.1f ms, profileMutex held up to %6.2f ms, peak memory added %7ld KiB\n",
                events, saveMs, waitMs, savePeak);
    // The autosave five seconds later, while a recording at 1 kHz went on.
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        auto& ev = profiles[0].events;
        for (size_t i = 0; i < 5000; ++i) {
            UnifiedEvent e{};
            e.time = static_cast<double>(events + i) * 0.001;
            e.x = static_cast<int64_t>(i % 1920);
            ev.push_back(e);
        }
    }
    TimedSave(saveMs, waitMs);
    std::printf("%9zu events: next save (5,000 more) %8.1f ms, profileMutex held up to %6.2f ms\n", events + 5000,
                saveMs, waitMs);
}

// Runs in a fresh process, so the peak is the load's own.
void RunLoad(size_t events, const std::string& path) {
    fake_os::SetSessionPath(path);
    long peakBefore = PeakRssKb();
    auto t0 = Clock::now();
    bool ok = LoadSessionState();
    auto t1 = Clock::now();
    size_t loaded = 0;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        for (auto& p : profiles) loaded += p.events.size();
    }
    // The file holds the events of the second save.
    std::printf("%9zu events: load %8.1f ms (%s), peak memory added %7ld KiB\n", events + 5000, Ms(t1 - t0),
                ok && loaded == events + 5000 ? "ok" : "FAILED", std::max(0L, PeakRssKb() - peakBefore));
}

void InChild(void (*fn)(size_t, const std::string&), size_t events, const std::string& path) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        fn(events, path);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // namespace

int main() {
    char tmpl[] = "/tmp/bwc-session-bench-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    for (size_t n : {10000u, 100000u, 1000000u}) {
        InChild(RunSave, n, dir + "/session.dat");
        InChild(RunLoad, n, dir + "/session.dat");
    }
    std::string cmd = "rm -rf '" + dir + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
