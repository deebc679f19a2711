// The test build's wrapper around the program's own main (linked with --wrap=main and --wrap=_Exit; the
// program's code is unchanged). Before main runs it sets the in-memory input kernel up as the environment
// asks and starts the control server; when the program ends it writes what the program injected to a file.
// Only the test executable brindlewoxcast-testinput links this.
//
//   BWC_TEST_INPUT_INIT    commands of the control protocol separated by ';', run before main (the fake kernel
//                          starts without /dev/uinput and without devices: a machine without input access)
//   BWC_TEST_INPUT_SOCKET  path of the control socket
//   BWC_TEST_INPUT_DUMP    file that receives every node with its writes when the program ends
//
//   BWC_TEST_EDITOR_SOCKET path of the control socket that a timeline editor (--timeline) serves for the page
//                          probe; kept for copies, so the editors a main process starts serve it
//   BWC_TEST_PROBE_DIR     folder in which every process of the test build serves the control protocol with
//                          the page probe on "<pid>.sock"; kept for copies, so panels and editors serve it too
//
// The other variables are removed before main runs, so copies of the program that it starts (panels, the
// editor) keep out of the way of the socket and the dump.
//
// Sender mode, for tests that drive a running program as a panel would: `brindlewoxcast-testinput --test-send
// <command> [payload]` sends that one command to the program of the same data folder with SendIPCMessage and
// ends at once, 0 when it was delivered, 3 when not. The program's main never runs in this mode.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "engine/numtext.h"
#include "fakes/fake_input_control.h"
#include "fakes/fake_input_kernel.h"
#include "platform/linux/os_ipc.h"

extern "C" int __real_main(int argc, char** argv);
extern bool g_ProbeEditor;  // page_probe.cpp
void ProbeEndWaits();       // page_probe.cpp
extern "C" [[noreturn]] void __real__Exit(int code);

namespace {

const auto g_Epoch = std::chrono::steady_clock::now();
fake_kernel::ControlServer g_Control;
fake_kernel::ControlServer g_Probe;
std::string g_DumpPath;

std::string TakeEnv(const char* name) {
    const char* value = std::getenv(name);
    std::string out = value ? value : "";
    ::unsetenv(name);
    return out;
}

bool RunInitCommands(const std::string& commands) {
    size_t start = 0;
    while (start <= commands.size()) {
        size_t end = commands.find(';', start);
        if (end == std::string::npos) end = commands.size();
        const std::string line = commands.substr(start, end - start);
        start = end + 1;
        if (line.find_first_not_of(' ') == std::string::npos) continue;
        const std::string reply = fake_kernel::RunControlCommand(line, g_Epoch);
        if (!reply.ends_with("ok\n")) {
            std::fprintf(stderr, "BWC test input: \"%s\": %s", line.c_str(), reply.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int __wrap_main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "--test-send") {
        return SendIPCMessage(argv[2], argc >= 4 ? argv[3] : "") ? 0 : 3;
    }
    fake_kernel::SetUinput(false, false);
    // The processes are real: which executable a window's process runs is read from /proc (the own-window tests).
    fake_kernel::SetReadlinkFromSystem(true);
    if (!RunInitCommands(TakeEnv("BWC_TEST_INPUT_INIT"))) return 2;
    g_DumpPath = TakeEnv("BWC_TEST_INPUT_DUMP");
    const std::string socket = TakeEnv("BWC_TEST_INPUT_SOCKET");
    if (!socket.empty() && !g_Control.Start(socket, g_Epoch)) {
        std::fprintf(stderr, "BWC test input: cannot serve the control socket %s\n", socket.c_str());
        return 2;
    }
    if (argc > 1 && std::string(argv[1]) == "--timeline") {
        const char* editorSocket = std::getenv("BWC_TEST_EDITOR_SOCKET");
        // A second editor that finds the socket taken still runs: it is the one-instance check under test.
        if (editorSocket && *editorSocket && ::access(editorSocket, F_OK) != 0) {
            g_ProbeEditor = true;
            if (!g_Control.Start(editorSocket, g_Epoch)) g_ProbeEditor = false;
        }
    }
    const char* probeDir = std::getenv("BWC_TEST_PROBE_DIR");
    if (probeDir && *probeDir) {
        const bool ownWindowOnly = argc > 1 && (std::string(argv[1]) == "--timeline" || std::string(argv[1]) == "--child");
        const std::string path = std::string(probeDir) + "/" + FormatInt(::getpid()) + ".sock";
        if (g_Probe.Start(path, g_Epoch)) {
            if (ownWindowOnly) g_ProbeEditor = true;
        } else {
            std::fprintf(stderr, "BWC test input: cannot serve the probe socket %s\n", path.c_str());
        }
    }
    return __real_main(argc, argv);
}

// The program leaves through _Exit (without static destructors), so this is where its last injections are
// known: the releases that shutdown makes are in the dump.
extern "C" [[noreturn]] void __wrap__Exit(int code) {
    // A command still waiting for the GTK thread would hold the servers' stop, and so the exit, for its whole bound.
    ProbeEndWaits();
    g_Control.Stop();
    g_Probe.Stop();
    if (!g_DumpPath.empty()) {
        const std::string tmp = g_DumpPath + ".tmp";
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            out << fake_kernel::DescribeAllNodes(g_Epoch) << "exit " << FormatInt(code) << "\n";
        }
        // Whole or not at all: a test that sees the file sees all of it.
        std::rename(tmp.c_str(), g_DumpPath.c_str());
    }
    __real__Exit(code);
}
