// HTTPS fetches of the self-update (manifest into memory, installer into a file) and staging of a verified
// installer. TLS stays strict: peer and host checks are libcurl's defaults and are set again explicitly, only
// HTTPS is allowed and redirects are never followed; the byte count of the write callback enforces the cap,
// because libcurl's own size limit ignores a body sent without a length. Staging never goes through a shared
// folder by name: a package is staged in the user's own data folder, an AppImage in a private folder beside
// it, each opened once and worked in through its descriptor, and the digest is taken of the bytes written.
#include <curl/curl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <type_traits>
#include <vector>

#include "platform/linux/linux_accounts.h"
#include "platform/linux/linux_paths.h"
#include "platform/linux/os_platform.h"
#include "platform/linux/os_update.h"
#include "platform/linux/release_identity.h"

#ifndef BWC_EDITION
#error "BWC_EDITION must name the build's edition word"
#endif

namespace {

struct Transfer {
    std::uint64_t limit = 0;
    std::uint64_t received = 0;
    std::FILE* file = nullptr;
    std::string body;
    bool failed = false;
    const LinuxProgress* progress = nullptr;
    std::int64_t lastReportUs = 0;
};

std::size_t WriteChunk(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t->received += n;
    if (t->received > t->limit) {
        t->failed = true;
        return 0;
    }
    if (t->file) {
        if (std::fwrite(data, 1, n, t->file) != n) {
            t->failed = true;
            return 0;
        }
    } else {
        t->body.append(data, n);
    }
    return n;
}

int ReportProgress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (!t->progress || !*t->progress) return 0;
    const std::int64_t us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    const bool finished = total > 0 && now >= total;
    if (!finished && us - t->lastReportUs <= 99999) return 0;
    t->lastReportUs = us;
    const bool goOn = (*t->progress)(static_cast<std::uint64_t>(now < 0 ? 0 : now),
                                     static_cast<std::uint64_t>(total < 0 ? 0 : total));
    return goOn ? 0 : 1;
}

bool Readable(const char* path) {
    return path && *path && access(path, R_OK) == 0;
}

std::string SystemCaBundle() {
    static const std::string bundle = [] {
        for (const char* var : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
            const char* v = std::getenv(var);
            if (Readable(v)) return std::string(v);
        }
        for (const char* p :
             {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
              "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem", "/etc/ssl/ca-bundle.pem", "/etc/ssl/cert.pem"}) {
            if (Readable(p)) return std::string(p);
        }
        return std::string();
    }();
    return bundle;
}

std::string CanonicalPath(const std::string& path) {
    char resolved[PATH_MAX];
    if (path.empty() || !realpath(path.c_str(), resolved)) return {};
    return resolved;
}

std::string WebHost() {
    return ReleaseIdentity().webHost;
}

const char kIncomplete[] = "Update failed: the download did not complete. Check your connection and try again.";
const char kMismatch[] = "Update failed: the download did not match the signed update. Nothing was changed.";
const char kCannotSave[] = "Update failed: could not save the download.";

const char kNoFolder[] = "Update failed: could not create a temporary folder.";

// Downloads into an open descriptor (left open, the stream works on a copy of it). True when complete and
// written out.
bool DownloadInto(int fd, const UpdateManifestInfo& manifest, const LinuxProgress& progress) {
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    std::FILE* f = fdopen(copy, "wb");
    if (!f) {
        close(copy);
        return false;
    }
    std::string unused;
    const bool ok = LinuxHttpsGet(manifest.url, kUpdateInstallerLimit, f, &progress, unused);
    const bool closed = std::fclose(f) == 0;
    return ok && closed;
}

// True for what the account enumeration shows as the user's own private group: the user's primary group, which
// no one listed has for theirs and no one else is a member of (what a home made with umask 002 and a group per
// user has). The enumeration can be incomplete (directory services answer look-ups but commonly list no
// one), so this is trusted only for staging, whose work goes through descriptors held open: a folder renamed
// meanwhile leads root and the clean-up nowhere. What deletes, and what decides which record to believe,
// never rests on it.
bool OwnPrivateGroup(gid_t gid) {
    const LinuxGroupEntry group = LinuxLookUpGroup(gid);
    if (!group.found || group.primaryOf.size() != 1 || group.primaryOf[0].first != geteuid()) return false;
    const std::string& name = group.primaryOf[0].second;
    return std::all_of(group.members.begin(), group.members.end(), [&name](const std::string& m) { return m == name; });
}

// Whether a folder its group may write can still count as guarded: only for staging (see OwnPrivateGroup).
enum class GroupRule { NeverGuarded, ListedAsOwnPrivateGroup };

bool OthersMayWrite(const struct stat& st, GroupRule rule) {
    if ((st.st_mode & S_IWOTH) != 0) return true;
    return (st.st_mode & S_IWGRP) != 0 && (rule == GroupRule::NeverGuarded || !OwnPrivateGroup(st.st_gid));
}

// Why someone other than this user could change the entries of the folder `fd`: "" when no one can.
// `ownOnly`: it must be this user's and private; else root's folders count too, and so does one whose sticky
// bit keeps every writer to their own entries.
std::string WhyNotGuarded(int fd, bool ownOnly, GroupRule rule = GroupRule::NeverGuarded) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return "is not a folder";
    if (st.st_uid != geteuid() && (ownOnly || st.st_uid != 0)) return "belongs to another user";
    if (OthersMayWrite(st, rule) && (ownOnly || (st.st_mode & S_ISVTX) == 0)) return "can be changed by other users";
    return {};
}

bool OwnedPrivateDir(int fd) {
    return WhyNotGuarded(fd, true).empty();
}

// A new folder `prefix` + six random characters in `parent`, mode 0700, opened; `name` receives its name. An
// entry someone else put in its place between the creation and the opening is refused by its owner.
LinuxFd MakePrivateDir(int parent, const std::string& prefix, std::string& name) {
    static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        unsigned char random[6];
        if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return {};
        name = prefix;
        for (unsigned char r : random) name += kChars[r % (sizeof kChars - 1)];
        if (mkdirat(parent, name.c_str(), 0700) != 0) {
            if (errno == EEXIST) continue;
            return {};
        }
        LinuxFd dir(openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir || !OwnedPrivateDir(dir.get())) return {};
        return dir;
    }
    return {};
}

// Where packages are staged: the data folder, opened once. Only a folder of this user that nobody else may
// write qualifies (in a shared folder another user could swap what we stage, or a link for it), and only
// below folders that no one else can change: where another user may rename a folder above it, the data
// folder's path can be made to lead anywhere. A link to such a folder is fine, as what counts is the folder
// reached. `path` receives the path as configured; `message`, when nothing is opened, the reason for the
// user.
LinuxFd OpenStagingRoot(std::string& path, std::string& message) {
    path = OsDataDir();
    message = kNoFolder;
    const std::string real = CanonicalPath(path);
    if (real.empty()) return {};
    std::string why;
    std::string refused;
    LinuxFd root = LinuxWalkPath(
        real, O_RDONLY | O_DIRECTORY,
        [&why](int fd, bool last) {
            why = WhyNotGuarded(fd, last, GroupRule::ListedAsOwnPrivateGroup);
            return why.empty();
        },
        &refused);
    if (!root && !why.empty()) {
        // The same sentence, its full stop giving way to the folder, the reason and the way out.
        message = std::string(kNoFolder, sizeof kNoFolder - 2) + " because " + refused + " " + why +
                  ": keep your data folder where only you can write.";
    }
    return root;
}

LinuxFd OpenStagingRoot(std::string& path) {
    std::string unused;
    return OpenStagingRoot(path, unused);
}

// Downloads into the new file `file` of the private folder and checks the digest of what was written: the
// empty text, or the message. The file's bytes are taken from the descriptor that wrote them.
std::string FetchAndVerify(int file, const UpdateManifestInfo& manifest, const LinuxProgress& progress) {
    if (!DownloadInto(file, manifest, progress)) return kIncomplete;
    if (LinuxSha256Fd(file) != manifest.sha256) return kMismatch;
    return {};
}

// Removes everything in the open folder `fd` (the descriptor is taken over), never following a link.
void EmptyFolder(int fd) {
    DIR* dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return;
    }
    rewinddir(dir);
    while (dirent* e = readdir(dir)) {
        const std::string child = e->d_name;
        if (child == "." || child == "..") continue;
        struct stat st {};
        if (fstatat(dirfd(dir), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
            LinuxRemoveTreeAt(dirfd(dir), child);
        } else {
            unlinkat(dirfd(dir), child.c_str(), 0);
        }
    }
    closedir(dir);
}

// The names this program gives what it puts in its private staging folders.
const char* const kPackageNames[] = {"update.deb", "update.rpm", kLinuxHandedOverName};

// At most `cap` bytes of the regular file `name` in the open folder `dir`, never following a link.
std::string ReadRegularAt(int dir, const char* name, std::size_t cap) {
    const LinuxFd fd(openat(dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    std::string out(cap, '\0');
    const ssize_t n = read(fd.get(), out.data(), cap);
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

// The first line of the note that an update's new version did not start, in the private folder `dir`.
std::string ReadNote(int dir) {
    const std::string note = ReadRegularAt(dir, kLinuxNotStartedName, 64);
    return note.substr(0, note.find('\n'));
}

// The files an update puts in an AppImage's private folder.
std::vector<std::string> AppImageFolderNames(const std::string& own) {
    return {LinuxBaseName(own), kLinuxPreviousName, kLinuxNotStartedName};
}

// The name an update's private folder beside the AppImage `own` begins with.
std::string AppImageFolderPrefix(const std::string& own) {
    return "." + LinuxBaseName(own) + ".update-";
}

void UnlinkFilesAt(int dir, const std::vector<std::string>& names) {
    for (const std::string& own : names) {
        struct stat st {};
        if (fstatat(dir, own.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode)) {
            unlinkat(dir, own.c_str(), 0);
        }
    }
}

// True when the open folder `dir` holds nothing but files of this user's named `names`: only such a folder is
// one an update left as it made it. A folder with anything more, or with a file someone else put there, is
// someone's own, whatever its name says.
bool HoldsOnly(int dir, const std::vector<std::string>& names) {
    const int copy = fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return false;
    DIR* d = fdopendir(copy);
    if (!d) {
        close(copy);
        return false;
    }
    rewinddir(d);
    bool only = true;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (std::find(names.begin(), names.end(), name) == names.end() ||
            fstatat(dirfd(d), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid()) {
            only = false;
            break;
        }
    }
    closedir(d);
    return only;
}

// The note of a version that did not start, taken only from a private folder that holds nothing but what an
// update puts there: a note elsewhere may be anyone's text and would keep releases from being offered.
std::string NoteOfUpdateFolder(int dir, const std::vector<std::string>& names) {
    return HoldsOnly(dir, names) ? ReadNote(dir) : std::string();
}

// The data folder, for the records of updates (the version that did not start, the folders updates made):
// files of the user's own that root never reads, so the folder's own check is enough, whoever may change the
// folders above it (each record's own check is OwnRecord's).
LinuxFd OpenRecordFolder() {
    LinuxFd fd(open(OsDataDir().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd || !OwnedPrivateDir(fd.get())) return {};
    return fd;
}

// A record file of the data folder is believed only when no one but this user could have written it: the data
// folder is private only from this program's first start on, and a record someone else wrote would keep
// releases from being offered or name folders to remove.
bool OwnRecord(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// True for a record file of this user's that only its mode keeps from being believed: others may write it.
bool OwnRecordOthersMayWrite(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

// What the person is told of a record of this user's that others may write (mode `mode`, at `path`): it was
// not acted on, and goes once told.
std::string RefusedRecordMessage(const std::string& path, mode_t mode) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
    return "Brindlewoxcast found the record " + path + " of an earlier update, which other users could change (mode " +
           octal +
           "), so it did not act on it and removes it now. If an earlier update left a folder behind, delete it "
           "yourself.";
}

// At most `cap` bytes of the record `name` of the open folder `dir`; a record that is not OwnRecord reads as
// empty. One of this user's that others may write is left for the person to be told of (`refused` receives its
// mode; see RefusedRecordMessage); any other goes (unless it is a folder, which is not ours to empty).
std::string ReadOwnRecordAt(int dir, const std::string& name, std::size_t cap, mode_t* refused = nullptr) {
    struct stat st {};
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (!OwnRecord(st)) {
        if (refused && OwnRecordOthersMayWrite(st)) {
            *refused = st.st_mode;
        } else if (!S_ISDIR(st.st_mode)) {
            unlinkat(dir, name.c_str(), 0);
        }
        return {};
    }
    return ReadRegularAt(dir, name.c_str(), cap);
}

// A folder's identity as the file system gives it: its device, its inode and, where the file system keeps one,
// its birth time. An inode number is reused once its folder is gone, so a folder made later at the same place
// (the user's own, say) may get it; a birth time tells the two apart. Written "dev:ino:sec.nsec", or "dev:ino"
// where the file system keeps no birth time (and so in what earlier versions recorded and their waiters pass on).
struct FolderIdentity {
    dev_t dev = 0;
    ino_t ino = 0;
    std::string birth;  // "sec.nsec", or empty when not known
};

bool ReadFolderIdentity(int fd, FolderIdentity& id) {
    struct statx sx {};
    if (statx(fd, "", AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &sx) != 0 ||
        (sx.stx_mask & STATX_INO) == 0) {
        return false;
    }
    id.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    id.ino = static_cast<ino_t>(sx.stx_ino);
    id.birth.clear();
    if (sx.stx_mask & STATX_BTIME) {
        id.birth = std::to_string(sx.stx_btime.tv_sec) + "." + std::to_string(sx.stx_btime.tv_nsec);
    }
    return true;
}

std::string FormatFolderIdentity(const FolderIdentity& id) {
    return std::to_string(id.dev) + ":" + std::to_string(id.ino) + (id.birth.empty() ? "" : ":" + id.birth);
}

// Reads what FormatFolderIdentity wrote; false for any other text.
bool ParseFolderIdentity(const std::string& text, FolderIdentity& id) {
    const auto number = [](const std::string& part, auto& out) {
        if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return false;
        errno = 0;
        const unsigned long long value = std::strtoull(part.c_str(), nullptr, 10);
        out = static_cast<std::remove_reference_t<decltype(out)>>(value);
        return errno == 0 && static_cast<unsigned long long>(out) == value;
    };
    const std::size_t a = text.find(':');
    if (a == std::string::npos) return false;
    const std::size_t b = text.find(':', a + 1);
    if (!number(text.substr(0, a), id.dev) ||
        !number(text.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1), id.ino)) {
        return false;
    }
    id.birth = b == std::string::npos ? std::string() : text.substr(b + 1);
    const std::size_t dot = id.birth.find('.');
    std::uint64_t unused = 0;
    return b == std::string::npos || (dot != std::string::npos && number(id.birth.substr(0, dot), unused) &&
                                      number(id.birth.substr(dot + 1), unused));
}

// True when the folder now known as `now` is the one recorded as `recorded` (devices aside: see the callers).
// A record without a birth time (the file system kept none, or an earlier version wrote it) has the inode alone.
bool SameFolder(const FolderIdentity& now, const FolderIdentity& recorded) {
    return now.ino == recorded.ino && (recorded.birth.empty() || recorded.birth == now.birth);
}

// The record of the private folders updates make, in the data folder: one file per folder, named by the folder's
// identity (LinuxFolderId) and holding the path it was made at, written when the folder is made, before
// anything goes into it, and removed once the folder is gone. The start-up clean-up goes by these alone where
// others may write: it finds each folder an interrupted update left, wherever it stands, and nothing else. A
// relaunch waiter that could not use the kept folder adds its word beside the record ("<id>.word": how the
// folder was changed, its recorded path and where it stands now, separated by NUL bytes).
const char kUpdateRecordsName[] = "update-folders";

const char kUpdateStopped[] =
    "The last update was stopped before it was installed, because Brindlewoxcast was closed or ended first. Nothing "
    "was changed: install the update again when it is offered.";

LinuxFd OpenUpdateRecords(bool make) {
    const LinuxFd data = OpenRecordFolder();
    if (!data) return {};
    if (make) mkdirat(data.get(), kUpdateRecordsName, 0700);
    LinuxFd fd(openat(data.get(), kUpdateRecordsName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || !OwnedPrivateDir(fd.get())) return {};
    return fd;
}

void ForgetUpdateFolder(const std::string& id) {
    const LinuxFd records = OpenUpdateRecords(false);
    if (records && !id.empty()) unlinkat(records.get(), id.c_str(), 0);
}

// Records the private folder `dir` just made at `path`; false when it cannot be recorded.
bool RecordUpdateFolder(int dir, const std::string& path) {
    const std::string id = LinuxFolderId(dir);
    const LinuxFd records = OpenUpdateRecords(true);
    if (id.empty() || !records) return false;
    // A record under this identity is of a folder that is gone (its inode is this folder's now).
    unlinkat(records.get(), id.c_str(), 0);
    const LinuxFd fd(openat(records.get(), id.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd && write(fd.get(), path.data(), path.size()) == static_cast<ssize_t>(path.size())) return true;
    unlinkat(records.get(), id.c_str(), 0);
    return false;
}

// MakePrivateDir, recorded at once (see RecordUpdateFolder); `parentPath` is `parent` as a path.
LinuxFd MakeRecordedDir(int parent, const std::string& parentPath, const std::string& prefix, std::string& name) {
    LinuxFd dir = MakePrivateDir(parent, prefix, name);
    if (dir && !RecordUpdateFolder(dir.get(), parentPath + "/" + name)) {
        LinuxDiscardFolder(parent, name, dir.get());
        return {};
    }
    return dir;
}

// The AppImage's name in the name of its private folder (AppImageFolderPrefix and six characters), or empty.
std::string AppImageOfFolder(const std::string& name) {
    const std::size_t mark = name.rfind(".update-");
    if (name.empty() || name[0] != '.' || mark == std::string::npos || mark < 2 || name.size() != mark + 14) {
        return {};
    }
    return name.substr(1, mark - 1);
}

// The names an update puts in the private folder called `name`: a package folder's, or an AppImage folder's;
// none for any other name.
std::vector<std::string> UpdateFolderNames(const std::string& name) {
    if (name.compare(0, LinuxUpdateFolderPrefix().size(), LinuxUpdateFolderPrefix()) == 0) {
        return {std::begin(kPackageNames), std::end(kPackageNames)};
    }
    const std::string image = AppImageOfFolder(name);
    return image.empty() ? std::vector<std::string>{} : AppImageFolderNames("/" + image);
}

// The private folder of the AppImage `own` whose device and inode `id` gives ("dev:ino"), emptied of what an
// update put there and removed once empty; the note it held, if any. Only a folder of the update's own name
// whose opened descriptor has that identity counts (a link of that name is never followed), and only while it
// is this user's, private, and holds nothing but the update's names: a stale or foreign value then names
// nothing we would touch. The identity, not the name alone, picks the folder, so a name someone else gave
// in a shared folder does not mislead it.
std::string DiscardKeptFolder(const std::string& own, const std::string& id) {
    const int fd = open(LinuxParentDir(own).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return {};
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return {};
    }
    const std::string prefix = AppImageFolderPrefix(own);
    const std::vector<std::string> names = AppImageFolderNames(own);
    std::string note;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const LinuxFd dir(openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        FolderIdentity opened;
        FolderIdentity named;
        if (!dir || !ReadFolderIdentity(dir.get(), opened) || !ParseFolderIdentity(id, named) ||
            opened.dev != named.dev || !SameFolder(opened, named)) {
            continue;
        }
        if (OwnedPrivateDir(dir.get()) && HoldsOnly(dir.get(), names)) {
            note = ReadNote(dir.get());
            UnlinkFilesAt(dir.get(), names);
            LinuxDiscardFolder(dirfd(d), name, dir.get(), false);
            ForgetUpdateFolder(id);
        }
        break;
    }
    closedir(d);
    return note;
}

// Takes away what an earlier run left in `dir`: in each private folder of ours whose name begins with
// `prefix`, the files named `names`, then the folder while it is empty. Nothing else is ever removed: a
// folder holding more, or one we did not make, keeps all it holds. Only a folder that no one else can change
// is swept, since elsewhere another user could rename any folder of this user's to such a name. The note of a
// version that did not start, when one of the folders holds it, is kept in `notStarted`.
void SweepLeftovers(const std::string& dir, const std::string& prefix, const std::vector<std::string>& names,
                    std::string* notStarted = nullptr) {
    const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* d = fdopendir(fd);
    if (!d) {
        close(fd);
        return;
    }
    if (!LinuxFolderGuarded(dirfd(d))) {
        closedir(d);
        return;
    }
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const LinuxFd folder(openat(dirfd(d), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!folder || !OwnedPrivateDir(folder.get())) continue;
        if (notStarted) {
            const std::string note = NoteOfUpdateFolder(folder.get(), names);
            if (!note.empty()) *notStarted = note;
        }
        UnlinkFilesAt(folder.get(), names);
        // Goes only when nothing else is left in it, and only while the name still leads to it.
        LinuxDiscardFolder(dirfd(d), name, folder.get(), false);
    }
    closedir(d);
}

// The note of a version that did not start, found at process entry in the folder the relaunch waiter named.
std::string g_KeptNote;

// The data folder's record of the version that did not start, so that later checks stop offering it.
const char kNotStartedFile[] = "update-not-started";

// Written under a temporary name and renamed over the record, so a crash never leaves half of it.
void RememberNotStarted(const std::string& version) {
    const LinuxFd root = OpenRecordFolder();
    if (!root) return;
    const std::string temporary = std::string(".") + kNotStartedFile + ".new";
    // A new file of our own: one left under that name (perhaps by someone else, before the folder was made
    // private) would carry its owner and mode over to the record.
    unlinkat(root.get(), temporary.c_str(), 0);
    const LinuxFd fd(openat(root.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return;
    const std::string line = version + "\n";
    if (write(fd.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
        renameat(root.get(), temporary.c_str(), root.get(), kNotStartedFile) != 0) {
        unlinkat(root.get(), temporary.c_str(), 0);
    }
}

// What became of a recorded folder looked for at one place.
enum class Sought {
    Removed,    // it was there as the update left it, and is gone now
    Refused,    // it was there, but holds more than the update put there (or is no longer private): left alone
    Absent,     // nothing stands under its name
    Elsewhere,  // something else stands under its name (a link, another folder, a mount), or the place cannot
                // be reached: it may still be somewhere
};

// True when the open folder `dir`, an entry of `parent`, is the folder recorded as `id`: the same inode and
// birth (FolderIdentity) on the file system of the folder it stands in (a mount over it, or over a folder above,
// is another file system). The device number itself is not compared: some file systems number theirs anew at
// each mount, and an update cut short by the end of a session is cleaned up after a restart.
bool RecordedFolderIs(int dir, const struct stat& parent, const std::string& id) {
    FolderIdentity now;
    FolderIdentity recorded;
    return ReadFolderIdentity(dir, now) && ParseFolderIdentity(id, recorded) && SameFolder(now, recorded) &&
           now.dev == parent.st_dev;
}

// Looks for the recorded folder `id` at `path` and removes it when it is still the folder the update made
// (opened by name without following a link, and RecordedFolderIs), this user's, private, and holding nothing
// but the files `names` the update puts there (a note of a version that did not start is kept in `note`, and
// whether root's installer had been handed the package in `handedOver`). Its files go through its descriptor,
// and the folder only while the name still leads to it.
Sought RemoveRecordedFolder(const std::string& path, const std::vector<std::string>& names, const std::string& id,
                            std::string& note, bool& handedOver) {
    const std::string parentPath = LinuxParentDir(path);
    const std::string name = LinuxBaseName(path);
    if (path.empty() || path[0] != '/' || parentPath.empty() || names.empty()) return Sought::Refused;
    const LinuxFd parent(open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    struct stat named {};
    // A folder whose parent is gone is gone too: its record is not kept for ever.
    if (!parent) return errno == ENOENT || errno == ENOTDIR ? Sought::Absent : Sought::Elsewhere;
    if (fstatat(parent.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? Sought::Absent : Sought::Elsewhere;
    }
    const LinuxFd dir(openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened {};
    struct stat above {};
    if (!dir || fstat(dir.get(), &opened) != 0 || fstat(parent.get(), &above) != 0 ||
        !RecordedFolderIs(dir.get(), above, id)) {
        return Sought::Elsewhere;
    }
    if (!OwnedPrivateDir(dir.get()) || !HoldsOnly(dir.get(), names)) return Sought::Refused;
    note = ReadNote(dir.get());
    struct stat mark {};
    handedOver = fstatat(dir.get(), kLinuxHandedOverName, &mark, AT_SYMLINK_NOFOLLOW) == 0;
    UnlinkFilesAt(dir.get(), names);
    LinuxDiscardFolder(parent.get(), name, dir.get(), false);
    return Sought::Removed;
}

// A relaunch waiter's word (see OpenUpdateRecords): how the kept folder was changed ("moved", "link" or
// "mount"), the path it was made at and where it stands now (empty when the waiter could not tell).
struct Word {
    std::string how;
    std::string recorded;
    std::string now;
};

bool ParseWord(const std::string& text, Word& word) {
    const std::size_t a = text.find('\0');
    const std::size_t b = a == std::string::npos ? a : text.find('\0', a + 1);
    if (b == std::string::npos || text.find('\0', b + 1) != std::string::npos) return false;
    word = {text.substr(0, a), text.substr(a + 1, b - a - 1), text.substr(b + 1)};
    return (word.how == "moved" || word.how == "link" || word.how == "mount") && !word.recorded.empty() &&
           word.recorded[0] == '/';
}

// What the person is told of a waiter's word, once the clean-up has looked for the folder (`sought`): which
// folder, what happened to it and what to do. Where the folder stands now is a name someone else chose, so it
// is named only where the person must look for it, quoted, and without control characters.
std::string WordMessage(const Word& word, Sought sought) {
    std::string text = "While Brindlewoxcast updated itself, ";
    if (word.how == "mount") {
        text += "something was mounted over the folder " + word.recorded + ", which keeps the previous version.";
    } else if (word.how == "link") {
        text += "someone else moved the folder " + word.recorded +
                ", which kept the previous version, and put a link in its place.";
    } else {
        text += "someone else renamed the folder " + word.recorded + ", which kept the previous version.";
    }
    text += " The new version was left in place.";
    if (sought == Sought::Removed) {
        text += " That folder has now been removed.";
    } else if (word.how == "mount" && sought == Sought::Elsewhere) {
        text += " Once nothing is mounted there any more, Brindlewoxcast removes the folder at its next start.";
    } else {
        std::string where = word.now.empty() ? word.recorded : word.now;
        std::replace_if(
            where.begin(), where.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, '?');
        text += " Brindlewoxcast could not remove it: if \"" + where +
                "\" still holds the previous version, delete it yourself.";
    }
    if (word.how != "mount") {
        const std::string image = AppImageOfFolder(LinuxBaseName(word.recorded));
        text += " Keep " + (image.empty() ? std::string("Brindlewoxcast") : image) +
                " in a folder only you can write, so that no one else can change it.";
    }
    return text;
}

// Removes every folder the record names that is still as the update left it (at the place a waiter's word
// names first, then at the recorded one), forgets those that are gone, and keeps those that may still be
// somewhere (under a mount, a link or another folder of their name, or out of reach) for a later start. A
// waiter's word becomes a message in `words`; the note of a version that did not start in `notStarted`.
void RemoveRecordedFolders(std::string& notStarted, std::vector<OsUpdateWord>& words) {
    const LinuxFd records = OpenUpdateRecords(false);
    if (!records) return;
    std::vector<std::string> ids;
    {
        const int copy = fcntl(records.get(), F_DUPFD_CLOEXEC, 0);
        DIR* d = copy >= 0 ? fdopendir(copy) : nullptr;
        if (!d) {
            if (copy >= 0) close(copy);
            return;
        }
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            const std::size_t suffix = sizeof kLinuxWordSuffix - 1;
            if (name.size() > suffix && name.compare(name.size() - suffix, suffix, kLinuxWordSuffix) == 0) {
                name.resize(name.size() - suffix);
            }
            if (name != "." && name != ".." && std::find(ids.begin(), ids.end(), name) == ids.end()) {
                ids.push_back(name);
            }
        }
        closedir(d);
    }
    const std::string recordsPath = OsDataDir() + "/" + kUpdateRecordsName + "/";
    bool stopped = false;
    for (const std::string& id : ids) {
        mode_t refused = 0;
        const std::string recorded = ReadOwnRecordAt(records.get(), id, PATH_MAX, &refused);
        if (refused != 0) words.push_back({id, RefusedRecordMessage(recordsPath + id, refused)});
        const std::string wordName = id + kLinuxWordSuffix;
        Word word;
        mode_t wordRefused = 0;
        const bool hasWord =
            ParseWord(ReadOwnRecordAt(records.get(), wordName, std::size_t{3} * PATH_MAX, &wordRefused), word);
        if (wordRefused != 0) {
            words.push_back({wordName, RefusedRecordMessage(recordsPath + wordName, wordRefused)});
            continue;
        }
        if (!hasWord) unlinkat(records.get(), wordName.c_str(), 0);
        if (refused != 0) continue;
        // A record the waiter's word outlived (the folder was not at its recorded place at the new version's
        // start) is the word's own recorded path.
        const std::string at = recorded.empty() && hasWord ? word.recorded : recorded;
        std::vector<std::string> places;
        if (hasWord && !word.now.empty() && word.now != at) places.push_back(word.now);
        places.push_back(at);
        // What it may hold follows from the name the update gave it, wherever it stands now.
        const std::vector<std::string> names = UpdateFolderNames(LinuxBaseName(at));
        Sought sought = Sought::Absent;
        for (const std::string& place : places) {
            std::string note;
            bool handedOver = false;
            const Sought here =
                place.empty() ? Sought::Absent : RemoveRecordedFolder(place, names, id, note, handedOver);
            if (!note.empty()) notStarted = note;
            // A package's folder left without the mark: the program ended before root's installer had it all.
            if (here == Sought::Removed && !handedOver && LinuxBaseName(at).rfind(LinuxUpdateFolderPrefix(), 0) == 0) {
                stopped = true;
            }
            if (here == Sought::Removed || here == Sought::Refused) {
                sought = here;
                break;
            }
            if (here == Sought::Elsewhere) sought = here;
        }
        if (sought != Sought::Elsewhere) unlinkat(records.get(), id.c_str(), 0);
        if (hasWord) words.push_back({wordName, WordMessage(word, sought)});
    }
    if (stopped) words.push_back({"", kUpdateStopped});
}

}  // namespace

void LinuxCurlHttpsOnly(CURL* handle) {
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string bundle = SystemCaBundle();
    if (!bundle.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, bundle.c_str());
}

bool LinuxHttpsGet(const std::string& url, std::uint64_t limit, std::FILE* file, const LinuxProgress* progress,
                   std::string& body) {
    body.clear();
    if (url.size() < 8 || url.compare(0, 8, "https://") != 0) return false;
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), curl_easy_cleanup);
    if (!handle) return false;
    CURL* h = handle.get();
    Transfer t;
    t.limit = limit;
    t.file = file;
    t.progress = progress;
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    LinuxCurlHttpsOnly(h);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Brindlewoxcast/1.0");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 10L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, file ? 1800L : 40L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteChunk);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    if (progress) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ReportProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    }
    const CURLcode rc = curl_easy_perform(h);
    long code = 0;
    curl_off_t announced = -1;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &code);
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (rc != CURLE_OK || t.failed || code != 200) return false;
    if (announced > 0 && static_cast<std::uint64_t>(announced) != t.received) return false;
    if (!file) body = std::move(t.body);
    return true;
}

std::string LinuxReadRegularFile(const std::string& path, std::size_t cap) {
    // Non-blocking open: a FIFO must not hang the caller before the type check refuses it.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    std::string out;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        out.resize(cap);
        std::size_t got = 0;
        while (got < cap) {
            const ssize_t n = read(fd, out.data() + got, cap - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        out.resize(got);
    }
    close(fd);
    return out;
}

std::string LinuxOwnAppImage() {
    // APPIMAGE alone proves nothing: AppImage runtimes hand it to every program they start, so a packaged copy
    // started from another AppImage would otherwise rename its download over that file. It counts only when
    // this executable lies inside the mounted APPDIR.
    const char* image = std::getenv("APPIMAGE");
    const char* appdir = std::getenv("APPDIR");
    if (!image || !*image || !appdir || !*appdir) return {};
    const std::string own = CanonicalPath(image);
    struct stat st {};
    if (own.empty() || stat(own.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
    const std::string dir = CanonicalPath(appdir);
    const std::string exe = CanonicalPath(LinuxSelfExe());
    if (dir.empty() || exe.empty() || exe.compare(0, dir.size() + 1, dir + "/") != 0) return {};
    return own;
}

std::string LinuxUpdatePackageType() {
    static const std::string type = [] {
        if (!LinuxOwnAppImage().empty()) return std::string("appimage");
        std::string text = LinuxReadRegularFile(OsResourceDir() + "/package-type", 256);
        const std::size_t eol = text.find('\n');
        if (eol != std::string::npos) text.resize(eol);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\r')) text.pop_back();
        return text == "deb" || text == "rpm" ? text : std::string();
    }();
    return type;
}

std::string LinuxUpdateFolderPrefix() {
    return std::string("Brindlewoxcast-update-") + BWC_EDITION + "-";
}

std::string LinuxUpdateTempDir() {
    // pkexec changes the working folder, so every path handed to root must be absolute.
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = tmp && tmp[0] == '/' ? tmp : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

std::string LinuxBaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LinuxParentDir(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0) return {};
    return path.substr(0, slash);
}

LinuxFd& LinuxFd::operator=(LinuxFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

LinuxFd::~LinuxFd() {
    if (fd_ >= 0) close(fd_);
}

LinuxStagedFile g_Staged;

bool LinuxFolderGuarded(int fd) {
    return WhyNotGuarded(fd, false).empty();
}

LinuxFd LinuxWalkPath(const std::string& path, int lastFlags, const std::function<bool(int fd, bool last)>& accept,
                      std::string* refused) {
    if (path.empty() || path[0] != '/') return {};
    if (refused) *refused = "/";
    LinuxFd dir(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir || !accept(dir.get(), path == "/")) return {};
    if (path == "/") return dir;
    for (std::size_t begin = 1;;) {
        const std::size_t slash = path.find('/', begin);
        const bool last = slash == std::string::npos;
        const std::string name = path.substr(begin, last ? std::string::npos : slash - begin);
        if (name.empty()) return {};
        if (refused) *refused = path.substr(0, last ? std::string::npos : slash);
        LinuxFd next(
            openat(dir.get(), name.c_str(), (last ? lastFlags : O_RDONLY | O_DIRECTORY) | O_NOFOLLOW | O_CLOEXEC));
        if (!next || !accept(next.get(), last)) return {};
        if (last) return next;
        dir = std::move(next);
        begin = slash + 1;
    }
}

void LinuxRemoveTree(const std::string& path) {
    LinuxRemoveTreeAt(AT_FDCWD, path);
}

void LinuxRemoveTreeAt(int parent, const std::string& name) {
    // Opened without following a link, and emptied through that descriptor: nothing here can be redirected
    // to another user's files, whatever is swapped in while it runs.
    const int fd = openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Not a folder we can enter: a link or a file goes itself; a folder that cannot be opened is still
        // asked to go (it goes when empty).
        if (unlinkat(parent, name.c_str(), 0) != 0) unlinkat(parent, name.c_str(), AT_REMOVEDIR);
        return;
    }
    EmptyFolder(fd);
    unlinkat(parent, name.c_str(), AT_REMOVEDIR);
}

void LinuxDiscardFolder(int parent, const std::string& name, int dir, bool empty) {
    struct stat ours {};
    if (fstat(dir, &ours) != 0) return;
    const int copy = empty ? fcntl(dir, F_DUPFD_CLOEXEC, 0) : -1;
    if (copy >= 0) EmptyFolder(copy);
    struct stat named {};
    if (fstatat(parent, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == ours.st_dev &&
        named.st_ino == ours.st_ino) {
        unlinkat(parent, name.c_str(), AT_REMOVEDIR);
    }
}

std::string LinuxFolderId(int fd) {
    FolderIdentity id;
    return ReadFolderIdentity(fd, id) ? FormatFolderIdentity(id) : std::string();
}

LinuxFd LinuxOpenUpdateRecords() {
    return OpenUpdateRecords(true);
}

void LinuxDiscardStaged(LinuxStagedFile& staged) {
    if (!staged.folder || !staged.dir) return;
    LinuxDiscardFolder(staged.folder.get(), staged.dirName, staged.dir.get());
    ForgetUpdateFolder(LinuxFolderId(staged.dir.get()));
}

std::string OsDownloadAndStageUpdate(const UpdateManifestInfo& manifest, const LinuxProgress& progress,
                                     std::string& staged) {
    staged.clear();
    const std::string type = LinuxUpdatePackageType();
    if (type.empty()) return "Update failed: this copy of Brindlewoxcast wasn't installed from a package.";
    if (manifest.url.size() < 8 || manifest.url.compare(0, 8, "https://") != 0) {
        return "Update failed: the download link was not valid.";
    }
    if (type != "appimage") {
        g_Staged = LinuxStagedFile{};
        LinuxStagedFile package;
        std::string refusal;
        package.folder = OpenStagingRoot(package.folderPath, refusal);
        if (!package.folder) return refusal;
        package.dir =
            MakeRecordedDir(package.folder.get(), package.folderPath, LinuxUpdateFolderPrefix(), package.dirName);
        if (!package.dir) return kNoFolder;
        package.fileName = "update." + type;
        package.file = LinuxFd(openat(package.dir.get(), package.fileName.c_str(),
                                      O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        const std::string message = package.file ? FetchAndVerify(package.file.get(), manifest, progress) : kCannotSave;
        if (!message.empty()) {
            LinuxDiscardStaged(package);
            return message;
        }
        package.path = package.folderPath + "/" + package.dirName + "/" + package.fileName;
        package.version = manifest.version;
        staged = package.path + "|" + manifest.sha256;
        g_Staged = std::move(package);
        return {};
    }
    const std::string own = LinuxOwnAppImage();
    const std::string folder = LinuxParentDir(own);
    if (own.empty() || folder.empty() || access(folder.c_str(), W_OK) != 0 || access(own.c_str(), W_OK) != 0) {
        return "Update failed: Brindlewoxcast can't replace its own file in " +
               (folder.empty() ? std::string("its folder") : folder) + ". Download the new version from " + WebHost() +
               " instead.";
    }
    g_Staged = LinuxStagedFile{};
    LinuxStagedFile image;
    image.folderPath = folder;
    image.fileName = LinuxBaseName(own);
    image.folder = LinuxFd(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (image.folder) image.dir = MakeRecordedDir(image.folder.get(), folder, AppImageFolderPrefix(own), image.dirName);
    if (!image.dir) return kCannotSave;
    image.file = LinuxFd(
        openat(image.dir.get(), image.fileName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    const std::string message = image.file ? FetchAndVerify(image.file.get(), manifest, progress) : kCannotSave;
    if (!message.empty() || fchmod(image.file.get(), 0755) != 0) {
        LinuxDiscardStaged(image);
        return message.empty() ? kCannotSave : message;
    }
    image.path = folder + "/" + image.dirName + "/" + image.fileName;
    image.version = manifest.version;
    staged = image.path;
    g_Staged = std::move(image);
    return {};
}

void OsTakeUpdateKeptFolder() {
    const char* kept = std::getenv(kLinuxKeptVariable);
    if (!kept) return;
    const std::string id = kept;
    // Told to this process alone: no child, and no later relaunch, may take it for its own.
    unsetenv(kLinuxKeptVariable);
    const std::string own = LinuxOwnAppImage();
    if (own.empty()) return;
    g_KeptNote = DiscardKeptFolder(own, id);
    if (!g_KeptNote.empty()) RememberNotStarted(g_KeptNote);
}

OsUpdateLeftovers OsCleanupUpdateTempFiles() {
    const std::string own = LinuxOwnAppImage();
    OsUpdateLeftovers left;
    std::string& notStarted = left.notStarted;
    notStarted = g_KeptNote;
    // NOTE: the recorded folders first: this is what finds a folder an update left where others may write.
    std::string recordedNote;
    RemoveRecordedFolders(recordedNote, left.words);
    if (!recordedNote.empty()) {
        notStarted = recordedNote;
        RememberNotStarted(notStarted);
    }
    const std::vector<std::string> packages(std::begin(kPackageNames), std::end(kPackageNames));
    // Earlier versions staged packages in the temporary folder.
    SweepLeftovers(LinuxUpdateTempDir(), LinuxUpdateFolderPrefix(), packages);
    std::string rootPath;
    if (OpenStagingRoot(rootPath)) SweepLeftovers(rootPath, LinuxUpdateFolderPrefix(), packages);
    // NOTE: beside an AppImage this also removes the previous version kept by the last update, which tells
    // that update's relaunch waiter that the new version started (see ReopenAfterExit).
    if (!own.empty()) {
        std::string swept;
        SweepLeftovers(LinuxParentDir(own), AppImageFolderPrefix(own), AppImageFolderNames(own), &swept);
        if (!swept.empty()) {
            notStarted = swept;
            RememberNotStarted(notStarted);
        }
    }
    return left;
}

void OsForgetUpdateWord(const std::string& record) {
    const LinuxFd records = OpenUpdateRecords(false);
    if (records && !record.empty() && record.find('/') == std::string::npos) unlinkat(records.get(), record.c_str(), 0);
}

std::string OsUpdateNotStartedVersion() {
    const LinuxFd root = OpenRecordFolder();
    if (!root) return {};
    // A record someone else could have written is not believed, and goes (ReadOwnRecordAt). The folder is ours
    // alone by now, so the name checked is the one removed.
    const std::string text = ReadOwnRecordAt(root.get(), kNotStartedFile, 64);
    return text.substr(0, text.find('\n'));
}
