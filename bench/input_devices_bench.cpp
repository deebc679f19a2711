// Figures of the input layer with the fake kernel and the real automation core: the latency a captured frame
// gains on its way to the twin, the capture thread's CPU time under fast mice, its wake-ups while nothing
// happens, and the injected batches per second with the auto clicker, key spammer and player all running.
#include <pthread.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "engine/engines.h"
#include "engine/player.h"
#include "engine/recorder.h"
#include "engine/signal_processor.h"
#include "engine/state.h"
#include "fakes/fake_input_kernel.h"
#include "fakes/fake_linux_pointer.h"
#include "platform/linux/input_internal.h"
#include "platform/linux/linux_input.h"
#include "support/engine_reset.h"

namespace {

using Clock = std::chrono::steady_clock;
using fake_kernel::Key;
using fake_kernel::Rel;
using fake_kernel::Syn;

void Clean() {
    // The tap is stopped before the fake kernel, pointer and engine state are reset, so each bench
    // starts with no capture thread and no devices left from the one before.
    OsStopInputTap();
    LinuxInputForgetDevicesForTests();
    fake_kernel::Reset();
    fake_pointer::Reset();
    ResetEngineStateForTests();
    TapRequestReset();
}

// Handles of the two plugged fake devices and of their twins, the uinput nodes the tap writes to;
// all stay -1 and ok false until StartRig gets that far.
struct Rig {
    int keyboard = -1, mouse = -1, kbdTwin = -1, mouseTwin = -1;
    bool ok = false;
};

Rig StartRig() {
    Clean();
    Rig r;
    OsInputInit();
    r.keyboard = fake_kernel::Plug(fake_kernel::Keyboard());
    auto mouseSpec = fake_kernel::Mouse(true);
    // The mouse gets a queue of 1024 events, since CpuBench drives it at up to 8 kHz.
    mouseSpec.queueSize = 1024;
    r.mouse = fake_kernel::Plug(mouseSpec);
    // If the tap does not start, the rig comes back with ok false and no twins, and every bench
    // then prints "rig failed".
    if (!OsStartInputTap()) return r;
    r.ok = fake_kernel::WaitUntil(
        [&] { return fake_kernel::IsGrabbed(r.keyboard) && fake_kernel::IsGrabbed(r.mouse); });
    // The twins are looked up only after both devices are grabbed, by the twin phys and the fake
    // devices' names.
    r.kbdTwin = fake_kernel::UinputNode(kTwinPhys, "Fake Keyboard");
    r.mouseTwin = fake_kernel::UinputNode(kTwinPhys, "Fake Mouse");
    return r;
}

// Gives -1 when the thread's CPU clock cannot be had; otherwise, for example, 2 s and 500000000 ns
// give 2500 ms.
double ThreadCpuMs(pthread_t thread) {
    clockid_t clock;
    if (pthread_getcpuclockid(thread, &clock) != 0) return -1;
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Emits mouse motion at `hz` (and a key every 50 ms when typing) for `seconds`; returns the emit times of the
// mouse frames.
std::vector<Clock::time_point> Drive(const Rig& r, int hz, double seconds, bool typing) {
    std::vector<Clock::time_point> emitted;
    // At 1000 Hz the period is 1000000 ns, 1 ms.
    auto period = std::chrono::nanoseconds(1'000'000'000 / hz);
    auto start = Clock::now();
    auto next = start;
    int i = 0;
    while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
        // Sleeping until `next`, which advances by whole periods, keeps the frames on schedule
        // even when an emit runs late.
        std::this_thread::sleep_until(next);
        // The time is taken before the emit, so the latency counts everything from the frame's
        // arrival in the fake kernel.
        emitted.push_back(Clock::now());
        fake_kernel::Emit(r.mouse, {Rel(REL_X, 1), Rel(REL_Y, i % 2 ? 1 : -1), Syn()});
        // Every hz/20 frames is every 50 ms: at 1000 Hz frames 0, 50, 100; J goes down at frame 0,
        // up at 50, down at 100.
        if (typing && i % (hz / 20) == 0) {
            fake_kernel::Emit(r.keyboard, {Key(KEY_J, (i / (hz / 20)) % 2 == 0 ? 1 : 0), Syn()});
        }
        ++i;
        next += period;
    }
    return emitted;
}

void LatencyBench() {
    Rig r = StartRig();
    if (!r.ok) return (void)std::printf("latency: rig failed\n");
    auto emitted = Drive(r, 1000, 3.0, true);
    // Frames are paired with twin writes by index, so this assumes one write per frame; waiting
    // for that many writes keeps late frames from being dropped from the pairing.
    fake_kernel::WaitUntil([&] { return fake_kernel::WriteCount(r.mouseTwin) >= emitted.size(); });
    auto written = fake_kernel::WriteTimes(r.mouseTwin);
    std::vector<double> us;
    for (size_t i = 0; i < emitted.size() && i < written.size(); ++i) {
        us.push_back(std::chrono::duration<double, std::micro>(written[i] - emitted[i]).count());
    }
    std::sort(us.begin(), us.end());
    if (us.empty()) return (void)std::printf("latency: no frames\n");
    // With 3000 frames the p99 is the sorted value at index 2970.
    std::printf("latency frame->twin, 1 kHz mouse + typing: %zu frames, p50 %.1f us, p99 %.1f us, max %.1f us\n",
                us.size(), us[us.size() / 2], us[us.size() * 99 / 100], us.back());
}

void CpuBench(int hz) {
    Rig r = StartRig();
    if (!r.ok) return (void)std::printf("cpu: rig failed\n");
    Drive(r, 100, 0.1, false);  // the capture thread polls at least once so its id is known
    pthread_t tap = fake_kernel::LastPollThread();
    double before = ThreadCpuMs(tap);
    const double seconds = 3.0;
    auto emitted = Drive(r, hz, seconds, false);
    // For example, 30 ms over 3 s of 8 kHz input is 10 ms per s and 30000 us over 24000 frames,
    // 1.25 us per frame.
    double after = ThreadCpuMs(tap);
    std::printf("capture thread CPU at %d Hz: %.1f ms per s of input (%zu frames, %.2f us per frame)\n", hz,
                (after - before) / seconds, emitted.size(), (after - before) * 1e3 / static_cast<double>(emitted.size()));
}

void IdleBench() {
    Rig r = StartRig();
    if (!r.ok) return (void)std::printf("idle: rig failed\n");
    // The first 200 ms let the tap settle after starting, so its start-up polls are not counted as
    // idle wake-ups.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    uint64_t before = fake_kernel::PollReturns();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    uint64_t after = fake_kernel::PollReturns();
    std::printf("idle wake-ups of the capture thread: %.2f per s\n", static_cast<double>(after - before) / 3.0);
}

void InjectBench() {
    Clean();
    OsInputInit();
    // Only the injection node is watched; no devices are plugged, as this bench measures output
    // alone.
    int inject = fake_kernel::UinputNode(kInjectPhys);
    fake_pointer::SetLayoutBox(true, 0, 0, 1920, 1080);
    autoClickIntervalMs = 0;  // as fast as the engines go (1 ms)
    keySpamIntervalMs = 0;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        auto& ev = profiles[currentProfileIdx].events;
        for (int i = 0; i < 1000; ++i) {
            UnifiedEvent e{};
            // Odd events are relative moves and even ones scrolls, so the looping player
            // alternates move and wheel batches.
            e.type = i % 2 ? kEventMoveBy : kEventScroll;
            e.time = i * 0.001;
            e.x = 1;
            e.wheel = 60;
            ev.push_back(e);
        }
    }
    bLoopSequence = true;
    iLoopIntervalMs = 0;
    g_AppRunning = true;
    std::vector<std::thread> threads;
    for (auto body : {SignalProcessorThread, AutoClickerThread, KeySpammerThread, PlaybackThread}) {
        threads.emplace_back(body);
    }
    triggerAutoClickStart = true;
    triggerKeySpamStart = true;
    triggerPlayStart = true;
    WakeSignalProcessor();
    fake_kernel::WaitUntil([] { return isAutoClicking.load() && isKeySpamming.load() && isPlaying.load(); });
    // Writes made while the engines were starting are cleared, so the 3 s count holds only the
    // steady state.
    fake_kernel::ClearWrites(inject);
    const double seconds = 3.0;
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    // The writes are taken before the stop, so batches made while the threads wind down are not
    // counted.
    auto batches = fake_kernel::Writes(inject);
    g_AppRunning = false;
    // Each thread is woken after g_AppRunning falls, so one waiting on its signal sees the flag
    // and can be joined.
    WakeSignalProcessor();
    WakeAutoClickThread();
    WakeKeySpamThread();
    WakePlaybackThread();
    for (auto& t : threads) t.join();
    size_t whole = 0, clicks = 0, keys = 0, wheels = 0, moves = 0;
    for (const auto& b : batches) {
        bool ends = !b.empty() && b.back().type == EV_SYN && b.back().code == SYN_REPORT;
        whole += ends;
        if (b.empty()) continue;
        // A batch is told by its first event: a key code at or above BTN_LEFT counts as a button,
        // other keys as key presses, the hi-res wheel as a scroll and any other as a move.
        if (b[0].type == EV_KEY && b[0].code >= BTN_LEFT) ++clicks;
        else if (b[0].type == EV_KEY) ++keys;
        else if (b[0].code == REL_WHEEL_HI_RES) ++wheels;
        else ++moves;
    }
    std::printf("injected batches with auto clicker, key spammer and player: %.0f per s (%zu of %zu whole; "
                "%zu button, %zu key, %zu wheel, %zu move)\n",
                static_cast<double>(batches.size()) / seconds, whole, batches.size(), clicks, keys, wheels, moves);
}

}  // namespace

int main() {
    LatencyBench();
    CpuBench(1000);
    CpuBench(8000);
    IdleBench();
    InjectBench();
    // The last Clean stops whatever the inject bench and the devices left running before the
    // process ends.
    Clean();
    return 0;
}
