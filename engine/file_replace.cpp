// Whole-file replacement: through a private temporary and a rename, or, for a person's file that a rename would
// strip of what made it theirs, in place over a copy of the old file that is put back on any failure.
#include "engine/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/file_read.h"

namespace {

// A temporary of the program's own files is the target's name, this mark and six random characters: a form no
// file of the user's takes by chance ("session.dat.backup" would be the target's name, a dot and six letters).
constexpr const char* kTemporaryMark = ".tmp-";
// A person's folder holds other programs' files too: the temporaries the program makes there carry a mark of its
// own, so that the sweep of a killed export's leftovers (below) takes nothing but what this program made.
constexpr const char* kPersonsTemporaryMark = ".bwctmp-";
// The copy of the old file an in-place write keeps until it is done. Never swept: after a kill mid-write it is
// the only whole copy of what the person had.
constexpr const char* kPersonsCopyMark = ".bwcold-";
constexpr size_t kRandomChars = 6;
// As the kernel counts links in a path before it gives up.
constexpr int kMostLinks = 40;

// One person's-file replacement at a time in this process: the sweep of leftovers must never take the temporary
// of an export that is still running.
std::mutex g_PersonsFileMutex;

std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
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

bool IsTemporaryChar(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// `name` is some prefix, `mark` and exactly six of the random characters.
bool HasTemporaryForm(const std::string& name, const std::string& mark) {
    const size_t tail = mark.size() + kRandomChars;
    if (name.size() <= tail || name.compare(name.size() - tail, mark.size(), mark) != 0) return false;
    for (size_t i = name.size() - kRandomChars; i < name.size(); ++i) {
        if (!IsTemporaryChar(name[i])) return false;
    }
    return true;
}

// A fresh file named `prefix` and six random characters, made with O_EXCL (never an existing file or link) and
// `mode` less the umask or the folder's default ACL, as any new file. The name made goes to `made`.
UniqueFd MakeTemporary(const std::string& prefix, mode_t mode, std::string& made) {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[kRandomChars];
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return UniqueFd();
        made = prefix;
        for (const unsigned char r : random) made += kAlphabet[r % (sizeof kAlphabet - 1)];
        UniqueFd fd(::open(made.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
        if (fd || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return UniqueFd();
}

// The prefix of a temporary for the file `target` in its folder: the file's name and `mark`, the name cut (at a
// character's start) where the whole would pass the longest name that folder takes, so every name the file
// system takes can be written.
std::string TemporaryPrefix(const std::string& target, const char* mark) {
    const std::string folder = FolderOf(target);
    std::string base = BaseOf(target);
    const long most = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const size_t longest = most > 0 ? static_cast<size_t>(most) : NAME_MAX;
    const size_t room = longest > std::strlen(mark) + kRandomChars ? longest - std::strlen(mark) - kRandomChars : 1;
    if (base.size() > room) {
        size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(base[cut]) & 0xC0) == 0x80) --cut;
        base.resize(cut);
    }
    return (folder == "/" ? "" : folder) + "/" + base + mark;
}

// Makes the folder's entries (a rename, a new name) survive a power loss, as fsync does for a file's data.
// Some file systems cannot sync a folder (EINVAL): the rename is then as safe as they make it.
int SyncFolderOf(const std::string& path) {
    UniqueFd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder) return errno;
    if (::fsync(folder.get()) != 0 && errno != EINVAL) return errno;
    return 0;
}

// Gives the fresh copy `fd` what made the old file the person's: its owner, its mode, and its extended attributes
// (the POSIX ACL is one: system.posix_acl_access). False when any of it cannot be given (the process may not give
// a file away, or may not set an attribute): a rename would then drop it.
bool GiveWhatWasTheirs(int fd, const std::string& old, const struct stat& st) {
    if ((st.st_uid != ::geteuid() || st.st_gid != ::getegid()) && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
        return false;
    }
    if (::fchmod(fd, st.st_mode & 07777) != 0) return false;
    ssize_t size = ::llistxattr(old.c_str(), nullptr, 0);
    if (size < 0) return errno == ENOTSUP;
    std::vector<char> names(static_cast<size_t>(size) + 1, '\0');
    size = ::llistxattr(old.c_str(), names.data(), names.size() - 1);
    if (size < 0) return false;
    for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
        const ssize_t length = ::lgetxattr(old.c_str(), name, nullptr, 0);
        if (length < 0) return false;
        std::vector<char> value(static_cast<size_t>(length) + 1);
        const ssize_t got = ::lgetxattr(old.c_str(), name, value.data(), value.size() - 1);
        if (got < 0 || ::fsetxattr(fd, name, value.data(), static_cast<size_t>(got), 0) != 0) return false;
    }
    return true;
}

// Copies what `from` holds from its start to `to` from its start; false with errno set.
bool CopyWhole(int from, int to) {
    char buf[65536];
    for (off_t at = 0;;) {
        const ssize_t got = ::pread(from, buf, sizeof buf, at);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::pwrite(to, buf + done, static_cast<size_t>(got - done), at + done);
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                if (put == 0) errno = EIO;
                return false;
            }
            done += put;
        }
        at += got;
    }
}

// Fills the fresh temporary `tmp` and renames it over `target`: 0, or the errno of the step that failed, the
// temporary then gone.
int WriteAndRename(UniqueFd fd, const std::string& tmp, const std::string& target,
                   const std::function<bool(int fd)>& fill, bool durable) {
    errno = 0;
    int error = 0;
    if (!fill(fd.get())) error = errno != 0 ? errno : EIO;
    if (error == 0 && durable && ::fsync(fd.get()) != 0) error = errno;
    // A full disk may be told only at the close (network file systems write then).
    if (::close(fd.release()) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(tmp.c_str());
        return error;
    }
    // The rename is done, whatever the folder's sync says: the file holds the new text.
    if (durable) SyncFolderOf(target);
    return 0;
}

// The program's own file: written beside, renamed over.
FileWriteResult ReplaceOwnFile(const std::string& path, const std::function<bool(int fd)>& fill, bool durable) {
    FileWriteResult result;
    struct stat old {};
    result.hadOldFile = ::lstat(path.c_str(), &old) == 0;
    std::string tmp;
    UniqueFd fd = MakeTemporary(path + kTemporaryMark, 0600, tmp);
    if (!fd) {
        result.error = errno;
        return result;
    }
    result.error = WriteAndRename(std::move(fd), tmp, path, fill, durable);
    result.ok = result.error == 0;
    return result;
}

// The person's file written where it stands, so that everything the file system keeps of the file itself (its
// owner, mode, ACL, attributes, its other names) stays. Its old bytes go first to a copy in the same folder; any
// failure after that puts them back, and the copy goes when it is no longer needed. A reader in another process
// may see a part-written file meanwhile: the price of keeping what a rename cannot.
FileWriteResult ReplaceInPlace(const std::string& target, const std::function<bool(int fd)>& fill, bool durable,
                               FileWriteResult result) {
    auto fail = [&result](int error) {
        result.error = error;
        return result;
    };
    UniqueFd file(::open(target.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!file) return fail(errno);
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return fail(errno);
    if (!S_ISREG(st.st_mode)) {
        result.notAFile = true;
        return fail(EINVAL);
    }
    std::string copyPath;
    UniqueFd copy = MakeTemporary(TemporaryPrefix(target, kPersonsCopyMark), 0600, copyPath);
    if (!copy) return fail(errno);
    if (!CopyWhole(file.get(), copy.get()) || (durable && ::fsync(copy.get()) != 0)) {
        const int error = errno;
        ::unlink(copyPath.c_str());
        return fail(error);
    }
    errno = 0;
    int error = 0;
    if (::ftruncate(file.get(), 0) != 0 || ::lseek(file.get(), 0, SEEK_SET) != 0 || (errno = 0, !fill(file.get())) ||
        (durable && ::fsync(file.get()) != 0)) {
        error = errno != 0 ? errno : EIO;
    }
    if (error == 0) {
        ::unlink(copyPath.c_str());
        result.ok = true;
        return result;
    }
    // The old bytes back: the truncation freed the blocks they need, even on a full disk.
    if (::ftruncate(file.get(), 0) == 0 && CopyWhole(copy.get(), file.get()) && ::fsync(file.get()) == 0) {
        ::unlink(copyPath.c_str());
    } else {
        result.keptCopy = copyPath;
    }
    return fail(error);
}

// Removes the regular files in `folder` (a link in its place followed only when followLink) whose name and status
// `leftover` takes: never a link (whatever it points at), a folder or a FIFO.
void RemoveLeftovers(const std::string& folder, bool followLink,
                     const std::function<bool(const std::string& name, const struct stat& st)>& leftover) {
    const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    if (dirFd < 0) return;
    DIR* d = ::fdopendir(dirFd);
    if (!d) {
        ::close(dirFd);
        return;
    }
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        struct stat st {};
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            leftover(name, st)) {
            ::unlinkat(dirFd, name.c_str(), 0);
        }
    }
    ::closedir(d);  // closes dirFd too
}

// Leftovers of this program's exports into `folder` that a kill cut short: files of the temporary's form, the
// process's own, with no other name. Never another user's file or the copy an in-place write keeps.
void SweepPersonsTemporaries(const std::string& folder) {
    RemoveLeftovers(folder, true, [](const std::string& name, const struct stat& st) {
        return HasTemporaryForm(name, kPersonsTemporaryMark) && st.st_uid == ::geteuid() && st.st_nlink == 1;
    });
}

FileWriteResult ReplacePersonsFile(const std::string& path, const std::function<bool(int fd)>& fill, bool durable) {
    FileWriteResult result;
    auto fail = [&result](int error) {
        result.error = error;
        return result;
    };
    const std::string target = FollowLinks(path);
    if (target.empty()) return fail(errno);
    std::lock_guard<std::mutex> lock(g_PersonsFileMutex);
    struct stat old {};
    result.hadOldFile = ::lstat(target.c_str(), &old) == 0;
    if (result.hadOldFile && !S_ISREG(old.st_mode)) {
        result.notAFile = true;
        return fail(S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
    }
    SweepPersonsTemporaries(FolderOf(target));
    if (result.hadOldFile) {
        // A file the person may not change (marked read-only, or another's without write access for them) is
        // theirs to protect: it is told, never replaced behind their back. A read-only file system says so here.
        // Root may write anything, so for root the mode's write bits are the person's mark.
        const bool writable = ::geteuid() == 0 ? (old.st_mode & 0222) != 0
                                               : ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
        if (!writable) {
            if (errno == EROFS) return fail(EROFS);
            result.readOnlyFile = true;
            return fail(EACCES);
        }
        // Another name for the same file would keep the old bytes after a rename.
        if (old.st_nlink > 1) return ReplaceInPlace(target, fill, durable, result);
    }
    std::string tmp;
    // A new file is made as any new file in that folder: the umask or the folder's default ACL decide its mode.
    UniqueFd fd = MakeTemporary(TemporaryPrefix(target, kPersonsTemporaryMark), result.hadOldFile ? 0600 : 0666, tmp);
    if (!fd) return fail(errno);
    if (result.hadOldFile && !GiveWhatWasTheirs(fd.get(), target, old)) {
        fd = UniqueFd();
        ::unlink(tmp.c_str());
        return ReplaceInPlace(target, fill, durable, result);
    }
    const int error = WriteAndRename(std::move(fd), tmp, target, fill, durable);
    // Something is mounted over the file (a bind mount): it cannot be renamed over, but may be written.
    if (error == EBUSY && result.hadOldFile) return ReplaceInPlace(target, fill, durable, result);
    result.error = error;
    result.ok = error == 0;
    return result;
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
    return options.personsFile ? ReplacePersonsFile(path, fill, options.durable)
                               : ReplaceOwnFile(path, fill, options.durable);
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
        case EBUSY:
            return "the system holds that file in place (something is mounted on it)";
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
    if (result.readOnlyFile) return "the file there is read-only";
    return FileErrorCause(result.error);
}

void RemoveLeftoverFiles(const std::string& dir, const std::string& prefix) {
    // Only the program's own folder itself: a link in its place is not followed.
    RemoveLeftovers(dir, false, [&prefix](const std::string& name, const struct stat&) {
        return name.compare(0, prefix.size(), prefix) == 0 && name.size() == prefix.size() + kRandomChars &&
               HasTemporaryForm(name, "");
    });
}

void RemoveLeftoverTemporaries(const std::string& path) {
    const size_t slash = path.rfind('/');
    RemoveLeftoverFiles(FolderOf(path), (slash == std::string::npos ? path : path.substr(slash + 1)) + kTemporaryMark);
}
