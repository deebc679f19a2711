// The command and peer sockets between real processes: this test process runs the servers (or a raw listener)
// and copies of this binary send, request and serve. Socket paths are checked as pure functions against hash
// values computed by separate code, and for real in processes with a long data home.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/fresh_process.h"
#include "harness/temp_root.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_platform.h"
#include "support/case_name.h"
#include "support/ipc_sender.h"
#include "support/private_data_home.h"
#include "support/time_scale.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

PrivateDataHome g_home("bwc-ipc");

std::string CommandPath() { return IpcCommandSocketPath(OsDataDir(), ::getuid()); }

// What the command server of this process received, in order.
struct Received {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::string, std::string>> commands;

    void Add(const std::string& c, const std::string& p) {
        std::lock_guard<std::mutex> lock(mutex);
        commands.emplace_back(c, p);
        changed.notify_all();
    }
    std::vector<std::pair<std::string, std::string>> Take() {
        std::lock_guard<std::mutex> lock(mutex);
        return std::exchange(commands, {});
    }
};

// Runs the command server of this process for one test, recording what arrives.
struct CommandServer {
    Received got;
    std::atomic<int> handlerDelayMs{0};  // changed by the test while the server thread reads it
    CommandServer() {
        EXPECT_TRUE(OsStartIpcServer([this](const std::string& c, const std::string& p) {
            std::this_thread::sleep_for(std::chrono::milliseconds(handlerDelayMs.load()));
            got.Add(c, p);
        }));
    }
    ~CommandServer() { OsStopIpcServer(); }
};

// The copies of this binary that the tests start, with their parameters in the environment.
int RunChild(const std::string& body, const EnvList& env, std::string* output = nullptr, const std::string& exe = "") {
    FreshProcess p("IpcChild." + body, env, {}, {}, exe);
    const int status = p.Wait(30s);
    if (output) *output = p.Output();
    return status;
}

std::string Field(const std::string& output, const std::string& key) {
    const auto lines = LinesStartingWith(output, key + ":");
    return lines.empty() ? std::string("<none>") : lines.back();
}

std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

}  // namespace

// ---- Child bodies ----

BWC_FRESH_TEST(IpcChild, Send) {
    const bool sent = SendIPCMessage(ipc_test::FromHex(EnvOr("BWC_CMD")), ipc_test::FromHex(EnvOr("BWC_PAYLOAD")));
    std::printf("SENT:%d\n", sent ? 1 : 0);
}

BWC_FRESH_TEST(IpcChild, SendTimed) {
    const auto start = Clock::now();
    const bool sent = SendIPCMessage("slow", "");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    std::printf("SENT:%d\nMS:%lld\n", sent ? 1 : 0, static_cast<long long>(ms));
}

BWC_FRESH_TEST(IpcChild, SendRaw) {
    const bool ok = ipc_test::SendRaw(IpcCommandSocketPath(OsDataDir(), ::getuid()), ipc_test::FromHex(EnvOr("BWC_RAW")));
    std::printf("RAW:%d\n", ok ? 1 : 0);
}

// Writes part of a message and then neither finishes nor closes for longer than the server waits.
BWC_FRESH_TEST(IpcChild, SendStalled) {
    const int fd = ipc_test::ConnectRaw(IpcCommandSocketPath(OsDataDir(), ::getuid()));
    ASSERT_GE(fd, 0);
    const std::string part = "importProfilePath|/tmp/cut";
    ASSERT_EQ(::send(fd, part.data(), part.size(), MSG_NOSIGNAL), static_cast<ssize_t>(part.size()));
    std::this_thread::sleep_for(1600ms);
    ::close(fd);
}

// Sends a 100-byte message to the socket at path one byte at a time, every 300 ms, until the server closes the
// connection or 30 s have passed; says how many bytes went before that.
static void TrickleTo(const std::string& path, const std::string& message) {
    const int fd = ipc_test::ConnectRaw(path);
    ASSERT_GE(fd, 0);
    size_t sent = 0;
    const auto deadline = Clock::now() + 30s;
    while (sent < message.size() && Clock::now() < deadline) {
        char c;
        if (::recv(fd, &c, 1, MSG_DONTWAIT) == 0) break;  // the server hung up
        if (::send(fd, &message[sent], 1, MSG_NOSIGNAL) != 1) break;
        if (++sent == 1) {
            std::printf("TRICKLING:1\n");
            std::fflush(stdout);
        }
        std::this_thread::sleep_for(300ms);
    }
    ::close(fd);
    std::printf("BYTES:%zu\n", sent);
}

// A command trickled to the command socket.
BWC_FRESH_TEST(IpcChild, Trickle) {
    TrickleTo(IpcCommandSocketPath(OsDataDir(), ::getuid()), "startSpammer|" + std::string(87, 'x'));
}

// A requester of this very executable that trickles "frame" to the peer socket of BWC_PID.
BWC_FRESH_TEST(IpcChild, TrickleRequest) {
    TrickleTo(IpcPeerSocketPath(OsDataDir(), ::getuid(), std::atoi(EnvOr("BWC_PID").c_str())),
              "frame" + std::string(95, ' '));
}

// A server of this very executable at the command socket (BWC_WHICH=command) or at its own peer socket that
// trickles its answer (ipc_test::TrickleAnswerOnce); says how many bytes went.
BWC_FRESH_TEST(IpcChild, TrickleAnswer) {
    const std::string path = EnvOr("BWC_WHICH") == "command" ? IpcCommandSocketPath(OsDataDir(), ::getuid())
                                                             : IpcPeerSocketPath(OsDataDir(), ::getuid(), ::getpid());
    std::printf("BYTES:%d\n", ipc_test::TrickleAnswerOnce(path));
}

// Asks the window BWC_PID for BWC_REQ (or BWC_REQ_LEN 'q's) within BWC_TIMEOUT ms; prints the result.
BWC_FRESH_TEST(IpcChild, Request) {
    std::string reply = "untouched";
    const int32_t pid = std::atoi(EnvOr("BWC_PID").c_str());
    const std::string request = EnvOr("BWC_REQ").empty()
                                    ? std::string(static_cast<size_t>(std::atoi(EnvOr("BWC_REQ_LEN", "4").c_str())), 'q')
                                    : EnvOr("BWC_REQ");
    const bool ok = PeerRequest(pid, request, &reply, std::atoi(EnvOr("BWC_TIMEOUT", "2000").c_str()));
    std::printf("OK:%d\nLEN:%zu\nREPLY:%s\n", ok ? 1 : 0, reply.size(), reply.substr(0, 40).c_str());
}

// Holds BWC_SILENT connections to the peer socket of the window BWC_PID open without sending a byte, then asks that
// window "frame" as a window does whose request is not yet whole when it is accepted (it writes 100 ms after its
// connect); prints the result as Request does. The silent connections stay open until the answer came.
BWC_FRESH_TEST(IpcChild, FloodThenAsk) {
    const std::string path = IpcPeerSocketPath(OsDataDir(), ::getuid(), std::atoi(EnvOr("BWC_PID").c_str()));
    std::vector<int> silent;
    for (int i = std::atoi(EnvOr("BWC_SILENT", "0").c_str()); i > 0; --i) {
        silent.push_back(ipc_test::ConnectRaw(path));
        ASSERT_GE(silent.back(), 0);
    }
    const int fd = ipc_test::ConnectRaw(path);
    ASSERT_GE(fd, 0);
    std::this_thread::sleep_for(100ms);
    const int waitMs = ScaledMs(2000);
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const bool written = ::send(fd, "frame", 5, MSG_NOSIGNAL) == 5;
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    char buf[512];
    ssize_t n = 0;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
    std::printf("OK:%d\nREPLY:%s\n", written && n == 0 ? 1 : 0, reply.c_str());
    ::close(fd);
    for (const int s : silent) ::close(s);
}

// The socket BWC_WHICH names: the command socket ("command") or the peer socket of the window BWC_PID.
static std::string SocketOfChild() {
    return EnvOr("BWC_WHICH") == "command"
               ? IpcCommandSocketPath(OsDataDir(), ::getuid())
               : IpcPeerSocketPath(OsDataDir(), ::getuid(), std::atoi(EnvOr("BWC_PID").c_str()));
}

// A process of this very executable that floods the socket BWC_WHICH names (ipc_test::FloodSilently) with
// BWC_KEPT connections held and BWC_CHURNED re-opened in a loop, until the file BWC_STOP appears; prints the
// connections it made a second.
BWC_FRESH_TEST(IpcChild, Flood) {
    const auto start = Clock::now();
    const long made = ipc_test::FloodSilently(SocketOfChild(), std::atoi(EnvOr("BWC_KEPT", "0").c_str()),
                                              std::atoi(EnvOr("BWC_CHURNED", "0").c_str()), EnvOr("BWC_STOP"));
    std::printf("PACE:%.0f\n", static_cast<double>(made) / std::chrono::duration<double>(Clock::now() - start).count());
}

// A requester whose every message arrives in two parts 20 ms apart, as from a sender descheduled between its
// connect and its write: BWC_ASKS of them, one after another, to the socket BWC_WHICH names. A request to a
// window ("fr" + "ame") fails unless it is answered "frame-reply", a command ("pi" + "ng|<n>") unless it was
// written whole and the server closed the connection (whether it was handled, the server's log says); each waits
// for room in the backlog and for its answer as a window does. Prints "FAILED:<count>".
BWC_FRESH_TEST(IpcChild, AskInTwoParts) {
    const bool command = EnvOr("BWC_WHICH") == "command";
    const std::string path = SocketOfChild();
    const int asks = std::atoi(EnvOr("BWC_ASKS", "100").c_str());
    int failed = 0;
    for (int i = 0; i < asks; ++i) {
        const int fd = ipc_test::ConnectWithin(path, ScaledMs(1000));
        if (fd < 0) {
            ++failed;
            continue;
        }
        const int waitMs = ScaledMs(2000);
        timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        const std::string first = command ? "pi" : "fr";
        const std::string second = command ? "ng|" + std::to_string(i) : "ame";
        bool written = ::send(fd, first.data(), first.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(first.size());
        std::this_thread::sleep_for(20ms);
        written = written &&
                  ::send(fd, second.data(), second.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(second.size());
        ::shutdown(fd, SHUT_WR);
        std::string reply;
        char buf[512];
        ssize_t n = 0;
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) reply.append(buf, static_cast<size_t>(n));
        ::close(fd);
        if (!written || n != 0 || reply != (command ? "" : "frame-reply")) ++failed;
    }
    std::printf("FAILED:%d\n", failed);
}

// A window of this very executable whose listening backlog is full: it listens at its peer socket, fills the
// backlog with connections of its own and prints "FULL"; 300 ms later it takes the connections one by one and
// answers each request with "pong:<request>" until BWC_STOP appears.
BWC_FRESH_TEST(IpcChild, FullBacklog) {
    const std::string path = IpcPeerSocketPath(OsDataDir(), ::getuid(), ::getpid());
    const int listener = ipc_test::ListenRaw(path, 1);
    ASSERT_GE(listener, 0);
    const std::vector<int> fillers = ipc_test::FillBacklog(path);
    ASSERT_FALSE(fillers.empty());
    std::printf("FULL\n");
    std::fflush(stdout);
    std::this_thread::sleep_for(300ms);
    for (const int fd : fillers) ::close(fd);
    ::fcntl(listener, F_SETFL, O_NONBLOCK);
    while (!fs::exists(EnvOr("BWC_STOP"))) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            std::this_thread::sleep_for(10ms);
            continue;
        }
        std::string request;
        char buf[512];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) request.append(buf, static_cast<size_t>(n));
        if (!request.empty()) {
            const std::string reply = "pong:" + request;
            ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
        }
        ::close(fd);
    }
    ::unlink(path.c_str());
}

// A window of this very executable whose server gives up the first request it gets before reading it (closing the
// connection with the request unread resets the stream, as a flooded or stopping window does), then answers the
// next one "pong:<request>" and ends. Prints "READY" once it listens.
BWC_FRESH_TEST(IpcChild, ResetOnceThenAnswer) {
    const std::string path = IpcPeerSocketPath(OsDataDir(), ::getuid(), ::getpid());
    const int listener = ipc_test::ListenRaw(path, 16);
    ASSERT_GE(listener, 0);
    std::printf("READY\n");
    std::fflush(stdout);
    const int first = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(first, 0);
    pollfd arrived{first, POLLIN, 0};
    ASSERT_EQ(::poll(&arrived, 1, ScaledMs(10000)), 1);
    ::close(first);
    std::printf("RESET\n");
    std::fflush(stdout);
    const int second = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(second, 0);
    std::string request;
    char buf[512];
    for (ssize_t n; (n = ::recv(second, buf, sizeof buf, 0)) > 0;) request.append(buf, static_cast<size_t>(n));
    const std::string reply = "pong:" + request;
    ::send(second, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(second);
    ::unlink(path.c_str());
}

// A requester that hangs up before the reply is written.
BWC_FRESH_TEST(IpcChild, RequestAndHangUp) {
    const int fd = ipc_test::ConnectRaw(IpcPeerSocketPath(OsDataDir(), ::getuid(), std::atoi(EnvOr("BWC_PID").c_str())));
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::send(fd, "slow", 4, MSG_NOSIGNAL), 4);
    ::shutdown(fd, SHUT_WR);
    ::close(fd);
}

// Serves peer requests (replying "pong:<request>") until the file BWC_STOP appears; reports what it served.
BWC_FRESH_TEST(IpcChild, PeerServer) {
    std::atomic<int> served{0};
    ASSERT_TRUE(OsStartPeerServer([&served](const std::string& r) {
        ++served;
        return "pong:" + r;
    }));
    std::printf("PEER:READY\n");
    std::fflush(stdout);
    const auto deadline = Clock::now() + ScaledLimit(25s);
    while (!fs::exists(EnvOr("BWC_STOP")) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    OsStopPeerServer();
    std::printf("SERVED:%d\n", served.load());
}

// A panel window's peer server, ended by SIGTERM as the main process ends it. It waits in short calls: a sanitizer
// that holds a signal back until the call it arrived in returns would otherwise run the handler only at the end
// of one long sleep, after the test gave up.
BWC_FRESH_TEST(IpcChild, PeerServerUntilSigterm) {
    ASSERT_TRUE(OsStartPeerServer([](const std::string&) { return std::string("frame"); }));
    OsRemovePeerSocketOnSigterm();
    std::printf("PEER:READY\n");
    std::fflush(stdout);
    const auto deadline = Clock::now() + ScaledLimit(25s);
    while (Clock::now() < deadline) std::this_thread::sleep_for(20ms);
}

// Runs a command server until the file BWC_STOP appears; prints each command as "GOT:<command>|<payload>".
BWC_FRESH_TEST(IpcChild, CommandServer) {
    ASSERT_TRUE(OsStartIpcServer([](const std::string& c, const std::string& p) {
        std::printf("GOT:%s|%s\n", c.c_str(), p.c_str());
        std::fflush(stdout);
    }));
    std::printf("SOCKET:%s\nSERVER:READY\n", IpcCommandSocketPath(OsDataDir(), ::getuid()).c_str());
    std::fflush(stdout);
    const auto deadline = Clock::now() + ScaledLimit(25s);
    while (!fs::exists(EnvOr("BWC_STOP")) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    OsStopIpcServer();
    std::printf("LEFT:%d\n", fs::exists(IpcCommandSocketPath(OsDataDir(), ::getuid())) ? 1 : 0);
}

// Waits for the file BWC_GO, then sends one command (a process started before its executable was replaced).
BWC_FRESH_TEST(IpcChild, SendWhenTold) {
    std::printf("WAITING:1\n");
    std::fflush(stdout);
    const auto deadline = Clock::now() + ScaledLimit(25s);
    while (!fs::exists(EnvOr("BWC_GO")) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    std::printf("SENT:%d\n", SendIPCMessage("startSpammer", "") ? 1 : 0);
}

// Another user: drops to nobody, proves the widened modes let it connect, then sends and requests properly.
BWC_FRESH_TEST(IpcChild, StrangerUser) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid), 0);
    ASSERT_EQ(::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid), 0);
    // The paths are the server's (root's uid only matters for the /tmp fallback, which is not in use here).
    const int fd = ipc_test::ConnectRaw(EnvOr("BWC_SOCKET"));
    std::printf("CONNECTS:%d\n", fd >= 0 ? 1 : 0);
    if (fd >= 0) ::close(fd);
    // Written without looking at the server first, so only the server's own check can refuse it (the write itself
    // may fail: the server may have closed the connection unread by then).
    std::printf("RAW:%d\n", ipc_test::SendRaw(EnvOr("BWC_SOCKET"), "startSpammer|") ? 1 : 0);
    std::printf("RAWPEER:%d\n", ipc_test::SendRaw(EnvOr("BWC_PEER_SOCKET"), "frame") ? 1 : 0);
    std::printf("SENT:%d\n", SendIPCMessage("startSpammer", "") ? 1 : 0);
    std::string reply;
    std::printf("PEER:%d\n", PeerRequest(std::atoi(EnvOr("BWC_PID").c_str()), "frame", &reply, 1000) ? 1 : 0);
}

// Another user as the server: a command server and a peer server as nobody, with modes anyone may connect to.
BWC_FRESH_TEST(IpcChild, StrangerServer) {
    const passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    ASSERT_EQ(::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid), 0);
    ASSERT_EQ(::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid), 0);
    ASSERT_TRUE(OsStartIpcServer([](const std::string& c, const std::string&) { std::printf("GOT:%s\n", c.c_str()); }));
    std::atomic<int> requests{0};
    ASSERT_TRUE(OsStartPeerServer([&requests](const std::string&) {
        ++requests;
        return std::string("frame");
    }));
    const std::string peerPath = IpcPeerSocketPath(OsDataDir(), ::getuid(), ::getpid());
    ::chmod(IpcCommandSocketPath(OsDataDir(), ::getuid()).c_str(), 0666);
    ::chmod(peerPath.c_str(), 0666);
    std::printf("PEERSOCKET:%s\nSERVER:READY\n", peerPath.c_str());
    std::fflush(stdout);
    const auto deadline = Clock::now() + ScaledLimit(25s);
    while (!fs::exists(EnvOr("BWC_STOP")) && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    OsStopPeerServer();
    OsStopIpcServer();
    std::printf("REQUESTS:%d\n", requests.load());
}

// ---- Paths ----

struct PathCase {
    const char* name;
    size_t dataDirLength;
    int32_t pid;
    bool commandFallsBack;
    bool peerFallsBack;
};

class IpcPaths : public ::testing::TestWithParam<PathCase> {};

// A data directory of the given length: "/" followed by 'd's.
std::string DataDirOf(size_t length) { return "/" + std::string(length - 1, 'd'); }

TEST_P(IpcPaths, NormalPathUntilTooLongThenTheHashedFallback) {
    const PathCase& c = GetParam();
    const std::string dir = DataDirOf(c.dataDirLength);
    const std::string hash = std::to_string(IpcDataDirHash(dir));
    EXPECT_EQ(IpcCommandSocketPath(dir, 1000),
              c.commandFallsBack ? "/tmp/bwc-1000-" + hash + ".sock" : dir + "/ipc.sock");
    const std::string pid = std::to_string(c.pid);
    EXPECT_EQ(IpcPeerSocketPath(dir, 1000, c.pid),
              c.peerFallsBack ? "/tmp/bwc-1000-" + hash + "-win-" + pid + ".sock" : dir + "/win-" + pid + ".sock");
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, IpcPaths,
    ::testing::Values(PathCase{"short", 20, 4242, false, false},
                      // "<dir>/ipc.sock" is 9 bytes longer than the directory: 98 gives 107, the last usable length.
                      PathCase{"command_107_bytes", 98, 1, false, true},
                      PathCase{"command_108_bytes", 99, 1, true, true},
                      // "<dir>/win-" is 5 bytes longer: a 91-byte prefix is kept, 92 falls back for every pid.
                      PathCase{"peer_prefix_91", 86, 1, false, false},
                      PathCase{"peer_prefix_91_long_pid", 86, 999999999, false, false},
                      PathCase{"peer_prefix_92_short_pid", 87, 7, false, true},
                      PathCase{"negative_pid_keeps_its_sign", 20, -5, false, false}),
    CaseName());

TEST(IpcPathsHash, MatchesValuesComputedApart) {
    // Computed by a separate few-line implementation of the same 64-bit hash, in Python.
    struct {
        const char* text;
        uint64_t hash;
    } const cases[] = {
        {"", 6142509188972423790ULL},
        {"a", 4993892634952068459ULL},
        {"12345678", 10113836418918046885ULL},
        {"/tmp/x", 7173950821203937214ULL},
        {"/home/user/.local/share/Brindlewoxcast", 9693140243168702479ULL},
    };
    for (const auto& c : cases) EXPECT_EQ(IpcDataDirHash(c.text), c.hash) << '"' << c.text << '"';
}

// Two processes with a data home long enough to push the command socket to /tmp meet at the same fallback.
TEST(IpcPathsProcess, LongDataHomeServerAndSenderMeetInTmp) {
    TempRoot root;
    std::string home = root.path + "/";
    home += std::string(110 - home.size(), 'h');
    fs::create_directories(home);
    const std::string stop = root.path + "/stop";
    FreshProcess server("IpcChild.CommandServer", {{"XDG_DATA_HOME", home}, {"BWC_STOP", stop}});
    ASSERT_TRUE(server.WaitForLine("SERVER:READY")) << server.Output();
    const std::string socket = Field(server.Output(), "SOCKET");
    EXPECT_EQ(socket.rfind("/tmp/bwc-" + std::to_string(::getuid()) + "-", 0), 0u) << socket;
    EXPECT_EQ(socket, IpcCommandSocketPath(home + "/Brindlewoxcast", ::getuid()));
    std::string out;
    ASSERT_EQ(RunChild("Send", {{"XDG_DATA_HOME", home}, {"BWC_CMD", ipc_test::ToHex("hello")},
                                {"BWC_PAYLOAD", ipc_test::ToHex("world")}}, &out), 0) << out;
    EXPECT_EQ(Field(out, "SENT"), "1");
    Touch(stop);
    EXPECT_EQ(server.Wait(), 0);
    EXPECT_EQ(LinesStartingWith(server.Output(), "GOT:"), std::vector<std::string>{"hello|world"});
    EXPECT_EQ(Field(server.Output(), "LEFT"), "0");
}

// ---- Command server framing ----

struct FramingCase {
    const char* name;
    std::string bytes;
    std::vector<std::pair<std::string, std::string>> handled;
};

class IpcFraming : public ::testing::TestWithParam<FramingCase> {};

TEST_P(IpcFraming, OnlyWholeBarredMessagesOfAtMost511BytesReachTheHandler) {
    CommandServer server;
    std::string out;
    ASSERT_EQ(RunChild("SendRaw", {{"BWC_RAW", ipc_test::ToHex(GetParam().bytes)}}, &out), 0) << out;
    EXPECT_EQ(server.got.Take(), GetParam().handled);
}

const std::string k511 = "cmd|" + std::string(507, 'p');
const std::string k512 = "cmd|" + std::string(508, 'p');

INSTANTIATE_TEST_SUITE_P(
    Messages, IpcFraming,
    ::testing::Values(FramingCase{"bytes_511", k511, {{"cmd", std::string(507, 'p')}}},
                      FramingCase{"bytes_512", k512, {}},
                      FramingCase{"empty", "", {}},
                      FramingCase{"no_bar", "startSpammer", {}},
                      FramingCase{"lone_bar", "startSpammer|", {{"startSpammer", ""}}},
                      FramingCase{"bar_first", "|x", {{"", "x"}}},
                      FramingCase{"two_bars", "panelMoved|left|42", {{"panelMoved", "left|42"}}},
                      FramingCase{"nul_inside", std::string("a|b\0c", 5), {{"a", std::string("b\0c", 3)}}}),
    CaseName());

TEST(IpcSend, SendsUpTo511BytesAndReportsDelivery) {
    CommandServer server;
    std::string out;
    RunChild("Send", {{"BWC_CMD", ipc_test::ToHex("cmd")}, {"BWC_PAYLOAD", ipc_test::ToHex(std::string(507, 'p'))}},
             &out);
    EXPECT_EQ(Field(out, "SENT"), "1");
    RunChild("Send", {{"BWC_CMD", ipc_test::ToHex("cmd")}, {"BWC_PAYLOAD", ipc_test::ToHex(std::string(508, 'p'))}},
             &out);
    EXPECT_EQ(Field(out, "SENT"), "0");
    EXPECT_EQ(server.got.Take(), (std::vector<std::pair<std::string, std::string>>{{"cmd", std::string(507, 'p')}}));
}

TEST(IpcSend, NoServerMeansNotDelivered) {
    std::string out;
    RunChild("Send", {{"BWC_CMD", ipc_test::ToHex("startSpammer")}}, &out);
    EXPECT_EQ(Field(out, "SENT"), "0");
}

TEST(IpcSend, WaitsUntilTheCommandWasHandledAndAtMostAboutASecond) {
    CommandServer server;
    server.handlerDelayMs = 300;
    std::string out;
    RunChild("SendTimed", {}, &out);
    EXPECT_EQ(Field(out, "SENT"), "1");
    EXPECT_GE(std::stoi(Field(out, "MS")), 300);
    // The sender's own second, and room for a loaded machine that still ends before the handler does.
    server.handlerDelayMs = 1000 + ScaledMs(1500);
    RunChild("SendTimed", {}, &out);
    EXPECT_EQ(Field(out, "SENT"), "1");
    EXPECT_GE(std::stoi(Field(out, "MS")), 900);
    EXPECT_LT(std::stoi(Field(out, "MS")), 1000 + ScaledMs(1400));
}

TEST(IpcSend, ConnectingToAFullBacklogGivesUpAfterAboutASecond) {
    // A listener that never accepts, at the command socket's path, with its backlog filled.
    const std::string path = CommandPath();
    ::unlink(path.c_str());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 64; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            break;
        }
        fillers.push_back(fd);
    }
    const auto start = Clock::now();
    EXPECT_FALSE(SendIPCMessage("startSpammer", ""));
    EXPECT_LT(Clock::now() - start, ScaledLimit(5s));
    for (int fd : fillers) ::close(fd);
    ::close(listener);
    ::unlink(path.c_str());
}

TEST(IpcServer, AStalledPartialMessageIsDroppedNotHandled) {
    CommandServer server;
    std::string out;
    ASSERT_EQ(RunChild("SendStalled", {}, &out), 0) << out;
    // The server gave up on the stalled sender and still serves.
    RunChild("Send", {{"BWC_CMD", ipc_test::ToHex("after")}}, &out);
    EXPECT_EQ(server.got.Take(), (std::vector<std::pair<std::string, std::string>>{{"after", ""}}));
}

// A sender waits about a second for its command to be handled and may end soon after. Its identity is taken
// when it connects, so a command it was told was delivered still runs when the server gets to it later.
TEST(IpcServer, ACommandWhoseSenderHasEndedIsStillHandled) {
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = false;
    Received got;
    ASSERT_TRUE(OsStartIpcServer([&](const std::string& c, const std::string& p) {
        if (c == "first") {
            std::unique_lock<std::mutex> lock(gateMutex);
            gateChanged.wait(lock, [&] { return open; });
        }
        got.Add(c, p);
    }));
    std::string out;
    RunChild("Send", {{"BWC_CMD", ipc_test::ToHex("first")}}, &out);
    EXPECT_EQ(Field(out, "SENT"), "1");
    // While "first" holds the server, the second sender gives up waiting and ends.
    RunChild("Send", {{"BWC_CMD", ipc_test::ToHex("second")}}, &out);
    EXPECT_EQ(Field(out, "SENT"), "1");
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        open = true;
    }
    gateChanged.notify_all();
    {
        std::unique_lock<std::mutex> lock(got.mutex);
        got.changed.wait_for(lock, 20s, [&] { return got.commands.size() >= 2; });
    }
    OsStopIpcServer();
    EXPECT_EQ(got.Take(), (std::vector<std::pair<std::string, std::string>>{{"first", ""}, {"second", ""}}));
}

// A sender of this very executable that trickles its message is cut off one second after it connected, and
// a good sender is served meanwhile.
TEST(IpcServer, ATricklingSenderIsCutOffAndHoldsNobodyUp) {
    CommandServer server;
    FreshProcess trickle("IpcChild.Trickle", {});
    ASSERT_TRUE(trickle.WaitForLine("TRICKLING:1")) << trickle.Output();
    std::string out;
    RunChild("Send", {{"BWC_CMD", ipc_test::ToHex("good")}}, &out);
    EXPECT_EQ(Field(out, "SENT"), "1");
    {
        std::unique_lock<std::mutex> lock(server.got.mutex);
        server.got.changed.wait_for(lock, 20s, [&] { return !server.got.commands.empty(); });
    }
    EXPECT_EQ(trickle.Wait(), 0);
    // At 300 ms a byte the whole message takes 30 s; cut off at its first second it sends a few bytes (a busy
    // machine may stretch that, never to 20).
    EXPECT_LT(std::stoi(Field(trickle.Output(), "BYTES")), 20) << trickle.Output();
    EXPECT_EQ(server.got.Take(), (std::vector<std::pair<std::string, std::string>>{{"good", ""}}));
}

// Fifty connections of this executable that say nothing: a good sender is served all the same.
TEST(IpcServer, FiftySilentConnectionsHoldNobodyUp) {
    CommandServer server;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, CommandPath().c_str(), CommandPath().size() + 1);
    std::vector<int> silent;
    for (int i = 0; i < 50; ++i) {
        // Not blocking: a full backlog refuses at once instead of holding the test.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            silent.push_back(fd);
        } else {
            ::close(fd);
        }
    }
    EXPECT_GE(silent.size(), 9u) << "more silent connections than the listening backlog holds";
    std::string out;
    RunChild("Send", {{"BWC_CMD", ipc_test::ToHex("good")}}, &out);
    EXPECT_EQ(Field(out, "SENT"), "1");
    {
        std::unique_lock<std::mutex> lock(server.got.mutex);
        server.got.changed.wait_for(lock, 20s, [&] { return !server.got.commands.empty(); });
    }
    EXPECT_EQ(server.got.Take(), (std::vector<std::pair<std::string, std::string>>{{"good", ""}}));
    for (int fd : silent) ::close(fd);
}

size_t OpenDescriptors() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The sockets among them: what a flood can cost a server, without the pipes of the processes a test starts.
long OpenSockets() {
    long sockets = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        if (fs::read_symlink(entry.path(), error).string().rfind("socket:", 0) == 0) ++sockets;
    }
    return sockets;
}

// More commands than the server keeps open while its handler is held: the rest wait in the listening backlog,
// and each one the handler finishes lets the next in, so every command is handled in the end.
TEST(IpcServer, CommandsBeyondTheOpenLimitGetInOnceTheHandlerFreesRoom) {
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool open = false;
    Received got;
    ASSERT_TRUE(OsStartIpcServer([&](const std::string& c, const std::string& p) {
        std::unique_lock<std::mutex> lock(gateMutex);
        gateChanged.wait(lock, [&] { return open; });
        lock.unlock();
        got.Add(c, p);
    }));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, CommandPath().c_str(), CommandPath().size() + 1);
    // 64 are kept open; the backlog of 8 takes the rest.
    constexpr size_t kCommands = 68;
    const size_t before = OpenDescriptors();
    std::vector<int> senders;
    for (size_t i = 0; i < kCommands; ++i) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // Not blocking: a backlog the server has not emptied yet refuses at once, and the connect is tried again.
        ASSERT_TRUE(PollUntil([&] { return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0; },
                              10s));
        const std::string command = "c|" + std::to_string(i);
        ASSERT_EQ(::send(fd, command.data(), command.size(), MSG_NOSIGNAL), static_cast<ssize_t>(command.size()));
        ::shutdown(fd, SHUT_WR);
        senders.push_back(fd);
    }
    // The server's ends of the connections it took are descriptors of this process too: it holds its limit.
    ASSERT_TRUE(PollUntil([&] { return OpenDescriptors() >= before + kCommands + 64; }, 10s));
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        open = true;
    }
    gateChanged.notify_all();
    {
        std::unique_lock<std::mutex> lock(got.mutex);
        got.changed.wait_for(lock, ScaledLimit(20s), [&] { return got.commands.size() >= kCommands; });
    }
    EXPECT_EQ(got.Take().size(), kCommands);
    OsStopIpcServer();
    for (int fd : senders) ::close(fd);
}

TEST(IpcServer, StartAndStopTwice) {
    EXPECT_FALSE(OsIpcAvailable());
    OsStopIpcServer();  // stopped: nothing happens
    Received first, second;
    ASSERT_TRUE(OsStartIpcServer([&first](const std::string& c, const std::string& p) { first.Add(c, p); }));
    EXPECT_TRUE(OsIpcAvailable());
    EXPECT_TRUE(OsStartIpcServer([&second](const std::string& c, const std::string& p) { second.Add(c, p); }));
    EXPECT_EQ(fs::status(CommandPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    std::string out;
    RunChild("Send", {{"BWC_CMD", ipc_test::ToHex("x")}}, &out);
    EXPECT_EQ(first.Take().size(), 1u);
    EXPECT_TRUE(second.Take().empty());
    OsStopIpcServer();
    EXPECT_FALSE(OsIpcAvailable());
    EXPECT_FALSE(fs::exists(CommandPath()));
    OsStopIpcServer();
    EXPECT_FALSE(OsIpcAvailable());
}

TEST(IpcServer, ReplacesASocketFileLeftByADeadServer) {
    std::ofstream(CommandPath()) << "left over";
    CommandServer server;
    EXPECT_TRUE(OsIpcAvailable());
    std::string out;
    RunChild("Send", {{"BWC_CMD", ipc_test::ToHex("x")}}, &out);
    EXPECT_EQ(Field(out, "SENT"), "1");
}

// ---- Peer sockets ----

struct PeerServerHere {
    std::function<std::string(const std::string&)> answer;
    std::mutex mutex;
    int served = 0;
    PeerServerHere() {
        EXPECT_TRUE(OsStartPeerServer([this](const std::string& r) {
            std::function<std::string(const std::string&)> fn;
            {
                std::lock_guard<std::mutex> lock(mutex);
                ++served;
                fn = answer;
            }
            return fn ? fn(r) : std::string();
        }));
    }
    ~PeerServerHere() { OsStopPeerServer(); }
    void Answer(std::function<std::string(const std::string&)> fn) {
        std::lock_guard<std::mutex> lock(mutex);
        answer = std::move(fn);
    }
    int Served() {
        std::lock_guard<std::mutex> lock(mutex);
        return served;
    }
};

struct PeerCase {
    const char* name;
    size_t requestLength;
    size_t responseLength;  // the handler's answer: this many 'r'
    int timeoutMs;
    int handlerDelayMs;
    bool ok;
    size_t replyLength;
};

class IpcPeerRequest : public ::testing::TestWithParam<PeerCase> {};

TEST_P(IpcPeerRequest, BoundsOfRequestResponseAndTime) {
    const PeerCase& c = GetParam();
    PeerServerHere here;
    // The requester's time-out and the handler's delay are both stretched, so they keep their order.
    here.Answer([&c](const std::string&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ScaledMs(c.handlerDelayMs)));
        return std::string(c.responseLength, 'r');
    });
    std::string out;
    ASSERT_EQ(RunChild("Request", {{"BWC_PID", std::to_string(::getpid())},
                                   {"BWC_REQ_LEN", std::to_string(c.requestLength)},
                                   {"BWC_TIMEOUT", std::to_string(ScaledMs(c.timeoutMs))}},
                       &out), 0) << out;
    EXPECT_EQ(Field(out, "OK"), c.ok ? "1" : "0");
    EXPECT_EQ(Field(out, "LEN"), std::to_string(c.replyLength));
}

INSTANTIATE_TEST_SUITE_P(
    Exchanges, IpcPeerRequest,
    ::testing::Values(PeerCase{"trivial", 4, 4, 2000, 0, true, 4},
                      PeerCase{"response_511_whole", 4, 511, 2000, 0, true, 511},
                      PeerCase{"response_512_is_empty_true", 4, 512, 2000, 0, true, 0},
                      PeerCase{"empty_response", 4, 0, 2000, 0, true, 0},
                      PeerCase{"request_511", 511, 2, 2000, 0, true, 2},
                      PeerCase{"request_512_refused", 512, 2, 2000, 0, false, 0},
                      PeerCase{"time_out", 4, 2, 150, 800, false, 0}),
    CaseName());

TEST(IpcPeerRequestLocal, OwnZeroAndNegativePidsAreRefusedWithoutConnecting) {
    PeerServerHere here;
    here.Answer([](const std::string&) { return std::string("x"); });
    std::string reply = "stale";
    EXPECT_FALSE(PeerRequest(::getpid(), "frame", &reply, 500));
    EXPECT_EQ(reply, "");
    EXPECT_FALSE(PeerRequest(0, "frame", nullptr, 500));
    EXPECT_FALSE(PeerRequest(-1, "frame", nullptr, 500));
    EXPECT_EQ(here.Served(), 0);
}

TEST(IpcPeerServer, ARequesterThatHangsUpEarlyLeavesTheServerServing) {
    PeerServerHere here;
    here.Answer([](const std::string& r) {
        if (r == "slow") std::this_thread::sleep_for(200ms);
        return std::string(400, 'z');
    });
    std::string out;
    ASSERT_EQ(RunChild("RequestAndHangUp", {{"BWC_PID", std::to_string(::getpid())}}, &out), 0) << out;
    // Give the server time to write into the closed connection.
    std::this_thread::sleep_for(400ms);
    ASSERT_EQ(RunChild("Request", {{"BWC_PID", std::to_string(::getpid())}}, &out), 0) << out;
    EXPECT_EQ(Field(out, "OK"), "1");
    EXPECT_EQ(Field(out, "LEN"), "400");
}

TEST(IpcPeerServer, StartAndStopTwiceAndTheSocketFileGoes) {
    const std::string path = IpcPeerSocketPath(OsDataDir(), ::getuid(), ::getpid());
    OsStopPeerServer();
    ASSERT_TRUE(OsStartPeerServer([](const std::string&) { return std::string("first"); }));
    EXPECT_TRUE(OsStartPeerServer([](const std::string&) { return std::string("second"); }));
    EXPECT_TRUE(fs::exists(path));
    std::string out;
    RunChild("Request", {{"BWC_PID", std::to_string(::getpid())}}, &out);
    EXPECT_EQ(Field(out, "REPLY"), "first");
    OsStopPeerServer();
    EXPECT_FALSE(fs::exists(path));
    OsStopPeerServer();
}

TEST(IpcPeerServer, ServesAnotherProcessAndThatProcessServesUs) {
    TempRoot root;
    FreshProcess peer("IpcChild.PeerServer", {{"BWC_STOP", root.path + "/stop"}});
    ASSERT_TRUE(peer.WaitForLine("PEER:READY")) << peer.Output();
    std::string reply;
    EXPECT_TRUE(PeerRequest(peer.Pid(), "frame", &reply, 2000));
    EXPECT_EQ(reply, "pong:frame");
    Touch(root.path + "/stop");
    EXPECT_EQ(peer.Wait(), 0);
    EXPECT_EQ(Field(peer.Output(), "SERVED"), "1");
    EXPECT_FALSE(PeerRequest(peer.Pid(), "frame", &reply, 500));
}

// SIGTERM still ends a panel at once, by the signal, and its socket file goes with it.
TEST(IpcPeerServer, SigtermEndsTheProcessAndRemovesItsSocket) {
    FreshProcess peer("IpcChild.PeerServerUntilSigterm", {});
    ASSERT_TRUE(peer.WaitForLine("PEER:READY")) << peer.Output();
    const std::string path = IpcPeerSocketPath(OsDataDir(), ::getuid(), peer.Pid());
    ASSERT_TRUE(fs::exists(path));
#if defined(__SANITIZE_THREAD__)
    // The thread sanitizer holds a signal that lands on a thread outside its wrapped calls until that thread next
    // makes one, and a process-wide signal may land on a thread that then waits for the rest of the test: here
    // it goes to the main thread, which wakes every 20 ms. Elsewhere the kernel runs the handler on any thread.
    ::syscall(SYS_tgkill, peer.Pid(), peer.Pid(), SIGTERM);
#else
    ::kill(peer.Pid(), SIGTERM);
#endif
    EXPECT_EQ(peer.Wait(), 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(path));
}

// However many connections a process of this very executable holds open without a word, a window's request is
// answered, even one that is not yet whole when the server takes it: the oldest silent one gives way.
struct FloodCase {
    const char* name;
    int silent;
};

class IpcPeerFlood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(IpcPeerFlood, AWindowsRequestIsAnswered) {
    PeerServerHere here;
    here.Answer([](const std::string& r) { return r == "frame" ? std::string("frame-reply") : std::string(); });
    std::string out;
    ASSERT_EQ(RunChild("FloodThenAsk", {{"BWC_PID", std::to_string(::getpid())},
                                        {"BWC_SILENT", std::to_string(GetParam().silent)}},
                       &out), 0) << out;
    EXPECT_EQ(Field(out, "OK"), "1") << out;
    EXPECT_EQ(Field(out, "REPLY"), "frame-reply") << out;
}

INSTANTIATE_TEST_SUITE_P(Table, IpcPeerFlood,
                         ::testing::Values(FloodCase{"None", 0}, FloodCase{"OneBelowTheReadingLimit", 63},
                                           FloodCase{"AtTheReadingLimit", 64}, FloodCase{"Twice", 128},
                                           FloodCase{"Far", 300}),
                         CaseName());

// A process of this very executable that floods a socket with silent connections, held open and re-opened in a
// loop, displaces only its own: every message of another process is read and handled, though each arrives in
// two parts 20 ms apart (as from a sender descheduled between its connect and its write), and the server's
// descriptors stay bounded meanwhile; so do those of several flooding processes that hold more between them
// than the server reads at once. The server's CPU under the flood is printed as a figure.
struct HostileFloodCase {
    const char* name;
    const char* which;  // "peer" or "command"
    int floods;  // flooding processes, each with these:
    int kept;
    int churned;
};

class IpcHostileFlood : public ::testing::TestWithParam<HostileFloodCase> {};

static double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

TEST_P(IpcHostileFlood, AnotherProcessesMessagesInTwoPartsAreAllHandled) {
    const HostileFloodCase& c = GetParam();
    const bool command = std::string(c.which) == "command";
    constexpr int kAsks = 100;
    std::unique_ptr<PeerServerHere> peer;
    std::unique_ptr<CommandServer> commands;
    if (command) {
        commands = std::make_unique<CommandServer>();
    } else {
        peer = std::make_unique<PeerServerHere>();
        peer->Answer([](const std::string& r) { return r == "frame" ? std::string("frame-reply") : std::string(); });
    }
    const long descriptorsBefore = OpenSockets();
    TempRoot root;
    const EnvList where{{"BWC_WHICH", c.which}, {"BWC_PID", std::to_string(::getpid())}};
    EnvList floodEnv = where;
    floodEnv.insert(floodEnv.end(), {{"BWC_KEPT", std::to_string(c.kept)},
                                     {"BWC_CHURNED", std::to_string(c.churned)},
                                     {"BWC_STOP", root.path + "/stop"}});
    std::vector<std::unique_ptr<FreshProcess>> floods;
    for (int i = 0; i < c.floods; ++i) {
        floods.push_back(std::make_unique<FreshProcess>("IpcChild.Flood", floodEnv));
        ASSERT_TRUE(floods.back()->WaitForLine("FLOODING", ScaledLimit(20s))) << floods.back()->Output();
    }
    const double cpuBefore = CpuSeconds();
    const auto start = Clock::now();
    EnvList askEnv = where;
    askEnv.push_back({"BWC_ASKS", std::to_string(kAsks)});
    std::string out;
    const int status = RunChild("AskInTwoParts", askEnv, &out);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuBefore;
    const long descriptorsFlooded = OpenSockets();
    Touch(root.path + "/stop");
    double pace = 0;  // connections a second, all flooding processes together
    for (auto& flood : floods) {
        EXPECT_EQ(flood->Wait(30s), 0) << flood->Output();
        pace += std::atof(Field(flood->Output(), "PACE").c_str());
    }
    ASSERT_EQ(status, 0) << out;
    EXPECT_EQ(Field(out, "FAILED"), "0") << out;
    if (command) {
        // The command server answers nothing: what it handled is what arrived here, each command once.
        std::vector<std::string> handled;
        for (const auto& [name, payload] : commands->got.Take()) handled.push_back(name + "|" + payload);
        std::sort(handled.begin(), handled.end());
        std::vector<std::string> sent;
        for (int i = 0; i < kAsks; ++i) sent.push_back("ping|" + std::to_string(i));
        std::sort(sent.begin(), sent.end());
        EXPECT_EQ(handled, sent);
    }
    // What the server may hold besides its own: the readings it reads and those handed to its reading thread,
    // each set bounded by the readings of the flooding processes (8 a process, 64 in all), and the few being
    // answered or waiting for the command handler. One process that keeps many connections open holds no more
    // than its own 8 in each set.
    const long held = 2 * std::min(8L * c.floods, 64L) + 16;
    EXPECT_LE(descriptorsFlooded - descriptorsBefore, held) << "sockets held under the flood";
    // The flood's pace sets the server's work: the figure is per connection made as well as per second.
    std::printf("[  FIGURE  ] %s: server CPU %.0f %% of one core over %.1f s of flood, %.0f connections a second, "
                "%.1f us a connection, sockets %+ld\n",
                c.name, 100.0 * cpu / seconds, seconds, pace, pace > 0 ? 1e6 * cpu / seconds / pace : 0.0,
                descriptorsFlooded - descriptorsBefore);
}

INSTANTIATE_TEST_SUITE_P(Table, IpcHostileFlood,
                         ::testing::Values(HostileFloodCase{"PeerKept128", "peer", 1, 128, 0},
                                           HostileFloodCase{"PeerChurned300", "peer", 1, 0, 300},
                                           HostileFloodCase{"PeerKept128Churned300", "peer", 1, 128, 300},
                                           HostileFloodCase{"PeerTenProcessesKept16", "peer", 10, 16, 0},
                                           HostileFloodCase{"CommandKept128", "command", 1, 128, 0},
                                           HostileFloodCase{"CommandChurned300", "command", 1, 0, 300},
                                           HostileFloodCase{"CommandKept128Churned300", "command", 1, 128, 300},
                                           HostileFloodCase{"CommandTenProcessesKept16", "command", 10, 16, 0}),
                         CaseName());

// Requesters of this very executable that trickle their requests are cut off a second after they connected, by
// the server's own bound while it runs, even as many as there are acceptors and one more; a good request is
// answered meanwhile, and the stop afterwards waits for no trickler.
TEST(IpcPeerServer, TricklingRequestersAreCutOffAndHoldNobodyUp) {
    auto here = std::make_unique<PeerServerHere>();
    here->Answer([](const std::string& r) { return r == "frame" ? std::string("frame-reply") : std::string(); });
    std::vector<std::unique_ptr<FreshProcess>> tricklers;
    for (int i = 0; i < 5; ++i) {
        tricklers.push_back(
            std::make_unique<FreshProcess>("IpcChild.TrickleRequest", EnvList{{"BWC_PID", std::to_string(::getpid())}}));
    }
    for (auto& t : tricklers) ASSERT_TRUE(t->WaitForLine("TRICKLING:1")) << t->Output();
    std::string out;
    ASSERT_EQ(RunChild("Request", {{"BWC_PID", std::to_string(::getpid())}, {"BWC_REQ", "frame"},
                                   {"BWC_TIMEOUT", std::to_string(ScaledMs(2000))}},
                       &out), 0) << out;
    EXPECT_EQ(Field(out, "OK"), "1") << out;
    EXPECT_EQ(Field(out, "REPLY"), "frame-reply");
    for (auto& t : tricklers) {
        EXPECT_EQ(t->Wait(), 0);
        // At 300 ms a byte the whole request takes 30 s; cut off at its first second it sends a few bytes (a busy
        // machine may stretch that, never to 20).
        EXPECT_LT(std::stoi(Field(t->Output(), "BYTES")), 20) << t->Output();
    }
    here.reset();  // the stop
}

// A server of this very executable that trickles its answer holds no sender past its time-out: the whole exchange
// is bounded from its start, however often a byte comes. Asking several windows at once, the good one's answer
// comes all the same.
struct TrickledCase {
    const char* name;
    const char* which;  // the socket the trickling server takes
    enum { kRequest, kSend, kEach } call;
    bool result;
};

class IpcTrickledAnswer : public ::testing::TestWithParam<TrickledCase> {};

TEST_P(IpcTrickledAnswer, TheSenderGivesUpAtItsTimeOut) {
    const TrickledCase& c = GetParam();
    TempRoot root;
    FreshProcess trickler("IpcChild.TrickleAnswer", {{"BWC_WHICH", c.which}});
    ASSERT_TRUE(trickler.WaitForLine("READY")) << trickler.Output();
    std::unique_ptr<FreshProcess> good;
    if (c.call == TrickledCase::kEach) {
        good = std::make_unique<FreshProcess>("IpcChild.PeerServer", EnvList{{"BWC_STOP", root.path + "/stop"}});
        ASSERT_TRUE(good->WaitForLine("PEER:READY")) << good->Output();
    }
    const auto start = Clock::now();
    bool result = false;
    std::string reply;
    switch (c.call) {
        case TrickledCase::kRequest:
            result = PeerRequest(trickler.Pid(), "frame", &reply, 1000);
            break;
        case TrickledCase::kSend:
            result = SendIPCMessage("startSpammer", "");
            break;
        case TrickledCase::kEach: {
            const std::vector<PeerAnswer> answers = PeerRequestEach({trickler.Pid(), good->Pid()}, "frame", 1000);
            result = answers.size() == 1 && answers[0].pid == good->Pid() && answers[0].reply == "pong:frame";
            break;
        }
    }
    // At 300 ms a byte the trickle lasts 30 s; a second and room for a loaded machine is far below that.
    EXPECT_LT(Clock::now() - start, 1s + ScaledLimit(4s));
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(trickler.Wait(), 0);
    EXPECT_LT(std::stoi(Field(trickler.Output(), "BYTES")), 20) << trickler.Output();
    if (good) {
        Touch(root.path + "/stop");
        EXPECT_EQ(good->Wait(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Senders, IpcTrickledAnswer,
    ::testing::Values(TrickledCase{"peer_request", "peer", TrickledCase::kRequest, false},
                      // The command server never answers: bytes are no answer, and the written command counts.
                      TrickledCase{"command_send", "command", TrickledCase::kSend, true},
                      TrickledCase{"several_windows_at_once", "peer", TrickledCase::kEach, true}),
    CaseName());

// A window whose listening backlog is full is waited for within the time-out, and one such window does not hold up
// the connect to another one.
class IpcFullBacklog : public ::testing::TestWithParam<FloodCase> {};

TEST_P(IpcFullBacklog, TheWindowsAreAskedOnceThereIsRoom) {
    TempRoot root;
    std::vector<std::unique_ptr<FreshProcess>> windows;
    std::vector<int32_t> pids;
    for (int i = 0; i < GetParam().silent; ++i) {
        windows.push_back(std::make_unique<FreshProcess>("IpcChild.FullBacklog",
                                                         EnvList{{"BWC_STOP", root.path + "/stop"}}));
        ASSERT_TRUE(windows.back()->WaitForLine("FULL")) << windows.back()->Output();
        pids.push_back(windows.back()->Pid());
    }
    const std::vector<PeerAnswer> answers = PeerRequestEach(pids, "frame", ScaledMs(3000));
    Touch(root.path + "/stop");
    ASSERT_EQ(answers.size(), pids.size());
    for (const PeerAnswer& a : answers) EXPECT_EQ(a.reply, "pong:frame");
    for (auto& w : windows) EXPECT_EQ(w->Wait(), 0) << w->Output();
}

INSTANTIATE_TEST_SUITE_P(Table, IpcFullBacklog,
                         ::testing::Values(FloodCase{"OneWindow", 1}, FloodCase{"TwoWindows", 2}), CaseName());

// An abort ends a question to several windows at once, as the shutdown of a main process does.
TEST(IpcPeerRequestEach, AnAbortEndsItAtOnce) {
    FreshProcess trickler("IpcChild.TrickleAnswer", {});
    ASSERT_TRUE(trickler.WaitForLine("READY")) << trickler.Output();
    PeerRequestAbort abort;
    bool returned = false;  // read after the join
    std::thread asker([&] {
        EXPECT_TRUE(PeerRequestEach({trickler.Pid()}, "frame", 60000, &abort).empty());
        returned = true;
    });
    ASSERT_TRUE(trickler.WaitForLine("ASKED")) << trickler.Output();
    abort.Fire();
    asker.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(trickler.Wait(), 0);
    // Within its 60 s the question would take 100 bytes and more.
    EXPECT_LT(std::stoi(Field(trickler.Output(), "BYTES")), 20) << trickler.Output();
}

// A window asked until it answers whose server reset the stream of the question (it had not read it) is asked
// again, and its answer then counts: the reset is no answer.
TEST(IpcPeerRequestEach, UntilAnsweredAsksAgainAfterAResetStream) {
    FreshProcess window("IpcChild.ResetOnceThenAnswer", {});
    ASSERT_TRUE(window.WaitForLine("READY")) << window.Output();
    PeerRequestAbort abort;
    std::mutex lock;
    std::condition_variable done;
    bool returned = false;
    // Only a fault could keep it asking: the watchdog ends it then, and the test fails on the missing answer.
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(lock);
        if (!done.wait_for(hold, ScaledLimit(30s), [&] { return returned; })) abort.Fire();
    });
    std::vector<std::string> replies;
    PeerRequestEachUntilAnswered({window.Pid()}, "adopt|1", ScaledMs(2000), abort, [&](const PeerAnswer& answer) {
        replies.push_back(answer.reply);
        return true;
    });
    {
        std::lock_guard<std::mutex> hold(lock);
        returned = true;
    }
    done.notify_all();
    watchdog.join();
    EXPECT_EQ(replies, std::vector<std::string>{"pong:adopt|1"}) << window.Output();
    EXPECT_EQ(window.Wait(), 0) << window.Output();
}

TEST(IpcListPeers, LiveOnesListedStaleOnesRemovedOddNamesIgnored) {
    TempRoot root;
    FreshProcess live("IpcChild.PeerServer", {{"BWC_STOP", root.path + "/stop"}});
    ASSERT_TRUE(live.WaitForLine("PEER:READY")) << live.Output();
    // A pid that is gone: a child that has been reaped.
    const pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const std::string dir = OsDataDir();
    const std::string stale = dir + "/win-" + std::to_string(dead) + ".sock";
    const std::vector<std::string> ignored = {"win-.sock", "win-12a.sock", "win-1234567890.sock", "win-7.socket",
                                              "other-9.sock"};
    std::ofstream(stale) << "";
    for (const std::string& name : ignored) std::ofstream(dir + "/" + name) << "";
    std::ofstream(IpcPeerSocketPath(dir, ::getuid(), ::getpid())) << "";  // our own: never listed

    EXPECT_EQ(ListPeers(), std::vector<int32_t>{live.Pid()});
    EXPECT_FALSE(fs::exists(stale));
    for (const std::string& name : ignored) EXPECT_TRUE(fs::exists(dir + "/" + name)) << name;
    for (const std::string& name : ignored) fs::remove(dir + "/" + name);
    fs::remove(IpcPeerSocketPath(dir, ::getuid(), ::getpid()));
    Touch(root.path + "/stop");
    EXPECT_EQ(live.Wait(), 0);
}

// ---- Strangers: refused both ways, and nothing reaches a handler ----

// Folder and socket modes that let anyone connect, so that only the peer check can refuse.
void WidenModes() {
    for (fs::path p = OsDataDir(); p != "/tmp" && p != "/"; p = p.parent_path()) ::chmod(p.c_str(), 0777);
}

TEST(IpcStrangers, AnotherUserIsRefusedOnBothSockets) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
    CommandServer server;
    PeerServerHere here;
    here.Answer([](const std::string&) { return std::string("frame"); });
    WidenModes();
    ::chmod(CommandPath().c_str(), 0666);
    ::chmod(IpcPeerSocketPath(OsDataDir(), ::getuid(), ::getpid()).c_str(), 0666);
    std::string out;
    ASSERT_EQ(RunChild("StrangerUser",
                       {{"BWC_SOCKET", CommandPath()},
                        {"BWC_PEER_SOCKET", IpcPeerSocketPath(OsDataDir(), ::getuid(), ::getpid())},
                        {"BWC_PID", std::to_string(::getpid())}},
                       &out),
              0) << out;
    EXPECT_EQ(Field(out, "CONNECTS"), "1") << "the modes must let the stranger connect, or the check is not tested";
    EXPECT_EQ(Field(out, "SENT"), "0");
    EXPECT_EQ(Field(out, "PEER"), "0");
    EXPECT_TRUE(server.got.Take().empty());
    EXPECT_EQ(here.Served(), 0);
}

TEST(IpcStrangers, ServersOfAnotherUserAreNotWrittenTo) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to start a process as another user";
    TempRoot root;
    WidenModes();
    ::chmod(root.path.c_str(), 0777);
    FreshProcess stranger("IpcChild.StrangerServer", {{"BWC_STOP", root.path + "/stop"}});
    ASSERT_TRUE(stranger.WaitForLine("SERVER:READY")) << stranger.Output();
    const int probe = ipc_test::ConnectRaw(CommandPath());
    ASSERT_GE(probe, 0) << "the stranger's socket must accept connections";
    ::close(probe);
    EXPECT_FALSE(SendIPCMessage("startSpammer", ""));
    std::string reply;
    EXPECT_FALSE(PeerRequest(stranger.Pid(), "frame", &reply, 1000));
    Touch(root.path + "/stop");
    EXPECT_EQ(stranger.Wait(), 0) << stranger.Output();
    EXPECT_TRUE(LinesStartingWith(stranger.Output(), "GOT:").empty()) << stranger.Output();
    EXPECT_EQ(Field(stranger.Output(), "REQUESTS"), "0");
}

// A python3 client and a python3 listener at the socket path: another executable, same user. The script gets
// `arg`; when `ready` is given, it runs once the script has printed a line READY, before the rest is read.
int RunPython(const std::string& script, const std::string& arg, std::string* output,
              const std::function<void()>& ready = nullptr) {
    TempRoot root;
    const std::string file = root.path + "/script.py";
    std::ofstream(file) << script;
    const std::string cmd = "/usr/bin/python3 " + file + " '" + arg + "' 2>&1";
    FILE* pipe = ::popen(cmd.c_str(), "r");
    if (!pipe) return -1;
    output->clear();
    char line[256];
    if (ready) {
        while (std::fgets(line, sizeof line, pipe)) {
            output->append(line);
            if (std::string(line) == "READY\n") {
                ready();
                break;
            }
        }
    }
    while (size_t n = std::fread(line, 1, sizeof line, pipe)) output->append(line, n);
    return ::pclose(pipe);
}

TEST(IpcStrangers, AnotherExecutableIsRefusedBothWays) {
    {
        CommandServer server;
        std::string out;
        const char* client =
            "import socket, sys\n"
            "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
            "s.connect(sys.argv[1])\n"
            "try:\n"
            "    s.sendall(b'startSpammer|')\n"
            "    s.shutdown(socket.SHUT_WR)\n"
            "    print('CLOSED:%d' % len(s.recv(1)))\n"
            "except OSError:\n"
            "    print('CLOSED:0')\n";
        ASSERT_EQ(RunPython(client, CommandPath(), &out), 0) << out;
        EXPECT_EQ(Field(out, "CLOSED"), "0");
        EXPECT_TRUE(server.got.Take().empty());
    }
    const char* listener =
        "import socket, sys, os\n"
        "path = sys.argv[1]\n"
        "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
        "s.bind(path)\n"
        "s.listen(4)\n"
        "s.settimeout(30)\n"
        "print('READY', flush=True)\n"
        "c, _ = s.accept()\n"
        "c.settimeout(3)\n"
        "got = b''\n"
        "try:\n"
        "    while True:\n"
        "        d = c.recv(512)\n"
        "        if not d: break\n"
        "        got += d\n"
        "except Exception: pass\n"
        "print('GOT:%d' % len(got))\n"
        "os.unlink(path)\n";
    std::string out;
    bool sent = true;
    // Sent only once the listener is there, however late python starts.
    const int status = RunPython(listener, CommandPath(), &out, [&sent] { sent = SendIPCMessage("startSpammer", ""); });
    ASSERT_EQ(status, 0) << out;
    EXPECT_FALSE(sent);
    EXPECT_EQ(Field(out, "GOT"), "0") << out;
}

TEST(IpcStrangers, AReplacedExecutableIsRefusedBothWays) {
    TempRoot root;
    const std::string exe = root.path + "/bwc-copy";
    fs::copy_file(SelfPath(), exe);
    ::chmod(exe.c_str(), 0755);
    const std::string homeA = root.path + "/a", homeB = root.path + "/b";
    fs::create_directories(homeA);
    fs::create_directories(homeB);
    // Started from the old file: a server (home A) and a sender that waits (home B).
    FreshProcess oldServer("IpcChild.CommandServer", {{"XDG_DATA_HOME", homeA}, {"BWC_STOP", root.path + "/stop"}},
                           {}, {}, exe);
    ASSERT_TRUE(oldServer.WaitForLine("SERVER:READY")) << oldServer.Output();
    FreshProcess oldSender("IpcChild.SendWhenTold", {{"XDG_DATA_HOME", homeB}, {"BWC_GO", root.path + "/go"}}, {}, {},
                           exe);
    ASSERT_TRUE(oldSender.WaitForLine("WAITING:1")) << oldSender.Output();
    // The update: a new file under the same name.
    fs::remove(exe);
    fs::copy_file(SelfPath(), exe);
    ::chmod(exe.c_str(), 0755);
    std::string out;
    RunChild("Send", {{"XDG_DATA_HOME", homeA}, {"BWC_CMD", ipc_test::ToHex("startSpammer")}}, &out, exe);
    EXPECT_EQ(Field(out, "SENT"), "0");
    FreshProcess newServer("IpcChild.CommandServer", {{"XDG_DATA_HOME", homeB}, {"BWC_STOP", root.path + "/stop"}},
                           {}, {}, exe);
    ASSERT_TRUE(newServer.WaitForLine("SERVER:READY")) << newServer.Output();
    Touch(root.path + "/go");
    EXPECT_EQ(oldSender.Wait(), 0);
    EXPECT_EQ(Field(oldSender.Output(), "SENT"), "0");
    Touch(root.path + "/stop");
    EXPECT_EQ(oldServer.Wait(), 0);
    EXPECT_EQ(newServer.Wait(), 0);
    EXPECT_TRUE(LinesStartingWith(oldServer.Output(), "GOT:").empty()) << oldServer.Output();
    EXPECT_TRUE(LinesStartingWith(newServer.Output(), "GOT:").empty()) << newServer.Output();
}
