// KWin script back end. KWinStart (GTK thread, once) exports the report object, starts the report thread that
// handles its calls on a GLib main context of its own, and loads the report script into KWin; the script then
// pushes the pointer and the window list, which the getters read from any thread. The action scripts are
// loaded from the calling thread and unloaded a second later on the GTK thread's main context.
// Only the connection that owned "org.kde.KWin" at start may call the report object: any other client on the
// session bus could otherwise feed the program a pointer position or a window list.
#include "platform/linux/kwin_backend.h"

#include <dirent.h>
#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <climits>
#include <cmath>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/linux_paths.h"

#ifndef BWC_REVERSE_DOMAIN
#error "BWC_REVERSE_DOMAIN must name the program's reverse-domain name"
#endif

namespace {

constexpr int kKWinTimeoutMs = 2000;
constexpr int kOwnerTimeoutMs = 1000;
constexpr char kReportPrefix[] = "bwc-report-";
constexpr char kActionPrefix[] = "bwc-action-";

// Guards the owner, the pointer and its flag, and the window list; held alone, for copies and swaps only.
std::mutex g_Mutex;
std::string g_KWinOwner;
double g_PointerX = 0, g_PointerY = 0;
bool g_HavePointer = false;
std::vector<KWinWindow> g_Windows;

// Set by KWinStart before the script is loaded and read by the exit step, both on the thread that started.
std::string g_ScriptName;
std::string g_ScriptFile;
std::atomic<int> g_ActionCounter{0};

// NOTE: never destroyed: a process that ends through exit() (GTK does on a lost display) while the thread
// runs must not be ended by a joinable thread's destructor; the orderly end joins it in KWinStop.
std::thread& g_ReportThread = *new std::thread;
GMainContext* g_ReportContext = nullptr;
GMainLoop* g_ReportLoop = nullptr;
std::atomic<bool> g_Registered{false};

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

std::string ObjectPath() {
    std::string path = "/" + std::string(BWC_REVERSE_DOMAIN) + "/KWin";
    for (char& c : path) c = c == '.' ? '/' : c;
    return path;
}

std::string InterfaceName() { return std::string(BWC_REVERSE_DOMAIN) + ".KWin1"; }

std::string IntrospectionXml() {
    return "<node><interface name='" + InterfaceName() +
           "'>"
           // NOTE: KWin's callDBus sends every script number as a double, whatever its value.
           "<method name='Pointer'><arg type='d' name='x' direction='in'/><arg type='d' name='y' direction='in'/>"
           "</method>"
           "<method name='Windows'><arg type='s' name='records' direction='in'/></method>"
           "</interface></node>";
}

GDBusConnection* SessionBus() {
    static std::once_flag once;
    static GDBusConnection* bus = nullptr;
    std::call_once(once, [] { bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); });
    return bus;
}

// `params` is consumed.
VariantPtr KWinCall(const char* method, GVariant* params, const char* reply) {
    GDBusConnection* bus = SessionBus();
    if (!bus) {
        if (params) g_variant_unref(g_variant_ref_sink(params));
        return nullptr;
    }
    return VariantPtr(g_dbus_connection_call_sync(bus, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", method,
                                                  params, reply ? G_VARIANT_TYPE(reply) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kKWinTimeoutMs, nullptr, nullptr));
}

std::string KWinNameOwner(GDBusConnection* bus) {
    VariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetNameOwner",
                                                 g_variant_new("(s)", "org.kde.KWin"), G_VARIANT_TYPE("(s)"),
                                                 G_DBUS_CALL_FLAGS_NONE, kOwnerTimeoutMs, nullptr, nullptr));
    if (!reply) return {};
    const gchar* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    return owner ? owner : "";
}

// The unique name is written into the script text between single quotes.
bool SafeBusName(const std::string& name) {
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return !name.empty();
}

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

std::string ScriptPath(const std::string& name) { return std::string(g_get_user_runtime_dir()) + "/" + name + ".js"; }

bool LoadAndStart(const std::string& file, const std::string& name) {
    VariantPtr loaded = KWinCall("isScriptLoaded", g_variant_new("(s)", name.c_str()), "(b)");
    gboolean isLoaded = FALSE;
    if (loaded) g_variant_get(loaded.get(), "(b)", &isLoaded);
    if (isLoaded) KWinCall("unloadScript", g_variant_new("(s)", name.c_str()), "(b)");
    VariantPtr id = KWinCall("loadScript", g_variant_new("(ss)", file.c_str(), name.c_str()), "(i)");
    if (!id) return false;
    gint32 scriptId = -1;
    g_variant_get(id.get(), "(i)", &scriptId);
    if (scriptId < 0) return false;
    KWinCall("start", nullptr, nullptr);
    return true;
}

void UnloadScript(const std::string& name, const std::string& file) {
    KWinCall("unloadScript", g_variant_new("(s)", name.c_str()), "(b)");
    if (!file.empty()) ::unlink(file.c_str());
}

// ---- leftovers of ended processes ----

// Digits only, at most nine of them (so the value fits an int); the number, or -1.
long SmallNumber(std::string_view text) {
    if (text.empty() || text.size() > 9) return -1;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The process id in "bwc-report-<pid>.js" or "bwc-action-<pid>-<n>.js"; 0 for every other file name.
long ScriptFilePid(std::string_view file) {
    if (file.size() < 4 || file.substr(file.size() - 3) != ".js") return 0;
    file.remove_suffix(3);
    if (file.rfind(kReportPrefix, 0) == 0) return std::max(0L, SmallNumber(file.substr(sizeof kReportPrefix - 1)));
    if (file.rfind(kActionPrefix, 0) != 0) return 0;
    file.remove_prefix(sizeof kActionPrefix - 1);
    size_t dash = file.find('-');
    if (dash == std::string_view::npos || SmallNumber(file.substr(dash + 1)) < 0) return 0;
    return std::max(0L, SmallNumber(file.substr(0, dash)));
}

// A process that still runs this program keeps its scripts, even when it was started from another path (an
// image mounted afresh at every start, a second install); a pid that ended, or now belongs to another program,
// does not.
bool RunningCopy(long pid) { return pid <= INT_MAX && LinuxProcessIsThisProgramByName(static_cast<int>(pid)); }

// A process of the program that was killed left its report script running in KWin (pushing to a bus name
// nobody owns) and its file behind; the file names which scripts those are.
void UnloadScriptsOfEndedProcesses() {
    const std::string dir = g_get_user_runtime_dir();
    std::vector<std::string> stale;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            long pid = ScriptFilePid(e->d_name);
            if (pid > 0 && !RunningCopy(pid)) stale.emplace_back(e->d_name);
        }
        ::closedir(d);
    }
    for (const std::string& file : stale) UnloadScript(file.substr(0, file.size() - 3), dir + "/" + file);
}

// ---- the report object ----

void OnMethodCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                  GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
    bool allowed = false;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        allowed = !g_KWinOwner.empty() && sender && g_KWinOwner == sender;
    }
    if (!allowed) {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.AccessDenied",
                                                   "Only KWin may call this.");
        return;
    }
    if (std::strcmp(method, "Pointer") == 0) {
        gdouble x = 0, y = 0;
        g_variant_get(params, "(dd)", &x, &y);
        if (!std::isfinite(x) || !std::isfinite(y)) {
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.InvalidArgs",
                                                       "The pointer is a pair of finite numbers.");
            return;
        }
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_PointerX = x;
        g_PointerY = y;
        g_HavePointer = true;
    } else if (std::strcmp(method, "Windows") == 0) {
        const gchar* text = nullptr;
        g_variant_get(params, "(&s)", &text);
        std::vector<KWinWindow> windows = KWinParseWindows(text ? text : "");
        {
            std::lock_guard<std::mutex> lock(g_Mutex);
            g_Windows.swap(windows);
        }
        // The old list is freed here, outside the lock.
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

const GDBusInterfaceVTable kVTable{OnMethodCall, nullptr, nullptr, {nullptr}};

void ReportThreadMain(GDBusConnection* bus, GMainContext* context, GMainLoop* loop) {
    g_main_context_push_thread_default(context);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(IntrospectionXml().c_str(), nullptr);
    guint id = 0;
    if (info && info->interfaces && info->interfaces[0]) {
        // Calls are dispatched on the main context that is the thread default here: this thread's.
        id = g_dbus_connection_register_object(bus, ObjectPath().c_str(), info->interfaces[0], &kVTable, nullptr,
                                               nullptr, nullptr);
    }
    if (id) g_Registered.store(true);
    g_main_loop_run(loop);
    if (id) g_dbus_connection_unregister_object(bus, id);
    if (info) g_dbus_node_info_unref(info);
    g_main_context_pop_thread_default(context);
}

gboolean QuitLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

void UnloadReportScript() {
    if (!g_ScriptName.empty()) UnloadScript(g_ScriptName, g_ScriptFile);
    if (g_ReportLoop && g_ReportThread.joinable()) {
        GSource* idle = g_idle_source_new();
        g_source_set_callback(idle, QuitLoop, g_ReportLoop, nullptr);
        g_source_attach(idle, g_ReportContext);
        g_source_unref(idle);
        g_ReportThread.join();
    }
}

struct PendingUnload {
    std::string name, file;
};

gboolean UnloadActionLater(gpointer data) {
    std::unique_ptr<PendingUnload> pending(static_cast<PendingUnload*>(data));
    UnloadScript(pending->name, pending->file);
    return G_SOURCE_REMOVE;
}

bool RunAction(KWinAction action, int x, int y) {
    const long pid = ::getpid();
    const std::string name = kActionPrefix + std::to_string(pid) + "-" + std::to_string(++g_ActionCounter);
    const std::string file = ScriptPath(name);
    if (!WriteFile(file, KWinActionScript(pid, action, x, y))) return false;
    bool loaded = LoadAndStart(file, name);
    // An action needs only a moment in KWin; the GTK thread's loop takes it away again.
    g_timeout_add(1000, UnloadActionLater, new PendingUnload{name, file});
    return loaded;
}

// ---- script texts ----

constexpr char kReportBody[] = R"JS(
function bwcWindowList() {
    if (workspace.stackingOrder !== undefined && workspace.stackingOrder !== null) return workspace.stackingOrder;
    if (typeof workspace.windowList === 'function') return workspace.windowList();
    return workspace.clientList();
}

// Plasma 6 names desktops by object (currentDesktop and a window's desktops); Plasma 5.23 to 5.27 has both a
// window's desktop number and its list of desktop objects while currentDesktop is still the number, and the
// current desktop's object is currentVirtualDesktop; older KWin has numbers only.
function bwcOnCurrentDesktop(w) {
    if (w.onAllDesktops) return true;
    const byObject = workspace.currentVirtualDesktop !== undefined && workspace.currentVirtualDesktop !== null
        ? workspace.currentVirtualDesktop : workspace.currentDesktop;
    if (w.desktops !== undefined && w.desktops !== null && typeof byObject !== 'number') {
        for (let i = 0; i < w.desktops.length; i++) {
            if (w.desktops[i] === byObject) return true;
        }
        return false;
    }
    return w.desktop === workspace.currentDesktop;
}

function bwcSendPointer() {
    const p = workspace.cursorPos;
    callDBus(target, path, iface, 'Pointer', Math.round(p.x), Math.round(p.y));
}

function bwcSendWindows() {
    const list = bwcWindowList();
    const records = [];
    for (let i = list.length - 1; i >= 0; i--) {
        const w = list[i];
        if (!w || w.minimized || w.deleted || w.onScreenDisplay || !bwcOnCurrentDesktop(w)) continue;
        const g = w.frameGeometry;
        const normal = (w.normalWindow || w.utility) ? 1 : 0;
        records.push([w.pid, Math.round(g.x), Math.round(g.y), Math.round(g.width), Math.round(g.height),
                      normal].join(','));
    }
    callDBus(target, path, iface, 'Windows', records.join(';'));
}

function bwcConnect(signal, handler) {
    if (signal && typeof signal.connect === 'function') signal.connect(handler);
}

function bwcWatch(w) {
    if (!w) return;
    bwcConnect(w.frameGeometryChanged, bwcSendWindows);
    bwcConnect(w.minimizedChanged, bwcSendWindows);
}

function bwcAdded(w) {
    bwcWatch(w);
    bwcSendWindows();
}

bwcConnect(workspace.cursorPosChanged, bwcSendPointer);
bwcConnect(workspace.windowAdded, bwcAdded);
bwcConnect(workspace.clientAdded, bwcAdded);
['windowRemoved', 'clientRemoved', 'windowActivated', 'clientActivated', 'stackingOrderChanged',
 'currentDesktopChanged'].forEach(function (name) { bwcConnect(workspace[name], bwcSendWindows); });

const bwcPresent = bwcWindowList();
for (let i = 0; i < bwcPresent.length; i++) bwcWatch(bwcPresent[i]);
bwcSendPointer();
bwcSendWindows();
)JS";

// Parses one decimal int at `p` (an optional '-' and digits, in range); advances `p`.
bool ParseInt(const char*& p, const char* end, int& out) {
    auto [next, ec] = std::from_chars(p, end, out);
    if (ec != std::errc()) return false;
    p = next;
    return true;
}

}  // namespace

std::vector<KWinWindow> KWinParseWindows(const std::string& records) {
    std::vector<KWinWindow> windows;
    size_t pos = 0;
    while (pos < records.size()) {
        size_t semi = records.find(';', pos);
        size_t stop = semi == std::string::npos ? records.size() : semi;
        const char* p = records.data() + pos;
        const char* end = records.data() + stop;
        int v[6] = {};
        bool ok = true;
        for (int i = 0; i < 6 && ok; ++i) {
            if (i > 0) ok = p < end && *p++ == ',';
            ok = ok && ParseInt(p, end, v[i]);
        }
        // Like a scanf of six numbers: what follows the sixth within the record is not looked at.
        if (ok) windows.push_back({v[0], v[1], v[2], v[3], v[4], v[5] != 0});
        if (semi == std::string::npos) break;
        pos = semi + 1;
    }
    return windows;
}

std::string KWinReportScript(const std::string& target) {
    return "// Brindlewoxcast: reports the pointer and the visible windows to the program that loaded this.\n"
           "const target = '" +
           target + "';\nconst path = '" + ObjectPath() + "';\nconst iface = '" + InterfaceName() + "';\n" +
           kReportBody;
}

std::string KWinActionScript(long pid, KWinAction action, int x, int y) {
    std::string body;
    switch (action) {
        case KWinAction::KeepAbove: body = "    w.keepAbove = true;\n"; break;
        case KWinAction::NoKeepAbove: body = "    w.keepAbove = false;\n"; break;
        case KWinAction::NoBorder: body = "    if (w.normalWindow || w.utility) w.noBorder = true;\n"; break;
        case KWinAction::Move:
            body = "    if (w.normalWindow || w.utility) {\n"
                   "        const g = w.frameGeometry;\n"
                   "        w.frameGeometry = {x: " +
                   std::to_string(x) + ", y: " + std::to_string(y) +
                   ", width: g.width, height: g.height};\n"
                   "        break;\n"
                   "    }\n";
            break;
    }
    return "// Brindlewoxcast: one action on the windows of one process of the program.\n"
           "const pid = " +
           std::to_string(pid) +
           ";\n"
           "const bwcList = typeof workspace.windowList === 'function' ? workspace.windowList()"
           " : workspace.clientList();\n"
           "for (let i = 0; i < bwcList.length; i++) {\n"
           "    const w = bwcList[i];\n"
           "    if (!w || w.pid !== pid) continue;\n" +
           body + "}\n";
}

bool KWinSession() {
    static const bool session = [] {
        const char* type = std::getenv("XDG_SESSION_TYPE");
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        bool wayland = (type && std::string_view(type) == "wayland") || std::getenv("WAYLAND_DISPLAY");
        return wayland && desktop && std::strstr(desktop, "KDE");
    }();
    return session;
}

bool KWinStart() {
    GDBusConnection* bus = SessionBus();
    if (!bus) return false;
    const std::string owner = KWinNameOwner(bus);
    const char* unique = g_dbus_connection_get_unique_name(bus);
    if (owner.empty() || !unique || !SafeBusName(unique)) return false;
    const std::string target = unique;
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_KWinOwner = owner;
    }
    if (g_ReportThread.joinable()) return false;
    g_ReportContext = g_main_context_new();
    g_ReportLoop = g_main_loop_new(g_ReportContext, FALSE);
    g_ReportThread = std::thread(ReportThreadMain, bus, g_ReportContext, g_ReportLoop);
    for (int i = 0; i < 100 && !g_Registered.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!g_Registered.load()) return false;
    UnloadScriptsOfEndedProcesses();
    g_ScriptName = kReportPrefix + std::to_string(::getpid());
    g_ScriptFile = ScriptPath(g_ScriptName);
    if (!WriteFile(g_ScriptFile, KWinReportScript(target))) return false;
    return LoadAndStart(g_ScriptFile, g_ScriptName);
}

void KWinStop() {
    UnloadReportScript();
    g_ScriptName.clear();
    g_ScriptFile.clear();
}

bool KWinPointer(double& x, double& y) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (!g_HavePointer) return false;
    x = g_PointerX;
    y = g_PointerY;
    return true;
}

int KWinWindowPidAt(double x, double y) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    for (const KWinWindow& w : g_Windows) {
        // Widened before adding: a reported width near INT_MAX must not overflow.
        if (x >= w.x && x < static_cast<double>(w.x) + w.width && y >= w.y && y < static_cast<double>(w.y) + w.height)
            return w.pid;
    }
    return 0;
}

bool KWinGetFrame(int& x, int& y, int& w, int& h) {
    const int self = ::getpid();
    std::lock_guard<std::mutex> lock(g_Mutex);
    for (const KWinWindow& win : g_Windows) {
        if (win.pid != self || !win.normal) continue;
        x = win.x, y = win.y, w = win.width, h = win.height;
        return true;
    }
    return false;
}

bool KWinSetAbove(bool above) { return RunAction(above ? KWinAction::KeepAbove : KWinAction::NoKeepAbove, 0, 0); }
bool KWinSetNoBorder() { return RunAction(KWinAction::NoBorder, 0, 0); }
bool KWinMoveFrame(int x, int y) { return RunAction(KWinAction::Move, x, y); }
