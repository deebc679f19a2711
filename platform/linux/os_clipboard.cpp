// Reads the CLIPBOARD or the X11 PRIMARY selection as text for the paste binding. GTK thread only; the wait
// runs a nested main loop until the owner answers.
#include <gtk/gtk.h>

#include "platform/linux/os_window.h"

std::string OsReadClipboardText(bool primary) {
    GtkClipboard* clipboard = gtk_clipboard_get(primary ? GDK_SELECTION_PRIMARY : GDK_SELECTION_CLIPBOARD);
    if (!clipboard) return {};
    gchar* text = gtk_clipboard_wait_for_text(clipboard);
    if (!text) return {};
    std::string result = text;
    g_free(text);
    return result;
}
