/* A pointer device on a wlroots desktop's seat for the whole-program tests: a headless sway has no input device,
 * so no client is offered a pointer and none hears the pointer enter or leave its windows. This client adds one
 * (the virtual-pointer interface), prints READY once the compositor has it, and keeps it until its standard input
 * ends; the test moves the seat's cursor with swaymsg, which the windows under it then hear of.
 *
 * Usage: seat_pointer (with WAYLAND_DISPLAY set) */
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <wayland-client.h>

#include "virtual_pointer-client-protocol.h"

static struct zwlr_virtual_pointer_manager_v1* g_manager;
static struct wl_seat* g_seat;

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
    (void)data;
    (void)version;
    if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        g_manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
    } else if (strcmp(interface, wl_seat_interface.name) == 0 && !g_seat) {
        g_seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    }
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener kRegistry = {on_global, on_global_remove};

int main(void) {
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "seat_pointer: no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, NULL);
    if (wl_display_roundtrip(display) < 0 || !g_manager || !g_seat) {
        fprintf(stderr, "seat_pointer: the desktop offers no virtual pointer or no seat\n");
        return 1;
    }
    struct zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g_manager, g_seat);
    /* Once the compositor answered the request after the creation, the device is on the seat. */
    if (!pointer || wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "seat_pointer: the pointer was refused\n");
        return 1;
    }
    printf("READY\n");
    fflush(stdout);
    /* The test's end closes the pipe; the device goes with this client. */
    char buf[64];
    while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    zwlr_virtual_pointer_v1_destroy(pointer);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
