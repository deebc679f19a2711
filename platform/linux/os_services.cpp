// Small platform operations called by their Os names: the launch-at-login entry, the program and application
// names, the directory watch, the double-click time, and the Linux answers of calls
// that only do work elsewhere. All run on the calling (GTK) thread except the directory-watch callbacks.
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/state.h"
#include "platform/linux/linux_paths.h"
#include "platform/linux/os_platform.h"

namespace {

struct DirectoryWatch {
    GFileMonitor* monitor = nullptr;
    std::function<void()> callback;
    std::atomic<bool> busy{false};
};

// Watches live until the process ends: a callback thread may still run while main returns, so neither the
// records nor this list are ever destroyed.
std::vector<DirectoryWatch*>* g_Watches = new std::vector<DirectoryWatch*>;

void OnDirChanged(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent event, gpointer data) {
    switch (event) {
        case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
        case G_FILE_MONITOR_EVENT_DELETED:
        case G_FILE_MONITOR_EVENT_CREATED:
        case G_FILE_MONITOR_EVENT_RENAMED:
        case G_FILE_MONITOR_EVENT_MOVED_IN:
        case G_FILE_MONITOR_EVENT_MOVED_OUT: break;
        default: return;
    }
    auto* watch = static_cast<DirectoryWatch*>(data);
    // Events during a run are dropped, not queued: the callback rescans the whole folder anyway.
    if (watch->busy.exchange(true)) return;
    std::thread([watch] {
        watch->callback();
        watch->busy.store(false);
    }).detach();
}

// The Exec value of a desktop entry for one program path, quoted so that any path (blanks, quotes,
// backslashes, '$', '`', '%', newlines) reaches the launcher as exactly one argument. Three layers apply, in
// the order a launcher undoes them: the key file's string escapes, the '%' field codes, then the
// double-quote rules.
std::string DesktopExecQuote(const std::string& path) {
    std::string quoted = "\"";
    for (char c : path) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string coded;
    for (char c : quoted) {
        coded += c;
        if (c == '%') coded += '%';
    }
    std::string value;
    for (char c : coded) {
        switch (c) {
            case '\\': value += "\\\\"; break;
            case '\n': value += "\\n"; break;
            case '\t': value += "\\t"; break;
            case '\r': value += "\\r"; break;
            default: value += c;
        }
    }
    return value;
}

// HACK: GLib looks the program of an Exec line up on disk before it turns "%%" back into '%', so it refuses
// an entry whose program path holds a '%' and the desktop never starts it. Such a path is handed to a shell
// as an argument instead ("$0" of sh -c), where the field codes are expanded as usual. Any path without a
// '%' is the program itself.
std::string ExecValue(const std::string& program) {
    if (program.find('%') == std::string::npos) return DesktopExecQuote(program);
    return "sh -c " + DesktopExecQuote("exec \"$0\"") + " " + DesktopExecQuote(program);
}

}  // namespace

void OsApplyLaunchAtLogin(bool enabled) {
    std::string dir = LinuxXdgConfigHome() + "/autostart";
    std::string file = dir + "/" + OsProgramName() + ".desktop";
    if (!enabled) {
        ::unlink(file.c_str());
        return;
    }
    const char* appImage = std::getenv("APPIMAGE");
    std::string program = appImage && *appImage ? std::string(appImage) : LinuxSelfExe();
    if (program.empty()) return;
    LinuxMkdirP(dir, 0755);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Brindlewoxcast " << BWC_EDITION << "\n"
        << "Exec=" << ExecValue(program) << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
}

void OsInstallMainMenu(const std::string& name) {
    g_set_application_name(name.c_str());
    g_set_prgname(OsProgramName().c_str());
}

namespace {

struct FileWatch {
    GFileMonitor* monitor = nullptr;
    std::function<void()> callback;
};

void OnFileChanged(GFileMonitor*, GFile*, GFile*, GFileMonitorEvent, gpointer data) {
    static_cast<FileWatch*>(data)->callback();
}

// A monitor of the folder or the single file at path, moves reported as such; null when GIO has none.
GFileMonitor* MonitorPath(const std::string& path, bool folder) {
    GFile* file = g_file_new_for_path(path.c_str());
    GFileMonitor* monitor = folder ? g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr)
                                   : g_file_monitor_file(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
    g_object_unref(file);
    return monitor;
}

}  // namespace

void OsWatchDirectory(const std::string& path, std::function<void()> callback) {
    if (!callback) return;
    GFileMonitor* monitor = MonitorPath(path, true);
    if (!monitor) return;
    auto* watch = new DirectoryWatch;
    watch->monitor = monitor;
    watch->callback = std::move(callback);
    g_Watches->push_back(watch);
    g_signal_connect(monitor, "changed", G_CALLBACK(OnDirChanged), watch);
}

namespace {

// The file watches of this process: one inotify descriptor read on the GTK loop, each watch on the folder of its
// file, since a file replaced by a rename (as every shared file is) is a new file that a watch on the old one
// would never see. GLib's own monitors hold a change back by a tenth of a second now and then; the timeline
// editor must hear a new automation state within milliseconds. GTK thread only; lives until the process ends.
struct InotifyFileWatch {
    int folder;  // the inotify watch of the folder
    std::string name;
    std::function<void()> callback;
};
struct InotifyFileWatches {
    int fd = -1;
    std::vector<InotifyFileWatch> watches;
};
InotifyFileWatches& FileWatches() {
    static auto* watches = new InotifyFileWatches;
    return *watches;
}

constexpr uint32_t kFileWatchEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_ONLYDIR;

gboolean OnFileWatchEvents(gint fd, GIOCondition, gpointer) {
    InotifyFileWatches& all = FileWatches();
    std::vector<bool> due(all.watches.size(), false);
    alignas(inotify_event) char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // EAGAIN: everything queued was read
        for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char* name = buffer + at + sizeof event;
            at += static_cast<ssize_t>(sizeof event + event.len);
            for (size_t i = 0; i < all.watches.size(); ++i) {
                // After an overflow nothing is known: every watch looks again.
                if ((event.mask & IN_Q_OVERFLOW) != 0 ||
                    (event.wd == all.watches[i].folder && event.len > 0 && all.watches[i].name == name)) {
                    due[i] = true;
                }
            }
        }
    }
    // Copies: a callback may add a watch, which may move the list.
    std::vector<std::function<void()>> calls;
    for (size_t i = 0; i < due.size(); ++i) {
        if (due[i]) calls.push_back(all.watches[i].callback);
    }
    for (const auto& call : calls) call();
    return G_SOURCE_CONTINUE;
}

// False when inotify cannot watch the folder (no such folder yet, no descriptors left).
bool WatchFileByInotify(const std::string& path, const std::function<void()>& callback) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return false;
    InotifyFileWatches& all = FileWatches();
    if (all.fd < 0) {
        all.fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (all.fd < 0) return false;
        g_unix_fd_add(all.fd, G_IO_IN, OnFileWatchEvents, nullptr);
    }
    const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
    const int wd = ::inotify_add_watch(all.fd, folder.c_str(), kFileWatchEvents);
    if (wd < 0) return false;
    all.watches.push_back(InotifyFileWatch{wd, path.substr(slash + 1), callback});
    return true;
}

}  // namespace

void OsWatchFile(const std::string& path, std::function<void()> callback) {
    if (!callback) return;
    if (WatchFileByInotify(path, callback)) return;
    // GIO also watches a file whose folder is still to come.
    GFileMonitor* monitor = MonitorPath(path, false);
    if (!monitor) return;
    // Like the directory watches, the record lives until the process ends.
    auto* watch = new FileWatch{monitor, std::move(callback)};
    g_signal_connect(monitor, "changed", G_CALLBACK(OnFileChanged), watch);
}

namespace {

double ReadDoubleClickSeconds(GtkSettings* settings) {
    gint ms = static_cast<gint>(std::lround(kDefaultDoubleClickSeconds * 1000));
    g_object_get(settings, "gtk-double-click-time", &ms, nullptr);
    return ms / 1000.0;
}

// The desktop may change the time while the program runs; the recorder then follows at once.
void OnDoubleClickTimeChanged(GObject* settings, GParamSpec*, gpointer) {
    g_DoubleClickSeconds.store(ReadDoubleClickSeconds(GTK_SETTINGS(settings)));
}

}  // namespace

double OsDoubleClickInterval() {
    double seconds = kDefaultDoubleClickSeconds;
    if (GtkSettings* settings = gtk_settings_get_default()) {
        seconds = ReadDoubleClickSeconds(settings);
        // Connected once, on the GTK thread like every call of this function; the default settings object
        // lives as long as the display.
        static bool connected = false;
        if (!connected) {
            connected = true;
            g_signal_connect(settings, "notify::gtk-double-click-time", G_CALLBACK(OnDoubleClickTimeChanged),
                             nullptr);
        }
    }
    g_DoubleClickSeconds.store(seconds);
    return seconds;
}

const char* OsSettingsAppName() { return "Settings"; }
int OsWebKitMajorVersion() { return 0; }
void OsBeginLatencyCriticalActivity() {}
void OsOpenSoftwareUpdate() {}
