// The control protocol that lets a whole-program test drive the fake input kernel inside the test program, and
// its socket, which only the same user may use.
#include <linux/uinput.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "fakes/fake_input_control.h"
#include "fakes/fake_input_kernel.h"
#include "platform/linux/input_sys.h"
#include "support/case_name.h"

namespace {

using fake_kernel::RunControlCommand;

const auto kEpoch = std::chrono::steady_clock::now();

std::string Cmd(const std::string& line) { return RunControlCommand(line, kEpoch); }

class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/bwc-control-XXXXXX";
        if (char* d = ::mkdtemp(tmpl)) path_ = d;
    }
    ~TempDir() {
        if (!path_.empty()) std::system(("rm -rf '" + path_ + "'").c_str());
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

int Connect(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends the text and a newline, and reads until that many replies ended ("ok" or "error ..." lines) or the
// server closed the connection.
std::string Ask(int fd, const std::string& text, int replies = 1) {
    const std::string line = text + "\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return "(send failed)";
    std::string reply;
    char buf[512];
    for (;;) {
        int ended = 0;
        for (size_t at = 0; at < reply.size();) {
            const size_t nl = reply.find('\n', at);
            if (nl == std::string::npos) break;
            const std::string l = reply.substr(at, nl - at);
            if (l == "ok" || l.starts_with("error ")) ++ended;
            at = nl + 1;
        }
        if (ended >= replies) return reply;
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return reply + "(closed)";
        reply.append(buf, static_cast<size_t>(n));
    }
}

// The program's side of the fake: an injection device as the input layer makes it.
int MakeUinputDevice(const char* phys) {
    int fd = LinuxInputSysOpen("/dev/uinput", O_WRONLY | O_NONBLOCK);
    if (fd < 0) return -1;
    LinuxInputSysIoctlValue(fd, UI_SET_EVBIT, EV_KEY);
    LinuxInputSysIoctlValue(fd, UI_SET_KEYBIT, BTN_LEFT);
    LinuxInputSysIoctlValue(fd, UI_SET_KEYBIT, KEY_A);
    LinuxInputSysIoctl(fd, UI_SET_PHYS, const_cast<char*>(phys));
    uinput_setup setup{};
    std::strcpy(setup.name, "Test inject");
    LinuxInputSysIoctl(fd, UI_DEV_SETUP, &setup);
    LinuxInputSysIoctlValue(fd, UI_DEV_CREATE, 0);
    return fd;
}

void WriteFrame(int fd, std::vector<input_event> events) {
    events.push_back(fake_kernel::Syn());
    LinuxInputSysWrite(fd, events.data(), events.size() * sizeof(input_event));
}

struct CommandCase {
    const char* name;
    const char* line;
    const char* reply;  // the whole reply
};

class ControlRefuses : public ::testing::TestWithParam<CommandCase> {};

TEST_P(ControlRefuses, MalformedCommandsWithAnErrorAndChangeNothing) {
    fake_kernel::Reset();
    const int keyboard = fake_kernel::Plug(fake_kernel::Keyboard());
    EXPECT_EQ(Cmd(GetParam().line), GetParam().reply);
    EXPECT_TRUE(fake_kernel::NodeAlive(keyboard));
    EXPECT_EQ(fake_kernel::UinputNodes("x").size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ControlRefuses,
    ::testing::Values(CommandCase{"Empty", "   ", "error empty command\n"},
                      CommandCase{"Unknown", "reboot", "error unknown command or missing node\n"},
                      CommandCase{"UnknownWithNode", "frobnicate 0", "error unknown command\n"},
                      CommandCase{"UinputWord", "uinput yes 1", "error usage: uinput 0|1 0|1\n"},
                      CommandCase{"UinputMissingField", "uinput 1", "error usage: uinput 0|1 0|1\n"},
                      CommandCase{"PlugWhat", "plug joystick", "error usage: plug keyboard|mouse [name]\n"},
                      CommandCase{"NodeNotNumber", "unplug zero", "error unknown command or missing node\n"},
                      CommandCase{"NodeWithTail", "unplug 0x", "error unknown command or missing node\n"},
                      CommandCase{"NegativeNode", "writes -1", "error unknown command or missing node\n"},
                      CommandCase{"UnplugGone", "unplug 7", "error no such live node\n"},
                      CommandCase{"UnplugExtra", "unplug 0 1", "error usage: unplug N\n"},
                      CommandCase{"EmitPartialEvent", "emit 0 1 30", "error usage: emit N type code value [...]\n"},
                      CommandCase{"EmitBadNumber", "emit 0 1 30 one", "error bad event\n"},
                      CommandCase{"EmitTypeTooLarge", "emit 0 65536 30 1", "error bad event\n"},
                      CommandCase{"EmitToGoneNode", "emit 5 1 30 1", "error no such live node\n"}),
    CaseName());

TEST(ControlCommands, PlugEmitAndReadBackWhatTheProgramWrote) {
    fake_kernel::Reset();
    EXPECT_EQ(Cmd("uinput 0 0"), "ok\n");
    EXPECT_LT(LinuxInputSysOpen("/dev/uinput", O_WRONLY), 0);
    EXPECT_EQ(Cmd("uinput 1 1"), "ok\n");

    EXPECT_EQ(Cmd("plug keyboard Desk Keyboard"), "node 0\nok\n");
    EXPECT_EQ(Cmd("plug mouse"), "node 1\nok\n");
    EXPECT_EQ(fake_kernel::NodeName(0), "Desk Keyboard");

    // A reader sees an emitted frame whole, with the SYN_REPORT the command adds.
    const int reader = fake_kernel::OpenReader(0);
    EXPECT_EQ(Cmd("emit 0 1 64 1"), "ok\n");
    const auto got = fake_kernel::DrainReader(reader);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].code, KEY_F6);
    EXPECT_EQ(got[0].value, 1);
    EXPECT_EQ(got[1].type, EV_SYN);

    const int inject = MakeUinputDevice("bwc-inject");
    ASSERT_GE(inject, 0);
    EXPECT_EQ(Cmd("find bwc-inject"), "node 2\nok\n");
    EXPECT_EQ(Cmd("find nothing"), "ok\n");
    EXPECT_EQ(Cmd("keys 2"), "keys 30 272\nok\n");
    WriteFrame(inject, {fake_kernel::Key(BTN_LEFT, 1)});
    WriteFrame(inject, {fake_kernel::Key(BTN_LEFT, 0)});
    const std::string writes = Cmd("writes 2");
    // Two batches, each with its microsecond time and type:code:value triples.
    EXPECT_TRUE(writes.starts_with("batch ")) << writes;
    EXPECT_NE(writes.find(" 1:272:1 0:0:0\nbatch "), std::string::npos) << writes;
    EXPECT_TRUE(writes.ends_with(" 1:272:0 0:0:0\nok\n")) << writes;
    EXPECT_EQ(Cmd("clear 2"), "ok\n");
    EXPECT_EQ(Cmd("writes 2"), "ok\n");

    // A key held when the device goes is released by the kernel and reported.
    WriteFrame(inject, {fake_kernel::Key(KEY_A, 1)});
    LinuxInputSysClose(inject);
    EXPECT_EQ(Cmd("held 2"), "held 30\nok\n");
    EXPECT_THAT(Cmd("nodes"), ::testing::MatchesRegex("node 0 alive phys=[^ ]+ name=Desk Keyboard\n"
                                                      "node 1 alive phys=[^ ]+ name=Fake Mouse\n"
                                                      "node 2 gone phys=bwc-inject name=Test inject\nok\n"));
    EXPECT_EQ(Cmd("grabbed 0"), "no\nok\n");
    EXPECT_EQ(Cmd("unplug 1"), "ok\n");
    EXPECT_FALSE(fake_kernel::NodeAlive(1));

    LinuxInputSysStderr("BWC input: a diagnostic");
    EXPECT_EQ(Cmd("stderr"), "line BWC input: a diagnostic\nok\n");
}

TEST(ControlCommands, DescribeAllNodesListsGoneDevicesWithTheirWrites) {
    fake_kernel::Reset();
    const int inject = MakeUinputDevice("bwc-twin");
    WriteFrame(inject, {fake_kernel::Key(BTN_LEFT, 1)});
    LinuxInputSysClose(inject);
    const std::string all = fake_kernel::DescribeAllNodes(kEpoch);
    EXPECT_TRUE(all.starts_with("node 0 gone phys=bwc-twin name=Test inject\nbatch ")) << all;
    EXPECT_TRUE(all.ends_with(" 1:272:1 0:0:0\nheld 272\n")) << all;
}

TEST(ControlServer, AnswersLineByLineAndRemovesItsSocket) {
    fake_kernel::Reset();
    TempDir dir;
    const std::string path = dir.path() + "/control.sock";
    fake_kernel::ControlServer server;
    ASSERT_TRUE(server.Start(path, kEpoch));
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Made under a name of its own and renamed once it listens: nothing else is left in the folder.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"control.sock"});

    int fd = Connect(path);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Ask(fd, "plug keyboard"), "node 0\nok\n");
    EXPECT_EQ(Ask(fd, "nonsense"), "error unknown command or missing node\n");
    // Two commands in one write are both answered, in order.
    EXPECT_EQ(Ask(fd, "grabbed 0\ngrabbed 0", 2), "no\nok\nno\nok\n");
    EXPECT_EQ(Ask(fd, ""), "error empty command\n");
    // A line without end is cut off, not buffered without limit.
    EXPECT_EQ(Ask(fd, std::string(9000, 'x'), 2), "error line too long\n(closed)");
    ::close(fd);

    // The next client is served after the first one left.
    fd = Connect(path);
    EXPECT_EQ(Ask(fd, "find none"), "ok\n");
    ::close(fd);
    server.Stop();
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST(ControlServer, ReplacesAStaleSocketButNeverALiveOne) {
    TempDir dir;
    const std::string path = dir.path() + "/control.sock";
    {
        // A socket file left by a process that ended.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(fd);
    }
    fake_kernel::ControlServer first;
    ASSERT_TRUE(first.Start(path, kEpoch));
    fake_kernel::ControlServer second;
    EXPECT_FALSE(second.Start(path, kEpoch));
    const int fd = Connect(path);
    EXPECT_EQ(Ask(fd, "find none"), "ok\n");
    ::close(fd);
}

TEST(ControlServer, ClosesOnAPeerOfAnotherUserWithoutAnswering) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    fake_kernel::Reset();
    TempDir dir;
    const std::string path = dir.path() + "/control.sock";
    fake_kernel::ControlServer server;
    ASSERT_TRUE(server.Start(path, kEpoch));
    // The stranger gets through the folder and the socket's mode only because those are opened for this test:
    // the server's own check is what refuses it.
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(path.c_str(), 0666);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        const int fd = Connect(path);
        if (fd < 0) ::_exit(4);
        // The server may hang up before the command is even sent; either way nothing comes back.
        const std::string reply = Ask(fd, "plug keyboard");
        ::_exit(reply == "(closed)" || reply == "(send failed)" ? 0 : 5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fake_kernel::NodeAlive(0));
    // The owner is still served afterwards.
    const int fd = Connect(path);
    EXPECT_EQ(Ask(fd, "plug mouse"), "node 0\nok\n");
    ::close(fd);
}

}  // namespace
