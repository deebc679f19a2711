// The main window's lifecycle hooks (placement save after moves and on close, termination signals, the
// SIGUSR2 wake-up), the panel processes' themes signal, the editor's close guard, and the watch that turns
// input off while logind or a screen saver says the session is locked or inactive. Everything runs on the
// GTK thread: Unix signals arrive as GLib sources, D-Bus signals and timers on the default main context.
#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/linux_lifecycle.h"
#include "platform/linux/linux_pointer.h"
#include "platform/linux/os_platform.h"

namespace {

constexpr const char kLogind[] = "org.freedesktop.login1";
constexpr int kBusTimeoutMs = 2000;

struct LifecycleHooks {
    std::function<void()> save;
    std::function<void()> shutdown;  // kept for the caller; the shutdown runs when the main loop returns
    std::function<void()> locked;
    guint geometryTimer = 0;
};
LifecycleHooks g_Hooks;

struct SessionWatch {
    GDBusConnection* system = nullptr;  // held for the life of the process, like the subscriptions on it
    std::string path;
    bool active = true;
    bool lockedHint = false;
    bool saverActive = false;
    bool usable = true;
};
SessionWatch g_Session;

std::function<void()> g_ThemesSignal;
std::function<bool()> g_ShouldClose;

bool g_TerminationHandled = false;  // the signal sources are added; main thread
// The close under way asks no close guard: a termination signal's (the session's logout must not wait for a
// person) or one the guard's owner made once its question was settled. GTK thread.
bool g_CloseUnguarded = false;
bool g_TerminateRequested = false;  // a termination signal came before there was a window to close; GTK thread
bool g_EndedBySignal = false;       // a termination signal asked for the end; GTK thread

void Save() {
    if (g_Hooks.save) g_Hooks.save();
}

gboolean SaveGeometrySoon(gpointer) {
    g_Hooks.geometryTimer = 0;
    Save();
    return G_SOURCE_REMOVE;
}

gboolean OnConfigure(GtkWidget*, GdkEvent*, gpointer) {
    if (g_Hooks.geometryTimer) g_source_remove(g_Hooks.geometryTimer);
    g_Hooks.geometryTimer = g_timeout_add(400, SaveGeometrySoon, nullptr);
    return FALSE;
}

gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer) {
    Save();
    return FALSE;
}

void OnDestroy(GtkWidget* window, gpointer) {
    g_DestroyedMainWindow = window;
    LinuxSetLifecycleWindow(nullptr);
}

gboolean OnTerminateSignal(gpointer) {
    g_EndedBySignal = true;
    // Newest first, so a nested dialog ends before the one it was opened from. The dialogs' own code removes
    // the entries as they are answered (some right here), so the answers go through a copy of the list.
    const std::vector<void*> showing = g_RunningDialogs;
    for (auto it = showing.rbegin(); it != showing.rend(); ++it) {
        if (GTK_IS_NATIVE_DIALOG(*it)) {
            // Hiding a chooser answers nothing by itself: it is answered as closed, so whoever waits for it hears.
            gtk_native_dialog_hide(GTK_NATIVE_DIALOG(*it));
            g_signal_emit_by_name(*it, "response", GTK_RESPONSE_DELETE_EVENT);
        } else if (GTK_IS_DIALOG(*it)) {
            gtk_dialog_response(GTK_DIALOG(*it), GTK_RESPONSE_DELETE_EVENT);
        }
    }
    Save();
    if (GtkWidget* window = static_cast<GtkWidget*>(LinuxLifecycleWindow())) {
        g_CloseUnguarded = true;
        gtk_window_close(GTK_WINDOW(window));
    } else {
        g_TerminateRequested = true;  // the window, once registered, is closed as soon as the main loop runs
    }
    return G_SOURCE_CONTINUE;
}

gboolean TerminateOnce(gpointer) {
    OnTerminateSignal(nullptr);
    return G_SOURCE_REMOVE;
}

gboolean OnActivateSignal(gpointer) {
    LinuxInstanceActivate();
    return G_SOURCE_CONTINUE;
}

gboolean OnThemesSignal(gpointer) {
    if (g_ThemesSignal) g_ThemesSignal();
    return G_SOURCE_CONTINUE;
}

gboolean OnCloseGuard(GtkWidget*, GdkEvent*, gpointer) {
    if (g_CloseUnguarded || !g_ShouldClose) return FALSE;
    return g_ShouldClose() ? FALSE : TRUE;
}

// ---- session watch ----

void Evaluate() {
    bool usable = g_Session.active && !g_Session.lockedHint && !g_Session.saverActive;
    if (g_Session.usable && !usable) {
        g_Session.usable = false;
        LinuxInputSetSessionUsable(false);
        if (g_Hooks.locked) g_Hooks.locked();
    } else if (!g_Session.usable && usable) {
        g_Session.usable = true;
        LinuxInputSetSessionUsable(true);
    }
}

void ReadSessionProperties() {
    GVariant* reply = g_dbus_connection_call_sync(
        g_Session.system, kLogind, g_Session.path.c_str(), "org.freedesktop.DBus.Properties", "GetAll",
        g_variant_new("(s)", "org.freedesktop.login1.Session"), G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE,
        kBusTimeoutMs, nullptr, nullptr);
    if (!reply) return;
    GVariant* props = g_variant_get_child_value(reply, 0);
    gboolean value = FALSE;
    if (g_variant_lookup(props, "Active", "b", &value)) g_Session.active = value;
    if (g_variant_lookup(props, "LockedHint", "b", &value)) g_Session.lockedHint = value;
    g_variant_unref(props);
    g_variant_unref(reply);
    Evaluate();
}

void OnSessionSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* member, GVariant*,
                     gpointer) {
    if (g_strcmp0(member, "Lock") == 0) {
        g_Session.lockedHint = true;
        Evaluate();
    } else {
        ReadSessionProperties();
    }
}

void OnScreensaverSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                         GVariant* parameters, gpointer) {
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
    gboolean active = FALSE;
    g_variant_get(parameters, "(b)", &active);
    g_Session.saverActive = active;
    Evaluate();
}

std::string FindSessionPath(GDBusConnection* system) {
    std::string path;
    GVariant* reply = g_dbus_connection_call_sync(system, kLogind, "/org/freedesktop/login1",
                                                  "org.freedesktop.login1.Manager", "GetSessionByPID",
                                                  g_variant_new("(u)", static_cast<guint32>(::getpid())),
                                                  G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs,
                                                  nullptr, nullptr);
    if (reply) {
        const gchar* p = nullptr;
        g_variant_get(reply, "(&o)", &p);
        path = p ? p : "";
        g_variant_unref(reply);
        return path;
    }
    // Outside any session (started from a service, say): watch the user's display session instead.
    reply = g_dbus_connection_call_sync(system, kLogind, "/org/freedesktop/login1/user/self",
                                        "org.freedesktop.DBus.Properties", "Get",
                                        g_variant_new("(ss)", "org.freedesktop.login1.User", "Display"),
                                        G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr,
                                        nullptr);
    if (!reply) return path;
    GVariant* inner = nullptr;
    g_variant_get(reply, "(v)", &inner);
    if (inner && g_variant_is_of_type(inner, G_VARIANT_TYPE("(so)"))) {
        const gchar* p = nullptr;
        g_variant_get(inner, "(&s&o)", nullptr, &p);
        if (p && *p && g_strcmp0(p, "/") != 0) path = p;
    }
    if (inner) g_variant_unref(inner);
    g_variant_unref(reply);
    return path;
}

void StartLogindWatch() {
    GDBusConnection* system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr);
    if (!system) return;
    g_Session.system = system;
    g_Session.path = FindSessionPath(system);
    if (g_Session.path.empty()) return;
    // The sender is logind's bus name: no other client on the system bus can flip input off or on.
    g_dbus_connection_signal_subscribe(system, kLogind, nullptr, nullptr, g_Session.path.c_str(), nullptr,
                                       G_DBUS_SIGNAL_FLAGS_NONE, OnSessionSignal, nullptr, nullptr);
    ReadSessionProperties();
}

void StartScreensaverWatch() {
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!session) return;
    // Each screen saver owns the bus name of its interface; taking the signal only from that owner keeps any
    // other program on the session bus from switching input off (or back on while the screen is locked).
    for (const char* name : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver", "org.cinnamon.ScreenSaver",
                             "org.mate.ScreenSaver"}) {
        g_dbus_connection_signal_subscribe(session, name, name, "ActiveChanged", nullptr, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, OnScreensaverSignal, nullptr, nullptr);
    }
    // The connection is the process's shared session bus; it and the subscriptions live as long as the process.
}

}  // namespace

bool OsEndRequestedBySignal() {
    return g_EndedBySignal;
}

void OsInstallTerminationHandling() {
    if (g_TerminationHandled) return;
    g_TerminationHandled = true;
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) g_unix_signal_add(sig, OnTerminateSignal, nullptr);
}

void OsInstallLifecycleHooks(void* window, std::function<void()> save, std::function<void()> shutdown,
                             std::function<void()> locked) {
    LinuxSetLifecycleWindow(window);
    OsInstallTerminationHandling();
    if (window && std::exchange(g_TerminateRequested, false)) g_idle_add(TerminateOnce, nullptr);
    g_Hooks.save = std::move(save);
    g_Hooks.shutdown = std::move(shutdown);
    g_Hooks.locked = std::move(locked);
    if (window) {
        g_signal_connect(window, "configure-event", G_CALLBACK(OnConfigure), nullptr);
        g_signal_connect(window, "delete-event", G_CALLBACK(OnDelete), nullptr);
        g_signal_connect(window, "destroy", G_CALLBACK(OnDestroy), nullptr);
    }
    g_unix_signal_add(SIGUSR2, OnActivateSignal, nullptr);
    StartLogindWatch();
    StartScreensaverWatch();
    if (window) PrepareWindowWhenMapped(window, true);
}

void OsOnThemesChangedSignal(std::function<void()> callback) {
    g_ThemesSignal = std::move(callback);
    g_unix_signal_add(SIGUSR1, OnThemesSignal, nullptr);
}

void OsInstallCloseGuard(void* window, std::function<bool()> shouldClose) {
    g_ShouldClose = std::move(shouldClose);
    if (window) g_signal_connect(window, "delete-event", G_CALLBACK(OnCloseGuard), nullptr);
}

void OsCloseUnguarded(void* window) {
    if (!window) return;
    g_CloseUnguarded = true;
    gtk_window_close(GTK_WINDOW(window));
}

void OsEndDesktopSession() { LinuxPointerShutdown(); }
