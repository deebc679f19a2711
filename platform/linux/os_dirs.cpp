// Where the program keeps the user's files and where it finds its own: the data directory, the directory of
// the executable, the executable itself and the application id. The two directories are computed once per
// process (thread-safe first use); everything else is recomputed at every call. Nothing here reports errors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/linux/linux_paths.h"
#include "platform/linux/os_platform.h"

#ifndef BWC_EDITION
#error "BWC_EDITION must name the build's edition word"
#endif
#ifndef BWC_REVERSE_DOMAIN
#error "BWC_REVERSE_DOMAIN must name the program's reverse-domain name"
#endif

namespace {

constexpr const char kDeletedSuffix[] = " (deleted)";
constexpr size_t kDeletedLen = sizeof kDeletedSuffix - 1;

std::string HomeOrTmp() {
    const char* home = std::getenv("HOME");
    return home && *home ? std::string(home) : std::string("/tmp");
}

std::string AbsoluteEnvOr(const char* name, const char* suffix) {
    const char* value = std::getenv(name);
    if (value && value[0] == '/') return value;
    return HomeOrTmp() + suffix;
}

bool UnderTmp(const std::string& path) { return path.rfind("/tmp/", 0) == 0; }

}  // namespace

std::string LinuxXdgDataHome() { return AbsoluteEnvOr("XDG_DATA_HOME", "/.local/share"); }
std::string LinuxXdgConfigHome() { return AbsoluteEnvOr("XDG_CONFIG_HOME", "/.config"); }
std::string LinuxDataDirUnder(const std::string& dataHome) { return dataHome + "/Brindlewoxcast"; }

LinuxMkdirResult LinuxMkdirP(const std::string& path, unsigned mode) {
    LinuxMkdirResult result;
    auto make = [&result, mode](const std::string& dir) {
        if (result.error != 0 || ::mkdir(dir.c_str(), mode) == 0) return;
        const int error = errno;
        struct stat st {};
        // An entry that is there is fine when it is a folder (or a link to one); anything else stops the chain
        // here, where it stands, not at the step below it that finds no folder to make its entry in.
        if (error == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
        result.error = error;
        result.failedAt = dir;
    };
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/') make(path.substr(0, i));
    }
    if (path.empty()) return result;
    make(path);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return LinuxMkdirResult{};
    if (result.error == 0) {
        // Every step found its entry, yet the path is no folder: one of them is a file.
        result.error = ::stat(path.c_str(), &st) == 0 ? ENOTDIR : errno;
        result.failedAt = path;
    }
    return result;
}

std::string LinuxReadLink(const std::string& linkPath) {
    char buf[4096];
    ssize_t n = ::readlink(linkPath.c_str(), buf, sizeof buf);
    // A target as long as the buffer may have been cut: no name at all is safer than a wrong one.
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string LinuxExeOf(const std::string& linkPath) {
    std::string target = LinuxReadLink(linkPath);
    if (target.empty()) return {};
    // The kernel appends " (deleted)" once the file was removed or replaced (an update): the path still names
    // the program that now stands there.
    if (target.size() > kDeletedLen && target.compare(target.size() - kDeletedLen, kDeletedLen, kDeletedSuffix) == 0)
        target.resize(target.size() - kDeletedLen);
    return target;
}

std::string LinuxSelfExe() { return LinuxExeOf("/proc/self/exe"); }

bool LinuxProcessIsThisProgramByName(int pid) {
    if (pid <= 0) return false;
    auto baseName = [](const std::string& path) { return path.substr(path.rfind('/') + 1); };
    const std::string self = LinuxSelfExe();
    const std::string exe = LinuxExeOf("/proc/" + std::to_string(pid) + "/exe");
    return !self.empty() && !exe.empty() && baseName(exe) == baseName(self);
}

std::string LinuxReadFd(int fd) {
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

std::string LinuxReadFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text = LinuxReadFd(fd);
    ::close(fd);
    return text;
}

bool LinuxDataDirIsPrivate(const std::string& dir) {
    if (!UnderTmp(dir)) return true;
    // /tmp is shared by every user: each folder from just below it down to `dir` must be a real directory of
    // our own, or another user could have prepared it (or a symlink in its place) to read or redirect our files.
    uid_t me = ::geteuid();
    for (size_t i = 5; i <= dir.size(); ++i) {
        if (i < dir.size() && dir[i] != '/') continue;
        struct stat st {};
        if (::lstat(dir.substr(0, i).c_str(), &st) != 0) return true;  // not there yet: we would create it
        if (!S_ISDIR(st.st_mode) || st.st_uid != me) return false;
    }
    return true;
}

const std::string& OsDataDir() {
    static const std::string dir = [] {
        std::string path = LinuxDataDirUnder(LinuxXdgDataHome());
        LinuxMkdirP(path, 0700);
        // A folder under /tmp that is not ours is left alone (no chmod through a symlink or on a stranger's
        // folder); the single-instance lock refuses to start on it.
        if (LinuxDataDirIsPrivate(path)) ::chmod(path.c_str(), 0700);
        return path;
    }();
    return dir;
}

std::string OsResourceDir() {
    static const std::string dir = [] {
        std::string exe = LinuxSelfExe();
        if (exe.empty()) return std::string(".");
        size_t slash = exe.rfind('/');
        return slash == std::string::npos ? exe : exe.substr(0, slash);
    }();
    return dir;
}

std::string PendingOpenPath() { return LinuxDataDirUnder(LinuxXdgDataHome()) + "/pending-open.txt"; }

std::string OsBundleIdentifier() { return std::string(BWC_REVERSE_DOMAIN) + "." + BWC_EDITION; }

std::string OsProgramName() { return std::string("brindlewoxcast-") + BWC_EDITION; }
