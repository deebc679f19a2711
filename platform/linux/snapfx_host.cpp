// The platform side of the snap visuals: glow strips in click-through popups (or layer-shell overlays), and
// the effect host that drives the scene every 16 ms and puts its frames on screen. Three situations, decided
// at each call: X11 (popups at screen coordinates), Wayland with the layer shell (overlays at screen
// coordinates) and other Wayland compositors (popups transient for an owner window and placed relative to
// it). GTK thread only.
#include "platform/linux/snapfx_host.h"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>

#include "platform/linux/layer_overlay.h"
#include "platform/linux/os_snapfx.h"
#include "platform/linux/os_window.h"
#include "platform/linux/os_window_internal.h"

snapfx::Scene g_Fx;
CairoCanvas g_FxCanvas;

namespace {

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

cairo_surface_t* g_FxImage = nullptr;
cairo_t* g_FxCr = nullptr;
bool g_FxAttached = false;
GtkWidget* g_FxWin = nullptr;
LayerOverlay g_FxLayer;
guint g_FxTimer = 0;
gint64 g_FxLast = 0;
int g_FxAtX = INT_MIN, g_FxAtY = INT_MIN;
gint64 g_FxRaisedAt = 0;
// A weak pointer: cleared by GObject when the owner window goes, so a late frame never reads a freed window.
GtkWidget* g_FxOwner = nullptr;

int g_TimerStarts = 0;
long g_Frames = 0;
double g_LastRawDt = 0;
long g_ContextRebuilds = 0;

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

gboolean DrawFx(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    if (g_FxImage) {
        cairo_set_source_surface(cr, g_FxImage, 0, 0);
    } else {
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
    }
    cairo_paint(cr);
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

void StartTimer() {
    if (g_FxTimer) return;
    g_FxLast = g_get_monotonic_time();
    g_FxTimer = g_timeout_add_full(130, 16, FxTick, nullptr, nullptr);
    ++g_TimerStarts;
}

gboolean StopTimer() {
    if (g_FxWin) gtk_widget_hide(g_FxWin);
    if (!OnX11() && LayerOverlayAvailable()) g_FxLayer.Hide();
    g_FxTimer = 0;
    g_FxAtX = g_FxAtY = INT_MIN;
    return G_SOURCE_REMOVE;
}

int Origin(float centre) {
    long long v = std::llround(static_cast<double>(centre)) - kFxSize / 2;
    return static_cast<int>(std::clamp<long long>(v, INT_MIN / 2, INT_MAX / 2));
}

gboolean FxTick(gpointer) {
    g_Fx.Update();
    if (!g_Fx.Busy()) return StopTimer();
    gint64 now = g_get_monotonic_time();
    // Real division: as integers the step would be 0 and the scene would never advance nor fall idle.
    double raw = static_cast<double>(now - g_FxLast) / 1000000.0;
    double dt = std::min(raw, 0.033);
    g_FxLast = now;
    g_LastRawDt = raw;
    float cx, cy;
    g_Fx.Center(cx, cy);
    int ox = Origin(cx), oy = Origin(cy);
    Situation where = Current();
    int fx = 0, fy = 0, fw = 0, fh = 0;
    if (where == Situation::kRelative) {
        if (!g_FxOwner || !OsGetWindowFrame(g_FxOwner, fx, fy, fw, fh)) {
            g_Fx.Drop();
            return StopTimer();
        }
        ox = std::max(ox, fx);
        oy = std::max(oy, fy);
    }
    bool popup = where != Situation::kLayer;
    if (popup && !g_FxWin) g_FxWin = MakePopup(kFxSize, kFxSize, G_CALLBACK(DrawFx), nullptr);
    if (!g_FxImage) g_FxImage = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kFxSize, kFxSize);
    if (!g_FxAttached) {
        g_FxCr = cairo_create(g_FxImage);
        g_FxCanvas.SetContext(g_FxCr);
        g_Fx.Attach(g_FxCanvas);
        g_FxAttached = true;
    }
    if (popup && (ox != g_FxAtX || oy != g_FxAtY || !gtk_widget_get_visible(g_FxWin))) {
        if (where == Situation::kX11) {
            gtk_window_set_transient_for(GTK_WINDOW(g_FxWin), nullptr);
            Place(g_FxWin, ox, oy);
        } else {
            PagePlace place = PageInFrame(g_FxOwner, fw, fh);
            gtk_window_set_transient_for(GTK_WINDOW(g_FxWin), GTK_WINDOW(g_FxOwner));
            Place(g_FxWin, ox - fx + place.marginX, oy - fy + place.marginY);
        }
        g_FxAtX = ox;
        g_FxAtY = oy;
        if (!gtk_widget_get_visible(g_FxWin)) {
            gtk_widget_show(g_FxWin);
            g_FxRaisedAt = now;
        }
    }
    bool clickStarted = g_Fx.TakeClickStarted();
    if (where == Situation::kX11 && (clickStarted || (g_Fx.Snapping() && now - g_FxRaisedAt > 200000))) {
        GdkWindow* gw = gtk_widget_get_window(g_FxWin);
        if (gw) gdk_window_raise(gw);
        g_FxRaisedAt = now;
    }
    cairo_save(g_FxCr);
    cairo_set_operator(g_FxCr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(g_FxCr);
    cairo_restore(g_FxCr);
    g_Fx.Tick(static_cast<float>(dt), g_FxCanvas, static_cast<float>(ox), static_cast<float>(oy));
    // A context in error draws nothing ever again (save/restore do not clear it): start a fresh one.
    if (cairo_status(g_FxCr) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(g_FxCr);
        g_FxCr = cairo_create(g_FxImage);
        g_FxCanvas.SetContext(g_FxCr);
        ++g_ContextRebuilds;
    }
    cairo_surface_flush(g_FxImage);
    ++g_Frames;
    if (popup) {
        gtk_widget_queue_draw(g_FxWin);
        return G_SOURCE_CONTINUE;
    }
    if (g_FxLayer.Show(ox, oy, kFxSize, kFxSize, cairo_image_surface_get_data(g_FxImage),
                       cairo_image_surface_get_stride(g_FxImage))) {
        return G_SOURCE_CONTINUE;
    }
    g_Fx.Drop();
    return StopTimer();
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
    SetOwner(owner);
    StartTimer();
}

void OsSnapFxClick(void* owner, const snapfx::Guide& guide, double seconds) {
    g_Fx.Click(guide, seconds);
    SetOwner(owner);
    StartTimer();
}

SnapFxProbe SnapFxProbeNow() {
    SnapFxProbe p;
    p.timerRunning = g_FxTimer != 0;
    p.timerStarts = g_TimerStarts;
    p.frames = g_Frames;
    p.lastRawDt = g_LastRawDt;
    p.fxWindow = g_FxWin;
    p.fxImage = g_FxImage;
    p.fxAtX = g_FxAtX;
    p.fxAtY = g_FxAtY;
    p.contextRebuilds = g_ContextRebuilds;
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
