// Figures for the command and peer sockets between processes: a command's round trip until the server closes
// (a command the table ignores, and "setKeySpamChordMode"), commands per second from four senders, a peer
// request's round trip with a trivial and a 511-byte reply, ListPeers over 100 socket files of which 20 are
// stale, how long stopping an idle server takes, and a peer request's round trip beside another process that
// floods the peer socket with silent connections, with the CPU the server's threads spend on that flood. Senders
// and the flooder are forked copies of this process (the same executable, so the peer check passes). Everything
// runs idle and then with one busy thread per core, each beside this machine's floor: a one-byte ping-pong between
// two processes over a pipe pair.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/busy_load.h"
#include "engine/state.h"
#include "panels/panels.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_platform.h"
#include "support/ipc_sender.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
    double p50 = 0, p99 = 0;
};

Figures Summarise(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    if (us.empty()) return {};
    return {us[us.size() / 2], us[us.size() * 99 / 100]};
}

void Print(const char* what, const Figures& f, int runs) {
    std::printf("  %-52s p50 %9.1f us   p99 %9.1f us   (%d runs)\n", what, f.p50, f.p99, runs);
}

// Runs `body` `runs` times in a forked child and returns the per-run microseconds it measured.
std::vector<double> TimedInChild(int runs, const std::function<void(int)>& body) {
    int fds[2];
    if (::pipe(fds) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        std::vector<double> us;
        for (int i = 0; i < runs; ++i) {
            const auto start = Clock::now();
            body(i);
            us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
        const ssize_t want = static_cast<ssize_t>(us.size() * sizeof(double));
        const bool ok = ::write(fds[1], us.data(), static_cast<size_t>(want)) == want;
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    std::vector<double> us(static_cast<size_t>(runs));
    size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(us.data());
    while (got < us.size() * sizeof(double)) {
        const ssize_t n = ::read(fds[0], bytes + got, us.size() * sizeof(double) - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    us.resize(got / sizeof(double));
    return us;
}

// The floor: one byte to another process and one byte back.
Figures PipePingPong(int runs) {
    int there[2], back[2];
    if (::pipe(there) != 0 || ::pipe(back) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(there[1]);
        ::close(back[0]);
        char c;
        while (::read(there[0], &c, 1) == 1) {
            if (::write(back[1], &c, 1) != 1) break;
        }
        ::_exit(0);
    }
    ::close(there[0]);
    ::close(back[1]);
    std::vector<double> us;
    char c = 'x';
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        if (::write(there[1], &c, 1) != 1 || ::read(back[0], &c, 1) != 1) break;
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    ::close(there[1]);
    ::waitpid(pid, nullptr, 0);
    ::close(back[0]);
    return Summarise(us);
}

double CommandsPerSecond(int senders, double seconds) {
    std::vector<int> pipes;
    std::vector<pid_t> pids;
    for (int s = 0; s < senders; ++s) {
        int fds[2];
        if (::pipe(fds) != 0) return 0;
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            long sent = 0;
            const auto end = Clock::now() + std::chrono::duration<double>(seconds);
            while (Clock::now() < end) sent += SendIPCMessage("benchNoOp", "") ? 1 : 0;
            const bool ok = ::write(fds[1], &sent, sizeof sent) == static_cast<ssize_t>(sizeof sent);
            ::_exit(ok ? 0 : 1);
        }
        ::close(fds[1]);
        pipes.push_back(fds[0]);
        pids.push_back(pid);
    }
    long total = 0;
    for (size_t i = 0; i < pipes.size(); ++i) {
        long sent = 0;
        if (::read(pipes[i], &sent, sizeof sent) == static_cast<ssize_t>(sizeof sent)) total += sent;
        ::close(pipes[i]);
        ::waitpid(pids[i], nullptr, 0);
    }
    return static_cast<double>(total) / seconds;
}

// CPU seconds spent so far by this process's threads whose name starts with `prefix` (the kernel's own count).
double ThreadsCpuSeconds(const std::string& prefix) {
    double seconds = 0;
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::string name;
        std::getline(std::ifstream(task.path() / "comm"), name);
        if (name.rfind(prefix, 0) != 0) continue;
        std::string stat;
        std::getline(std::ifstream(task.path() / "stat"), stat);
        // After the name in parentheses: state, then fields 4 to 13, then utime and stime.
        std::istringstream rest(stat.substr(stat.rfind(')') + 2));
        std::string field;
        double utime = 0, stime = 0;
        for (int i = 3; i <= 13 && rest >> field; ++i) {
        }
        rest >> utime >> stime;
        seconds += (utime + stime) / tick;
    }
    return seconds;
}

// Peer requests to this process while a forked copy floods its peer socket: 128 silent connections held (each
// the server closes opened again) and 300 more re-opened in a loop. Prints the round trip and the CPU the peer
// server's threads spent meanwhile.
void PeerRequestsBesideAFlood(int runs) {
    const int server = ::getpid();
    const std::string stop = OsDataDir() + "/flood-stop";
    std::filesystem::remove(stop);
    int ready[2];
    if (::pipe(ready) != 0) return;
    const pid_t flooder = ::fork();
    if (flooder == 0) {
        ::close(ready[0]);
        ::dup2(ready[1], STDOUT_FILENO);  // its "FLOODING" line says the flood is on
        ipc_test::FloodSilently(IpcPeerSocketPath(OsDataDir(), ::getuid(), server), 128, 300, stop);
        ::_exit(0);
    }
    ::close(ready[1]);
    char c;
    const bool flooding = ::read(ready[0], &c, 1) == 1;
    const double cpuBefore = ThreadsCpuSeconds("BWC peer");
    const auto start = Clock::now();
    const Figures f =
        flooding ? Summarise(TimedInChild(runs, [server](int) { PeerRequest(server, "frame", nullptr, 1000); }))
                 : Figures{};
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = ThreadsCpuSeconds("BWC peer") - cpuBefore;
    std::ofstream(stop) << "";
    ::waitpid(flooder, nullptr, 0);
    ::close(ready[0]);
    Print("peer request round trip beside a flooding process", f, runs);
    std::printf("  %-52s %9.0f %% of one core\n", "peer server threads under that flood", 100.0 * cpu / seconds);
}

// 80 socket files named after live processes and 20 after pids that do not exist.
void MakePeerFiles(const std::vector<int>& live, const std::vector<int>& stale) {
    for (int pid : live) std::ofstream(IpcPeerSocketPath(OsDataDir(), ::getuid(), pid)) << "";
    for (int pid : stale) std::ofstream(IpcPeerSocketPath(OsDataDir(), ::getuid(), pid)) << "";
}

void RunAll(const char* condition) {
    std::printf("%s\n", condition);
    const int runs = 2000;
    Print("floor: one-byte ping-pong between two processes", PipePingPong(runs), runs);

    OsStartIpcServer(ServeIpcCommand);
    Print("command round trip: ignored command",
          Summarise(TimedInChild(runs, [](int) { SendIPCMessage("benchNoOp", ""); })), runs);
    Print("command round trip: setKeySpamChordMode",
          Summarise(TimedInChild(runs, [](int i) { SendIPCMessage("setKeySpamChordMode", i % 2 ? "1" : "0"); })),
          runs);
    std::printf("  %-52s %9.0f commands/s\n", "four senders at once", CommandsPerSecond(4, 2.0));
    OsStopIpcServer();

    const std::string big(511, 'r');
    OsStartPeerServer([&big](const std::string& request) { return request == "big" ? big : std::string("ok"); });
    const int server = ::getpid();
    Print("peer request round trip: 2-byte reply",
          Summarise(TimedInChild(runs, [server](int) { PeerRequest(server, "frame", nullptr, 1000); })), runs);
    Print("peer request round trip: 511-byte reply",
          Summarise(TimedInChild(runs, [server](int) {
              std::string reply;
              PeerRequest(server, "big", &reply, 1000);
          })),
          runs);
    PeerRequestsBesideAFlood(runs / 4);
    OsStopPeerServer();

    std::vector<int> live, stale;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (live.size() < 80 && name.find_first_not_of("0123456789") == std::string::npos && std::stoi(name) != server) {
            live.push_back(std::stoi(name));
        }
    }
    for (int pid = 999999999; stale.size() < 20; --pid) {
        if (::kill(pid, 0) != 0 && errno == ESRCH) stale.push_back(pid);
    }
    std::vector<double> us;
    for (int i = 0; i < 200; ++i) {
        MakePeerFiles(live, stale);
        const auto start = Clock::now();
        const auto peers = ListPeers();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        if (peers.size() != live.size()) std::printf("  (ListPeers found %zu of %zu)\n", peers.size(), live.size());
    }
    Print("ListPeers: 100 socket files, 20 stale (removed)", Summarise(us), 200);
    for (int pid : live) std::filesystem::remove(IpcPeerSocketPath(OsDataDir(), ::getuid(), pid));

    us.clear();
    for (int i = 0; i < 20; ++i) {
        OsStartIpcServer(ServeIpcCommand);
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + 7 * i));
        const auto start = Clock::now();
        OsStopIpcServer();
        us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    Print("stop of an idle command server", Summarise(us), 20);
}

}  // namespace

int main() {
    char dir[] = "/tmp/bwc-ipc-bench-XXXXXX";
    if (!::mkdtemp(dir)) return 1;
    ::setenv("XDG_DATA_HOME", dir, 1);
    (void)OsDataDir();
    g_AppRunning.store(true);

    RunAll("idle");

    {
        bench::BusyLoad load;
        RunAll("under load (one busy thread per core)");
    }
    std::filesystem::remove_all(dir);
    return 0;
}
