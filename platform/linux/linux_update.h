// Self-update helpers of the Linux platform: P-256 signatures and SHA-256 digests through OpenSSL 3's EVP
// interface, HTTPS fetches through libcurl, and the installation kind of the running copy. Every function may
// run on any thread; the cached values (release key, CA bundle, package type) are set up once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

typedef struct evp_pkey_st EVP_PKEY;      // NOLINT: OpenSSL's own spelling of the type
typedef struct evp_md_ctx_st EVP_MD_CTX;  // NOLINT: OpenSSL's own spelling of the type
typedef void CURL;

struct LinuxPkeyFree {
    void operator()(EVP_PKEY* key) const;
};
using LinuxPkey = std::unique_ptr<EVP_PKEY, LinuxPkeyFree>;

// A key from a 72-byte "ECS1" blob (length field, big-endian X and Y); empty when the blob or point is bad.
LinuxPkey LinuxP256KeyFromBlob(const unsigned char* blob, std::size_t length);
// The release key of the linked identity, made once per process; null when it cannot be made.
EVP_PKEY* LinuxReleaseKey();
// Bytes of an even-length hexadecimal text (either case); empty on any fault.
std::string HexDecode(const std::string& text);
// ECDSA P-256 with SHA-256 over `message`; `signatureHex` is r||s as 128 hexadecimal digits.
bool LinuxVerifyP256(EVP_PKEY* key, const std::string& message, const std::string& signatureHex);
// SHA-256 as 64 lower-case hexadecimal digits; empty on any fault. The descriptor form reads the whole file
// from its start whatever the descriptor's offset, and leaves the offset alone.
std::string LinuxSha256File(const std::string& path);
std::string LinuxSha256Fd(int fd);
std::string LinuxSha256Hex(const std::string& text);

// SHA-256 over bytes told a piece at a time, for a reader that must know the digest of exactly what it read.
class LinuxSha256 {
  public:
    LinuxSha256();
    ~LinuxSha256();
    LinuxSha256(const LinuxSha256&) = delete;
    LinuxSha256& operator=(const LinuxSha256&) = delete;
    void Add(const void* bytes, std::size_t count);
    // 64 lower-case hexadecimal digits of all that was added; empty on any fault, now or in an Add before. Ends
    // the digest: nothing more is to be added.
    std::string Hex();

  private:
    EVP_MD_CTX* md_;
    bool failed_ = false;
};

// The largest installer accepted (300 MiB).
inline constexpr std::uint64_t kUpdateInstallerLimit = 314572800;

// Restricts a handle to HTTPS (no redirects elsewhere) and points it at the CA bundle chosen once per process.
void LinuxCurlHttpsOnly(CURL* handle);
// Progress: (received, total or 0) -> go on.
using LinuxProgress = std::function<bool(std::uint64_t, std::uint64_t)>;
// A complete HTTP 200 transfer of at most `limit` bytes into `file` (or into `body` when file is null).
bool LinuxHttpsGet(const std::string& url, std::uint64_t limit, std::FILE* file, const LinuxProgress* progress,
                   std::string& body);

// At most `cap` bytes of a regular file (anything else, such as a FIFO or a device, gives empty text).
std::string LinuxReadRegularFile(const std::string& path, std::size_t cap);
// "appimage", "deb", "rpm" or empty (this copy cannot update itself); computed once.
std::string LinuxUpdatePackageType();
// The canonical path of the AppImage this process runs from, or empty.
std::string LinuxOwnAppImage();
// "Brindlewoxcast-update-<edition>-".
std::string LinuxUpdateFolderPrefix();
// Absolute temporary folder (TMPDIR only when absolute, else /tmp); only leftovers of earlier versions are
// looked for there.
std::string LinuxUpdateTempDir();
std::string LinuxBaseName(const std::string& path);
std::string LinuxParentDir(const std::string& path);
// Removes a folder and what it holds, never following a link: a link in its place (or inside it) is removed
// itself, never what it points at.
void LinuxRemoveTree(const std::string& path);
// The same for the entry `name` of the open folder `parent`.
void LinuxRemoveTreeAt(int parent, const std::string& name);
// Takes back a folder we made and hold open as `dir`: empties it through that descriptor (unless `empty` is
// false), then removes the entry `name` of `parent` only while it is still that folder. Whatever stands under
// the name by now (a link, someone else's folder) is left alone.
void LinuxDiscardFolder(int parent, const std::string& name, int dir, bool empty = true);

// Names in an AppImage's private staging folder besides the staged file: the previous version where it cannot
// be kept under its own name, and the note the relaunch waiter leaves when the new version did not start (the
// new version's text).
inline constexpr char kLinuxPreviousName[] = "previous";
inline constexpr char kLinuxNotStartedName[] = "not-started";
// The mark in a package's staging folder once root's installer has the whole package: from then on this
// process's end no longer stops the update. A folder left without it is of an update that was stopped.
inline constexpr char kLinuxHandedOverName[] = "handed-over";
// The relaunch waiter's word beside a folder's record in the record of update folders: "<identity>" this suffix.
inline constexpr char kLinuxWordSuffix[] = ".word";
// The environment variable in which the relaunch waiter tells the version it starts which private folder is
// the update's ("device:inode").
inline constexpr char kLinuxKeptVariable[] = "BRINDLEWOXCAST_UPDATE_KEPT";

// An owned file descriptor (-1 when empty); closed when it goes.
class LinuxFd {
  public:
    LinuxFd() = default;
    explicit LinuxFd(int fd) : fd_(fd) {}
    LinuxFd(LinuxFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    LinuxFd& operator=(LinuxFd&& other) noexcept;
    LinuxFd(const LinuxFd&) = delete;
    LinuxFd& operator=(const LinuxFd&) = delete;
    ~LinuxFd();
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// The identity of the open file or folder `fd`, "device:inode:birth" ("device:inode" where the file system keeps
// no birth time; empty when it cannot be read): how the record of update folders, the relaunch waiter and the
// new version name a folder, whatever it is called by now. The birth time keeps a folder made later with the
// freed inode of a removed one from passing for it.
std::string LinuxFolderId(int fd);
// The data folder's record of the private folders updates make, opened; empty when it is not this user's
// alone (then nothing may be staged, as an interrupted update would leave what no start-up finds).
LinuxFd LinuxOpenUpdateRecords();

// A verified installer between staging and installation, held open from the download to the end of the
// installation so that what is installed is the very file whose digest was checked, and what is cleaned up is
// the very folder that was made, whatever is renamed or linked around it meanwhile. A package lies in a private
// folder of the data folder; an AppImage in a private folder beside the running file (in a folder shared with
// a group, anyone in it may rename what lies there, but not what lies in our folder). Only the install thread
// uses it; an empty record (no file) means nothing is staged.
struct LinuxStagedFile {
    LinuxFd folder;          // the folder our private folder was made in
    LinuxFd dir;             // our private folder in it
    LinuxFd file;            // the verified file in that folder
    std::string folderPath;  // `folder` as a path
    std::string dirName;     // the private folder's name in `folder`
    std::string fileName;    // the file's name in `dir`
    std::string path;        // the staged file's path: folderPath/dirName/fileName
    std::string version;     // the version it installs
};
extern LinuxStagedFile g_Staged;
// Takes back the staged record's private folder (LinuxDiscardFolder) and forgets it in the record of update
// folders: emptied through its descriptor, there is nothing left for a start-up to remove.
void LinuxDiscardStaged(LinuxStagedFile& staged);

// True for a folder no one but this user and root can change the entries of: theirs, and writable by no one
// else unless the sticky bit keeps others to their own entries. A folder its group may write never counts,
// whoever the account databases list in that group: a directory service answers look-ups without listing
// its users, so the group may be another account's primary group too.
bool LinuxFolderGuarded(int fd);
// Walks the absolute path `path` from "/" down through descriptors, never following a link, and asks `accept`
// of each entry (`last` for the final one, opened with `lastFlags`). The final entry's descriptor, or empty
// when an entry is refused or cannot be opened; `refused` then receives that entry's path.
LinuxFd LinuxWalkPath(const std::string& path, int lastFlags, const std::function<bool(int fd, bool last)>& accept,
                      std::string* refused = nullptr);

// How long the install thread waits for the root helper. Each bound stops our waiting, never root's work: the
// helper's output has a reader of its own from the moment it holds root's rights, and the helper is reaped
// whenever it ends. Only the install thread reads them; tests shorten them before it starts.
struct LinuxHelperBounds {
    // The least time the whole package may take to reach the helper, how long a helper told to give up (its
    // input closed before a whole package) may take to end, and how long the reader of its output may take to
    // start.
    std::chrono::milliseconds floor{std::chrono::seconds(15)};
    // The slowest rate at which a working helper takes the package: the sending may take the package's size at
    // this rate on top of the floor.
    std::uint64_t bytesPerSecond = 1u << 20;
    // How long an installation may take once the helper has the whole package.
    std::chrono::milliseconds install{std::chrono::minutes(15)};
};
extern LinuxHelperBounds g_HelperBounds;

// How root's installer ends, the script and the helper alike: 0 when the package was installed,
// kLinuxInstallerUntouched when it stopped before any package tool ran or the tool that ran changed nothing,
// kLinuxInstallerBusy when the package tool could not take the package database's lock (another package tool
// holds it; nothing was changed), and any other status once a package tool has run and failed (the script's is
// kLinuxInstallerToolFailed): the package may then be left part way. 126 and 127 are pkexec's. Its output may lose its reader at any time (anyone of the
// user's may end the reader): root's installer carries on with its work all the same.
inline constexpr int kLinuxInstallerUntouched = 1;
inline constexpr int kLinuxInstallerToolFailed = 2;
inline constexpr int kLinuxInstallerBusy = 3;

// Starts root's installer (pkexec with what it runs) with `in` and `out` (-1: this process's own) as its standard
// input and output and nothing else of ours, in a process group of its own within this session: a terminal's
// SIGINT and SIGHUP for this program's group never reach it, while pkexec still finds the caller's session. The
// pid, or 0.
pid_t LinuxStartRootInstaller(const std::vector<std::string>& argv, int in, int out);

// The script that installs a package as root under /bin/sh: the package comes on its standard input and the
// digest as "$1".
std::string LinuxPackageInstallScript(const std::string& type);
