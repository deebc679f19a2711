// One main process per user. A second start collects the macro and theme files on its command line, hands
// them to the running instance through pending-open.txt, wakes it with SIGUSR2 and ends; the running instance
// raises its window and takes the files. Files dropped on the main window's web view arrive the same way.
// Everything but the hand-over (which runs in the second process before it has a window) is on the GTK thread.
#include <dirent.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/file_read.h"
#include "engine/file_replace.h"
#include "engine/numtext.h"
#include "platform/linux/linux_lifecycle.h"
#include "platform/linux/linux_paths.h"
#include "platform/linux/linux_pointer.h"
#include "platform/linux/os_platform.h"

namespace {

// Held open (close-on-exec) for the life of the process: the kernel drops the lock when the process ends.
int g_LockFd = -1;
std::vector<std::string> g_LaunchFiles;
std::function<void(const std::vector<std::string>&)> g_FilesOpened;
std::function<void()> g_HandOverLost;

bool EndsWith(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool IsMacroOrTheme(const std::string& name) {
    return name.size() > 9 && (EndsWith(name, ".bwctheme") || EndsWith(name, ".bwcmacro"));
}

// The holder's pid from instance.lock: the first line read as a decimal prefix; 0 when there is none.
int RecordedHolder(const std::string& lockPath) {
    std::string text = LinuxReadFile(lockPath);
    text = text.substr(0, text.find('\n'));
    int64_t pid = 0;
    if (!ParseInt64Prefix(text, pid) || pid <= 0 || pid > INT_MAX) return 0;
    return static_cast<int>(pid);
}

// The lock file as the kernel names an open descriptor of it, and its inode number; an empty name when it cannot
// be opened. Opened without access (O_PATH), only to be named.
struct LockFileId {
    std::string name;
    ino_t inode = 0;
};

LockFileId IdentifyLockFile(const std::string& path) {
    LockFileId id;
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return id;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        id.inode = st.st_ino;
        id.name = LinuxReadLink("/proc/self/fd/" + FormatInt(fd));
    }
    ::close(fd);
    return id;
}

// True when the process has the lock file open on any descriptor. Each descriptor's name is read from its /proc
// link, never by following it: a stat would ask the file system of every file the process has open, and one
// on a hung network share would hold this start for as long as the share is away. A file deleted or replaced
// since it was opened reads as another name (the kernel adds " (deleted)"), so it is not taken for this one.
bool HasFileOpen(int64_t pid, const LockFileId& file) {
    if (file.name.empty()) return false;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = ::opendir(dir.c_str());
    if (!fds) return false;
    bool open = false;
    while (const dirent* entry = ::readdir(fds)) {
        if (entry->d_name[0] != '.' && LinuxReadLink(dir + "/" + entry->d_name) == file.name) {
            open = true;
            break;
        }
    }
    ::closedir(fds);
    return open;
}

// The process holding a lock on the file at `path` as the kernel lists it in /proc/locks ("1: FLOCK  ADVISORY
// WRITE 1234 fd:01:5678 0 EOF"; a waiter has "->" before its kind); 0 when none is listed. The list's device
// cannot be compared (on an overlay file system it need not be the one stat reports), and its inode number
// alone is shared by files of other file systems: two data folders on fresh small file systems number their
// files alike. So a listed holder counts only when it has this very file open.
int LockOwner(const LockFileId& file) {
    if (file.name.empty()) return 0;
    std::istringstream locks(LinuxReadFile("/proc/locks"));
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string index, kind, mode, access, pidText, where;
        fields >> index >> kind >> mode >> access >> pidText >> where;
        if (kind != "FLOCK") continue;
        size_t colon = where.rfind(':');
        if (colon == std::string::npos || where.substr(colon + 1) != std::to_string(file.inode)) continue;
        int64_t pid = 0;
        if (ParseInt64Prefix(pidText, pid) && pid > 0 && pid <= INT_MAX && HasFileOpen(pid, file)) {
            return static_cast<int>(pid);
        }
    }
    return 0;
}

// The running instance to hand over to, or 0. The kernel's lock list names the real holder, which may run
// from another path (an image mounted afresh at every start, a second install) and so is found by program
// name; the id in the lock file is used only where the list shows no holder (no /proc/locks to read) and
// then only for a running copy of this very executable that has this very lock file open, as the listed
// holder must: an id left by an instance that has ended may by now name another copy that holds no lock.
int HolderToWake(const std::string& lockPath) {
    const LockFileId file = IdentifyLockFile(lockPath);
    if (int owner = LockOwner(file); owner > 0)
        return OsProcessIsThisApp(owner) || LinuxProcessIsThisProgramByName(owner) ? owner : 0;
    int recorded = RecordedHolder(lockPath);
    return OsProcessIsThisApp(recorded) && HasFileOpen(recorded, file) ? recorded : 0;
}

// A token from the desktop that lets the woken window take the focus (Wayland's activation token, or the X11
// startup id): printable ASCII without blanks, bounded, since the running instance reads it back from a file.
bool IsActivationToken(const std::string& token) {
    if (token.empty() || token.size() > 512) return false;
    for (char c : token) {
        if (c < 0x21 || c > 0x7e) return false;
    }
    return true;
}

std::string ActivationTokenPath() { return LinuxDataDirUnder(LinuxXdgDataHome()) + "/activation-token.txt"; }

// Written whole under a temporary name and renamed, so the running instance never reads half a token.
void HandOverActivationToken() {
    const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
    if (!token || !*token) token = std::getenv("DESKTOP_STARTUP_ID");
    if (!token || !IsActivationToken(token)) return;
    std::string path = ActivationTokenPath();
    std::string temp = path + "." + FormatInt(::getpid()) + ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    std::string text = std::string(token) + "\n";
    bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

// The token a second start left, taken away so that it is used once; empty when there is none or it is not
// a token.
std::string TakeActivationToken() {
    std::string path = ActivationTokenPath();
    std::string text = LinuxReadFile(path);
    ::unlink(path.c_str());
    text = text.substr(0, text.find('\n'));
    return IsActivationToken(text) ? text : std::string();
}

// Left (empty: a name needs no free block) by a second start whose files could not be written, so that the
// running instance it wakes tells the user they were lost.
std::string LostHandOverPath() { return LinuxDataDirUnder(LinuxXdgDataHome()) + "/pending-open.lost"; }

// Appends the paths under an exclusive lock; 0, or the errno of the failure. The reader renames the file away
// before reading it; a writer that opened the old name just before that would write into a file that is never
// read again, so it checks after locking that its file is still the one at the path, and opens afresh otherwise.
// A write cut short (a full disk) is cut back to the file's length before it, so the reader never takes half a
// path for a file to open.
int AppendPending(const std::vector<std::string>& paths) {
    std::string path = PendingOpenPath();
    std::string text;
    for (const std::string& p : paths) text += p + "\n";
    for (int attempt = 0; attempt < 5; ++attempt) {
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return errno;
        struct stat mine {}, now {};
        bool current = ::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &mine) == 0 && ::stat(path.c_str(), &now) == 0 &&
                       mine.st_ino == now.st_ino && mine.st_dev == now.st_dev;
        int error = 0;
        if (current) {
            size_t done = 0;
            while (done < text.size() && error == 0) {
                ssize_t n = ::write(fd, text.data() + done, text.size() - done);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) error = errno;
                if (n == 0) error = EIO;
                if (n > 0) done += static_cast<size_t>(n);
            }
            if (error != 0 && done > 0) [[maybe_unused]] int cut = ::ftruncate(fd, mine.st_size);
        }
        if (::close(fd) != 0 && current && error == 0) error = errno;
        if (current) return error;
    }
    return EAGAIN;
}

// Takes the pending-open file away from its name first, so that a second start appending meanwhile writes into
// a fresh file that the next delivery reads, instead of into one that is deleted unread.
std::vector<std::string> TakePending() {
    std::string path = PendingOpenPath();
    std::string taken = path + ".taking";
    std::vector<std::string> lines;
    if (::rename(path.c_str(), taken.c_str()) != 0) return lines;
    int fd = ::open(taken.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::flock(fd, LOCK_EX);  // waits for a writer that opened the old name and is still writing
        std::string text = LinuxReadFd(fd);
        ::unlink(taken.c_str());
        ::close(fd);
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos) end = text.size();
            if (end > start) lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
    } else {
        ::unlink(taken.c_str());
    }
    return lines;
}

void DeliverPendingFiles() {
    std::vector<std::string> lines = TakePending();
    if (!lines.empty() && g_FilesOpened) g_FilesOpened(lines);
    if (::unlink(LostHandOverPath().c_str()) == 0 && g_HandOverLost) g_HandOverLost();
}

gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* rawUri = request ? webkit_uri_request_get_uri(request) : nullptr;
    std::string uri = rawUri ? rawUri : "";
    if (uri.rfind("about:", 0) == 0) return FALSE;
    // Pages never navigate the window away; outside addresses open in the browser through OsOpenUrl. A data:
    // document is refused too: in a frame of the page it would be a document of its own origin.
    webkit_policy_decision_ignore(decision);
    if (uri.size() > 6 && uri.rfind("file://", 0) == 0) {
        if (gchar* file = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
            std::string name = file;
            g_free(file);
            bool wanted = IsMacroOrTheme(name) || (name.size() > 4 && EndsWith(name, ".mcr"));
            if (wanted && g_FilesOpened) g_FilesOpened({name});
        }
    }
    return TRUE;
}

}  // namespace

void OsPrepareFileOpenHandling() {
    std::string cmdline = LinuxReadFile("/proc/self/cmdline");
    std::vector<std::string> args;
    size_t start = 0;
    while (start < cmdline.size()) {
        size_t end = cmdline.find('\0', start);
        if (end == std::string::npos) end = cmdline.size();
        args.push_back(cmdline.substr(start, end - start));
        start = end + 1;
    }
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.empty() || a[0] == '-' || !IsMacroOrTheme(a) || ::access(a.c_str(), R_OK) != 0) continue;
        char resolved[4096];
        g_LaunchFiles.push_back(::realpath(a.c_str(), resolved) ? std::string(resolved) : a);
    }
}

namespace {

// What a start that cannot go on tells the person: the folder, the cause in words, the step that failed with its
// errno, and what to do. Also written to standard error.
OsInstanceLock StartFailure(std::string* why, const std::string& what, const std::string& step, int error) {
    // EEXIST is only ever a file where a folder of the chain must be (LinuxMkdirP): told as such, with its remedy.
    const bool fileInTheWay = error == EEXIST;
    std::string text = "Brindlewoxcast cannot start: " + what + " (" + FileErrorCause(fileInTheWay ? ENOTDIR : error) +
                       ").\n\n" + step + " failed: " + std::strerror(error) + " (errno " + FormatInt(error) + ")" +
                       (fileInTheWay ? ": a file of that name is there" : "") + ".\n\n" +
                       (fileInTheWay ? "Move or rename that file, or set XDG_DATA_HOME to a folder elsewhere, and "
                                       "start Brindlewoxcast again."
                                     : "Make that folder writable, or set XDG_DATA_HOME to a folder that is, and "
                                       "start Brindlewoxcast again.");
    std::fprintf(stderr, "%s\n", text.c_str());
    if (why) *why = std::move(text);
    return OsInstanceLock::Failed;
}

// The second line of instance.lock while its holder ends (after its main loop, through its last save and the
// message about it): a start then cannot hand anything over, as the holder takes nothing more. "asking" while the
// end's message waits for the person, "ending" otherwise; both of one length, so each is written over the other.
constexpr const char kEndingLine[] = "ending";
constexpr const char kAskingLine[] = "asking";
static_assert(sizeof kEndingLine == sizeof kAskingLine);

enum class HolderEnd { Running, Ending, Asking };

HolderEnd HolderEndOf(const std::string& lockPath) {
    const std::string text = LinuxReadFile(lockPath);
    const size_t first = text.find('\n');
    if (first == std::string::npos) return HolderEnd::Running;
    const std::string line = text.substr(first + 1);
    if (line == std::string(kEndingLine) + "\n") return HolderEnd::Ending;
    if (line == std::string(kAskingLine) + "\n") return HolderEnd::Asking;
    return HolderEnd::Running;
}

enum class EndWait { Taken, NotEnding, Asking, TimedOut, CannotWait };

// A start that finds the lock held by a run that is ending waits for that run's process to end (its handle becomes
// readable once the process and every descriptor of it, the lock's too, are gone) and then takes the lock; a change
// of the lock file (the holder turning to its message) wakes it too. At most `bound`: the bound ends this wait only,
// never the other run's. Taken with the lock held on fd.
EndWait WaitForEndingHolder(int fd, const std::string& lockPath, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
    if (watch.get() >= 0) ::inotify_add_watch(watch.get(), lockPath.c_str(), IN_MODIFY | IN_ATTRIB);
    for (;;) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return EndWait::Taken;
        const HolderEnd end = HolderEndOf(lockPath);
        if (end == HolderEnd::Running) return EndWait::NotEnding;
        if (end == HolderEnd::Asking) return EndWait::Asking;
        // The kernel's lock list names the holder; the recorded id only where there is no list to read.
        int holder = LockOwner(IdentifyLockFile(lockPath));
        if (holder <= 0) holder = RecordedHolder(lockPath);
        UniqueFd handle(holder > 0 ? static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(holder), 0)) : -1);
        if (handle.get() < 0) {
            const int error = errno;
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return EndWait::Taken;
            // Gone, and the lock is another start's by now (its own id not yet written over the "ending" record):
            // handed over to as a running holder, whose record the hand-over waits for.
            if (error == ESRCH || holder <= 0) return EndWait::NotEnding;
            return EndWait::CannotWait;  // no process handles here: told at once
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return EndWait::TimedOut;
        pollfd waits[2] = {{handle.get(), POLLIN, 0}, {watch.get(), POLLIN, 0}};
        const int ready = ::poll(waits, watch.get() >= 0 ? 2 : 1, static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) return EndWait::TimedOut;
        if (ready == 0) return ::flock(fd, LOCK_EX | LOCK_NB) == 0 ? EndWait::Taken : EndWait::TimedOut;
        if (watch.get() >= 0 && (waits[1].revents & POLLIN)) {
            char events[4096];
            while (::read(watch.get(), events, sizeof events) > 0) {
            }
        }
    }
}

}  // namespace

OsInstanceLock OsAcquireSingleInstanceLock(std::string* why, std::chrono::milliseconds endWait) {
    std::string dir = LinuxDataDirUnder(LinuxXdgDataHome());
    // The errno that counts is that of the mkdir that failed (a read-only file system), not a later open's, which
    // would only find the folder missing.
    const LinuxMkdirResult made = LinuxMkdirP(dir, 0700);
    if (made.error != 0) {
        return StartFailure(why, "it could not create its data folder " + dir, "Creating " + made.failedAt, made.error);
    }
    if (!LinuxDataDirIsPrivate(dir)) {
        std::string text = "Brindlewoxcast cannot start: its data folder " + dir +
                           " is not this user's own (a folder on its way belongs to another user, or is a file or a "
                           "symbolic link).";
        std::fprintf(stderr, "%s\n", text.c_str());
        if (why) *why = std::move(text);
        return OsInstanceLock::Failed;
    }
    std::string path = dir + "/instance.lock";
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return StartFailure(why, "it cannot write in its data folder " + dir, "Opening " + path, errno);
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        const EndWait waited = err == EWOULDBLOCK ? WaitForEndingHolder(fd, path, endWait) : EndWait::NotEnding;
        if (waited != EndWait::Taken) ::close(fd);
        if (waited == EndWait::Asking || waited == EndWait::TimedOut || waited == EndWait::CannotWait) {
            std::string text = "Brindlewoxcast cannot start yet: its previous run ";
            if (waited == EndWait::Asking) {
                text += "is ending and waits for you to answer its message about changes it could not save. Answer "
                        "that message; then start Brindlewoxcast again.";
            } else {
                text += waited == EndWait::CannotWait
                            ? std::string("is still ending.")
                            : "is still ending after " +
                                  FormatInt(std::chrono::duration_cast<std::chrono::seconds>(endWait).count()) +
                                  " seconds.";
                text += " Start Brindlewoxcast again once it has ended.";
            }
            std::fprintf(stderr, "%s\n", text.c_str());
            if (why) *why = std::move(text);
            return OsInstanceLock::Failed;
        }
        if (waited == EndWait::NotEnding) {
            if (err == EWOULDBLOCK) return OsInstanceLock::HeldByOther;
            return StartFailure(why, "it cannot lock a file in its data folder " + dir, "Locking " + path, err);
        }
    }
    g_LockFd = fd;
    if (::ftruncate(fd, 0) == 0) {
        std::string text = FormatInt(::getpid()) + "\n";
        // A failed write leaves the holder running without a recorded id; later starts then wake nobody.
        [[maybe_unused]] ssize_t n = ::pwrite(fd, text.data(), text.size(), 0);
    }
    return OsInstanceLock::Held;
}

void OsMarkInstanceEnding(bool asking) {
    if (g_LockFd < 0) return;
    // Over the holder's own line, whose block the file already has: a full disk does not refuse it.
    const std::string text = FormatInt(::getpid()) + "\n" + (asking ? kAskingLine : kEndingLine) + "\n";
    [[maybe_unused]] const ssize_t n = ::pwrite(g_LockFd, text.data(), text.size(), 0);
}

bool OsActivateOtherInstance() {
    std::string lockPath = LinuxDataDirUnder(LinuxXdgDataHome()) + "/instance.lock";
    // The holder records its id just after it takes the lock; a start racing with it may find neither for a
    // moment, so the holder is looked for again for up to a second before giving up.
    int pid = 0;
    for (int attempt = 0; attempt < 50 && pid == 0; ++attempt) {
        pid = HolderToWake(lockPath);
        if (pid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // NOTE: signalling another program could end it (SIGUSR2's default action), and carrying on without the
    // lock would run a second main instance on the same session and settings files: neither is done.
    if (pid <= 0) {
        int owner = LockOwner(IdentifyLockFile(lockPath));
        std::string who = owner > 0 ? "process " + FormatInt(owner) : std::string("another process");
        std::fprintf(stderr,
                     "Brindlewoxcast: %s is held by %s, which is not this program; not starting a second copy on "
                     "the same files.\n",
                     lockPath.c_str(), who.c_str());
        return false;
    }
    const int error = g_LaunchFiles.empty() ? 0 : AppendPending(g_LaunchFiles);
    if (error != 0) {
        std::fprintf(stderr, "Brindlewoxcast: could not hand %s over to the running copy (%s): %s\n",
                     g_LaunchFiles.size() == 1 ? g_LaunchFiles[0].c_str() : "the files", PendingOpenPath().c_str(),
                     std::strerror(error));
        const int marker = ::open(LostHandOverPath().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (marker >= 0) ::close(marker);
    }
    HandOverActivationToken();
    // Woken either way: it raises its window and, for lost files, says so there.
    ::kill(pid, SIGUSR2);
    return error == 0;
}

void OsInstallFileOpenHandlers(void* window, std::function<void(const std::vector<std::string>&)> onFilesOpened,
                               std::function<void()> onHandOverLost) {
    g_FilesOpened = std::move(onFilesOpened);
    g_HandOverLost = std::move(onHandOverLost);
    if (window && GTK_IS_BIN(window)) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
        if (child && WEBKIT_IS_WEB_VIEW(child))
            g_signal_connect(child, "decide-policy", G_CALLBACK(OnDecidePolicy), nullptr);
    }
    if (!g_LaunchFiles.empty() && g_FilesOpened) {
        std::vector<std::string> files = std::move(g_LaunchFiles);
        g_LaunchFiles.clear();
        g_FilesOpened(files);
    }
    DeliverPendingFiles();
}

void LinuxInstanceActivate() {
    if (GtkWidget* window = static_cast<GtkWidget*>(LinuxLifecycleWindow())) {
        LinuxPointerInit();
        // Without the second start's token a Wayland desktop only tells the user the window "is ready".
        std::string token = TakeActivationToken();
        // GTK hands the id to the desktop at once only on a realised window.
        if (!token.empty()) {
            gtk_widget_realize(window);
            gtk_window_set_startup_id(GTK_WINDOW(window), token.c_str());
        }
        gtk_widget_show_all(window);
        gtk_window_present(GTK_WINDOW(window));
        PrepareWindowWhenMapped(window, true);
    }
    DeliverPendingFiles();
}
