// The real input seam: each call is the thin system call, nothing more (see input_sys.h).
#include "platform/linux/input_sys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>

// Each wrapper returns the call's raw result, so callers test for -1 and read errno themselves.
int LinuxInputSysOpen(const char* path, int flags) { return ::open(path, flags); }
int LinuxInputSysClose(int fd) { return ::close(fd); }
ssize_t LinuxInputSysRead(int fd, void* buf, size_t len) { return ::read(fd, buf, len); }
ssize_t LinuxInputSysWrite(int fd, const void* buf, size_t len) { return ::write(fd, buf, len); }
int LinuxInputSysIoctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
int LinuxInputSysIoctlValue(int fd, unsigned long request, unsigned long value) {
    return ::ioctl(fd, request, value);
}
int LinuxInputSysPoll(pollfd* fds, nfds_t count, int timeoutMs) { return ::poll(fds, count, timeoutMs); }

// Names are appended to the caller's vector without clearing it, in readdir order. False only when
// the directory cannot be opened.
bool LinuxInputSysListDir(const char* path, std::vector<std::string>& names) {
    DIR* dir = ::opendir(path);
    if (!dir) return false;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    return true;
}

int LinuxInputSysInotifyInit(int flags) { return ::inotify_init1(flags); }
int LinuxInputSysInotifyAddWatch(int fd, const char* path, uint32_t mask) {
    return ::inotify_add_watch(fd, path, mask);
}
int LinuxInputSysEventfd(unsigned int initval, int flags) { return ::eventfd(initval, flags); }

// The buffer keeps one byte spare, and the string is built from the n bytes read because readlink
// does not add a terminating null; both an error and a zero-length result give an empty string.
std::string LinuxInputSysReadlink(const char* path) {
    char buf[4096];
    ssize_t n = ::readlink(path, buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

void LinuxInputSysStderr(const std::string& line) {
    // One write so that lines from different threads never interleave.
    ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}
