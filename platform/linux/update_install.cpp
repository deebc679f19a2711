// Installation of a staged update and the relaunch. Root only ever receives absolute paths it can trust:
// pkexec comes from the release identity (never PATH), the helper is used only when it and its folder belong
// to root and nobody else may write them, and the staged path and digest reach the script only as "$1" and
// "$2". The helper's output keeps a reader until it ends, so the package tool's later lines never meet a
// closed pipe.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

std::string PasswordWindowMessage() {
    return std::string("Update failed: the system password window couldn't open. Download the new version from ") +
           ReleaseIdentity().webHost + " instead.";
}

struct Authorized {
    pid_t pid = 0;
    int input = -1;   // the helper's standard input (write end)
    int output = -1;  // its standard output, kept open until it ends
    bool active = false;
};
Authorized g_Authorized;  // only the install thread uses it

std::string HelperPath() {
    return OsResourceDir() + "/update-install";
}

bool RootOnly(const std::string& path, bool wantDir) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return false;
    return wantDir ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// The helper runs as root, so it must be something only root could have put there.
bool HelperTrusted() {
    const std::string helper = HelperPath();
    if (helper.empty() || helper[0] != '/') return false;
    return RootOnly(helper, false) && RootOnly(LinuxParentDir(helper), true) && access(helper.c_str(), X_OK) == 0;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> out;
    for (std::string& t : texts) out.push_back(t.data());
    out.push_back(nullptr);
    return out;
}

// posix_spawn with optional pipes; 0 when the child could not be started.
pid_t Spawn(std::vector<std::string> argv, int childIn, int childOut, bool newSession, bool searchPath,
            std::vector<std::string>* env) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (childIn >= 0) posix_spawn_file_actions_adddup2(&actions, childIn, 0);
    if (childOut >= 0) posix_spawn_file_actions_adddup2(&actions, childOut, 1);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (newSession) flags |= POSIX_SPAWN_SETSID;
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

void Drain(int fd) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

// Lets the helper end: its input is closed, its output read to the end, and the child reaped.
int FinishHelper(Authorized& a) {
    if (a.input >= 0) close(a.input);
    if (a.output >= 0) {
        Drain(a.output);
        close(a.output);
    }
    const int status = WaitChild(a.pid);
    a = Authorized{};
    return status;
}

std::string InstallScript(const std::string& type) {
    // Every failure of the script's own ends it with 1: under "set -e" alone a missing command would end it
    // with 127, which pkexec's caller reads as a dismissed password prompt.
    std::string s =
        "# Brindlewoxcast update\n"
        "set -e\n"
        "d=$(mktemp -d) || exit 1\n"
        "trap 'rm -rf \"$d\"' EXIT\n"
        "f=\"$d/update." +
        type +
        "\"\n"
        "cp -- \"$1\" \"$f\" || exit 1\n"
        "printf '%s  %s\\n' \"$2\" \"$f\" | sha256sum -c --quiet - || exit 1\n";
    if (type == "deb") {
        s += "if command -v apt-get >/dev/null 2>&1; then apt-get install -y --allow-downgrades \"$f\" || exit 1\n"
             "else dpkg -i \"$f\" || exit 1\n"
             "fi\n";
    } else {
        s += "if rpm -U --quiet \"$f\" 2>/dev/null; then :\n"
             "elif command -v dnf >/dev/null 2>&1; then dnf install -y \"$f\" || exit 1\n"
             "elif command -v zypper >/dev/null 2>&1; then zypper --non-interactive install --allow-unsigned-rpm "
             "\"$f\" || exit 1\n"
             "else rpm -U --replacepkgs \"$f\" || exit 1\n"
             "fi\n";
    }
    return s;
}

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
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const std::size_t eq = entry.find('=');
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

void ReopenAfterExit(const std::string& program) {
    if (DIR* d = opendir("/proc/self/fd")) {
        const int own = dirfd(d);
        while (dirent* e = readdir(d)) {
            const int fd = std::atoi(e->d_name);
            if (fd >= 3 && fd != own) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
        }
        closedir(d);
    }
    const std::vector<std::string> waiter = {
        "/bin/sh",
        "-c",
        "cd / && while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$2\"",
        "sh",
        std::to_string(getpid()),
        program};
    std::vector<std::string> env = RelaunchEnvironment();
    const char* invocation = std::getenv("INVOCATION_ID");
    if (invocation && *invocation) {
        std::vector<std::string> scoped = {"systemd-run", "--user", "--scope", "--quiet", "--collect"};
        scoped.insert(scoped.end(), waiter.begin(), waiter.end());
        const pid_t pid = Spawn(scoped, -1, -1, true, true, &env);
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
    Spawn(waiter, -1, -1, true, false, &env);
}

int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

bool OsUpdateAsksPassword() {
    const std::string type = LinuxUpdatePackageType();
    return type == "deb" || type == "rpm";
}

bool OsUpdateAuthorizesFirst() {
    return OsUpdateAsksPassword() && HelperTrusted();
}

std::string OsAuthorizeUpdate(const std::string& sha256) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0) return PasswordWindowMessage();
    if (pipe2(out, O_CLOEXEC) != 0) {
        close(in[0]);
        close(in[1]);
        return PasswordWindowMessage();
    }
    const pid_t pid =
        Spawn({ReleaseIdentity().pkexecPath, HelperPath(), "--wait", sha256}, in[0], out[1], false, false, nullptr);
    close(in[0]);
    close(out[1]);
    if (pid <= 0) {
        close(in[1]);
        close(out[0]);
        return PasswordWindowMessage();
    }
    std::string line;
    while (line.size() < 16) {
        char c = 0;
        const ssize_t n = read(out[0], &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        line += c;
    }
    Authorized a{pid, in[1], out[0], true};
    if (line == "ready") {
        g_Authorized = a;
        return {};
    }
    const int status = FinishHelper(a);
    if (status != -1 && WIFEXITED(status) && (WEXITSTATUS(status) == 126 || WEXITSTATUS(status) == 127)) {
        return kCancelled;
    }
    return kNotInstalled;
}

void OsAbandonAuthorizedUpdate() {
    if (!g_Authorized.active) return;
    FinishHelper(g_Authorized);
}

std::string OsInstallStagedUpdate(const std::string& staged) {
    const std::string type = LinuxUpdatePackageType();
    if (type == "appimage") {
        const std::string own = LinuxOwnAppImage();
        if (!own.empty() && LinuxParentDir(staged) == LinuxParentDir(own) && rename(staged.c_str(), own.c_str()) == 0) {
            ReopenAfterExit(own);
            return {};
        }
        unlink(staged.c_str());
        return kNotInstalled;
    }
    if (type != "deb" && type != "rpm") return kNotInstalled;
    const std::size_t bar = staged.rfind('|');
    if (bar == std::string::npos) return kNotInstalled;
    const std::string path = staged.substr(0, bar);
    const std::string digest = staged.substr(bar + 1);
    const std::string folder = LinuxParentDir(path);
    if (g_Authorized.active) {
        Authorized a = g_Authorized;
        g_Authorized = Authorized{};
        sigset_t pipeOnly;
        sigset_t old;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
        const std::string line = path + "\n";
        std::size_t written = 0;
        while (written < line.size()) {
            const ssize_t n = write(a.input, line.data() + written, line.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        close(a.input);
        a.input = -1;
        const timespec zero{0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &zero) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        const int status = FinishHelper(a);
        LinuxRemoveTree(folder);
        if (written != line.size() || ExitCode(status) != 0) return kPackageFailed;
        ReopenAfterExit(LinuxSelfExe());
        return {};
    }
    std::vector<std::string> argv = {ReleaseIdentity().pkexecPath};
    if (HelperTrusted()) {
        argv.insert(argv.end(), {HelperPath(), path, digest});
    } else {
        argv.insert(argv.end(), {"/bin/sh", "-c", InstallScript(type), "sh", path, digest});
    }
    const pid_t pid = Spawn(argv, -1, -1, false, false, nullptr);
    const int status = pid > 0 ? WaitChild(pid) : -1;
    LinuxRemoveTree(folder);
    if (pid <= 0) return PasswordWindowMessage();
    if (status == -1 || !WIFEXITED(status)) return kPackageFailed;
    const int code = WEXITSTATUS(status);
    if (code == 126 || code == 127) return kCancelled;
    if (code != 0) return kPackageFailed;
    ReopenAfterExit(LinuxSelfExe());
    return {};
}
