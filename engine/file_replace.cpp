// Whole-file replacement through a private temporary and a rename.
#include "engine/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// A temporary is the target's name, this mark and mkostemp's six random characters: a form no file of the
// user's takes by chance ("session.dat.backup" would be the target's name, a dot and six letters).
constexpr const char* kTemporaryMark = ".tmp-";
constexpr size_t kRandomChars = 6;
// As the kernel counts links in a path before it gives up.
constexpr int kMostLinks = 40;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

// The file a chain of links at `path` ends in, whether or not it exists yet; empty with errno set when the chain
// loops or a link cannot be read.
std::string FollowLinks(std::string path) {
    for (int i = 0; i < kMostLinks; ++i) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        std::string target(4096, '\0');
        const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
        if (n <= 0 || static_cast<size_t>(n) >= target.size()) {
            if (n >= 0) errno = ENAMETOOLONG;
            return std::string();
        }
        target.resize(static_cast<size_t>(n));
        path = target[0] == '/' ? target : FolderOf(path) + "/" + target;
    }
    errno = ELOOP;
    return std::string();
}

// The process's umask, read without changing it (umask() would, for a moment, for every thread).
mode_t CurrentUmask() {
    const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 022;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 022;
    buf[n] = '\0';
    const char* line = std::strstr(buf, "\nUmask:");
    if (!line) return 022;
    return static_cast<mode_t>(std::strtoul(line + 7, nullptr, 8) & 0777);
}

}  // namespace

bool WriteAllToFd(int fd, std::string_view text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

FileWriteResult ReplaceFileWith(const std::string& path, const std::function<bool(int fd)>& fill,
                                const FileWriteOptions& options) {
    FileWriteResult result;
    auto fail = [&result](int error) {
        result.error = error;
        return result;
    };
    const std::string target = options.personsFile ? FollowLinks(path) : path;
    if (target.empty()) return fail(errno);
    struct stat old {};
    result.hadOldFile = ::lstat(target.c_str(), &old) == 0;
    if (options.personsFile && result.hadOldFile && !S_ISREG(old.st_mode)) {
        result.notAFile = true;
        return fail(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
    }

    std::string tmpl = target + kTemporaryMark + "XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600, O_EXCL: never an existing file or link
    if (fd < 0) return fail(errno);
    int error = 0;
    auto step = [&error](bool ok) {
        if (!ok && error == 0) error = errno != 0 ? errno : EIO;
        return ok;
    };
    if (options.personsFile) {
        // A failed change of owner (the process may not give files away) leaves the copy ours, which is no loss.
        if (result.hadOldFile && (old.st_uid != ::geteuid() || old.st_gid != ::getegid())) {
            [[maybe_unused]] const int owned = ::fchown(fd, old.st_uid, old.st_gid);
        }
        step(::fchmod(fd, result.hadOldFile ? (old.st_mode & 07777) : (0666 & ~CurrentUmask())) == 0);
    }
    errno = 0;
    if (error == 0) step(fill(fd));
    if (error == 0 && options.durable) step(::fsync(fd) == 0);
    // A full disk may be told only at the close (network file systems write then).
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(tmpl.c_str(), target.c_str()) == 0) {
        result.ok = true;
        return result;
    }
    if (error == 0) error = errno;
    ::unlink(tmpl.c_str());
    return fail(error);
}

FileWriteResult ReplaceFileText(const std::string& path, std::string_view text, const FileWriteOptions& options) {
    return ReplaceFileWith(
        path, [text](int fd) { return WriteAllToFd(fd, text); }, options);
}

bool WriteFileAtomically(const std::string& path, const std::string& text, bool durable) {
    FileWriteOptions options;
    options.durable = durable;
    return ReplaceFileText(path, text, options).ok;
}

std::string FileErrorCause(int error) {
    switch (error) {
        case ENOSPC:
            return "the disk is full";
        case EDQUOT:
            return "your disk quota is used up";
        case EROFS:
            return "the folder is on a read-only file system";
        case EACCES:
        case EPERM:
            return "you don't have permission to write there";
        case ENOENT:
            return "the folder does not exist";
        case ENOTDIR:
            return "a file stands where a folder should be";
        case EISDIR:
            return "a folder has that name";
        case ENAMETOOLONG:
            return "the name is too long";
        case ELOOP:
            return "the name is a link that leads round in a circle";
        case EFBIG:
            return "the file is too large for that disk";
        case ENOMEM:
            return "the computer is out of memory";
        case EIO:
            return "the disk reported an error";
        default:
            return std::string("the system reported \"") + std::strerror(error) + "\"";
    }
}

std::string FileWriteCause(const FileWriteResult& result) {
    if (result.notAFile) return "that name belongs to something that is not a file";
    return FileErrorCause(result.error);
}

void RemoveLeftoverFiles(const std::string& dir, const std::string& prefix) {
    // Only the program's own folder itself: a link in its place is not followed.
    const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (dirFd < 0) return;
    DIR* d = ::fdopendir(dirFd);
    if (!d) {
        ::close(dirFd);
        return;
    }
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name.size() != prefix.size() + kRandomChars || name.compare(0, prefix.size(), prefix) != 0) continue;
        // Only mkostemp's own alphabet after the prefix.
        bool temporary = true;
        for (size_t i = prefix.size(); i < name.size(); ++i) {
            const char c = name[i];
            temporary = temporary && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
        }
        // Only what the writer makes, a regular file: never a link (whatever it points at), a folder or a FIFO.
        struct stat st {};
        if (!temporary || ::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
            continue;
        }
        ::unlinkat(dirFd, name.c_str(), 0);
    }
    ::closedir(d);  // closes dirFd too
}

void RemoveLeftoverTemporaries(const std::string& path) {
    const size_t slash = path.rfind('/');
    RemoveLeftoverFiles(FolderOf(path), (slash == std::string::npos ? path : path.substr(slash + 1)) + kTemporaryMark);
}
