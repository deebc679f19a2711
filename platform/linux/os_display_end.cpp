// The end of the display connection (the X server or the Wayland compositor ended, as at a log-out) reaches the
// main process's own end instead of the toolkit's: GDK's handlers call _exit(1) from inside the main loop, which
// skips the exit save. Installed once on the GTK thread; the end runs on the GTK thread and never returns.
#include <X11/Xlib.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <glib.h>
#include <poll.h>
#include <wayland-client.h>

#include "platform/linux/os_platform.h"

namespace {

void (*g_EndOnDisplayLost)() = nullptr;
Display* g_GdkXDisplay = nullptr;  // GDK's own connection: only its loss ends the process
wl_display* g_GdkWlDisplay = nullptr;

// NOTE: Xlib calls this for every connection of the process, on the thread whose call found the connection gone,
// and after it the connection's exit handler (exit(1) unless one was set). Only GDK's connection, used on the GTK
// thread alone, ends the process here; another one (the pointer back end's) keeps its own exit handler, which lets
// its calls fail. Nothing here may call GTK: every call would meet the dead connection again.
int OnXIoError(Display* display) {
    if (display == g_GdkXDisplay && g_EndOnDisplayLost) g_EndOnDisplayLost();
    return 0;
}

// A source on the compositor's socket, prepared and checked before GDK's own event source (a higher priority):
// once the socket hangs up, GDK's prepare would flush into it and its check read from it, and either calls
// _exit(1); but a source of a higher priority that is ready keeps the main loop from preparing or checking the
// sources below it in that iteration. Its prepare asks the socket without waiting, since a hang-up that came
// while the loop was dispatching (a termination signal's close queues requests) is met first by GDK's flush.
struct HangUpSource {
    GSource base;
    GPollFD fd;
};

bool Lost(const HangUpSource* source) {
    return (source->fd.revents & (G_IO_HUP | G_IO_ERR)) != 0 || wl_display_get_error(g_GdkWlDisplay) != 0;
}

gboolean HangUpPrepare(GSource* base, gint* timeout) {
    *timeout = -1;
    pollfd now{reinterpret_cast<HangUpSource*>(base)->fd.fd, 0, 0};
    return wl_display_get_error(g_GdkWlDisplay) != 0 ||
           (::poll(&now, 1, 0) == 1 && (now.revents & (POLLHUP | POLLERR)) != 0);
}

gboolean HangUpCheck(GSource* base) { return Lost(reinterpret_cast<HangUpSource*>(base)); }

gboolean HangUpDispatch(GSource*, GSourceFunc, gpointer) {
    if (g_EndOnDisplayLost) g_EndOnDisplayLost();
    return G_SOURCE_REMOVE;
}

GSourceFuncs g_HangUpFuncs = {HangUpPrepare, HangUpCheck, HangUpDispatch, nullptr, nullptr, nullptr};

}  // namespace

void OsOnDisplayLost(void (*end)()) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || g_EndOnDisplayLost) return;
    g_EndOnDisplayLost = end;
    if (GDK_IS_X11_DISPLAY(display)) {
        g_GdkXDisplay = gdk_x11_display_get_xdisplay(display);
        XSetIOErrorHandler(OnXIoError);
    } else if (GDK_IS_WAYLAND_DISPLAY(display)) {
        g_GdkWlDisplay = gdk_wayland_display_get_wl_display(display);
        auto* source = reinterpret_cast<HangUpSource*>(g_source_new(&g_HangUpFuncs, sizeof(HangUpSource)));
        source->fd.fd = wl_display_get_fd(g_GdkWlDisplay);
        source->fd.events = G_IO_HUP | G_IO_ERR;
        g_source_add_poll(&source->base, &source->fd);
        g_source_set_priority(&source->base, G_PRIORITY_HIGH);
        g_source_set_name(&source->base, "display hang-up");
        g_source_attach(&source->base, nullptr);
        g_source_unref(&source->base);  // the main context holds it for the life of the process
    }
}
