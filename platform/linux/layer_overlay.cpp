// The layer-shell overlay. Every object it creates lives on one private event queue that is dispatched only
// inside Show and the two round trips (the lookup and the wait for the first configure), so no callback ever
// runs inside GTK's own dispatch.
#include "platform/linux/layer_overlay.h"

#include <fcntl.h>
#include <gdk/gdk.h>
#include <gdk/gdkwayland.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cstring>

#include "layer_shell-client-protocol.h"

namespace {

// A half-open rectangle in image or surface pixels, held in long long so sums of int coordinates
// cannot overflow. Clip returns the all-zero Box when the overlap is empty, so a result never
// carries negative extents.
struct Box {
    long long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Empty() const { return x1 <= x0 || y1 <= y0; }
    // Gives the bounding box, not the exact union, and an empty side is ignored. For example,
    // {0,0,2,2} with {5,5,6,6} gives {0,0,6,6}, which also covers the gap between them.
    Box Union(const Box& o) const {
        if (Empty()) return o;
        if (o.Empty()) return *this;
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
    Box Clip(const Box& o) const {
        Box b{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
        return b.Empty() ? Box{} : b;
    }
};

// Null on a display that is not Wayland, which makes LayerOverlayAvailable report false.
wl_display* GdkWaylandDisplay() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) return nullptr;
    return gdk_wayland_display_get_wl_display(display);
}

// Fills the geometry of the GDK monitor at the point and its wl_output. It fails when the display
// is not Wayland, when no monitor is found, or when the monitor has no output.
bool GdkMonitorAt(int x, int y, int& mx, int& my, int& mw, int& mh, wl_output*& output) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_WAYLAND_DISPLAY(display)) return false;
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, x, y);
    if (!monitor) return false;
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    mx = r.x, my = r.y, mw = r.width, mh = r.height;
    output = gdk_wayland_monitor_get_wl_output(monitor);
    return output != nullptr;
}

// Both lookups Show and LayerOverlayAvailable depend on; LayerOverlayUseSeam replaces them, and
// that takes effect only before the first availability check.
LayerOverlaySeam g_Seam{GdkWaylandDisplay, GdkMonitorAt};

// The registry lookup is done once: a failed lookup is never retried. g_Skipped counts frames
// dropped because both buffers were still held by the compositor.
bool g_LookedUp = false;
long g_Skipped = 0;
wl_display* g_Display = nullptr;
wl_event_queue* g_Queue = nullptr;
zwlr_layer_shell_v1* g_Shell = nullptr;
wl_compositor* g_Compositor = nullptr;
wl_shm* g_Shm = nullptr;

// Binds the first global of each interface and ignores later ones. Layer shell and compositor are
// capped at version 4 and shm is bound at version 1.
void OnGlobal(void*, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    if (std::strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 && !g_Shell) {
        g_Shell = static_cast<zwlr_layer_shell_v1*>(
            wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, std::min(version, 4u)));
    } else if (std::strcmp(interface, wl_compositor_interface.name) == 0 && !g_Compositor) {
        g_Compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !g_Shm) {
        g_Shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    }
}
// Removed globals are not tracked; the bound objects stay as they are.
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener{OnGlobal, OnGlobalRemove};

}  // namespace

void LayerOverlayUseSeam(const LayerOverlaySeam& seam) {
    g_Seam = seam;
}

long LayerOverlaySkippedFrames() {
    return g_Skipped;
}

// The registry is created through a display wrapper whose queue is g_Queue, so its events can
// never land on GTK's default queue. The round trip on that queue then delivers every global
// announced so far.
bool LayerOverlayAvailable() {
    if (!g_LookedUp) {
        g_LookedUp = true;
        g_Display = g_Seam.display ? g_Seam.display() : nullptr;
        if (g_Display) {
            g_Queue = wl_display_create_queue(g_Display);
            auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(g_Display));
            wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), g_Queue);
            wl_registry* registry = wl_display_get_registry(wrapper);
            wl_proxy_wrapper_destroy(wrapper);
            wl_registry_add_listener(registry, &kRegistryListener, nullptr);
            wl_display_roundtrip_queue(g_Display, g_Queue);
            // The registry stays: the bound globals do not need it, and destroying it changes nothing.
        }
    }
    return g_Shell && g_Compositor && g_Shm;
}

// The placement fields hold what was last sent to the compositor. placeW -1 makes the next Show
// send size and margin whatever the new values are.
struct LayerOverlay::State {
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    wl_output* output = nullptr;
    bool configured = false;
    bool closed = false;
    int placeX = 0, placeY = 0, placeW = -1, placeH = 0;
    // The two buffers are halves of one shared mapping. busy runs from the attach until the
    // compositor's release event.
    struct Buffer {
        wl_buffer* buffer = nullptr;
        uint8_t* pixels = nullptr;
        bool busy = false;
        // What the buffer holds: the visible part of an image whose top-left visible pixel was `from` (image
        // coordinates), transparent outside `ink`. Unknown contents (`known` false) are copied whole.
        bool known = false;
        long long fromX = 0, fromY = 0;
        Box ink;
    } buffers[2];
    // The frame last committed, for damage: as for a buffer.
    bool shownKnown = false;
    long long shownFromX = 0, shownFromY = 0;
    Box shownInk;
    int bufferW = 0, bufferH = 0;
    void* mapping = nullptr;
    size_t mappingLength = 0;

    // The mapping is unmapped only after both buffers are destroyed. Clearing shownKnown makes the
    // next frame damage the whole visible part.
    void DropBuffers() {
        for (Buffer& b : buffers) {
            if (b.buffer) wl_buffer_destroy(b.buffer);
            b = Buffer{};
        }
        if (mapping) munmap(mapping, mappingLength);
        mapping = nullptr;
        mappingLength = 0;
        bufferW = bufferH = 0;
        shownKnown = false;
    }
    // Resets configured and closed as well, so the next Show creates a fresh surface and again
    // waits for its first configure.
    void TearDown() {
        if (layer) zwlr_layer_surface_v1_destroy(layer);
        if (surface) wl_surface_destroy(surface);
        layer = nullptr;
        surface = nullptr;
        output = nullptr;
        configured = false;
        closed = false;
        DropBuffers();
    }
};

namespace {

// Runs only while the private queue is dispatched, inside Show or a round trip.
void OnRelease(void* data, wl_buffer*) {
    static_cast<LayerOverlay::State::Buffer*>(data)->busy = false;
}
const wl_buffer_listener kBufferListener{OnRelease};

// Every configure is acked. The proposed size is ignored because the size is always set by Show.
void OnConfigure(void* data, zwlr_layer_surface_v1* layer, uint32_t serial, uint32_t, uint32_t) {
    zwlr_layer_surface_v1_ack_configure(layer, serial);
    static_cast<LayerOverlay::State*>(data)->configured = true;
}
// The surface is not torn down here; the next Show sees the flag after its dispatch and rebuilds.
void OnClosed(void* data, zwlr_layer_surface_v1*) {
    static_cast<LayerOverlay::State*>(data)->closed = true;
}
const zwlr_layer_surface_v1_listener kLayerListener{OnConfigure, OnClosed};

}  // namespace

LayerOverlay::LayerOverlay() = default;

LayerOverlay::~LayerOverlay() {
    Hide();
}

// Returns false when nothing could be shown. It returns true when the frame was drawn, when no
// part of it lies on the monitor (the overlay is hidden), and when the frame was dropped because
// both buffers were busy.
bool LayerOverlay::Show(int x, int y, int w, int h, const uint8_t* argb, int stride, const OverlayBox* ink) {
    if (!LayerOverlayAvailable() || w <= 0 || h <= 0 || !argb) return false;
    if (!s_) s_ = std::make_unique<State>();
    State& s = *s_;
    // Picks up releases and a close that arrived since the last call, before a buffer is chosen.
    wl_display_dispatch_queue_pending(g_Display, g_Queue);
    if (s.closed) s.TearDown();

    int mx, my, mw, mh;
    wl_output* output = nullptr;
    // The monitor is chosen by the frame's centre; for example x=100, w=300 gives cx=250.
    long long cx = static_cast<long long>(x) + w / 2, cy = static_cast<long long>(y) + h / 2;
    if (!g_Seam.monitorAt || !g_Seam.monitorAt(static_cast<int>(cx), static_cast<int>(cy), mx, my, mw, mh, output)) {
        return false;
    }
    // Clips the frame to that monitor. With a monitor at 0,0 of 1920 by 1080 and x=1800, w=300,
    // the visible span is 1800 to 1920, so width is 120.
    long long x0 = std::max<long long>(x, mx), y0 = std::max<long long>(y, my);
    long long x1 = std::min<long long>(static_cast<long long>(x) + w, static_cast<long long>(mx) + mw);
    long long y1 = std::min<long long>(static_cast<long long>(y) + h, static_cast<long long>(my) + mh);
    if (x0 >= x1 || y0 >= y1) {
        Hide();
        return true;
    }
    // The output is fixed when a layer surface is created, so moving to another monitor needs a
    // new one.
    if (s.surface && s.output != output) s.TearDown();
    if (!s.surface) {
        s.surface = wl_compositor_create_surface(g_Compositor);
        // An empty input region lets pointer input pass through the overlay.
        wl_region* empty = wl_compositor_create_region(g_Compositor);
        wl_surface_set_input_region(s.surface, empty);
        wl_region_destroy(empty);
        s.layer = zwlr_layer_shell_v1_get_layer_surface(g_Shell, s.surface, output, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
                                                        "on-screen-display");
        zwlr_layer_surface_v1_add_listener(s.layer, &kLayerListener, &s);
        zwlr_layer_surface_v1_set_anchor(s.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
        zwlr_layer_surface_v1_set_exclusive_zone(s.layer, -1);
        zwlr_layer_surface_v1_set_keyboard_interactivity(s.layer, 0);
        s.output = output;
        s.placeW = -1;
    }
    int width = static_cast<int>(x1 - x0), height = static_cast<int>(y1 - y0);
    int left = static_cast<int>(x0 - mx), top = static_cast<int>(y0 - my);
    // Size and margin are sent only when they change; both take effect at the next commit. left
    // and top are offsets from the monitor's top-left corner.
    if (left != s.placeX || top != s.placeY || width != s.placeW || height != s.placeH) {
        zwlr_layer_surface_v1_set_size(s.layer, static_cast<uint32_t>(width), static_cast<uint32_t>(height));
        zwlr_layer_surface_v1_set_margin(s.layer, top, 0, 0, left);
        s.placeX = left, s.placeY = top, s.placeW = width, s.placeH = height;
    }
    // The first commit carries no buffer and asks for a configure, and the round trip waits for
    // it. If no configure arrives, the surface is torn down and the frame fails.
    if (!s.configured) {
        wl_surface_commit(s.surface);
        wl_display_roundtrip_queue(g_Display, g_Queue);
        if (!s.configured) {
            s.TearDown();
            return false;
        }
    }
    // One memfd holds both buffers. For example, 120 by 300 pixels gives 144000 bytes each and a
    // pool of 288000. The pool and fd are released once the buffers exist; the mapping stays until
    // DropBuffers.
    if (s.bufferW != width || s.bufferH != height) {
        s.DropBuffers();
        size_t one = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
        int fd = memfd_create("bwc-overlay", MFD_CLOEXEC);
        if (fd < 0) return false;
        if (ftruncate(fd, static_cast<off_t>(2 * one)) != 0) {
            close(fd);
            return false;
        }
        void* map = mmap(nullptr, 2 * one, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            close(fd);
            return false;
        }
        wl_shm_pool* pool = wl_shm_create_pool(g_Shm, fd, static_cast<int32_t>(2 * one));
        for (int i = 0; i < 2; ++i) {
            State::Buffer& b = s.buffers[i];
            b.buffer = wl_shm_pool_create_buffer(pool, static_cast<int32_t>(i * one), width, height, width * 4,
                                                 WL_SHM_FORMAT_ARGB8888);
            b.pixels = static_cast<uint8_t*>(map) + i * one;
            b.busy = false;
            wl_buffer_add_listener(b.buffer, &kBufferListener, &b);
        }
        wl_shm_pool_destroy(pool);
        close(fd);
        s.mapping = map;
        s.mappingLength = 2 * one;
        s.bufferW = width;
        s.bufferH = height;
    }
    State::Buffer* free = !s.buffers[0].busy ? &s.buffers[0] : !s.buffers[1].busy ? &s.buffers[1] : nullptr;
    if (!free) {
        ++g_Skipped;
        return true;  // the compositor still reads both: drop this frame rather than wait
    }
    // Image coordinates: the visible part, the new frame's ink in it, and what to copy into the free buffer
    // (everything it may hold that differs from the new frame).
    const long long fromX = x0 - x, fromY = y0 - y;
    const Box visible{fromX, fromY, fromX + width, fromY + height};
    const Box inked = ink ? Box{ink->x0, ink->y0, ink->x1, ink->y1}.Clip(visible) : visible;
    // When the buffer last held a frame with the same offset, only the union of its old ink and
    // the new ink can differ, since both are transparent elsewhere. For example, old {0,0,40,20}
    // and new {30,0,80,20} copy {0,0,80,20}. Any other case copies the whole visible part.
    const bool sameMapping = free->known && free->fromX == fromX && free->fromY == fromY;
    const Box copy = ink && sameMapping ? free->ink.Union(inked).Clip(visible) : visible;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    if (!copy.Empty()) {
        const size_t span = static_cast<size_t>(copy.x1 - copy.x0) * 4;
        for (long long r = copy.y0; r < copy.y1; ++r) {
            // Image row r is read through the caller's stride and written to buffer row r-fromY,
            // which is width*4 bytes long.
            const uint8_t* from = argb + r * static_cast<long long>(stride) + copy.x0 * 4;
            uint8_t* to =
                free->pixels + static_cast<size_t>(r - fromY) * rowBytes + static_cast<size_t>(copy.x0 - fromX) * 4;
            std::memcpy(to, from, span);
        }
    }
    free->known = true;
    free->fromX = fromX, free->fromY = fromY;
    free->ink = inked;
    wl_surface_attach(s.surface, free->buffer, 0, 0);
    const bool sameShown = s.shownKnown && s.shownFromX == fromX && s.shownFromY == fromY;
    // Damage follows the same rule, measured against the frame last committed and converted to
    // surface coordinates by subtracting the offset.
    const Box damage = ink && sameShown ? s.shownInk.Union(inked).Clip(visible) : visible;
    if (!damage.Empty()) {
        wl_surface_damage(s.surface, static_cast<int32_t>(damage.x0 - fromX), static_cast<int32_t>(damage.y0 - fromY),
                          static_cast<int32_t>(damage.x1 - damage.x0), static_cast<int32_t>(damage.y1 - damage.y0));
    }
    s.shownKnown = true;
    s.shownFromX = fromX, s.shownFromY = fromY;
    s.shownInk = inked;
    // The buffer is written again only after the compositor releases it.
    free->busy = true;
    wl_surface_commit(s.surface);
    // Only sends the requests; replies and releases are read at the next Show.
    wl_display_flush(g_Display);
    return true;
}

// Keeps s_ itself, so a later Show rebuilds the surface and buffers inside the same State.
void LayerOverlay::Hide() {
    if (!s_ || !s_->surface) return;
    s_->TearDown();
    wl_display_flush(g_Display);
}
