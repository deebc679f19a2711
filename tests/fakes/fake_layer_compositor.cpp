/*
 * Runs a small libwayland-server compositor on its own thread and connects a libwayland-client
 * display to it over a socket pair, so code under test talks real Wayland in-process. The
 * constructor registers the globals, starts Run's dispatch loop and does one client roundtrip to
 * bind the output. Request handlers, all on the dispatch thread, turn requests into text lines
 * under Impl's mutex, which tests read through Log and Count. Options and the close request are
 * shared under the same mutex, since tests set them from their own thread while the loop reads
 * them on each commit or pass.
 */
#include "fakes/fake_layer_compositor.h"

#include <sys/socket.h>
#include <unistd.h>
#include <wayland-client.h>
#include <wayland-server.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "layer_shell-server-protocol.h"

// State shared by the test thread and the dispatch thread: the mutex guards log, options and
// closeRequested, while layers and serial are used without it by the handlers and Run.
struct FakeLayerCompositor::Impl {
    wl_display* display = nullptr;
    std::mutex mutex;
    std::vector<std::string> log;
    FakeLayerCompositor::Options options;
    bool closeRequested = false;
    // Set by the destructor; Run checks it between dispatches, so shutdown waits for about one 5
    // ms dispatch time-out.
    std::atomic<bool> stop{false};
    // Every live layer-surface resource, for SendClosed's broadcast; LayerGone removes a resource
    // as it is destroyed.
    std::vector<wl_resource*> layers;
    // Pre-incremented before each configure, so the first configure carries serial 1.
    uint32_t serial = 0;
};

namespace {

using Impl = FakeLayerCompositor::Impl;

// User data of a wl_surface and, as a separate copy, of its layer surface. pending is the buffer
// attached since the last commit; configured stops a second configure from being sent.
struct Surface {
    Impl* impl = nullptr;
    wl_resource* pending = nullptr;
    wl_resource* layer = nullptr;
    bool configured = false;
};

// Appends one log line under the mutex, as tests may read the log at the same time.
void Post(Impl* impl, const std::string& line) {
    std::lock_guard<std::mutex> hold(impl->mutex);
    impl->log.push_back(line);
}

// Copies the options under the lock so one commit sees one consistent set even if SetOptions runs
// meanwhile.
FakeLayerCompositor::Options OptionsOf(Impl* impl) {
    std::lock_guard<std::mutex> hold(impl->mutex);
    return impl->options;
}

// Shared destroy handler; each resource's destructor callback then frees its user data.
void Destroy(wl_client*, wl_resource* r) {
    wl_resource_destroy(r);
}

// ---- wl_region: the rectangles added; a subtraction makes it "complex" (the overlay never subtracts) ----
struct Region {
    // Rectangles as "x,y,wxh" joined by ';', e.g. adding 0,0,900,1000 then 10,10,5,5 gives
    // "0,0,900x1000;10,10,5x5".
    std::string rects;
    bool complex = false;
};
void RegionAdd(wl_client*, wl_resource* r, int32_t x, int32_t y, int32_t w, int32_t h) {
    auto* region = static_cast<Region*>(wl_resource_get_user_data(r));
    // Zero or negative sizes add nothing, so a region built only from such rectangles logs as
    // "empty".
    if (w <= 0 || h <= 0) return;
    region->rects += (region->rects.empty() ? "" : ";") + std::to_string(x) + "," + std::to_string(y) + "," +
                     std::to_string(w) + "x" + std::to_string(h);
}
// Only marks the region; the subtracted area is not kept.
void RegionSubtract(wl_client*, wl_resource* r, int32_t, int32_t, int32_t, int32_t) {
    static_cast<Region*>(wl_resource_get_user_data(r))->complex = true;
}
// Order follows wl_region's requests: destroy, add, subtract.
const struct wl_region_interface kRegion = {Destroy, RegionAdd, RegionSubtract};

// ---- wl_surface ----
void SurfaceAttach(wl_client*, wl_resource* r, wl_resource* buffer, int32_t, int32_t) {
    // Only remembers the buffer; commit decides what to log and whether to release it. A second
    // attach before a commit replaces the first.
    static_cast<Surface*>(wl_resource_get_user_data(r))->pending = buffer;
}
void SurfaceDamage(wl_client*, wl_resource* r, int32_t x, int32_t y, int32_t w, int32_t h) {
    // Also installed as the damage_buffer handler, so both requests give the same "damage" line.
    Post(static_cast<Surface*>(wl_resource_get_user_data(r))->impl,
         "damage " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " + std::to_string(h));
}
// Completes each frame callback at once with time 0 and destroys it, so a client waiting on frame
// callbacks never stalls.
void SurfaceFrame(wl_client* client, wl_resource* r, uint32_t id) {
    wl_resource* cb = wl_resource_create(client, &wl_callback_interface, 1, id);
    wl_callback_send_done(cb, 0);
    wl_resource_destroy(cb);
    (void)r;
}
// Opaque regions are accepted and not logged.
void SurfaceOpaque(wl_client*, wl_resource*, wl_resource*) {}
// The input region as the compositor would apply it: none set (or null) means the whole surface takes input.
void SurfaceInput(wl_client*, wl_resource* r, wl_resource* region) {
    std::string what = "null";
    if (region) {
        auto* reg = static_cast<Region*>(wl_resource_get_user_data(region));
        // A subtraction wins over any rectangles; an unsubtracted region with no rectangles logs
        // "empty".
        what = reg->complex ? "complex" : reg->rects.empty() ? "empty" : reg->rects;
    }
    Post(static_cast<Surface*>(wl_resource_get_user_data(r))->impl, "set_input_region " + what);
}
// A commit with a buffer logs the buffer and returns, so it never sends configure; only a
// bufferless commit logs "commit" and may send the first configure.
void SurfaceCommit(wl_client*, wl_resource* r) {
    auto* s = static_cast<Surface*>(wl_resource_get_user_data(r));
    FakeLayerCompositor::Options o = OptionsOf(s->impl);
    if (s->pending) {
        // A buffer that is not shm yields the plain line "commit buffer".
        wl_shm_buffer* shm = wl_shm_buffer_get(s->pending);
        char line[128] = "commit buffer";
        if (shm) {
            // Reading client shm memory is bracketed by begin/end access, as libwayland-server
            // asks.
            wl_shm_buffer_begin_access(shm);
            const auto* px = static_cast<const uint32_t*>(wl_shm_buffer_get_data(shm));
            int w = wl_shm_buffer_get_width(shm), h = wl_shm_buffer_get_height(shm);
            // Rows are taken as tightly packed 32-bit pixels (stride w * 4); px[0] is the top-left
            // pixel.
            std::snprintf(line, sizeof line, "commit buffer %dx%d first 0x%08x sum %016llx", w, h, px[0],
                          static_cast<unsigned long long>(FakeLayerCompositor::Checksum(px, w, h, w * 4)));
            wl_shm_buffer_end_access(shm);
        }
        Post(s->impl, line);
        // A compositor that copied the pixels at once lets the buffer go at once.
        if (o.releaseBuffers) wl_buffer_send_release(s->pending);
        // Cleared whether or not released, so a buffer counts for one commit only.
        s->pending = nullptr;
        return;
    }
    Post(s->impl, "commit");
    // Sent once, on the first bufferless commit after get_layer_surface, unless the configure
    // option is off; size 0x0 leaves the size to the client.
    if (s->layer && !s->configured && o.configure) {
        s->configured = true;
        zwlr_layer_surface_v1_send_configure(s->layer, ++s->impl->serial, 0, 0);
    }
}
// Installed for both set_buffer_transform and set_buffer_scale; both are ignored.
void SurfaceTransform(wl_client*, wl_resource*, int32_t) {}
void SurfaceOffset(wl_client*, wl_resource*, int32_t, int32_t) {}
// Order follows wl_surface's requests: destroy, attach, damage, frame, set_opaque_region,
// set_input_region, commit, set_buffer_transform, set_buffer_scale, damage_buffer, offset.
const struct wl_surface_interface kSurface = {Destroy,          SurfaceAttach, SurfaceDamage, SurfaceFrame,
                                              SurfaceOpaque,    SurfaceInput,  SurfaceCommit, SurfaceTransform,
                                              SurfaceTransform, SurfaceDamage, SurfaceOffset};

// Frees the wl_surface's record; the layer's copy is separate and outlives it.
void SurfaceGone(wl_resource* r) {
    delete static_cast<Surface*>(wl_resource_get_user_data(r));
}

// ---- wl_compositor ----
void CreateSurface(wl_client* client, wl_resource* r, uint32_t id) {
    // The surface takes the version the client bound the compositor with.
    wl_resource* s = wl_resource_create(client, &wl_surface_interface, wl_resource_get_version(r), id);
    auto* surface = new Surface;
    // The compositor resource's user data is the Impl given to wl_global_create.
    surface->impl = static_cast<Impl*>(wl_resource_get_user_data(r));
    wl_resource_set_implementation(s, &kSurface, surface, SurfaceGone);
}
void CreateRegion(wl_client* client, wl_resource*, uint32_t id) {
    wl_resource* region = wl_resource_create(client, &wl_region_interface, 1, id);
    wl_resource_set_implementation(region, &kRegion, new Region,
                                   [](wl_resource* r) { delete static_cast<Region*>(wl_resource_get_user_data(r)); });
}
const struct wl_compositor_interface kCompositor = {CreateSurface, CreateRegion};

// data is the Impl pointer given at global creation; it reaches every surface through the
// compositor resource.
void BindCompositor(wl_client* client, void* data, uint32_t version, uint32_t id) {
    wl_resource* r = wl_resource_create(client, &wl_compositor_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(r, &kCompositor, data, nullptr);
}

// ---- wl_output ----
const struct wl_output_interface kOutput = {Destroy};
void BindOutput(wl_client* client, void*, uint32_t version, uint32_t id) {
    wl_resource* r = wl_resource_create(client, &wl_output_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(r, &kOutput, nullptr, nullptr);
    // Physical size 300x200 mm at 0,0, subpixel unknown, normal transform.
    wl_output_send_geometry(r, 0, 0, 300, 200, 0, "test", "test", 0);
    // Mode 1280x1024; refresh is in millihertz, so 60000 is 60 Hz.
    wl_output_send_mode(r, WL_OUTPUT_MODE_CURRENT, 1280, 1024, 60000);
    // done exists from version 2 on, so a version-1 proxy must not get it.
    if (version >= 2) wl_output_send_done(r);
}

// ---- layer surface ----
void SetSize(wl_client*, wl_resource* r, uint32_t w, uint32_t h) {
    // Layer requests get the layer's Surface copy as user data; its impl is the same Impl.
    Post(static_cast<Surface*>(wl_resource_get_user_data(r))->impl,
         "set_size " + std::to_string(w) + " " + std::to_string(h));
}
void SetAnchor(wl_client*, wl_resource* r, uint32_t a) {
    Post(static_cast<Surface*>(wl_resource_get_user_data(r))->impl, "set_anchor " + std::to_string(a));
}
void SetZone(wl_client*, wl_resource* r, int32_t z) {
    Post(static_cast<Surface*>(wl_resource_get_user_data(r))->impl, "set_exclusive_zone " + std::to_string(z));
}
void SetMargin(wl_client*, wl_resource* r, int32_t t, int32_t ri, int32_t b, int32_t l) {
    Post(static_cast<Surface*>(wl_resource_get_user_data(r))->impl, "set_margin " + std::to_string(t) + " " +
                                                                        std::to_string(ri) + " " + std::to_string(b) +
                                                                        " " + std::to_string(l));
}
void SetKeyboard(wl_client*, wl_resource* r, uint32_t k) {
    Post(static_cast<Surface*>(wl_resource_get_user_data(r))->impl, "set_keyboard_interactivity " + std::to_string(k));
}
// Popups are accepted and ignored.
void GetPopup(wl_client*, wl_resource*, wl_resource*) {}
void AckConfigure(wl_client*, wl_resource* r, uint32_t serial) {
    auto* s = static_cast<Surface*>(wl_resource_get_user_data(r));
    // Marks only the layer's copy; the wl_surface's record keeps its own flag.
    s->configured = true;
    Post(s->impl, "ack_configure " + std::to_string(serial));
}
void LayerDestroy(wl_client*, wl_resource* r) {
    // Logs before destroying; the destroy then runs the destructor lambda and LayerGone.
    Post(static_cast<Surface*>(wl_resource_get_user_data(r))->impl, "layer destroy");
    wl_resource_destroy(r);
}
// set_layer is accepted and not logged.
void SetLayer(wl_client*, wl_resource*, uint32_t) {}
// Order follows zwlr_layer_surface_v1's requests: set_size, set_anchor, set_exclusive_zone,
// set_margin, set_keyboard_interactivity, get_popup, ack_configure, destroy, set_layer.
const struct zwlr_layer_surface_v1_interface kLayerSurface = {
    SetSize, SetAnchor, SetZone, SetMargin, SetKeyboard, GetPopup, AckConfigure, LayerDestroy, SetLayer};

void LayerGone(wl_resource* r) {
    auto* s = static_cast<Surface*>(wl_resource_get_user_data(r));
    // A record without user data has nothing to remove.
    if (!s) return;
    // The surface may be gone first; the layer only forgets itself.
    std::erase(s->impl->layers, r);
}

// layer and scope are logged, e.g. "get_layer_surface 3 on-screen-display"; the output argument is
// ignored.
void GetLayerSurface(wl_client* client, wl_resource* shell, uint32_t id, wl_resource* surface, wl_resource*,
                     uint32_t layer, const char* scope) {
    auto* s = static_cast<Surface*>(wl_resource_get_user_data(surface));
    wl_resource* r = wl_resource_create(client, &zwlr_layer_surface_v1_interface, wl_resource_get_version(shell), id);
    // The layer shares the surface's record; a fresh record keeps its own state when the surface goes first.
    auto* own = new Surface(*s);
    own->layer = r;
    // The wl_surface's record points at the layer so its bufferless commit can send configure;
    // clearing configured gives a new layer on the same surface its own first configure.
    s->layer = r;
    s->configured = false;
    wl_resource_set_implementation(r, &kLayerSurface, own, [](wl_resource* res) {
        LayerGone(res);
        delete static_cast<Surface*>(wl_resource_get_user_data(res));
    });
    s->impl->layers.push_back(r);
    Post(s->impl, "get_layer_surface " + std::to_string(layer) + " " + scope);
}
// Order follows the layer shell's requests: get_layer_surface, destroy.
const struct zwlr_layer_shell_v1_interface kShell = {GetLayerSurface, Destroy};

void BindShell(wl_client* client, void* data, uint32_t version, uint32_t id) {
    wl_resource* r = wl_resource_create(client, &zwlr_layer_shell_v1_interface, static_cast<int>(version), id);
    wl_resource_set_implementation(r, &kShell, data, nullptr);
}

// Client-side listener: data is the address of clientOutput_, which gets the wl_output bound at
// version 2.
void OnClientGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
    if (std::strcmp(interface, "wl_output") == 0) {
        *static_cast<wl_output**>(data) =
            static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 2));
    }
}
void OnClientGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kClientRegistry{OnClientGlobal, OnClientGlobalRemove};

}  // namespace

FakeLayerCompositor::FakeLayerCompositor(Options options) : impl_(new Impl) {
    impl_->options = options;
    impl_->display = wl_display_create();
    // Adds the wl_shm global so clients can make shm buffers for SurfaceCommit to read.
    wl_display_init_shm(impl_->display);
    wl_global_create(impl_->display, &wl_compositor_interface, 4, impl_, BindCompositor);
    wl_global_create(impl_->display, &wl_output_interface, 2, impl_, BindOutput);
    // Without it the client sees no layer-shell global at all.
    if (options.layerShell) wl_global_create(impl_->display, &zwlr_layer_shell_v1_interface, 4, impl_, BindShell);
    int fds[2];
    // fds[0] is the server end, fds[1] the client end.
    socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds);
    wl_client_create(impl_->display, fds[0]);
    // The loop runs before the client connects, so the roundtrip below is answered by the dispatch
    // thread.
    thread_ = std::thread([this] { Run(); });
    client_ = wl_display_connect_to_fd(fds[1]);
    wl_registry* registry = wl_display_get_registry(client_);
    wl_registry_add_listener(registry, &kClientRegistry, &clientOutput_);
    // The roundtrip runs the registry listener, so ClientOutput is set when the constructor
    // returns, or null if no output was announced.
    wl_display_roundtrip(client_);
    wl_registry_destroy(registry);
}

// The loop is stopped and joined before teardown so no handler runs during it; destroy_clients
// then frees the remaining server resources, running their destructor callbacks.
FakeLayerCompositor::~FakeLayerCompositor() {
    impl_->stop = true;
    thread_.join();
    if (client_) wl_display_disconnect(client_);
    wl_display_destroy_clients(impl_->display);
    wl_display_destroy(impl_->display);
    delete impl_;
}

// Each pass dispatches for up to 5 ms, takes a pending close request, then flushes.
void FakeLayerCompositor::Run() {
    wl_event_loop* loop = wl_display_get_event_loop(impl_->display);
    while (!impl_->stop) {
        wl_event_loop_dispatch(loop, 5);
        bool close = false;
        {
            std::lock_guard<std::mutex> hold(impl_->mutex);
            close = impl_->closeRequested;
            // Cleared as it is read, so one SendClosed gives one broadcast.
            impl_->closeRequested = false;
        }
        if (close) {
            for (wl_resource* r : impl_->layers) zwlr_layer_surface_v1_send_closed(r);
        }
        // Events queued by handlers or by the broadcast reach the socket only on this flush.
        wl_display_flush_clients(impl_->display);
    }
}

// Hashes each byte with an xor then a multiply, row by row; stride lets padded rows be read.
uint64_t FakeLayerCompositor::Checksum(const uint32_t* pixels, int width, int height, int stride) {
    uint64_t h = 1469598103934665603ull;
    for (int y = 0; y < height; ++y) {
        const auto* row = reinterpret_cast<const uint8_t*>(pixels) + static_cast<size_t>(y) * stride;
        // Only width * 4 bytes per row are hashed, so row padding never changes the sum.
        for (int i = 0; i < width * 4; ++i) h = (h ^ row[i]) * 1099511628211ull;
    }
    return h;
}

std::vector<std::string> FakeLayerCompositor::Log() {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    return impl_->log;
}

int FakeLayerCompositor::Count(const std::string& prefix) {
    int n = 0;
    // rfind at 0 is a starts-with test, so the prefix "commit" counts both "commit" and "commit
    // buffer ..." lines.
    for (const std::string& line : Log()) n += line.rfind(prefix, 0) == 0;
    return n;
}

// Only sets a flag; Run sends on its next pass, so "closed" arrives after this returns.
void FakeLayerCompositor::SendClosed() {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    impl_->closeRequested = true;
}

// Takes effect from the next commit the loop handles.
void FakeLayerCompositor::SetOptions(const Options& o) {
    std::lock_guard<std::mutex> hold(impl_->mutex);
    impl_->options = o;
}
