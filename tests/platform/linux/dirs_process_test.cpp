// Directories, executable identity and child processes. What a process computes once (the data and resource
// directories) is checked in fresh processes; children are real copies of this test executable.
#include <fcntl.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/fresh_process.h"
#include "harness/temp_root.h"
#include "platform/linux/linux_paths.h"
#include "platform/linux/os_platform.h"
#include "support/case_name.h"
#include "support/time_scale.h"

namespace fs = std::filesystem;
// Declared here so SpawnPlain can hand this process's whole environment to posix_spawn.
extern char** environ;

namespace {

// Keeps only lines that start with "R:" and contain '='; the key runs from after the prefix to the
// first '=', and the value is the rest. For example, "R:DATA=/t/a=b" gives key "DATA" and value
// "/t/a=b". Test-framework chatter on the same stream is skipped, and a repeated key keeps its
// last value.
std::map<std::string, std::string> ParseReport(const std::string& output) {
    std::map<std::string, std::string> values;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (line.rfind("R:", 0) == 0 && eq != std::string::npos) values[line.substr(2, eq - 2)] = line.substr(eq + 1);
    }
    return values;
}

// Returns the permission bits, including setuid, setgid and sticky, as 07777 keeps them. stat
// follows links, and a path it cannot stat gives 0, so a missing directory never equals 0700.
unsigned ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Throws a filesystem_error if the link cannot be read.
std::string SelfPath() { return fs::read_symlink("/proc/self/exe").string(); }

// Polls every 5 ms and gives up once the scaled deadline has passed. done is checked before the
// deadline, so a condition that already holds succeeds even with no time left.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto deadline = std::chrono::steady_clock::now() + ScaledLimit(timeout);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Works on a copy because posix_spawn needs mutable char* entries. argv[0] is also the path, and
// without the PATH-searching variant it must be absolute. Returns 0 when the spawn fails, which
// callers reject with ASSERT_GT.
pid_t SpawnPlain(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> copy(args);
    for (std::string& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return 0;
    return pid;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------
// Data directory and pending-open path

BWC_FRESH_TEST(DirsChild, Report) {
    // Each value is printed as "R:KEY=value" so ParseReport in the parent can pick it out.
    std::printf("R:DATA=%s\n", OsDataDir().c_str());
    std::printf("R:PENDING=%s\n", PendingOpenPath().c_str());
    std::printf("R:RESOURCE=%s\n", OsResourceDir().c_str());
    // With BWC_CHANGE_XDG set, the child moves XDG_DATA_HOME after its first lookups and reports
    // both values again. This lets the parent tell what was fixed at first use from what is looked
    // up each time.
    std::string change = EnvOr("BWC_CHANGE_XDG");
    if (!change.empty()) {
        ::setenv("XDG_DATA_HOME", change.c_str(), 1);
        std::printf("R:DATA2=%s\n", OsDataDir().c_str());
        std::printf("R:PENDING2=%s\n", PendingOpenPath().c_str());
    }
    // Makes sure the report lines have left this process's stdio buffer before the fresh process
    // goes on.
    std::fflush(stdout);
}

struct DirsCase {
    const char* name;
    // Only xdg and home may be null; data is always expanded, so every case must give it.
    const char* xdg;   // nullptr: unset; "@" prefix: relative to the temp root
    const char* home;  // nullptr: unset; "@" prefix: relative to the temp root
    const char* data;  // expected data directory; "@" prefix: relative to the temp root
};

class DataDirTest : public ::testing::TestWithParam<DirsCase> {};

// Turns "@xdg" under root "/t" into "/t/xdg" and returns any other string unchanged, including "".
// The argument must not be null: callers check xdg and home first.
std::string Expand(const char* v, const std::string& root) {
    return v[0] == '@' ? root + "/" + (v + 1) : std::string(v);
}

TEST_P(DataDirTest, FollowsTheEnvironment) {
    const DirsCase& c = GetParam();
    TempRoot root;
    EnvList env;
    std::vector<std::string> unset;
    // A null field unsets the variable in the child, which is not the same as setting it to an
    // empty string.
    if (c.xdg) env.push_back({"XDG_DATA_HOME", Expand(c.xdg, root.path)});
    else unset.push_back("XDG_DATA_HOME");
    if (c.home) env.push_back({"HOME", Expand(c.home, root.path)});
    else unset.push_back("HOME");
    std::string out;
    ASSERT_EQ(RunFresh("DirsChild.Report", env, unset, {}, &out), 0) << out;
    auto r = ParseReport(out);
    std::string data = Expand(c.data, root.path);
    EXPECT_EQ(r["DATA"], data);
    EXPECT_EQ(r["PENDING"], data + "/pending-open.txt");
    // The child must have created the data directory with owner-only access.
    EXPECT_EQ(ModeOf(data), 0700u);
    // The resource directory is expected to be the folder holding the running executable.
    EXPECT_EQ(r["RESOURCE"], fs::path(SelfPath()).parent_path().string());
}

// A relative XDG_DATA_HOME is ignored in favour of HOME/.local/share. An empty or unset HOME falls
// back to /tmp/.local/share.
INSTANTIATE_TEST_SUITE_P(
    Cases, DataDirTest,
    ::testing::Values(DirsCase{"absolute_xdg", "@xdg", "@home", "@xdg/Brindlewoxcast"},
                      DirsCase{"relative_xdg_ignored", "xdg/rel", "@home", "@home/.local/share/Brindlewoxcast"},
                      DirsCase{"xdg_unset", nullptr, "@home", "@home/.local/share/Brindlewoxcast"},
                      DirsCase{"home_empty", nullptr, "", "/tmp/.local/share/Brindlewoxcast"},
                      DirsCase{"both_unset", nullptr, nullptr, "/tmp/.local/share/Brindlewoxcast"}),
    CaseName());

TEST(DataDir, NarrowsAnExistingFolderButNotItsParents) {
    TempRoot root;
    std::string parent = root.path + "/xdg";
    std::string data = parent + "/Brindlewoxcast";
    // Both folders start at 0755. Only the data folder may be narrowed; its parent belongs to the
    // user.
    fs::create_directories(data);
    ::chmod(parent.c_str(), 0755);
    ::chmod(data.c_str(), 0755);
    std::string out;
    ASSERT_EQ(RunFresh("DirsChild.Report", {{"XDG_DATA_HOME", parent}}, {}, {}, &out), 0) << out;
    EXPECT_EQ(ModeOf(data), 0700u);
    EXPECT_EQ(ModeOf(parent), 0755u);
}

TEST(DataDir, IsFixedAtFirstUseWhileThePendingPathFollowsTheEnvironment) {
    TempRoot root;
    std::string out;
    // The child first sees root/a and then switches to root/b. DATA2 must still be under a, while
    // PENDING2 moves to b.
    ASSERT_EQ(RunFresh("DirsChild.Report", {{"XDG_DATA_HOME", root.path + "/a"}, {"BWC_CHANGE_XDG", root.path + "/b"}},
                       {}, {}, &out),
              0)
        << out;
    auto r = ParseReport(out);
    EXPECT_EQ(r["DATA2"], root.path + "/a/Brindlewoxcast");
    EXPECT_EQ(r["PENDING2"], root.path + "/b/Brindlewoxcast/pending-open.txt");
}

// ---------------------------------------------------------------------------------------------------------
// A folder under /tmp that someone else prepared is never taken for ours.

struct PrivateCase {
    const char* name;
    // The layout string chosen here is matched against each if branch below; needsRoot cases skip
    // unless running as root, because chown to another user needs privilege.
    const char* layout;  // how the temp root is prepared; see the test
    bool privateDir;
    bool needsRoot;
};

class DataDirPrivacyTest : public ::testing::TestWithParam<PrivateCase> {};

TEST_P(DataDirPrivacyTest, RefusesForeignOrLinkedFolders) {
    const PrivateCase& c = GetParam();
    if (c.needsRoot && ::geteuid() != 0) {
        GTEST_SKIP() << "needs root to give a folder to another user";
    }
    TempRoot root;
    std::string share = root.path + "/share";
    std::string dir = share + "/Brindlewoxcast";
    std::string layout = c.layout;
    // The layouts cover a data folder that is a plain directory, not yet created, reached through
    // a linked "share", itself a link, a regular file, or owned by "nobody" at the leaf or at
    // "share".
    if (layout == "own") {
        fs::create_directories(dir);
    } else if (layout == "missing") {
        // nothing: the chain would be created by us
    } else if (layout == "linked_component") {
        fs::create_directories(root.path + "/elsewhere/Brindlewoxcast");
        fs::create_directory_symlink(root.path + "/elsewhere", share);
    } else if (layout == "linked_leaf") {
        fs::create_directories(share);
        fs::create_directories(root.path + "/elsewhere");
        fs::create_directory_symlink(root.path + "/elsewhere", dir);
    } else if (layout == "file_leaf") {
        fs::create_directories(share);
        std::ofstream(dir) << "x";
    } else if (layout == "foreign_component" || layout == "foreign_leaf") {
        fs::create_directories(dir);
        // The test fails rather than skips when the system has no "nobody" user.
        struct passwd* nobody = ::getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        std::string target = layout == "foreign_leaf" ? dir : share;
        ASSERT_EQ(::chown(target.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    EXPECT_EQ(LinuxDataDirIsPrivate(dir), c.privateDir);
}

INSTANTIATE_TEST_SUITE_P(Cases, DataDirPrivacyTest,
                         ::testing::Values(PrivateCase{"own_folders", "own", true, false},
                                           PrivateCase{"not_created_yet", "missing", true, false},
                                           PrivateCase{"symlink_between", "linked_component", false, false},
                                           PrivateCase{"symlink_as_data_folder", "linked_leaf", false, false},
                                           PrivateCase{"file_as_data_folder", "file_leaf", false, false},
                                           PrivateCase{"folder_between_of_another_user", "foreign_component", false,
                                                       true},
                                           PrivateCase{"data_folder_of_another_user", "foreign_leaf", false, true}),
                         CaseName());

TEST(DataDirPrivacy, FoldersOutsideTmpAreNotJudged) {
    TempRoot root;
    // The home folder is the user's business; only the shared /tmp fallback is checked.
    EXPECT_TRUE(LinuxDataDirIsPrivate(fs::current_path().string() + "/no/such/folder"));
    // "/tmpfoo" only shares a text prefix with "/tmp" and is not inside it, so it counts as
    // outside and is not judged.
    EXPECT_TRUE(LinuxDataDirIsPrivate("/tmpfoo/x"));
}

// ---------------------------------------------------------------------------------------------------------
// Executable links

struct ExeCase {
    const char* name;
    const char* target;  // nullptr: no link at all
    const char* expected;
};

class ExeOfTest : public ::testing::TestWithParam<ExeCase> {};

// LinuxExeOf reads the link and removes a trailing " (deleted)" only when a path stands before it.
// A missing link gives an empty string.
TEST_P(ExeOfTest, DropsTheDeletedEnding) {
    const ExeCase& c = GetParam();
    TempRoot root;
    std::string link = root.path + "/exe";
    if (c.target) {
        ASSERT_EQ(::symlink(c.target, link.c_str()), 0);
    }
    EXPECT_EQ(LinuxExeOf(link), c.expected);
}

// " (deleted)" on its own is kept whole, and the marker in the middle of a path is not touched.
INSTANTIATE_TEST_SUITE_P(Cases, ExeOfTest,
                         ::testing::Values(ExeCase{"plain", "/opt/bwc/prog", "/opt/bwc/prog"},
                                           ExeCase{"replaced_while_running", "/opt/bwc/prog (deleted)", "/opt/bwc/prog"},
                                           ExeCase{"only_the_ending", " (deleted)", " (deleted)"},
                                           ExeCase{"ending_not_at_end", "/opt/x (deleted)/prog", "/opt/x (deleted)/prog"},
                                           ExeCase{"no_link", nullptr, ""}),
                         CaseName());

TEST(SelfExe, NamesThisExecutable) { EXPECT_EQ(LinuxSelfExe(), SelfPath()); }

// ---------------------------------------------------------------------------------------------------------
// Child processes: copies of this test executable. A child runs one of these bodies, chosen through
// GTEST_FILTER in the environment it inherits (the copies get only the arguments the program gives them).

namespace {

void WriteArgsAndStartupId(const std::string& file) {
    std::ofstream out(file);
    std::string cmdline = ReadFile("/proc/self/cmdline");
    size_t start = 0;
    while (start < cmdline.size()) {
        size_t end = cmdline.find('\0', start);
        out << "ARG:" << cmdline.substr(start, end - start) << "\n";
        start = end + 1;
    }
    const char* id = std::getenv("DESKTOP_STARTUP_ID");
    out << "STARTUP:" << (id ? id : "<none>") << "\n";
}

// Set only from the SIGUSR2 handler and read by the waiting loop, hence volatile sig_atomic_t.
volatile sig_atomic_t g_GotUsr2 = 0;

}  // namespace

BWC_FRESH_TEST(ProcessChild, Echo) { WriteArgsAndStartupId(EnvOr("BWC_ECHO_FILE")); }

// Waits to be signalled: SIGUSR2 ends it with status 0, SIGTERM by its default action.
BWC_FRESH_TEST(ProcessChild, WaitForSignal) {
    struct sigaction sa {};
    // Only SIGUSR2 gets a handler; SIGTERM keeps its default action and ends the child.
    sa.sa_handler = [](int) { g_GotUsr2 = 1; };
    ::sigaction(SIGUSR2, &sa, nullptr);
    // The marker file is written after the handler is installed. A parent that waits for it knows
    // SIGUSR2 will no longer kill this child.
    if (std::string marker = EnvOr("BWC_ECHO_FILE"); !marker.empty()) std::ofstream(marker) << "waiting";
    std::printf("WAITING\n");
    std::fflush(stdout);
    // Sleeps in 10 ms steps for about 60 s, scaled, and stops early once SIGUSR2 has arrived.
    for (int i = 0; i < ScaledMs(60000) / 10 && !g_GotUsr2; ++i) ::usleep(10000);
    // Exits with 3 when no SIGUSR2 came. _Exit skips atexit handlers and stdio flushing, which is
    // why WAITING was flushed by hand.
    std::_Exit(g_GotUsr2 ? 0 : 3);
}

BWC_FRESH_TEST(ProcessChild, IsThisApp) {
    // A missing or non-numeric BWC_TARGET_PID becomes 0.
    int pid = std::atoi(EnvOr("BWC_TARGET_PID", "0").c_str());
    std::printf("R:THISAPP=%d\n", OsProcessIsThisApp(pid) ? 1 : 0);
    std::fflush(stdout);
}

// The spawned copy inherits these variables: GTEST_FILTER picks which ProcessChild body it runs.
// Callers keep an instance alive only around the spawn call, so later tests in this process see
// none of it. The destructor also clears DESKTOP_STARTUP_ID, which SpawnTest sets by hand.
class ChildEnv {
public:
    ChildEnv(const char* filter, const std::string& echoFile) {
        ::setenv("GTEST_FILTER", filter, 1);
        ::setenv("BWC_FRESH_PROCESS", "1", 1);
        ::setenv("BWC_ECHO_FILE", echoFile.c_str(), 1);
    }
    ~ChildEnv() {
        ::unsetenv("GTEST_FILTER");
        ::unsetenv("BWC_FRESH_PROCESS");
        ::unsetenv("BWC_ECHO_FILE");
        ::unsetenv("DESKTOP_STARTUP_ID");
    }
};

// Blocks until the child ends. A signal death is reported as 128 plus the signal, so SIGTERM gives
// 143. The result is -1 when waitpid fails, for example for a pid that is not our child or was
// already reaped.
int WaitExit(int pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// timeline chooses OsSpawnTimelineEditor(timelinePid) over OsSpawnChild(arg); expectedArgs lists
// the arguments after argv[0].
struct SpawnCase {
    const char* name;
    bool timeline;
    const char* arg;
    int timelinePid;
    std::vector<std::string> expectedArgs;
};

class SpawnTest : public ::testing::TestWithParam<SpawnCase> {};

TEST_P(SpawnTest, StartsACopyWithExactlyTheGivenArguments) {
    const SpawnCase& c = GetParam();
    TempRoot root;
    std::string echo = root.path + "/echo.txt";
    ChildEnv childEnv("ProcessChild.Echo", echo);
    // Inherited from whoever started us: a copy must never reuse it (no X window here, so none is added).
    ::setenv("DESKTOP_STARTUP_ID", "inherited-id_TIME1", 1);
    int pid = c.timeline ? OsSpawnTimelineEditor(c.timelinePid) : OsSpawnChild(c.arg);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(WaitExit(pid), 0);
    std::string text = ReadFile(echo);
    // The copy's argv[0] must be this executable's own path, followed by exactly the expected
    // arguments in order.
    std::string expected = "ARG:" + SelfPath() + "\n";
    for (const std::string& a : c.expectedArgs) expected += "ARG:" + a + "\n";
    expected += "STARTUP:<none>\n";
    EXPECT_EQ(text, expected);
}

// Shell characters arrive verbatim, so no shell takes part. An empty argument is kept as an
// argument, and a negative pid is passed as its decimal text "-5".
INSTANTIATE_TEST_SUITE_P(
    Cases, SpawnTest,
    ::testing::Values(SpawnCase{"panel", false, "panel-profile", 0, {"--child", "panel-profile"}},
                      SpawnCase{"blanks_and_shell_characters", false, "a b;$HOME 'q\" `x` *", 0,
                                {"--child", "a b;$HOME 'q\" `x` *"}},
                      SpawnCase{"empty_panel", false, "", 0, {"--child", ""}},
                      SpawnCase{"timeline", true, "", 4321, {"--timeline", "4321"}},
                      SpawnCase{"timeline_negative", true, "", -5, {"--timeline", "-5"}}),
    CaseName());

TEST(ChildProcess, HasExitedOnlyAfterItEndedAndStaysSo) {
    TempRoot root;
    int pid = 0;
    {
        // The scope ends right after the spawn, so the filter does not leak into this process's
        // later children.
        ChildEnv childEnv("ProcessChild.WaitForSignal", root.path + "/unused");
        pid = OsSpawnChild("x");
    }
    ASSERT_GT(pid, 0);
    EXPECT_FALSE(OsChildHasExited(pid));
    OsSignalChild(pid, SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return OsChildHasExited(pid); }));
    // Asked again after the end has been collected, the answer stays true.
    EXPECT_TRUE(OsChildHasExited(pid));
    EXPECT_TRUE(OsChildHasExited(static_cast<int>(::getppid())));  // never our child
}

// A copy whose parent ended (its main process was killed) is no child of ours until it is adopted; then it is
// followed and signalled like one. Only a running copy of this program is taken.
TEST(ChildProcess, AnOrphanedCopyIsFollowedAndSignalledOnceAdopted) {
    TempRoot root;
    const std::string ready = root.path + "/ready";
    // The pipe carries the copy's pid from the middle process, which alone knows it.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    const pid_t middle = ::fork();
    if (middle == 0) {
        ChildEnv childEnv("ProcessChild.WaitForSignal", ready);
        // _exit, not exit, so the forked test process runs no test-framework or atexit teardown.
        const int copy = OsSpawnChild("x");
        (void)!::write(pipeFds[1], &copy, sizeof copy);
        ::_exit(0);  // the copy's parent ends: it is left to init
    }
    int orphan = 0;
    ASSERT_EQ(::read(pipeFds[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    // Reaping the middle process leaves the copy without its parent.
    ASSERT_EQ(WaitExit(middle), 0);
    ASSERT_GT(orphan, 0);
    // Waiting for the marker makes sure the copy's SIGUSR2 handler is in place before anything
    // signals it.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(ready); }));
    EXPECT_TRUE(OsChildHasExited(orphan)) << "not adopted: no child of ours";

    // /bin/sleep is a live process that is not a copy of this executable. Adoption must refuse it,
    // as well as this process, pid 0, and a reaped pid.
    pid_t sleeper = SpawnPlain({"/bin/sleep", "30"});
    EXPECT_FALSE(OsAdoptProcess(static_cast<int>(sleeper))) << "another program";
    EXPECT_FALSE(OsAdoptProcess(static_cast<int>(::getpid())));
    EXPECT_FALSE(OsAdoptProcess(0));
    ::kill(sleeper, SIGKILL);
    WaitExit(static_cast<int>(sleeper));
    EXPECT_FALSE(OsAdoptProcess(static_cast<int>(sleeper))) << "a process that has ended";

    ASSERT_TRUE(OsAdoptProcess(orphan));
    EXPECT_TRUE(OsAdoptProcess(orphan)) << "adopting twice changes nothing";
    EXPECT_FALSE(OsChildHasExited(orphan)) << "adopted and running";
    OsSignalChild(orphan, SIGTERM);
    EXPECT_TRUE(WaitUntil([&] { return OsChildHasExited(orphan); }));
    // The copy is not our child, so its end is observed through polling.
    EXPECT_TRUE(WaitUntil([&] { return !OsProcessIsThisApp(orphan); })) << "the adopted copy has ended";
}

namespace {

// The iterator's own descriptor is counted every time, so two counts still compare fairly.
size_t OpenFdCount() {
    return static_cast<size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The state letter sits two characters after the last ')', since the command name may itself hold
// ')' or spaces. "12 (a) b) Z 1" gives 'Z'. A reaped pid has no stat file and gives '\0'.
char ProcessState(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '\0' : text[close + 2];
}

}  // namespace

// The end of a child is told from the main loop once, and the child is left for OsChildHasExited to collect; a
// watch removed before the end tells nothing and keeps no handle open.
TEST(ChildProcess, AnEndWatchTellsTheEndOnceAndLeavesTheChildToBeCollected) {
    struct Case {
        const char* name;
        bool unwatchFirst;
    };
    for (const Case& c : {Case{"watched_to_the_end", false}, Case{"unwatched_before_the_end", true}}) {
        SCOPED_TRACE(c.name);
        TempRoot root;
        int pid = 0;
        {
            ChildEnv childEnv("ProcessChild.WaitForSignal", root.path + "/unused");
            pid = OsSpawnChild("x");
        }
        ASSERT_GT(pid, 0);
        // Created before the count so that the context's own descriptor is not taken for a leaked
        // watch handle.
        g_main_context_default();  // its wake-up handle is opened once, on first use
        const size_t fdsBefore = OpenFdCount();
        int told = 0;
        // A return of 0 means no watch was made.
        const unsigned watch = OsWatchProcessEnd(pid, [&] { ++told; });
        ASSERT_NE(watch, 0u);
        // Runs every pending event without blocking; while the child lives, the callback must not
        // fire.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        EXPECT_EQ(told, 0) << "running";
        if (c.unwatchFirst) OsUnwatchProcessEnd(watch);
        ::kill(pid, SIGKILL);
        // Killed but not yet reaped: a zombie, which is what the watch should notice.
        ASSERT_TRUE(WaitUntil([&] { return ProcessState(pid) == 'Z'; }));
        if (!c.unwatchFirst) {
            EXPECT_TRUE(WaitUntil([&] {
                g_main_context_iteration(nullptr, FALSE);
                return told > 0;
            }));
        }
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        EXPECT_EQ(told, c.unwatchFirst ? 0 : 1);
        EXPECT_EQ(OpenFdCount(), fdsBefore) << "the handle is closed";
        // Still a zombie after the watch fired or was removed, so the watch did not reap the
        // child.
        EXPECT_EQ(ProcessState(pid), 'Z') << "the watch collects nothing";
        // OsChildHasExited collects the zombie, after which /proc has no entry for it.
        EXPECT_TRUE(OsChildHasExited(pid));
        EXPECT_EQ(ProcessState(pid), '\0');
        EXPECT_EQ(OsWatchProcessEnd(pid, [&] { ++told; }), 0u) << "a collected child has no handle";
    }
}

TEST(ChildProcess, SignalToPidZeroOrBelowDoesNothing) {
    // kill(0, ...) would signal our whole process group, kill(-1, ...) every process we may signal.
    struct sigaction sa {}, old {};
    // Static so that the captureless lambda, usable as a plain handler, can reach it.
    static volatile sig_atomic_t got = 0;
    sa.sa_handler = [](int) { got = 1; };
    ::sigaction(SIGUSR1, &sa, &old);
    OsSignalChild(0, SIGUSR1);
    OsSignalChild(-1, SIGUSR1);
    ::usleep(50000);
    ::sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(got, 0);
}

// ---------------------------------------------------------------------------------------------------------
// Which processes count as this program

TEST(ProcessIsThisApp, TellsCopiesFromOtherProcesses) {
    TempRoot root;
    int copy = 0;
    std::string ready = root.path + "/ready";
    {
        ChildEnv childEnv("ProcessChild.WaitForSignal", ready);
        copy = OsSpawnChild("x");
    }
    // Signalling before the marker exists could kill the copy before its handler is installed.
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(ready); }));
    pid_t sleeper = SpawnPlain({"/bin/sleep", "30"});
    ASSERT_GT(copy, 0);
    ASSERT_GT(sleeper, 0);
    EXPECT_TRUE(OsProcessIsThisApp(copy));
    EXPECT_TRUE(OsProcessIsThisApp(static_cast<int>(::getpid())));
    EXPECT_FALSE(OsProcessIsThisApp(static_cast<int>(sleeper)));
    EXPECT_FALSE(OsProcessIsThisApp(0));
    EXPECT_FALSE(OsProcessIsThisApp(-1));

    // A SIGUSR2 to another program would end it (the default action); only the copy is woken.
    OsActivateProcess(static_cast<int>(sleeper));
    OsActivateProcess(copy);
    // Exit status 0 shows the copy received SIGUSR2.
    EXPECT_EQ(WaitExit(copy), 0);
    ::usleep(100000);
    int status = 0;
    // WNOHANG returns 0 while the sleeper still runs; a pid here would mean OsActivateProcess
    // signalled it.
    EXPECT_EQ(::waitpid(sleeper, &status, WNOHANG), 0) << "the other program must still run";
    ::kill(sleeper, SIGKILL);
    WaitExit(static_cast<int>(sleeper));

    // Ended and reaped: no longer a process at all.
    EXPECT_FALSE(OsProcessIsThisApp(copy));
}

TEST(ProcessIsThisApp, ACopyStartedBeforeAnUpdateReplacedTheFileStillCounts) {
    TempRoot root;
    std::string exe = root.path + "/bwc-copy";
    // The child runs from its own copy of the executable so that the file can be replaced while it
    // runs.
    fs::copy_file(SelfPath(), exe);
    ::chmod(exe.c_str(), 0755);
    FreshProcess old("ProcessChild.WaitForSignal", {}, {}, {}, exe);
    // WAITING is printed only after the SIGUSR2 handler is installed.
    ASSERT_TRUE(old.WaitForLine("WAITING")) << old.Output();
    // The update: a new file under the same name; the running copy's link now ends in " (deleted)".
    fs::remove(exe);
    fs::copy_file(SelfPath(), exe);
    ::chmod(exe.c_str(), 0755);
    ASSERT_EQ(fs::read_symlink("/proc/" + std::to_string(old.Pid()) + "/exe").string(), exe + " (deleted)");
    std::string out;
    // The checker runs from the new file and is asked about the old process; "1" means the deleted
    // marker was ignored in the comparison.
    FreshProcess checker("ProcessChild.IsThisApp", {{"BWC_TARGET_PID", std::to_string(old.Pid())}}, {}, {}, exe);
    ASSERT_EQ(checker.Wait(), 0) << checker.Output();
    EXPECT_EQ(ParseReport(checker.Output())["THISAPP"], "1");
}
