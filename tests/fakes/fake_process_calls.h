// In-memory stand-in for what the program starts (platform/linux/os_process): copies of itself in their roles
// and the browser at a web address. Every start, signal, activation and opened address is recorded; the fake
// keeps a table of its processes with the kernel's rules (a child that ended is reaped once and is then no
// child; an adopted copy counts as a child; SIGTERM and SIGKILL end a copy, SIGUSR1 and SIGUSR2 do not; only a running copy of this program counts
// as one), and a test can end a process, start a foreign one, or make the next start fail. Its process ids lie
// above the kernel's largest, so nothing real is ever signalled. Any thread may call it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fake_process {

struct Started {
    int pid = 0;
    std::vector<std::string> args;  // after the executable, as SpawnSelf was given them
};

struct Signal {
    int pid = 0;
    int sig = 0;
};

void Reset();
std::vector<Started> Spawned();
std::vector<Signal> Signals();    // sends to pid > 0, in order, whether or not the process still ran
std::vector<int> Activated();     // the copies OsActivateProcess raised (sent SIGUSR2)
std::vector<std::string> Urls();  // addresses handed to the browser, in order

// The next start fails (the real one: the executable is gone or posix_spawn refused).
void FailNextSpawn();
// A copy of this program that the test started itself (a running editor found through its pid file).
int StartCopy();
// A running process of another program.
int StartForeign();
// The process ends by itself; a child is reaped by the next OsChildHasExited, or at once when its end is
// watched (OsReapWhenEnded).
void End(int pid);
bool Running(int pid);
// The main loop's turn for process end watches (OsWatchProcessEnd): every watch whose process no longer runs fires
// once and is gone. How many fired.
int RunEndWatches();
// Watches neither fired nor removed.
size_t EndWatchCount();
// Gone from the table: reaped, or never there. A child that ended and was not reaped is not collected.
bool Collected(int pid);

}  // namespace fake_process
