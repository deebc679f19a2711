// Whole-file replacement through a private temporary and a rename.
#include "engine/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A temporary is the target's name, this mark and mkostemp's six random characters: a form no file of the
// user's takes by chance ("session.dat.backup" would be the target's name, a dot and six letters).
constexpr const char* kTemporaryMark = ".tmp-";
constexpr size_t kRandomChars = 6;

bool WriteAll(int fd, const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

bool WriteFileAtomically(const std::string& path, const std::string& text, bool durable) {
    std::string tmpl = path + kTemporaryMark + "XXXXXX";
    const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);  // mode 0600, O_EXCL: never an existing file or link
    if (fd < 0) return false;
    bool ok = WriteAll(fd, text) && (!durable || ::fsync(fd) == 0);
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmpl.c_str(), path.c_str()) == 0) return true;
    ::unlink(tmpl.c_str());
    return false;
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
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    RemoveLeftoverFiles(dir, (slash == std::string::npos ? path : path.substr(slash + 1)) + kTemporaryMark);
}
