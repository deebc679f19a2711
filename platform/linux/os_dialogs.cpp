// The native dialogs the pages cannot open themselves: an information alert and the open and save choosers,
// each limited to one file extension. Keep-above requested through the desktop back end would cover a dialog,
// so it is lifted while one runs; every running dialog is listed so the termination signals can end it.
// GTK thread only; each call runs a nested main loop until its dialog is answered.
#include <gtk/gtk.h>

#include <algorithm>
#include <deque>
#include <string>

#include "platform/linux/linux_lifecycle.h"
#include "platform/linux/linux_pointer.h"
#include "platform/linux/os_window_internal.h"

namespace {

// Lifts the back end's keep-above for the dialog's lifetime and puts it back only when the lift was granted.
class KeepAboveLifted {
public:
    KeepAboveLifted() : lifted_(g_ShellAbove && LinuxShellSetAbove(false)) {}
    ~KeepAboveLifted() {
        if (lifted_) LinuxShellSetAbove(true);
    }
    KeepAboveLifted(const KeepAboveLifted&) = delete;
    KeepAboveLifted& operator=(const KeepAboveLifted&) = delete;

private:
    bool lifted_;
};

// Lists a dialog for the termination handler while it runs.
class ListedDialog {
public:
    explicit ListedDialog(gpointer dialog) : dialog_(dialog) { g_RunningDialogs.push_back(dialog); }
    ~ListedDialog() {
        auto it = std::find(g_RunningDialogs.rbegin(), g_RunningDialogs.rend(), dialog_);
        if (it != g_RunningDialogs.rend()) g_RunningDialogs.erase(std::next(it).base());
    }
    ListedDialog(const ListedDialog&) = delete;
    ListedDialog& operator=(const ListedDialog&) = delete;

private:
    gpointer dialog_;
};

GtkWindow* DialogParent() {
    void* window = LinuxLifecycleWindow();
    return window ? GTK_WINDOW(window) : nullptr;
}

constexpr const char* kDialogTitle = "Brindlewoxcast";

// A window manager draws the title beside its icon and buttons in a bar as wide as the window, and a message
// dialog is only as wide as its text: a short alert left the title no room ("Brin...cast" under openbox, ".."
// under others). The dialog is made wide enough for the title in bold at twice its width, for title-bar fonts
// larger than the dialog's own, beside an icon and three buttons.
void GiveTheTitleRoom(GtkWidget* dialog) {
    const TextSize title = BoldTextSize(dialog, kDialogTitle);
    gtk_widget_set_size_request(dialog, 2 * title.w + 4 * (2 * title.h), -1);
}

}  // namespace

TextSize BoldTextSize(void* widget, const char* text) {
    PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(widget), text);
    PangoFontDescription* bold =
        pango_font_description_copy(pango_context_get_font_description(pango_layout_get_context(layout)));
    pango_font_description_set_weight(bold, PANGO_WEIGHT_BOLD);
    pango_layout_set_font_description(layout, bold);
    TextSize size;
    pango_layout_get_pixel_size(layout, &size.w, &size.h);
    pango_font_description_free(bold);
    g_object_unref(layout);
    return size;
}

namespace {

int RunMessageDialog(GtkWidget* dialog) {
    gtk_window_set_title(GTK_WINDOW(dialog), kDialogTitle);
    GiveTheTitleRoom(dialog);
    int response = GTK_RESPONSE_NONE;
    {
        ListedDialog listed(dialog);
        response = gtk_dialog_run(GTK_DIALOG(dialog));
    }
    gtk_widget_destroy(dialog);
    return response;
}

// The chooser confirmed only the name the user typed; when the extension was appended afterwards, a file of
// the new name has not been asked about yet.
bool ConfirmReplace(const std::string& path) {
    gchar* base = g_path_get_basename(path.c_str());
    GtkWidget* dialog = gtk_message_dialog_new(DialogParent(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "A file named \"%s\" already exists. Replace it?",
                                               base);
    g_free(base);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    return RunMessageDialog(dialog) == GTK_RESPONSE_ACCEPT;
}

std::string RunFileChooser(GtkFileChooserAction action, const std::string& suggestedName,
                           const std::string& extension) {
    KeepAboveLifted lift;
    const bool save = action == GTK_FILE_CHOOSER_ACTION_SAVE;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new(save ? "Save" : "Open", DialogParent(), action, nullptr, nullptr);
    const std::string pattern = "*." + extension;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_filter_set_name(filter, pattern.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // the chooser takes the filter
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
        const std::string preset = SuggestedSaveName(suggestedName, extension);
        if (!preset.empty()) gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), preset.c_str());
    }
    int response = GTK_RESPONSE_NONE;
    {
        ListedDialog listed(chooser);
        response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    }
    std::string result;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
            result = name;
            g_free(name);
        }
    }
    g_object_unref(chooser);
    if (save && !result.empty()) {
        std::string withExtension = SaveNameWithExtension(result, extension);
        if (withExtension != result && g_file_test(withExtension.c_str(), G_FILE_TEST_EXISTS) &&
            !ConfirmReplace(withExtension)) {
            return {};
        }
        result = withExtension;
    }
    return result;
}

}  // namespace

void OsShowAlert(const std::string& message) {
    // An alert raised while one is showing (from a task that runs inside its loop) waits for it to be closed
    // instead of stacking on top of it; the first call shows them all, in order.
    static std::deque<std::string>* queue = new std::deque<std::string>;
    static bool showing = false;
    queue->push_back(message);
    if (showing) return;
    showing = true;
    KeepAboveLifted lift;
    while (!queue->empty()) {
        const std::string text = std::move(queue->front());
        queue->pop_front();
        // Through "%s", so a message with percent signs is shown as written.
        GtkWidget* dialog = gtk_message_dialog_new(DialogParent(), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO,
                                                   GTK_BUTTONS_OK, "%s", text.c_str());
        RunMessageDialog(dialog);
    }
    showing = false;
}

namespace {

gboolean CloseDialogAtBound(gpointer dialog) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    return G_SOURCE_REMOVE;
}

}  // namespace

bool OsShowErrorDialog(const std::string& message, int seconds) {
    // Also before any window was made (a start that cannot go on); without a display there is nowhere to show it.
    if (!gtk_init_check(nullptr, nullptr)) return false;
    KeepAboveLifted lift;
    GtkWidget* dialog = gtk_message_dialog_new(DialogParent(), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                               "%s", message.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    const guint bound =
        g_timeout_add_seconds(static_cast<guint>(seconds > 0 ? seconds : 1), CloseDialogAtBound, dialog);
    RunMessageDialog(dialog);
    // Answered before the bound: the timer must not reach the destroyed dialog.
    if (g_main_context_find_source_by_id(nullptr, bound)) g_source_remove(bound);
    return true;
}

std::string OsChooseFileToOpen(const std::string& extension) {
    return RunFileChooser(GTK_FILE_CHOOSER_ACTION_OPEN, "", extension);
}

std::string OsChooseSaveFile(const std::string& suggestedName, const std::string& extension) {
    return RunFileChooser(GTK_FILE_CHOOSER_ACTION_SAVE, suggestedName, extension);
}
