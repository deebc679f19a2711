// Figures for pop-out panels inside one process: a forwarding binding of a panel window from the page's
// JavaScript to the command table of the main process (here this process's real command server with a table that
// only stamps the arrival), idle and while the server is busy with a slow command; and the main window's status
// poll with six panel processes open (real children), with how long it keeps profileMutex from another thread.
// Each figure is printed idle and with one busy thread per core, beside the machine's floor of the same run.
// Prints; asserts nothing. The process-level figures (pop-out latency, memory, idle CPU) come from
// tests/program/panels_bench.py. Run by hand under a display: build/bench/panels_bench
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "engine/state.h"
#include "panels/child_panel.h"
#include "panels/panels.h"
#include "platform/linux/os_ipc.h"
#include "shell/page_loading.h"
#include "shell/window_bindings.h"
#include "webview/webview.h"

namespace {

using Clock = std::chrono::steady_clock;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void Report(const std::string& what, std::vector<double> us) {
    if (us.empty()) {
        std::printf("%-60s no samples\n", what.c_str());
        return;
    }
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))]; };
    std::printf("%-60s n=%zu p50=%.1f us p99=%.1f us max=%.1f us\n", what.c_str(), us.size(), at(0.5), at(0.99),
                us.back());
}

bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    return done();
}

// The command table's side: arrival stamps of "setKeySpamChordMode"; "slow" holds the server for 20 ms.
std::mutex g_ArrivalMutex;
std::vector<Clock::time_point> g_Arrivals;

void Table(const std::string& command, const std::string&) {
    if (command == "slow") {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return;
    }
    std::lock_guard<std::mutex> lock(g_ArrivalMutex);
    g_Arrivals.push_back(Clock::now());
}

// The page awaits stamp(), then the call under test, 400 times; performance.now() is coarsened in the page, so the
// times are taken natively: stamp to arrival at the table, and stamp to the next stamp (the whole round trip).
void ForwardingFigures(const char* condition) {
    auto w = webview::Webview::create();
    if (!w) {
        std::printf("forwarding: no display, skipped\n");
        return;
    }
    AddUserScript(*w);
    BindLinuxPaste(*w);
    RegisterChildPanelBindings(*w);
    std::vector<Clock::time_point> stamps;
    w->bind("stamp", [&stamps](const std::string&) {
        stamps.push_back(Clock::now());
        return std::string();
    });
    w->bind("empty", [](const std::string&) { return std::string(); });
    bool loaded = false;
    g_signal_connect(w->web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                         if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                     }),
                     &loaded);
    w->set_html("<!doctype html><html><body>bench</body></html>");
    PumpUntil([&] { return loaded; });

    auto run = [&](const std::string& label, const char* call) {
        stamps.clear();
        {
            std::lock_guard<std::mutex> lock(g_ArrivalMutex);
            g_Arrivals.clear();
        }
        const std::string body = std::string("for (let i = 0; i < 400; i++) { await stamp(); await ") + call +
                                 "; } await stamp(); return 'done';";
        bool done = false;
        webkit_web_view_call_async_javascript_function(
            WEBKIT_WEB_VIEW(w->web_view()), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject*, GAsyncResult*, gpointer d) { *static_cast<bool*>(d) = true; }, &done);
        PumpUntil([&] { return done; });
        std::vector<double> trip, arrival;
        // Two binding calls per step: stamp() and the call; the floor row (empty) shows what the bridge costs.
        for (size_t i = 1; i < stamps.size(); ++i) trip.push_back(Us(stamps[i] - stamps[i - 1]));
        {
            std::lock_guard<std::mutex> lock(g_ArrivalMutex);
            for (size_t i = 0; i < g_Arrivals.size() && i < stamps.size(); ++i) {
                arrival.push_back(Us(g_Arrivals[i] - stamps[i]));
            }
        }
        Report(std::string(condition) + ", " + label + ": stamp to stamp", trip);
        if (!arrival.empty()) Report(std::string(condition) + ", " + label + ": stamp to the table", arrival);
    };
    run("floor: an empty binding", "empty()");
    run("setKeySpamChordMode forwarded", "setKeySpamChordMode('1')");
    // Another sender keeps the server busy with 20 ms commands; the server serves one connection at a time.
    std::atomic<bool> slow{true};
    std::thread slowSender([&] {
        while (slow.load()) SendIPCMessage("slow", "");
    });
    run("setKeySpamChordMode while the server serves 20 ms commands", "setKeySpamChordMode('1')");
    slow.store(false);
    slowSender.join();
}

// Six panel processes (real children that wait) in the table, each poll timed; a contender thread measures how
// long it waits for profileMutex while the polls run, beside its wait with no poll running (the floor).
void PollFigures(const char* condition) {
    std::vector<pid_t> children;
    const char* ids[] = {"panel-flick", "panel-spammer", "panel-keyspam", "panel-tracker", "panel-profile", "panel-ui"};
    for (const char* id : ids) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlive the bench
            for (;;) ::pause();
        }
        children.push_back(pid);
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        g_ActiveChildProcesses[id] = pid;
    }
    auto contend = [&](std::vector<double>& waits, std::atomic<bool>& stop) {
        while (!stop.load()) {
            const auto t0 = Clock::now();
            { std::lock_guard<std::mutex> lock(profileMutex); }
            waits.push_back(Us(Clock::now() - t0));
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    };
    {
        std::vector<double> floorWaits;
        std::atomic<bool> stop{false};
        std::thread t([&] { contend(floorWaits, stop); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.store(true);
        t.join();
        Report(std::string(condition) + ", floor: profileMutex wait, no poll", floorWaits);
    }
    std::vector<double> polls, waits;
    std::atomic<bool> stop{false};
    std::thread t([&] { contend(waits, stop); });
    for (int i = 0; i < 2000; ++i) {
        const auto t0 = Clock::now();
        BindGetTrackerStatus();
        polls.push_back(Us(Clock::now() - t0));
    }
    stop.store(true);
    t.join();
    Report(std::string(condition) + ", getTrackerStatus with six panels", polls);
    Report(std::string(condition) + ", profileMutex wait of another thread meanwhile", waits);
    for (pid_t pid : children) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    std::lock_guard<std::mutex> lock(g_ChildrenMutex);
    g_ActiveChildProcesses.clear();
}

void RunAll(const char* condition) {
    ForwardingFigures(condition);
    PollFigures(condition);
}

}  // namespace

int main() {
    char dir[] = "/tmp/bwc-panels-bench-XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    ::setenv("XDG_DATA_HOME", dir, 1);
    ::setenv("HOME", dir, 1);
    {
        // As in the program, where the default profile always exists.
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles.push_back(MacroProfile{kDefaultProfileName, "", {}});
        currentProfileIdx = 0;
    }
    if (!OsStartIpcServer(Table)) {
        std::printf("the command server did not start\n");
        return 1;
    }
    RunAll("idle");
    {
        bench::BusyLoad load;
        RunAll("under load (one busy thread per core)");
    }
    OsStopIpcServer();
    std::string rm = std::string("rm -rf ") + dir;
    return std::system(rm.c_str()) == 0 ? 0 : 0;
}
