// Screen-cast portal back end: asks xdg-desktop-portal for a screen cast of every monitor with the cursor as
// metadata and reads the cursor position out of the PipeWire streams; the frames themselves are never read.
// The conversation runs once, on the detached "BWC portal" thread (the Start step waits for the user's
// consent, for minutes); the streams' callbacks run on PipeWire's loop thread. Only the position is shared,
// under g_Mutex. The session, streams and loop live as long as the process.
#include "platform/linux/portal_backend.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <pipewire/pipewire.h>
#include <pthread.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <mutex>
#include <thread>
#include <utility>

#include "engine/numtext.h"
#include "platform/linux/linux_paths.h"
#include "platform/linux/os_platform.h"

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequestIface = "org.freedesktop.portal.Request";
constexpr uint32_t kCursorMetadata = 4;

// ---- GLib ownership ----

struct VariantRef {
    GVariant* v = nullptr;
    VariantRef() = default;
    explicit VariantRef(GVariant* value) : v(value) {}
    ~VariantRef() {
        if (v) g_variant_unref(v);
    }
    VariantRef(const VariantRef&) = delete;
    VariantRef& operator=(const VariantRef&) = delete;
    VariantRef(VariantRef&& o) noexcept : v(o.v) { o.v = nullptr; }
    VariantRef& operator=(VariantRef&& o) noexcept {
        std::swap(v, o.v);
        return *this;
    }
    explicit operator bool() const { return v != nullptr; }
};

// Makes `context` the thread's default for the life of this object, so that signal subscriptions made
// meanwhile deliver to it and not to the GTK main loop.
struct ThreadContext {
    GMainContext* context = g_main_context_new();
    ThreadContext() { g_main_context_push_thread_default(context); }
    ~ThreadContext() {
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }
    ThreadContext(const ThreadContext&) = delete;
    ThreadContext& operator=(const ThreadContext&) = delete;
};

// ---- shared position ----

std::mutex g_Mutex;  // guards the three below; held only for a copy
double g_X = 0, g_Y = 0;
bool g_Have = false;

PortalWaits g_Waits;

// ---- one conversation ----

struct Waiting {
    std::string portalOwner;  // the portal's unique name: only it may answer
    bool received = false;
    bool deadline = false;
    uint32_t code = 2;
    VariantRef results;
};

void OnResponse(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
                gpointer data) {
    auto* w = static_cast<Waiting*>(data);
    // NOTE: a signal sent to us directly passes every match rule; the subscription's sender name is checked
    // by GDBus, and again here against the owner we asked the bus for, whatever the GLib version does.
    if (w->received || !sender || w->portalOwner != sender) return;
    w->received = true;
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &w->code, &results);
    w->results = VariantRef(results);
}

gboolean OnDeadline(gpointer data) {
    static_cast<Waiting*>(data)->deadline = true;
    return G_SOURCE_REMOVE;
}

using OptionsFn = void (*)(GVariantBuilder* options, const void* data);

struct Portal {
    GDBusConnection* bus;
    GMainContext* context;
    std::string sender;
    std::string owner;
    uint32_t counter = 0;

    void BusCall(const char* method, const std::string& rule) {
        VariantRef ignored(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                       "org.freedesktop.DBus", method,
                                                       g_variant_new("(s)", rule.c_str()), nullptr,
                                                       G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    }

    // One request: the method call, then its Response signal on the predicted request path.
    VariantRef Request(const char* method, const std::string& session, const char* parentWindow, OptionsFn options,
                       const void* data, int timeoutMs) {
        std::string token = "bwc" + FormatUInt(++counter);
        std::string path = PortalRequestPath(sender, token);
        Waiting waiting;
        waiting.portalOwner = owner;
        guint subscription = g_dbus_connection_signal_subscribe(
            bus, kPortalName, kRequestIface, "Response", path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NO_MATCH_RULE,
            OnResponse, &waiting, nullptr);
        // Naming the portal as sender keeps the bus from routing anyone else's broadcast on this path to us.
        std::string rule = "type='signal',sender='" + std::string(kPortalName) + "',interface='" + kRequestIface +
                           "',member='Response',path='" + path + "'";
        BusCall("AddMatch", rule);

        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&builder, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        if (options) options(&builder, data);
        GVariant* params;
        if (!session.empty() && parentWindow)
            params = g_variant_new("(osa{sv})", session.c_str(), parentWindow, &builder);
        else if (!session.empty())
            params = g_variant_new("(oa{sv})", session.c_str(), &builder);
        else
            params = g_variant_new("(a{sv})", &builder);
        // The returned handle is not used: the predicted path was subscribed before the call, so a Response
        // sent at once cannot be missed.
        VariantRef handle(g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kScreenCast, method, params,
                                                      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
                                                      nullptr));
        if (handle) {
            GSource* timer = g_timeout_source_new(static_cast<guint>(timeoutMs));
            g_source_set_callback(timer, OnDeadline, &waiting, nullptr);
            g_source_attach(timer, context);
            while (!waiting.received && !waiting.deadline) g_main_context_iteration(context, TRUE);
            g_source_destroy(timer);
            g_source_unref(timer);
        }
        g_dbus_connection_signal_unsubscribe(bus, subscription);
        BusCall("RemoveMatch", rule);
        if (!waiting.received || waiting.code != 0 || !waiting.results) return {};
        return std::move(waiting.results);
    }
};

void SessionOptions(GVariantBuilder* options, const void*) {
    g_variant_builder_add(options, "{sv}", "session_handle_token", g_variant_new_string("bwcsession"));
}

void SourceOptions(GVariantBuilder* options, const void* data) {
    const auto* token = static_cast<const std::string*>(data);
    g_variant_builder_add(options, "{sv}", "types", g_variant_new_uint32(1));
    g_variant_builder_add(options, "{sv}", "multiple", g_variant_new_boolean(TRUE));
    g_variant_builder_add(options, "{sv}", "cursor_mode", g_variant_new_uint32(kCursorMetadata));
    g_variant_builder_add(options, "{sv}", "persist_mode", g_variant_new_uint32(2));
    if (!token->empty()) g_variant_builder_add(options, "{sv}", "restore_token", g_variant_new_string(token->c_str()));
}

// The token file is outside input: a line that is not UTF-8 cannot go into a D-Bus string (GLib would refuse
// the whole message), so it counts as no token.
std::string ReadToken(const std::string& path) {
    std::string text = LinuxReadFile(path);
    std::string line = text.substr(0, text.find('\n'));
    if (line.find('\0') != std::string::npos || !g_utf8_validate(line.data(), static_cast<gssize>(line.size()), nullptr))
        return {};
    return line;
}

// Created with mode 0600, so the token is never readable by others, not even between creation and a chmod;
// a file left wider by an older run is narrowed.
void WriteToken(const std::string& path, const std::string& token) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    std::string text = token + "\n";
    (void)!::write(fd, text.data(), text.size());
    ::fchmod(fd, 0600);
    ::close(fd);
}

int OpenRemote(Portal& portal, const std::string& session) {
    GUnixFDList* fds = nullptr;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    VariantRef reply(g_dbus_connection_call_with_unix_fd_list_sync(
        portal.bus, kPortalName, kPortalPath, kScreenCast, "OpenPipeWireRemote",
        g_variant_new("(oa{sv})", session.c_str(), &options), G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, &fds, nullptr, nullptr));
    int fd = -1;
    if (reply && fds) {
        gint32 index = -1;
        g_variant_get(reply.v, "(h)", &index);
        fd = g_unix_fd_list_get(fds, index, nullptr);  // a duplicate of ours; -1 for a bad index
    }
    if (fds) g_object_unref(fds);
    return fd;
}

// ---- PipeWire ----

struct Stream {
    pw_stream* stream = nullptr;
    spa_hook listener{};
    PortalStreamGeometry geometry;  // video size written and read on the loop thread only
};

std::vector<Stream*> g_Streams;
pw_thread_loop* g_Loop = nullptr;
pw_context* g_Context = nullptr;
pw_core* g_Core = nullptr;

void OnParamChanged(void* data, uint32_t id, const spa_pod* param) {
    if (id != SPA_PARAM_Format || !param) return;
    auto* s = static_cast<Stream*>(data);
    PortalApplyFormat(s->geometry, param);
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod* params[2];
    PortalStreamParams(&builder, params);
    pw_stream_update_params(s->stream, params, 2);
}

void OnProcess(void* data) {
    auto* s = static_cast<Stream*>(data);
    pw_buffer* b = pw_stream_dequeue_buffer(s->stream);
    if (!b) return;
    PortalTakeBuffer(b->buffer, s->geometry);
    pw_stream_queue_buffer(s->stream, b);
}

pw_stream_events MakeStreamEvents() {
    pw_stream_events events{};
    events.version = 2;
    events.param_changed = OnParamChanged;
    events.process = OnProcess;
    return events;
}
const pw_stream_events kStreamEvents = MakeStreamEvents();

// Under the loop lock. False when a stream could not be connected (the ones before it keep working).
bool ConnectStreams(const std::vector<PortalStreamInfo>& infos) {
    for (const PortalStreamInfo& info : infos) {
        auto* s = new Stream;
        s->geometry.x = info.x, s->geometry.y = info.y, s->geometry.w = info.w, s->geometry.h = info.h;
        s->stream = pw_stream_new(g_Core, "Brindlewoxcast pointer",
                                  pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                    PW_KEY_MEDIA_ROLE, "Screen", nullptr));
        if (!s->stream) {
            delete s;
            return false;
        }
        pw_stream_add_listener(s->stream, &s->listener, &kStreamEvents, s);
        uint8_t buffer[1024];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod* params[1] = {PortalEnumFormat(&builder)};
        int result = pw_stream_connect(s->stream, PW_DIRECTION_INPUT, info.node,
                                       static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT |
                                                                    PW_STREAM_FLAG_MAP_BUFFERS),
                                       params, 1);
        g_Streams.push_back(s);
        if (result < 0) return false;
    }
    return true;
}

// False when PipeWire could not be set up; `fd` is consumed either way.
bool StartPipeWire(int fd, const std::vector<PortalStreamInfo>& infos, bool& allConnected) {
    pw_init(nullptr, nullptr);
    g_Loop = pw_thread_loop_new("BWC portal", nullptr);
    if (!g_Loop) return ::close(fd), false;
    g_Context = pw_context_new(pw_thread_loop_get_loop(g_Loop), nullptr, 0);
    if (!g_Context || pw_thread_loop_start(g_Loop) < 0) return ::close(fd), false;
    pw_thread_loop_lock(g_Loop);
    g_Core = pw_context_connect_fd(g_Context, fd, nullptr, 0);  // takes the descriptor, also on failure
    if (!g_Core) {
        pw_thread_loop_unlock(g_Loop);
        return false;
    }
    allConnected = ConnectStreams(infos);
    pw_thread_loop_unlock(g_Loop);
    return true;
}

void PortalThread(PortalWaits waits) {
    pthread_setname_np(pthread_self(), "BWC portal");
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return;
    PortalSession session;
    bool ok = PortalConverse(bus, OsDataDir() + "/portal-token.txt", waits, session);
    bool allConnected = false;
    if (ok && StartPipeWire(session.pipewireFd, session.streams, allConnected) && allConnected) {
        // Parked for the life of the process, as the session is: nothing quits this loop.
        ThreadContext own;
        GMainLoop* loop = g_main_loop_new(own.context, FALSE);
        g_main_loop_run(loop);
    }
    g_object_unref(bus);
}

std::string UniqueName(GDBusConnection* bus) {
    const char* name = g_dbus_connection_get_unique_name(bus);
    return name ? name : "";
}

}  // namespace

std::string PortalSenderText(std::string_view uniqueName) {
    std::string text(uniqueName.empty() ? uniqueName : uniqueName.substr(1));
    for (char& c : text)
        if (c == '.') c = '_';
    return text;
}

std::string PortalRequestPath(std::string_view senderText, std::string_view token) {
    return "/org/freedesktop/portal/desktop/request/" + std::string(senderText) + "/" + std::string(token);
}

bool PortalConverse(GDBusConnection* bus, const std::string& tokenPath, const PortalWaits& waits, PortalSession& out) {
    ThreadContext own;
    Portal portal{bus, own.context, PortalSenderText(UniqueName(bus)), {}};
    VariantRef owner(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetNameOwner",
                                                 g_variant_new("(s)", kPortalName), G_VARIANT_TYPE("(s)"),
                                                 G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    if (!owner) return false;
    const char* ownerName = nullptr;
    g_variant_get(owner.v, "(&s)", &ownerName);
    portal.owner = ownerName;

    VariantRef created = portal.Request("CreateSession", "", nullptr, SessionOptions, nullptr, waits.createMs);
    const char* handle = nullptr;
    // The handle becomes an object-path argument of every later call; GLib refuses one that is not a path.
    if (!created || !g_variant_lookup(created.v, "session_handle", "&s", &handle) || !handle || !*handle ||
        !g_variant_is_object_path(handle)) {
        return false;
    }
    std::string session = handle;

    std::string token = ReadToken(tokenPath);
    if (!portal.Request("SelectSources", session, nullptr, SourceOptions, &token, waits.selectMs)) return false;
    VariantRef started = portal.Request("Start", session, "", nullptr, nullptr, waits.startMs);
    if (!started) return false;
    const char* newToken = nullptr;
    if (g_variant_lookup(started.v, "restore_token", "&s", &newToken) && newToken) WriteToken(tokenPath, newToken);

    std::vector<PortalStreamInfo> streams;
    VariantRef list(g_variant_lookup_value(started.v, "streams", G_VARIANT_TYPE("a(ua{sv})")));
    if (list) {
        GVariantIter iter;
        g_variant_iter_init(&iter, list.v);
        guint32 node = 0;
        GVariant* props = nullptr;
        while (g_variant_iter_next(&iter, "(u@a{sv})", &node, &props)) {
            PortalStreamInfo info;
            info.node = node;
            if (!g_variant_lookup(props, "position", "(ii)", &info.x, &info.y)) info.x = info.y = 0;
            if (!g_variant_lookup(props, "size", "(ii)", &info.w, &info.h)) info.w = info.h = 0;
            g_variant_unref(props);
            streams.push_back(info);
        }
    }
    if (streams.empty()) return false;
    int fd = OpenRemote(portal, session);
    if (fd < 0) return false;
    out.handle = session;
    out.streams = std::move(streams);
    out.pipewireFd = fd;
    return true;
}

const spa_pod* PortalEnumFormat(spa_pod_builder* builder) {
    spa_rectangle size{320, 240}, minSize{1, 1}, maxSize{16384, 16384};
    spa_fraction rate{30, 1}, minRate{0, 1}, maxRate{1000, 1};
    return static_cast<const spa_pod*>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &minSize, &maxSize), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &minRate, &maxRate)));
}

namespace {
// The cursor record, the bitmap header and 4 bytes per pixel of a w x h cursor image.
constexpr int CursorMetaSize(int w, int h) {
    return static_cast<int>(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap)) + w * h * 4;
}
}  // namespace

void PortalStreamParams(spa_pod_builder* builder, const spa_pod* params[2]) {
    params[0] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_ParamMeta, SPA_PARAM_Meta, SPA_PARAM_META_type, SPA_POD_Id(SPA_META_Cursor),
        SPA_PARAM_META_size,
        SPA_POD_CHOICE_RANGE_Int(CursorMetaSize(64, 64), CursorMetaSize(1, 1), CursorMetaSize(1024, 1024))));
    // Shared memory only: the frames are never read, so nothing is gained from GPU buffers.
    params[1] = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
        SPA_POD_CHOICE_FLAGS_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
}

void PortalApplyFormat(PortalStreamGeometry& geometry, const spa_pod* format) {
    uint32_t mediaType = 0, mediaSubtype = 0;
    if (!format || spa_format_parse(format, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video ||
        mediaSubtype != SPA_MEDIA_SUBTYPE_raw) {
        return;
    }
    spa_video_info_raw info{};
    if (spa_format_video_raw_parse(format, &info) < 0) return;
    if (info.size.width > INT_MAX || info.size.height > INT_MAX) return;
    geometry.videoW = static_cast<int>(info.size.width);
    geometry.videoH = static_cast<int>(info.size.height);
}

bool PortalCursorPosition(const spa_buffer* buffer, const PortalStreamGeometry& g, double& x, double& y) {
    if (!buffer || !buffer->metas) return false;
    const spa_meta* meta = nullptr;
    for (uint32_t i = 0; i < buffer->n_metas && !meta; ++i)
        if (buffer->metas[i].type == SPA_META_Cursor) meta = &buffer->metas[i];
    if (!meta || meta->size < sizeof(spa_meta_cursor) || !meta->data) return false;
    const auto* cursor = static_cast<const spa_meta_cursor*>(meta->data);
    if (cursor->id == 0) return false;
    // The metadata is relative to the video frame, which may be scaled from the monitor's logical size.
    double sx = g.w >= 1 && g.videoW >= 1 ? static_cast<double>(g.w) / g.videoW : 1.0;
    double sy = g.h >= 1 && g.videoH >= 1 ? static_cast<double>(g.h) / g.videoH : 1.0;
    x = cursor->position.x * sx + g.x;
    y = cursor->position.y * sy + g.y;
    return true;
}

bool PortalTakeBuffer(const spa_buffer* buffer, const PortalStreamGeometry& geometry) {
    double x = 0, y = 0;
    if (!PortalCursorPosition(buffer, geometry, x, y)) return false;
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_X = x;
    g_Y = y;
    g_Have = true;
    return true;
}

void PortalSetWaitsForTests(const PortalWaits& waits) { g_Waits = waits; }

bool PortalStart() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    VariantRef reply(g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties",
                                                 "Get", g_variant_new("(ss)", kScreenCast, "AvailableCursorModes"),
                                                 G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                                                 nullptr));
    g_object_unref(bus);
    if (!reply) return false;
    VariantRef modes;
    g_variant_get(reply.v, "(v)", &modes.v);
    if (!g_variant_is_of_type(modes.v, G_VARIANT_TYPE_UINT32)) return false;
    if (!(g_variant_get_uint32(modes.v) & kCursorMetadata)) return false;
    std::thread(PortalThread, g_Waits).detach();
    return true;
}

bool PortalPointer(double& x, double& y) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    if (!g_Have) return false;
    x = g_X;
    y = g_Y;
    return true;
}
