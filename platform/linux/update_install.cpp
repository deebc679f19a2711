// Installation of a staged update and the relaunch. Root only ever receives absolute paths it can trust:
// pkexec comes from the release identity (never PATH), the helper is used only when it and every folder above
// it belong to root and nobody else may write them, and the digest reaches the script only as "$1". Neither
// the script nor the helper is told where the package lies: both take its bytes from their standard input,
// from the very file that was verified, held open since staging; and the staging folder is removed through
// its descriptor, so a path redirected meanwhile leads root and the clean-up nowhere. pkexec and every other
// child start with no descriptor of ours above 2, and root's installer in a process group of its own, so what a
// terminal sends the program's group (Ctrl+C, its closing) never reaches it. Once the helper holds root's rights, its output goes to a
// reader of its own (a loop of the shell's builtins, outside this process's session and systemd unit) before
// the package is sent, so root's package tool is never cut off at its next line, however this process ends;
// root's script sends the package tool's output where nothing can break it. A helper's end is learned from a
// thread blocked in waitpid, and it is reaped whenever it ends, also past every bound of ours. An AppImage is
// replaced from the private folder it was verified in, and the previous one is kept there until the new
// version has started.
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/linux/linux_paths.h"
#include "platform/linux/os_platform.h"
#include "platform/linux/os_update.h"
#include "platform/linux/release_identity.h"

extern char** environ;

namespace {

const char kCancelled[] = "Update cancelled: the system password wasn't given. Nothing was changed.";
const char kNotInstalled[] = "Update failed: the update could not be installed. Nothing was changed.";
const char kPackageFailed[] = "Update failed: the package could not be installed. Nothing was changed.";
// Another package tool (unattended upgrades, a software centre) held the package database.
const char kAnotherInstallation[] =
    "Update failed: another installation is running. Try again when it ends. Nothing was changed.";
// Root's installer is left running past our bound, so the message must not say it stopped.
const char kInstallerStuck[] =
    "Update failed: the system's installer has not finished and may still be working. Check your system's package "
    "manager before trying again.";
// Nothing may be sent to root without a reader for what root's helper prints.
const char kNoReader[] =
    "Update failed: Brindlewoxcast could not start the process that follows the installation, so it did not start "
    "it. Nothing was changed. Close some programs and try again.";

// What finishes or repairs a package left unpacked and not configured, for the package type `type`.
std::string RepairAdvice(const std::string& type) {
    if (type == "deb") {
        return "To finish or repair it, run \"sudo dpkg --configure -a\" and then \"sudo apt-get -f install\" in a "
               "terminal.";
    }
    return "To see what is left to repair, run \"sudo dnf check\" (or \"sudo zypper verify\") in a terminal, then "
           "install the update again.";
}

// Once the package tool has run, the package may be unpacked and not configured: the person is told what
// finishes or repairs it, never that nothing was changed.
std::string PartWayMessage(const std::string& type) {
    return "Update failed: the installation stopped part way. " + RepairAdvice(type);
}

// Root's installer ended by a signal: neither it nor this program chose to stop (this program cannot signal
// root's processes), so something of the system's did (a shutdown, the out-of-memory killer, an administrator).
// Nothing tells how far it got: the person learns what happened and how to check, not that it stopped part way.
std::string EndedBySignalMessage(int signal, const std::string& type) {
    const char* name = sigabbrev_np(signal);
    return std::string("Update failed: the system's installer was ended by the system (signal ") +
           (name ? std::string("SIG") + name : std::to_string(signal)) +
           ") before it finished, so it may have stopped part way or changed nothing. " + RepairAdvice(type);
}

// pkexec's own statuses for a password prompt that was refused or dismissed.
bool Dismissed(int status) {
    return status != -1 && WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127);
}

// The message for how root's installer ended, once it has had the whole package: its wait status, or -1 when
// it was still running at our bound. A failure of its own that does not say the package tool never ran may
// have left the package part way; a death by a signal is told as what it is.
std::string InstallerOutcome(int status, const std::string& type) {
    if (status == -1) return kInstallerStuck;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
    if (WIFEXITED(status) && WEXITSTATUS(status) == kLinuxInstallerUntouched) return kPackageFailed;
    if (WIFEXITED(status) && WEXITSTATUS(status) == kLinuxInstallerBusy) return kAnotherInstallation;
    if (WIFSIGNALED(status)) return EndedBySignalMessage(WTERMSIG(status), type);
    return PartWayMessage(type);
}

std::string PasswordWindowMessage() {
    return std::string("Update failed: the system password window couldn't open. Download the new version from ") +
           ReleaseIdentity().webHost + " instead.";
}

// The end of a child, learned by a thread of its own that waits for it (blocked in waitpid, so it wakes only
// when the child ends, whether or not the kernel offers pidfds) and reaps it whenever that is; shared with
// whoever waits for the status, which may give up first.
struct ChildEnd {
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
    int status = -1;
};

struct Authorized {
    pid_t pid = 0;
    int input = -1;  // the helper's standard input (write end)
    std::shared_ptr<ChildEnd> end;
    bool active = false;
};
Authorized g_Authorized;  // only the install thread uses it

}  // namespace

LinuxHelperBounds g_HelperBounds;

namespace {

std::string HelperPath() {
    return OsResourceDir() + "/update-install";
}

bool RootOnly(int fd, bool wantDir) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    return wantDir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// The helper runs as root, so it must be something only root could have put there, and the path pkexec
// receives must still name it when pkexec starts it (pkexec closes every descriptor above 2, so the checked
// file cannot be handed over open). Both hold when the path is resolved once and the file and every folder
// from "/" down belong to root and nobody else may write them: then no one but root can change what the path
// names. The walk goes through descriptors without following links, so a folder swapped for a link while it
// runs is refused. The resolved path, or empty.
std::string TrustedHelper() {
    const std::string helper = HelperPath();
    char resolved[PATH_MAX];
    if (helper.empty() || helper[0] != '/' || !realpath(helper.c_str(), resolved)) return {};
    const std::string path = resolved;
    if (!LinuxWalkPath(path, O_PATH, [](int fd, bool last) { return RootOnly(fd, !last); })) return {};
    return access(path.c_str(), X_OK) == 0 ? path : std::string();
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// Where a child stands among this process's signals. A terminal sends SIGINT (Ctrl+C) and SIGHUP (closed) to its
// whole foreground process group, so what must outlive this process is never left in ours: what leaves our
// session entirely goes to a session of its own; pkexec, which asks polkit about the caller's session, stays in
// it, in a process group of its own.
enum class Detach { None, OwnGroup, OwnSession };

// posix_spawn with optional pipes (and descriptors that become the child's 3 and 4, 4 only beside 3); 0 when the
// child could not be started. The child gets no other descriptor of ours: libraries open files without close-on-exec
// (random devices, /proc and cgroup files), and none of them is root's or a waiter's business.
pid_t Spawn(std::vector<std::string> argv, int childIn, int childOut, Detach detach, bool searchPath,
            std::vector<std::string>* env, int childFd3 = -1, int childFd4 = -1) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (childIn >= 0) posix_spawn_file_actions_adddup2(&actions, childIn, 0);
    if (childOut >= 0) posix_spawn_file_actions_adddup2(&actions, childOut, 1);
    if (childFd3 >= 0) posix_spawn_file_actions_adddup2(&actions, childFd3, 3);
    if (childFd4 >= 0) posix_spawn_file_actions_adddup2(&actions, childFd4, 4);
    posix_spawn_file_actions_addclosefrom_np(&actions, childFd4 >= 0 ? 5 : childFd3 >= 0 ? 4 : 3);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (detach == Detach::OwnSession) flags |= POSIX_SPAWN_SETSID;
    if (detach == Detach::OwnGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attr, 0);
    }
    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, flags);
    std::vector<char*> args = Pointers(argv);
    std::vector<char*> envp;
    if (env) envp = Pointers(*env);
    pid_t pid = 0;
    const int rc = (searchPath ? posix_spawnp : posix_spawn)(&pid, args[0], &actions, &attr, args.data(),
                                                             env ? envp.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return rc == 0 ? pid : 0;
}

// Waits for the child, retrying after interruptions; -1 when the wait failed.
int WaitChild(pid_t pid) {
    int status = 0;
    for (;;) {
        if (waitpid(pid, &status, 0) == pid) return status;
        if (errno != EINTR) return -1;
    }
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `deadline` (0 once it has passed; at most what poll takes), for poll.
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

// How long the whole package may take to reach the helper: its size at the slowest sane rate, on top of the
// floor. One bound for the whole sending, as a helper that takes a page now and then would otherwise hold the
// installation for ever.
Clock::duration SendingBound(int file) {
    struct stat st {};
    const std::uint64_t size = fstat(file, &st) == 0 && st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    const std::uint64_t rate = std::max<std::uint64_t>(g_HelperBounds.bytesPerSecond, 1);
    return g_HelperBounds.floor + std::chrono::milliseconds(size * 1000 / rate);
}

// Writes the whole of the open file `file` (from its start, whatever its offset) to the pipe `out`. False when
// the helper went away or did not take the whole file within SendingBound. What the helper prints meanwhile
// goes to its reader.
bool SendFile(int file, int out) {
    fcntl(out, F_SETFL, fcntl(out, F_GETFL) | O_NONBLOCK);
    char buffer[65536];
    ssize_t have = 0;
    ssize_t written = 0;
    const auto deadline = Clock::now() + SendingBound(file);
    for (off_t at = 0;;) {
        if (written == have) {
            have = pread(file, buffer, sizeof buffer, at);
            if (have < 0 && errno == EINTR) {
                have = written = 0;
                continue;
            }
            if (have <= 0) return have == 0;
            at += have;
            written = 0;
        }
        pollfd fd{out, POLLOUT, 0};
        const int ready = poll(&fd, 1, MsLeft(deadline));
        if (ready < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (ready == 0 || (fd.revents & (POLLERR | POLLHUP))) return false;
        if (fd.revents & POLLOUT) {
            const ssize_t w = write(out, buffer + written, static_cast<std::size_t>(have - written));
            if (w < 0 && errno != EINTR && errno != EAGAIN) return false;
            if (w > 0) written += w;
        }
    }
}

std::shared_ptr<ChildEnd> WatchEnd(pid_t pid) {
    auto end = std::make_shared<ChildEnd>();
    std::thread([pid, end] {
        const int status = WaitChild(pid);
        std::lock_guard<std::mutex> lock(end->mutex);
        end->status = status;
        end->ended = true;
        end->cv.notify_all();
    }).detach();
    return end;
}

// The child's wait status once it has ended, or -1 when it is still running at `deadline` (or its wait failed).
int AwaitEnd(ChildEnd& end, Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(end.mutex);
    end.cv.wait_until(lock, deadline, [&end] { return end.ended; });
    return end.ended ? end.status : -1;
}

// One line of at most 16 bytes from `fd`, read a byte at a time so nothing after it is taken: up to a line
// feed, the end of the input, a read error, or `deadline` (none when it is the clock's maximum).
std::string ReadLine(int fd, Clock::time_point deadline) {
    std::string line;
    while (line.size() < 16) {
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, deadline == Clock::time_point::max() ? -1 : MsLeft(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char c = 0;
        const ssize_t n = read(fd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        line += c;
    }
    return line;
}

// Inside a systemd unit (INVOCATION_ID is set), the unit's stop, or the logout that stops it, ends every
// process in it: what must outlive this process runs in a transient scope of the user's service manager.
bool InSystemdUnit() {
    const char* invocation = std::getenv("INVOCATION_ID");
    return invocation && *invocation;
}

std::vector<std::string> InOwnScope(const std::vector<std::string>& argv) {
    std::vector<std::string> scoped = {"systemd-run", "--user", "--scope", "--quiet", "--collect"};
    scoped.insert(scoped.end(), argv.begin(), argv.end());
    return scoped;
}

// The reader of a helper's output, run in the background by a shell that then says "started" and ends: cat,
// which takes it in blocks (a package tool may print many megabytes, and the shell's read takes a byte at a
// time), and where cat is missing, fails or is ended, a loop of the shell's own builtins; either ends with the
// output's last writer.
const char kOutputReader[] =
    "exec 3<&0 0</dev/null\n"
    "(cat || while IFS= read -r line; do :; done) <&3 3<&- >/dev/null 2>&1 &\n"
    "echo started\n";

// Hands the helper's output over to a reader that outlives this process, in a session of its own and, inside
// a systemd unit, in a scope of its own (as the relaunch waiter), so that neither this process's end nor a stop
// of its unit leaves root's helper without a reader. True once the reader runs; `output` is then closed here.
bool StartOutputReader(LinuxFd& output) {
    const std::vector<std::string> reader = {"/bin/sh", "-c", kOutputReader, "sh"};
    std::vector<std::vector<std::string>> ways;
    if (InSystemdUnit()) ways.push_back(InOwnScope(reader));
    ways.push_back(reader);
    for (const std::vector<std::string>& argv : ways) {
        int said[2];
        if (pipe2(said, O_CLOEXEC) != 0) return false;
        const LinuxFd saidRead(said[0]);
        const pid_t pid = Spawn(argv, output.get(), said[1], Detach::OwnSession, true, nullptr);
        close(said[1]);
        if (pid <= 0) continue;
        const bool started = ReadLine(saidRead.get(), Clock::now() + g_HelperBounds.floor) == "started";
        // Without a user service manager systemd-run fails at once; one that never gets as far as the reader
        // is stopped here, and the reader is started directly.
        if (!started) kill(pid, SIGKILL);
        WaitChild(pid);
        if (started) {
            output = LinuxFd();
            return true;
        }
    }
    return false;
}

// Lets the helper end: its input is closed and its end awaited within `limit`. Its wait status, or -1 when it
// was still running at the limit: it goes on, its output read by its reader, and is reaped when it ends.
int FinishHelper(Authorized& a, Clock::duration limit) {
    const Authorized helper = a;
    a = Authorized{};
    if (helper.input >= 0) close(helper.input);
    return AwaitEnd(*helper.end, Clock::now() + limit);
}

}  // namespace

pid_t LinuxStartRootInstaller(const std::vector<std::string>& argv, int in, int out) {
    return Spawn(argv, in, out, Detach::OwnGroup, false, nullptr);
}

std::string LinuxPackageInstallScript(const std::string& type) {
    // Every failure of the script's own ends it with kLinuxInstallerUntouched: under "set -e" alone a missing
    // command would end it with 127, which pkexec's caller reads as a dismissed password prompt. The package
    // comes on standard input (a regular file, checked again here: a FIFO or a pipe could feed root anything once
    // the digest was seen), at most the installer cap plus one byte is taken. No package tool may ask anything:
    // their front ends are told so (a question with no one to answer it would stop the installation part way),
    // a configuration file the user changed is kept with the package's beside it, and their input is empty all
    // the same. Their output goes where nothing can break it (the tools keep their own logs; the error output
    // to a file of the script's, in the C locale, for the judgement below), and the script itself ignores a
    // broken pipe: whatever reads its output may go away while root's work goes on.
    // A package tool's failure is judged by what it did (`failed`): one that could not take the package
    // database's lock (another package tool holds it: unattended upgrades, a software centre) changed nothing,
    // as the lock is taken first, and ends the script with kLinuxInstallerBusy; one after which the database of
    // installed packages reads as before ends it with kLinuxInstallerUntouched; any other, or where the
    // database cannot be read, with kLinuxInstallerToolFailed. rpm is asked first (dnf and zypper unless it is
    // known to have changed something): a scriptlet of it that fails is a failure, also where rpm ends with 0.
    const std::string untouched = std::to_string(kLinuxInstallerUntouched);
    const std::string part = std::to_string(kLinuxInstallerToolFailed);
    const std::string busy = std::to_string(kLinuxInstallerBusy);
    const std::string quiet = " </dev/null >/dev/null 2>\"$d/err\" || failed\n";
    std::string s =
        "# Brindlewoxcast update\n"
        "set -e\n"
        "trap '' PIPE\n"
        "d=$(mktemp -d) || exit " +
        untouched +
        "\n"
        "trap 'rm -rf \"$d\"' EXIT\n"
        "f=\"$d/update." +
        type +
        "\"\n"
        "[ -f /dev/stdin ] || exit " +
        untouched +
        "\n"
        "head -c " +
        std::to_string(kUpdateInstallerLimit + 1) + " >\"$f\" || exit " + untouched +
        "\n"
        "exec </dev/null\n"
        "[ \"$(wc -c <\"$f\")\" -le " +
        std::to_string(kUpdateInstallerLimit) + " ] || exit " + untouched +
        "\n"
        "printf '%s  %s\\n' \"$1\" \"$f\" | sha256sum -c --quiet - || exit " +
        untouched + "\n";
    if (type == "deb") {
        s += "installed() { dpkg-query -W -f='${binary:Package} ${Version} ${Status}\\n' 2>/dev/null; }\n"
             "locked='Could not get lock|Unable to acquire the dpkg frontend lock|locked by another process'\n";
    } else {
        s += "installed() { rpm -qa --qf '%{NEVRA}\\n' 2>/dev/null; }\n"
             "locked='transaction lock|System management is locked'\n";
    }
    s += "before=$(installed) || before=\n"
         "failed() {\n"
         "  grep -Eq \"$locked\" \"$d/err\" 2>/dev/null && exit " +
         busy +
         "\n"
         "  [ -n \"$before\" ] && after=$(installed) && [ \"$after\" = \"$before\" ] && exit " +
         untouched +
         "\n"
         "  exit " +
         part +
         "\n"
         "}\n"
         "export LC_ALL=C\n";
    if (type == "deb") {
        s += "export DEBIAN_FRONTEND=noninteractive APT_LISTCHANGES_FRONTEND=none\n"
             "if command -v apt-get >/dev/null 2>&1; then\n"
             "  apt-get install -y --allow-downgrades -o Dpkg::Options::=--force-confdef "
             "-o Dpkg::Options::=--force-confold \"$f\"" +
             quiet +
             "elif command -v dpkg >/dev/null 2>&1; then\n"
             "  dpkg --force-confdef --force-confold -i \"$f\"" +
             quiet + "else exit " + untouched + "\nfi\n";
    } else {
        s += "command -v rpm >/dev/null 2>&1 || exit " + untouched +
             "\n"
             "if rpm -U --quiet \"$f\" </dev/null >/dev/null 2>\"$d/err\"; then\n"
             "  ! grep -q 'scriptlet failed' \"$d/err\" || exit " +
             part +
             "\n"
             "elif [ -n \"$before\" ] && ! { after=$(installed) && [ \"$after\" = \"$before\" ]; }; then failed\n"
             "elif command -v dnf >/dev/null 2>&1; then dnf install -y \"$f\"" +
             quiet +
             "elif command -v zypper >/dev/null 2>&1; then zypper --non-interactive install --allow-unsigned-rpm "
             "\"$f\"" +
             quiet + "else rpm -U --replacepkgs \"$f\"" + quiet + "fi\n";
    }
    return s;
}

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

std::string JoinKept(const std::string& value, const std::string& appdir) {
    std::string out;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t colon = value.find(':', begin);
        const std::string part = value.substr(begin, colon == std::string::npos ? std::string::npos : colon - begin);
        if (!part.empty() && !StartsWith(part, appdir)) out += (out.empty() ? "" : ":") + part;
        if (colon == std::string::npos) break;
        begin = colon + 1;
    }
    return out;
}

std::vector<std::string> RelaunchEnvironment() {
    std::vector<std::string> env;
    const char* appdirValue = std::getenv("APPDIR");
    const std::string appdir = appdirValue ? appdirValue : "";
    const std::string keptPrefix = std::string(kLinuxKeptVariable) + "=";
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const std::size_t eq = entry.find('=');
        // What an earlier update's waiter told this process; ReopenAfterExit adds the current one.
        if (StartsWith(entry, keptPrefix)) continue;
        if (appdir.empty() || eq == std::string::npos) {
            env.push_back(entry);
            continue;
        }
        const std::string name = entry.substr(0, eq);
        const std::string value = entry.substr(eq + 1);
        if (name == "LD_LIBRARY_PATH" || name == "XDG_DATA_DIRS") {
            const std::string kept = JoinKept(value, appdir);
            if (!kept.empty()) env.push_back(name + "=" + kept);
        } else if (name == "GSETTINGS_SCHEMA_DIR" || name == "GIO_MODULE_DIR" || name == "GTK_PATH" ||
                   name == "GTK_EXE_PREFIX" || name == "GTK_DATA_PREFIX") {
            if (!StartsWith(value, appdir)) env.push_back(entry);
        } else if (name == "GDK_PIXBUF_MODULE_FILE") {
            if (value.find("brindlewoxcast") == std::string::npos) env.push_back(entry);
        } else {
            env.push_back(entry);
        }
    }
    return env;
}

// Starts `program` once this process has ended. With a kept previous version (the entry `keptName` of the
// open folder `keptDir`), the waiter runs the new version (`version`) and stays until it ends: the new
// version removes the kept file at its entry, and a kept file still there afterwards means it never started,
// so the waiter puts the previous version back, leaves a note naming the version that did not start beside it
// (the previous version's entry reads it), and runs that. The new version is told which folder it is by the
// folder's identity (kLinuxKeptVariable, device and inode), so it finds that very folder among those of the
// update's name, even beside an AppImage in a folder others may write, where its start-up sweeps nothing by
// name. The folder is handed over as the waiter's descriptor 3 and reached through /proc/self/fd/3, so a
// folder renamed in a shared place is still ours. But a new version finds its folder only by that folder's
// name (`keptPath`): where another user renamed it away (or put a link in its place, or something was mounted
// over it), the new version started and could not say so, and putting the previous version back would undo an
// update that worked. So the waiter restores only while the folder still stands under its own name, and
// otherwise leaves the new version in place and says why: on its standard error, and as its word in the record
// of update folders (handed over as its descriptor 4), which the next start shows to the person and which
// tells that start's clean-up where the folder it could not use stands now. What it writes for the next start
// is made under umask 077 (in a subshell: the versions it starts keep the program's own umask), as the next
// start believes only a record no one else may write. The kept folder's own path as the
// kernel has it tells a cover by a mount (still the same path) from a rename.
void ReopenAfterExit(const std::string& program, int keptDir = -1, const std::string& keptName = "",
                     const std::string& version = "", const std::string& keptPath = "") {
    // Above every descriptor the waiter's own 3 and 4 may be mapped from; Spawn closes them in the child.
    const LinuxFd kept(keptDir >= 0 ? fcntl(keptDir, F_DUPFD_CLOEXEC, 10) : -1);
    const std::string keptId = kept ? LinuxFolderId(kept.get()) : std::string();
    LinuxFd records;
    if (!keptId.empty()) {
        const LinuxFd opened = LinuxOpenUpdateRecords();
        if (opened) records = LinuxFd(fcntl(opened.get(), F_DUPFD_CLOEXEC, 10));
    }
    std::vector<std::string> waiter = {
        "/bin/sh",
        "-c",
        "cd / && while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done\n"
        "[ $# -ge 3 ] || exec \"$2\"\n"
        "\"$2\" 3<&- 4<&-\n"
        "[ -e \"$3\" ] || exit 0\n"
        "if [ -L \"$6\" ] || ! [ /proc/self/fd/3 -ef \"$6\" ]; then\n"
        "  at=$(readlink /proc/self/fd/3 2>/dev/null)\n"
        "  if [ -L \"$6\" ]; then how=link why='replaced by a link'\n"
        "  elif [ \"$at\" = \"$6\" ]; then how=mount why='covered by a mount'\n"
        "  else how=moved why='renamed by someone else'; fi\n"
        "  (umask 077 && rm -f -- \"$7\" && printf '%s\\0%s\\0%s' \"$how\" \"$6\" \"$at\" >\"$7\") 2>/dev/null\n"
        "  printf 'Brindlewoxcast update: the previous version was not put back, because the folder %s that keeps "
        "it was %s; the new version stays in place.\\n' \"$6\" \"$why\" >&2\n"
        "  exit 0\n"
        "fi\n"
        "mv -fT -- \"$3\" \"$2\" || exit 1\n"
        "(umask 077 && printf '%s\\n' \"$4\" >\"$5\") 2>/dev/null\n"
        "\"$2\" 3<&- 4<&-\n",
        "sh",
        std::to_string(getpid()),
        program};
    if (kept) {
        waiter.push_back(std::string("/proc/self/fd/3/").append(keptName));
        waiter.push_back(version);
        waiter.push_back(std::string("/proc/self/fd/3/") + kLinuxNotStartedName);
        waiter.push_back(keptPath);
        waiter.push_back(records ? "/proc/self/fd/4/" + keptId + kLinuxWordSuffix : std::string());
    }
    std::vector<std::string> env = RelaunchEnvironment();
    if (!keptId.empty()) env.push_back(std::string(kLinuxKeptVariable) + "=" + keptId);
    if (InSystemdUnit()) {
        const pid_t pid = Spawn(InOwnScope(waiter), -1, -1, Detach::OwnSession, true, &env, kept.get(), records.get());
        if (pid > 0) {
            // Without a user service manager systemd-run fails at once; the waiter must still run then.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
            int status = 0;
            for (;;) {
                const pid_t done = waitpid(pid, &status, WNOHANG);
                if (done == 0 && std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    continue;
                }
                if (done == 0 || (done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0)) return;
                break;
            }
        }
    }
    Spawn(waiter, -1, -1, Detach::OwnSession, false, &env, kept.get(), records.get());
}

}  // namespace

bool OsUpdateAsksPassword() {
    const std::string type = LinuxUpdatePackageType();
    return type == "deb" || type == "rpm";
}

bool OsUpdateAuthorizesFirst() {
    return OsUpdateAsksPassword() && !TrustedHelper().empty();
}

std::string OsAuthorizeUpdate(const std::string& sha256) {
    // Checked again here, next to the start: the answer of OsUpdateAuthorizesFirst may be stale.
    const std::string helper = TrustedHelper();
    if (helper.empty()) return kNotInstalled;
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return PasswordWindowMessage();
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return PasswordWindowMessage();
    }
    const pid_t pid =
        LinuxStartRootInstaller({ReleaseIdentity().pkexecPath, helper, "--wait", sha256}, in[0], out[1]);
    close(in[0]);
    close(out[1]);
    LinuxFd output(out[0]);
    if (pid <= 0) {
        close(in[1]);
        return PasswordWindowMessage();
    }
    Authorized a{pid, in[1], WatchEnd(pid), true};
    const bool ready = ReadLine(output.get(), Clock::time_point::max()) == "ready";
    if (ready && StartOutputReader(output)) {
        g_Authorized = a;
        return {};
    }
    // A helper that failed, or one let go for want of a reader before it had anything, has nothing more to say.
    output = LinuxFd();
    const int status = FinishHelper(a, g_HelperBounds.floor);
    if (ready) return kNoReader;
    if (Dismissed(status)) return kCancelled;
    return kNotInstalled;
}

void OsAbandonAuthorizedUpdate() {
    if (!g_Authorized.active) return;
    FinishHelper(g_Authorized, g_HelperBounds.floor);
}

namespace {

// Replaces the running AppImage with the verified file of its staging record, keeping the previous one in
// the record's private folder until the new version has started.
std::string InstallStagedImage(const std::string& staged) {
    LinuxStagedFile image = std::move(g_Staged);
    g_Staged = LinuxStagedFile{};
    const std::string own = LinuxOwnAppImage();
    const auto fail = [&image] {
        LinuxDiscardStaged(image);
        return std::string(kNotInstalled);
    };
    if (!image.file || staged != image.path || own != image.folderPath + "/" + image.fileName) return fail();
    // Only this user can change our private folder; still, what is renamed must be the file that was checked.
    struct stat checked {};
    struct stat entry {};
    if (fstat(image.file.get(), &checked) != 0 ||
        fstatat(image.dir.get(), image.fileName.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0 ||
        checked.st_dev != entry.st_dev || checked.st_ino != entry.st_ino) {
        return fail();
    }
    const char* name = image.fileName.c_str();
    // One atomic exchange puts the new version in place and the previous one in our folder.
    std::string keptName = image.fileName;
    if (renameat2(image.dir.get(), name, image.folder.get(), name, RENAME_EXCHANGE) != 0) {
        if (errno != EINVAL && errno != ENOSYS) return fail();
        // A file system without exchange: a second name keeps the previous version first, and where there are
        // no hard links either (FAT), it moves aside for the moment the new one takes its place.
        keptName = kLinuxPreviousName;
        const char* kept = keptName.c_str();
        if (linkat(image.folder.get(), name, image.dir.get(), kept, 0) == 0) {
            if (renameat(image.dir.get(), name, image.folder.get(), name) != 0) return fail();
        } else {
            if (renameat(image.folder.get(), name, image.dir.get(), kept) != 0) return fail();
            if (renameat(image.dir.get(), name, image.folder.get(), name) != 0) {
                renameat(image.dir.get(), kept, image.folder.get(), name);
                return fail();
            }
        }
    }
    ReopenAfterExit(own, image.dir.get(), keptName, image.version, image.folderPath + "/" + image.dirName);
    return {};
}

}  // namespace

std::string OsInstallStagedUpdate(const std::string& staged, const std::function<void()>& started) {
    const std::string type = LinuxUpdatePackageType();
    if (type == "appimage") return InstallStagedImage(staged);
    LinuxStagedFile package = std::move(g_Staged);
    g_Staged = LinuxStagedFile{};
    // The staging folder goes through its descriptor however this ends, never by its path.
    struct Discard {
        LinuxStagedFile& p;
        ~Discard() { LinuxDiscardStaged(p); }
    } discard{package};
    const std::size_t bar = staged.rfind('|');
    const bool known = (type == "deb" || type == "rpm") && bar != std::string::npos && package.file &&
                       staged.substr(0, bar) == package.path;
    if (!known) {
        if (g_Authorized.active) FinishHelper(g_Authorized, g_HelperBounds.floor);
        return kNotInstalled;
    }
    const std::string digest = staged.substr(bar + 1);
    const int file = package.file.get();
    // Once root's installer has the whole package, this process's end no longer stops the update: the staging
    // folder says so to the next start, and the person is told so now, never before.
    const auto handedOver = [&package, &started] {
        const LinuxFd mark(openat(package.dir.get(), kLinuxHandedOverName,
                                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (started) started();
    };
    if (g_Authorized.active) {
        Authorized a = g_Authorized;
        g_Authorized = Authorized{};
        sigset_t pipeOnly;
        sigset_t old;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
        const bool sent = SendFile(file, a.input);
        close(a.input);
        a.input = -1;
        // What is in the pipe by now reaches the helper whatever becomes of this process.
        if (sent) handedOver();
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &zero) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        const int status =
            FinishHelper(a, sent ? Clock::duration(g_HelperBounds.install) : Clock::duration(g_HelperBounds.floor));
        if (!sent) return kPackageFailed;
        const std::string outcome = InstallerOutcome(status, type);
        if (!outcome.empty()) return outcome;
        ReopenAfterExit(LinuxSelfExe());
        return {};
    }
    // Root reads the package from its start through its own copy of the descriptor.
    if (lseek(file, 0, SEEK_SET) != 0) return kNotInstalled;
    std::vector<std::string> argv = {ReleaseIdentity().pkexecPath};
    const std::string helper = TrustedHelper();
    if (!helper.empty()) {
        argv.insert(argv.end(), {helper, "-", digest});
    } else {
        argv.insert(argv.end(), {"/bin/sh", "-c", LinuxPackageInstallScript(type), "sh", digest});
    }
    const pid_t pid = LinuxStartRootInstaller(argv, file, -1);
    if (pid <= 0) return PasswordWindowMessage();
    // Root's script reads the package through its own descriptor of the file.
    handedOver();
    const int status = WaitChild(pid);
    if (Dismissed(status)) return kCancelled;
    const std::string outcome = InstallerOutcome(status, type);
    if (!outcome.empty()) return outcome;
    ReopenAfterExit(LinuxSelfExe());
    return {};
}
