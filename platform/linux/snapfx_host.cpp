// The platform side of the snap visuals: glow strips in click-through popups (or layer-shell overlays), and
// the effect host whose 16 ms timer presents the newest frame the drawing threads finished (fx_renderer.h)
// and asks for the next. Three situations, decided at each call: X11 (popups at screen coordinates), Wayland
// with the layer shell (overlays at screen coordinates) and other Wayland compositors (popups transient for an
// owner window and placed relative to it). GTK thread only.
#include "platform/linux/snapfx_host.h"

#include <X11/Xlib.h>
#include <cairo-xlib.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <time.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/linux/fx_renderer.h"
#include "platform/linux/layer_overlay.h"
#include "platform/linux/os_snapfx.h"
#include "platform/linux/os_window.h"
#include "platform/linux/os_window_internal.h"

snapfx::Scene g_Fx;

namespace {

using snapfx::PixelBox;

// The scene's masks, made once, which the renderers copy; a renderer without helpers records its frames here too.
snapfx::CallList g_FxCalls;
// Declared after the scene and the list, so that at exit their drawing threads are joined before either goes. At
// the end of a scene the renderer is only told to stop and kept in g_FxRetired: its threads end and free their
// images on their own (waiting for that cost this thread 3 to 16 ms), and a later start destroys the ones whose
// drawing thread has ended, shutdown all of them. The next renderer starts only once the last one has released
// the scene, which it does as soon as its drawing thread sees the stop; until then the timer ticks without frames.
// Neither waits for a helper, even one in the middle of a part (see FxRenderer).
std::unique_ptr<FxRenderer> g_FxRenderer;
std::vector<std::unique_ptr<FxRenderer>> g_FxRetired;
// The scene is to be dropped as soon as it is this thread's again.
bool g_FxDropPending = false;

// True when no stopped renderer still holds the scene, which is then this thread's; joins those that ended.
bool SceneReleased() {
    std::erase_if(g_FxRetired, [](const std::unique_ptr<FxRenderer>& r) { return r->Ended(); });
    for (auto& r : g_FxRetired) {
        if (!r->Released()) return false;
    }
    if (g_FxDropPending) {
        g_Fx.Drop();
        g_FxDropPending = false;
    }
    return true;
}

constexpr int kFxSize = 1200;
// cairo refuses images longer than this; a strip is never painted beyond it.
constexpr int kMaxStrip = 32767;

enum class Situation { kX11, kLayer, kRelative };

Situation Current() {
    if (OnX11()) return Situation::kX11;
    if (LayerOverlayAvailable()) return Situation::kLayer;
    return Situation::kRelative;
}

struct GlowSlot {
    GtkWidget* window = nullptr;
    std::unique_ptr<LayerOverlay> overlay;
    cairo_surface_t* image = nullptr;
    int length = 0;
    bool vertical = false;
    uint32_t colour = 0;
    int x = 0, y = 0;
    long paints = 0;
};
GlowSlot g_Glow[2];

constexpr gint kFxPriority = 130;
constexpr gint64 kRaiseEveryUs = 200000;

// The effect frames. While g_FxRenderer exists, the scene's frame side and g_FxCalls are its drawing
// threads'; this thread feeds the scene's inputs only.
GtkWidget* g_FxWin = nullptr;
LayerOverlay g_FxLayer;
guint g_FxTimer = 0;
gint64 g_FxLastTick = 0;
int g_FxAtX = INT_MIN, g_FxAtY = INT_MIN;
gint64 g_FxRaisedAt = 0;
// A weak pointer: cleared by GObject when the owner window goes, so a late frame never reads a freed window.
GtkWidget* g_FxOwner = nullptr;
// Counts the approaches and clicks that reached the scene: an idle frame asked for before the latest of them
// does not end the run.
uint64_t g_FxInputSeq = 0;
PixelBox g_FxShownInk;  // where the frame on screen may have ink
FxTiles g_FxShownTiles;
bool g_FxSnapping = false;
bool g_FxClickStarted = false;  // a click started and the popup has not been raised for it yet

int g_TimerStarts = 0;
long g_Frames = 0, g_Ticks = 0, g_Raises = 0;
double g_LastRawDt = 0;
gint64 g_LastTickUs = 0;
long g_LastTickCpuUs = 0;
gint64 g_LastStartUs = 0, g_LastStopUs = 0;
long g_ImagesReplaced = 0;
long g_DrawnFrames = 0;  // by renderers already gone
double g_DrawnCpuMs = 0;
FxFrame g_LastFrame;
PixelBox g_LastDamage;
FxTiles g_LastDamageTiles;
long long g_LastDamageArea = 0;

void SetOwner(void* owner) {
    if (!owner || owner == g_FxOwner) return;
    if (g_FxOwner) g_object_remove_weak_pointer(G_OBJECT(g_FxOwner), reinterpret_cast<gpointer*>(&g_FxOwner));
    g_FxOwner = GTK_WIDGET(owner);
    g_object_add_weak_pointer(G_OBJECT(g_FxOwner), reinterpret_cast<gpointer*>(&g_FxOwner));
}

GtkWidget* MakePopup(int w, int h, GCallback draw, gpointer data) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_POPUP);
    gtk_window_set_type_hint(GTK_WINDOW(win), GDK_WINDOW_TYPE_HINT_TOOLTIP);
    gtk_widget_set_app_paintable(win, TRUE);
    GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(win));
    if (visual) gtk_widget_set_visual(win, visual);
    gtk_window_set_accept_focus(GTK_WINDOW(win), FALSE);
    gtk_window_resize(GTK_WINDOW(win), w, h);
    g_signal_connect(win, "draw", draw, data);
    gtk_widget_realize(win);
    // An empty input shape: every click passes through to what is below.
    cairo_region_t* none = cairo_region_create();
    gtk_widget_input_shape_combine_region(win, none);
    cairo_region_destroy(none);
    return win;
}

gboolean DrawGlow(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* slot = static_cast<GlowSlot*>(data);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    if (slot->image) {
        cairo_set_source_surface(cr, slot->image, 0, 0);
        cairo_paint(cr);
    }
    return TRUE;
}

// The part of the popup two frames may differ in: the tiles either may ink, within their ink boxes.
cairo_region_t* Changed(const FxTiles& tiles, const PixelBox& box) {
    cairo_region_t* region = cairo_region_create();
    tiles.ForEachRun([&](int x, int y, int w, int h) {
        cairo_rectangle_int_t r{x, y, w, h};
        cairo_region_union_rectangle(region, &r);
    });
    cairo_rectangle_int_t within{box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0};
    cairo_region_intersect_rectangle(region, &within);
    return region;
}

long long Area(const cairo_region_t* region) {
    long long area = 0;
    for (int i = 0; i < cairo_region_num_rectangles(region); ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, i, &r);
        area += static_cast<long long>(r.width) * r.height;
    }
    return area;
}

// The effect popup's upload buffers on X11, kept as long as the process runs: images in memory the X server
// shares where it can. Drawn from a plain image, cairo copies the ink into a shared segment of its own pool for
// each paint, and it unmaps that pool once idle, so the first paints of every later snap took 50 to 300 page
// faults (up to 22 ms on the GTK thread). Making them touches every page (2,800 page faults, 15 to 30 ms), so
// they are made once the process's first snap is over, while nothing plays; that snap is drawn from the image.
// A buffer is written again only once the X server has read it (the last request of its paint processed, as the
// events read since tell), never waited for: waiting cost a busy machine's paints 15 to 30 ms. A paint that
// finds none free is drawn from the image too.
struct FxUpload {
    cairo_surface_t* image = nullptr;
    unsigned long lastRequest = 0;  // the serial of the last request of the paint that read it
};
constexpr int kFxUploads = 2;
FxUpload g_FxUpload[kFxUploads];
bool g_FxUploadsAsked = false;
long g_FxUploadsBusy = 0;  // paints that found every buffer still being read

// Makes the upload buffers for the effect popup, where it is on an X display. Once.
gboolean MakeUploads(gpointer) {
    GdkWindow* window = g_FxWin ? gtk_widget_get_window(g_FxWin) : nullptr;
    if (!window || !GDK_IS_X11_WINDOW(window)) return G_SOURCE_REMOVE;
    for (FxUpload& u : g_FxUpload) {
        cairo_surface_t* made =
            gdk_window_create_similar_image_surface(window, CAIRO_FORMAT_ARGB32, kFxSize, kFxSize, 1);
        if (made && cairo_surface_status(made) == CAIRO_STATUS_SUCCESS && cairo_image_surface_get_data(made)) {
            u.image = made;
        } else if (made) {
            cairo_surface_destroy(made);
        }
    }
    return G_SOURCE_REMOVE;
}

// The end of a snap: the first one asks for the upload buffers, to be made once the loop is idle.
void AskForUploads() {
    if (g_FxUploadsAsked || !g_FxWin) return;
    g_FxUploadsAsked = true;
    g_idle_add(MakeUploads, nullptr);
}

// Asks the X server for an event back to this client (a client message to the popup, which GDK drops): reading
// it tells Xlib the server processed every request made before, where nothing else might arrive for a while
// during a smooth animation, and a round trip would wait for the server.
void SendReadReceipt(Display* dpy, GtkWidget* popup) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = gdk_x11_window_get_xid(gtk_widget_get_window(popup));
    static const Atom receipt = XInternAtom(dpy, "_BWC_READ_RECEIPT", False);
    ev.xclient.message_type = receipt;
    ev.xclient.format = 32;
    XSendEvent(dpy, ev.xclient.window, False, NoEventMask, &ev);
}

// A free upload buffer for a paint on `target`; null where the paint needs none (not an X surface), none was
// made or none is free.
FxUpload* FxUploadFor(cairo_surface_t* target) {
    if (cairo_surface_get_type(target) != CAIRO_SURFACE_TYPE_XLIB) return nullptr;
    const unsigned long processed = LastKnownRequestProcessed(cairo_xlib_surface_get_display(target));
    bool any = false;
    for (FxUpload& u : g_FxUpload) {
        if (!u.image) continue;
        any = true;
        // Serials wrap: the difference says which came first.
        if (static_cast<long>(processed - u.lastRequest) >= 0) return &u;
    }
    if (any) ++g_FxUploadsBusy;
    return nullptr;
}

// Copies the region's pixels of `image` into `upload` (both kFxSize square, ARGB32).
void CopyRegion(cairo_surface_t* image, cairo_surface_t* upload, const cairo_region_t* region) {
    cairo_surface_flush(image);
    // The X server is done with it (FxUploadFor), so cairo finds nothing to wait for.
    cairo_surface_flush(upload);
    const unsigned char* from = cairo_image_surface_get_data(image);
    unsigned char* to = cairo_image_surface_get_data(upload);
    const int fromStride = cairo_image_surface_get_stride(image);
    const int toStride = cairo_image_surface_get_stride(upload);
    for (int i = 0; i < cairo_region_num_rectangles(region); ++i) {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, i, &r);
        const int x0 = std::clamp(r.x, 0, kFxSize), x1 = std::clamp(r.x + r.width, 0, kFxSize);
        const int y0 = std::clamp(r.y, 0, kFxSize), y1 = std::clamp(r.y + r.height, 0, kFxSize);
        if (x1 <= x0) continue;
        for (int y = y0; y < y1; ++y) {
            std::memcpy(to + static_cast<size_t>(y) * toStride + static_cast<size_t>(x0) * 4,
                        from + static_cast<size_t>(y) * fromStride + static_cast<size_t>(x0) * 4,
                        static_cast<size_t>(x1 - x0) * 4);
        }
        cairo_surface_mark_dirty_rectangle(upload, x0, y0, x1 - x0, y1 - y0);
    }
}

// Only the presented frame's inked tiles are copied from the image: the rest of the queued region (the last
// frame's ink, or the whole window when it is shown) is filled transparent, which the X server does by itself,
// where copying the 1200 x 1200 image cost the GTK thread 4 to 40 ms.
gboolean DrawFx(GtkWidget* popup, cairo_t* cr, gpointer) {
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_surface_t* image = g_FxRenderer ? g_FxRenderer->PresentedImage() : nullptr;
    if (image && !g_FxShownInk.Empty()) {
        cairo_region_t* inked = Changed(g_FxShownTiles, g_FxShownInk);
        FxUpload* upload = FxUploadFor(cairo_get_target(cr));
        if (upload) CopyRegion(image, upload->image, inked);
        gdk_cairo_region(cr, inked);
        cairo_region_destroy(inked);
        cairo_set_source_surface(cr, upload ? upload->image : image, 0, 0);
        cairo_fill(cr);
        if (upload) {
            cairo_surface_flush(cairo_get_target(cr));
            Display* dpy = cairo_xlib_surface_get_display(cairo_get_target(cr));
            upload->lastRequest = NextRequest(dpy) - 1;
            SendReadReceipt(dpy, popup);
        }
    }
    return TRUE;
}

// Moves a popup. The GDK window is moved too: GTK keeps a hidden popup's new position only as a request, which
// a later resize of the same window can leave unapplied.
void Place(GtkWidget* popup, int x, int y) {
    gtk_window_move(GTK_WINDOW(popup), x, y);
    GdkWindow* gw = gtk_widget_get_window(popup);
    if (gw) gdk_window_move(gw, x, y);
}

void HideSlot(GlowSlot& slot) {
    if (slot.window) gtk_widget_hide(slot.window);
    if (slot.overlay) slot.overlay->Hide();
}

// Repaints the slot's image when its key differs; false (slot hidden) when cairo could not make the image.
bool Repaint(GlowSlot& slot, int length, bool vertical, uint32_t rgb, bool& changed) {
    changed = false;
    if (slot.image && slot.length == length && slot.vertical == vertical && slot.colour == rgb) return true;
    if (slot.image) cairo_surface_destroy(slot.image);
    slot.image = PaintGlow(length, vertical, rgb);
    slot.length = length;
    slot.vertical = vertical;
    slot.colour = rgb;
    ++slot.paints;
    changed = true;
    if (!slot.image) {
        HideSlot(slot);
        return false;
    }
    return true;
}

// Clips a strip along its length to the monitor under its middle, and never beyond what cairo can paint.
void ClipToMonitor(int& x, int& y, int& length, bool vertical) {
    GdkDisplay* display = gdk_display_get_default();
    if (display) {
        long long along = vertical ? y : x;
        long long mid = along + length / 2;
        int px = vertical ? x + 8 : static_cast<int>(std::clamp<long long>(mid, INT_MIN, INT_MAX));
        int py = vertical ? static_cast<int>(std::clamp<long long>(mid, INT_MIN, INT_MAX)) : y + 8;
        GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, px, py);
        if (monitor) {
            GdkRectangle r;
            gdk_monitor_get_geometry(monitor, &r);
            long long lo = vertical ? r.y : r.x;
            long long hi = lo + (vertical ? r.height : r.width);
            long long start = std::max(along, lo);
            long long end = std::min(along + length, hi);
            length = static_cast<int>(std::max(0LL, end - start));
            (vertical ? y : x) = static_cast<int>(start);
        }
    }
    length = std::min(length, kMaxStrip);
}

void ShowSlot(GlowSlot& slot, void* owner, int x, int y, int length, bool vertical, uint32_t rgb, Situation where) {
    ClipToMonitor(x, y, length, vertical);
    if (length < 1) {
        HideSlot(slot);
        return;
    }
    if (where == Situation::kLayer) {
        bool changed;
        if (!Repaint(slot, length, vertical, rgb, changed)) return;
        if (!slot.overlay) slot.overlay = std::make_unique<LayerOverlay>();
        slot.overlay->Show(x, y, cairo_image_surface_get_width(slot.image), cairo_image_surface_get_height(slot.image),
                           cairo_image_surface_get_data(slot.image), cairo_image_surface_get_stride(slot.image));
        return;
    }
    if (!slot.window) slot.window = MakePopup(16, 16, G_CALLBACK(DrawGlow), &slot);
    if (where == Situation::kRelative) {
        int fx, fy, fw, fh;
        if (!owner || !OsGetWindowFrame(owner, fx, fy, fw, fh)) {
            HideSlot(slot);
            return;
        }
        gtk_window_set_transient_for(GTK_WINDOW(slot.window), GTK_WINDOW(owner));
        PagePlace place = PageInFrame(owner, fw, fh);
        x = x - fx + place.marginX;
        y = y - fy + place.marginY;
        int& along = vertical ? y : x;
        if (along < 0) {
            length += along;
            along = 0;
        }
        if (length < 1) {
            HideSlot(slot);
            return;
        }
    }
    bool changed;
    if (!Repaint(slot, length, vertical, rgb, changed)) return;
    if (changed) {
        gtk_window_resize(GTK_WINDOW(slot.window), cairo_image_surface_get_width(slot.image),
                          cairo_image_surface_get_height(slot.image));
        gtk_widget_queue_draw(slot.window);
    }
    if (where == Situation::kX11) gtk_window_set_transient_for(GTK_WINDOW(slot.window), nullptr);
    Place(slot.window, x, y);
    slot.x = x;
    slot.y = y;
    gtk_widget_show(slot.window);
}

gboolean FxTick(gpointer);

// The popup or overlay shows the presented frame, placed at its origin. Only what may have changed is redrawn
// (outside the last and the new frame's ink, both are transparent). False when the overlay refused.
bool Present(const FxFrame& f, Situation where, int fx, int fy, int fw, int fh, gint64 now) {
    const PixelBox box = g_FxShownInk.Union(f.ink);
    g_LastDamageTiles = g_FxShownTiles | f.tiles;
    g_FxShownInk = f.ink;
    g_FxShownTiles = f.tiles;
    g_FxSnapping = f.snapping;
    g_FxClickStarted = g_FxClickStarted || f.clickStarted;
    ++g_Frames;
    g_LastFrame = f;
    if (where == Situation::kLayer) {
        OverlayBox ink{f.ink.x0, f.ink.y0, f.ink.x1, f.ink.y1};
        cairo_surface_t* image = g_FxRenderer->PresentedImage();
        g_LastDamage = box;
        g_LastDamageArea = box.Area();
        return g_FxLayer.Show(f.originX, f.originY, kFxSize, kFxSize, cairo_image_surface_get_data(image),
                              cairo_image_surface_get_stride(image), &ink);
    }
    if (!g_FxWin) g_FxWin = MakePopup(kFxSize, kFxSize, G_CALLBACK(DrawFx), nullptr);
    const bool shown = gtk_widget_get_visible(g_FxWin);
    if (f.originX != g_FxAtX || f.originY != g_FxAtY || !shown) {
        if (where == Situation::kX11) {
            gtk_window_set_transient_for(GTK_WINDOW(g_FxWin), nullptr);
            Place(g_FxWin, f.originX, f.originY);
        } else {
            PagePlace place = PageInFrame(g_FxOwner, fw, fh);
            gtk_window_set_transient_for(GTK_WINDOW(g_FxWin), GTK_WINDOW(g_FxOwner));
            Place(g_FxWin, f.originX - fx + place.marginX, f.originY - fy + place.marginY);
        }
        g_FxAtX = f.originX;
        g_FxAtY = f.originY;
    }
    if (!shown) {
        // Showing exposes the whole window.
        gtk_widget_show(g_FxWin);
        g_FxRaisedAt = now;
        g_LastDamage = {0, 0, kFxSize, kFxSize};
        g_LastDamageArea = g_LastDamage.Area();
        return true;
    }
    cairo_region_t* changed = Changed(g_LastDamageTiles, box);
    cairo_rectangle_int_t extents;
    cairo_region_get_extents(changed, &extents);
    g_LastDamage = cairo_region_is_empty(changed)
                       ? PixelBox{}
                       : PixelBox{extents.x, extents.y, extents.x + extents.width, extents.y + extents.height};
    g_LastDamageArea = Area(changed);
    if (!cairo_region_is_empty(changed)) gtk_widget_queue_draw_region(g_FxWin, changed);
    cairo_region_destroy(changed);
    return true;
}

// Ends the run of frames. With `drop` the drawing threads are joined at once, so that the scene is this
// thread's to drop.
gboolean StopFrames(bool drop) {
    const gint64 start = g_get_monotonic_time();
    if (g_FxRenderer) {
        g_ImagesReplaced += g_FxRenderer->Replaced();
        long frames = 0;
        double cpu = 0;
        g_FxRenderer->Totals(frames, cpu);
        g_DrawnFrames += frames;
        g_DrawnCpuMs += cpu;
        g_FxRenderer->Stop();
        g_FxRetired.push_back(std::move(g_FxRenderer));
    }
    if (drop) g_FxDropPending = true;
    if (g_FxWin) gtk_widget_hide(g_FxWin);
    AskForUploads();
    if (!OnX11() && LayerOverlayAvailable()) g_FxLayer.Hide();
    g_FxTimer = 0;
    g_FxAtX = g_FxAtY = INT_MIN;
    g_FxShownInk = {};
    g_FxShownTiles = {};
    g_FxSnapping = g_FxClickStarted = false;
    g_LastStopUs = g_get_monotonic_time() - start;
    return G_SOURCE_REMOVE;
}

// Starts the drawing threads once the scene is free, and asks for the first frame at once, so that it is ready
// at the next tick. Where the popup is placed relative to its owner, the canvas never starts left of or above
// the owner's frame. False while the last run's threads still hold the scene.
bool StartRenderer(gint64 now) {
    if (!SceneReleased()) return false;
    FxRenderOptions options;
    options.threads = FxRenderer::DefaultThreads();
    g_FxRenderer = std::make_unique<FxRenderer>(g_Fx, g_FxCalls, options, now);
    int fx = 0, fy = 0, fw = 0, fh = 0;
    bool relative = Current() == Situation::kRelative;
    if (!relative || (g_FxOwner && OsGetWindowFrame(g_FxOwner, fx, fy, fw, fh))) {
        g_FxRenderer->Request(now, g_FxInputSeq, relative, fx, fy);
    }
    return true;
}

void StartTimer() {
    if (g_FxTimer) return;
    const gint64 now = g_get_monotonic_time();
    g_FxLastTick = now;
    StartRenderer(now);
    // Priority 130: after GTK's redraw (120), so that a busy loop still paints the frames it presents, and
    // before default idle work (200).
    g_FxTimer = g_timeout_add_full(kFxPriority, 16, FxTick, nullptr, nullptr);
    ++g_TimerStarts;
    g_LastStartUs = g_get_monotonic_time() - now;
}

// Every 16 ms: present the newest finished frame and ask for the next. The drawing is the drawing threads';
// a frame not finished by now is not waited for.
gboolean Tick(gint64 now) {
    g_LastRawDt = static_cast<double>(now - g_FxLastTick) / 1000000.0;
    g_FxLastTick = now;
    ++g_Ticks;
    Situation where = Current();
    int fx = 0, fy = 0, fw = 0, fh = 0;
    if (where == Situation::kRelative && (!g_FxOwner || !OsGetWindowFrame(g_FxOwner, fx, fy, fw, fh))) {
        return StopFrames(true);
    }
    if (!g_FxRenderer && !StartRenderer(now)) return G_SOURCE_CONTINUE;
    const bool fresh = g_FxRenderer->TakeNewest();
    const FxFrame& f = g_FxRenderer->Presented();
    // Idle, and no input reached the scene since the frame was asked for: the effect is over.
    if (fresh && !f.busy && f.inputSeq == g_FxInputSeq) return StopFrames(false);
    g_FxRenderer->Request(now, g_FxInputSeq, where == Situation::kRelative, fx, fy);
    if (fresh && !Present(f, where, fx, fy, fw, fh, now)) return StopFrames(true);
    // On X11 the popup is raised once per click, and every 200 ms while snapping, so that it stays above
    // windows that were just moved or raised.
    if (where == Situation::kX11 && g_FxWin &&
        (g_FxClickStarted || (g_FxSnapping && now - g_FxRaisedAt > kRaiseEveryUs))) {
        GdkWindow* gw = gtk_widget_get_window(g_FxWin);
        if (gw && gtk_widget_get_visible(g_FxWin)) {
            gdk_window_raise(gw);
            g_FxRaisedAt = now;
            g_FxClickStarted = false;
            ++g_Raises;
        }
    }
    return G_SOURCE_CONTINUE;
}

double ThreadCpuUs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

gboolean FxTick(gpointer) {
    const gint64 now = g_get_monotonic_time();
    const double cpu = ThreadCpuUs();
    gboolean more = Tick(now);
    g_LastTickUs = g_get_monotonic_time() - now;
    g_LastTickCpuUs = static_cast<long>(ThreadCpuUs() - cpu);
    return more;
}

}  // namespace

cairo_surface_t* PaintGlow(int length, bool vertical, uint32_t rgb) {
    if (length < 1) return nullptr;
    int w = vertical ? 16 : length, h = vertical ? length : 16;
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS || !cairo_image_surface_get_data(image)) {
        cairo_surface_destroy(image);
        return nullptr;
    }
    cairo_surface_flush(image);
    unsigned char* data = cairo_image_surface_get_data(image);
    int stride = cairo_image_surface_get_stride(image);
    uint32_t R = (rgb >> 16) & 0xFF, G = (rgb >> 8) & 0xFF, B = rgb & 0xFF;
    bool light = 299 * R + 587 * G + 114 * B > 109999;
    double c = light ? 1.0 : 1.5;
    double a = light ? 0.6 : 0.8;
    uint32_t hr = light ? R : 255, hg = light ? G : 255, hb = light ? B : 255;
    int f = length > 115 ? 28 : length >= 8 ? length / 4 : 1;
    for (int i = 0; i < length; ++i) {
        int e = std::min(i, length - 1 - i);
        double u = 1;
        if (e < f) {
            double v = static_cast<double>(e) / f;
            u = (3 - 2 * v) * v * v;
        }
        for (int j = 0; j < 16; ++j) {
            double d = std::abs(j + 0.5 - 8);
            uint32_t alpha, r, g, b;
            if (d <= c) {
                alpha = static_cast<uint32_t>(0.95 * u * 255 + 0.5);
                r = R, g = G, b = B;
            } else {
                alpha = static_cast<uint32_t>(std::exp(-(d - 1) * (d - 1) / (2 * 3.2 * 3.2)) * a * u * 255 + 0.5);
                r = hr, g = hg, b = hb;
            }
            uint32_t pixel = alpha << 24 | (r * alpha / 255) << 16 | (g * alpha / 255) << 8 | (b * alpha / 255);
            int px = vertical ? j : i, py = vertical ? i : j;
            reinterpret_cast<uint32_t*>(data + static_cast<size_t>(py) * static_cast<size_t>(stride))[px] = pixel;
        }
    }
    cairo_surface_mark_dirty(image);
    return image;
}

void OsShowSnapGlow(void* owner, int count, const int* rects, const bool* vertical, uint32_t rgb) {
    Situation where = Current();
    rgb &= 0xFFFFFF;
    for (int i = 0; i < 2; ++i) {
        GlowSlot& slot = g_Glow[i];
        if (i >= count || !rects || !vertical) {
            HideSlot(slot);
            continue;
        }
        const int* r = rects + 4 * i;
        long long x, y, length;
        if (vertical[i]) {
            x = static_cast<long long>(r[0]) - 8, y = r[1], length = static_cast<long long>(r[3]) - r[1];
        } else {
            x = r[0], y = static_cast<long long>(r[1]) - 8, length = static_cast<long long>(r[2]) - r[0];
        }
        if (length < 1 || x < INT_MIN || y < INT_MIN) {
            HideSlot(slot);
            continue;
        }
        ShowSlot(slot, owner, static_cast<int>(x), static_cast<int>(y),
                 static_cast<int>(std::min<long long>(length, INT_MAX)), vertical[i], rgb, where);
    }
}

bool OsGlowRelativeToWindow() {
    return Current() == Situation::kRelative;
}

bool OsSnapFxAvailable() {
    if (!OnX11()) return true;
    GdkScreen* screen = gdk_screen_get_default();
    return screen && gdk_screen_is_composited(screen);
}

void OsSnapFxStyle(uint32_t rgb, bool light) {
    g_Fx.SetStyle(rgb, light);
}

void OsSnapFxApproach(void* owner, const snapfx::Guide& guide) {
    if (!g_Fx.Approach(guide) || !guide.valid) return;
    ++g_FxInputSeq;
    SetOwner(owner);
    StartTimer();
}

void OsSnapFxClick(void* owner, const snapfx::Guide& guide, double seconds) {
    g_Fx.Click(guide, seconds);
    ++g_FxInputSeq;
    SetOwner(owner);
    StartTimer();
}

void OsSnapFxStop() {
    if (g_FxTimer) {
        g_source_remove(g_FxTimer);
        StopFrames(false);
    }
    g_FxRetired.clear();
    SceneReleased();  // a pending drop
}

SnapFxProbe SnapFxProbeNow() {
    SnapFxProbe p;
    p.timerRunning = g_FxTimer != 0;
    if (g_FxTimer) {
        GSource* source = g_main_context_find_source_by_id(nullptr, g_FxTimer);
        p.timerPriority = source ? g_source_get_priority(source) : 0;
    }
    p.timerStarts = g_TimerStarts;
    p.frames = g_Frames;
    p.ticks = g_Ticks;
    p.raises = g_Raises;
    p.lastRawDt = g_LastRawDt;
    p.lastTickUs = g_LastTickUs;
    p.lastTickCpuUs = g_LastTickCpuUs;
    p.lastStartUs = g_LastStartUs;
    p.lastStopUs = g_LastStopUs;
    p.fxWindow = g_FxWin;
    p.fxImage = g_FxRenderer ? g_FxRenderer->PresentedImage() : nullptr;
    p.fxAtX = g_FxAtX;
    p.fxAtY = g_FxAtY;
    p.imagesReplaced = g_ImagesReplaced + (g_FxRenderer ? g_FxRenderer->Replaced() : 0);
    for (const FxUpload& u : g_FxUpload) p.uploadBuffers += u.image != nullptr;
    p.uploadsBusy = g_FxUploadsBusy;
    p.frame = g_LastFrame;
    p.framesDrawn = g_DrawnFrames;
    p.cpuMs = g_DrawnCpuMs;
    if (g_FxRenderer) {
        long frames = 0;
        double cpu = 0;
        g_FxRenderer->Totals(frames, cpu);
        p.framesDrawn += frames;
        p.cpuMs += cpu;
    }
    p.damage = g_LastDamage;
    p.damageTiles = g_LastDamageTiles;
    p.damageArea = g_LastDamageArea;
    for (int i = 0; i < 2; ++i) {
        const GlowSlot& s = g_Glow[i];
        p.slots[i].window = s.window;
        p.slots[i].shown = s.window ? gtk_widget_get_visible(s.window) : (s.overlay != nullptr);
        p.slots[i].x = s.x;
        p.slots[i].y = s.y;
        p.slots[i].w = s.image ? cairo_image_surface_get_width(s.image) : 0;
        p.slots[i].h = s.image ? cairo_image_surface_get_height(s.image) : 0;
        p.slots[i].paints = s.paints;
    }
    return p;
}
