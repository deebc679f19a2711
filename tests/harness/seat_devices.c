/* A pointer and a keyboard on a wlroots desktop's seat for the whole-program tests: a headless sway has no input
 * device, so no client is offered a pointer or a keyboard, none hears the pointer enter or leave its windows, and
 * none is told it has the keyboard focus. This client adds one of each (the virtual-pointer and virtual-keyboard
 * interfaces, the keyboard with the default keymap), prints READY once the compositor has them, and keeps them until
 * its standard input ends; the test moves the seat's cursor and focus with swaymsg, which the windows then hear of.
 *
 * Usage: seat_devices (with WAYLAND_DISPLAY set) */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include "virtual_keyboard-client-protocol.h"
#include "virtual_pointer-client-protocol.h"

static struct zwlr_virtual_pointer_manager_v1* g_pointers;
static struct zwp_virtual_keyboard_manager_v1* g_keyboards;
static struct wl_seat* g_seat;

static void on_global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                      uint32_t version) {
    (void)data;
    (void)version;
    if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0) {
        g_pointers = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
    } else if (strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
        g_keyboards = wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1);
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

/* The default keymap (the rules' defaults) as text in a sealed-off memory file, as the keymap request takes it. */
static int KeymapFd(uint32_t* size) {
    struct xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    struct xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, NULL, XKB_KEYMAP_COMPILE_NO_FLAGS) : NULL;
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : NULL;
    int fd = -1;
    if (text) {
        *size = (uint32_t)strlen(text) + 1;
        fd = memfd_create("bwc-keymap", MFD_CLOEXEC);
        if (fd >= 0 && write(fd, text, *size) != (ssize_t)*size) {
            close(fd);
            fd = -1;
        }
    }
    free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return fd;
}

int main(void) {
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "seat_devices: no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistry, NULL);
    if (wl_display_roundtrip(display) < 0 || !g_pointers || !g_keyboards || !g_seat) {
        fprintf(stderr, "seat_devices: the desktop offers no virtual pointer, virtual keyboard or seat\n");
        return 1;
    }
    uint32_t size = 0;
    const int keymap = KeymapFd(&size);
    if (keymap < 0) {
        fprintf(stderr, "seat_devices: no keymap\n");
        return 1;
    }
    struct zwlr_virtual_pointer_v1* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(g_pointers, g_seat);
    struct zwp_virtual_keyboard_v1* keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(g_keyboards,
                                                                                                      g_seat);
    zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, keymap, size);
    close(keymap);
    /* Once the compositor answered the requests after the creations, the devices are on the seat. */
    if (!pointer || !keyboard || wl_display_roundtrip(display) < 0) {
        fprintf(stderr, "seat_devices: the devices were refused\n");
        return 1;
    }
    printf("READY\n");
    fflush(stdout);
    /* The test's end closes the pipe; the devices go with this client. */
    char buf[64];
    while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    zwp_virtual_keyboard_v1_destroy(keyboard);
    zwlr_virtual_pointer_v1_destroy(pointer);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
