// GNOME Shell helper back end: the program's side of its Shell extension, which runs inside GNOME Shell and
// exports one object on the session bus. The pointer and window-under-point calls may come from any thread
// (input capture, engines); the window calls, the helper state and the installer run on the GTK thread. Every
// call is a synchronous D-Bus call of at most 500 ms on the one session bus connection of the process.
#include "platform/linux/gnome_backend.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux/gnome_helper.h"
#include "platform/linux/linux_paths.h"

#ifndef BWC_REVERSE_DOMAIN
#error "BWC_REVERSE_DOMAIN must name the program's reverse-domain name"
#endif

namespace {

constexpr const char kShellBus[] = "org.gnome.Shell";
// The extension folder, its metadata and the program agree on this; see linux-ui/gnome-extension.
constexpr const char kGnomeHelperUuid[] = "brindlewoxcast@brindlewoxcast.io";
constexpr unsigned kHelperVersion = 1;
constexpr const char kMarkerFile[] = "bwc-version";
// The executables the extension answers: one absolute path a line (see shell.js). Kept short, newest last.
constexpr const char kExecutablesFile[] = "bwc-executables";
constexpr size_t kMaxExecutables = 8;
constexpr int kCallTimeoutMs = 500;
constexpr int kPropertyTimeoutMs = 1000;
constexpr const char kShellSchema[] = "org.gnome.shell";

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
using SettingsPtr = std::unique_ptr<GSettings, ObjectUnref>;
struct SchemaUnref {
    void operator()(GSettingsSchema* s) const { g_settings_schema_unref(s); }
};
using SchemaPtr = std::unique_ptr<GSettingsSchema, SchemaUnref>;

std::string DomainPath() {
    std::string path = "/" + std::string(BWC_REVERSE_DOMAIN);
    for (char& c : path) c = c == '.' ? '/' : c;
    return path;
}

const std::string& HelperPath() {
    static const std::string path = DomainPath() + "/Shell";
    return path;
}

const std::string& HelperIface() {
    static const std::string iface = std::string(BWC_REVERSE_DOMAIN) + ".Shell1";
    return iface;
}

// Opened once (a thread-safe first use) and kept for the life of the process; null when there is no bus.
GDBusConnection* SessionBus() {
    static std::once_flag once;
    static GDBusConnection* bus = nullptr;
    std::call_once(once, [] { bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); });
    return bus;
}

// `params` is consumed (also when there is no bus). `reply` may be null for calls whose answer is not read.
VariantPtr GnomeCall(const char* method, GVariant* params, const char* reply) {
    GDBusConnection* bus = SessionBus();
    if (!bus) {
        if (params) g_variant_unref(g_variant_ref_sink(params));
        return nullptr;
    }
    return VariantPtr(g_dbus_connection_call_sync(bus, kShellBus, HelperPath().c_str(), HelperIface().c_str(), method,
                                                  params, reply ? G_VARIANT_TYPE(reply) : nullptr,
                                                  G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr));
}

VariantPtr ShellProperty(const char* path, const char* iface, const char* name) {
    GDBusConnection* bus = SessionBus();
    if (!bus) return nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(bus, kShellBus, path, "org.freedesktop.DBus.Properties", "Get",
                                                 g_variant_new("(ss)", iface, name), G_VARIANT_TYPE("(v)"),
                                                 G_DBUS_CALL_FLAGS_NO_AUTO_START, kPropertyTimeoutMs, nullptr, nullptr));
    if (!reply) return nullptr;
    GVariant* inner = nullptr;
    g_variant_get(reply.get(), "(v)", &inner);
    return VariantPtr(inner);
}

unsigned HelperVersion() {
    VariantPtr v = ShellProperty(HelperPath().c_str(), HelperIface().c_str(), "Version");
    return v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(v.get()) : 0;
}

// The leading decimal integer of a text, 0 when it has none (so "46.2" is 46 and "1\n" is 1).
long LeadingNumber(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    long value = std::strtol(begin, &end, 10);
    return end == begin ? 0 : value;
}

int ShellMajorVersion() {
    VariantPtr v = ShellProperty("/org/gnome/Shell", "org.gnome.Shell", "ShellVersion");
    if (!v || !g_variant_is_of_type(v.get(), G_VARIANT_TYPE_STRING)) return 0;
    long major = LeadingNumber(g_variant_get_string(v.get(), nullptr));
    return major > 0 && major < 1000 ? static_cast<int>(major) : 0;
}

// One rule for the user's data home everywhere in the program: a relative XDG_DATA_HOME is ignored.
std::string HelperDir() { return LinuxXdgDataHome() + "/gnome-shell/extensions/" + kGnomeHelperUuid; }

bool WriteWholeFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

// ---- GSettings: a missing schema or key is "nothing there", never the abort GSettings would raise ----

SchemaPtr ShellSchemaLookup() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    return SchemaPtr(g_settings_schema_source_lookup(source, kShellSchema, TRUE));
}

// The key exists and holds the given type; reading or writing any other key would abort the program.
bool KeyIs(GSettingsSchema* schema, const char* key, const GVariantType* type) {
    if (!g_settings_schema_has_key(schema, key)) return false;
    GSettingsSchemaKey* k = g_settings_schema_get_key(schema, key);
    bool same = g_variant_type_equal(g_settings_schema_key_get_value_type(k), type);
    g_settings_schema_key_unref(k);
    return same;
}

struct ShellSettings {
    SchemaPtr schema;
    SettingsPtr settings;

    static ShellSettings Open() {
        ShellSettings s{ShellSchemaLookup(), nullptr};
        if (s.schema) s.settings.reset(g_settings_new_full(s.schema.get(), nullptr, nullptr));
        return s;
    }
    explicit operator bool() const { return settings != nullptr; }

    bool ReadList(const char* key, std::vector<std::string>& out) const {
        if (!KeyIs(schema.get(), key, G_VARIANT_TYPE_STRING_ARRAY)) return false;
        gchar** list = g_settings_get_strv(settings.get(), key);
        for (gchar** p = list; p && *p; ++p) out.emplace_back(*p);
        g_strfreev(list);
        return true;
    }
    bool Contains(const char* key) const {
        std::vector<std::string> list;
        if (!ReadList(key, list)) return false;
        for (const std::string& entry : list)
            if (entry == kGnomeHelperUuid) return true;
        return false;
    }
    bool ReadBool(const char* key) const {
        return KeyIs(schema.get(), key, G_VARIANT_TYPE_BOOLEAN) && g_settings_get_boolean(settings.get(), key);
    }
    // Every entry but the UUID in its order, then the UUID at the end when adding: never doubled.
    bool SetInList(const char* key, bool add) const {
        std::vector<std::string> list;
        if (!ReadList(key, list)) return false;
        std::vector<const char*> kept;
        for (const std::string& entry : list)
            if (entry != kGnomeHelperUuid) kept.push_back(entry.c_str());
        if (add) kept.push_back(kGnomeHelperUuid);
        kept.push_back(nullptr);
        return g_settings_set_strv(settings.get(), key, kept.data());
    }
};

// The helper answers only the executables listed beside it. An AppImage runs from a new mount point each
// time, so every start of an installed helper's program makes sure its own path is on the list.
bool RememberExecutable(const std::string& dir) {
    const std::string self = LinuxSelfExe();
    if (self.empty() || self[0] != '/' || self.find('\n') != std::string::npos) return false;
    std::vector<std::string> lines;
    std::istringstream in(LinuxReadFile(dir + "/" + kExecutablesFile));
    bool listed = false;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] != '/') continue;
        listed = listed || line == self;
        lines.push_back(line);
    }
    if (listed) return true;
    lines.push_back(self);
    if (lines.size() > kMaxExecutables) lines.erase(lines.begin(), lines.end() - kMaxExecutables);
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return WriteWholeFile(dir + "/" + kExecutablesFile, text);
}

}  // namespace

bool GnomeSession() {
    static const bool session = [] {
        const char* type = std::getenv("XDG_SESSION_TYPE");
        const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
        bool wayland = (type && std::string_view(type) == "wayland") || std::getenv("WAYLAND_DISPLAY");
        return wayland && desktop && std::strstr(desktop, "GNOME");
    }();
    return session;
}

bool GnomePointer(double& x, double& y, bool* leftDown) {
    VariantPtr reply = GnomeCall("GetPointer", nullptr, "(iiu)");
    if (!reply) return false;
    gint32 px = 0, py = 0;
    guint32 mask = 0;
    g_variant_get(reply.get(), "(iiu)", &px, &py, &mask);
    x = px;
    y = py;
    if (leftDown) *leftDown = (mask & 1u) != 0;
    return true;
}

int GnomeWindowPidAt(double x, double y) {
    // The casts truncate toward zero: 10.9 is asked as 10.
    VariantPtr reply =
        GnomeCall("WindowPidAt", g_variant_new("(ii)", static_cast<gint32>(x), static_cast<gint32>(y)), "(i)");
    if (!reply) return 0;
    gint32 pid = 0;
    g_variant_get(reply.get(), "(i)", &pid);
    return pid;
}

bool GnomeSetAbove(bool above) {
    return GnomeSession() && GnomeCall("SetAbove", g_variant_new("(b)", above), nullptr) != nullptr;
}

bool GnomeMoveFrame(int x, int y) {
    return GnomeSession() && GnomeCall("MoveFrame", g_variant_new("(ii)", x, y), nullptr) != nullptr;
}

bool GnomeGetFrame(int& x, int& y, int& w, int& h) {
    if (!GnomeSession()) return false;
    VariantPtr reply = GnomeCall("GetFrame", nullptr, "(iiii)");
    if (!reply) return false;
    gint32 fx = 0, fy = 0, fw = 0, fh = 0;
    g_variant_get(reply.get(), "(iiii)", &fx, &fy, &fw, &fh);
    x = fx, y = fy, w = fw, h = fh;
    return true;
}

std::string LinuxGnomeHelperState() {
    if (!GnomeSession()) return "n/a";
    const std::string dir = HelperDir();
    const long marker = LeadingNumber(LinuxReadFile(dir + "/" + kMarkerFile));
    const bool ours = marker == static_cast<long>(kHelperVersion);
    if (ours) RememberExecutable(dir);
    const unsigned version = HelperVersion();
    if (version == kHelperVersion) return "active";
    bool enabled = false;
    if (ShellSettings s = ShellSettings::Open()) {
        enabled = s.Contains("enabled-extensions") && !s.Contains("disabled-extensions");
        if (s.ReadBool("disable-user-extensions")) return "blocked";
    }
    if (version != 0) return "outdated";
    if (ours && enabled) return "installed";
    return "missing";
}

bool LinuxGnomeInstallHelper(const std::string& resourceDir) {
    if (!GnomeSession()) return false;
    const std::string source = resourceDir + "/linux-ui/gnome-extension";
    std::string shell = LinuxReadFile(source + "/shell.js");
    const int major = ShellMajorVersion();
    // GNOME Shell 44 and older load extensions with the legacy imports; 45 and newer as ES modules.
    const bool legacy = major >= 1 && major <= 44;
    const std::string entry = LinuxReadFile(source + (legacy ? "/legacy/extension.js" : "/esm/extension.js"));
    const std::string metadata = LinuxReadFile(source + "/metadata.json");
    if (shell.empty() || entry.empty() || metadata.empty()) return false;
    if (legacy) {
        // Legacy imports expose a module's top-level `var`s, not its exports.
        static constexpr std::string_view kExported = "export class BwcShell";
        size_t at = shell.find(kExported);
        if (at == std::string::npos) return false;
        shell.replace(at, kExported.size(), "var BwcShell = class BwcShell");
    }
    const std::string dir = HelperDir();
    LinuxMkdirP(dir, 0755);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // The marker goes last: a folder with the marker holds a complete helper.
    if (!WriteWholeFile(dir + "/metadata.json", metadata) || !WriteWholeFile(dir + "/extension.js", entry) ||
        !WriteWholeFile(dir + "/shell.js", shell) || !RememberExecutable(dir) ||
        !WriteWholeFile(dir + "/" + kMarkerFile, std::to_string(kHelperVersion))) {
        return false;
    }
    ShellSettings s = ShellSettings::Open();
    if (!s) return false;
    const bool updated = s.SetInList("enabled-extensions", true) && s.SetInList("disabled-extensions", false);
    g_settings_sync();
    return updated;
}
