// The KWin back end against a fake KWin scripting service on the private session bus (fake_kwin.py). The fake
// reads each script it is asked to load and calls the program's report object back from the connection that
// owns org.kde.KWin, as KWin does, so the sender check meets both the real caller and a stranger. Each
// scenario runs in a fresh process: the back end starts once per process and cleans up at its exit.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness/fake_service_process.h"
#include "harness/fresh_process.h"
#include "harness/temp_root.h"
#include "platform/linux/kwin_backend.h"
#include "platform/linux/linux_pointer.h"
#include "support/case_name.h"
#include "support/other_program.h"
#include "support/time_scale.h"

namespace fs = std::filesystem;

// NOTE: GLib's GMutex and GCond are raw futex calls that ThreadSanitizer cannot see, so hand-overs between
// GLib's D-Bus worker and the report thread look like races inside GLib. Races in the back end's own state
// (the report thread storing, the getters reading) are still reported.
extern "C" const char* __tsan_default_suppressions() {
    return "race:libglib-2.0.so\nrace:libgio-2.0.so\nrace:libgobject-2.0.so\n";
}

namespace {

constexpr const char kKWin[] = "org.kde.KWin";

FakeServiceProcess& KWinFake() {
    static FakeServiceProcess fake("fake_kwin");
    return fake;
}

std::vector<std::string> Strings(const char* method, GVariant* params = nullptr) {
    std::vector<std::string> result;
    if (GVariant* reply = FakeControlCall(kKWin, method, params)) {
        GVariantIter* it = nullptr;
        const gchar* s = nullptr;
        g_variant_get(reply, "(as)", &it);
        while (g_variant_iter_next(it, "&s", &s)) result.emplace_back(s);
        g_variant_iter_free(it);
        g_variant_unref(reply);
    }
    return result;
}

std::string Text(const char* method, GVariant* params) {
    std::string result = "<call failed>";
    if (GVariant* reply = FakeControlCall(kKWin, method, params)) {
        const gchar* s = nullptr;
        g_variant_get(reply, "(&s)", &s);
        result = s;
        g_variant_unref(reply);
    }
    return result;
}

bool Has(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

std::string SendPointer(int x, int y) { return Text("SendPointer", g_variant_new("(ii)", x, y)); }
std::string SendWindows(const std::string& records) { return Text("SendWindows", g_variant_new("(s)", records.c_str())); }

std::string Self() { return std::to_string(::getpid()); }
std::string RuntimeDir() { return EnvOr("XDG_RUNTIME_DIR"); }

// A private runtime folder and the KDE Wayland session around one child.
struct Session {
    TempRoot root;
    std::string Run() const { return root.path + "/run"; }
    Session() {
        fs::create_directories(Run());
        fs::permissions(Run(), fs::perms::owner_all, fs::perm_options::replace);
    }
    EnvList Env() const {
        return {{"XDG_SESSION_TYPE", "wayland"}, {"XDG_CURRENT_DESKTOP", "KDE"}, {"XDG_RUNTIME_DIR", Run()}};
    }
};

void ResetKWin() {
    ASSERT_TRUE(KWinFake().Ready());
    ASSERT_TRUE(FakeControl(kKWin, "Reset"));
}

// Runs the default main context (the GTK thread's, which unloads action scripts) for a while.
void RunMainContext(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(10000);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Reports

BWC_FRESH_TEST(KWinChild, Reports) {
    double x = 0, y = 0;
    EXPECT_FALSE(KWinPointer(x, y)) << "nothing reported yet";
    ASSERT_TRUE(KWinSession());
    ASSERT_TRUE(KWinStart());
    EXPECT_FALSE(KWinStart()) << "once per process";

    const std::string name = "bwc-report-" + Self();
    const std::string file = RuntimeDir() + "/" + name + ".js";
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(Has(Strings("Loaded"), name));
    const std::string text = Text("Text", g_variant_new("(s)", name.c_str()));
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    EXPECT_NE(text.find("const target = '" + std::string(g_dbus_connection_get_unique_name(bus)) + "';"),
              std::string::npos)
        << text;
    g_object_unref(bus);
    std::vector<std::string> calls = Strings("Calls");
    EXPECT_TRUE(Has(calls, "loadScript " + file + " " + name)) << ::testing::PrintToString(calls);
    EXPECT_EQ(calls.back(), "start");

    // The pointer, from KWin's own connection; then a stranger on the bus is refused and changes nothing.
    EXPECT_EQ(SendPointer(100, -200), "");
    ASSERT_TRUE(KWinPointer(x, y));
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, -200);
    EXPECT_EQ(Text("SpoofPointer", g_variant_new("(ii)", 1, 2)), "org.freedesktop.DBus.Error.AccessDenied");
    ASSERT_TRUE(KWinPointer(x, y));
    EXPECT_EQ(x, 100) << "a refused call stored nothing";

    // Windows, top-most first; a malformed record is skipped; edges belong to the next pixel.
    EXPECT_EQ(SendWindows("123,5,5,90,60,1;bad;456,10,10,50,50,0"), "");
    EXPECT_EQ(KWinWindowPidAt(6, 6), 123);
    EXPECT_EQ(KWinWindowPidAt(94.9, 64.9), 123);
    EXPECT_EQ(KWinWindowPidAt(95, 6), 0);
    EXPECT_EQ(KWinWindowPidAt(6, 65), 0);
    int fx = -1, fy = -1, fw = -1, fh = -1;
    EXPECT_FALSE(KWinGetFrame(fx, fy, fw, fh));

    // This process's frame: the top-most of its normal windows, not its menus.
    const std::string self = Self();
    EXPECT_EQ(SendWindows("77,0,0,10,10,1;" + self + ",1,1,5,5,0;" + self + ",20,30,400,300,1;" + self +
                          ",0,0,9,9,1"),
              "");
    ASSERT_TRUE(KWinGetFrame(fx, fy, fw, fh));
    EXPECT_EQ(std::vector<int>({fx, fy, fw, fh}), std::vector<int>({20, 30, 400, 300}));
    EXPECT_EQ(KWinWindowPidAt(2, 2), 77);

    // Edges are summed wider than int: a window reaching past INT_MAX still contains its own points.
    EXPECT_EQ(SendWindows("5,2147483000,0,2147483000,10,1"), "");
    EXPECT_EQ(KWinWindowPidAt(2147483100.0, 5), 5);

    // An empty list replaces the old one wholesale.
    EXPECT_EQ(SendWindows(""), "");
    EXPECT_EQ(KWinWindowPidAt(2, 2), 0);
    EXPECT_FALSE(KWinGetFrame(fx, fy, fw, fh));
    std::printf("R:PID=%d\n", ::getpid());
    // The program's processes end with _Exit, which runs no exit handler: the orderly end's call is all there is.
    KWinStop();
    std::fflush(stdout);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
}

TEST(KWinReports, FromKWinOnlyAndCleanedUpAtTheOrderlyEnd) {
    ResetKWin();
    Session session;
    FreshProcess child("KWinChild.Reports", session.Env());
    const std::string name = "bwc-report-" + std::to_string(child.Pid());
    ASSERT_EQ(child.Wait(), 0) << child.Output();
    // The orderly end unloads the report script and deletes its file.
    EXPECT_FALSE(Has(Strings("Loaded"), name));
    EXPECT_FALSE(fs::exists(session.Run() + "/" + name + ".js"));
    EXPECT_TRUE(Has(Strings("Calls"), "unloadScript " + name));
}

BWC_FRESH_TEST(KWinChild, SameName) {
    const std::string name = "bwc-report-" + Self();
    ASSERT_TRUE(FakeControl(kKWin, "Preload", g_variant_new("(s)", name.c_str())));
    ASSERT_TRUE(KWinStart());
    const std::string file = RuntimeDir() + "/" + name + ".js";
    EXPECT_EQ(Strings("Calls"), std::vector<std::string>({"isScriptLoaded " + name, "unloadScript " + name,
                                                          "loadScript " + file + " " + name, "start"}));
    EXPECT_NE(Text("Text", g_variant_new("(s)", name.c_str())), "") << "the new script replaced the old";
}

BWC_FRESH_TEST(KWinChild, Refused) { EXPECT_FALSE(KWinStart()); }

BWC_FRESH_TEST(KWinChild, Selected) {
    LinuxPointerInit();
    EXPECT_STREQ(LinuxPointerBackendName(), EnvOr("BWC_EXPECT_BACKEND").c_str());
    if (EnvOr("BWC_EXPECT_BACKEND") != "kwin") return;
    EXPECT_EQ(SendPointer(7, 8), "");
    double x = 0, y = 0;
    bool left = false;
    ASSERT_TRUE(LinuxPointerPosition(x, y));
    EXPECT_EQ(x, 7);
    EXPECT_FALSE(LinuxPointerState(x, y, left)) << "KWin does not report buttons";
    EXPECT_EQ(SendWindows(Self() + ",1,2,3,4,1"), "");
    EXPECT_EQ(LinuxWindowPidAt(1, 2), ::getpid());
    int fx = 0, fy = 0, fw = 0, fh = 0;
    EXPECT_TRUE(LinuxShellGetFrame(fx, fy, fw, fh));
    EXPECT_FALSE(LinuxShellResizeFrame(1, 1));
}

struct StartCase {
    const char* name;
    const char* child;
    EnvList env;
    bool refuseLoad;
    const char* backend;  // for the selection child
};
void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class KWinStartTest : public ::testing::TestWithParam<StartCase> {};

TEST_P(KWinStartTest, Scenario) {
    const StartCase& c = GetParam();
    ResetKWin();
    ASSERT_TRUE(FakeControl(kKWin, "SetRefuseLoad", g_variant_new("(b)", c.refuseLoad)));
    Session session;
    EnvList env = session.Env();
    for (const auto& kv : c.env) {
        std::erase_if(env, [&](const auto& e) { return e.first == kv.first; });
        env.push_back(kv);
    }
    env.push_back({"BWC_EXPECT_BACKEND", c.backend});
    std::string out;
    EXPECT_EQ(RunFresh(c.child, env, {"WAYLAND_DISPLAY"}, {}, &out), 0) << out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KWinStartTest,
    ::testing::Values(
        StartCase{"leftover_of_the_same_name_is_replaced", "KWinChild.SameName", {}, false, ""},
        StartCase{"refused_load_fails_the_start", "KWinChild.Refused", {}, true, ""},
        StartCase{"no_session_bus_fails_the_start", "KWinChild.Refused",
                  {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}}, false, ""},
        StartCase{"selection_chooses_kwin", "KWinChild.Selected", {}, false, "kwin"},
        // A refused script leaves no KWin back end; without WAYLAND_DISPLAY the portal is not tried either.
        StartCase{"selection_passes_over_a_refusing_kwin", "KWinChild.Selected", {}, true, "none"},
        StartCase{"selection_outside_kde_never_starts_kwin", "KWinChild.Selected",
                  {{"XDG_CURRENT_DESKTOP", "GNOME:Other"}, {"XDG_SESSION_TYPE", "x11"}}, false, "none"}),
    CaseName());

// ---------------------------------------------------------------------------------------------------------
// Scripts left behind by ended processes

BWC_FRESH_TEST(KWinChild, Start) { ASSERT_TRUE(KWinStart()); }

// A running process of the program that is not the one under test: waits until it is killed.
BWC_FRESH_TEST(KWinChild, Idle) {
    std::printf("IDLE\n");
    std::fflush(stdout);
    g_usleep(gulong(ScaledMs(30000)) * 1000);
}

// A process id that has ended: a child that exited and was reaped.
pid_t EndedPid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return pid;
}

TEST(KWinLeftovers, ScriptsOfEndedProcessesAreUnloadedAtStart) {
    ResetKWin();
    Session session;
    // Another program under a pid that once was ours.
    const OtherProgram other({"/bin/sleep", "30"});
    ASSERT_GT(other.pid, 0);
    const std::string dead = std::to_string(EndedPid());
    const std::string live = Self();  // this test binary: a running copy of the same executable
    // The program started from another path (an image mounted afresh, a second install) is still running.
    fs::create_directories(session.root.path + "/mnt");
    const std::string copyExe = session.root.path + "/mnt/" + fs::read_symlink("/proc/self/exe").filename().string();
    fs::copy_file("/proc/self/exe", copyExe);
    fs::permissions(copyExe, fs::perms::owner_all);
    FreshProcess copy("KWinChild.Idle", {}, {}, {}, copyExe);
    ASSERT_TRUE(copy.WaitForLine("IDLE")) << copy.Output();
    const std::string elsewhere = std::to_string(copy.Pid());
    const std::vector<std::string> gone{"bwc-report-" + dead, "bwc-action-" + dead + "-3",
                                        "bwc-report-" + std::to_string(other.pid)};
    const std::vector<std::string> kept{"bwc-report-" + live, "bwc-action-" + live + "-1", "bwc-report-" + elsewhere,
                                        "bwc-report-12x",
                                        "bwc-action-" + dead + "-", "bwc-report-" + dead + ".old"};
    for (const auto* list : {&gone, &kept}) {
        for (const std::string& name : *list) {
            std::ofstream(session.Run() + "/" + name + ".js") << "// left behind\n";
            ASSERT_TRUE(FakeControl(kKWin, "Preload", g_variant_new("(s)", name.c_str())));
        }
    }
    std::string out;
    EXPECT_EQ(RunFresh("KWinChild.Start", session.Env(), {"WAYLAND_DISPLAY"}, {}, &out), 0) << out;

    const std::vector<std::string> loaded = Strings("Loaded");
    for (const std::string& name : gone) {
        EXPECT_FALSE(Has(loaded, name)) << name;
        EXPECT_FALSE(fs::exists(session.Run() + "/" + name + ".js")) << name;
    }
    for (const std::string& name : kept) {
        EXPECT_TRUE(Has(loaded, name)) << name;
        EXPECT_TRUE(fs::exists(session.Run() + "/" + name + ".js")) << name;
    }
}

// ---------------------------------------------------------------------------------------------------------
// Action scripts

BWC_FRESH_TEST(KWinChild, Actions) {
    ASSERT_TRUE(KWinStart());
    const std::string prefix = "bwc-action-" + Self() + "-";
    EXPECT_TRUE(KWinSetAbove(true));
    EXPECT_TRUE(KWinMoveFrame(-5, 60));
    EXPECT_TRUE(KWinSetNoBorder());
    EXPECT_TRUE(KWinSetAbove(false));
    const std::vector<std::string> loaded = Strings("Loaded");
    const char* expected[] = {"w.keepAbove = true;", "x: -5, y: 60", "w.noBorder = true;", "w.keepAbove = false;"};
    for (int n = 1; n <= 4; ++n) {
        const std::string name = prefix + std::to_string(n);
        EXPECT_TRUE(Has(loaded, name)) << name;
        EXPECT_TRUE(fs::exists(RuntimeDir() + "/" + name + ".js")) << name;
        const std::string text = Text("Text", g_variant_new("(s)", name.c_str()));
        EXPECT_NE(text.find(expected[n - 1]), std::string::npos) << text;
        EXPECT_NE(text.find("const pid = " + Self() + ";"), std::string::npos) << text;
    }
    // A second later the GTK thread's loop takes each away again, with its file.
    RunMainContext(std::chrono::milliseconds(1600));
    const std::vector<std::string> after = Strings("Loaded");
    for (int n = 1; n <= 4; ++n) {
        const std::string name = prefix + std::to_string(n);
        EXPECT_FALSE(Has(after, name)) << name;
        EXPECT_FALSE(fs::exists(RuntimeDir() + "/" + name + ".js")) << name;
    }
    EXPECT_TRUE(Has(after, "bwc-report-" + Self()));

    // A refused action is a failure for the caller.
    ASSERT_TRUE(FakeControl(kKWin, "SetRefuseLoad", g_variant_new("(b)", TRUE)));
    EXPECT_FALSE(KWinSetAbove(true));
}

TEST(KWinActions, LoadedAndGoneASecondLater) {
    ResetKWin();
    Session session;
    std::string out;
    EXPECT_EQ(RunFresh("KWinChild.Actions", session.Env(), {"WAYLAND_DISPLAY"}, {}, &out), 0) << out;
}

// ---------------------------------------------------------------------------------------------------------
// The window records (outside text from the compositor's script)

struct ParseCase {
    const char* name;
    const char* text;
    std::vector<std::vector<int>> windows;  // pid, x, y, w, h, normal
};
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class KWinParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(KWinParseTest, Records) {
    std::vector<std::vector<int>> got;
    for (const KWinWindow& w : KWinParseWindows(GetParam().text))
        got.push_back({w.pid, w.x, w.y, w.width, w.height, w.normal ? 1 : 0});
    EXPECT_EQ(got, GetParam().windows);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KWinParseTest,
    ::testing::Values(
        ParseCase{"two_good_one_bad", "123,5,5,90,60,1;bad;456,10,10,50,50,0",
                  {{123, 5, 5, 90, 60, 1}, {456, 10, 10, 50, 50, 0}}},
        ParseCase{"trailing_separator_adds_nothing", "1,2,3,4,5,1;", {{1, 2, 3, 4, 5, 1}}},
        ParseCase{"empty_text", "", {}},
        ParseCase{"negative_positions", "9,-1920,-20,1920,1080,1", {{9, -1920, -20, 1920, 1080, 1}}},
        ParseCase{"any_nonzero_flag_is_normal", "9,0,0,1,1,7", {{9, 0, 0, 1, 1, 1}}},
        ParseCase{"five_fields_skipped", "1,2,3,4,5;6,7,8,9,10,0", {{6, 7, 8, 9, 10, 0}}},
        ParseCase{"record_does_not_borrow_from_the_next", "1,2;3,4,5,6", {}},
        ParseCase{"text_after_six_fields_ignored", "1,2,3,4,5,1,99x", {{1, 2, 3, 4, 5, 1}}},
        ParseCase{"out_of_range_skipped", "1,2,3,99999999999,5,1;2,0,0,1,1,1", {{2, 0, 0, 1, 1, 1}}},
        ParseCase{"empty_records_skipped", ";;1,1,1,1,1,1;;", {{1, 1, 1, 1, 1, 1}}},
        ParseCase{"undefined_pid_skipped", "undefined,1,2,3,4,1", {}}),
    CaseName());
