// The Hyprland back end against a fake request socket: the socket path, the request framing with its bounds
// (time-outs, the reply cap, the peer's user), the dialect decision, the client-list readers and the command
// texts each window operation sends. What the process decides once (path, dialect, the selection) is tested
// in fresh processes; everything else goes through HyprUseLinkForTests and a server in this process.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_hypr_server.h"
#include "harness/fresh_process.h"
#include "harness/scoped_env.h"
#include "harness/temp_root.h"
#include "platform/linux/hypr_backend.h"
#include "platform/linux/linux_pointer.h"
#include "support/case_name.h"
#include "support/time_scale.h"

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

// The address the tests expect for a client whose address the fake leaves at its default. It
// carries the "address:" prefix because the backend returns it in that form and sends it as the
// window selector, both in plain commands and inside the Lua window = "…" argument.
constexpr const char* kAddr = "address:0x55aa01";

// This process's pid. HyprFindOwnWindow matches it against each client's pid, and the cases build
// a foreign pid as Self() + 1.
int Self() { return static_cast<int>(::getpid()); }

// A client of this process at (40, 30), 420×560, not floating and not pinned. The own-window,
// frame and operation tests expect exactly these numbers back unless a case edits them.
FakeHyprClient Own() {
    FakeHyprClient c;
    c.pid = Self();
    c.x = 40, c.y = 30, c.w = 420, c.h = 560;
    return c;
}

// A runtime directory with the compositor's socket folder for `signature`.
std::string SocketUnder(const std::string& base, const std::string& signature) {
    // Makes the folder <base>/hypr/<signature> and returns the socket path inside it. The socket
    // file itself comes later, from Touch or from a FakeHyprServer binding there.
    fs::create_directories(base + "/hypr/" + signature);
    return base + "/hypr/" + signature + "/.socket.sock";
}

// Flushes after every line so the line is in the child's captured output before the child exits,
// whichever way that happens.
void Report(const std::string& key, const std::string& value) {
    std::printf("%s:%s\n", key.c_str(), value.c_str());
    std::fflush(stdout);
}

// LinesStartingWith hands back the text after "key:", so One(out, "BACKEND") yields "hyprland". A
// missing or repeated key yields a marker such as "<0 lines>" or "<2 lines>", so the failing
// expectation shows the count.
std::string One(const std::string& output, const std::string& key) {
    auto lines = LinesStartingWith(output, key + ":");
    return lines.size() == 1 ? lines[0] : "<" + std::to_string(lines.size()) + " lines>";
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Socket path

struct PathCase {
    const char* name;
    const char* signature;  // nullptr: unset
    bool inRuntime;         // a socket exists under the runtime directory
    bool inTmp;             // a socket exists under /tmp/hypr
    const char* expected;   // "runtime", "tmp" or ""
};

// Every case builds its own runtime directory and environment. The cases differ only in which
// socket files exist and which signature is set.
class HyprPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(HyprPathTest, ResolvesTheSocket) {
    const PathCase& c = GetParam();
    TempRoot runtime;
    // A signature of our own under the shared /tmp/hypr, removed afterwards.
    std::string sig = c.signature ? c.signature : "";
    // Appends this process's pid so that parallel runs do not meet under the shared /tmp/hypr; for
    // example, "sigB" in pid 4321 becomes "sigB4321". The empty signature and the slashed "a/b"
    // stay as written, so those cases still test exactly those values.
    std::string unique = sig.empty() || sig.find('/') != std::string::npos ? sig : sig + std::to_string(Self());
    std::string runtimeSock, tmpSock;
    // With the comma operator, both the folder and the file are made only when the flag is set.
    // For "a/b" the file really exists under runtime/hypr/a/b, so the empty result in that case
    // comes from refusing the slash, not from a missing file.
    if (c.inRuntime) runtimeSock = SocketUnder(runtime.path, unique), Touch(runtimeSock);
    // This copy lies outside TempRoot, which is why it is removed by hand below.
    if (c.inTmp) tmpSock = SocketUnder("/tmp", unique), Touch(tmpSock);
    ScopedEnv env;
    env.Set("XDG_RUNTIME_DIR", runtime.path.c_str());
    // Passing nullptr unsets the variable. That differs from the "empty" case, which sets it to an
    // empty string.
    env.Set("HYPRLAND_INSTANCE_SIGNATURE", c.signature ? unique.c_str() : nullptr);
    std::string got = HyprSocketPath();
    // Removes the signature folder before any expectation runs, so a failing case does not leave
    // it behind in /tmp/hypr.
    if (!tmpSock.empty()) fs::remove_all(fs::path(tmpSock).parent_path());
    // An expected "" covers a missing, empty or slashed signature as well as no socket at either
    // place.
    std::string want = std::string(c.expected) == "runtime" ? runtimeSock
                       : std::string(c.expected) == "tmp"   ? tmpSock
                                                            : "";
    EXPECT_EQ(got, want);
}

// When both sockets exist, the runtime one is expected. The /tmp/hypr one is expected only in the
// case where the runtime copy is absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, HyprPathTest,
    ::testing::Values(PathCase{"unset", nullptr, true, false, ""}, PathCase{"empty", "", true, false, ""},
                      PathCase{"runtime_only", "sigA", true, false, "runtime"},
                      PathCase{"tmp_only", "sigB", false, true, "tmp"},
                      PathCase{"both_prefers_runtime", "sigC", true, true, "runtime"},
                      PathCase{"neither", "sigD", false, false, ""},
                      // The slash would lead the path out of the compositor's folder.
                      PathCase{"slash_in_signature", "a/b", true, false, ""}),
    CaseName());

// ---------------------------------------------------------------------------------------------------------
// Request framing

struct FramingCase {
    const char* name;
    FakeHyprServer::Mode mode;
    // The delay handed to the fake. The kSlow cases use 100 ms, inside the 500 ms receive
    // time-out, and 3000 ms, past it.
    int delayMs;
    // The reply length for kOversized mode, and 0 in every other mode.
    size_t oversized;
    const char* reply;     // expected reply (oversized: checked separately)
    // The value 450 sits just under the 500 ms time-out. Those cases thus prove the client waited
    // for the time-out rather than giving up at once.
    int atLeastMs;         // the exchange took at least this long
};

class HyprFramingTest : public ::testing::TestWithParam<FramingCase> {};

TEST_P(HyprFramingTest, OneRequestPerConnection) {
    const FramingCase& c = GetParam();
    TempRoot dir;
    FakeHyprServer server(dir.path + "/.socket.sock");
    ASSERT_TRUE(server.Ok());
    server.SetReply("cursorpos", "12, 345");
    // The reply and the mode are set before the request, so the single connection sees both.
    server.SetMode(c.mode, std::chrono::milliseconds(c.delayMs), c.oversized);
    // Only the HyprRequestAt call is timed.
    auto start = std::chrono::steady_clock::now();
    std::string reply = HyprRequestAt(server.Path(), "cursorpos");
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (c.oversized) {
        // Cut after the first chunk that takes it past 1,048,575 bytes.
        EXPECT_GT(reply.size(), 1048575u);
        // The 4096 slack allows one read's worth past the cap. With the cap at 1048575, a valid
        // cut reply is between 1048576 and 1052671 bytes long.
        EXPECT_LE(reply.size(), 1048575u + 4096u);
        bool prefix = true;
        // Compares each byte with the fake's pattern and stops at the first mismatch. The cut
        // reply must be a true prefix of what was sent, with nothing reordered or padded.
        for (size_t i = 0; i < reply.size() && prefix; ++i) prefix = reply[i] == FakeHyprServer::PatternAt(i);
        EXPECT_TRUE(prefix);
    } else {
        EXPECT_EQ(reply, c.reply);
    }
    // The kAnswer, kClosing and oversized cases have a lower bound of 0, so only the upper limit
    // below applies to them.
    EXPECT_GE(took.count(), c.atLeastMs);
    // The time-out bounds every stall; a loaded machine gets generous room above the 500 ms.
    EXPECT_LT(took.count(), ScaledMs(5000));
    // The request arrives as it stands, without any terminator.
    EXPECT_EQ(server.Requests(), Strings{"cursorpos"});
}

// In "closing" the server ends the connection without an answer, and the expected reply is empty.
// The stalled, silent and half-answer cases must all wait out the time-out and still give "".
INSTANTIATE_TEST_SUITE_P(
    Cases, HyprFramingTest,
    ::testing::Values(
        FramingCase{"answer", FakeHyprServer::Mode::kAnswer, 0, 0, "12, 345", 0},
        FramingCase{"slow_within_bound", FakeHyprServer::Mode::kSlow, 100, 0, "12, 345", 100},
        // A stalled reply is no reply, after the 500 ms receive time-out, not after the compositor's whim.
        FramingCase{"slow_past_bound", FakeHyprServer::Mode::kSlow, 3000, 0, "", 450},
        FramingCase{"silent", FakeHyprServer::Mode::kSilent, 0, 0, "", 450},
        // Half a reply is not an answer: "12, 3" would read as a position.
        FramingCase{"stalls_midway", FakeHyprServer::Mode::kPartial, 0, 0, "", 450},
        FramingCase{"closing", FakeHyprServer::Mode::kClosing, 0, 0, "", 0},
        FramingCase{"oversized_3MiB", FakeHyprServer::Mode::kOversized, 0, 3u << 20, "", 0}),
    CaseName());

// Pairs with the 3 MiB case: a reply of exactly 1048575 bytes must keep that size, so the cut
// applies strictly above the cap.
TEST(HyprFraming, ReplyAtTheCapIsWhole) {
    // Only a reply past 1,048,575 bytes is cut; one of exactly that size arrives whole.
    TempRoot dir;
    FakeHyprServer server(dir.path + "/.socket.sock");
    ASSERT_TRUE(server.Ok());
    server.SetMode(FakeHyprServer::Mode::kOversized, std::chrono::milliseconds(0), 1048575);
    EXPECT_EQ(HyprRequestAt(server.Path(), "j/clients").size(), 1048575u);
}

TEST(HyprFraming, NoServerOrOverlongPathGivesNothing) {
    TempRoot dir;
    // Nothing listens at this path, and the empty string is the failure result.
    EXPECT_EQ(HyprRequestAt(dir.path + "/nothing.sock", "cursorpos"), "");
    EXPECT_EQ(HyprRequestAt("", "cursorpos"), "");
    // 108 characters do not fit sun_path with its terminator; the request must not go to a shortened path.
    std::string longPath = dir.path + "/" + std::string(108 - dir.path.size() - 1, 'x');
    ASSERT_EQ(longPath.size(), 108u);
    FakeHyprServer server(longPath.substr(0, 107));  // a server where a cut-off path would lead
    ASSERT_TRUE(server.Ok());
    EXPECT_EQ(HyprRequestAt(longPath, "cursorpos"), "");
    // The server saw no request at all. The overlong path was therefore refused before any
    // connection, not merely answered with nothing.
    EXPECT_TRUE(server.Requests().empty());
}

// A server that listens as another user: its peer credentials say so, and the program must not talk to it.
// Needs root to change user; the fork keeps the test process itself unchanged.
TEST(HyprFraming, RefusesAPeerOfAnotherUser) {
    if (::geteuid() != 0) GTEST_SKIP() << "changing user needs root";
    TempRoot dir;
    ::chmod(dir.path.c_str(), 0755);
    // The same-user pass is the control. It proves the child's server does answer, so the empty
    // reply in the other-user pass comes from the refusal.
    for (bool otherUser : {false, true}) {
        std::string path = dir.path + (otherUser ? "/other.sock" : "/same.sock");
        // The child writes one byte on this pipe once it is listening. Without the pipe, the
        // request could run before listen() and fail for an unrelated reason.
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
            // The exit codes 2, 3 and 4 mark the failing step, but the parent never reads them,
            // because waitpid gets nullptr. If the child exits before writing the ready byte, the
            // parent's read returns 0 and the ASSERT fails.
            if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(2);
            ::chmod(path.c_str(), 0777);
            // The listener's credentials are taken at listen(), after the change of user.
            if (otherUser && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
                ::_exit(3);
            if (::listen(fd, 4) != 0) ::_exit(4);
            char one = 1;
            (void)!::write(ready[1], &one, 1);
            // Serves a single connection: after any request bytes it answers "5, 6", then exits.
            int client = ::accept(fd, nullptr, nullptr);
            char buf[64];
            if (client >= 0 && ::read(client, buf, sizeof buf) > 0) (void)!::write(client, "5, 6", 4);
            ::_exit(0);
        }
        ::close(ready[1]);
        char one = 0;
        // Blocks until the child has bound, changed user if asked, and listened.
        ASSERT_EQ(::read(ready[0], &one, 1), 1);
        ::close(ready[0]);
        // If the backend refuses the peer, the child may still sit in accept or read. The SIGKILL
        // below ends it either way before the next pass.
        std::string reply = HyprRequestAt(path, "cursorpos");
        EXPECT_EQ(reply, otherUser ? "" : "5, 6") << (otherUser ? "other user" : "same user");
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

// ---------------------------------------------------------------------------------------------------------
// Dialect

struct VersionCase {
    const char* name;
    const char* reply;
    // Whether HyprLuaFromVersion is expected to pick the Lua dialect for this reply.
    bool lua;
};

class HyprVersionTest : public ::testing::TestWithParam<VersionCase> {};

TEST_P(HyprVersionTest, ChoosesTheDialect) { EXPECT_EQ(HyprLuaFromVersion(GetParam().reply), GetParam().lua); }

// In these cases the first "tag" value starting with "v" is read as major.minor, and both parts
// must be numbers, so "v1" and "v0.x" give the plain dialect. Minors compare as numbers, so
// v0.100.1 is Lua even though "100" sorts before "56" as text. An overflowing part gives plain,
// and v0.56.0 and v1.0.0 give Lua.
INSTANTIATE_TEST_SUITE_P(
    Cases, HyprVersionTest,
    ::testing::Values(
        VersionCase{"v0_55_9_plain", R"({"branch": "main", "tag": "v0.55.9", "dirty": false})", false},
        VersionCase{"v0_56_0_lua", R"({"tag": "v0.56.0-12-gabc"})", true},
        VersionCase{"v1_0_0_lua", R"({"tag": "v1.0.0"})", true},
        VersionCase{"v0_100_lua", R"({"tag": "v0.100.1"})", true},
        VersionCase{"tag_without_v", R"({"tag": "0.60.0"})", false},
        VersionCase{"first_v_tag_counts", R"({"tag": "main", "x": {"tag": "v0.57.0"}})", true},
        VersionCase{"no_minor", R"({"tag": "v1"})", false},
        VersionCase{"minor_not_a_number", R"({"tag": "v0.x"})", false},
        VersionCase{"number_too_large", R"({"tag": "v0.99999999999"})", false},
        VersionCase{"empty_reply", "", false},
        VersionCase{"error_text", "unknown request", false}),
    CaseName());

// ---------------------------------------------------------------------------------------------------------
// The own client

struct OwnCase {
    const char* name;
    // Called when the test runs. FakeHyprClientList turns its records into the "j/clients" reply.
    std::function<std::vector<FakeHyprClient>()> clients;
    bool found;
    const char* address;
    // The expected geometry and fullscreen value, compared only when a client is found.
    int x, y, w, h, fullscreen;
    bool floating, pinned;
};

class HyprOwnWindowTest : public ::testing::TestWithParam<OwnCase> {};

TEST_P(HyprOwnWindowTest, ReadsTheFirstFitClient) {
    const OwnCase& c = GetParam();
    HyprWindow w;
    // A sentinel value, so a case where nothing fits can check that HyprFindOwnWindow left the
    // output alone.
    w.address = "untouched";
    // ASSERT rather than EXPECT, so a wrong found flag stops the case before the fields are
    // compared.
    ASSERT_EQ(HyprFindOwnWindow(FakeHyprClientList(c.clients()), Self(), w), c.found);
    if (!c.found) {
        EXPECT_EQ(w.address, "untouched");
        return;
    }
    EXPECT_EQ(w.address, c.address);
    // Puts the five integers in one expectation so that a failure prints them side by side.
    EXPECT_EQ(std::vector<int>({w.x, w.y, w.width, w.height, w.fullscreen}),
              std::vector<int>({c.x, c.y, c.w, c.h, c.fullscreen}));
    EXPECT_EQ(w.floating, c.floating);
    EXPECT_EQ(w.pinned, c.pinned);
}

// Returns Own() with one edit applied, so each case states only how its client differs from the
// default.
FakeHyprClient With(std::function<void(FakeHyprClient&)> edit) {
    FakeHyprClient c = Own();
    edit(c);
    return c;
}

// Addresses made of "0x" alone, of upper-case hex, or carrying any further text are refused. Every
// found case uses lowercase hex after "0x".
INSTANTIATE_TEST_SUITE_P(
    Cases, HyprOwnWindowTest,
    ::testing::Values(
        OwnCase{"plain", [] { return std::vector{Own()}; }, true, kAddr, 40, 30, 420, 560, 0, false, false},
        OwnCase{"flags_read",
                [] { return std::vector{With([](auto& c) { c.floating = c.pinned = true, c.fullscreen = 1; })}; },
                true, kAddr, 40, 30, 420, 560, 1, true, true},
        OwnCase{"negative_position", [] { return std::vector{With([](auto& c) { c.x = -20, c.y = -5; })}; }, true,
                kAddr, -20, -5, 420, 560, 0, false, false},
        OwnCase{"other_process_skipped",
                [] {
                    // The first record names another pid and is passed over. The second carries
                    // this pid and is taken, so its address is the one returned.
                    return std::vector{With([](auto& c) { c.pid = Self() + 1, c.address = "0x1"; }),
                                       With([](auto& c) { c.address = "0xbeef"; })};
                },
                true, "address:0xbeef", 40, 30, 420, 560, 0, false, false},
        OwnCase{"unmapped_then_hidden_then_good",
                [] {
                    // The unmapped and the hidden records are passed over although both carry this
                    // pid. The third is taken, and its x = 1 shows that the geometry is read from
                    // that record.
                    return std::vector{With([](auto& c) { c.mapped = false, c.address = "0xa"; }),
                                       With([](auto& c) { c.hidden = true, c.address = "0xb"; }),
                                       With([](auto& c) { c.address = "0xc", c.x = 1; })};
                },
                true, "address:0xc", 1, 30, 420, 560, 0, false, false},
        OwnCase{"bare_0x_skipped", [] { return std::vector{With([](auto& c) { c.address = "0x"; })}; }, false, "",
                0, 0, 0, 0, 0, false, false},
        OwnCase{"upper_case_hex_skipped", [] { return std::vector{With([](auto& c) { c.address = "0x55AA"; })}; },
                false, "", 0, 0, 0, 0, 0, false, false},
        // An address is a window selector in every command: anything else in it would change the command.
        OwnCase{"command_text_in_address_skipped",
                [] { return std::vector{With([](auto& c) { c.address = "0x1 ; exec x"; })}; }, false, "", 0, 0, 0,
                0, 0, false, false},
        // A record without its own pid must not take the next client's, which is this process's.
        OwnCase{"pid_not_borrowed_from_next_record",
                [] {
                    // Neither record matches: the first has no pid field at all, and the second
                    // names Self() + 1.
                    return std::vector{With([](auto& c) { c.withPid = false, c.address = "0xa"; }),
                                       With([](auto& c) { c.pid = Self() + 1, c.address = "0xb"; })};
                },
                false, "", 0, 0, 0, 0, 0, false, false},
        OwnCase{"no_clients", [] { return std::vector<FakeHyprClient>{}; }, false, "", 0, 0, 0, 0, 0, false,
                false}),
    CaseName());

TEST(HyprOwnWindow, NeedsReadablePositionAndSize) {
    std::string list = FakeHyprClientList({Own()});
    HyprWindow w;
    std::string noAt = list;
    // The value 14 is the length of "\"at\": [40, 30]". Dropping the comma leaves the position
    // unreadable as two numbers, so the record must be refused. The find relies on
    // FakeHyprClientList writing exactly this text.
    noAt.replace(noAt.find("\"at\": [40, 30]"), 14, "\"at\": [40 30]");
    EXPECT_FALSE(HyprFindOwnWindow(noAt, Self(), w));
    std::string noSize = list;
    // The value 9 is the length of "\"size\": [". The replacement removes the opening bracket, so
    // the size no longer parses.
    noSize.replace(noSize.find("\"size\": ["), 9, "\"size\":  ");
    EXPECT_FALSE(HyprFindOwnWindow(noSize, Self(), w));
    // The unchanged list is found, so both failures above come from the edits alone.
    EXPECT_TRUE(HyprFindOwnWindow(list, Self(), w));
}

// ---------------------------------------------------------------------------------------------------------
// Window under a point

struct PidAtCase {
    const char* name;
    std::function<std::vector<FakeHyprClient>()> clients;
    // The point is given in doubles, so fractional positions can be tested against the integer
    // rectangles.
    double x, y;
    // The expected pid, where 0 means no window.
    int pid;
};

// A client covering x..x+w by y..y+h with the given pid and focus value. Among the clients under
// the point, the smallest focus value wins.
FakeHyprClient At(int x, int y, int w, int h, int pid, int focus) {
    FakeHyprClient c;
    c.x = x, c.y = y, c.w = w, c.h = h, c.pid = pid, c.focus = focus;
    return c;
}

class HyprPidAtTest : public ::testing::TestWithParam<PidAtCase> {};

TEST_P(HyprPidAtTest, SmallestFocusUnderThePointWins) {
    const PidAtCase& c = GetParam();
    EXPECT_EQ(HyprPidAtIn(FakeHyprClientList(c.clients()), c.x, c.y), c.pid);
}

// A rectangle includes its left and top edges but not its right and bottom ones. For At(10, 20,
// 30, 40), the point (10, 20) and the point (39.9, 59.5) are inside, while (40, 30) and (15, 60)
// are outside. Focus -1 is never returned, and equal focus values go to the earlier record.
INSTANTIATE_TEST_SUITE_P(
    Cases, HyprPidAtTest,
    ::testing::Values(
        PidAtCase{"focus_1_beats_3", [] { return std::vector{At(0, 0, 100, 100, 11, 3), At(0, 0, 100, 100, 22, 1)}; },
                  50, 50, 22},
        PidAtCase{"equal_focus_earlier_wins",
                  [] { return std::vector{At(0, 0, 100, 100, 11, 2), At(0, 0, 100, 100, 22, 2)}; }, 50, 50, 11},
        PidAtCase{"left_top_edge_inside", [] { return std::vector{At(10, 20, 30, 40, 7, 0)}; }, 10, 20, 7},
        PidAtCase{"right_edge_outside", [] { return std::vector{At(10, 20, 30, 40, 7, 0)}; }, 40, 30, 0},
        PidAtCase{"bottom_edge_outside", [] { return std::vector{At(10, 20, 30, 40, 7, 0)}; }, 15, 60, 0},
        PidAtCase{"fraction_inside", [] { return std::vector{At(10, 20, 30, 40, 7, 0)}; }, 39.9, 59.5, 7},
        PidAtCase{"negative_coordinates", [] { return std::vector{At(-1280, 200, 1280, 1024, 9, 4)}; }, -1, 300, 9},
        PidAtCase{"no_focus_never_returned", [] { return std::vector{At(0, 0, 100, 100, 11, -1)}; }, 5, 5, 0},
        PidAtCase{"nothing_under_point", [] { return std::vector{At(0, 0, 10, 10, 11, 0)}; }, 50, 50, 0},
        // A client whose record lacks a field must not read it from the client after it.
        PidAtCase{"pid_not_borrowed",
                  [] {
                      // The point (50, 50) lies only in this record, which has no pid. The result
                      // must be 0 rather than the 77 of the record after it.
                      auto a = At(0, 0, 100, 100, 11, 0);
                      a.withPid = false;
                      return std::vector{a, At(500, 500, 10, 10, 77, 5)};
                  },
                  50, 50, 0},
        PidAtCase{"focus_not_borrowed",
                  [] { return std::vector{At(0, 0, 100, 100, 11, -1), At(500, 500, 10, 10, 77, 0)}; }, 50, 50, 0},
        PidAtCase{"empty_list", [] { return std::vector<FakeHyprClient>{}; }, 0, 0, 0}),
    CaseName());

TEST(HyprPidAt, GarbageRepliesFindNothing) {
    // Truncated, empty, or non-numeric replies all give 0 rather than a pid.
    for (const char* reply : {"", "unknown request", "\"at\": [", "\"at\": [1, 2], \"size\": [", "[{\"at\": [x, y]}]"})
        EXPECT_EQ(HyprPidAtIn(reply, 1, 1), 0) << reply;
}

// ---------------------------------------------------------------------------------------------------------
// Operations: the requests each one sends, in order, against the fake compositor

struct OpCase {
    const char* name;
    // The dialect passed to HyprUseLinkForTests: true selects the Lua command texts.
    bool lua;
    std::function<std::vector<FakeHyprClient>()> clients;  // the "j/clients" answer
    // The operation under test. Its bool is compared with result.
    std::function<bool()> op;
    bool result;
    Strings requests;                // every request, in order
    const char* fallback = "ok";     // the answer to every command
    Strings okRequests = {};         // commands answered "ok" although the fallback is not
    bool clientsTwice = false;       // from the second "j/clients" on the client is floating (after a float)
};

// Builds a Lua-dialect command. For example, L("hl.dsp.window.pin", "a") gives "dispatch
// hl.dsp.window.pin({ a })".
std::string L(const std::string& fn, const std::string& args) { return "dispatch " + fn + "({ " + args + " })"; }
// The window argument shared by the Lua commands: window = "address:0x55aa01".
const std::string kWin = std::string("window = \"") + kAddr + "\"";

class HyprOpTest : public ::testing::TestWithParam<OpCase> {};

TEST_P(HyprOpTest, SendsTheCommands) {
    const OpCase& c = GetParam();
    TempRoot dir;
    FakeHyprServer server(dir.path + "/.socket.sock");
    ASSERT_TRUE(server.Ok());
    // Sends this test's requests to its own fake server with the case's dialect, instead of the
    // path and dialect worked out once per process.
    HyprUseLinkForTests(server.Path(), c.lua);
    std::string list = FakeHyprClientList(c.clients());
    // The second and later "j/clients" answers mark every client floating, as after a setfloating.
    // The tiled prepare case relies on this so that it floats only once.
    if (c.clientsTwice) {
        std::vector<FakeHyprClient> after = c.clients();
        for (auto& client : after) client.floating = true;
        server.SetReplies("j/clients", {list, FakeHyprClientList(after)});
    } else {
        server.SetReply("j/clients", list);
    }
    // The fallback answers every command that has no reply of its own.
    server.SetFallback(c.fallback);
    // These requests get "ok" even when the fallback is an error. In no_border_plain_second_name,
    // "bordersize" gets "invalid prop" and "border_size" gets "ok".
    for (const std::string& r : c.okRequests) server.SetReply(r, "ok");
    EXPECT_EQ(c.op(), c.result);
    // The full request list, in order, so any extra, missing or reordered command fails the case.
    EXPECT_EQ(server.Requests(), c.requests);
}

// A move to (-20, 15). The negative x must appear as written in "movewindowpixel exact -20 15,".
bool Move() { return HyprMoveFrame(-20, 15); }
FakeHyprClient Floating() { return With([](auto& c) { c.floating = true; }); }
// Pinned clients are floating too, matching the state after setfloating and pin.
FakeHyprClient Pinned() { return With([](auto& c) { c.floating = c.pinned = true; }); }

// Each operation begins with one "j/clients" to find the own window. A tiled window is floated
// before a move or a pin, a tiled window's resize is refused, and a pinned window gets no second
// pin. HyprPrepareWindow asks for the client list again before each step. It skips the resize when
// the width is 0 or the size already matches, and skips the move when x is INT_MIN, even with y =
// 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, HyprOpTest,
    ::testing::Values(
        OpCase{"move_plain_tiled", false, [] { return std::vector{Own()}; }, Move, true,
               {"j/clients", std::string("dispatch setfloating ") + kAddr,
                std::string("dispatch movewindowpixel exact -20 15,") + kAddr}},
        OpCase{"move_plain_floating_sends_no_float", false, [] { return std::vector{Floating()}; }, Move, true,
               {"j/clients", std::string("dispatch movewindowpixel exact -20 15,") + kAddr}},
        OpCase{"move_lua", true, [] { return std::vector{Own()}; }, Move, true,
               {"j/clients", L("hl.dsp.window.float", "action = \"enable\", " + kWin),
                L("hl.dsp.window.move", "x = -20, y = 15, " + kWin)}},
        OpCase{"move_without_own_client", false, [] { return std::vector<FakeHyprClient>{}; }, Move, false,
               {"j/clients"}},
        OpCase{"resize_tiled_refused", false, [] { return std::vector{Own()}; }, [] { return HyprResizeFrame(300, 200); },
               false, {"j/clients"}},
        OpCase{"resize_floating_plain", false, [] { return std::vector{Floating()}; },
               [] { return HyprResizeFrame(300, 200); }, true,
               {"j/clients", std::string("dispatch resizewindowpixel exact 300 200,") + kAddr}},
        OpCase{"resize_floating_lua", true, [] { return std::vector{Floating()}; },
               [] { return HyprResizeFrame(300, 200); }, true,
               {"j/clients", L("hl.dsp.window.resize", "x = 300, y = 200, " + kWin)}},
        OpCase{"above_on_pinned_sends_nothing", false, [] { return std::vector{Pinned()}; },
               [] { return HyprSetAbove(true); }, true, {"j/clients"}},
        OpCase{"above_plain_toggles_pin", false, [] { return std::vector{Own()}; }, [] { return HyprSetAbove(true); },
               true,
               {"j/clients", std::string("dispatch setfloating ") + kAddr, std::string("dispatch pin ") + kAddr}},
        OpCase{"above_off_lua", true, [] { return std::vector{Pinned()}; }, [] { return HyprSetAbove(false); }, true,
               {"j/clients", L("hl.dsp.window.pin", "action = \"disable\", " + kWin)}},
        OpCase{"no_border_plain", false, [] { return std::vector{Own()}; }, HyprSetNoBorder, true,
               {"j/clients", std::string("dispatch setprop ") + kAddr + " bordersize 0"}},
        OpCase{"no_border_plain_second_name", false, [] { return std::vector{Own()}; }, HyprSetNoBorder, true,
               {"j/clients", std::string("dispatch setprop ") + kAddr + " bordersize 0",
                std::string("dispatch setprop ") + kAddr + " border_size 0"},
               "invalid prop", {std::string("dispatch setprop ") + kAddr + " border_size 0"}},
        OpCase{"no_border_plain_both_refused", false, [] { return std::vector{Own()}; }, HyprSetNoBorder, false,
               {"j/clients", std::string("dispatch setprop ") + kAddr + " bordersize 0",
                std::string("dispatch setprop ") + kAddr + " border_size 0"},
               "invalid prop"},
        OpCase{"no_border_lua", true, [] { return std::vector{Own()}; }, HyprSetNoBorder, true,
               {"j/clients", L("hl.dsp.window.set_prop", "prop = \"border_size\", value = \"0\", " + kWin)}},
        OpCase{"rounded_plain", false, [] { return std::vector{Own()}; }, [] { return HyprSetRounded(true); }, true,
               {"j/clients", std::string("dispatch setprop ") + kAddr + " rounding unset"}},
        OpCase{"square_lua", true, [] { return std::vector{Own()}; }, [] { return HyprSetRounded(false); }, true,
               {"j/clients", L("hl.dsp.window.set_prop", "prop = \"rounding\", value = \"0\", " + kWin)}},
        OpCase{"prepare_tiled_floats_sizes_moves", false, [] { return std::vector{Own()}; },
               [] { return HyprPrepareWindow(420, 560, 100, 50), true; }, true,
               {"j/clients", std::string("dispatch setfloating ") + kAddr, "j/clients",
                std::string("dispatch resizewindowpixel exact 420 560,") + kAddr, "j/clients",
                std::string("dispatch movewindowpixel exact 100 50,") + kAddr},
               "ok", {}, true},
        OpCase{"prepare_floating_only_moves", false, [] { return std::vector{Floating()}; },
               [] { return HyprPrepareWindow(420, 560, 100, 50), true; }, true,
               {"j/clients", "j/clients", std::string("dispatch movewindowpixel exact 100 50,") + kAddr}},
        OpCase{"prepare_keeps_position", false, [] { return std::vector{Floating()}; },
               [] { return HyprPrepareWindow(420, 560, INT_MIN, INT_MIN), true; }, true, {"j/clients"}},
        OpCase{"prepare_zero_size_not_resized", false, [] { return std::vector{Own()}; },
               [] { return HyprPrepareWindow(0, 560, INT_MIN, 5), true; }, true,
               {"j/clients", std::string("dispatch setfloating ") + kAddr}},
        OpCase{"frame_read", false, [] { return std::vector{Own()}; },
               [] {
                   // Starts at 0, so matching all four values shows they came from the client
                   // list's 40, 30, 420 and 560.
                   int x = 0, y = 0, w = 0, h = 0;
                   return HyprGetFrame(x, y, w, h) && x == 40 && y == 30 && w == 420 && h == 560;
               },
               true, {"j/clients"}},
        OpCase{"maximized_is_fullscreen_1", false, [] { return std::vector{With([](auto& c) { c.fullscreen = 1; })}; },
               [] {
                   // Starts false, so only a true written by HyprIsMaximized passes. A fullscreen
                   // value of 1 must read as maximized.
                   bool m = false;
                   return HyprIsMaximized(m) && m;
               },
               true, {"j/clients"}},
        OpCase{"fullscreen_2_is_not_maximized", false,
               [] { return std::vector{With([](auto& c) { c.fullscreen = 2; })}; },
               [] {
                   // Starts true, so the call must actively write false. A fullscreen value of 2
                   // does not count as maximized.
                   bool m = true;
                   return HyprIsMaximized(m) && !m;
               },
               true, {"j/clients"}},
        OpCase{"pid_at_point", false, [] { return std::vector{At(0, 0, 50, 50, 4242, 0)}; },
               [] { return HyprWindowPidAt(10.9, 3) == 4242; }, true, {"j/clients"}}),
    CaseName());

struct ReplyCase {
    const char* name;
    const char* reply;
    bool ok;
};

class HyprReplyCheckTest : public ::testing::TestWithParam<ReplyCase> {};

// Only the exact two characters "ok" are success.
TEST_P(HyprReplyCheckTest, OnlyExactOk) {
    TempRoot dir;
    FakeHyprServer server(dir.path + "/.socket.sock");
    ASSERT_TRUE(server.Ok());
    // Uses the plain dialect. HyprSetRounded sends one setprop command, and the fallback below is
    // its reply.
    HyprUseLinkForTests(server.Path(), false);
    server.SetReply("j/clients", FakeHyprClientList({Own()}));
    server.SetFallback(GetParam().reply);
    EXPECT_EQ(HyprSetRounded(true), GetParam().ok);
}

// "ok\n" fails, so the reply is compared without trimming, and the case of the letters matters.
INSTANTIATE_TEST_SUITE_P(Cases, HyprReplyCheckTest,
                         ::testing::Values(ReplyCase{"ok", "ok", true}, ReplyCase{"ok_newline", "ok\n", false},
                                           ReplyCase{"upper", "OK", false}, ReplyCase{"mixed", "Ok", false},
                                           ReplyCase{"empty", "", false},
                                           ReplyCase{"error", "Invalid dispatcher", false}),
                         CaseName());

struct CursorCase {
    const char* name;
    const char* reply;
    bool ok;
    double x, y;
};

class HyprCursorTest : public ::testing::TestWithParam<CursorCase> {};

TEST_P(HyprCursorTest, ReadsTwoIntegers) {
    const CursorCase& c = GetParam();
    TempRoot dir;
    FakeHyprServer server(dir.path + "/.socket.sock");
    ASSERT_TRUE(server.Ok());
    HyprUseLinkForTests(server.Path(), false);
    server.SetReply("cursorpos", c.reply);
    // The -7 sentinels show that a failed parse leaves x and y unchanged.
    double x = -7, y = -7;
    ASSERT_EQ(HyprPointer(x, y), c.ok);
    EXPECT_EQ(x, c.ok ? c.x : -7);
    EXPECT_EQ(y, c.ok ? c.y : -7);
}

// "5,6" passes, so the space after the comma is optional. "99999999999" does not fit and fails
// instead of wrapping.
INSTANTIATE_TEST_SUITE_P(Cases, HyprCursorTest,
                         ::testing::Values(CursorCase{"usual", "1920, 540", true, 1920, 540},
                                           CursorCase{"negative", "-1280, -3", true, -1280, -3},
                                           CursorCase{"no_space", "5,6", true, 5, 6},
                                           CursorCase{"one_number", "5", false, 0, 0},
                                           CursorCase{"words", "unknown request", false, 0, 0},
                                           CursorCase{"overflow", "99999999999, 1", false, 0, 0},
                                           CursorCase{"empty", "", false, 0, 0}),
                         CaseName());

// Pointer and window queries come from the input and engine threads while the GTK thread sends commands;
// each request has its own connection, so nothing is shared.
TEST(HyprConcurrency, QueriesFromSeveralThreads) {
    TempRoot dir;
    FakeHyprServer server(dir.path + "/.socket.sock");
    ASSERT_TRUE(server.Ok());
    HyprUseLinkForTests(server.Path(), false);
    server.SetReply("cursorpos", "3, 4");
    // One client covering (0, 0)–(10, 10) with pid 99, so the point (1, 1) finds it.
    server.SetReply("j/clients", FakeHyprClientList({At(0, 0, 10, 10, 99, 0)}));
    std::vector<std::thread> threads;
    // Atomic because four threads increment it at the same time.
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        // Each thread runs 20 rounds of a pointer query plus a window query. Four threads give the
        // expected 80, so any lost or crossed reply lowers the count.
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                double x = 0, y = 0;
                if (HyprPointer(x, y) && x == 3 && y == 4 && HyprWindowPidAt(1, 1) == 99) ++good;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 80);
}

// ---------------------------------------------------------------------------------------------------------
// Once per process: the selection, the dialect and the kept socket path

BWC_FRESH_TEST(HyprChild, Select) {
    // Runs in the child started by HyprSelectTest, with the fake's runtime directory and signature
    // in its environment.
    LinuxPointerInit();
    Report("BACKEND", LinuxPointerBackendName());
    double x = 0, y = 0;
    bool left = false;
    // Reports "-" if the position query fails. The parent expects "70,80" from the fake's
    // cursorpos reply.
    Report("POS", LinuxPointerPosition(x, y) ? std::to_string(int(x)) + "," + std::to_string(int(y)) : "-");
    // The parent expects "no": the state query fails here while the position query succeeds.
    Report("STATE", LinuxPointerState(x, y, left) ? "yes" : "no");
    // The path was kept from the first request: a new signature is not noticed.
    ::setenv("HYPRLAND_INSTANCE_SIGNATURE", "elsewhere", 1);
    // The parent expects "yes", and a second cursorpos reaching the same fake, even though the
    // signature now names another folder.
    Report("POS2", LinuxPointerPosition(x, y) ? "yes" : "no");
}

struct SelectCase {
    const char* name;
    const char* version;
    // Every request the fake receives from the child, in order.
    Strings requests;
};

class HyprSelectTest : public ::testing::TestWithParam<SelectCase> {};

TEST_P(HyprSelectTest, ChosenAfterTheDesktopsBeforeIt) {
    TempRoot runtime;
    // The fake listens at runtime/hypr/sig/.socket.sock, where the child's socket lookup should
    // find it.
    FakeHyprServer server(SocketUnder(runtime.path, "sig"));
    ASSERT_TRUE(server.Ok());
    server.SetReply("j/version", GetParam().version);
    server.SetReply("cursorpos", "70, 80");
    std::string out;
    // The child must exit with 0. Its output is printed if it does not.
    ASSERT_EQ(RunFresh("HyprChild.Select", {{"XDG_RUNTIME_DIR", runtime.path}, {"HYPRLAND_INSTANCE_SIGNATURE", "sig"}},
                       {"WAYLAND_DISPLAY", "DISPLAY", "BWC_POINTER_BACKEND"}, {}, &out),
              0)
        << out;
    EXPECT_EQ(One(out, "BACKEND"), "hyprland");
    EXPECT_EQ(One(out, "POS"), "70,80");
    EXPECT_EQ(One(out, "STATE"), "no");
    EXPECT_EQ(One(out, "POS2"), "yes");
    // "j/version" comes first and only once, before any cursorpos. In the Lua case the window rule
    // follows it, sent once through eval.
    EXPECT_EQ(server.Requests(), GetParam().requests);
}

// BWC_HYPR_EDITION_WORDS is joined into the class pattern by string literal concatenation. A
// v0.45.2 tag gives the plain dialect, so no rule is sent.
INSTANTIATE_TEST_SUITE_P(
    Cases, HyprSelectTest,
    ::testing::Values(SelectCase{"plain_sends_no_rule", R"({"tag": "v0.45.2"})",
                                 {"j/version", "cursorpos", "cursorpos"}},
                      SelectCase{"lua_sends_the_rule_once", R"({"tag": "v0.56.0"})",
                                 {"j/version",
                                  "eval hl.window_rule({ name = \"brindlewoxcast\", match = { class = "
                                  "\"^brindlewoxcast-(" BWC_HYPR_EDITION_WORDS ")$\" }, float = true })",
                                  "cursorpos", "cursorpos"}}),
    CaseName());
