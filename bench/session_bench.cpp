// Session file figures: save and load time, the memory a save and a load add at their peak, and the longest
// time a save keeps profileMutex from another thread, at 10^4, 10^5 and 10^6 events, for the first save of a
// process and for the next one after 5,000 more events (an autosave during a recording); and the CPU that the
// autosave of an unchanged session costs, as a share of a core at its pace of one save every 5 s, quiet and with
// one busy thread per core, beside the same figure for an empty profile (the floor).
// Each size runs in its own child process so the peak-memory figure is that size's own.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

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

double ThreadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// The CPU of one autosave that finds nothing changed, averaged over a few, in ms.
double UnchangedSaveCpuMs() {
    constexpr int kSaves = 20;
    const double t0 = ThreadCpuMs();
    for (int i = 0; i < kSaves; ++i) SaveSessionState();
    return (ThreadCpuMs() - t0) / kSaves;
}

void RunUnchanged(size_t events, const std::string& path) {
    fake_os::SetSessionPath(path);
    Fill(events);
    SaveSessionState();  // the first save writes; the next ones find the session unchanged
    Fill(0);
    SaveSessionState();
    const double floorQuiet = UnchangedSaveCpuMs();
    Fill(events);
    SaveSessionState();
    const double quiet = UnchangedSaveCpuMs();
    std::atomic<bool> stop{false};
    std::vector<std::thread> busy;
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
        busy.emplace_back([&stop] {
            volatile unsigned long spin = 0;
            while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
        });
    }
    const double loaded = UnchangedSaveCpuMs();
    Fill(0);
    SaveSessionState();
    const double floorLoaded = UnchangedSaveCpuMs();
    stop = true;
    for (auto& t : busy) t.join();
    // One save every 5,000 ms: ms per save / 5,000 ms * 100 % = ms / 50.
    std::printf("%9zu events: unchanged autosave %8.4f ms CPU = %7.4f %% of a core quiet (floor, empty profile: "
                "%7.4f %%), %7.4f %% loaded (floor %7.4f %%)\n",
                events, quiet, quiet / 50, floorQuiet / 50, loaded / 50, floorLoaded / 50);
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
    for (size_t n : {1000u, 1000000u}) InChild(RunUnchanged, n, dir + "/session.dat");
    std::string cmd = "rm -rf '" + dir + "'";
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
