// Drives the in-memory input kernel (fake_input_kernel.h) from outside the process: a line protocol, one
// command per line, and a Unix-socket server for it that answers only processes of the same user. The test
// build of the program (tests/program) links both, so a whole-program test can grant or withhold /dev/uinput,
// plug a keyboard and a mouse, press keys and read back what the program injected.
//
// Commands (numbers are decimal; a reply is zero or more data lines, then "ok" or "error <why>"):
//   uinput <present 0|1> <writable 0|1>       /dev/uinput appears, disappears or changes its access
//   plug keyboard|mouse [name...]             -> "node N"
//   unplug N
//   emit N <type> <code> <value> [...]        one frame: the events, then SYN_REPORT
//   nodes                                     -> "node N alive|gone phys=<phys> name=<name>" per node
//   find <phys>                               -> "node N" per live uinput node with that phys, in creation order
//   writes N                                  -> "batch <usec> <type>:<code>:<value> ..." per write to node N
//   epoch                                     -> "epoch <usec>": the time the write times count from, on the
//                                                steady clock (CLOCK_MONOTONIC, the same in every process)
//   clear N                                   forgets node N's writes
//   held N                                    -> "held <code> ..." keys the kernel released when N was destroyed
//   grabbed N                                 -> "yes" once the grab has settled (see GrabSettled), else "no"
//   keys N                                    -> "keys <code> ...": the key codes node N can carry
//   stderr                                    -> "line <text>" per diagnostic the input layer wrote
// A program that links this may add commands of its own with AddCommand (the test program's page probe does).
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace fake_kernel {

// Runs one command line against the fake kernel and returns its reply, every line ending in '\n'. Write times
// are given in microseconds since epoch.
std::string RunControlCommand(const std::string& line, std::chrono::steady_clock::time_point epoch);

// Every node the fake kernel knows, live or gone, each with its writes and released keys: the "nodes" lines,
// each followed by that node's "writes" and "held" lines.
std::string DescribeAllNodes(std::chrono::steady_clock::time_point epoch);

// A further command: the handler gets the rest of the line after the command word, unsplit and without the
// spaces that follow the word, and returns the whole reply (data lines, then "ok\n" or an "error ..." line). It
// runs on the server's thread. False when the name is empty, holds white space, or is taken (the kernel's own
// commands included).
using ExtraCommand = std::function<std::string(const std::string& rest)>;
bool AddCommand(const std::string& name, ExtraCommand handler);

// The command server. One connection is served at a time; a peer of another user is closed unanswered.
class ControlServer {
public:
    ControlServer() = default;
    ~ControlServer() { Stop(); }
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Listens at path (mode 0600). A stale socket file that nobody answers on is replaced; a live one is not.
    // False when the socket cannot be made.
    bool Start(const std::string& path, std::chrono::steady_clock::time_point epoch);
    // Ends the serving thread, closes the socket and removes its file. Safe to call more than once.
    void Stop();

private:
    void Serve();
    void ServeClient(int fd);

    std::string path_;
    std::chrono::steady_clock::time_point epoch_;
    int listenFd_ = -1;
    int stopFd_ = -1;  // an eventfd: readable once Stop asks the thread to end
    std::thread thread_;
};

}  // namespace fake_kernel
