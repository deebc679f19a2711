// The main window's panel host with real child processes: popOutPanel starts real copies of this binary (the
// spawn recorder: a copy writes the arguments it was started with and stays until told to end), the pointer comes
// from the recording desktop back end, and the status poll reaps what ended. The lock test runs the poll and the
// pop-outs against the themes notice and a tear-off hook on other threads (under ThreadSanitizer in its variant).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/state.h"
#include "fakes/fake_backend.h"
#include "harness/fresh_process.h"
#include "panels/panels.h"
#include "panels/window_coordination.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_platform.h"
#include "shell/bind_helpers.h"
#include "shell/shared_files.h"
#include "support/case_name.h"
#include "support/engine_reset.h"
#include "support/private_data_home.h"
#include "support/time_scale.h"
#include "themes/themes.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

PrivateDataHome g_home("bwc-host");
// Taken before the suite sets BWC_FRESH_PROCESS for the copies it starts: whether this process is such a copy.
const bool g_IsRecorder = InFreshProcess();

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// "R" (running), "Z" (an uncollected zombie), or "" when no such process exists.
std::string ProcessState(int pid) {
    const std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return "";
    return stat.substr(close + 2, 1);
}

// A zombie that waitpid can collect: the leader has exited and no thread of the process is still going down.
bool EndedUncollected(int pid) {
    const std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(stat.substr(close + 2));
    std::vector<std::string> f;
    for (std::string x; fields >> x;) f.push_back(x);
    return f.size() > 17 && f[0] == "Z" && f[17] == "1";
}

template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + ScaledLimit(limit);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

std::string RecordDir() { return g_home.dir.empty() ? EnvOr("BWC_SPAWN_RECORD") : g_home.dir + "/spawned"; }

// What a recorded copy was started with: the arguments after the executable, one a line.
std::string RecordedArguments(int pid) {
    const std::string path = RecordDir() + "/" + std::to_string(pid);
    std::string text;
    WaitUntil([&] { return !(text = Slurp(path + ".done")).empty() || !ProcessState(pid).size(); });
    return Slurp(path);
}

void EndChild(int pid) { ::kill(pid, SIGTERM); }

}  // namespace

// The spawn recorder: what OsSpawnChild starts in these tests (a copy of this binary, the body chosen through
// GTEST_FILTER in the inherited environment). It writes its arguments and whether SIGUSR1 reached it blocked,
// then waits for SIGTERM (or ends at once when BWC_SPAWN_EXIT is set).
BWC_FRESH_TEST(HostChild, Record) {
    // A copy must not keep the test runner's output open while it waits.
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    const bool usr1Blocked = ::sigismember(&mask, SIGUSR1) == 1;
    std::string args;
    {
        const std::string cmdline = Slurp("/proc/self/cmdline");
        std::vector<std::string> parts;
        size_t start = 0;
        while (start < cmdline.size()) {
            const size_t end = cmdline.find('\0', start);
            parts.push_back(cmdline.substr(start, end - start));
            start = end + 1;
        }
        for (size_t i = 1; i < parts.size(); ++i) args += parts[i] + "\n";
    }
    // A spare asked to answer the hand-over does so from a real peer server, as a spare's window would.
    static const std::string answer = EnvOr("BWC_SPARE_ANSWER");
    if (!answer.empty() && args.ends_with("|spare\n")) {
        OsStartPeerServer(
            [](const std::string& request) { return request.rfind("takePanel|", 0) == 0 ? answer : std::string(); });
    }
    const std::string path = EnvOr("BWC_SPAWN_RECORD") + "/" + std::to_string(::getpid());
    std::ofstream(path) << args;
    std::ofstream(path + ".done") << (usr1Blocked ? "usr1-blocked\n" : "usr1-open\n");
    if (!EnvOr("BWC_SPAWN_EXIT").empty()) std::_Exit(0);
    for (;;) ::pause();
}

class PanelHost : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        if (g_IsRecorder) return;
        fs::create_directories(RecordDir());
        ::setenv("BWC_SPAWN_RECORD", RecordDir().c_str(), 1);
        ::setenv("GTEST_FILTER", "HostChild.Record", 1);
        ::setenv("BWC_FRESH_PROCESS", "1", 1);
        ASSERT_TRUE(OsStartIpcServer([](const std::string&, const std::string&) {}));
    }
    static void TearDownTestSuite() {
        if (g_IsRecorder) return;
        OsStopIpcServer();
        ::unsetenv("GTEST_FILTER");
        ::unsetenv("BWC_FRESH_PROCESS");
    }

protected:
    void SetUp() override {
        if (g_IsRecorder) GTEST_SKIP() << "the spawn recorder's process";
        ResetEngineStateForTests();
        ::unsetenv("BWC_SPAWN_EXIT");
        fake_backend::Script script;
        script.pointerX = 800;
        script.pointerY = 300;
        fake_backend::Install(script);
        g_CurrentTheme.Set("dark");
    }
    void TearDown() override {
        std::vector<int> pids;
        {
            std::lock_guard<std::mutex> lock(g_ChildrenMutex);
            for (const auto& [id, pid] : g_ActiveChildProcesses) pids.push_back(pid);
            g_ActiveChildProcesses.clear();
        }
        {
            std::lock_guard<std::mutex> lock(g_TearOffLock);
            pids.insert(pids.end(), g_Unadopted.begin(), g_Unadopted.end());
            g_Unadopted.clear();
            g_ReturnedPanels.clear();
        }
        for (int pid : pids) {
            EndChild(pid);
            WaitUntil([&] { return OsChildHasExited(pid); });
        }
    }

    static int TablePid(const std::string& id) {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        auto it = g_ActiveChildProcesses.find(id);
        return it == g_ActiveChildProcesses.end() ? 0 : it->second;
    }
    static std::string Restore(const std::string& status) {
        const size_t at = status.find("\"restore\":");
        return at == std::string::npos ? "<none>" : status.substr(at + 10, status.find(']', at) - at - 9);
    }
};

struct PopOutCase {
    const char* name;
    const char* pageArgument;  // the page's argument list, as JSON array text
    int pointerX, pointerY;
    const char* started;  // the child's arguments, one a line; "" when nothing may start
};

class PopOutArgument : public PanelHost, public ::testing::WithParamInterface<PopOutCase> {};

TEST_P(PopOutArgument, StartsThePanelWithTitleIdPointerAndTheme) {
    const PopOutCase& c = GetParam();
    fake_backend::Script script;
    script.pointerX = c.pointerX;
    script.pointerY = c.pointerY;
    fake_backend::SetScript(script);
    const auto filesBefore = std::distance(fs::directory_iterator(RecordDir()), fs::directory_iterator{});

    EXPECT_EQ(BindPopOutPanel(c.pageArgument), "");
    if (std::string(c.started).empty()) {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        EXPECT_TRUE(g_ActiveChildProcesses.empty());
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(std::distance(fs::directory_iterator(RecordDir()), fs::directory_iterator{}), filesBefore)
            << "a process was started";
        return;
    }
    const int pid = TablePid("panel-spammer");
    ASSERT_GT(pid, 0) << "the panel is recorded under its id";
    EXPECT_EQ(RecordedArguments(pid), c.started);
    EXPECT_EQ(Slurp(RecordDir() + "/" + std::to_string(pid) + ".done"), "usr1-blocked\n")
        << "a panel starts with the themes notice held back until its main ignores it";
    // The panel reads the settings it starts with from panelsettings.txt.
    EXPECT_FALSE(Slurp(GetPanelSettingsFilePath()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, PopOutArgument,
    ::testing::Values(
        PopOutCase{"FourFields", R"(["Auto clicker|panel-spammer|0|0"])", 800, 300,
                   "--child\nAuto clicker|panel-spammer|800|300|dark\n"},
        PopOutCase{"FiveFieldsTakeThePointerAndDropTheRest", R"(["Auto|panel-spammer|1|2|extra|more"])", 640, 480,
                   "--child\nAuto|panel-spammer|640|480|dark\n"},
        // Mended: with two fields the theme key would land in the x field of the panel's argument.
        PopOutCase{"TwoFieldsStillGetFive", R"(["Auto|panel-spammer"])", 10, 20,
                   "--child\nAuto|panel-spammer|10|20|dark\n"},
        PopOutCase{"NegativePointer", R"(["Auto|panel-spammer|0|0"])", -1280, -5,
                   "--child\nAuto|panel-spammer|-1280|-5|dark\n"},
        PopOutCase{"NotAPanelId", R"(["Auto|../../etc|0|0"])", 1, 2, ""},
        PopOutCase{"IdTooLong", R"(["Auto|panel-aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa|0|0"])", 1, 2, ""},
        PopOutCase{"TitleAlone", R"(["Auto"])", 1, 2, ""},
        PopOutCase{"Nothing", R"([])", 1, 2, ""}),
    CaseName());

TEST_F(PanelHost, AnEndedPanelIsRestoredAtOnePollAndLeavesNoZombie) {
    ASSERT_EQ(BindPopOutPanel(R"(["Keys|panel-keyspam|0|0"])"), "");
    const int pid = TablePid("panel-keyspam");
    ASSERT_GT(pid, 0);
    EXPECT_EQ(Restore(BindGetTrackerStatus()), "[]") << "a running panel is not restored";
    g_PanelHoverActive.store(true);
    EndChild(pid);
    ASSERT_TRUE(WaitUntil([&] { return EndedUncollected(pid); }));
    EXPECT_EQ(Restore(BindGetTrackerStatus()), R"(["panel-keyspam"])");
    EXPECT_EQ(ProcessState(pid), "") << "the poll collected the ended process";
    EXPECT_FALSE(g_PanelHoverActive.load()) << "an ended panel leaves no hover mark";
    EXPECT_EQ(TablePid("panel-keyspam"), 0);
    EXPECT_EQ(Restore(BindGetTrackerStatus()), "[]") << "restored once";
    EXPECT_NE(Slurp(GetTrackerStatusFilePath()).find("\"restore\":[]"), std::string::npos);
}

TEST_F(PanelHost, AWindowOfThreeDockedPanelsComesBackInOnePollInTableOrder) {
    ASSERT_EQ(BindPopOutPanel(R"(["Keys|panel-keyspam|0|0"])"), "");
    const int pid = TablePid("panel-keyspam");
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        g_ActiveChildProcesses["panel-tracker"] = pid;
        g_ActiveChildProcesses["panel-flick"] = pid;
    }
    {
        std::lock_guard<std::mutex> lock(g_TearOffLock);
        g_ReturnedPanels = {"panel-ui", "panel-profile"};
    }
    g_PanelHoverActive.store(true);
    EXPECT_EQ(Restore(BindGetTrackerStatus()), R"(["panel-ui","panel-profile"])") << "returned panels, in order";
    EXPECT_TRUE(g_PanelHoverActive.load()) << "nothing ended: the hover mark stays";
    EndChild(pid);
    ASSERT_TRUE(WaitUntil([&] { return EndedUncollected(pid); }));
    EXPECT_EQ(Restore(BindGetTrackerStatus()), R"(["panel-flick","panel-keyspam","panel-tracker"])");
    std::lock_guard<std::mutex> lock(g_ChildrenMutex);
    EXPECT_TRUE(g_ActiveChildProcesses.empty());
}

// Mended: the process an entry named before a second pop-out of the same panel is parked, not forgotten.
TEST_F(PanelHost, AnOverwrittenEntryLeavesNoZombie) {
    ASSERT_EQ(BindPopOutPanel(R"(["Keys|panel-keyspam|0|0"])"), "");
    const int first = TablePid("panel-keyspam");
    ASSERT_EQ(BindPopOutPanel(R"(["Keys|panel-keyspam|0|0"])"), "");
    const int second = TablePid("panel-keyspam");
    ASSERT_GT(first, 0);
    ASSERT_NE(first, second) << "the entry names the new process";
    {
        std::lock_guard<std::mutex> lock(g_TearOffLock);
        EXPECT_EQ(g_Unadopted, std::vector<int32_t>{first});
    }
    EndChild(first);
    ASSERT_TRUE(WaitUntil([&] { return EndedUncollected(first); }));
    EXPECT_EQ(Restore(BindGetTrackerStatus()), "[]") << "the panel itself still runs in the second process";
    EXPECT_EQ(ProcessState(first), "");
    std::lock_guard<std::mutex> lock(g_TearOffLock);
    EXPECT_TRUE(g_Unadopted.empty());
}

TEST_F(PanelHost, ReapingKeepsTheOrderOfTheRunningAndTakingEmptiesTheList) {
    ::setenv("BWC_SPAWN_EXIT", "1", 1);
    const int ends = OsSpawnChild("A|panel-ui|0|0|dark");
    ::unsetenv("BWC_SPAWN_EXIT");
    const int runs1 = OsSpawnChild("B|panel-ui|0|0|dark");
    const int runs2 = OsSpawnChild("C|panel-ui|0|0|dark");
    ASSERT_GT(ends, 0);
    ASSERT_TRUE(WaitUntil([&] { return EndedUncollected(ends); }));
    {
        std::lock_guard<std::mutex> lock(g_TearOffLock);
        g_Unadopted = {runs1, ends, runs2};
        g_ReturnedPanels = {"panel-ui"};
    }
    DesktopReapUnadoptedChildren();
    EXPECT_EQ(DesktopTakeReturnedPanels(), std::vector<std::string>{"panel-ui"});
    EXPECT_TRUE(DesktopTakeReturnedPanels().empty());
    std::lock_guard<std::mutex> lock(g_TearOffLock);
    EXPECT_EQ(g_Unadopted, (std::vector<int32_t>{runs1, runs2}));
    EXPECT_EQ(ProcessState(ends), "");
}

TEST_F(PanelHost, PanelSettingsAreWrittenWhenTheyChangeAndAtEveryPopOut) {
    const std::string path = GetPanelSettingsFilePath();
    BindGetTrackerStatus();
    fs::remove(path);
    BindGetTrackerStatus();
    EXPECT_FALSE(fs::exists(path)) << "unchanged settings are not written again by the poll";
    ASSERT_EQ(BindPopOutPanel(R"(["Keys|panel-keyspam|0|0"])"), "");
    EXPECT_TRUE(fs::exists(path)) << "a pop-out writes them regardless";
}

// The poll and the pop-outs on this thread (the GTK thread's part) while the themes watch signals every panel
// from its own thread and a tear-off hook takes g_TearOffLock before g_ChildrenMutex: ThreadSanitizer reports
// a lock-order inversion or a race on the table.
TEST_F(PanelHost, LockOrderHoldsAgainstTheThemesNoticeAndTheTearOffHooks) {
    std::atomic<bool> stop{false};
    std::thread watch([&] {
        while (!stop.load()) {
            NotifyChildWindowsThemesChanged();
            std::this_thread::sleep_for(1ms);
        }
    });
    std::thread hook([&] {
        while (!stop.load()) {
            std::lock_guard<std::mutex> tearOff(g_TearOffLock);
            std::lock_guard<std::mutex> children(g_ChildrenMutex);
            if (g_ArmedPid != 0 && !g_ActiveChildProcesses.empty()) g_ArmedPid = 0;
        }
    });
    for (int i = 0; i < 6; ++i) {
        const std::string id = i % 2 ? "panel-ui" : "panel-flick";
        EXPECT_EQ(BindPopOutPanel("[\"P|" + id + "|0|0\"]"), "");
        for (int j = 0; j < 5; ++j) BindGetTrackerStatus();
        if (i == 3) EndChild(TablePid("panel-ui"));
    }
    stop.store(true);
    watch.join();
    hook.join();
    ASSERT_TRUE(WaitUntil([&] {
        BindGetTrackerStatus();
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        return g_ActiveChildProcesses.size() == 2;
    }));
}

// ---- The spare panel process: started only once a tear-off may come, ended once none came for long.

namespace {

enum class Act { Hover, Poll, Press, ToolOn, ToolOff };

struct SpareStep {
    Act act;
    int64_t atMs;  // on the spare's clock, from the case's start
};

struct SpareCase {
    const char* name;
    std::vector<SpareStep> steps;
    size_t started;     // spare processes started in the case
    bool runningAtEnd;  // one is ready at the end (the others have ended)
};

constexpr int64_t kL = kSpareUnusedMs;

std::atomic<int64_t> g_SpareNow{0};

int32_t SparePid() {
    std::lock_guard<std::mutex> lock(g_TearOffLock);
    return g_SparePid;
}

}  // namespace

// The spare's times on a clock of the test's own.
class SpareClock : public PanelHost {
protected:
    void SetUp() override {
        PanelHost::SetUp();
        if (g_IsRecorder) return;
        // Each case starts long after the last one's times, so nothing it wanted is still wanted.
        static int64_t base = 0;
        base += 100 * kL;
        start_ = base;
        g_SpareNow.store(start_);
        DesktopSetSpareClock([] { return g_SpareNow.load(); });
    }
    void TearDown() override {
        if (g_IsRecorder) return;
        ::unsetenv("BWC_SPARE_ANSWER");
        // A case that stopped half-way leaves no press armed to hold the next case's spare back.
        DesktopDisarmTearOff();
        int32_t spare = 0;
        {
            std::lock_guard<std::mutex> lock(g_TearOffLock);
            spare = std::exchange(g_SparePid, 0);
        }
        if (spare > 0) {
            EndChild(spare);
            WaitUntil([&] { return OsChildHasExited(spare); });
        }
        DesktopSetSpareClock({});
        DesktopSetSpareHandLimit(0);
        PanelHost::TearDown();
    }
    int64_t start_ = 0;
};

class SpareLife : public SpareClock, public ::testing::WithParamInterface<SpareCase> {};

TEST_P(SpareLife, StartsAndEndsWithTheSignsOfATearOff) {
    const SpareCase& c = GetParam();
    std::vector<int32_t> seen;
    for (const SpareStep& step : c.steps) {
        g_SpareNow.store(start_ + step.atMs);
        switch (step.act) {
            case Act::Hover: DesktopExpectTearOff(); break;
            case Act::Poll: BindGetTrackerStatus(); break;
            case Act::Press:
                DesktopPrepareTearOff("Spammer|panel-spammer|100|20");
                DesktopDisarmTearOff();
                break;
            case Act::ToolOn: isAutoClicking.store(true); break;
            case Act::ToolOff: isAutoClicking.store(false); break;
        }
        const int32_t pid = SparePid();
        if (pid > 0 && std::find(seen.begin(), seen.end(), pid) == seen.end()) {
            seen.push_back(pid);
            EXPECT_EQ(RecordedArguments(pid), "--child\nPanel||||dark|spare\n") << "a spare: no panel, hidden";
        }
    }
    isAutoClicking.store(false);
    EXPECT_EQ(seen.size(), c.started) << "spare processes started";
    const int32_t ready = SparePid();
    EXPECT_EQ(ready != 0, c.runningAtEnd) << "a spare ready at the end";
    if (ready != 0) {
        EXPECT_FALSE(ProcessState(ready).empty()) << "the ready spare runs";
    }
    for (int32_t pid : seen) {
        if (pid == ready) continue;
        EXPECT_TRUE(WaitUntil([&] { return ProcessState(pid).empty() || ProcessState(pid) == "Z"; }))
            << "spare " << pid << " no longer wanted still runs";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpareLife,
    ::testing::Values(
        SpareCase{"PollsAloneStartNone", {{Act::Poll, 0}, {Act::Poll, 2500}, {Act::Poll, 60000}, {Act::Poll, kL + 1}},
                  0, false},
        SpareCase{"AHoverStartsOneAtOnce", {{Act::Hover, 0}}, 1, true},
        SpareCase{"MoreHoversAndPollsStartNoSecond",
                  {{Act::Hover, 0}, {Act::Hover, 10}, {Act::Poll, 3000}, {Act::Hover, kL - 1}}, 1, true},
        SpareCase{"KeptUntilJustBeforeTheLimit", {{Act::Hover, 0}, {Act::Poll, kL - 1}}, 1, true},
        SpareCase{"UnusedForTheLimitItEnds", {{Act::Hover, 0}, {Act::Poll, kL}}, 1, false},
        SpareCase{"EachHoverRenewsTheLimit", {{Act::Hover, 0}, {Act::Hover, kL - 1000}, {Act::Poll, kL + 1000}}, 1,
                  true},
        SpareCase{"RenewedThenUnusedItEnds", {{Act::Hover, 0}, {Act::Hover, kL - 1000}, {Act::Poll, 2 * kL - 1000}},
                  1, false},
        SpareCase{"AHoverAfterTheEndStartsAnother", {{Act::Hover, 0}, {Act::Poll, kL}, {Act::Hover, kL + 10}}, 2,
                  true},
        SpareCase{"NoneWhileAToolRuns", {{Act::ToolOn, 0}, {Act::Hover, 0}, {Act::Poll, 100}}, 0, false},
        SpareCase{"APollAfterTheToolStopsStartsIt",
                  {{Act::ToolOn, 0}, {Act::Hover, 0}, {Act::ToolOff, 50}, {Act::Poll, 100}}, 1, true},
        SpareCase{"ATearOffWithoutAHoverKeepsOneReadyAfterIt", {{Act::Press, 0}, {Act::Poll, 1500}}, 1, true},
        // The press hands the first spare over (here it does not listen, so it is ended and a process of the
        // press's own is armed, which the disarm ends); the next one starts at a later poll.
        SpareCase{"AHandedSpareIsReplacedAfterAPause",
                  {{Act::Hover, 0}, {Act::Press, 10}, {Act::Poll, 20}, {Act::Poll, 1600}}, 2, true},
        SpareCase{"ATearOffRenewsTheLimit",
                  {{Act::Hover, 0}, {Act::Press, kL - 1000}, {Act::Poll, kL + 600}, {Act::Poll, 2 * kL - 1100}}, 2,
                  true}),
    CaseName());

// ---------------------------------------------------------------- a press raced by a process of its own

namespace {

enum class Who { Spare, Fresh, Stranger };

// How the spare meets the hand-over: listening and never answering (busy), or answering it from its peer server.
enum class Hand { Silent, Loaded, Loading, Refused };

struct Claim {
    Who who;
    bool drawn;
    const char* want;  // the main window's answer
};

// Whether the spare clock is moved to the spare's lateness bound after the press (and the spare's step run there,
// as its timer does), and when: before the claims or after them.
enum class Late { Never, BeforeClaims, AfterClaims };

struct RaceCase {
    const char* name;
    Hand hand;
    Who armedAtPress;  // the process the press arms
    bool raced;        // a process of the press's own races the spare from the press on
    std::vector<Claim> claims;
    Who armedAtEnd;  // the armed process once the claims are made
    Late late = Late::Never;
    bool racedLate = false;  // a process of the press's own is started to race the spare once it is late
};

// The live (not ended) children of this process.
std::vector<int32_t> LiveChildren() {
    std::vector<int32_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = Slurp("/proc/" + name + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string state;
        int32_t parent = 0;
        fields >> state >> parent;
        if (parent == ::getpid() && state != "Z" && state != "X") out.push_back(std::stoi(name));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Waits until the live children are exactly `want`; false (with them in `seen`) when they never are.
bool ChildrenBecome(std::vector<int32_t> want, std::vector<int32_t>& seen) {
    std::sort(want.begin(), want.end());
    return WaitUntil([&] { return (seen = LiveChildren()) == want; });
}

std::string PidList(const std::vector<int32_t>& pids) {
    std::string out;
    for (int32_t pid : pids) out += (out.empty() ? "" : " ") + std::to_string(pid);
    return "[" + out + "]";
}

}  // namespace

namespace {

// A peer socket at a window process's place that takes connections and never answers: a spare listening but too
// busy to answer, as the main window sees it. Held by this process, so the peer check passes.
class SilentPeerSocket {
public:
    explicit SilentPeerSocket(int32_t pid) : path_(IpcPeerSocketPath(OsDataDir(), ::getuid(), pid)) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        if (path_.size() >= sizeof addr.sun_path) return;
        path_.copy(addr.sun_path, path_.size());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ >= 0 && (::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
                         ::listen(fd_, 8) != 0)) {
            ::close(std::exchange(fd_, -1));
        }
    }
    ~SilentPeerSocket() {
        if (fd_ < 0) return;
        ::close(fd_);
        ::unlink(path_.c_str());
    }
    SilentPeerSocket(const SilentPeerSocket&) = delete;
    SilentPeerSocket& operator=(const SilentPeerSocket&) = delete;
    bool Listening() const { return fd_ >= 0; }

private:
    std::string path_;
    int fd_ = -1;
};

}  // namespace

class TearOffRace : public SpareClock, public ::testing::WithParamInterface<RaceCase> {};

// A spare that answers the hand-over, loaded or still loading, takes the press alone: it started before the press,
// so a process the press started beside it would only share its CPU and show later than it; one still loading
// that has not claimed by kSpareLateMs after the press is raced from then on. One that listens but
// does not answer in time may have taken the panel, so it is raced by a process the press starts; the first to
// claim the window shows, the other is ended and refused. No process is left but the one shown, and none after
// the release.
TEST_P(TearOffRace, FirstClaimShowsAndTheOtherEnds) {
    const RaceCase& c = GetParam();
    const char* answers[] = {"", "1", "loading", "0"};
    if (c.hand != Hand::Silent) {
        ::setenv("BWC_SPARE_ANSWER", answers[static_cast<int>(c.hand)], 1);
        // A spare that answers is to be seen answering: on a loaded machine its answer may take longer than the
        // program's bound, and it would be raced as a silent one.
        DesktopSetSpareHandLimit(ScaledMs(20000));
    }
    DesktopExpectTearOff();
    const int32_t spare = SparePid();
    ASSERT_GT(spare, 0);
    std::optional<SilentPeerSocket> silent;
    if (c.hand == Hand::Silent) {
        silent.emplace(spare);
        ASSERT_TRUE(silent->Listening());
    } else {
        ASSERT_TRUE(WaitUntil([&] { return fs::exists(IpcPeerSocketPath(OsDataDir(), ::getuid(), spare)); }))
            << "the spare's peer server";
    }
    std::vector<int32_t> live;
    ASSERT_TRUE(ChildrenBecome({spare}, live)) << "before the press: " << PidList(live);
    DesktopPrepareTearOff("Spammer|panel-spammer|100|20");
    int32_t armed = 0, parked = 0;
    {
        std::lock_guard<std::mutex> lock(g_TearOffLock);
        armed = g_ArmedPid;
        if (!g_Unadopted.empty()) parked = g_Unadopted.back();  // a racer waits there until it wins
    }
    ASSERT_EQ(armed == spare, c.armedAtPress == Who::Spare) << "the armed process";
    const int32_t rival = armed == spare && parked != spare ? parked : 0;
    ASSERT_EQ(rival != 0, c.raced) << "a process of the press's own races the spare";
    const int32_t fresh = armed != spare ? armed : rival;
    const std::vector<int32_t> started = LiveChildren();
    EXPECT_EQ(std::count_if(started.begin(), started.end(), [&](int32_t pid) { return pid != spare; }),
              fresh != 0 ? 1 : 0)
        << "processes the press started: " << PidList(started) << " beside the spare " << spare;
    if (fresh != 0) {
        EXPECT_EQ(RecordedArguments(fresh).rfind("--child\nSpammer|panel-spammer|", 0), 0u) << "armed for the panel";
    }
    EXPECT_EQ(SparePid(), 0) << "no next spare while the press's window has yet to show";
    int32_t late = 0;
    // The spare's step (its timer's work) just before the bound and at it: a racer starts at the bound at the
    // earliest, and only for a spare that has yet to claim.
    const auto reachLateness = [&] {
        for (const int64_t at : {kSpareLateMs - 1, kSpareLateMs}) {
            g_SpareNow.store(start_ + at);
            DesktopKeepSpareReady();
            std::lock_guard<std::mutex> lock(g_TearOffLock);
            // A racer waits in the parked processes until it wins.
            for (int32_t pid : g_Unadopted) {
                if (pid != spare && pid != fresh) late = pid;
            }
            EXPECT_TRUE(at == kSpareLateMs || late == 0) << "a racer started " << kSpareLateMs - at << " ms early";
        }
        const std::vector<int32_t> now = LiveChildren();
        EXPECT_EQ(std::count_if(now.begin(), now.end(), [&](int32_t pid) { return pid != spare && pid != fresh; }),
                  late != 0 ? 1 : 0)
            << "processes started once the spare was late: " << PidList(now) << " beside the spare " << spare;
    };
    if (c.late == Late::BeforeClaims) reachLateness();
    if (late != 0) {
        EXPECT_EQ(RecordedArguments(late).rfind("--child\nSpammer|panel-spammer|", 0), 0u) << "armed for the panel";
    }
    const int32_t racer = fresh != 0 ? fresh : late;
    for (const Claim& claim : c.claims) {
        const int32_t pid = claim.who == Who::Spare ? spare : claim.who == Who::Fresh ? racer : ::getpid();
        EXPECT_EQ(DesktopClaimTearOff({"claimTearOff", std::to_string(pid), claim.drawn ? "1" : "0"}), claim.want)
            << "claim of " << (claim.who == Who::Spare ? "the spare" : claim.who == Who::Fresh ? "the fresh" : "a stranger");
    }
    if (c.late == Late::AfterClaims) reachLateness();
    EXPECT_EQ(late != 0, c.racedLate) << "a process of the press's own started once the spare was late";
    const int32_t winner = c.armedAtEnd == Who::Spare ? spare : racer;
    {
        std::lock_guard<std::mutex> lock(g_TearOffLock);
        EXPECT_EQ(g_ArmedPid, winner) << "the armed process";
    }
    // Until a racer claims, both run: the press has yet to show either.
    const bool racerClaimed =
        std::any_of(c.claims.begin(), c.claims.end(), [](const Claim& k) { return k.who != Who::Stranger; });
    const std::vector<int32_t> running =
        racerClaimed || racer == 0 ? std::vector<int32_t>{winner} : std::vector<int32_t>{spare, racer};
    EXPECT_TRUE(ChildrenBecome(running, live)) << "running once the claims are made: " << PidList(live);
    DesktopDisarmTearOff();
    EXPECT_TRUE(ChildrenBecome({}, live)) << "outlived the release: " << PidList(live);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TearOffRace,
    ::testing::Values(
        RaceCase{"TheFreshDrawnFirstWins", Hand::Silent, Who::Spare, true,
                 {{Who::Fresh, true, "1"}, {Who::Spare, true, "0"}}, Who::Fresh},
        RaceCase{"TheSpareDrawnFirstWins", Hand::Silent, Who::Spare, true,
                 {{Who::Spare, true, "1"}, {Who::Fresh, true, "0"}}, Who::Spare},
        // Each racer claims once it has drawn or its own wait for drawing is over, as a process alone would: the
        // first claim shows at once, whatever the rival may still draw, so a rival that stays silent or undrawn
        // never holds the press up.
        RaceCase{"AnUndrawnFreshShowsWhileTheSpareStaysSilent", Hand::Silent, Who::Spare, true,
                 {{Who::Fresh, false, "1"}, {Who::Spare, true, "0"}}, Who::Fresh},
        RaceCase{"AnUndrawnSpareShowsWhileTheFreshStillLoads", Hand::Silent, Who::Spare, true,
                 {{Who::Spare, false, "1"}, {Who::Fresh, true, "0"}}, Who::Spare},
        RaceCase{"AnUndrawnLoserAsksAgainAndIsRefused", Hand::Silent, Who::Spare, true,
                 {{Who::Fresh, false, "1"}, {Who::Spare, false, "0"}, {Who::Spare, true, "0"}}, Who::Fresh},
        RaceCase{"ALoserAsksAgainAndIsRefused", Hand::Silent, Who::Spare, true,
                 {{Who::Fresh, true, "1"}, {Who::Spare, true, "0"}, {Who::Spare, false, "0"}}, Who::Fresh},
        RaceCase{"AProcessInNoRaceMayShow", Hand::Silent, Who::Spare, true, {{Who::Stranger, false, "1"}},
                 Who::Spare},
        // A spare that answers is waited for, never raced: still loading, it is ahead of any process started now.
        RaceCase{"ASpareStillLoadingIsWaitedForAlone", Hand::Loading, Who::Spare, false,
                 {{Who::Spare, true, "1"}}, Who::Spare},
        RaceCase{"ASpareStillLoadingShowsUndrawnWhenItsWaitIsOver", Hand::Loading, Who::Spare, false,
                 {{Who::Spare, false, "1"}}, Who::Spare},
        // One that took the press while loading but has not shown by the time a cold start would have is hung or
        // starved: a process of the press's own is started then and raced as above.
        RaceCase{"ASpareStillLoadingThatNeverShowsIsRacedOnceLate", Hand::Loading, Who::Spare, false,
                 {{Who::Fresh, false, "1"}, {Who::Spare, true, "0"}}, Who::Fresh, Late::BeforeClaims, true},
        RaceCase{"ASpareStillLoadingThatIsLateMayStillWin", Hand::Loading, Who::Spare, false,
                 {{Who::Spare, true, "1"}, {Who::Fresh, true, "0"}}, Who::Spare, Late::BeforeClaims, true},
        RaceCase{"ALateSpareRacedButNotYetShownKeepsBothUntilAClaim", Hand::Loading, Who::Spare, false, {},
                 Who::Spare, Late::BeforeClaims, true},
        RaceCase{"ASpareStillLoadingThatShowsInTimeIsNeverRaced", Hand::Loading, Who::Spare, false,
                 {{Who::Spare, true, "1"}}, Who::Spare, Late::AfterClaims, false},
        RaceCase{"ALoadedSpareTakesThePressAlone", Hand::Loaded, Who::Spare, false, {{Who::Spare, true, "1"}},
                 Who::Spare},
        RaceCase{"ALoadedSpareIsNotRacedWhileItHasYetToClaim", Hand::Loaded, Who::Spare, false,
                 {{Who::Spare, true, "1"}}, Who::Spare, Late::BeforeClaims, false},
        // A spare that refuses the panel is ended and the press's own process shows alone.
        RaceCase{"ARefusingSpareIsEndedAndThePressRunsAlone", Hand::Refused, Who::Fresh, false,
                 {{Who::Fresh, false, "1"}}, Who::Fresh}),
    CaseName());

// A spare not listening yet (these recorded copies have no peer socket of their own) was handed nothing: the press
// does not race it, which would only share the machine between two loading pages, but ends it and shows its own
// process as any cold start.
TEST_F(SpareClock, ASpareNotListeningYetIsEndedAndThePressRunsAlone) {
    DesktopExpectTearOff();
    const int32_t spare = SparePid();
    ASSERT_GT(spare, 0);
    DesktopPrepareTearOff("Spammer|panel-spammer|100|20");
    int32_t armed = 0;
    {
        std::lock_guard<std::mutex> lock(g_TearOffLock);
        armed = g_ArmedPid;
    }
    ASSERT_GT(armed, 0);
    EXPECT_NE(armed, spare) << "the press's own process is armed";
    EXPECT_EQ(RecordedArguments(armed).rfind("--child\nSpammer|panel-spammer|", 0), 0u) << "armed for the panel";
    EXPECT_TRUE(WaitUntil([&] { return ProcessState(spare).empty() || ProcessState(spare) == "Z"; }))
        << "the spare that was handed nothing still runs";
    EXPECT_EQ(DesktopClaimTearOff({"claimTearOff", std::to_string(armed), "0"}), "1") << "the armed process shows";
    EXPECT_TRUE(!ProcessState(armed).empty() && ProcessState(armed) != "Z") << "the shown process was ended";
    DesktopDisarmTearOff();
    EXPECT_TRUE(WaitUntil([&] { return ProcessState(armed).empty() || ProcessState(armed) == "Z"; }))
        << "the armed process outlived the disarm";
}
