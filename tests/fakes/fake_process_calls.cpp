// The recorded process calls. Every function of os_process.cpp is defined here, so the real file is never
// linked into a test that uses this fake.
#include "fakes/fake_process_calls.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/numtext.h"
#include "platform/linux/os_platform.h"

namespace fake_process {
namespace {

// Above the kernel's largest process id (2^22): a stray real kill() of one finds no process.
constexpr int kFirstPid = 5'000'000;

struct Process {
    bool running = true;
    bool copy = true;   // a copy of this executable
    bool child = true;  // started by this process (or adopted), so it is reaped when it ends
    bool reapWhenEnded = false;  // collected by the loop as soon as it ends (OsReapWhenEnded)
};

std::mutex g_Mutex;
int g_NextPid = kFirstPid;
std::map<int, Process> g_Table;
std::vector<Started> g_Spawned;
std::vector<Signal> g_Signals;
std::vector<int> g_Activated;
std::vector<std::string> g_Urls;
bool g_FailNext = false;
// Process end watches by id, each with its pid; they fire only when the test runs the loop's turn.
unsigned g_NextWatch = 1;
std::map<unsigned, std::pair<int, std::function<void()>>> g_Watches;

int Add(Process p) {
    const int pid = g_NextPid++;
    g_Table[pid] = p;
    return pid;
}

// The process has ended; one whose end the loop watches is collected at once.
void Ended(int pid) {
    auto it = g_Table.find(pid);
    if (it == g_Table.end()) return;
    it->second.running = false;
    if (it->second.reapWhenEnded) g_Table.erase(it);
}

bool IsRunningCopy(int pid) {
    auto it = g_Table.find(pid);
    return pid > 0 && it != g_Table.end() && it->second.running && it->second.copy;
}

}  // namespace

void Reset() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Table.clear();
    g_Spawned.clear();
    g_Signals.clear();
    g_Activated.clear();
    g_Urls.clear();
    g_FailNext = false;
    g_Watches.clear();
}

int RunEndWatches() {
    std::vector<std::function<void()>> due;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        for (auto it = g_Watches.begin(); it != g_Watches.end();) {
            auto process = g_Table.find(it->second.first);
            if (process != g_Table.end() && process->second.running) {
                ++it;
                continue;
            }
            due.push_back(std::move(it->second.second));
            it = g_Watches.erase(it);
        }
    }
    for (auto& ended : due) ended();
    return static_cast<int>(due.size());
}

size_t EndWatchCount() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Watches.size();
}

std::vector<Started> Spawned() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Spawned;
}

std::vector<Signal> Signals() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Signals;
}

std::vector<int> Activated() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Activated;
}

std::vector<std::string> Urls() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Urls;
}

void FailNextSpawn() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_FailNext = true;
}

int StartCopy() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return Add(Process{true, true, false});
}

int StartForeign() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return Add(Process{true, false, false});
}

void End(int pid) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    Ended(pid);
}

bool Collected(int pid) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Table.find(pid) == g_Table.end();
}

bool Running(int pid) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto it = g_Table.find(pid);
    return it != g_Table.end() && it->second.running;
}

}  // namespace fake_process

using namespace fake_process;

int SpawnSelf(const std::vector<std::string>& args) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (g_FailNext) {
        g_FailNext = false;
        return 0;
    }
    const int pid = Add(Process{});
    g_Spawned.push_back(Started{pid, args});
    return pid;
}

int OsSpawnChild(const std::string& arg) { return SpawnSelf({"--child", arg}); }

int OsSpawnTimelineEditor(int pid) { return SpawnSelf({"--timeline", FormatInt(pid)}); }

bool OsChildHasExited(int pid) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto it = g_Table.find(pid);
    // Like waitpid(WNOHANG): a running child is not done; an ended child is reaped now and is no child after
    // that; anything else is no child of ours.
    if (it == g_Table.end() || !it->second.child) return true;
    if (it->second.running) return false;
    g_Table.erase(it);
    return true;
}

bool OsAdoptProcess(int pid) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (!IsRunningCopy(pid)) return false;
    g_Table[pid].child = true;
    return true;
}

void OsReapWhenEnded(int pid) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto it = g_Table.find(pid);
    if (it != g_Table.end() && it->second.child) it->second.reapWhenEnded = true;
}

unsigned OsWatchProcessEnd(int pid, std::function<void()> ended) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    auto it = g_Table.find(pid);
    // Like pidfd_open: a process that was collected, or never was, has no handle.
    if (pid <= 0 || !ended || it == g_Table.end()) return 0;
    const unsigned id = g_NextWatch++;
    g_Watches[id] = {pid, std::move(ended)};
    return id;
}

void OsUnwatchProcessEnd(unsigned watch) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    // Like g_source_remove: an id that fired or was removed is a caller's fault.
    if (watch != 0 && g_Watches.erase(watch) == 0) ADD_FAILURE() << "end watch " << watch << " is gone already";
}

void OsSignalChild(int pid, int sig) {
    if (pid <= 0) return;
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Signals.push_back(Signal{pid, sig});
    auto it = g_Table.find(pid);
    if (it != g_Table.end() && (sig == SIGTERM || sig == SIGKILL)) Ended(pid);
}

bool OsProcessIsThisApp(int pid) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return IsRunningCopy(pid);
}

void OsActivateProcess(int pid) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (IsRunningCopy(pid)) g_Activated.push_back(pid);
}

bool OsEndWithParent(bool) { return true; }

bool OsOpenUrl(const char* url, std::string*) {
    if (!url) return false;
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Urls.emplace_back(url);
    return true;
}
