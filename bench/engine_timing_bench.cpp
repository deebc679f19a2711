// Timing figures of the automation core's threads, measured through the logging fake's time stamps:
//   clicker  - auto clicker at 1 ms (2,000 clicks) and 10 ms (1,000 clicks), once with ordinary scheduling and
//              once with the realtime priority the engine asks for, beside a bare loop of absolute-deadline
//              sleeps at the same period (this machine's floor, ordinary and realtime) and beside a loop of the
//              plain wait (condition wait to 0.5 ms before the deadline, then sched_yield, deadline from the end
//              of the action); period error, mean period, drift, CPU per wall second, the shortest
//              press-to-press gap, and how often the thread's wait returned more than half an interval after
//              its deadline (through a measuring tool clock)
//   doubleclick - auto clicker at and just above the desktop's double-click time (400 and 401 ms, 60 clicks):
//              presses the desktop would join into a double click (under 400 ms apart), slots dropped (the run
//              took more intervals than it clicked) and the period, beside absolute-deadline sleeps at 401 ms
//   spammer  - key spammer at 1 ms, 2,000 presses, beside the same floor
//   player   - per-event lateness for 10,000 events of dense 1 kHz motion (beside absolute-deadline sleeps at
//              the same times) and for a sparse key macro
//   signals  - latency from request flag plus wake to the state change
// Usage: engine_timing_bench [--loaded[=N]] [clicker|doubleclick|spammer|player|signals]...
// (no argument runs all but doubleclick, which takes a minute and a half)
// --loaded starts one busy thread per core (or N) for the whole run, so every figure, the floors included, is
// taken on a machine with every core busy. The load average at the start is printed: the machine is shared.
// Realtime scheduling needs the right to it (root, CAP_SYS_NICE or an rtprio limit); without it the realtime
// rows say so and measure ordinary scheduling.
#include <pthread.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/busy_load.h"
#include "engine/engines.h"
#include "engine/pacing.h"
#include "engine/player.h"
#include "engine/signal_processor.h"
#include "engine/state.h"
#include "fakes/fake_os_calls.h"
#include "support/engine_reset.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double CpuSeconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

double Percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t i = static_cast<size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
}

struct PeriodFigures {
    double median, p99, max, driftMs, cpuPerWall, meanPeriod;
};

// Size of the period error of consecutive time stamps against the nominal period, in ms.
PeriodFigures Periods(const std::vector<Clock::time_point>& at, double periodMs, double cpu, double wall) {
    std::vector<double> err;
    for (size_t i = 1; i < at.size(); ++i) err.push_back(std::fabs(Ms(at[i] - at[i - 1]) - periodMs));
    const double drift = Ms(at.back() - at.front()) - periodMs * static_cast<double>(at.size() - 1);
    const double mean = Ms(at.back() - at.front()) / static_cast<double>(at.size() - 1);
    return {Percentile(err, 50), Percentile(err, 99), *std::max_element(err.begin(), err.end()), drift, cpu / wall,
            mean};
}

// The real tool clock, noting for every wait how long after its deadline it returned.
class MeasuringClock final : public ToolClock {
public:
    Clock::time_point Now() override { return Clock::now(); }
    void WaitUntilOrWake(WakeEvent& event, Clock::time_point deadline, Clock::time_point spinFrom) override {
        ::WaitUntilOrWake(event, deadline, spinFrom);
        late_.push_back(Ms(Clock::now() - deadline));
    }
    void SleepUntil(Clock::time_point deadline) override { SleepUntilPrecisely(deadline); }
    const std::vector<double>& Late() const { return late_; }
    void Reserve(size_t n) { late_.reserve(n); }

private:
    std::vector<double> late_;  // written by the engine thread only, read after it is joined
};

bool SetScheduling(pthread_t thread, bool realtime) {
    sched_param param{};
    param.sched_priority = realtime ? sched_get_priority_min(SCHED_RR) : 0;
    return pthread_setschedparam(thread, realtime ? SCHED_RR : SCHED_OTHER, &param) == 0;
}

bool IsRealtime(pthread_t thread) {
    int policy = 0;
    sched_param param{};
    return pthread_getschedparam(thread, &policy, &param) == 0 && (policy == SCHED_RR || policy == SCHED_FIFO);
}

struct ClickerFigures {
    PeriodFigures periods;
    double shortestGapMs;
    double lateWakePercent;  // waits that returned more than half an interval after their deadline
    bool realtime;           // what the thread really ran with
    int joined;              // presses within the double-click time of the one before
    int64_t dropped;         // slots of the run's span with no click
};

// The engine asks for realtime priority as its thread starts; for the ordinary row the bench takes it back before
// the run begins.
ClickerFigures RunClicker(int periodMs, int clicks, bool realtime, double doubleClickMs = 0) {
    ResetEngineStateForTests();
    fake_os::Reset();
    if (doubleClickMs > 0) g_DoubleClickSeconds = doubleClickMs / 1000.0;
    MeasuringClock clock;
    clock.Reserve(static_cast<size_t>(clicks) + 16);
    SetToolClock(&clock);
    autoClickIntervalMs = periodMs;
    autoClickRepeatMode = 0;
    autoClickRepeatTimes = clicks;
    std::thread clicker(AutoClickerThread);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past its start, asleep in its idle wait
    if (!realtime) SetScheduling(clicker.native_handle(), false);
    const bool ranRealtime = IsRealtime(clicker.native_handle());
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    isAutoClicking = true;
    WakeAutoClickThread();
    while (isAutoClicking.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    g_AppRunning = false;
    WakeAutoClickThread();
    clicker.join();
    SetToolClock(nullptr);
    std::vector<Clock::time_point> presses;
    for (const auto& c : fake_os::CallsNamed("button")) {
        if (c.b != 0) presses.push_back(c.at);
    }
    double shortest = 1e300;
    int joined = 0;
    for (size_t i = 1; i < presses.size(); ++i) {
        const double gap = Ms(presses[i] - presses[i - 1]);
        shortest = std::min(shortest, gap);
        joined += gap < doubleClickMs ? 1 : 0;
    }
    size_t late = 0;
    for (double l : clock.Late()) late += l > periodMs / 2.0 ? 1 : 0;
    const double latePercent = clock.Late().empty() ? 0 : 100.0 * static_cast<double>(late) / clock.Late().size();
    const int64_t slots = std::llround(Ms(presses.back() - presses.front()) / periodMs);
    return {Periods(presses, periodMs, cpu, wall), shortest, latePercent, ranRealtime, joined,
            slots - static_cast<int64_t>(presses.size() - 1)};
}

PeriodFigures RunSpammer(int periodMs, int presses) {
    ResetEngineStateForTests();
    fake_os::Reset();
    keySpamIntervalMs = periodMs;
    keySpamRepeatMode = 0;
    keySpamRepeatTimes = presses;
    isKeySpamming = true;
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    std::thread spammer(KeySpammerThread);
    while (isKeySpamming.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    g_AppRunning = false;
    WakeKeySpamThread();
    spammer.join();
    std::vector<Clock::time_point> downs;
    for (const auto& c : fake_os::CallsNamed("key")) {
        if (c.b != 0) downs.push_back(c.at);
    }
    return Periods(downs, periodMs, cpu, wall);
}

// The plain wait, for comparison: a condition wait to 0.5 ms before a deadline taken after the action, then
// sched_yield until it.
PeriodFigures RunPlainWait(int periodMs, int ticks) {
    std::vector<Clock::time_point> at;
    at.reserve(ticks);
    std::mutex m;
    std::condition_variable cv;
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    for (int i = 0; i < ticks; ++i) {
        at.push_back(Clock::now());
        const auto deadline = Clock::now() + std::chrono::milliseconds(periodMs);
        const auto early = deadline - std::chrono::microseconds(500);
        {
            std::unique_lock<std::mutex> lock(m);
            while (Clock::now() < early) cv.wait_until(lock, early);
        }
        while (Clock::now() < deadline) sched_yield();
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return Periods(at, periodMs, CpuSeconds() - cpu0, wall);
}

PeriodFigures RunFloorHere(int periodMs, int ticks) {
    std::vector<Clock::time_point> at;
    at.reserve(ticks);
    const double cpu0 = CpuSeconds();
    const auto t0 = Clock::now();
    auto next = t0;
    for (int i = 0; i < ticks; ++i) {
        std::this_thread::sleep_until(next);
        at.push_back(Clock::now());
        next += std::chrono::milliseconds(periodMs);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return Periods(at, periodMs, CpuSeconds() - cpu0, wall);
}

// The floor on a thread of its own, with ordinary or (where granted) realtime scheduling.
PeriodFigures RunFloor(int periodMs, int ticks, bool realtime = false) {
    PeriodFigures f{};
    std::thread t([&] {
        if (realtime) SetScheduling(pthread_self(), true);
        f = RunFloorHere(periodMs, ticks);
    });
    t.join();
    return f;
}

void Print(const char* what, const PeriodFigures& f) {
    std::printf("  %-30s |error| median %7.4f ms  p99 %7.4f ms  max %8.4f ms  mean period %8.4f ms  drift %9.3f ms"
                "  cpu/wall %.4f\n",
                what, f.median, f.p99, f.max, f.meanPeriod, f.driftMs, f.cpuPerWall);
}

double Ratio(double a, double b) { return std::fabs(b) > 1e-9 ? a / b : 0; }

void PrintRatios(const PeriodFigures& ours, const PeriodFigures& floor, int period) {
    std::printf("  ours/floor: median %.2f  p99 %.2f  max %.2f  cpu/wall %.2f; mean period off by %+.4f %%\n",
                Ratio(ours.median, floor.median), Ratio(ours.p99, floor.p99), Ratio(ours.max, floor.max),
                Ratio(ours.cpuPerWall, floor.cpuPerWall), (ours.meanPeriod - period) / period * 100.0);
}

void PrintClicker(const char* what, const ClickerFigures& f) {
    Print(what, f.periods);
    std::printf("  %-30s shortest press-to-press gap %.4f ms; waits back over half an interval late: %.3f %%%s\n", "",
                f.shortestGapMs, f.lateWakePercent, f.realtime ? "" : " (ordinary scheduling)");
}

void ClickerBench() {
    std::printf("Auto clicker through the logging fake, beside absolute-deadline sleeps\n");
    for (int period : {1, 10}) {
        const int clicks = period == 1 ? 2000 : 1000;
        const ClickerFigures ordinary = RunClicker(period, clicks, false);
        const ClickerFigures realtime = RunClicker(period, clicks, true);
        const PeriodFigures floor = RunFloor(period, clicks);
        const PeriodFigures floorRt = RunFloor(period, clicks, true);
        const PeriodFigures plain = RunPlainWait(period, clicks);
        std::printf(" period %d ms, %d clicks\n", period, clicks);
        PrintClicker("auto clicker, ordinary", ordinary);
        PrintClicker("auto clicker, realtime", realtime);
        Print("floor (sleep_until, absolute)", floor);
        Print("floor, realtime", floorRt);
        Print("plain wait (cv + sched_yield)", plain);
        std::printf("  ordinary ");
        PrintRatios(ordinary.periods, floor, period);
        std::printf("  realtime ");
        PrintRatios(realtime.periods, floorRt, period);
    }
}

void DoubleClickTimeBench() {
    constexpr int kClicks = 60;
    constexpr double kJoinMs = 400;
    std::printf("Auto clicker at the desktop's double-click time (%.0f ms), %d clicks, ordinary scheduling\n", kJoinMs,
                kClicks);
    for (int period : {400, 401}) {
        const ClickerFigures f = RunClicker(period, kClicks, false, kJoinMs);
        char what[64];
        std::snprintf(what, sizeof what, "every %d ms", period);
        Print(what, f.periods);
        std::printf("  %-30s shortest press-to-press gap %.3f ms; presses joined to the one before: %d; slots "
                    "dropped: %lld of %lld\n",
                    "", f.shortestGapMs, f.joined, static_cast<long long>(f.dropped),
                    static_cast<long long>(f.dropped + kClicks - 1));
    }
    Print("floor (sleep_until, absolute)", RunFloor(401, kClicks));
}

void SpammerBench() {
    constexpr int kPresses = 2000;
    std::printf("Key spammer, %d presses through the logging fake, beside absolute-deadline sleeps\n", kPresses);
    const PeriodFigures ours = RunSpammer(1, kPresses);
    const PeriodFigures floor = RunFloor(1, kPresses);
    std::printf(" period 1 ms\n");
    Print("key spammer", ours);
    Print("floor (sleep_until, absolute)", floor);
    PrintRatios(ours, floor, 1);
}

struct Lateness {
    double p50, p99, max;
};

Lateness Late(const std::vector<double>& v) { return {Percentile(v, 50), Percentile(v, 99), Percentile(v, 100)}; }

// Plays the current profile once and returns the calls the run made.
std::vector<fake_os::Call> PlayOnce() {
    fake_os::Reset();
    g_AppRunning = true;
    std::thread player(PlaybackThread);
    AcceptPlaybackStart();
    WakePlaybackThread();
    while (isPlaying.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_AppRunning = false;
    WakePlaybackThread();
    player.join();
    return fake_os::Calls();
}

void PlayerBench() {
    std::printf("Player, per-event lateness (execution time minus the run start plus the event's time)\n");
    ResetEngineStateForTests();
    {
        // Dense 1 kHz motion: one pixel per millisecond, so interpolation never adds a move between events and
        // every move after the start point is one event.
        std::lock_guard<std::mutex> lock(profileMutex);
        auto& ev = profiles[0].events;
        for (int i = 0; i < 10000; ++i) {
            UnifiedEvent e{};
            e.type = kEventMoveTo;
            e.time = i * 0.001;
            e.x = i + 1;
            ev.push_back(e);
        }
    }
    std::vector<double> late;
    {
        const auto calls = PlayOnce();
        Clock::time_point start{};
        bool first = true;
        for (const auto& c : calls) {
            if (c.name != "moveTo") continue;
            if (first) {  // the start point; the run's clock starts right after it
                start = c.at;
                first = false;
                continue;
            }
            late.push_back(Ms(c.at - start) - static_cast<double>(c.a - 1));
        }
    }
    Lateness d = Late(late);
    std::printf("  dense motion, %zu events:  p50 %.4f ms  p99 %.4f ms  max %.4f ms\n", late.size(), d.p50, d.p99,
                d.max);
    {
        // The floor: absolute-deadline sleeps at the same event times.
        std::vector<double> floorLate;
        const auto start = Clock::now();
        for (int i = 1; i < 10000; ++i) {
            const auto due = start + std::chrono::milliseconds(i);
            std::this_thread::sleep_until(due);
            floorLate.push_back(Ms(Clock::now() - due));
        }
        const Lateness f = Late(floorLate);
        std::printf("  floor (sleep_until), same times:   p50 %.4f ms  p99 %.4f ms  max %.4f ms; p99 ours/floor %.2f\n",
                    f.p50, f.p99, f.max, Ratio(d.p99, f.p99));
    }

    ResetEngineStateForTests();
    {
        // A sparse key macro: 100 presses and releases, 37 ms apart.
        std::lock_guard<std::mutex> lock(profileMutex);
        auto& ev = profiles[0].events;
        for (int i = 0; i < 200; ++i) {
            UnifiedEvent e{};
            e.type = kEventKey;
            e.time = i * 0.037;
            e.vk = 65 + (i / 2) % 26;
            e.down = i % 2 == 0;
            ev.push_back(e);
        }
    }
    late.clear();
    {
        const auto calls = PlayOnce();
        Clock::time_point start{};
        int i = 0;
        for (const auto& c : calls) {
            if (c.name == "cursor") start = c.at;  // the start point of a macro without positions
            if (c.name != "key" || i >= 200) continue;
            late.push_back(Ms(c.at - start) - i * 37.0);
            ++i;
        }
    }
    d = Late(late);
    std::printf("  sparse keys, %zu events:    p50 %.4f ms  p99 %.4f ms  max %.4f ms\n", late.size(), d.p50, d.p99,
                d.max);
}

void SignalBench() {
    constexpr int kRounds = 2000;
    ResetEngineStateForTests();
    fake_os::Reset();
    fake_os::SetLogging(false);
    g_AppRunning = true;
    std::thread signals(SignalProcessorThread);
    std::vector<double> start, stop;
    for (int i = 0; i < kRounds; ++i) {
        auto t0 = Clock::now();
        triggerAutoClickStart = true;
        WakeSignalProcessor();
        while (!isAutoClicking.load()) {
        }
        start.push_back(Ms(Clock::now() - t0) * 1000);
        std::this_thread::sleep_for(std::chrono::microseconds(200));  // let the thread go back to sleep
        t0 = Clock::now();
        triggerAutoClickStop = true;
        WakeSignalProcessor();
        while (isAutoClicking.load()) {
        }
        stop.push_back(Ms(Clock::now() - t0) * 1000);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    g_AppRunning = false;
    WakeSignalProcessor();
    signals.join();
    fake_os::SetLogging(true);
    std::printf("Signal processor, request flag + wake to state change, %d rounds from a sleeping thread\n", kRounds);
    std::printf("  start: p50 %.1f us  p99 %.1f us\n", Percentile(start, 50), Percentile(start, 99));
    std::printf("  stop:  p50 %.1f us  p99 %.1f us\n", Percentile(stop, 50), Percentile(stop, 99));
}


}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> which;
    bool loaded = false;
    unsigned busy = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--loaded" || arg.rfind("--loaded=", 0) == 0) {
            loaded = true;
            if (arg.size() > 9) busy = static_cast<unsigned>(std::atoi(arg.c_str() + 9));
        } else {
            which.emplace_back(argv[i]);
        }
    }
    if (which.empty()) which = {"clicker", "spammer", "player", "signals"};
    std::unique_ptr<bench::BusyLoad> load;
    double loadAverage[3] = {};
    if (getloadavg(loadAverage, 3) == 3) {
        std::printf("load average at the start: %.2f %.2f %.2f\n", loadAverage[0], loadAverage[1], loadAverage[2]);
    }
    if (loaded) {
        load = std::make_unique<bench::BusyLoad>(busy);
        std::printf("(loaded: %u busy threads)\n", load->Count());
    }
    for (const auto& w : which) {
        if (w == "clicker") ClickerBench();
        if (w == "doubleclick") DoubleClickTimeBench();
        if (w == "spammer") SpammerBench();
        if (w == "player") PlayerBench();
        if (w == "signals") SignalBench();
    }
    return 0;
}
