// The process-level platform API that app/ and the other roles call: directories and executable identity,
// the single instance with its file-open hand-over, lifecycle hooks and signals, child processes, launch at
// login, the directory watch and a few small services. Unless a function says otherwise it runs on the GTK
// thread; failures are results (false, empty text, pid 0), never exceptions.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// ---- Directories and executable identity ----

// The per-user data directory, created (mode 0700) on the first call and fixed for the life of the process.
// Thread-safe. When the path falls back under /tmp (no HOME), a folder or symlink there that is not the
// user's own is never used: see OsAcquireSingleInstanceLock, which refuses to start on it.
const std::string& OsDataDir();
// The directory of the executable (holds the UI folders and helper files); "." when it cannot be read.
std::string OsResourceDir();
// The file through which a second start hands files to the running instance (built afresh at every call).
std::string PendingOpenPath();
// The application id: reverse-domain name, a dot and the edition word.
std::string OsBundleIdentifier();
// The program name ("brindlewoxcast-" + edition word): window class and launch-at-login file name.
std::string OsProgramName();

// ---- Single instance and file-open hand-over (main process only) ----

enum class OsInstanceLock {
    Held,         // this process is now the only instance
    HeldByOther,  // another instance holds the lock: hand over with OsActivateOtherInstance
    Failed,       // the data folder could not be made, the lock file opened or locked, or its holder's end
                  // waits for the person or did not come in time
};

// Collects the macro and theme files named on the command line. Call once, before taking the lock.
void OsPrepareFileOpenHandling();
// How long a start waits for a previous run that is ending before it gives up (that run goes on ending).
inline constexpr std::chrono::milliseconds kPreviousRunEndWait = std::chrono::seconds(20);
// Takes the single-instance lock. A holder that is ending is waited for, at most endWait, and the lock is then
// taken: Held. On Failed the reason, for the person (the folder, the cause, the step that failed and its errno; or
// a previous run that waits for its end's message to be answered, or did not end within endWait), is on standard
// error and in `why`; the caller shows it and ends with a non-zero status.
OsInstanceLock OsAcquireSingleInstanceLock(std::string* why = nullptr,
                                           std::chrono::milliseconds endWait = kPreviousRunEndWait);
// The lock holder, once its main loop has returned: from now on a start waits for this run's end instead of handing
// over to a process that takes nothing more. asking: the end's message waits for the person, and a start is told
// so at once; marked again without it when the message is gone.
void OsMarkInstanceEnding(bool asking = false);
// Hands the launch files and the desktop's activation token to the lock holder and wakes it with SIGUSR2.
// Returns true when a running copy of this program (by path, or by name from another path) was woken with every
// file handed over; false when the lock is held by anything else (nothing is written or sent) or when the files
// could not be written (a full disk: the running copy is woken all the same and told). The reason is on
// standard error either way, and the caller ends with a non-zero status without touching the data files.
bool OsActivateOtherInstance();
// Stores the files-opened callback, refuses navigation of the window's web view (a dropped macro or theme
// file reaches the callback instead), then delivers the launch files and the handed-over files. onHandOverLost
// runs (GTK thread) when a second start could not hand its files over.
void OsInstallFileOpenHandlers(void* window, std::function<void(const std::vector<std::string>&)> onFilesOpened,
                               std::function<void()> onHandOverLost = nullptr);

// ---- Lifecycle hooks, signals and session-lock watch ----

// Main process, first thing: from now on SIGTERM, SIGINT and SIGHUP end the process in order (the lifecycle hooks'
// window is closed once the main loop runs) instead of at once, however long the start-up takes.
void OsInstallTerminationHandling();
// True once SIGTERM, SIGINT or SIGHUP asked the process to end (a logout, a kill), rather than the person.
bool OsEndRequestedBySignal();
// Main process, once, after the main window is shown: placement save (400 ms after the last move or resize
// and on close), SIGTERM/SIGINT/SIGHUP end dialogs, save and close the window, SIGUSR2 raises the window and
// takes handed-over files, and the logind and screen-saver watch reports a locked session to `locked`.
void OsInstallLifecycleHooks(void* window, std::function<void()> save, std::function<void()> shutdown,
                             std::function<void()> locked);
// Main process, once the main window exists: when the display connection is lost (the X server or the Wayland
// compositor ended, as at a log-out), `end` runs on the GTK thread in place of the toolkit's exit. It must end the
// process itself and make no GTK call: the window and the display are gone.
void OsOnDisplayLost(void (*end)());
// Every role, once, at its orderly end: takes back what the desktop back end placed in the desktop (a script
// loaded into KWin), which no exit handler would do for a process that ends with _Exit.
void OsEndDesktopSession();
// Panel processes: SIGUSR1 runs `callback` (the themes changed). Every call adds one more signal source.
void OsOnThemesChangedSignal(std::function<void()> callback);
// The window closes only when `shouldClose` returns true (no callback: it closes). A termination signal's close
// of the main window asks no guard: the session's logout must not wait for a person.
void OsInstallCloseGuard(void* window, std::function<bool()> shouldClose);
// Closes the window as the window manager's close does, without asking its close guard (its owner has settled
// the question by other means).
void OsCloseUnguarded(void* window);

// ---- Child processes (any thread) ----

// Starts a copy of this executable with "--child" and `arg`; its pid, or 0.
int OsSpawnChild(const std::string& arg);
// Starts a copy with "--timeline" and `pid` in decimal; its pid, or 0.
int OsSpawnTimelineEditor(int pid);
// Starts a copy of this executable with the given extra arguments; its pid, or 0.
int SpawnSelf(const std::vector<std::string>& args);
// True when the child has ended (and is now reaped) or is not a child of this process. Never blocks.
bool OsChildHasExited(int pid);
// Sends `sig` to `pid` when pid > 0.
void OsSignalChild(int pid, int sig);
// Takes a running copy of this program that is no child of this process (its parent ended) as if it were one:
// OsChildHasExited then tells when it ends, and OsSignalChild reaches that very process even should its pid be
// reused, through a process handle held until its end is seen. False (nothing taken) when pid is no running
// copy of this program or no handle can be had.
bool OsAdoptProcess(int pid);
// Calls `ended` once from the GTK main loop when the child or adopted copy `pid` has ended, without collecting it
// (OsChildHasExited still does); the process handle is held until then. A watch id for OsUnwatchProcessEnd, or 0
// when no handle can be had (no such process any more). GTK thread.
unsigned OsWatchProcessEnd(int pid, std::function<void()> ended);
// Ends a watch that has not fired and closes its handle; a watch that fired is gone already. GTK thread.
void OsUnwatchProcessEnd(unsigned watch);
// Collects the child `pid` as soon as it ends, from the GTK main loop (for a process with no thread that polls
// its children). GTK thread.
void OsReapWhenEnded(int pid);
// True when `pid` > 0 is a running process of this same executable that this process may signal.
bool OsProcessIsThisApp(int pid);
// Sends SIGUSR2 to `pid` when it is a running copy of this executable.
void OsActivateProcess(int pid);
// on: this process gets SIGTERM when the process that started it ends; false when that one has ended already
// (this process then belongs to another parent). off: no longer. For a hidden process that nothing else ends.
bool OsEndWithParent(bool on);
// Opens the address with the user's default handler (GTK thread). False when it could not, with the cause as the
// person reads it ("no web browser is set up to open links") in `cause`.
bool OsOpenUrl(const char* url, std::string* cause = nullptr);

// ---- Launch at login, directory watch and small services ----

// Writes (true) or deletes (false) the XDG autostart entry that starts this program at login.
void OsApplyLaunchAtLogin(bool enabled);
// Sets the GLib application name to `name` and the program name (window class) to OsProgramName().
void OsInstallMainMenu(const std::string& name);
// Runs `callback` on a detached thread when files in `path` appear, vanish or move; at most one run at a
// time per watch, events during a run are dropped. The callback must post window work to the GTK thread.
void OsWatchDirectory(const std::string& path, std::function<void()> callback);
// Runs `callback` on the GTK thread whenever the file at `path` is written, replaced, moved or removed, as soon
// as the loop sees it, for the rest of the process's life (the callback must check that what it touches is still
// there). Changes to other files beside it run nothing. GTK thread.
void OsWatchFile(const std::string& path, std::function<void()> callback);
// The desktop's double-click time in seconds (kDefaultDoubleClickSeconds without GTK settings). Also refreshes
// g_DoubleClickSeconds, which the recorder reads from other threads, and from then on keeps it in step with the
// desktop's setting.
double OsDoubleClickInterval();
const char* OsSettingsAppName();
int OsWebKitMajorVersion();
void OsBeginLatencyCriticalActivity();
void OsOpenSoftwareUpdate();
