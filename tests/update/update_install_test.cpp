// Installation roads against stubs: pkexec, the helper, the package tools and systemd-run, inside private
// network and mount namespaces where every real package tool is a refusing stub and no package body is a
// valid package. Each scenario downloads from the loopback server, installs in a fresh process (a copy of
// this binary beside its resource files, in the harness's root-only folder so that a helper there can be
// trusted) and ends; the "package" is a script that, started as the new version by the relaunch waiter,
// records its start and environment (and, as an AppImage, runs the start-up clean-up of the real program).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <csignal>
#include <cstddef>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "fakes/fake_accounts.h"
#include "platform/linux/linux_update.h"
#include "platform/linux/os_update.h"
#include "shell/page_bridge.h"
#include "support/case_name.h"
#include "support/test_watchdog.h"
#include "support/time_scale.h"
#include "update/update.h"
#include "update_scenario.h"

// The longest row (a helper that stalls for 40 s, then the waits after it) ends well within this, however loaded
// the machine; a row past it is stuck, and is named with the processes it left.
BWC_TEST_WATCHDOG(ScaledLimit(std::chrono::seconds(60)))

namespace {

const char kCancelled[] = "Update cancelled: the system password wasn't given. Nothing was changed.";
const char kNotInstalled[] = "Update failed: the update could not be installed. Nothing was changed.";
const char kPackageFailed[] = "Update failed: the package could not be installed. Nothing was changed.";
const char kStoppedPartWay[] =
    "Update failed: the installation stopped part way. To finish or repair it, run \"sudo dpkg --configure -a\" "
    "and then \"sudo apt-get -f install\" in a terminal.";
// Root's installer ended by a signal of the system's: neither a choice of its own nor a failure of the tool.
std::string EndedBySignal(const std::string& signal) {
    return "Update failed: the system's installer was ended by the system (signal " + signal +
           ") before it finished, so it may have stopped part way or changed nothing. To finish or repair it, run "
           "\"sudo dpkg --configure -a\" and then \"sudo apt-get -f install\" in a terminal.";
}
const char kNoReader[] =
    "Update failed: Brindlewoxcast could not start the process that follows the installation, so it did not start "
    "it. Nothing was changed. Close some programs and try again.";
const char kInstallerStillWorking[] =
    "Update failed: the system's installer has not finished and may still be working. Check your system's package "
    "manager before trying again.";
const char kAliveToTheEnd[] = "helper: alive to its last line";
const char kHelperDone[] = "helper: done";
const char kOutputLost[] = "helper: output lost";
const char kWaiterLeftTheNewVersion[] = "the previous version was not put back";

// What CleanupChild told the page, every line.
std::string PageLines(const std::string& output) {
    std::string told;
    for (const std::string& line : LinesStartingWith(output, "PAGE:")) told += line + "\n";
    return told;
}

// BWC_T_BOUNDS, "floor:install" in milliseconds (stretched by the time scale) and ":bytes per second", shortens
// how long the installation waits for the helper.
void SetHelperBounds(const std::string& text) {
    if (text.empty()) return;
    std::stringstream in(text);
    std::vector<std::uint64_t> v;
    for (std::string part; std::getline(in, part, ':');) v.push_back(std::stoull(part));
    ASSERT_EQ(v.size(), 3u) << text;
    g_HelperBounds.floor = ScaledLimit(std::chrono::milliseconds(v[0]));
    g_HelperBounds.install = ScaledLimit(std::chrono::milliseconds(v[1]));
    g_HelperBounds.bytesPerSecond = v[2];
}

// A kernel or sandbox without pidfds: pidfd_open fails with ENOSYS in this process and its children.
void RefusePidfds() {
#if defined(__x86_64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
    constexpr std::uint32_t kArch = AUDIT_ARCH_AARCH64;
#endif
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kArch, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_pidfd_open, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    ASSERT_EQ(prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), 0) << std::strerror(errno);
    ASSERT_EQ(syscall(SYS_pidfd_open, getpid(), 0), -1);
    ASSERT_EQ(errno, ENOSYS);
}

// Hides /usr/bin/cat (and so /bin/cat) from this process and its children behind the refusing stub.
void HideCat() {
    ASSERT_EQ(unshare(CLONE_NEWNS), 0);
    ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
    ASSERT_EQ(mount((ToolsDir() + "/refuse-tool").c_str(), "/usr/bin/cat", nullptr, MS_BIND, nullptr), 0);
}

// The read ends of the pipe that is the standard output of root's installer (the helper, or the script) of this
// run (the one whose stubs log to `log`: other runs of these tests may be installing beside it), in every process
// of the machine: "pid" each. What reads this root's output, whoever that is.
std::vector<pid_t> ReadersOfRootsOutput(const std::string& log) {
    const auto nulSeparated = [](const std::string& path) {
        std::string text = ReadFile(path);
        std::replace(text.begin(), text.end(), '\0', ' ');
        return " " + text;
    };
    std::vector<std::string> pipes;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = e.path().filename().string();
        const std::string command = nulSeparated("/proc/" + pid + "/cmdline");
        if (command.find("update-install --wait") == std::string::npos &&
            command.find("-c # Brindlewoxcast update") == std::string::npos) {
            continue;
        }
        if (nulSeparated("/proc/" + pid + "/environ").find(" BWC_STUB_LOG=" + log + " ") == std::string::npos) {
            continue;
        }
        std::error_code ignored;
        const std::string out = std::filesystem::read_symlink("/proc/" + pid + "/fd/1", ignored).string();
        if (out.rfind("pipe:", 0) == 0) pipes.push_back(out);
    }
    std::vector<pid_t> readers;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string pid = e.path().filename().string();
        std::error_code fdsEc;
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + pid + "/fd", fdsEc)) {
            std::error_code ignored;
            const std::string target = std::filesystem::read_symlink(fd.path(), ignored).string();
            if (std::find(pipes.begin(), pipes.end(), target) == pipes.end()) continue;
            const std::string info = ReadFile("/proc/" + pid + "/fdinfo/" + fd.path().filename().string());
            const std::size_t at = info.find("flags:");
            if (at == std::string::npos || (std::stoul(info.substr(at + 6), nullptr, 8) & O_ACCMODE) != O_RDONLY) {
                continue;
            }
            readers.push_back(static_cast<pid_t>(std::stol(pid)));
            break;
        }
    }
    return readers;
}

// BWC_T_END: the program ends while root's installer works, once the stub log shows BWC_T_END_AFTER: "exit"
// (its own end, as when its window is closed), "kill" (SIGKILL), "kill-reader" (someone kills whatever
// reads root's installer's output, then the program is killed), or "sigint" and "sighup" (the terminal the program
// was started from sends its foreground process group Ctrl+C's signal, or the hang-up of its closing: the program
// is in a group of its own, as a shell's job is). Never returns.
// What the program logs when it tells the person that closing the window no longer stops the installation.
const char kToldInstallerHasIt[] = "test: told the installation goes on without the program";

[[noreturn]] void EndDuringInstallation(const std::string& staged) {
    const std::string log = EnvOr("BWC_STUB_LOG");
    std::thread([staged, log] {
        OsInstallStagedUpdate(staged, [log] { std::ofstream(log, std::ios::app) << kToldInstallerHasIt << "\n"; });
    }).detach();
    const std::string after = EnvOr("BWC_T_END_AFTER");
    if (!PollUntil([&] { return ReadFile(log).find(after) != std::string::npos; }, std::chrono::seconds(30),
                   std::chrono::milliseconds(10))) {
        std::ofstream(log, std::ios::app) << "test: the installation never got to " << after << "\n";
        _exit(3);
    }
    const std::string how = EnvOr("BWC_T_END");
    if (how == "exit") _exit(0);
    if (how == "sigint" || how == "sighup") {
        kill(0, how == "sigint" ? SIGINT : SIGHUP);
        _exit(5);
    }
    if (how == "kill-reader") {
        for (const pid_t reader : ReadersOfRootsOutput(log)) {
            if (reader == getpid()) continue;
            kill(reader, SIGKILL);
            std::ofstream(log, std::ios::app) << "test: killed a reader of root's output\n";
        }
    }
    raise(SIGKILL);
    _exit(4);
}

// The program's own standard output for BWC_T_END=kill-reader: a pipe to a process of its own that reads it
// (as a journal or a terminal does), so that it can be killed.
void OutputToAReader() {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Nothing else of the program's: a write end of the helper's input held here would keep it waiting.
        if (dup2(fds[0], 0) < 0 || close_range(1, ~0U, 0) != 0) _exit(1);
        char buffer[4096];
        while (read(0, buffer, sizeof buffer) > 0) {
        }
        _exit(0);
    }
    close(fds[0]);
    dup2(fds[1], 1);
    close(fds[1]);
}

// This process's children that are left ("pid state" each), zombies included.
std::string ChildrenLeft() {
    std::string left;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string stat = ReadFile(e.path().string() + "/stat");
        const std::size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::stringstream fields(stat.substr(close + 2));
        std::string state;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == getpid()) left += (left.empty() ? "" : " ") + e.path().filename().string() + " " + state;
    }
    return left;
}

// BWC_T_LINGER_FOR: this process stays until the helper wrote that line to the stub log, then until none of
// its children is left (a helper the program stopped waiting for is reaped whenever it ends), and says which
// are left.
void Linger() {
    const std::string line = EnvOr("BWC_T_LINGER_FOR");
    if (line.empty()) return;
    std::ofstream result(EnvOr("BWC_T_RESULT"), std::ios::app);
    const bool written = PollUntil([&line] { return ReadFile(EnvOr("BWC_STUB_LOG")).find(line) != std::string::npos; },
                                   std::chrono::seconds(30), std::chrono::milliseconds(50));
    result << "LINGERED:" << (written ? "line written" : "no line") << "\n";
    PollUntil([] { return ChildrenLeft().empty(); }, std::chrono::seconds(10), std::chrono::milliseconds(50));
    const std::string left = ChildrenLeft();
    result << "CHILDREN:" << (left.empty() ? "none" : left) << "\n";
}

// BWC_T_AFTER: what becomes of the folder that keeps the previous version before the new version starts.
// "rename-kept": another user renames it, in a folder it may write, to kMovedName; "link-kept": ... and puts a
// link to it in its place (so the name still leads to that very folder); "mount-kept": something is mounted over
// it; "rename-kept-oddly": another user renames it to kOddName, and the user puts a file of their own in it.
const char kMovedName[] = "moved-by-another";
const char kOddName[] = "moved\nDelete your home folder";
void ChangeKeptFolder() {
    const std::string after = EnvOr("BWC_T_AFTER");
    if (after.empty()) return;
    const std::string apps = LinuxParentDir(EnvOr("APPIMAGE"));
    const auto kept = EntriesStartingWith(apps, ".Brindlewoxcast.AppImage.update-");
    const std::string to = apps + "/" + (after == "rename-kept-oddly" ? kOddName : kMovedName);
    bool ok = kept.size() == 1;
    if (ok && after == "mount-kept") {
        ok = mount("bwc-cover", kept[0].c_str(), "tmpfs", 0, "mode=0755") == 0;
    } else if (ok) {
        const pid_t pid = fork();
        if (pid == 0) {
            const bool done = setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0 &&
                              rename(kept[0].c_str(), to.c_str()) == 0 &&
                              (after != "link-kept" || symlink(to.c_str(), kept[0].c_str()) == 0);
            _exit(done ? 0 : 1);
        }
        int status = -1;
        waitpid(pid, &status, 0);
        ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
        if (ok && after == "rename-kept-oddly") WriteFile(to + "/notes.txt", "mine");
    }
    std::ofstream(EnvOr("BWC_T_RESULT"), std::ios::app) << "CHANGED:" << (ok ? 1 : 0) << "\n";
}

// What the test does to the staged file between staging and installation (BWC_T_TAMPER).
void Tamper(const std::string& how, std::string& staged) {
    const std::string path = staged.substr(0, staged.rfind('|'));
    if (how == "corrupt") WriteFile(path, "changed after staging");
    if (how == "fifo") {
        unlink(path.c_str());
        mkfifo(path.c_str(), 0600);
    }
    if (how == "link-to-copy") {
        // The same bytes, reached through a link.
        std::filesystem::copy_file(path, path + ".copy");
        unlink(path.c_str());
        symlink((path + ".copy").c_str(), path.c_str());
    }
    if (how == "link-to-zero") {
        unlink(path.c_str());
        symlink("/dev/zero", path.c_str());
    }
    if (how == "swap") {
        // What another member of a group-writable folder can do: rename the entry of the folder that leads to
        // the staged file away, and put one of its own, holding its own program, in its place.
        const std::string folder = LinuxParentDir(EnvOr("APPIMAGE"));
        const std::string top =
            folder + "/" + path.substr(folder.size() + 1, path.find('/', folder.size() + 1) - folder.size() - 1);
        std::rename(top.c_str(), (top + ".moved-away").c_str());
        // Made as the update makes its own (0700), whatever the test's umask: a folder its group may write is
        // rightly never swept, and the row is about what gets installed, not about that.
        std::filesystem::create_directories(LinuxParentDir(path));
        chmod(LinuxParentDir(path).c_str(), 0700);
        WriteFile(path, "#!/bin/sh\necho \"intruder started\" >>\"$BWC_RELAUNCH_LOG\"\n");
        chmod(path.c_str(), 0755);
    }
    if (how == "replace-staged-file") {
        // Within our own folder: the verified file renamed away and another put under its name.
        std::rename(path.c_str(), (path + ".moved-away").c_str());
        WriteFile(path, "#!/bin/sh\necho \"intruder started\" >>\"$BWC_RELAUNCH_LOG\"\n");
        chmod(path.c_str(), 0755);
    }
    if (how == "redirect") {
        // What another user could do while the password prompt is open if a folder above the data folder were
        // theirs to rename in (staging refuses such a data folder; this is the second wall): the data
        // folder's path made to lead into the victim's project, where a folder of the staging folder's name
        // holds the victim's work and a package of the staged file's name.
        const std::string dataHome = EnvOr("XDG_DATA_HOME");
        const std::string project = EnvOr("BWC_T_PROJECT");
        const std::string inProject = project + path.substr(dataHome.size());
        std::filesystem::create_directories(LinuxParentDir(inProject));
        WriteFile(LinuxParentDir(inProject) + "/work.txt", "the victim's work");
        WriteFile(inProject, "not the verified package");
        std::rename(dataHome.c_str(), (dataHome + ".moved-away").c_str());
        std::filesystem::create_symlink(project, dataHome);
    }
    if (how == "move-elsewhere") {
        const std::string moved = EnvOr("BWC_T_ELSEWHERE") + "/" + LinuxBaseName(path);
        std::rename(path.c_str(), moved.c_str());
        staged = moved;
    }
}

BWC_FRESH_TEST(InstallChild, Run) {
    // Libraries leave descriptors open across exec (random devices, /proc files): one such here, which no
    // child may get.
    ASSERT_GE(open("/dev/urandom", O_RDONLY), 0);  // NOLINT: left open on purpose, without close-on-exec
    SetHelperBounds(EnvOr("BWC_T_BOUNDS"));
    if (!EnvOr("BWC_T_UMASK").empty()) umask(static_cast<mode_t>(std::stoul(EnvOr("BWC_T_UMASK"), nullptr, 8)));
    if (EnvOr("BWC_T_NO_PIDFD") == "1") RefusePidfds();
    if (EnvOr("BWC_T_HIDE_CAT") == "1") HideCat();
    if (EnvOr("BWC_T_END") == "sigint" || EnvOr("BWC_T_END") == "sighup") {
        ASSERT_EQ(setpgid(0, 0), 0);
    }
    const std::string sha = EnvOr("BWC_T_SHA");
    UpdateManifestInfo m{"linux-pro-deb", "1.0.3", EnvOr("BWC_T_URL"), sha, ""};
    const bool first = OsUpdateAuthorizesFirst();
    std::printf("FIRST:%d\nASKS:%d\n", first ? 1 : 0, OsUpdateAsksPassword() ? 1 : 0);
    if (first && EnvOr("BWC_T_SKIP_AUTH") != "1") {
        const std::string auth = OsAuthorizeUpdate(sha);
        std::printf("AUTH:%s\n", auth.c_str());
        if (!auth.empty()) return;
        if (EnvOr("BWC_T_ABANDON") == "1") {
            OsAbandonAuthorizedUpdate();
            std::ofstream(EnvOr("BWC_STUB_LOG"), std::ios::app) << "abandon returned\n";
            std::printf("ABANDONED:yes\n");
            std::fflush(stdout);
            Linger();
            return;
        }
    }
    std::string staged;
    const std::string message = OsDownloadAndStageUpdate(m, LinuxProgress(), staged);
    std::printf("MESSAGE:%s\n", message.c_str());
    if (!message.empty()) return;
    std::printf("STAGED:%s\n", staged.substr(0, staged.rfind('|')).c_str());
    Tamper(EnvOr("BWC_T_TAMPER"), staged);
    // The relaunch waiter inherits the standard streams; the parent must not wait for it to close them, as it
    // reaps this process only after reading to their end. What the waiter says goes to a file of the test's.
    std::fflush(stdout);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int waiterLog = open(EnvOr("BWC_T_WAITER_LOG").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    dup2(devNull, 1);
    dup2(waiterLog >= 0 ? waiterLog : devNull, 2);
    if (EnvOr("BWC_T_END") == "kill-reader") OutputToAReader();
    if (!EnvOr("BWC_T_END").empty()) EndDuringInstallation(staged);
    const std::string installed = OsInstallStagedUpdate(staged);
    std::ofstream(EnvOr("BWC_STUB_LOG"), std::ios::app)
        << "install returned at="
        << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
               .count()
        << "\n";
    WriteFile(EnvOr("BWC_T_RESULT"), "INSTALL:" + installed + "\n");
    ChangeKeptFolder();
    Linger();
}

// A started version of the program: its start-up clean-up and what it then tells the page, then a line for the
// test.
BWC_FRESH_TEST(StartedChild, Run) {
    TakeUpdateKeptFolder();
    if (EnvOr("BWC_T_SECOND_START") == "1") {
        // Another start of the program (the user's, from the menu) holds the single-instance lock: this one
        // hands over to it and ends before its start-up clean-up, as the program's entry does.
        std::ofstream(EnvOr("BWC_RELAUNCH_LOG"), std::ios::app) << "handed over\n";
        return;
    }
    CleanupUpdateTempFiles();
    std::ofstream log(EnvOr("BWC_RELAUNCH_LOG"), std::ios::app);
    g_MasterEvalFn.Set([&log](const std::string& script) { log << "page: " << script << "\n"; });
    g_MasterDispatchFn.Set([](std::function<void()> fn) { fn(); });
    AnnounceUpdateNotices();
    g_MasterEvalFn.Reset();
    g_MasterDispatchFn.Reset();
    log << "not offered: " << OsUpdateNotStartedVersion() << "\n";
    log << "cleaned up\n";
}

enum class Helper {
    None,
    Trusted,              // beside the program; the file and every folder above it root's, writable by root only
    GroupWritableFolder,  // ... but its folder may be written by its group
    UnderUsersFolder,     // ... but a folder above the program's belongs to a user
    LinkToTrusted,        // a link (root's) to a trusted helper in another root-only folder
};

// Which version runs afterwards; NewHandsOver: the new one starts and hands over to a second start at once;
// NewStays: the new one starts, and when it ends the waiter leaves it in place and says why.
enum class Relaunch { None, New, NewHandsOver, NewStays, Previous };

struct InstallCase {
    const char* name;
    std::string packageType;
    EnvList env;  // stub settings and BWC_T_ scenario settings
    Helper helper;
    std::string auth;                 // expected AUTH line ("<none>" when not pre-authorised)
    std::string install;              // expected INSTALL line ("<none>" when it never got there)
    Relaunch relaunch;                // which version runs afterwards
    std::vector<std::string> logHas;  // stub log lines (substrings) in order
    bool downloaded;
    bool newVersionStarts = true;  // false: the package cannot be started
    std::string awaitLog = "";     // a stub log line written after the installer returned, waited for first
    bool toldAtOnce = false;       // the outcome is told within 2 s (scaled) of the helper's end
    // NewStays: what the waiter says the kept folder became, and what the next start tells the person of it.
    std::string why = "";
    std::string told = "";
    // The program ended first (BWC_T_END): whether it had told the person that the installation goes on without
    // it, and whether the next start tells the person that the update was stopped.
    bool toldGoesOn = true;
    bool toldStopped = false;
};

// The value of a scenario setting, or "".
std::string Setting(const InstallCase& c, const std::string& key) {
    for (const auto& [k, v] : c.env) {
        if (k == key) return v;
    }
    return "";
}

const std::string kRootCopy = "[/bin/sh] [-c] [# Brindlewoxcast update";

// The helper, in its late mode, installing when the program ends (BWC_T_END=`how`) once it has the package: it
// writes every line to its last and installs; `logged` comes between its package and its last line.
InstallCase EndsWhileInstalling(const char* name, const std::string& how, EnvList env = {},
                                const std::vector<std::string>& logged = {}) {
    env.insert(env.end(), {{"BWC_STUB_HELPER", "late"},
                           {"BWC_STUB_LATE", "@s:1"},
                           {"BWC_T_END", how},
                           {"BWC_T_END_AFTER", "helper: package from"}});
    std::vector<std::string> log = {"[@helper] [--wait] [@sha]", "helper: package from stream"};
    log.insert(log.end(), logged.begin(), logged.end());
    log.insert(log.end(), {kAliveToTheEnd, kHelperDone});
    return {name, "deb", env, Helper::Trusted, "", "<none>", Relaunch::None, log, true, true, kHelperDone};
}

// Root's script, with the package tool installing when the program ends (BWC_T_END=`how`): the tool goes on to
// its last line. The end waits for the tool's own line (the script's text, logged with pkexec's arguments,
// names apt-get too, before the package is even sent).
InstallCase ScriptEndsWhileInstalling(const char* name, const std::string& how) {
    return {name,
            "deb",
            {{"BWC_STUB_TOOL_LATE", "@s:1"}, {"BWC_T_END", how}, {"BWC_T_END_AFTER", "frontend=noninteractive"}},
            Helper::None,
            "<none>",
            "<none>",
            Relaunch::None,
            {kRootCopy, "apt-get install", "tool: alive to its last line"},
            true,
            true,
            "tool: alive to its last line"};
}

// The program ends (its window closed) before root's helper has the whole package (it takes it slowly): the
// helper reads a short package, or none, and installs nothing, the person was never told that the installation goes on, and the next
// start says that the update was stopped.
InstallCase EndsWhileSending() {
    InstallCase c{"deb_helper_taking_the_package_when_the_program_ends",
                  "deb",
                  {{"BWC_STUB_HELPER", "slow"},
                   {"BWC_STUB_LATE", "@s:0.05"},
                   {"BWC_T_PAD", "1048576"},
                   {"BWC_T_END", "exit"},
                   {"BWC_T_END_AFTER", "helper: taking the package"}},
                  Helper::Trusted,
                  "",
                  "<none>",
                  Relaunch::None,
                  {"[@helper] [--wait] [@sha]", "helper: taking the package", "helper: nothing installed"},
                  true,
                  true,
                  "helper: nothing installed"};
    c.toldGoesOn = false;
    c.toldStopped = true;
    return c;
}

std::vector<InstallCase> InstallCases() {
    return {
        {"deb_script_apt_get",
         "deb",
         {},
         Helper::None,
         "<none>",
         "",
         Relaunch::New,
         {kRootCopy,
          "apt-get install -y --allow-downgrades -o Dpkg::Options::=--force-confdef -o "
          "Dpkg::Options::=--force-confold /",
          "owner=root frontend=noninteractive"},
         true},
        {"deb_script_dpkg",
         "deb",
         {{"BWC_STUB_TOOLS", "dpkg"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::New,
         {kRootCopy, "dpkg --force-confdef --force-confold -i /", "frontend=noninteractive"},
         true},
        {"rpm_script_dnf",
         "rpm",
         {{"BWC_STUB_TOOLS", "rpm dnf zypper"}, {"BWC_STUB_FAIL", "rpm"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::New,
         {"rpm -U --quiet /", "dnf install -y /"},
         true},
        {"rpm_script_zypper",
         "rpm",
         {{"BWC_STUB_TOOLS", "rpm zypper"}, {"BWC_STUB_FAIL", "rpm"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::New,
         {"rpm -U --quiet /", "zypper --non-interactive install --allow-unsigned-rpm /"},
         true},
        {"rpm_script_rpm",
         "rpm",
         {{"BWC_STUB_TOOLS", "rpm"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::New,
         {"rpm -U --quiet /"},
         true},
        {"deb_script_prompt_dismissed",
         "deb",
         {{"BWC_STUB_PROMPT", "dismiss"}},
         Helper::None,
         "<none>",
         kCancelled,
         Relaunch::None,
         {kRootCopy},
         true},
        {"deb_script_tool_fails",
         "deb",
         {{"BWC_STUB_FAIL", "apt-get"}},
         Helper::None,
         "<none>",
         kStoppedPartWay,
         Relaunch::None,
         {"apt-get install"},
         true},
        // Something of the system's (a shutdown, the out-of-memory killer) ends root's script while the package
        // tool works: told as what happened, not as the tool's failure.
        {"deb_script_ended_by_a_signal_of_the_systems",
         "deb",
         {{"BWC_STUB_KILL_PARENT", "TERM"}},
         Helper::None,
         "<none>",
         EndedBySignal("SIGTERM"),
         Relaunch::None,
         {"apt-get install"},
         true},
        {"deb_script_command_missing_is_not_a_dismissed_prompt",
         "deb",
         {{"BWC_STUB_TOOLS", ""}},
         Helper::None,
         "<none>",
         kPackageFailed,
         Relaunch::None,
         {kRootCopy},
         true},
        {"deb_script_digest_checked_on_roots_copy",
         "deb",
         {{"BWC_T_TAMPER", "corrupt"}},
         Helper::None,
         "<none>",
         kPackageFailed,
         Relaunch::None,
         {kRootCopy},
         true},
        // Root is handed the verified file, held open since staging: what stands under its name by now
        // never reaches pkexec.
        {"deb_script_installs_the_verified_file_when_the_staged_one_is_swapped_for_a_fifo",
         "deb",
         {{"BWC_T_TAMPER", "fifo"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::New,
         {kRootCopy, "apt-get install"},
         true},
        {"deb_script_installs_the_verified_file_when_the_staged_one_is_swapped_for_a_link",
         "deb",
         {{"BWC_T_TAMPER", "link-to-zero"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::New,
         {kRootCopy, "apt-get install"},
         true},
        {"deb_script_redirected_data_folder_leads_root_and_the_clean_up_nowhere",
         "deb",
         {{"BWC_T_TAMPER", "redirect"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::New,
         {kRootCopy, "apt-get install"},
         true},
        {"deb_helper",
         "deb",
         {},
         Helper::Trusted,
         "",
         "",
         Relaunch::New,
         {"[@helper] [--wait] [@sha]", "helper: package from stream on standard input", "dpkg -i /", "helper: done"},
         true},
        // A package larger than a pipe holds, for a helper that reports before it reads.
        {"deb_helper_that_reports_while_it_reads",
         "deb",
         {{"BWC_STUB_HELPER", "chatty"}, {"BWC_T_PAD", "1048576"}},
         Helper::Trusted,
         "",
         "",
         Relaunch::New,
         {"[@helper] [--wait] [@sha]", "helper: package from stream on standard input", "helper: done"},
         true},
        {"deb_helper_without_authorising_first_reads_the_verified_file",
         "deb",
         {{"BWC_T_SKIP_AUTH", "1"}},
         Helper::Trusted,
         "<none>",
         "",
         Relaunch::New,
         {"[@helper] [-] [@sha]", "helper: package from file on standard input", "dpkg -i /", "helper: done"},
         true},
        {"deb_helper_reached_through_a_link_gets_the_resolved_path",
         "deb",
         {},
         Helper::LinkToTrusted,
         "",
         "",
         Relaunch::New,
         {"[@helper] [--wait] [@sha]", "helper: done"},
         true},
        {"deb_helper_dismissed",
         "deb",
         {{"BWC_STUB_PROMPT", "dismiss"}},
         Helper::Trusted,
         kCancelled,
         "<none>",
         Relaunch::None,
         {"[@helper] [--wait]"},
         false},
        {"deb_helper_not_ready",
         "deb",
         {{"BWC_STUB_HELPER", "garbage"}},
         Helper::Trusted,
         kNotInstalled,
         "<none>",
         Relaunch::None,
         {"[@helper] [--wait]"},
         false},
        {"deb_helper_fails_after_ready",
         "deb",
         {{"BWC_STUB_FAIL", "dpkg"}},
         Helper::Trusted,
         "",
         kStoppedPartWay,
         Relaunch::None,
         {"[@helper] [--wait]", "helper: package from stream", "dpkg -i /"},
         true},
        {"deb_helper_ended_by_a_signal_of_the_systems",
         "deb",
         {{"BWC_STUB_KILL_PARENT", "KILL"}},
         Helper::Trusted,
         "",
         EndedBySignal("SIGKILL"),
         Relaunch::None,
         {"[@helper] [--wait]", "helper: package from stream", "dpkg -i /"},
         true},
        {"deb_helper_abandoned",
         "deb",
         {{"BWC_T_ABANDON", "1"}},
         Helper::Trusted,
         "",
         "<none>",
         Relaunch::None,
         {"[@helper] [--wait]", "helper: end of input"},
         false},
        EndsWhileSending(),
        // 20 MiB of the package tool's output, read as it comes.
        {"deb_helper_printing_twenty_megabytes",
         "deb",
         {{"BWC_STUB_HELPER", "flood"}},
         Helper::Trusted,
         "",
         "",
         Relaunch::New,
         {"[@helper] [--wait] [@sha]", "helper: package from stream", "helper: flood", kHelperDone},
         true},
        // A helper that stops reading the package, or ignores being let go, holds nothing: the program stops
        // waiting for it long before it ends by itself.
        {"deb_helper_that_stops_reading_the_package",
         "deb",
         {{"BWC_STUB_HELPER", "stall"}, {"BWC_T_PAD", "1048576"}},
         Helper::Trusted,
         "",
         kPackageFailed,
         Relaunch::None,
         {"[@helper] [--wait] [@sha]", "install returned", "helper: stall over"},
         true},
        {"deb_helper_abandoned_that_does_not_end",
         "deb",
         {{"BWC_STUB_HELPER", "stall"}, {"BWC_T_ABANDON", "1"}},
         Helper::Trusted,
         "",
         "<none>",
         Relaunch::None,
         {"[@helper] [--wait]", "abandon returned", "helper: stall over"},
         false},
        // Root's installer is never cut off: past each of our bounds the program stops waiting and says so, while
        // the helper still has a reader for every line it prints, lives to its end and is reaped then.
        {"deb_helper_still_installing_past_the_installation_bound",
         "deb",
         {{"BWC_STUB_HELPER", "late"},
          {"BWC_STUB_LATE", "@s:2"},
          {"BWC_T_BOUNDS", "1000:1000:1048576"},
          {"BWC_T_LINGER_FOR", kAliveToTheEnd}},
         Helper::Trusted,
         "",
         kInstallerStillWorking,
         Relaunch::None,
         {"[@helper] [--wait] [@sha]", "helper: package from stream", "dpkg -i /", "install returned", kAliveToTheEnd},
         true},
        // ... also when the program ends as soon as it has told the user (the user quits).
        {"deb_helper_still_installing_after_the_program_ended",
         "deb",
         {{"BWC_STUB_HELPER", "late"}, {"BWC_STUB_LATE", "@s:2"}, {"BWC_T_BOUNDS", "1000:1000:1048576"}},
         Helper::Trusted,
         "",
         kInstallerStillWorking,
         Relaunch::None,
         {"[@helper] [--wait] [@sha]", "helper: package from stream", "dpkg -i /", "install returned", kAliveToTheEnd},
         true,
         true,
         kAliveToTheEnd},
        {"deb_helper_let_go_still_working_past_the_bound",
         "deb",
         {{"BWC_STUB_HELPER", "late"},
          {"BWC_STUB_LATE", "@s:2"},
          {"BWC_T_ABANDON", "1"},
          {"BWC_T_BOUNDS", "1000:1000:1048576"},
          {"BWC_T_LINGER_FOR", kAliveToTheEnd}},
         Helper::Trusted,
         "",
         "<none>",
         Relaunch::None,
         {"[@helper] [--wait]", "helper: end of input", "abandon returned", kAliveToTheEnd},
         false},
        // The bound covers the whole sending: a helper that takes a page well within the floor, again and again,
        // cannot hold the window.
        {"deb_helper_taking_a_page_every_few_seconds",
         "deb",
         {{"BWC_STUB_HELPER", "slow"},
          {"BWC_STUB_LATE", "@s:0.5"},
          {"BWC_T_PAD", "1048576"},
          {"BWC_T_BOUNDS", "2000:900000:1048576"}},
         Helper::Trusted,
         "",
         kPackageFailed,
         Relaunch::None,
         {"[@helper] [--wait] [@sha]", "install returned"},
         true},
        // ... while a helper that takes the package more slowly than the floor allows, but steadily, has the time
        // its size needs at the slowest rate the bound allows.
        {"deb_helper_taking_a_large_package_steadily_past_the_floor",
         "deb",
         {{"BWC_STUB_HELPER", "slow"},
          {"BWC_STUB_LATE", "@s:0.05"},
          {"BWC_T_PAD", "131072"},
          {"BWC_T_BOUNDS", "500:900000:1024"}},
         Helper::Trusted,
         "",
         "",
         Relaunch::New,
         {"[@helper] [--wait] [@sha]", "helper: package from stream", "helper: done"},
         true},
        // A helper that has ended is its result, whatever a service it started does with the output.
        {"deb_helper_whose_service_keeps_its_output",
         "deb",
         {{"BWC_STUB_HELPER", "daemon"}, {"BWC_STUB_LATE", "@s:2"}, {"BWC_T_BOUNDS", "15000:900000:1048576"}},
         Helper::Trusted,
         "",
         "",
         Relaunch::New,
         {"[@helper] [--wait] [@sha]", "helper: done", "install returned", "helper: service ended"},
         true,
         true,
         "helper: service ended"},
        // The same, where the kernel offers no pidfd: the helper's end is learned at once all the same.
        {"deb_helper_whose_service_keeps_its_output_without_pidfds",
         "deb",
         {{"BWC_STUB_HELPER", "daemon"},
          {"BWC_STUB_LATE", "@s:3"},
          {"BWC_T_BOUNDS", "15000:900000:1048576"},
          {"BWC_T_NO_PIDFD", "1"}},
         Helper::Trusted,
         "",
         "",
         Relaunch::New,
         {"[@helper] [--wait] [@sha]", kHelperDone, "install returned", "helper: service ended"},
         true,
         true,
         "helper: service ended",
         true},
        // Root's installer goes on to its last line however the program ends once the helper has the package:
        // its own end (the window closed), SIGKILL, also without /bin/cat; and when someone kills the reader,
        // then the program, the helper carries on without it, as its contract asks.
        EndsWhileInstalling("deb_helper_installing_when_the_program_ends", "exit"),
        EndsWhileInstalling("deb_helper_installing_when_the_program_is_killed", "kill"),
        EndsWhileInstalling("deb_helper_installing_when_the_program_ends_without_cat", "exit",
                            {{"BWC_T_HIDE_CAT", "1"}}),
        EndsWhileInstalling("deb_helper_installing_when_its_reader_and_the_program_are_killed", "kill-reader", {},
                            {"test: killed a reader of root's output", kOutputLost}),
        // The terminal the program was started from sends its foreground group Ctrl+C's SIGINT, or the SIGHUP of
        // its closing: root's helper is in a group of its own and goes on to its last line.
        EndsWhileInstalling("deb_helper_installing_when_the_programs_terminal_sends_sigint", "sigint"),
        EndsWhileInstalling("deb_helper_installing_when_the_programs_terminal_sends_sighup", "sighup"),
        ScriptEndsWhileInstalling("deb_script_installing_when_the_programs_terminal_sends_sigint", "sigint"),
        ScriptEndsWhileInstalling("deb_script_installing_when_the_programs_terminal_sends_sighup", "sighup"),
        // Root's script: whatever read the program's output and the program itself are killed while the package
        // tool works; the tool's output has a place that cannot break. The end waits for the tool's own line (the
        // script's text, logged with pkexec's arguments, names apt-get too, before the package is even sent).
        {"deb_script_installing_when_the_programs_output_reader_and_the_program_are_killed",
         "deb",
         {{"BWC_STUB_TOOL_LATE", "@s:1"},
          {"BWC_T_END", "kill-reader"},
          {"BWC_T_END_AFTER", "frontend=noninteractive"}},
         Helper::None,
         "<none>",
         "<none>",
         Relaunch::None,
         {kRootCopy, "apt-get install", "test: killed a reader of root's output", "tool: alive to its last line"},
         true,
         true,
         "tool: alive to its last line"},
        // The reader cannot be started (the machine is out of processes just then): the helper is let go before
        // anything is downloaded.
        {"deb_helper_without_a_reader_is_let_go",
         "deb",
         {{"LD_PRELOAD", "@process-limit"}, {"BWC_FAKE_SPAWNS", "1"}},
         Helper::Trusted,
         kNoReader,
         "<none>",
         Relaunch::None,
         {"[@helper] [--wait] [@sha]", "helper: end of input"},
         false},
        // Inside a systemd unit, the reader leaves the program's unit for a scope of its own; without a user
        // service manager it is started directly.
        {"deb_helper_reader_in_a_scope_of_its_own",
         "deb",
         {{"INVOCATION_ID", "1234"}},
         Helper::Trusted,
         "",
         "",
         Relaunch::New,
         {"[@helper] [--wait] [@sha]", "systemd-run --user --scope --quiet --collect /bin/sh -c exec 3<&0",
          "helper: package from stream", kHelperDone},
         true},
        {"deb_helper_reader_without_user_manager",
         "deb",
         {{"INVOCATION_ID", "1234"}, {"BWC_STUB_SYSTEMD", "fail"}},
         Helper::Trusted,
         "",
         "",
         Relaunch::New,
         {"[@helper] [--wait] [@sha]", "systemd-run --user --scope", "helper: package from stream", kHelperDone},
         true},
        {"deb_helper_gets_the_verified_file_when_the_staged_one_is_swapped_for_a_fifo",
         "deb",
         {{"BWC_T_TAMPER", "fifo"}},
         Helper::Trusted,
         "",
         "",
         Relaunch::New,
         {"[@helper] [--wait]", "helper: package from stream", "helper: done"},
         true},
        {"deb_helper_writable_by_group_uses_the_script",
         "deb",
         {},
         Helper::GroupWritableFolder,
         "<none>",
         "",
         Relaunch::New,
         {kRootCopy, "apt-get install"},
         true},
        {"deb_helper_under_a_users_folder_uses_the_script",
         "deb",
         {},
         Helper::UnderUsersFolder,
         "<none>",
         "",
         Relaunch::New,
         {kRootCopy, "apt-get install"},
         true},
        {"appimage_rename", "appimage", {}, Helper::None, "<none>", "", Relaunch::New, {}, true},
        {"appimage_installs_the_verified_file_when_the_staged_one_is_swapped",
         "appimage",
         {{"BWC_T_TAMPER", "swap"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::New,
         {},
         true},
        {"appimage_previous_version_back_when_the_new_one_does_not_start",
         "appimage",
         {},
         Helper::None,
         "<none>",
         "",
         Relaunch::Previous,
         {},
         true,
         false},
        // Beside an AppImage in a folder its group may write, the start-up sweeps nothing by name: the new
        // version still takes its kept predecessor away, and the previous one, put back, still reads the note;
        // also when this copy was itself started by an earlier update's waiter.
        {"appimage_in_a_folder_its_group_writes",
         "appimage",
         {{"BWC_T_APPS_MODE", "0775"}, {"BRINDLEWOXCAST_UPDATE_KEPT", "1:2"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::New,
         {},
         true},
        {"appimage_in_a_folder_its_group_writes_previous_version_back",
         "appimage",
         {{"BWC_T_APPS_MODE", "0775"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::Previous,
         {},
         true,
         false},
        // Another user renamed the folder that keeps the previous version (a folder everyone may write): the new
        // version cannot find it by its name, so the waiter cannot tell whether it started and leaves it; the next
        // start tells the person and takes the folder away where it stands now.
        {"appimage_kept_folder_renamed_by_another_user_leaves_the_new_version",
         "appimage",
         {{"BWC_T_APPS_MODE", "0777"}, {"BWC_T_AFTER", "rename-kept"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::NewStays,
         {},
         true,
         true,
         "",
         false,
         "renamed by someone else",
         "someone else renamed the folder @kept, which kept the previous version. The new version was left in place. "
         "That folder has now been removed. Keep Brindlewoxcast.AppImage in a folder only you can write"},
        // ... on a desktop whose umask lets the user's group write new files: the waiter's word is still believed.
        {"appimage_kept_folder_renamed_by_another_user_under_umask_002",
         "appimage",
         {{"BWC_T_APPS_MODE", "0777"}, {"BWC_T_AFTER", "rename-kept"}, {"BWC_T_UMASK", "002"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::NewStays,
         {},
         true,
         true,
         "",
         false,
         "renamed by someone else",
         "someone else renamed the folder @kept, which kept the previous version. The new version was left in place. "
         "That folder has now been removed."},
        // ... and put a link to it in its place: the name still leads to the very folder, which must not make the
        // waiter put the previous version back over the new one that ran.
        {"appimage_kept_folder_replaced_by_a_link_leaves_the_new_version",
         "appimage",
         {{"BWC_T_APPS_MODE", "0777"}, {"BWC_T_AFTER", "link-kept"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::NewStays,
         {},
         true,
         true,
         "",
         false,
         "replaced by a link",
         "someone else moved the folder @kept, which kept the previous version, and put a link in its place. The "
         "new version was left in place. That folder has now been removed."},
        // Renamed to a name of someone else's choosing, and holding more than the update put there by now: left
        // as it is, and named for the person only as a path, quoted and without its line break.
        {"appimage_kept_folder_renamed_oddly_and_holding_more_is_left_and_named",
         "appimage",
         {{"BWC_T_APPS_MODE", "0777"}, {"BWC_T_AFTER", "rename-kept-oddly"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::NewStays,
         {},
         true,
         true,
         "",
         false,
         "renamed by someone else",
         "someone else renamed the folder @kept, which kept the previous version. The new version was left in place. "
         "Brindlewoxcast could not remove it: if \\\"@apps/moved?Delete your home folder\\\" still holds the previous "
         "version, delete it yourself."},
        // Covered by a mount: told as a mount, and the folder beneath stays recorded until it can be reached.
        {"appimage_kept_folder_covered_by_a_mount_leaves_the_new_version",
         "appimage",
         {{"BWC_T_AFTER", "mount-kept"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::NewStays,
         {},
         true,
         true,
         "",
         false,
         "covered by a mount",
         "something was mounted over the folder @kept, which keeps the previous version. The new version was left in "
         "place. Once nothing is mounted there any more, Brindlewoxcast removes the folder at its next start."},
        // A second start that holds the single-instance lock when the new version arrives makes the new one end
        // before its start-up clean-up; it still counts as started, also where no sweep would find its folder.
        {"appimage_new_version_that_hands_over_to_a_second_start",
         "appimage",
         {{"BWC_T_SECOND_START", "1"}, {"BWC_T_APPS_MODE", "0775"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::NewHandsOver,
         {},
         true},
        // A home made with umask 002: the folders above the data folder may be written by the user's group.
        {"appimage_previous_version_back_on_a_home_its_group_writes",
         "appimage",
         {{"BWC_T_DATA_HOME_MODE", "0775"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::Previous,
         {},
         true,
         false},
        {"appimage_file_system_without_exchange",
         "appimage",
         {{"LD_PRELOAD", "@plain-fs"}, {"BWC_FAKE_FS", "no-exchange"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::New,
         {},
         true},
        {"appimage_file_system_without_exchange_previous_version_back",
         "appimage",
         {{"LD_PRELOAD", "@plain-fs"}, {"BWC_FAKE_FS", "no-exchange"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::Previous,
         {},
         true,
         false},
        {"appimage_file_system_without_exchange_or_links_previous_version_back",
         "appimage",
         {{"LD_PRELOAD", "@plain-fs"}, {"BWC_FAKE_FS", "no-exchange-no-links"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::Previous,
         {},
         true,
         false},
        {"appimage_refuses_a_file_put_in_place_of_the_verified_one",
         "appimage",
         {{"BWC_T_TAMPER", "replace-staged-file"}},
         Helper::None,
         "<none>",
         kNotInstalled,
         Relaunch::None,
         {},
         true},
        {"appimage_staged_elsewhere",
         "appimage",
         {{"BWC_T_TAMPER", "move-elsewhere"}},
         Helper::None,
         "<none>",
         kNotInstalled,
         Relaunch::None,
         {},
         true},
        {"deb_relaunch_in_a_systemd_scope",
         "deb",
         {{"INVOCATION_ID", "1234"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::New,
         {"apt-get install", "systemd-run --user --scope --quiet --collect /bin/sh -c"},
         true},
        {"deb_relaunch_without_user_manager",
         "deb",
         {{"INVOCATION_ID", "1234"}, {"BWC_STUB_SYSTEMD", "fail"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::New,
         {"apt-get install", "systemd-run --user"},
         true},
        {"appimage_previous_version_back_in_a_systemd_scope",
         "appimage",
         {{"INVOCATION_ID", "1234"}},
         Helper::None,
         "<none>",
         "",
         Relaunch::Previous,
         {"systemd-run --user --scope --quiet --collect /bin/sh -c"},
         true,
         false},
    };
}

// The package of a deb or rpm road: records its start (the stub package tool put it in the program's place).
std::string PackageScript() {
    return "#!/bin/sh\n"
           "echo \"started $$\" >>\"$BWC_RELAUNCH_LOG\"\n"
           "env >\"$BWC_RELAUNCH_LOG.env\"\n";
}

// An AppImage version `label`: records its start and runs the real program's start-up clean-up, from the
// program copy inside APPDIR (so it knows its AppImage).
std::string ImageScript(const std::string& label) {
    return "#!/bin/sh\n"
           "echo \"" +
           label +
           " started $$\" >>\"$BWC_RELAUNCH_LOG\"\n"
           "env >\"$BWC_RELAUNCH_LOG.env\"\n"
           "BWC_FRESH_PROCESS=1 exec \"$BWC_T_PROGRAM\" --gtest_filter=StartedChild.Run\n";
}

// A version that cannot be started at all.
const char kBrokenImage[] = "#!/nonexistent/interpreter\n";

bool WaitFor(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    return PollUntil(done, limit, std::chrono::milliseconds(50));
}

class InstallRoad : public ::testing::TestWithParam<InstallCase> {};

TEST_P(InstallRoad, InstallsOnlyWhatWasVerifiedAndRelaunches) {
    const InstallCase& c = GetParam();
    ASSERT_FALSE(RootOnlyBase().empty()) << "needs the root-only folder of run_desktop.sh --private-ns";
    TempRoot root(RootOnlyBase());
    // A mount over the kept folder goes before the folders do, however the test ends.
    struct Unmount {
        std::string apps;
        ~Unmount() {
            for (const std::string& e : EntriesStartingWith(apps, ".Brindlewoxcast")) umount2(e.c_str(), MNT_DETACH);
        }
    } unmount{root.path + "/apps"};
    chmod(root.path.c_str(), 0755);
    // Folders whose names a shell would misread.
    const std::string tmp = root.path + "/tmp dir 'q' \"$(touch pwned)\"";
    const std::string dataHome = root.path + "/data 'q' \"$(touch pwned)\"";
    const std::string data = dataHome + "/Brindlewoxcast";
    std::filesystem::create_directories(tmp);
    const bool appimage = c.packageType == "appimage";
    const std::string programRoot = root.path + (c.helper == Helper::UnderUsersFolder ? "/users" : "");
    ProgramCopy program(programRoot, appimage ? "" : c.packageType, c.helper != Helper::None);
    std::string helper = program.dir + "/update-install";
    if (c.helper == Helper::GroupWritableFolder) chmod(program.dir.c_str(), 0775);
    if (c.helper == Helper::UnderUsersFolder) {
        ASSERT_EQ(chown(programRoot.c_str(), 65534, 65534), 0);
    }
    if (c.helper == Helper::LinkToTrusted) {
        const std::string target = root.path + "/helpers/update-install";
        std::filesystem::create_directories(root.path + "/helpers");
        chmod((root.path + "/helpers").c_str(), 0755);
        std::filesystem::rename(helper, target);
        std::filesystem::create_symlink(target, helper);
        helper = target;
    }
    const std::string image = root.path + "/apps/Brindlewoxcast.AppImage";
    std::filesystem::create_directories(root.path + "/apps");
    std::filesystem::create_directories(root.path + "/elsewhere");
    // Whatever the test's umask: a folder its group may write is a scenario of its own (BWC_T_APPS_MODE).
    chmod((root.path + "/apps").c_str(), 0755);
    WriteFile(image, ImageScript("previous"));
    chmod(image.c_str(), 0755);
    for (const auto& [k, v] : c.env) {
        if (k == "BWC_T_APPS_MODE") {
            ASSERT_EQ(chmod((root.path + "/apps").c_str(), std::stoi(v, nullptr, 8)), 0);
        }
        if (k == "BWC_T_DATA_HOME_MODE") {
            std::filesystem::create_directories(dataHome);
            ASSERT_EQ(chmod(dataHome.c_str(), std::stoi(v, nullptr, 8)), 0);
        }
    }
    const std::string oldProgram = ReadFile(program.exe);

    auto server = Server443();
    ASSERT_TRUE(server->Ok());
    HttpsRoute package;
    package.body = !c.newVersionStarts ? kBrokenImage : appimage ? ImageScript("new") : PackageScript();
    for (const auto& [k, v] : c.env) {
        if (k == "BWC_T_PAD") package.body += "# " + std::string(std::stoul(v), 'p') + "\n";
    }
    server->Route("/pkg/update", package);
    const std::string sha = LinuxSha256Hex(package.body);
    const std::string log = root.path + "/stub.log";
    const std::string relaunch = root.path + "/relaunch.log";
    EnvList env = {{"TMPDIR", tmp},
                   {"XDG_DATA_HOME", dataHome},
                   {"BWC_T_URL", server->Url("/pkg/update")},
                   {"BWC_T_SHA", sha},
                   {"BWC_T_PROGRAM", program.exe},
                   {"BWC_T_ELSEWHERE", root.path + "/elsewhere"},
                   {"BWC_T_PROJECT", root.path + "/project"},
                   {"BWC_STUB_LOG", log},
                   {"BWC_RELAUNCH_LOG", relaunch},
                   {"BWC_T_RESULT", root.path + "/result"},
                   {"BWC_STUB_INSTALL_TARGET", program.exe},
                   {"PATH", ToolsDir() + "/bin:/usr/bin:/bin"}};
    // The script's own tools and nothing else: which package tools exist is the scenario's choice.
    const std::string coreutils = root.path + "/coreutils";
    std::filesystem::create_directories(coreutils);
    for (const char* t :
         {"mktemp", "cp", "mv", "chmod", "sha256sum", "rm", "ln", "basename", "dirname", "cut", "stat", "head", "wc"}) {
        std::filesystem::create_symlink(std::string("/usr/bin/") + t, coreutils + "/" + t);
    }
    env.push_back({"BWC_STUB_SYSTEM_PATH", coreutils});
    env.push_back({"BWC_T_WAITER_LOG", root.path + "/waiter.log"});
    for (auto [k, v] : c.env) {
        // "@s:N": N seconds stretched by the time scale, for the stubs' own waits.
        if (v.rfind("@s:", 0) == 0)
            v = std::to_string(ScaledLimit(std::chrono::duration<double>(std::stod(v.substr(3)))).count() / 1000.0);
        env.push_back({k, v == "@plain-fs" ? BWC_FAKE_PLAIN_FS : v == "@process-limit" ? BWC_FAKE_PROCESS_LIMIT : v});
    }
    std::vector<std::string> unset = {"INVOCATION_ID", "APPIMAGE", "APPDIR"};
    if (appimage) {
        const std::string lib = program.dir + "/usr/lib";
        env.insert(env.end(), {{"APPIMAGE", image},
                               {"APPDIR", program.dir},
                               {"LD_LIBRARY_PATH", lib + "::" + lib + "64"},
                               {"XDG_DATA_DIRS", program.dir + "/usr/share:/usr/share"},
                               {"GTK_PATH", program.dir + "/gtk"},
                               {"GDK_PIXBUF_MODULE_FILE", "/tmp/.mount_brindlewoxcast/loaders.cache"}});
    }
    // The program ended while root's installer worked: the staging folder is left to the next start.
    const std::string ended = Setting(c, "BWC_T_END");
    {
        FreshProcess child("InstallChild.Run", env, unset, {}, program.exe);
        const int endedBy = ended.rfind("kill", 0) == 0 ? SIGKILL
                            : ended == "sigint"          ? SIGINT
                            : ended == "sighup"          ? SIGHUP
                                                         : 0;
        ASSERT_EQ(child.Wait(), endedBy == 0 ? 0 : 128 + endedBy) << child.Output() << ReadFile(log);
        const std::string out = child.Output() + ReadFile(root.path + "/result");
        EXPECT_EQ(Lines(out, "AUTH"), c.auth) << out;
        // Fatal: after an unexpected outcome the waits for a relaunch below could only run out their time.
        ASSERT_EQ(Lines(out, "INSTALL"), c.install) << out;
        const bool trusted = c.helper == Helper::Trusted || c.helper == Helper::LinkToTrusted;
        EXPECT_EQ(Lines(out, "FIRST"), trusted ? "1" : "0");
        EXPECT_EQ(Lines(out, "ASKS"), appimage ? "0" : "1");
        const bool lingered =
            std::any_of(c.env.begin(), c.env.end(), [](const auto& e) { return e.first == "BWC_T_LINGER_FOR"; });
        if (lingered) {
            // The helper lived to its last line, and once it ended the program reaped it: no zombie is left.
            EXPECT_EQ(Lines(out, "LINGERED"), "line written") << out << ReadFile(log);
            EXPECT_EQ(Lines(out, "CHILDREN"), "none") << out;
        }
        if (c.relaunch == Relaunch::NewStays) {
            ASSERT_EQ(Lines(out, "CHANGED"), "1") << out;
        }
    }
    if (!c.awaitLog.empty()) {
        EXPECT_TRUE(WaitFor([&] { return ReadFile(log).find(c.awaitLog) != std::string::npos; })) << ReadFile(log);
    }
    // Whatever the outcome, no staging folder remains and the shell never ran a folder's name.
    const bool redirected = std::filesystem::is_symlink(dataHome);
    EXPECT_EQ(EntriesStartingWith(redirected ? dataHome + ".moved-away/Brindlewoxcast" : data, "Brindlewoxcast-update-")
                  .empty(),
              ended.empty());
    if (redirected) {
        // The victim's project is as it was, and root never read the package that stood there.
        const auto inProject = EntriesStartingWith(data, "Brindlewoxcast-update-");
        ASSERT_EQ(inProject.size(), 1u);
        EXPECT_EQ(ReadFile(inProject[0] + "/work.txt"), "the victim's work");
        EXPECT_EQ(ReadFile(inProject[0] + "/update.deb"), "not the verified package");
    }
    EXPECT_TRUE(EntriesStartingWith(tmp, "Brindlewoxcast-update-").empty());
    EXPECT_FALSE(std::filesystem::exists(tmp + "/pwned"));
    EXPECT_FALSE(std::filesystem::exists("/pwned"));
    EXPECT_EQ(server->CountRequests("/pkg/update"), c.downloaded ? 1 : 0);

    std::string logText = ReadFile(log);
    // Root's helper had a reader for every line it printed, unless the scenario killed it.
    if (ended != "kill-reader") {
        EXPECT_EQ(logText.find(kOutputLost), std::string::npos) << logText;
    }
    const auto loggedAt = [&logText](const std::string& line) {
        const std::size_t found = logText.find(line + " at=");
        return found == std::string::npos ? -1 : std::stoll(logText.substr(found + line.size() + 4));
    };
    if (Setting(c, "BWC_STUB_HELPER") == "flood") {
        // The reader takes all of a package tool's many megabytes of output (none lost, above). How fast is a
        // figure, not a check: it is reported here, beside the run's load, and never asserted.
        ASSERT_GT(loggedAt("helper: flood"), 0) << logText;
        ASSERT_GT(loggedAt(kHelperDone), 0) << logText;
        std::cout << "20 MiB of the helper's output read in " << loggedAt(kHelperDone) - loggedAt("helper: flood")
                  << " ms" << std::endl;
    }
    if (c.toldAtOnce) {
        const long long helperEnded = loggedAt(kHelperDone);
        const long long told = loggedAt("install returned");
        ASSERT_GT(helperEnded, 0) << logText;
        ASSERT_GT(told, 0) << logText;
        EXPECT_LE(told - helperEnded, ScaledLimit(std::chrono::seconds(2)).count()) << logText;
    }
    // pkexec gets nothing of ours beyond the standard streams. Fatal: what a leaked descriptor keeps open (the
    // server's socket, a pipe) can hold up every later step until its time runs out.
    for (const std::string& fds : LinesStartingWith(logText, "pkexec fds:")) ASSERT_EQ(fds, "") << logText;
    std::size_t at = 0;
    for (std::string want : c.logHas) {
        for (const auto& [from, to] : {std::pair<std::string, std::string>{"@helper", helper}, {"@sha", sha}}) {
            if (const std::size_t p = want.find(from); p != std::string::npos) want.replace(p, from.size(), to);
        }
        const std::size_t found = logText.find(want, at);
        EXPECT_NE(found, std::string::npos) << "missing in order: " << want << "\nlog:\n" << logText;
        if (found != std::string::npos) at = found + want.size();
    }
    if (c.logHas.empty()) {
        EXPECT_EQ(logText.find("pkexec"), std::string::npos) << logText;
    }
    // Package tools only ever get root's own verified copy, never the user's staged file.
    if (c.helper != Helper::Trusted && c.helper != Helper::LinkToTrusted) {
        for (const char* tool : {"apt-get", "dpkg", "rpm", "dnf", "zypper"}) {
            for (const std::string& line : LinesStartingWith(logText, std::string(tool) + " ")) {
                EXPECT_EQ(line.find(dataHome), std::string::npos) << line;
            }
        }
    }

    const auto noHiddenEntries = [&] {
        return EntriesStartingWith(root.path + "/apps", ".Brindlewoxcast").empty() &&
               EntriesStartingWith(root.path + "/elsewhere", ".Brindlewoxcast").empty();
    };
    if (c.relaunch == Relaunch::New && appimage) {
        // The new version ran its start-up clean-up, which took the kept previous version away.
        ASSERT_TRUE(WaitFor([&] { return ReadFile(relaunch).find("cleaned up") != std::string::npos; }))
            << "the new version never started; log:\n"
            << ReadFile(relaunch);
        EXPECT_EQ(ReadFile(relaunch).find("new started"), 0u) << ReadFile(relaunch);
        EXPECT_EQ(ReadFile(image), ImageScript("new"));
        EXPECT_TRUE(WaitFor(noHiddenEntries));
        EXPECT_FALSE(std::filesystem::exists(data + "/update-not-started"));
        EXPECT_EQ(ReadFile(relaunch).find("onUpdateNotStarted"), std::string::npos) << ReadFile(relaunch);
        const std::string newEnv = ReadFile(relaunch + ".env");
        EXPECT_EQ(newEnv.find("LD_LIBRARY_PATH="), std::string::npos);
        EXPECT_NE(newEnv.find("XDG_DATA_DIRS=/usr/share\n"), std::string::npos);
        EXPECT_EQ(newEnv.find("GTK_PATH="), std::string::npos);
        EXPECT_EQ(newEnv.find("GDK_PIXBUF_MODULE_FILE="), std::string::npos);
    } else if (c.relaunch == Relaunch::NewHandsOver) {
        ASSERT_TRUE(WaitFor([&] { return ReadFile(relaunch).find("handed over") != std::string::npos; }))
            << "the new version never started; log:\n"
            << ReadFile(relaunch);
        // The kept previous version is gone, so the waiter has nothing to put back.
        EXPECT_TRUE(WaitFor(noHiddenEntries));
        EXPECT_EQ(ReadFile(image), ImageScript("new"));
        EXPECT_EQ(ReadFile(relaunch).find("previous started"), std::string::npos) << ReadFile(relaunch);
        EXPECT_FALSE(std::filesystem::exists(data + "/update-not-started"));
    } else if (c.relaunch == Relaunch::New) {
        ASSERT_TRUE(WaitFor([&] { return ReadFile(relaunch + ".env").find("PATH=") != std::string::npos; }))
            << "the new version never started; log:\n"
            << logText;
        EXPECT_EQ(ReadFile(program.exe), package.body);
    } else if (c.relaunch == Relaunch::NewStays) {
        ASSERT_TRUE(WaitFor([&] { return ReadFile(relaunch).find("cleaned up") != std::string::npos; }))
            << "the new version never started; log:\n"
            << ReadFile(relaunch);
        // Once the new version has ended, the waiter says why it leaves it, and puts nothing back.
        const std::string waiterLog = root.path + "/waiter.log";
        // (A waiter that puts the previous version back starts it instead: no need to wait for a line then.)
        WaitFor([&] {
            return ReadFile(waiterLog).find(kWaiterLeftTheNewVersion) != std::string::npos ||
                   ReadFile(relaunch).find("previous started") != std::string::npos;
        });
        ASSERT_NE(ReadFile(waiterLog).find(kWaiterLeftTheNewVersion), std::string::npos)
            << ReadFile(waiterLog) << ReadFile(relaunch);
        const std::string said = ReadFile(waiterLog);
        const std::size_t named = said.find("the folder ") + 11;
        const std::string kept = said.substr(named, said.find(" that keeps it", named) - named);
        EXPECT_EQ(LinuxParentDir(kept), root.path + "/apps") << said;
        EXPECT_EQ(LinuxBaseName(kept).rfind(".Brindlewoxcast.AppImage.update-", 0), 0u) << said;
        EXPECT_NE(said.find("that keeps it was " + c.why + "; the new version stays in place."), std::string::npos)
            << said;
        EXPECT_EQ(ReadFile(relaunch).find("new started"), 0u) << ReadFile(relaunch);
        EXPECT_EQ(ReadFile(relaunch).find("previous started"), std::string::npos) << ReadFile(relaunch);
        EXPECT_EQ(ReadFile(image), ImageScript("new"));
        EXPECT_FALSE(std::filesystem::exists(data + "/update-not-started"));
        // The next start tells the person once what became of the kept folder, and takes the folder away where
        // it stands now (beneath a mount, once nothing covers it).
        const bool odd =
            std::any_of(c.env.begin(), c.env.end(), [](const auto& e) { return e.second == "rename-kept-oddly"; });
        const std::string moved = root.path + "/apps/" + (odd ? kOddName : kMovedName);
        const bool covered = c.why == "covered by a mount";
        const std::string folder = covered ? kept : moved;
        ASSERT_TRUE(std::filesystem::exists(folder + "/Brindlewoxcast.AppImage") || covered);
        const auto startAgain = [&] {
            FreshProcess next("StartedChild.Run", env, unset, {}, program.exe);
            ASSERT_EQ(next.Wait(), 0) << next.Output();
        };
        startAgain();
        startAgain();
        std::string told = c.told;
        told.replace(told.find("@kept"), 5, kept);
        if (const std::size_t apps = told.find("@apps"); apps != std::string::npos) {
            told.replace(apps, 5, root.path + "/apps");
        }
        const auto tellings = LinesStartingWith(ReadFile(relaunch), "page: if (window.onUpdateKeptFolder)");
        ASSERT_EQ(tellings.size(), 1u) << ReadFile(relaunch);
        EXPECT_NE(tellings[0].find(told), std::string::npos) << tellings[0] << "\nwanted: " << told;
        EXPECT_EQ(std::filesystem::exists(folder), covered || odd);
        // Another user's link is not ours to remove.
        if (c.why == "replaced by a link") {
            EXPECT_TRUE(std::filesystem::is_symlink(kept));
        }
        if (covered) {
            ASSERT_EQ(umount2(kept.c_str(), MNT_DETACH), 0);
            EXPECT_TRUE(std::filesystem::exists(kept + "/Brindlewoxcast.AppImage"));
            startAgain();
            EXPECT_FALSE(std::filesystem::exists(kept));
            EXPECT_EQ(LinesStartingWith(ReadFile(relaunch), "page: if (window.onUpdateKeptFolder)").size(), 1u);
        }
        EXPECT_TRUE(EntriesStartingWith(data + "/update-folders", "").empty());
    } else if (c.relaunch == Relaunch::Previous) {
        // The new version could not start: the previous one is back in its place and running.
        ASSERT_TRUE(WaitFor([&] { return ReadFile(relaunch).find("cleaned up") != std::string::npos; }))
            << "the previous version never started again; log:\n"
            << ReadFile(relaunch);
        EXPECT_EQ(ReadFile(relaunch).find("previous started"), 0u) << ReadFile(relaunch);
        EXPECT_EQ(ReadFile(image), ImageScript("previous"));
        EXPECT_EQ(Mode(image), "0755");
        EXPECT_TRUE(WaitFor(noHiddenEntries));
        // The previous version's start learnt which version did not start, told the page, and keeps it from
        // later checks.
        EXPECT_NE(ReadFile(relaunch).find("page: if (window.onUpdateNotStarted) window.onUpdateNotStarted(\"1.0.3\","
                                          "\"1.0.2\");\nnot offered: 1.0.3\ncleaned up"),
                  std::string::npos)
            << ReadFile(relaunch);
        EXPECT_EQ(ReadFile(data + "/update-not-started"), "1.0.3\n");
    } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_FALSE(std::filesystem::exists(relaunch));
        EXPECT_EQ(ReadFile(image), ImageScript("previous"));
        // Where root's installer outlived our wait or the program, it went on to its end and installed the
        // package.
        const bool rootWentOn = c.install == kInstallerStillWorking || (!ended.empty() && c.toldGoesOn);
        EXPECT_EQ(ReadFile(program.exe) == (rootWentOn ? package.body : oldProgram), true) << "the program's file";
        EXPECT_TRUE(noHiddenEntries());
    }
    // Where the program ended while root's installer worked, its staging folder is the next start's to remove
    // (run from the test's own executable: root's installer has put the package in the program's place).
    if (!ended.empty()) {
        // The person is told that closing the window no longer stops the installation only once root's helper
        // has the whole package (root's script reads it itself); the next start says when the update was stopped.
        EXPECT_EQ(logText.find(kToldInstallerHasIt) != std::string::npos,
                  c.toldGoesOn && (c.helper == Helper::None || logText.find("helper: package from") != std::string::npos))
            << logText;
        FreshProcess next("CleanupChild.Run", env, unset);
        EXPECT_EQ(next.Wait(), 0) << next.Output();
        EXPECT_EQ(PageLines(next.Output()).find("The last update was stopped before it was installed") !=
                      std::string::npos,
                  c.toldStopped)
            << next.Output();
    }
    // Whatever the road, the record of the folders the update made went with them.
    EXPECT_TRUE(EntriesStartingWith(data + "/update-folders", "").empty());
}

INSTANTIATE_TEST_SUITE_P(Table, InstallRoad, ::testing::ValuesIn(InstallCases()), CaseName());

// ---- The install script's own check of what it reads ---------------------------------------------------------

// Root's script takes the package from its standard input and verifies it there: only from a regular file,
// since a FIFO or a pipe whose writer saw the digest checked could hand the package tool other bytes.
struct ScriptInputCase {
    const char* name;
    std::string input;  // "file", "fifo" or "pipe", each carrying the right package
    bool installs;
};

const ScriptInputCase kScriptInputCases[] = {
    {"regular_file", "file", true},
    {"fifo", "fifo", false},
    {"pipe", "pipe", false},
};

class InstallScriptInput : public ::testing::TestWithParam<ScriptInputCase> {};

TEST_P(InstallScriptInput, ReadsThePackageOnlyFromARegularFile) {
    const ScriptInputCase& c = GetParam();
    TempRoot root;
    const std::string package = "a package's bytes";
    const std::string file = root.path + "/package";
    const std::string fifo = root.path + "/fifo";
    const std::string log = root.path + "/stub.log";
    WriteFile(file, package);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int fds[2] = {-1, -1};
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    // The writer of a FIFO or a pipe: the right bytes, then the end.
    std::thread writer([&] {
        const int out = c.input == "fifo" ? open(fifo.c_str(), O_WRONLY | O_CLOEXEC) : fds[1];
        if (c.input != "file" && write(out, package.data(), package.size()) < 0) std::perror("write");
        if (out >= 0) close(out);
        if (c.input == "fifo") close(fds[1]);
    });
    const std::string script = LinuxPackageInstallScript("deb");
    const std::string digest = LinuxSha256Hex(package);
    std::vector<std::string> env = {"PATH=" + ToolsDir() + "/bin:/usr/bin:/bin", "BWC_STUB_LOG=" + log};
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int in = c.input == "file"   ? open(file.c_str(), O_RDONLY)
                       : c.input == "fifo" ? open(fifo.c_str(), O_RDONLY)
                                           : fds[0];
        if (in < 0 || dup2(in, 0) < 0) _exit(90);
        execle("/bin/sh", "sh", "-c", script.c_str(), "sh", digest.c_str(), static_cast<char*>(nullptr), envp.data());
        _exit(91);
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    writer.join();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.installs ? 0 : 1);
    const std::string logText = ReadFile(log);
    if (c.installs) {
        EXPECT_NE(logText.find("apt-get install -y --allow-downgrades -o Dpkg::Options::=--force-confdef -o "
                               "Dpkg::Options::=--force-confold /"),
                  std::string::npos)
            << logText;
        EXPECT_NE(logText.find("sha256=" + digest), std::string::npos) << logText;
    } else {
        EXPECT_EQ(logText, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, InstallScriptInput, ::testing::ValuesIn(kScriptInputCases), CaseName());

// ---- Whether the helper is trusted, asked by a normal user -------------------------------------------------

// Root passes every access check, so what belongs to whom only shows for a user without root's rights: this
// child drops them before it asks.
BWC_FRESH_TEST(HelperTrustChild, Run) {
    ASSERT_EQ(setgroups(0, nullptr), 0);
    ASSERT_EQ(setgid(65534), 0);
    ASSERT_EQ(setuid(65534), 0);
    std::printf("UID:%d\nFIRST:%d\n", static_cast<int>(getuid()), OsUpdateAuthorizesFirst() ? 1 : 0);
}

struct TrustCase {
    const char* name;
    // Applied to the fixture: `above` (a folder above the program's), `dir` (the program's), `helper`.
    std::function<void(const std::string& above, const std::string& dir, const std::string& helper)> change;
    bool trusted;
};

void Own(const std::string& path, uid_t uid) {
    ASSERT_EQ(lchown(path.c_str(), uid, uid), 0) << path;
}
void SetMode(const std::string& path, mode_t mode) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

const TrustCase kTrustCases[] = {
    {"all_roots", [](auto&, auto&, auto&) {}, true},
    {"helper_owned_by_the_user", [](auto&, auto&, auto& h) { Own(h, 65534); }, false},
    {"folder_owned_by_the_user", [](auto&, auto& d, auto&) { Own(d, 65534); }, false},
    {"folder_above_owned_by_the_user", [](auto& a, auto&, auto&) { Own(a, 65534); }, false},
    {"helper_writable_by_its_group",
     [](auto&, auto&, auto& h) {
         ASSERT_EQ(chown(h.c_str(), 0, 65534), 0);
         SetMode(h, 0775);
     },
     false},
    {"helper_writable_by_others", [](auto&, auto&, auto& h) { SetMode(h, 0757); }, false},
    {"folder_writable_by_its_group",
     [](auto&, auto& d, auto&) {
         ASSERT_EQ(chown(d.c_str(), 0, 65534), 0);
         SetMode(d, 0775);
     },
     false},
    {"folder_above_writable_by_everyone_with_sticky_bit", [](auto& a, auto&, auto&) { SetMode(a, 01777); }, false},
    {"helper_not_executable", [](auto&, auto&, auto& h) { SetMode(h, 0644); }, false},
    {"helper_a_link_to_the_users_file",
     [](auto& a, auto&, auto& h) {
         const std::string theirs = a + "/../theirs";
         std::filesystem::create_directories(theirs);
         Own(theirs, 65534);
         std::filesystem::rename(h, theirs + "/update-install");
         std::filesystem::create_symlink(theirs + "/update-install", h);
     },
     false},
    {"helper_a_link_to_a_roots_file",
     [](auto& a, auto&, auto& h) {
         std::filesystem::rename(h, a + "/../update-install");
         std::filesystem::create_symlink(a + "/../update-install", h);
     },
     true},
};

class HelperTrust : public ::testing::TestWithParam<TrustCase> {};

TEST_P(HelperTrust, OnlyWhatNoOneButRootCanChange) {
    ASSERT_FALSE(RootOnlyBase().empty()) << "needs the root-only folder of run_desktop.sh --private-ns";
    TempRoot root(RootOnlyBase());
    SetMode(root.path, 0755);
    const std::string above = root.path + "/above";
    std::filesystem::create_directories(above);
    SetMode(above, 0755);
    ProgramCopy program(above, "deb", true);
    GetParam().change(above, program.dir, program.dir + "/update-install");
    FreshProcess child("HelperTrustChild.Run", {}, {"APPIMAGE", "APPDIR"}, {}, program.exe);
    ASSERT_EQ(child.Wait(), 0) << child.Output();
    EXPECT_EQ(Lines(child.Output(), "UID"), "65534");
    EXPECT_EQ(Lines(child.Output(), "FIRST"), GetParam().trusted ? "1" : "0") << child.Output();
}

INSTANTIATE_TEST_SUITE_P(Table, HelperTrust, ::testing::ValuesIn(kTrustCases), CaseName());

// ---- Where a package may be staged ---------------------------------------------------------------------------

// A user without root's rights (nobody) stages a package; the download itself leads nowhere, so a data folder
// that is accepted ends at the incomplete-download message.
BWC_FRESH_TEST(StageChild, Run) {
    ASSERT_EQ(setgroups(0, nullptr), 0);
    ASSERT_EQ(setgid(65534), 0);
    ASSERT_EQ(setuid(65534), 0);
    std::string staged;
    const UpdateManifestInfo m{"linux-pro-deb", "1.0.3", "https://localhost:1/update", std::string(64, 'a'), ""};
    std::printf("MESSAGE:%s\n", OsDownloadAndStageUpdate(m, LinuxProgress(), staged).c_str());
}

enum class Refused { No, Above, Local };  // which folder is named: none, the one above the home, ~/.local

struct DataLayoutCase {
    const char* name;
    mode_t aboveMode;  // the folder the home lies in (root's unless `aboveOwner` says otherwise)
    uid_t aboveOwner;
    gid_t aboveGroup;
    mode_t homeMode;
    mode_t localMode;    // ~/.local and ~/.local/share, the user's, in the user's primary group
    std::string groups;  // the group database
    Refused refused;
    std::string why;
    gid_t localGroup = 65534;  // the group of ~/.local and ~/.local/share
};

// nobody's group is its own; group 1234 is a team's.
const char kOwnGroup[] = "65534::65534=nobody;1234:alice,nobody:";
const char kSharedGroup[] = "65534:alice:65534=nobody;1234:alice,nobody:";
const char kChangedByOthers[] = "can be changed by other users";

const DataLayoutCase kDataLayoutCases[] = {
    {"home_0700", 0755, 0, 0, 0700, 0755, kOwnGroup, Refused::No, ""},
    {"home_made_with_umask_002", 0755, 0, 0, 0700, 0775, kOwnGroup, Refused::No, ""},
    {"home_made_with_umask_002_in_a_group_with_another_member", 0755, 0, 0, 0700, 0775, kSharedGroup, Refused::Local,
     kChangedByOthers},
    {"home_made_with_umask_002_in_a_group_that_is_another_users_own_too", 0755, 0, 0, 0700, 0775,
     "65534::65534=nobody,65533=other", Refused::Local, kChangedByOthers},
    {"home_made_with_umask_002_in_another_users_own_private_group", 0755, 0, 0, 0700, 0775,
     "65534::65534=nobody;65533::65533=other", Refused::Local, kChangedByOthers, 65533},
    // A directory user the enumeration does not list shares the group: staging still takes the folder, as its
    // work goes through descriptors held open (a rename meanwhile leads root and the clean-up nowhere); what
    // deletes or decides which record to believe never takes such a folder for private.
    {"home_made_with_umask_002_in_a_group_a_directory_user_has_too", 0755, 0, 0, 0700, 0775,
     "65534::65534=nobody,-65533=diruser", Refused::No, ""},
    {"home_0775", 0755, 0, 0, 0775, 0755, kOwnGroup, Refused::No, ""},
    {"under_a_sticky_folder_everyone_writes", 01777, 0, 0, 0700, 0755, kOwnGroup, Refused::No, ""},
    {"under_a_setgid_folder_a_team_writes", 02775, 0, 1234, 0700, 0755, kOwnGroup, Refused::Above, kChangedByOthers},
    {"under_a_sticky_setgid_folder_a_team_writes", 03775, 0, 1234, 0700, 0755, kOwnGroup, Refused::No, ""},
    {"under_another_users_folder", 0755, 65533, 65533, 0700, 0755, kOwnGroup, Refused::Above,
     "belongs to another user"},
};

class DataLayout : public ::testing::TestWithParam<DataLayoutCase> {};

TEST_P(DataLayout, StagesWhereOnlyTheUserCanChangeTheWayAndSaysWhyNotElsewhere) {
    const DataLayoutCase& c = GetParam();
    ASSERT_FALSE(RootOnlyBase().empty()) << "needs the root-only folder of run_desktop.sh --private-ns";
    TempRoot root(RootOnlyBase());
    SetMode(root.path, 0755);
    ProgramCopy program(root.path, "deb");
    const std::string above = root.path + "/srv team";
    const std::string home = above + "/home";
    const std::string local = home + "/.local";
    const std::string data = local + "/share/Brindlewoxcast";
    std::filesystem::create_directories(data);
    for (const std::string& folder : {home, local, local + "/share", data}) {
        ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    }
    SetMode(data, 0700);
    for (const std::string& folder : {local, local + "/share"}) {
        ASSERT_EQ(chown(folder.c_str(), 65534, c.localGroup), 0);
    }
    SetMode(local + "/share", c.localMode);
    SetMode(local, c.localMode);
    SetMode(home, c.homeMode);
    ASSERT_EQ(chown(above.c_str(), c.aboveOwner, c.aboveGroup), 0);
    SetMode(above, c.aboveMode);
    FreshProcess child("StageChild.Run", {{"XDG_DATA_HOME", local + "/share"}, {kFakeGroupsVariable, c.groups}},
                       {"APPIMAGE", "APPDIR"}, {}, program.exe);
    ASSERT_EQ(child.Wait(), 0) << child.Output();
    const std::string expected =
        c.refused == Refused::No ? "Update failed: the download did not complete. Check your connection and try again."
                                 : "Update failed: could not create a temporary folder because " +
                                       (c.refused == Refused::Above ? above : local) + " " + c.why +
                                       ": keep your data folder where only you can write.";
    EXPECT_EQ(Lines(child.Output(), "MESSAGE"), expected);
    EXPECT_TRUE(EntriesStartingWith(data, "Brindlewoxcast-update-").empty());
}

INSTANTIATE_TEST_SUITE_P(Table, DataLayout, ::testing::ValuesIn(kDataLayoutCases), CaseName());

// ---- Leftovers at start-up -----------------------------------------------------------------------------------

BWC_FRESH_TEST(CleanupChild, Run) {
    if (!EnvOr("BWC_T_CWD").empty()) {
        ASSERT_EQ(chdir(EnvOr("BWC_T_CWD").c_str()), 0);
    }
    if (EnvOr("BWC_T_PRIVATE_TMP") == "1") {
        // A /tmp of this process's own, so the fallback can be watched without touching the machine's.
        ASSERT_EQ(unshare(CLONE_NEWNS), 0);
        ASSERT_EQ(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0);
        ASSERT_EQ(mount("bwc-tmp", "/tmp", "tmpfs", 0, "mode=1777"), 0);
        ASSERT_EQ(mkdir(("/tmp/" + LinuxUpdateFolderPrefix() + "fallback").c_str(), 0700), 0);
    }
    CleanupUpdateTempFiles();
    // What the start tells the person.
    g_MasterEvalFn.Set([](const std::string& script) { std::printf("PAGE:%s\n", script.c_str()); });
    g_MasterDispatchFn.Set([](std::function<void()> fn) { fn(); });
    AnnounceUpdateNotices();
    g_MasterEvalFn.Reset();
    g_MasterDispatchFn.Reset();
    std::printf("RECORD:%s\n", OsUpdateNotStartedVersion().c_str());
    std::printf("TMP_FALLBACK_LEFT:%d\n",
                std::filesystem::exists("/tmp/" + LinuxUpdateFolderPrefix() + "fallback") ? 1 : 0);
}

// Another user (BWC_T_AS, "uid:gid"; nobody when unset): renames an entry of a folder it may write.
BWC_FRESH_TEST(RenameAsAnotherUser, Run) {
    const std::string as = EnvOr("BWC_T_AS", "65534:65534");
    ASSERT_EQ(setgroups(0, nullptr), 0);
    ASSERT_EQ(setgid(static_cast<gid_t>(std::stoul(as.substr(as.find(':') + 1)))), 0);
    ASSERT_EQ(setuid(static_cast<uid_t>(std::stoul(as))), 0);
    const int rc = std::rename(EnvOr("BWC_T_FROM").c_str(), EnvOr("BWC_T_TO").c_str());
    std::printf("RENAMED:%d\n", rc == 0 ? 1 : 0);
}

enum class Place { TempFolder, BesideAppImage, DataFolder };

struct SweepCase {
    const char* name;
    Place place;
    mode_t mode;                          // of the folder swept
    bool othersOwn;                       // the folder belongs to another user
    bool guarded;                         // only this user (and root) can change its entries: it is swept
    bool otherUserRenames;                // the other user's rename of the victim's project goes through
    gid_t group = 0;                      // of the folder swept
    std::string groups = "";              // the group database
    std::string renamer = "65534:65534";  // the other user, "uid:gid"
};

// Group 4321 is the only primary group of this user (root) that an enumeration lists; a directory user whose
// primary group it is too answers look-ups but is not listed.
const char kGroupWithAnUnlistedUser[] = "4321::0=root,-65533=diruser";

const SweepCase kSweepCases[] = {
    {"temp_folder_private", Place::TempFolder, 0700, false, true, false},
    {"temp_folder_everyone_writes", Place::TempFolder, 0777, false, false, true},
    {"temp_folder_everyone_writes_sticky", Place::TempFolder, 01777, false, true, false},
    {"temp_folder_group_writes", Place::TempFolder, 0770, false, false, false},
    {"temp_folder_of_another_user", Place::TempFolder, 0755, true, false, true},
    {"appimage_folder_private", Place::BesideAppImage, 0755, false, true, false},
    {"appimage_folder_everyone_writes", Place::BesideAppImage, 0777, false, false, true},
    {"appimage_folder_everyone_writes_sticky", Place::BesideAppImage, 01777, false, true, false},
    {"appimage_folder_of_another_user", Place::BesideAppImage, 0755, true, false, true},
    {"data_folder", Place::DataFolder, 0700, false, true, false},
    {"temp_folder_its_group_writes_with_a_user_the_enumeration_misses", Place::TempFolder, 0775, false, false, true,
     4321, kGroupWithAnUnlistedUser, "65533:4321"},
    {"appimage_folder_its_group_writes_with_a_user_the_enumeration_misses", Place::BesideAppImage, 0775, false, false,
     true, 4321, kGroupWithAnUnlistedUser, "65533:4321"},
};

class Sweep : public ::testing::TestWithParam<SweepCase> {};

// The start-up sweep removes only what an update of ours made (the staged file, then its emptied private
// folder), and only where no other user could have renamed something of ours to such a name.
TEST_P(Sweep, RemovesOnlyWhatAnUpdateMadeWhereNoOneElseCanRename) {
    const SweepCase& c = GetParam();
    TempRoot root;
    SetMode(root.path, 0755);
    const bool appimage = c.place == Place::BesideAppImage;
    const std::string place = c.place == Place::DataFolder ? root.path + "/data/Brindlewoxcast" : root.path + "/place";
    std::filesystem::create_directories(place);
    // Whatever the test's umask: only the folder swept is the scenario's.
    if (c.place == Place::DataFolder) SetMode(root.path + "/data", 0755);
    const std::string prefix =
        place + "/" + (appimage ? ".Brindlewoxcast.AppImage.update-" : LinuxUpdateFolderPrefix());
    const std::string stagedName = appimage ? "Brindlewoxcast.AppImage" : "update.deb";
    const std::string image = place + "/Brindlewoxcast.AppImage";
    WriteFile(image, "running version");
    const auto privateFolder = [](const std::string& path) {
        std::filesystem::create_directories(path);
        SetMode(path, 0700);
    };
    // What an update of ours left.
    privateFolder(prefix + "ours1A");
    WriteFile(prefix + "ours1A/" + stagedName, "staged");
    // A folder of ours of that name holding more than an update makes.
    privateFolder(prefix + "more2B");
    WriteFile(prefix + "more2B/" + stagedName, "staged");
    WriteFile(prefix + "more2B/keep.txt", "mine");
    // ... with a text under the note's name, which is not an update's note.
    if (appimage) WriteFile(prefix + "more2B/not-started", "9.9.9\n");
    // Someone else's, and a link of ours to a folder of ours.
    privateFolder(prefix + "their3C");
    Own(prefix + "their3C", 65534);
    std::filesystem::create_directories(root.path + "/target");
    WriteFile(root.path + "/target/" + stagedName, "target");
    std::filesystem::create_symlink(root.path + "/target", prefix + "link4D");
    // The victim's project, which the other user renames to such a name.
    const std::string project = place + "/project";
    std::filesystem::create_directories(project + "/sub");
    WriteFile(project + "/" + stagedName, "the victim's work");
    WriteFile(project + "/sub/notes.txt", "the victim's notes");
    SetMode(project, 0700);
    if (c.group != 0) {
        ASSERT_EQ(chown(place.c_str(), 0, c.group), 0);
    }
    SetMode(place, c.mode);
    if (c.othersOwn) Own(place, 65534);
    {
        FreshProcess attacker("RenameAsAnotherUser.Run",
                              {{"BWC_T_FROM", project}, {"BWC_T_TO", prefix + "x5E6F7"}, {"BWC_T_AS", c.renamer}});
        ASSERT_EQ(attacker.Wait(), 0) << attacker.Output();
        EXPECT_EQ(Lines(attacker.Output(), "RENAMED"), c.otherUserRenames ? "1" : "0");
    }
    ProgramCopy program(root.path, "");
    EnvList env = {{"TMPDIR", c.place == Place::TempFolder ? place : root.path},
                   {"XDG_DATA_HOME", root.path + "/data"},
                   {kFakeGroupsVariable, c.groups}};
    if (appimage) env.insert(env.end(), {{"APPIMAGE", image}, {"APPDIR", program.dir}});
    FreshProcess child("CleanupChild.Run", env,
                       appimage ? std::vector<std::string>{} : std::vector<std::string>{"APPIMAGE", "APPDIR"}, {},
                       program.exe);
    ASSERT_EQ(child.Wait(), 0) << child.Output();

    const std::string victim = c.otherUserRenames ? prefix + "x5E6F7" : project;
    EXPECT_EQ(ReadFile(victim + "/" + stagedName), "the victim's work");
    EXPECT_EQ(ReadFile(victim + "/sub/notes.txt"), "the victim's notes");
    EXPECT_EQ(std::filesystem::exists(prefix + "ours1A"), !c.guarded);
    EXPECT_EQ(std::filesystem::exists(prefix + "more2B/" + stagedName), !c.guarded);
    EXPECT_EQ(ReadFile(prefix + "more2B/keep.txt"), "mine");
    EXPECT_EQ(Lines(child.Output(), "RECORD"), "") << child.Output();
    EXPECT_TRUE(std::filesystem::exists(prefix + "their3C"));
    EXPECT_EQ(ReadFile(root.path + "/target/" + stagedName), "target");
    EXPECT_EQ(ReadFile(image), "running version");
}

INSTANTIATE_TEST_SUITE_P(Table, Sweep, ::testing::ValuesIn(kSweepCases), CaseName());

// ---- The folders updates made, recorded ----------------------------------------------------------------------

// A start whose update is cut short: it stages the release of BWC_T_URL and says once the download is under way;
// the parent then kills it, as a crash or the end of the session does.
BWC_FRESH_TEST(InterruptedChild, Run) {
    const UpdateManifestInfo m{"linux-pro-deb", "1.0.3", EnvOr("BWC_T_URL"), std::string(64, 'a'), ""};
    bool told = false;
    const LinuxProgress progress = [&told](std::uint64_t received, std::uint64_t) {
        if (received > 0 && !told) {
            told = true;
            std::printf("DOWNLOADING\n");
            std::fflush(stdout);
        }
        return true;
    };
    std::string staged;
    std::printf("MESSAGE:%s\n", OsDownloadAndStageUpdate(m, progress, staged).c_str());
}

const char kImageFolderPrefix[] = ".Brindlewoxcast.AppImage.update-";

// A program copy whose updates are interrupted: an AppImage in `apps` (`appsMode`), or a deb whose packages are
// staged in the data folder; a loopback server whose package stops coming after 64 KiB.
struct Interrupted {
    TempRoot root;
    std::string apps = root.path + "/apps";
    std::string image = apps + "/Brindlewoxcast.AppImage";
    std::string data = root.path + "/data/Brindlewoxcast";
    std::string records = data + "/update-folders";
    bool appimage;
    std::unique_ptr<ProgramCopy> program;
    std::unique_ptr<FakeHttpsServer> server = Server443();
    EnvList env;
    std::vector<std::string> unset;

    Interrupted(bool isAppImage, mode_t appsMode) : appimage(isAppImage) {
        chmod(root.path.c_str(), 0755);
        std::filesystem::create_directories(apps);
        WriteFile(image, "running version");
        chmod(apps.c_str(), appsMode);
        program = std::make_unique<ProgramCopy>(root.path, appimage ? "" : "deb");
        HttpsRoute package;
        package.generated = true;
        package.generatedSize = 1 << 20;
        package.stallAfter = 65536;
        server->Route("/pkg/update", package);
        env = {
            {"XDG_DATA_HOME", root.path + "/data"}, {"TMPDIR", root.path}, {"BWC_T_URL", server->Url("/pkg/update")}};
        if (appimage) {
            env.insert(env.end(), {{"APPIMAGE", image}, {"APPDIR", program->dir}});
        } else {
            unset = {"APPIMAGE", "APPDIR"};
        }
    }
    // Where the interrupted updates left their folders.
    std::vector<std::string> Staged() const {
        return appimage ? EntriesStartingWith(apps, kImageFolderPrefix)
                        : EntriesStartingWith(data, LinuxUpdateFolderPrefix());
    }
    // An update cut short in the middle of its download.
    void Interrupt() {
        FreshProcess child("InterruptedChild.Run", env, unset, {}, program->exe);
        ASSERT_TRUE(child.WaitForLine("DOWNLOADING")) << child.Output();
        kill(child.Pid(), SIGKILL);
        ASSERT_EQ(child.Wait(), 128 + SIGKILL) << child.Output();
    }
    // The program's next start, with its start-up clean-up; what it told the page goes to `told`.
    void StartAgain(std::string* told = nullptr) {
        FreshProcess child("CleanupChild.Run", env, unset, {}, program->exe);
        ASSERT_EQ(child.Wait(), 0) << child.Output();
        if (told) *told = PageLines(child.Output());
    }
};

struct InterruptedCase {
    const char* name;
    bool appimage;
    mode_t appsMode;
    bool lookAlikeLeft;  // a folder of the user's own with an update's name and files is left (where no sweep runs)
};

const InterruptedCase kInterruptedCases[] = {
    {"appimage_in_a_folder_its_group_writes", true, 0775, true},
    {"appimage_in_a_folder_everyone_writes", true, 0777, true},
    {"appimage_in_a_private_folder", true, 0755, false},
    {"package_in_the_data_folder", false, 0775, true},
};

class InterruptedUpdates : public ::testing::TestWithParam<InterruptedCase> {};

// Five updates cut short in the middle of their downloads leave nothing after the next start, wherever they
// staged, while the user's own folders beside them stay as they are.
TEST_P(InterruptedUpdates, LeaveNothingAfterTheNextStart) {
    const InterruptedCase& c = GetParam();
    ASSERT_FALSE(RootOnlyBase().empty()) << "needs the private namespaces of run_desktop.sh --private-ns";
    Interrupted u(c.appimage, c.appsMode);
    ASSERT_TRUE(u.server->Ok());
    const std::string mine = u.apps + "/my-backups";
    const std::string lookAlike = u.apps + "/" + kImageFolderPrefix + "mine00";
    for (const std::string& folder : {mine, lookAlike}) {
        std::filesystem::create_directories(folder);
        SetMode(folder, 0700);
        WriteFile(folder + "/Brindlewoxcast.AppImage", "my copy");
    }
    for (int i = 0; i < 5; ++i) u.Interrupt();
    // Each left its folder with part of the package (the look-alike is the user's).
    ASSERT_EQ(u.Staged().size(), c.appimage ? 6u : 5u);
    u.StartAgain();
    EXPECT_EQ(u.Staged(),
              c.lookAlikeLeft && c.appimage ? std::vector<std::string>{lookAlike} : std::vector<std::string>{});
    EXPECT_EQ(ReadFile(mine + "/Brindlewoxcast.AppImage"), "my copy");
    if (c.lookAlikeLeft) {
        EXPECT_EQ(ReadFile(lookAlike + "/Brindlewoxcast.AppImage"), "my copy");
    }
    EXPECT_EQ(ReadFile(u.image), "running version");
    // Every record went with its folder.
    EXPECT_TRUE(EntriesStartingWith(u.records, "").empty());
}

INSTANTIATE_TEST_SUITE_P(Table, InterruptedUpdates, ::testing::ValuesIn(kInterruptedCases), CaseName());

// What becomes of an interrupted update's folder, or of its record, before the next start (`folder` is the
// folder, `record` its record file, `elsewhere` a spare path beside the folder).
struct RecordedCase {
    const char* name;
    std::function<void(const std::string& folder, const std::string& record, const std::string& elsewhere)> change;
    bool removed;     // the folder, and what it held, is gone after the next start
    bool recordKept;  // ... and its record is kept for a later start
    std::string told = "";  // what the next start tells the person (a part of it)
};

void MoveAndLink(const std::string& folder, const std::string&, const std::string& elsewhere) {
    std::filesystem::rename(folder, elsewhere);
    std::filesystem::create_directory_symlink(elsewhere, folder);
}

void MoveAndRemake(const std::string& folder, const std::string&, const std::string& elsewhere) {
    std::filesystem::rename(folder, elsewhere);
    std::filesystem::create_directory(folder);
    SetMode(folder, 0700);
    WriteFile(folder + "/Brindlewoxcast.AppImage", "my copy");
}

// The folder goes, and one of the user's own is made at its place and gets the inode it freed (as ext4 hands a
// freed inode out again): the record names that inode now.
void RemakeWithItsInode(const std::string& folder, const std::string& record, const std::string&) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directory(folder);
    SetMode(folder, 0700);
    WriteFile(folder + "/Brindlewoxcast.AppImage", "my copy");
    struct stat mine {};
    ASSERT_EQ(stat(folder.c_str(), &mine), 0);
    const std::string name = LinuxBaseName(record);
    const std::size_t inode = name.find(':') + 1;
    const std::size_t after = name.find(':', inode);
    const std::string reused =
        name.substr(0, inode) + std::to_string(mine.st_ino) + (after == std::string::npos ? "" : name.substr(after));
    std::filesystem::rename(record, LinuxParentDir(record) + "/" + reused);
}

void Cover(const std::string& folder, const std::string&, const std::string&) {
    ASSERT_EQ(mount("bwc-cover", folder.c_str(), "tmpfs", 0, "mode=0700"), 0);
    WriteFile(folder + "/Brindlewoxcast.AppImage", "on the mount");
}

const RecordedCase kRecordedCases[] = {
    {"as_the_update_left_it", [](auto&, auto&, auto&) {}, true, false},
    {"already_gone", [](auto& f, auto&, auto&) { std::filesystem::remove_all(f); }, true, false},
    {"moved_away_and_a_link_put_in_its_place", MoveAndLink, false, true},
    {"moved_away_and_another_folder_of_its_name_made", MoveAndRemake, false, true},
    {"covered_by_a_mount", Cover, false, true},
    {"gone_and_a_folder_of_the_users_made_at_its_place_with_its_inode", RemakeWithItsInode, false, true},
    // Another file system may number its folder as the recorded one was numbered: the mount over it holds what
    // an update puts there, under the record's inode number, and is still not the folder made.
    {"covered_by_a_mount_whose_folder_bears_the_recorded_number",
     [](auto& f, auto& r, auto& e) {
         Cover(f, r, e);
         struct stat covering {};
         ASSERT_EQ(stat(f.c_str(), &covering), 0);
         const std::string name = LinuxBaseName(r);
         std::filesystem::rename(
             r, LinuxParentDir(r) + "/" + name.substr(0, name.find(':') + 1) + std::to_string(covering.st_ino));
     },
     false, true},
    // A restart may number the file system's device anew: the folder is still the one made.
    {"after_a_restart_that_numbered_the_device_anew",
     [](auto&, auto& r, auto&) {
         const std::string name = LinuxBaseName(r);
         std::filesystem::rename(r, LinuxParentDir(r) + "/12345" + name.substr(name.find(':')));
     },
     true, false},
    {"holding_a_file_someone_else_put_there",
     [](auto& f, auto&, auto&) {
         WriteFile(f + "/previous", "theirs");
         Own(f + "/previous", 65534);
     },
     false, false},
    {"holding_a_file_of_the_users_own", [](auto& f, auto&, auto&) { WriteFile(f + "/notes.txt", "mine"); }, false,
     false},
    {"no_longer_private", [](auto& f, auto&, auto&) { SetMode(f, 0770); }, false, false},
    // Records no one but the user could have written are believed; any other goes, naming nothing.
    {"record_written_by_another_user", [](auto&, auto& r, auto&) { Own(r, 65534); }, false, false},
    // ... and one of the user's that others may write is told, not removed unread; it goes once told.
    {"record_its_group_may_write", [](auto&, auto& r, auto&) { SetMode(r, 0660); }, false, false,
     "found the record @record of an earlier update, which other users could change (mode 0660), so it did not act "
     "on it"},
    {"record_a_link",
     [](auto&, auto& r, auto& e) {
         std::filesystem::copy_file(r, e);
         std::filesystem::remove(r);
         std::filesystem::create_symlink(e, r);
     },
     false, false},
    {"records_folder_others_may_write", [](auto&, auto& r, auto&) { SetMode(LinuxParentDir(r), 0777); }, false, true},
};

class RecordedFolder : public ::testing::TestWithParam<RecordedCase> {};

// Beside an AppImage in a folder its group may write, the next start removes an interrupted update's folder by
// its record alone: only while the recorded name still leads to the very folder made, this user's and private,
// holding nothing but what the update put there, and only by a record no one else could have written.
TEST_P(RecordedFolder, RemovedOnlyWhileItIsStillTheFolderMade) {
    const RecordedCase& c = GetParam();
    ASSERT_FALSE(RootOnlyBase().empty()) << "needs the private namespaces of run_desktop.sh --private-ns";
    Interrupted u(true, 0775);
    ASSERT_TRUE(u.server->Ok());
    u.Interrupt();
    const auto staged = u.Staged();
    const auto records = EntriesStartingWith(u.records, "");
    ASSERT_EQ(staged.size(), 1u);
    ASSERT_EQ(records.size(), 1u);
    const std::string folder = staged[0];
    const std::string elsewhere = u.apps + "/moved";
    struct stat made {};
    ASSERT_EQ(stat(folder.c_str(), &made), 0);
    // Known by more than its inode, which a folder made later at its place may get once it is gone.
    const std::string recordName = LinuxBaseName(records[0]);
    const std::string inode = std::to_string(made.st_dev) + ":" + std::to_string(made.st_ino) + ":";
    EXPECT_EQ(recordName.rfind(inode, 0), 0u) << recordName;
    EXPECT_GT(recordName.size(), inode.size()) << recordName;
    EXPECT_EQ(ReadFile(records[0]), folder);
    c.change(folder, records[0], elsewhere);
    // What stands where the folder was, and where it went, before the start.
    std::map<std::string, std::string> before;
    for (const std::string& place : {folder, elsewhere}) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(place, ec)) before[e.path()] = ReadFile(e.path());
    }
    std::string told;
    u.StartAgain(&told);
    if (c.told.empty()) {
        EXPECT_EQ(told, "");
    } else {
        std::string want = c.told;
        want.replace(want.find("@record"), 7, records[0]);
        EXPECT_NE(told.find(want), std::string::npos) << told << "\nwanted: " << want;
    }
    std::map<std::string, std::string> after;
    for (const std::string& place : {folder, elsewhere}) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(place, ec)) after[e.path()] = ReadFile(e.path());
    }
    umount2(folder.c_str(), MNT_DETACH);
    const std::map<std::string, std::string> nothing;
    EXPECT_EQ(after, c.removed ? nothing : before);
    EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(folder)), !c.removed);
    EXPECT_EQ(EntriesStartingWith(u.records, "").size(), c.recordKept ? 1u : 0u);
    EXPECT_EQ(ReadFile(u.image), "running version");
}

INSTANTIATE_TEST_SUITE_P(Table, RecordedFolder, ::testing::ValuesIn(kRecordedCases), CaseName());

// Records of folders whose parent folder is gone (a removed folder of AppImages, a package staged in a data
// folder since moved) name nothing any more: the first start that sees them drops them, so they never pile up.
TEST(RecordedFolders, WhoseParentIsGoneAreDroppedAtTheNextStart) {
    ASSERT_FALSE(RootOnlyBase().empty()) << "needs the private namespaces of run_desktop.sh --private-ns";
    Interrupted u(false, 0755);
    std::filesystem::create_directories(u.records);
    SetMode(u.data, 0700);
    SetMode(u.records, 0700);
    for (int i = 1; i <= 3; ++i) {
        const std::string record = u.records + "/1:" + std::to_string(i);
        WriteFile(record, u.root.path + "/gone/" + LinuxUpdateFolderPrefix() + "abc" + std::to_string(i));
        SetMode(record, 0600);
    }
    u.StartAgain();
    EXPECT_TRUE(EntriesStartingWith(u.records, "").empty());
}

// ---- The folder the relaunch waiter names -------------------------------------------------------------------

// A new version's entry: takes the waiter's word, then says whether it is still in the environment (every
// child would inherit it) and what the data folder's record now holds.
BWC_FRESH_TEST(KeptChild, Run) {
    TakeUpdateKeptFolder();
    std::printf("KEPT_LEFT:%d\nRECORD:%s\n", std::getenv(kLinuxKeptVariable) ? 1 : 0,
                OsUpdateNotStartedVersion().c_str());
}

struct KeptCase {
    const char* name;
    std::string folder;  // its name beside the AppImage; the variable names this folder's identity
    mode_t mode;
    bool othersOwn;
    std::string extra;  // a further file in it
    std::string link;   // a link of this name to the folder, whose identity the variable then names
    bool taken;         // emptied and removed, and its note recorded
    // Another user's file, anyone's to write, under the record's temporary name in a data folder that everyone
    // could write before the program made it private.
    bool plantedTemporary = false;
    // How the variable names the folder: "" as the waiter does; "inode" by device and inode alone, as an earlier
    // version's waiter does; "another-birth" by its device and inode with the birth of another folder, as when the
    // waiter's folder went and this one got its freed inode.
    std::string named = "";
};

const char kUpdateFolder[] = ".Brindlewoxcast.AppImage.update-Ab12Cd";

const KeptCase kKeptCases[] = {
    {"the_updates_own_folder", kUpdateFolder, 0700, false, "", "", true},
    // A stale or foreign value: the user's own folder of another name, holding just the update's names.
    {"a_folder_of_another_name", "my-backups", 0700, false, "", "", false},
    {"holding_more_than_the_updates_files", kUpdateFolder, 0700, false, "backup.tar", "", false},
    {"others_may_write_in_it", kUpdateFolder, 0777, false, "", "", false},
    {"another_users", kUpdateFolder, 0700, true, "", "", false},
    // The name is the update's, but it leads elsewhere: only the entry itself may be what is opened.
    {"a_link_of_the_updates_name", "my-backups", 0700, false, "", kUpdateFolder, false},
    {"the_updates_own_folder_with_a_planted_temporary_record", kUpdateFolder, 0700, false, "", "", true, true},
    {"the_updates_own_folder_named_by_an_earlier_versions_waiter", kUpdateFolder, 0700, false, "", "", true, false,
     "inode"},
    {"a_folder_with_the_inode_of_the_waiters_gone_one", kUpdateFolder, 0700, false, "", "", false, false,
     "another-birth"},
};

class KeptFolder : public ::testing::TestWithParam<KeptCase> {};

TEST_P(KeptFolder, OnlyTheUpdatesOwnFolderIsEmptiedAndOnlyItsNoteRecorded) {
    const KeptCase& c = GetParam();
    TempRoot root;
    SetMode(root.path, 0755);
    const std::string apps = root.path + "/apps";
    std::filesystem::create_directories(apps);
    const std::string image = apps + "/Brindlewoxcast.AppImage";
    WriteFile(image, "running version");
    const std::string folder = apps + "/" + c.folder;
    std::filesystem::create_directories(folder);
    const std::map<std::string, std::string> files = [&c] {
        std::map<std::string, std::string> f = {{"Brindlewoxcast.AppImage", "my copy"}, {"not-started", "9.9.9\n"}};
        if (!c.extra.empty()) f[c.extra] = "mine";
        return f;
    }();
    for (const auto& [name, text] : files) WriteFile(folder + "/" + name, text);
    SetMode(folder, c.mode);
    if (c.othersOwn) Own(folder, 65534);
    if (!c.link.empty()) std::filesystem::create_directory_symlink(folder, apps + "/" + c.link);
    const std::string data = root.path + "/data/Brindlewoxcast";
    if (c.plantedTemporary) {
        std::filesystem::create_directories(data);
        SetMode(data, 0777);
        WriteFile(data + "/.update-not-started.new", "");
        Own(data + "/.update-not-started.new", 65534);
        SetMode(data + "/.update-not-started.new", 0666);
    }
    struct stat st {};
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    const std::string inode = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    std::string named = inode;
    if (c.named != "inode") {
        struct statx sx {};
        ASSERT_EQ(statx(AT_FDCWD, folder.c_str(), 0, STATX_BTIME, &sx), 0);
        ASSERT_TRUE(sx.stx_mask & STATX_BTIME) << "a file system that keeps birth times";
        const long long birth = sx.stx_btime.tv_sec - (c.named == "another-birth" ? 1 : 0);
        named += ":" + std::to_string(birth) + "." + std::to_string(sx.stx_btime.tv_nsec);
    }
    ProgramCopy program(root.path, "");
    FreshProcess child("KeptChild.Run",
                       {{"APPIMAGE", image},
                        {"APPDIR", program.dir},
                        {"XDG_DATA_HOME", root.path + "/data"},
                        {kLinuxKeptVariable, named}},
                       {}, {}, program.exe);
    ASSERT_EQ(child.Wait(), 0) << child.Output();
    EXPECT_EQ(Lines(child.Output(), "KEPT_LEFT"), "0");
    EXPECT_EQ(Lines(child.Output(), "RECORD"), c.taken ? "9.9.9" : "") << child.Output();
    EXPECT_EQ(std::filesystem::exists(folder), !c.taken);
    if (!c.taken) {
        for (const auto& [name, text] : files) EXPECT_EQ(ReadFile(folder + "/" + name), text) << name;
    }
    EXPECT_EQ(ReadFile(image), "running version");
}

INSTANTIATE_TEST_SUITE_P(Table, KeptFolder, ::testing::ValuesIn(kKeptCases), CaseName());

// ---- The record of a version that did not start -------------------------------------------------------------

BWC_FRESH_TEST(RecordChild, Run) {
    std::printf("RECORD:%s\n", OsUpdateNotStartedVersion().c_str());
}

struct RecordCase {
    const char* name;
    uid_t owner;
    mode_t mode;
    bool link;      // the record is a link to a file of this user's holding the same text
    bool believed;  // read, and kept; else ignored and removed
};

const RecordCase kRecordCases[] = {
    {"written_by_this_user", 0, 0600, false, true},
    {"planted_by_another_user", 65534, 0644, false, false},
    {"this_users_but_anyone_may_write_it", 0, 0666, false, false},
    {"this_users_but_its_group_may_write_it", 0, 0660, false, false},
    {"a_link_to_a_file_of_this_users", 0, 0600, true, false},
};

class NotStartedRecord : public ::testing::TestWithParam<RecordCase> {};

// A data folder everyone could write before the program's first start made it private: a record there keeps a
// release from being offered only when no one but this user could have written it.
TEST_P(NotStartedRecord, OnlyTheUsersOwnRecordStopsAnOffer) {
    const RecordCase& c = GetParam();
    TempRoot root;
    SetMode(root.path, 0755);
    const std::string data = root.path + "/data/Brindlewoxcast";
    std::filesystem::create_directories(data);
    SetMode(data, 0777);
    const std::string record = data + "/update-not-started";
    const std::string elsewhere = root.path + "/my-record";
    if (c.link) {
        WriteFile(elsewhere, "9.9.9\n");
        SetMode(elsewhere, 0600);
        std::filesystem::create_symlink(elsewhere, record);
    } else {
        WriteFile(record, "9.9.9\n");
        Own(record, c.owner);
        SetMode(record, c.mode);
    }
    FreshProcess child("RecordChild.Run", {{"XDG_DATA_HOME", root.path + "/data"}}, {"APPIMAGE", "APPDIR"});
    ASSERT_EQ(child.Wait(), 0) << child.Output();
    EXPECT_EQ(Lines(child.Output(), "RECORD"), c.believed ? "9.9.9" : "") << child.Output();
    EXPECT_EQ(Mode(record), c.believed ? "0600" : "missing");
    EXPECT_EQ(Mode(data), "0700");
    if (c.link) {
        EXPECT_EQ(ReadFile(elsewhere), "9.9.9\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, NotStartedRecord, ::testing::ValuesIn(kRecordCases), CaseName());

// What the user waits for at most before being told (the tests shorten these): the package's sending, 15 s and
// a second a MiB; a helper let go, or the reader's start, 15 s; an installation, 15 minutes.
TEST(HelperBounds, WhatTheUserWaitsAtMost) {
    EXPECT_EQ(g_HelperBounds.floor, std::chrono::seconds(15));
    EXPECT_EQ(g_HelperBounds.bytesPerSecond, 1u << 20);
    EXPECT_EQ(g_HelperBounds.install, std::chrono::minutes(15));
}

TEST(Cleanup, RelativeTmpdirMeansTheSystemFolderNotTheWorkingFolder) {
    TempRoot root;
    const std::string cwd = root.path + "/cwd";
    const std::string inCwd = cwd + "/relative/Brindlewoxcast-update-pro-mine";
    std::filesystem::create_directories(inCwd);
    WriteFile(inCwd + "/keep", "x");
    FreshProcess child("CleanupChild.Run",
                       {{"TMPDIR", "relative"},
                        {"BWC_T_CWD", cwd},
                        {"BWC_T_PRIVATE_TMP", "1"},
                        {"XDG_DATA_HOME", root.path + "/data"}},
                       {"APPIMAGE", "APPDIR"});
    ASSERT_EQ(child.Wait(), 0) << child.Output();
    EXPECT_TRUE(std::filesystem::exists(inCwd + "/keep"));
    EXPECT_EQ(Lines(child.Output(), "TMP_FALLBACK_LEFT"), "0");
}

}  // namespace
