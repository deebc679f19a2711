// Small platform operations called by their Os names: the launch-at-login entry, the program and application
// names, the directory watch, the double-click time, and the Linux answers of calls
// that only do work elsewhere. All run on the calling (GTK) thread except the directory-watch callbacks.
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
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

void OsWatchFile(const std::string& path, std::function<void()> callback) {
    if (!callback) return;
    GFileMonitor* monitor = MonitorPath(path, false);
    if (!monitor) return;
    // Like the directory watches, the record lives until the process ends.
    auto* watch = new FileWatch{monitor, std::move(callback)};
    g_signal_connect(monitor, "changed", G_CALLBACK(OnFileChanged), watch);
}

namespace {

double ReadDoubleClickSeconds(GtkSettings* settings) {
    gint ms = 400;
    g_object_get(settings, "gtk-double-click-time", &ms, nullptr);
    return ms / 1000.0;
}

// The desktop may change the time while the program runs; the recorder then follows at once.
void OnDoubleClickTimeChanged(GObject* settings, GParamSpec*, gpointer) {
    g_DoubleClickSeconds.store(ReadDoubleClickSeconds(GTK_SETTINGS(settings)));
}

}  // namespace

double OsDoubleClickInterval() {
    double seconds = 0.4;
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
