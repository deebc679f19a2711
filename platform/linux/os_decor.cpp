// The look of every window of the process: client-side decorations, 8 px rounded corners (also on the web
// page, which WebKit paints square), square corners on request, an own header bar on KDE Wayland sessions that
// prefer server-side decorations, and the theme's title-bar colours. Windows are decorated as they are built,
// from an emission hook on the container "add" signal, so each is seen before it is realized. GTK thread only.
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/linux/linux_pointer.h"
#include "platform/linux/os_window_internal.h"

namespace {

// GTK reads GTK_CSD when it starts, so it must be set before the first GTK call of the process; a value the
// user set (even "0") is left alone.
const bool g_CsdSet = [] {
    setenv("GTK_CSD", "1", 0);
    return true;
}();

bool g_OwnTitleBars = false;

constexpr int kCorner = 8;
// A page this small or smaller is left square: its corner boxes would overlap.
constexpr int kMinCorneredPage = 15;
constexpr guint kCornerPriority = GTK_STYLE_PROVIDER_PRIORITY_USER + 1;

struct SavedCorner {
    cairo_surface_t* image = nullptr;
    double x = 0, y = 0;
};

struct PageCorners {
    SavedCorner corners[4];
    int x = 0, y = 0, w = 0, h = 0;
    bool noTitleBar = false;

    void Clear() {
        for (SavedCorner& c : corners) {
            if (c.image) cairo_surface_destroy(c.image);
            c = SavedCorner{};
        }
    }
    ~PageCorners() { Clear(); }
};

void FreePageCorners(gpointer data) { delete static_cast<PageCorners*>(data); }

PageCorners* CornersOf(GtkWidget* window) {
    auto* rec = static_cast<PageCorners*>(g_object_get_data(G_OBJECT(window), "bwc-page-corners"));
    if (!rec) {
        rec = new PageCorners;
        g_object_set_data_full(G_OBJECT(window), "bwc-page-corners", rec, FreePageCorners);
    }
    return rec;
}

void PrepareCornerStyle() {
    static bool done = false;
    if (done) return;
    GdkScreen* screen = gdk_screen_get_default();
    if (!screen) return;
    done = true;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, CornerCss().c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider), kCornerPriority);
    g_object_unref(provider);  // the screen keeps its own reference
}

bool SquareState(GtkWidget* window) {
    GdkWindow* gdkWindow = gtk_widget_get_window(window);
    if (!gdkWindow) return false;
    return (gdk_window_get_state(gdkWindow) &
            (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED)) != 0;
}

// Before the web view draws: keep the pixels under the page's corners (the window's transparent, rounded
// background), so they can be put back over the page's square corners afterwards without rendering the page
// off screen.
gboolean KeepUnderPageCorners(GtkWidget* child, cairo_t* cr, gpointer data) {
    GtkWidget* window = GTK_WIDGET(data);
    PageCorners* rec = CornersOf(window);
    rec->Clear();
    if (g_object_get_data(G_OBJECT(window), "bwc-square") || SquareState(window)) return FALSE;
    int w = gtk_widget_get_allocated_width(child);
    int h = gtk_widget_get_allocated_height(child);
    if (w <= kMinCorneredPage || h <= kMinCorneredPage) return FALSE;
    int wx = 0, wy = 0;
    if (!gtk_widget_translate_coordinates(child, window, 0, 0, &wx, &wy)) return FALSE;
    rec->x = wx, rec->y = wy, rec->w = w, rec->h = h;
    GtkWidget* titleBar = gtk_window_get_titlebar(GTK_WINDOW(window));
    rec->noTitleBar = !titleBar || !gtk_widget_get_visible(titleBar);

    cairo_surface_t* target = cairo_get_group_target(cr);
    double sx = 1, sy = 1, ox = 0, oy = 0;
    cairo_surface_get_device_scale(target, &sx, &sy);
    if (sx <= 0) sx = 1;
    if (sy <= 0) sy = 1;
    cairo_surface_get_device_offset(target, &ox, &oy);
    const double boxes[4][2] = {{0, 0}, {double(w - kCorner), 0}, {0, double(h - kCorner)},
                                {double(w - kCorner), double(h - kCorner)}};
    // Under a visible title bar the top corners belong to the title bar, which GTK rounds itself.
    for (int i = rec->noTitleBar ? 0 : 2; i < 4; ++i) {
        double dx = boxes[i][0], dy = boxes[i][1];
        cairo_user_to_device(cr, &dx, &dy);
        cairo_surface_t* image = cairo_image_surface_create(
            CAIRO_FORMAT_ARGB32, int(std::ceil(kCorner * sx)), int(std::ceil(kCorner * sy)));
        cairo_surface_set_device_scale(image, sx, sy);
        cairo_t* copy = cairo_create(image);
        cairo_set_operator(copy, CAIRO_OPERATOR_SOURCE);
        cairo_set_source_surface(copy, target, -(dx - ox) / sx, -(dy - oy) / sy);
        cairo_paint(copy);
        cairo_destroy(copy);
        rec->corners[i] = {image, wx + boxes[i][0], wy + boxes[i][1]};
    }
    return FALSE;
}

// After the whole window drew: repaint the part of each corner box that lies outside the rounded page.
gboolean PutBackPageCorners(GtkWidget* window, cairo_t* cr, gpointer) {
    PageCorners* rec = CornersOf(window);
    const double rt = rec->noTitleBar ? kCorner : 0;
    const double x = rec->x, y = rec->y, w = rec->w, h = rec->h;
    for (SavedCorner& c : rec->corners) {
        if (!c.image) continue;
        cairo_save(cr);
        cairo_rectangle(cr, c.x, c.y, kCorner, kCorner);
        cairo_clip(cr);
        cairo_new_path(cr);
        cairo_rectangle(cr, x, y, w, h);
        cairo_new_sub_path(cr);
        cairo_arc(cr, x + w - rt, y + rt, rt, -M_PI / 2, 0);
        cairo_arc(cr, x + w - kCorner, y + h - kCorner, kCorner, 0, M_PI / 2);
        cairo_arc(cr, x + kCorner, y + h - kCorner, kCorner, M_PI / 2, M_PI);
        cairo_arc(cr, x + rt, y + rt, rt, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_set_source_surface(cr, c.image, c.x, c.y);
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_fill(cr);
        cairo_restore(cr);
    }
    rec->Clear();
    return FALSE;
}

void CopyTitle(GObject* window, GParamSpec*, gpointer header) {
    const char* title = gtk_window_get_title(GTK_WINDOW(window));
    const char* shown = gtk_header_bar_get_title(GTK_HEADER_BAR(header));
    if (g_strcmp0(title, shown) != 0) gtk_header_bar_set_title(GTK_HEADER_BAR(header), title);
}

void OwnTitleBarOnAdd(GtkWindow* window) {
    if (!g_OwnTitleBars || gtk_widget_get_realized(GTK_WIDGET(window)) || gtk_window_get_titlebar(window) ||
        !gtk_window_get_decorated(window) || gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) {
        return;
    }
    GtkWidget* header = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
    gchar* layout = nullptr;
    if (GtkSettings* settings = gtk_settings_get_default()) {
        g_object_get(settings, "gtk-decoration-layout", &layout, nullptr);
    }
    if (DecorationLayoutLacksButtons(layout)) {
        gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(header), ":minimize,maximize,close");
    }
    g_free(layout);
    gtk_header_bar_set_title(GTK_HEADER_BAR(header), gtk_window_get_title(window));
    g_signal_connect_object(window, "notify::title", G_CALLBACK(CopyTitle), header, GConnectFlags(0));
    gtk_widget_show(header);
    gtk_window_set_titlebar(window, header);
}

gboolean PrepareWindowOnAdd(GSignalInvocationHint*, guint count, const GValue* values, gpointer) {
    if (count < 1) return TRUE;
    GObject* container = static_cast<GObject*>(g_value_get_object(&values[0]));
    // Exactly GtkWindow: dialogs and other subclasses keep GTK's own look.
    if (!container || G_OBJECT_TYPE(container) != GTK_TYPE_WINDOW) return TRUE;
    GtkWindow* window = GTK_WINDOW(container);
    if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL) return TRUE;
    GtkWidget* child = count > 1 ? static_cast<GtkWidget*>(g_value_get_object(&values[1])) : nullptr;

    if (!g_object_get_data(container, "bwc-corners") && !std::getenv("HYPRLAND_INSTANCE_SIGNATURE") &&
        !gtk_widget_get_realized(GTK_WIDGET(window))) {
        g_object_set_data(container, "bwc-corners", GINT_TO_POINTER(1));
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window));
        GdkVisual* rgba = screen ? gdk_screen_get_rgba_visual(screen) : nullptr;
        if (screen && gdk_screen_is_composited(screen) && rgba) {
            gtk_widget_set_visual(GTK_WIDGET(window), rgba);
            PrepareCornerStyle();
            gtk_style_context_add_class(gtk_widget_get_style_context(GTK_WIDGET(window)), "bwc-corners");
            g_signal_connect_after(window, "draw", G_CALLBACK(PutBackPageCorners), nullptr);
            if (child) g_signal_connect(child, "draw", G_CALLBACK(KeepUnderPageCorners), window);
        }
    }
    OwnTitleBarOnAdd(window);
    return TRUE;  // stay installed for every later window
}

}  // namespace

void OsPrepareWindowDecorations(bool noOwnTitleBars) {
    (void)g_CsdSet;
    if (!gtk_init_check(nullptr, nullptr)) return;
    g_type_class_unref(g_type_class_ref(GTK_TYPE_WINDOW));
    static bool hooked = false;
    if (!hooked) {
        hooked = true;
        guint signal = g_signal_lookup("add", GTK_TYPE_CONTAINER);
        g_signal_add_emission_hook(signal, 0, PrepareWindowOnAdd, nullptr, nullptr);
    }
    if (noOwnTitleBars) return;
    GdkDisplay* display = gdk_display_get_default();
    const char* desktop = std::getenv("XDG_CURRENT_DESKTOP");
    if (display && GDK_IS_WAYLAND_DISPLAY(display) && gdk_wayland_display_prefers_ssd(display) && desktop &&
        std::strstr(desktop, "KDE")) {
        g_OwnTitleBars = true;
    }
}

void OsSetWindowCornersRounded(void* window, bool rounded) {
    if (!window) return;
    GObject* object = G_OBJECT(window);
    bool square = g_object_get_data(object, "bwc-square") != nullptr;
    if (square == !rounded) return;
    g_object_set_data(object, "bwc-square", rounded ? nullptr : GINT_TO_POINTER(1));
    if (std::getenv("HYPRLAND_INSTANCE_SIGNATURE")) {
        RunWhenMapped(window, [rounded] { LinuxShellSetRounded(rounded); });
        return;
    }
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window));
    if (rounded) {
        gtk_style_context_remove_class(style, "bwc-square");
    } else {
        gtk_style_context_add_class(style, "bwc-square");
    }
    gtk_widget_queue_draw(GTK_WIDGET(window));
}

void OsSetTitleBarColors(void*, const TitleBarColors& colors) {
    static GtkCssProvider* provider = nullptr;
    if (!provider) {
        GdkScreen* screen = gdk_screen_get_default();
        if (!screen) return;
        provider = gtk_css_provider_new();
        gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_css_provider_load_from_data(provider, TitleBarCss(colors).c_str(), -1, nullptr);
    if (GtkSettings* settings = gtk_settings_get_default()) {
        g_object_set(settings, "gtk-application-prefer-dark-theme", TitleBarPrefersDark(colors) ? TRUE : FALSE,
                     nullptr);
    }
}
