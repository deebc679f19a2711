// The program's other roles run as copies of its own executable: this file starts them, polls and signals
// them, and decides whether a process id found in a file or a table is really a running copy of this program
// before anything signals it; it also hands web addresses to the desktop's handler, the one other program the
// program starts. Copies whose parent ended can be taken over (adopted) through process handles. Plain calls
// without threads of their own; any thread may call them, except OsOpenUrl, OsReapWhenEnded and the process end
// watches (GTK thread).
// Tests replace the whole file with tests/fakes/fake_process_calls.
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/numtext.h"
#include "platform/linux/linux_paths.h"
#include "platform/linux/os_platform.h"

extern char** environ;

namespace {

constexpr const char kStartupIdKey[] = "DESKTOP_STARTUP_ID=";

// Copies of this program taken over from an ended parent, each with its process handle (pidfd).
std::mutex g_AdoptedLock;
std::map<int, int> g_Adopted;

// On X11 a new window is raised only when its startup id carries a launch time the window manager accepts;
// the X server time seen by one of our mapped windows is such a time. Empty when there is no mapped window
// or the display is not X11. Only the GTK thread may look at windows, so other threads get none.
std::string FreshStartupId() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return {};
    // A thread that cannot take the default main context runs beside a GTK thread busy in its loop, and must
    // not walk the windows; it starts the copy without a startup id.
    GMainContext* context = g_main_context_default();
    if (!g_main_context_acquire(context)) return {};
    std::string id;
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next) {
        GtkWidget* widget = GTK_WIDGET(it->data);
        GdkWindow* gdkWindow = gtk_widget_get_window(widget);
        if (!gdkWindow || !gtk_widget_get_mapped(widget)) continue;
        guint32 time = gdk_x11_get_server_time(gdkWindow);
        id = std::string(kStartupIdKey) + "bwc-panel-" + FormatInt(::getpid()) + "_TIME" + FormatUInt(time);
        break;
    }
    g_list_free(windows);
    g_main_context_release(context);
    return id;
}

// A process end watch owns its handle; GLib drops it when the watch fires or is removed.
struct EndWatch {
    int handle = -1;
    std::function<void()> ended;
    ~EndWatch() { ::close(handle); }
};

gboolean OnProcessEnded(gint, GIOCondition, gpointer data) {
    static_cast<EndWatch*>(data)->ended();
    return G_SOURCE_REMOVE;
}

void DropEndWatch(gpointer data) { delete static_cast<EndWatch*>(data); }

}  // namespace

int SpawnSelf(const std::vector<std::string>& args) {
    std::string exe = LinuxSelfExe();
    if (exe.empty()) return 0;
    std::vector<char*> argv;
    argv.push_back(exe.data());
    std::vector<std::string> argCopies(args);
    for (std::string& a : argCopies) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::string startupId = FreshStartupId();
    std::vector<char*> envp;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, kStartupIdKey, sizeof kStartupIdKey - 1) != 0) envp.push_back(*e);
    }
    if (!startupId.empty()) envp.push_back(startupId.data());
    envp.push_back(nullptr);

    // NOTE: the themes notice (SIGUSR1) may reach a panel as soon as it is in the table, before its main has
    // ignored the signal, whose default action would end it. A blocked signal stays blocked across exec and
    // only waits: the copy starts with SIGUSR1 blocked, and its main ignores it before unblocking it.
    posix_spawnattr_t attr;
    if (::posix_spawnattr_init(&attr) != 0) return 0;
    sigset_t mask;
    ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    ::sigaddset(&mask, SIGUSR1);
    ::posix_spawnattr_setsigmask(&attr, &mask);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = 0;
    const int failed = ::posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), envp.data());
    ::posix_spawnattr_destroy(&attr);
    if (failed != 0) return 0;
    return static_cast<int>(pid);
}

int OsSpawnChild(const std::string& arg) { return SpawnSelf({"--child", arg}); }

int OsSpawnTimelineEditor(int pid) { return SpawnSelf({"--timeline", FormatInt(pid)}); }

bool OsChildHasExited(int pid) {
    {
        std::lock_guard<std::mutex> lock(g_AdoptedLock);
        auto adopted = g_Adopted.find(pid);
        if (adopted != g_Adopted.end()) {
            // Its parent is another process, which collects it; the handle turns readable when it has ended.
            pollfd p{adopted->second, POLLIN, 0};
            if (::poll(&p, 1, 0) == 0) return false;
            ::close(adopted->second);
            g_Adopted.erase(adopted);
            return true;
        }
    }
    int status = 0;
    pid_t r = ::waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    return r != 0;  // the child was reaped now, or it is not (or no longer) our child
}

void OsSignalChild(int pid, int sig) {
    if (pid <= 0) return;
    {
        std::lock_guard<std::mutex> lock(g_AdoptedLock);
        auto adopted = g_Adopted.find(pid);
        if (adopted != g_Adopted.end()) {
            ::syscall(SYS_pidfd_send_signal, adopted->second, sig, nullptr, 0);
            return;
        }
    }
    ::kill(static_cast<pid_t>(pid), sig);
}

bool OsAdoptProcess(int pid) {
    if (pid <= 0 || pid == ::getpid()) return false;
    std::lock_guard<std::mutex> lock(g_AdoptedLock);
    if (g_Adopted.count(pid)) return true;
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (handle < 0) return false;
    ::fcntl(handle, F_SETFD, FD_CLOEXEC);
    // Checked once the handle is held: had the process ended and its pid gone to another before the handle was
    // opened, the handle names that other one, which is no copy of this program, or the copy has ended since
    // and the handle is readable.
    pollfd p{handle, POLLIN, 0};
    if (!OsProcessIsThisApp(pid) || ::poll(&p, 1, 0) != 0) {
        ::close(handle);
        return false;
    }
    g_Adopted[pid] = handle;
    return true;
}

unsigned OsWatchProcessEnd(int pid, std::function<void()> ended) {
    if (pid <= 0 || !ended) return 0;
    int handle = -1;
    bool adopted = false;
    {
        // An adopted copy's own handle is the one that names it for sure; its pid may already be another's.
        std::lock_guard<std::mutex> lock(g_AdoptedLock);
        auto found = g_Adopted.find(pid);
        adopted = found != g_Adopted.end();
        if (adopted) handle = ::fcntl(found->second, F_DUPFD_CLOEXEC, 0);
    }
    // NOTE: a child's pid stays its own until it is collected, so the handle names that child even when it has
    // just ended; the handle turns readable at its end, collected or not.
    if (!adopted) handle = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (handle < 0) return 0;
    auto* watch = new EndWatch{handle, std::move(ended)};
    return g_unix_fd_add_full(G_PRIORITY_DEFAULT, handle, G_IO_IN, OnProcessEnded, watch, DropEndWatch);
}

void OsUnwatchProcessEnd(unsigned watch) {
    if (watch != 0) g_source_remove(watch);
}

void OsReapWhenEnded(int pid) {
    if (pid <= 0) return;
    // GLib waits for exactly this pid when it ends and then calls back; there is nothing left to do but close.
    g_child_watch_add(static_cast<GPid>(pid), [](GPid ended, gint, gpointer) { g_spawn_close_pid(ended); }, nullptr);
}

bool OsProcessIsThisApp(int pid) {
    if (pid <= 0) return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
    std::string exe = LinuxExeOf("/proc/" + FormatInt(pid) + "/exe");
    if (exe.empty()) return false;
    std::string self = LinuxSelfExe();
    return !self.empty() && exe == self;
}

void OsActivateProcess(int pid) {
    if (OsProcessIsThisApp(pid)) ::kill(static_cast<pid_t>(pid), SIGUSR2);
}

bool OsEndWithParent(bool on) {
    if (::prctl(PR_SET_PDEATHSIG, on ? SIGTERM : 0) != 0) return false;
    // The parent may have ended before the request was made; then the kernel sends nothing.
    return !on || OsProcessIsThisApp(static_cast<int>(::getppid()));
}

namespace {

// The desktop entry the person chose to open addresses of this scheme, as the mimeapps.list files name it (the
// desktop's own list before the plain one, the person's folders before the system's); empty when none does.
std::string ChosenHandlerFor(const std::string& scheme) {
    std::vector<std::string> folders{g_get_user_config_dir()};
    for (const gchar* const* d = g_get_system_config_dirs(); *d; ++d) folders.emplace_back(*d);
    folders.push_back(std::string(g_get_user_data_dir()) + "/applications");
    for (const gchar* const* d = g_get_system_data_dirs(); *d; ++d) folders.push_back(std::string(*d) + "/applications");
    std::vector<std::string> names;
    if (const char* desktops = g_getenv("XDG_CURRENT_DESKTOP")) {
        gchar** each = g_strsplit(desktops, ":", -1);
        for (gchar** d = each; *d; ++d) {
            gchar* lower = g_ascii_strdown(*d, -1);
            names.push_back(std::string(lower) + "-mimeapps.list");
            g_free(lower);
        }
        g_strfreev(each);
    }
    names.emplace_back("mimeapps.list");
    const std::string key = "x-scheme-handler/" + scheme;
    for (const std::string& folder : folders) {
        for (const std::string& name : names) {
            GKeyFile* file = g_key_file_new();
            std::string chosen;
            if (g_key_file_load_from_file(file, (folder + "/" + name).c_str(), G_KEY_FILE_NONE, nullptr)) {
                gchar** ids = g_key_file_get_string_list(file, "Default Applications", key.c_str(), nullptr, nullptr);
                if (ids && ids[0]) chosen = ids[0];
                g_strfreev(ids);
            }
            g_key_file_free(file);
            if (!chosen.empty()) return chosen;
        }
    }
    return std::string();
}

// When the browser chosen for the address's scheme is there as a desktop entry whose program is gone (uninstalled,
// or a path that moved), the words for it; empty otherwise. GIO hides such an entry, and then only says that no
// application handles the address, which is not what happened.
std::string MissingBrowserProgram(const char* url) {
    gchar* scheme = g_uri_parse_scheme(url);
    const std::string id = ChosenHandlerFor(scheme ? scheme : "");
    g_free(scheme);
    if (id.empty() || id.find('/') != std::string::npos) return std::string();
    std::vector<std::string> folders{std::string(g_get_user_data_dir()) + "/applications"};
    for (const gchar* const* d = g_get_system_data_dirs(); *d; ++d) folders.push_back(std::string(*d) + "/applications");
    for (const std::string& folder : folders) {
        GKeyFile* entry = g_key_file_new();
        std::string told;
        if (g_key_file_load_from_file(entry, (folder + "/" + id).c_str(), G_KEY_FILE_NONE, nullptr)) {
            gchar* name = g_key_file_get_locale_string(entry, "Desktop Entry", "Name", nullptr, nullptr);
            gchar* exec = g_key_file_get_string(entry, "Desktop Entry", "Exec", nullptr);
            gchar** argv = nullptr;
            if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr) && argv[0]) {
                gchar* found = g_find_program_in_path(argv[0]);
                if (!found) {
                    told = std::string("the web browser chosen to open links") + (name ? std::string(" (") + name + ")" : "") +
                           " is not installed: its program " + argv[0] + " is missing";
                }
                g_free(found);
            }
            g_strfreev(argv);
            g_free(exec);
            g_free(name);
        }
        g_key_file_free(entry);
        // The first folder holding the entry is the one that counts.
        if (g_file_test((folder + "/" + id).c_str(), G_FILE_TEST_EXISTS)) return told;
    }
    return std::string();
}

}  // namespace

bool OsOpenUrl(const char* url, std::string* cause) {
    if (!url) return false;
    GError* error = nullptr;
    if (gtk_show_uri_on_window(nullptr, url, GDK_CURRENT_TIME, &error)) return true;
    if (cause) {
        // GIO finds no handler for the address's scheme when no browser is installed or chosen.
        const bool noHandler = error && (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) ||
                                         g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND));
        const std::string missing = noHandler || !error ? MissingBrowserProgram(url) : std::string();
        *cause = !missing.empty()          ? missing
                 : noHandler || !error     ? "no web browser is set up to open links"
                                           : std::string("the browser could not be started (") + error->message + ")";
    }
    if (error) g_error_free(error);
    return false;
}
