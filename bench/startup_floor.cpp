// The floor of start-up for any program built on WebKitGTK: a bare window whose page calls back at once, with
// nothing of ours in it. Prints "ready" when the page's first script message arrives, then quits.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

void Ready(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
    std::puts("ready");
    std::fflush(stdout);
    gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(manager, "ready");
    g_signal_connect(manager, "script-message-received::ready", G_CALLBACK(Ready), nullptr);
    GtkWidget* view = webkit_web_view_new_with_user_content_manager(manager);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 420, 560);
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                              "<!doctype html><body><p>floor</p>"
                              "<script>webkit.messageHandlers.ready.postMessage(1)</script>",
                              nullptr);
    gtk_main();
    return 0;
}
