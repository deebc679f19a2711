// Key labels from the user's keyboard layout (GDK keymap), so key names show what the layout prints on each
// key. Runs on the GTK thread: once at start-up and again whenever the keymap changes.
#include <gdk/gdk.h>
#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <array>
#include <string>

#include "platform/linux/input_internal.h"
#include "platform/linux/linux_input.h"

namespace {

std::string LabelForKeysym(guint keysym) {
    switch (keysym) {
        case 0: return {};
        case GDK_KEY_dead_grave: return "`";
        case GDK_KEY_dead_acute: return "\u00B4";
        case GDK_KEY_dead_circumflex: return "^";
        case GDK_KEY_dead_tilde: return "~";
        case GDK_KEY_dead_diaeresis: return "\u00A8";
        case GDK_KEY_dead_cedilla: return "\u00B8";
        default: break;
    }
    gunichar c = gdk_keyval_to_unicode(gdk_keyval_to_upper(keysym));
    // A double quote or backslash would break the documents that carry key names; control and space
    // characters have nothing to show.
    if (c <= 0x20 || c == '"' || c == '\\' || !g_unichar_isprint(c)) return {};
    char utf8[8] = {};
    int len = g_unichar_to_utf8(c, utf8);
    return std::string(utf8, static_cast<size_t>(len));
}

void RefreshLayoutCache() {
    std::array<std::string, 256> labels;
    GdkDisplay* display = gdk_display_get_default();
    GdkKeymap* keymap = display ? gdk_keymap_get_for_display(display) : nullptr;
    if (keymap) {
        for (int code = 0; code < 256; ++code) {
            GdkKeymapKey key{static_cast<guint>(code + 8), 0, 0};  // X keycodes are evdev codes plus 8
            labels[static_cast<size_t>(code)] = LabelForKeysym(gdk_keymap_lookup_key(keymap, &key));
        }
    }
    ReplaceLayoutLabels(labels);
}

void OnKeysChanged(GdkKeymap* /*keymap*/, gpointer /*data*/) { RefreshLayoutCache(); }

}  // namespace

void OsKeysWatchLayout() {
    if (!gdk_display_get_default()) (void)gtk_init_check(nullptr, nullptr);
    RefreshLayoutCache();
    GdkDisplay* display = gdk_display_get_default();
    GdkKeymap* keymap = display ? gdk_keymap_get_for_display(display) : nullptr;
    if (keymap) g_signal_connect(keymap, "keys-changed", G_CALLBACK(OnKeysChanged), nullptr);
}
