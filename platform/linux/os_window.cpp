// Where the program's windows are and how they move: frames, page rectangles, clamped resizes, keep-above,
// saved placement, showing and hiding. On X11 GTK may place its own windows; elsewhere only the compositor can,
// so the work goes to the desktop back end after the map and is retried on timers until the back end reports
// the wanted state. GTK thread only.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <cstdint>
#include <utility>

#include "platform/linux/linux_lifecycle.h"
#include "platform/linux/linux_pointer.h"
#include "platform/linux/os_window_internal.h"

bool g_ShellAbove = false;

namespace {

// The off-screen window a hidden window's content draws in (OsDrawWhileHidden), kept on the window.
constexpr char kOffscreenKey[] = "bwc-offscreen";

bool g_ForceShellPath = false;

constexpr guint kAfterMapMs = 50;
constexpr guint kRetryMs = 100;
constexpr int kMoveCountdown = 20;
constexpr int kResizeTries = 30;

GtkWindow* Win(void* window) { return GTK_WINDOW(window); }

// ---- work deferred until the map ----

// The window is held weakly: a window destroyed before the function runs simply drops it.
struct MappedRun {
    GWeakRef window;
    std::function<void()> fn;
    bool waitingForMap = true;
};

void FreeRun(MappedRun* run) {
    g_weak_ref_clear(&run->window);
    delete run;
}

gboolean FireRun(gpointer data) {
    auto* run = static_cast<MappedRun*>(data);
    if (GObject* alive = static_cast<GObject*>(g_weak_ref_get(&run->window))) {
        run->fn();
        g_object_unref(alive);
    }
    FreeRun(run);
    return G_SOURCE_REMOVE;
}

gboolean OnMapForRun(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* run = static_cast<MappedRun*>(data);
    run->waitingForMap = false;
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(OnMapForRun), run);
    g_timeout_add(kAfterMapMs, FireRun, run);
    return FALSE;  // let the map event go on to everyone else
}

// The map handler's closure goes away either because it fired (the timer now owns the run) or because the
// window was destroyed unmapped (nobody owns it any more).
void OnMapClosureGone(gpointer data, GClosure*) {
    auto* run = static_cast<MappedRun*>(data);
    if (run->waitingForMap) FreeRun(run);
}

// ---- frame extents ----

struct Extents {
    int left = 0, right = 0, top = 0, bottom = 0;
};

// An extents property (left, right, top, bottom). It is written in device pixels while every GDK position and
// size is in logical pixels, so it is divided by the window's scale before anyone mixes the two.
Extents CardinalExtents(GtkWindow* window, const char* property) {
    Extents e;
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdkWindow || !OnX11() || !GDK_IS_X11_WINDOW(gdkWindow)) return e;
    Display* display = GDK_WINDOW_XDISPLAY(gdkWindow);
    Atom atom = gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(gdkWindow), property);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    gdk_x11_display_error_trap_push(gdk_window_get_display(gdkWindow));
    int status = XGetWindowProperty(display, GDK_WINDOW_XID(gdkWindow), atom, 0, 4, False, XA_CARDINAL, &type,
                                    &format, &items, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(gdkWindow));
    if (status == Success && data && format == 32 && items == 4) {
        // Format-32 property data arrives as an array of long.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        long scale = std::max(1, gdk_window_get_scale_factor(gdkWindow));
        e.left = static_cast<int>(static_cast<long>(values[0]) / scale);
        e.right = static_cast<int>(static_cast<long>(values[1]) / scale);
        e.top = static_cast<int>(static_cast<long>(values[2]) / scale);
        e.bottom = static_cast<int>(static_cast<long>(values[3]) / scale);
    }
    if (data) XFree(data);
    return e;
}

// The client-side shadow around the visible frame.
Extents FrameExtents(GtkWindow* window) { return CardinalExtents(window, "_GTK_FRAME_EXTENTS"); }

// The title bar and borders a window manager draws around the window (none for a window that draws its own).
Extents DecorationExtents(GtkWindow* window) { return CardinalExtents(window, "_NET_FRAME_EXTENTS"); }

WebKitWebView* WebViewChild(GtkWindow* window) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
    return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

// ---- back-end movers and resizers ----

struct Mover {
    GWeakRef window;
    int x = 0, y = 0;
    int countdown = kMoveCountdown;
};

gboolean MoverTick(gpointer data) {
    auto* mover = static_cast<Mover*>(data);
    GObject* alive = static_cast<GObject*>(g_weak_ref_get(&mover->window));
    bool again = false;
    if (alive) {
        int fx = 0, fy = 0, fw = 0, fh = 0;
        bool there = LinuxShellGetFrame(fx, fy, fw, fh) && fx == mover->x && fy == mover->y;
        if (!there && --mover->countdown > 0) {
            LinuxShellMoveFrame(mover->x, mover->y);
            again = true;
        }
        g_object_unref(alive);
    }
    if (again) return G_SOURCE_CONTINUE;
    g_weak_ref_clear(&mover->window);
    delete mover;
    return G_SOURCE_REMOVE;
}

struct Resizer {
    GtkWindow* window = nullptr;  // a reference is held until the pass is over
    int w = 0, h = 0;
    int tries = kResizeTries;
    int keptTop = INT_MIN;
};

gboolean ResizerTick(gpointer data) {
    auto* r = static_cast<Resizer*>(data);
    bool again = false;
    if (!gtk_widget_get_mapped(GTK_WIDGET(r->window))) {
        again = --r->tries > 0;
    } else {
        WindowRect frame;
        if (LinuxShellGetFrame(frame.x, frame.y, frame.w, frame.h)) {
            if ((frame.w != r->w || frame.h != r->h) && LinuxShellResizeFrame(r->w, r->h)) {
                frame.w = r->w;
                frame.h = r->h;
            }
            int nx = 0, ny = 0;
            ClampFrameToArea(WorkAreaFor(r->window), frame, r->keptTop, nx, ny);
            if (nx != frame.x || ny != frame.y) LinuxShellMoveFrame(nx, ny);
        }
    }
    if (again) return G_SOURCE_CONTINUE;
    g_object_unref(r->window);
    delete r;
    return G_SOURCE_REMOVE;
}

}  // namespace

// ---- shared helpers ----

bool OnX11() {
    if (g_ForceShellPath) return false;
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display);
}

void LinuxWindowUseShellPath(bool on) { g_ForceShellPath = on; }

WindowRect WorkAreaFor(void* window) {
    GdkDisplay* display = gdk_display_get_default();
    GdkMonitor* monitor = nullptr;
    if (display) {
        GdkWindow* gdkWindow = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
        if (gdkWindow) monitor = gdk_display_get_monitor_at_window(display, gdkWindow);
        if (!monitor) monitor = gdk_display_get_primary_monitor(display);
        if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    }
    if (!monitor) return {0, 0, 1920, 1080};
    GdkRectangle area{};
    gdk_monitor_get_workarea(monitor, &area);
    return {area.x, area.y, area.width, area.height};
}

PagePlace PageInFrame(void* window, int frameWidth, int frameHeight) {
    WebKitWebView* view = WebViewChild(Win(window));
    WindowRect a;
    if (view) {
        GtkAllocation alloc{};
        gtk_widget_get_allocation(GTK_WIDGET(view), &alloc);
        a = {alloc.x, alloc.y, alloc.width, alloc.height};
    }
    return PlacePageInFrame(view != nullptr, a, frameWidth, frameHeight);
}

void RunWhenMapped(void* window, std::function<void()> fn) {
    auto* run = new MappedRun;
    g_weak_ref_init(&run->window, window);
    run->fn = std::move(fn);
    if (gtk_widget_get_mapped(GTK_WIDGET(window))) {
        run->waitingForMap = false;
        g_timeout_add(kAfterMapMs, FireRun, run);
        return;
    }
    g_signal_connect_data(window, "map-event", G_CALLBACK(OnMapForRun), run, OnMapClosureGone, GConnectFlags(0));
}

void PrepareWindowWhenMapped(void* window, bool centre) {
    if (OnX11() || !window) return;
    if (g_object_get_data(G_OBJECT(window), "bwc-prepared")) return;
    g_object_set_data(G_OBJECT(window), "bwc-prepared", GINT_TO_POINTER(1));
    RunWhenMapped(window, [window, centre] {
        int w = 0, h = 0;
        gtk_window_get_size(Win(window), &w, &h);
        int x = INT_MIN, y = INT_MIN;
        if (centre) {
            WindowRect wa = WorkAreaFor(window);
            x = wa.x + CentreOffset(wa.w, w);
            y = wa.y + CentreOffset(wa.h, h);
        }
        LinuxShellPrepareWindow(w, h, x, y);
    });
}

void MoveFrameWhenMapped(void* window, int x, int y) {
    RunWhenMapped(window, [window, x, y] {
        auto* mover = new Mover;
        g_weak_ref_init(&mover->window, window);
        mover->x = x;
        mover->y = y;
        g_timeout_add(kRetryMs, MoverTick, mover);
    });
}

// ---- the operations ----

bool OsGetWindowFrame(void* window, int& x, int& y, int& w, int& h) {
    if (!window || !gtk_widget_get_realized(GTK_WIDGET(window))) return false;
    if (OnX11()) {
        GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
        if (!gdkWindow) return false;
        Extents e = FrameExtents(Win(window));
        // NOTE: the root origin is the corner of the window manager's frame, so the size includes the title bar
        // and borders it draws; without them a panel snapped to a decorated main window's right edge covered its
        // border, and one snapped below it covered its bottom.
        Extents d = DecorationExtents(Win(window));
        int rx = 0, ry = 0;
        gdk_window_get_root_origin(gdkWindow, &rx, &ry);
        x = rx + e.left;
        y = ry + e.top;
        w = gdk_window_get_width(gdkWindow) + d.left + d.right - e.left - e.right;
        h = gdk_window_get_height(gdkWindow) + d.top + d.bottom - e.top - e.bottom;
        return w > 0 && h > 0;
    }
    return LinuxShellGetFrame(x, y, w, h) && w > 0 && h > 0;
}

bool OsGetPageFrame(void* window, int& x, int& y, int& w, int& h) {
    if (!window) return false;
    WebKitWebView* view = WebViewChild(Win(window));
    if (!view) return false;
    if (OnX11()) {
        GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
        if (!gdkWindow) return false;
        GtkAllocation alloc{};
        gtk_widget_get_allocation(GTK_WIDGET(view), &alloc);
        // The window's own origin: below a title bar the window manager draws, not at the frame's corner.
        int rx = 0, ry = 0;
        gdk_window_get_origin(gdkWindow, &rx, &ry);
        x = rx + alloc.x;
        y = ry + alloc.y;
        w = alloc.width;
        h = alloc.height;
    } else {
        int fx = 0, fy = 0, fw = 0, fh = 0;
        if (!LinuxShellGetFrame(fx, fy, fw, fh)) return false;
        PagePlace place = PageInFrame(window, fw, fh);
        x = fx + place.rect.x;
        y = fy + place.rect.y;
        w = place.rect.w;
        h = place.rect.h;
    }
    return w > 0 && h > 0;
}

void OsMoveWindowFrame(void* window, int x, int y) {
    if (!window) return;
    if (!OnX11()) {
        LinuxShellMoveFrame(x, y);
        return;
    }
    Extents e = FrameExtents(Win(window));
    if (GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window))) {
        gdk_window_move(gdkWindow, x - e.left, y - e.top);
    } else {
        gtk_window_move(Win(window), x - e.left, y - e.top);
    }
}

void OsResizeWindowClamped(void* window, int w, int h, bool keepTop) {
    if (!window) return;
    WindowRect wa = WorkAreaFor(window);
    w = std::min(w, wa.w);
    h = std::min(h, wa.h);
    // Content drawing off-screen draws at the size the window will show with.
    if (auto* offscreen = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), kOffscreenKey))) {
        gtk_window_resize(GTK_WINDOW(offscreen), w, h);
    }
    if (OnX11()) {
        int x = 0, y = 0;
        gtk_window_get_position(Win(window), &x, &y);
        X11ResizePlan plan = PlanX11Resize(wa, y, w, h, keepTop);
        gtk_window_resize(Win(window), plan.w, plan.h);
        if (plan.move) gtk_window_move(Win(window), x, plan.y);
        return;
    }
    int keptTop = INT_MIN;
    int fx = 0, fy = 0, fw = 0, fh = 0;
    if (keepTop && gtk_widget_get_mapped(GTK_WIDGET(window)) && LinuxShellGetFrame(fx, fy, fw, fh)) {
        keptTop = ShellKeptTop(wa, fy, h);
    }
    gtk_window_resize(Win(window), w, h);
    auto* r = new Resizer;
    r->window = Win(window);
    g_object_ref(r->window);
    r->w = w;
    r->h = h;
    r->keptTop = keptTop;
    g_timeout_add(kRetryMs, ResizerTick, r);
}

void OsSetAlwaysOnTop(void* window, bool on) {
    if (!window) return;
    gtk_window_set_keep_above(Win(window), on);
    if (OnX11()) return;
    g_ShellAbove = on;
    RunWhenMapped(window, [on] { LinuxShellSetAbove(on); });
}

void OsGetWindowPlacement(void* window, int& x, int& y, int& w, int& h, bool& maximized) {
    x = y = w = h = 0;
    maximized = false;
    if (!window || window == g_DestroyedMainWindow) return;
    GtkWindow* win = Win(window);
    bool gtkMaximized = gtk_window_is_maximized(win);
    if (OnX11()) {
        gtk_window_get_position(win, &x, &y);
        maximized = gtkMaximized;
    } else {
        int fx = 0, fy = 0, fw = 0, fh = 0;
        if (LinuxShellGetFrame(fx, fy, fw, fh)) x = fx, y = fy;
        bool shellMaximized = false;
        maximized = LinuxShellIsMaximized(shellMaximized) ? shellMaximized : gtkMaximized;
    }
    gtk_window_get_size(win, &w, &h);
}

void OsRestoreWindowPlacement(void* window, int x, int y, int w, int h, bool maximized) {
    if (!window) return;
    GtkWindow* win = Win(window);
    if (w > 0 && h > 0) gtk_window_resize(win, w, h);
    bool onSomeMonitor = false;
    if (GdkDisplay* display = gdk_display_get_default()) {
        int count = gdk_display_get_n_monitors(display);
        for (int i = 0; i < count && !onSomeMonitor; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            if (!monitor) continue;
            GdkRectangle area{};
            gdk_monitor_get_workarea(monitor, &area);
            onSomeMonitor = PointInArea({area.x, area.y, area.width, area.height}, x, y);
        }
    }
    if (onSomeMonitor) {
        if (OnX11()) {
            gtk_window_move(win, x, y);
        } else {
            MoveFrameWhenMapped(window, x, y);
        }
    }
    if (maximized) gtk_window_maximize(win);
}

void OsGetWindowContentSize(void* window, int& w, int& h, bool& maximized) {
    if (!window) return;
    gtk_window_get_size(Win(window), &w, &h);
    maximized = gtk_window_is_maximized(Win(window));
}

void OsMiniaturize(void* window) {
    if (window) gtk_window_iconify(Win(window));
}

void OsBringToFront(void* window) {
    if (!window) return;
    LinuxPointerInit();
    gtk_widget_show_all(GTK_WIDGET(window));
    gtk_window_present(Win(window));
    PrepareWindowWhenMapped(window, true);
}

namespace {

void MoveChild(GtkWidget* from, GtkWidget* to) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(from));
    if (!child) return;
    g_object_ref(child);
    gtk_container_remove(GTK_CONTAINER(from), child);
    gtk_container_add(GTK_CONTAINER(to), child);
    g_object_unref(child);
}

void DestroyOffscreen(gpointer offscreen) { gtk_widget_destroy(GTK_WIDGET(offscreen)); }

// Moves content that draws off-screen back into its window; the off-screen window goes.
void TakeBackFromOffscreen(GtkWindow* window) {
    auto* offscreen = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), kOffscreenKey));
    if (!offscreen) return;
    MoveChild(offscreen, GTK_WIDGET(window));
    g_object_set_data(G_OBJECT(window), kOffscreenKey, nullptr);
}

}  // namespace

void OsDrawWhileHidden(void* window) {
    if (!window) return;
    GtkWindow* win = Win(window);
    if (gtk_widget_get_visible(GTK_WIDGET(win)) || g_object_get_data(G_OBJECT(win), kOffscreenKey) ||
        !gtk_bin_get_child(GTK_BIN(win))) {
        return;
    }
    int w = 0, h = 0;
    gtk_window_get_size(win, &w, &h);
    GtkWidget* offscreen = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(offscreen), w, h);
    MoveChild(GTK_WIDGET(win), offscreen);
    // All of it, as showing the window would: content never shown would draw nothing there.
    gtk_widget_show_all(offscreen);
    // Made now rather than when it is shown, which then costs only the map.
    gtk_widget_realize(GTK_WIDGET(win));
    // Goes with the window (a window destroyed while its content draws off-screen takes that content along).
    g_object_set_data_full(G_OBJECT(win), kOffscreenKey, offscreen, DestroyOffscreen);
}

namespace {

// Set on an off-screen window once it has drawn more than a background; it never goes back to blank.
constexpr char kDrawnKey[] = "bwc-offscreen-drawn";
// Every kSampleStep-th pixel of every kSampleStep-th row is looked at.
constexpr int kSampleStep = 4;

// One colour over 97 % of the painted pixels of a 32-bit image (pixels left fully transparent, such as a frame's
// shadow, are not painted): nothing drawn but a background. A colour that covers 97 % is the majority, so one
// pass finds the only candidate (a majority vote) and a second counts it.
bool OneColour(cairo_surface_t* image) {
    const cairo_format_t format = cairo_image_surface_get_format(image);
    const int w = cairo_image_surface_get_width(image), h = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    if ((format != CAIRO_FORMAT_ARGB32 && format != CAIRO_FORMAT_RGB24) || !data || w <= 0 || h <= 0) return true;
    const bool alpha = format == CAIRO_FORMAT_ARGB32;
    const auto forEachPainted = [&](auto&& take) {
        for (int y = 0; y < h; ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
            for (int x = 0; x < w; ++x) {
                if (alpha && (row[x] >> 24) == 0) continue;
                take(alpha ? row[x] : row[x] & 0x00FFFFFFu);
            }
        }
    };
    uint32_t candidate = 0;
    int64_t lead = 0;
    forEachPainted([&](uint32_t colour) {
        if (lead == 0) candidate = colour;
        lead += colour == candidate ? 1 : -1;
    });
    int64_t same = 0, painted = 0;
    forEachPainted([&](uint32_t colour) {
        same += colour == candidate;
        ++painted;
    });
    return same * 100 >= painted * 97;
}

}  // namespace

void OsWatchPageLoaded(void* window, std::function<void()> loaded) {
    GtkWidget* view = window && GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
    if (!view || !loaded || g_signal_lookup("load-changed", G_OBJECT_TYPE(view)) == 0) return;
    using Loaded = std::function<void()>;
    g_signal_connect_data(
        view, "load-changed", G_CALLBACK(+[](GtkWidget*, int event, gpointer data) {
            // WebKitLoadEvent: started, redirected, committed, finished (3), in the toolkit's own numbering; the
            // signal is looked up by name so the platform layer needs no web view headers.
            if (event == 3) (*static_cast<Loaded*>(data))();
        }),
        new Loaded(std::move(loaded)), +[](gpointer data, GClosure*) { delete static_cast<Loaded*>(data); },
        GConnectFlags{});
}

bool OsHiddenContentDrawn(void* window) {
    if (!window) return true;
    auto* offscreen = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), kOffscreenKey));
    if (!offscreen || g_object_get_data(G_OBJECT(offscreen), kDrawnKey)) return true;
    cairo_surface_t* surface = gtk_offscreen_window_get_surface(GTK_OFFSCREEN_WINDOW(offscreen));
    GdkWindow* gdkWindow = gtk_widget_get_window(offscreen);
    if (!surface || !gdkWindow) return false;
    const int w = gdk_window_get_width(gdkWindow) / kSampleStep, h = gdk_window_get_height(gdkWindow) / kSampleStep;
    if (w <= 0 || h <= 0) return false;
    // Sampled where the surface lives (on X11 the server scales it), so only the samples travel: reading the
    // whole surface took about 10 ms of this thread at each look.
    cairo_surface_t* samples = cairo_surface_create_similar(surface, CAIRO_CONTENT_COLOR_ALPHA, w, h);
    cairo_t* cr = cairo_create(samples);
    cairo_scale(cr, 1.0 / kSampleStep, 1.0 / kSampleStep);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_t* image = cairo_surface_map_to_image(samples, nullptr);
    const bool drawn = cairo_surface_status(image) == CAIRO_STATUS_SUCCESS && !OneColour(image);
    cairo_surface_unmap_image(samples, image);
    cairo_surface_destroy(samples);
    if (drawn) g_object_set_data(G_OBJECT(offscreen), kDrawnKey, GINT_TO_POINTER(1));
    return drawn;
}

void OsShowWindowInactive(void* window) {
    if (!window) return;
    TakeBackFromOffscreen(Win(window));
    gtk_window_set_focus_on_map(Win(window), FALSE);
    gtk_widget_show_all(GTK_WIDGET(window));
    if (GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window))) gdk_window_raise(gdkWindow);
    if (!OnX11()) RunWhenMapped(window, [] { LinuxShellSetNoBorder(); });
}

void OsHideWindow(void* window) {
    if (window) gtk_widget_hide(GTK_WIDGET(window));
}

bool OsWindowVisible(void* window) {
    if (!window || !gtk_widget_get_visible(GTK_WIDGET(window))) return false;
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    return !gdkWindow || (gdk_window_get_state(gdkWindow) & GDK_WINDOW_STATE_ICONIFIED) == 0;
}

int OsWindowNumberAt(double x, double y) { return LinuxWindowPidAt(x, y); }

namespace {

// The callback of one frame watch, kept on the window so it goes with it.
constexpr char kFrameWatchKey[] = "bwc-frame-watch";

gboolean OnFrameEvent(GtkWidget* widget, GdkEvent*, gpointer) {
    // A window on its way out is unmapped as it is destroyed: its frame is gone, and an X request about it would
    // be an X error, which GDK answers by ending the process.
    if (gtk_widget_in_destruction(widget) || !gtk_widget_get_realized(widget)) return FALSE;
    auto* callback = static_cast<std::function<void()>*>(g_object_get_data(G_OBJECT(widget), kFrameWatchKey));
    if (!callback || !*callback) return FALSE;
    GdkDisplay* display = gtk_widget_get_display(widget);
    const bool x11 = display && GDK_IS_X11_DISPLAY(display);
    if (x11) gdk_x11_display_error_trap_push(display);
    (*callback)();
    if (x11) gdk_x11_display_error_trap_pop_ignored(display);
    return FALSE;  // the window's other handlers still see the event
}

}  // namespace

void OsWatchFrameChanges(void* window, std::function<void()> callback) {
    if (!window) return;
    const bool connected = g_object_get_data(G_OBJECT(window), kFrameWatchKey) != nullptr;
    g_object_set_data_full(G_OBJECT(window), kFrameWatchKey, new std::function<void()>(std::move(callback)),
                           +[](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    if (connected) return;
    for (const char* signal : {"configure-event", "map-event", "unmap-event", "window-state-event"}) {
        g_signal_connect(window, signal, G_CALLBACK(OnFrameEvent), nullptr);
    }
}

namespace {

// A yes-or-no state of the process's windows that GTK learns from their events (the keyboard focus, the pointer
// inside one), looked at once GTK has taken an event in and told to the callback when it changes. GTK thread only.
struct WindowStateWatch {
    bool (*look)();
    std::function<void(bool)> changed;
    bool known = false;
    bool value = false;
    bool pending = false;
    bool hooked = false;
};

bool AnyWindowActive() {
    bool active = false;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l && !active; l = l->next) {
        GtkWindow* w = GTK_WINDOW(l->data);
        active = gtk_widget_get_mapped(GTK_WIDGET(w)) && gtk_window_is_active(w);
    }
    g_list_free(tops);
    return active;
}

// GDK keeps, per pointer, the window of ours it is over from the crossing reports (on Wayland the compositor's
// enter and leave; no request is made there): menus, tooltips and choosers included.
bool PointerOverAnyWindow() {
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return false;
    GdkWindow* at = gdk_device_get_window_at_position(pointer, nullptr, nullptr);
    return at != nullptr && gdk_window_is_viewable(at);
}

WindowStateWatch g_Focus{AnyWindowActive, nullptr};
WindowStateWatch g_Pointer{PointerOverAnyWindow, nullptr};

gboolean LookAt(gpointer data) {
    auto* watch = static_cast<WindowStateWatch*>(data);
    watch->pending = false;
    const bool value = watch->look();
    if (watch->known && value == watch->value) return G_SOURCE_REMOVE;
    watch->known = true;
    watch->value = value;
    if (watch->changed) watch->changed(value);
    return G_SOURCE_REMOVE;
}

void LookSoon(WindowStateWatch& watch) {
    if (watch.pending) return;
    watch.pending = true;
    g_idle_add(LookAt, &watch);
}

// Runs as a widget's focus, crossing or mapping changes, before GTK has taken the change in: the look comes once
// it has. The focus is a window's; the pointer may cross into any widget with a window of its own.
gboolean OnWindowStateSignal(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
    auto* watch = static_cast<WindowStateWatch*>(data);
    GObject* instance = G_OBJECT(g_value_get_object(&params[0]));
    if (watch == &g_Pointer || GTK_IS_WINDOW(instance)) LookSoon(*watch);
    return TRUE;
}

void Watch(WindowStateWatch& watch, std::function<void(bool)> changed, std::initializer_list<const char*> signals) {
    watch.changed = std::move(changed);
    watch.known = false;
    if (!watch.hooked) {
        watch.hooked = true;
        // Every window of the process, those made later included (a dialog, a file chooser): a window that goes
        // away sends no focus-out or leave, so its unmapping is looked at too.
        gpointer klass = g_type_class_ref(GTK_TYPE_WIDGET);
        for (const char* signal : signals) {
            g_signal_add_emission_hook(g_signal_lookup(signal, GTK_TYPE_WIDGET), 0, OnWindowStateSignal, &watch,
                                       nullptr);
        }
        g_type_class_unref(klass);
    }
    LookSoon(watch);
}

}  // namespace

void OsWatchWindowFocus(std::function<void(bool focused)> changed) {
    Watch(g_Focus, std::move(changed), {"focus-in-event", "focus-out-event", "unmap"});
}

void OsWatchPointerInside(std::function<void(bool inside)> changed) {
    Watch(g_Pointer, std::move(changed), {"enter-notify-event", "leave-notify-event", "unmap"});
}

std::vector<OsScreenArea> OsMonitorWorkAreas() {
    std::vector<OsScreenArea> areas;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return areas;
    const int count = gdk_display_get_n_monitors(display);
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        if (area.width > 0 && area.height > 0) areas.push_back({area.x, area.y, area.width, area.height});
    }
    return areas;
}
