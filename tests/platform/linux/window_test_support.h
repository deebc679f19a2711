// Shared by the window tests: windows holding a real WebKit web view, main-loop pumping with deadlines, XTest
// pointer driving on a connection of the test's own, and window-manager state read from the X server.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "support/time_scale.h"
namespace wintest {

inline GtkWindow* NewPageWindow(int w, int h, bool show = true) {
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "bwc window test");
    gtk_container_add(GTK_CONTAINER(window), webkit_web_view_new());
    gtk_window_set_default_size(GTK_WINDOW(window), w, h);
    if (show) gtk_widget_show_all(window);
    return GTK_WINDOW(window);
}

inline void Pump() {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

inline void PumpFor(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// Pumps until cond() holds or the (generous, scaled) time runs out; the final answer of cond().
inline bool PumpUntil(const std::function<bool()>& cond, int timeoutMs = 20000) {
    auto end = std::chrono::steady_clock::now() + ScaledLimit(std::chrono::milliseconds(timeoutMs));
    while (!cond()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Waits until the window is on the screen. GTK counts a window mapped once it has asked for the map; on X11 the
// window manager maps the client inside its frame and the frame a moment later, and until both are, a press at the
// window's place lands on whatever lies below it.
inline bool WaitMapped(GtkWindow* window) {
    return PumpUntil([&] {
        if (!gtk_widget_get_mapped(GTK_WIDGET(window))) return false;
        GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
        if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow)) return true;
        XWindowAttributes attributes{};
        return XGetWindowAttributes(GDK_WINDOW_XDISPLAY(gdkWindow), GDK_WINDOW_XID(gdkWindow), &attributes) &&
               attributes.map_state == IsViewable;
    });
}

// XTest on a connection of the test's own, so it never interleaves with GDK's requests.
class Pointer {
public:
    Pointer() : display_(XOpenDisplay(nullptr)) {}
    ~Pointer() {
        if (display_) {
            if (down_) Button(false);
            XCloseDisplay(display_);
        }
    }
    Pointer(const Pointer&) = delete;
    Pointer& operator=(const Pointer&) = delete;

    bool ok() const { return display_ != nullptr; }
    void MoveTo(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
        XSync(display_, False);
    }
    void Button(bool down, unsigned button = 1) {
        XTestFakeButtonEvent(display_, button, down ? True : False, CurrentTime);
        XSync(display_, False);
        if (button == 1) down_ = down;
    }
    void Position(int& x, int& y) {
        Window root = 0, child = 0;
        int wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(display_, DefaultRootWindow(display_), &root, &child, &x, &y, &wx, &wy, &mask);
    }

private:
    Display* display_;
    bool down_ = false;
};

// Whether the window manager lists `state` (e.g. "_NET_WM_STATE_ABOVE") in the window's _NET_WM_STATE.
inline bool HasNetWmState(GtkWindow* window, const char* state) {
    GdkWindow* gdkWindow = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdkWindow) return false;
    GdkDisplay* gdkDisplay = gdk_window_get_display(gdkWindow);
    Display* display = GDK_DISPLAY_XDISPLAY(gdkDisplay);
    Atom prop = gdk_x11_get_xatom_by_name_for_display(gdkDisplay, "_NET_WM_STATE");
    Atom wanted = gdk_x11_get_xatom_by_name_for_display(gdkDisplay, state);
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    bool found = false;
    if (XGetWindowProperty(display, GDK_WINDOW_XID(gdkWindow), prop, 0, 64, False, XA_ATOM, &type, &format, &items,
                           &after, &data) == Success &&
        data && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < items; ++i) found = found || atoms[i] == wanted;
    }
    if (data) XFree(data);
    return found;
}

}  // namespace wintest

namespace wintest {

// Makes GDK see a compositing window manager that knows client-side frame extents, as the usual desktops do:
// the test owns the compositor selection on a connection of its own (kept open for the life of the process)
// and adds "_GTK_FRAME_EXTENTS" to the window manager's supported hints. Windows then get client-side shadows,
// an RGBA visual and rounded corners. Call before GTK opens the display.
inline bool PretendCompositingDesktop() {
    static Display* owner = nullptr;
    if (owner) return true;
    owner = XOpenDisplay(nullptr);
    if (!owner) return false;
    Window w = XCreateSimpleWindow(owner, DefaultRootWindow(owner), -10, -10, 1, 1, 0, 0, 0);
    Atom selection = XInternAtom(owner, "_NET_WM_CM_S0", False);
    XSetSelectionOwner(owner, selection, w, CurrentTime);
    Atom extents = XInternAtom(owner, "_GTK_FRAME_EXTENTS", False);
    XChangeProperty(owner, DefaultRootWindow(owner), XInternAtom(owner, "_NET_SUPPORTED", False), XA_ATOM, 32,
                    PropModeAppend, reinterpret_cast<unsigned char*>(&extents), 1);
    XSync(owner, False);
    return XGetSelectionOwner(owner, selection) == w;
}

}  // namespace wintest
