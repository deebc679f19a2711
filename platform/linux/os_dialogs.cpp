// The native dialogs the pages cannot open themselves: an information alert and the open and save choosers,
// each limited to one file extension. Keep-above requested through the desktop back end would cover a dialog,
// so it is lifted while one shows; every dialog showing is listed so the termination signals can end it.
// GTK thread only. Each is shown without a loop of its own and answers through a callback from the main loop: a
// nested loop inside a WebKit signal holds the page call's JavaScript context past WebKit's release of it, and
// keeps a termination signal from ending the program while the dialog shows. Only the error dialog, which is
// shown outside the main loop, waits.
#include <gtk/gtk.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>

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

// Takes a dialog off the list the termination handler answers (it is added just before it shows).
void Unlist(gpointer dialog) {
    auto it = std::find(g_RunningDialogs.rbegin(), g_RunningDialogs.rend(), dialog);
    if (it != g_RunningDialogs.rend()) g_RunningDialogs.erase(std::next(it).base());
}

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

// Shows the message dialog without waiting for it (none of these runs a loop of its own: a chooser opened from a
// page call would otherwise hold WebKit's signal for as long as the person takes); `answered` gets the response
// once, on the GTK thread, and the dialog is destroyed after it. A termination signal answers it like a person.
void ShowMessageDialog(GtkWidget* dialog, std::function<void(int response)> answered) {
    gtk_window_set_title(GTK_WINDOW(dialog), kDialogTitle);
    GiveTheTitleRoom(dialog);
    g_RunningDialogs.push_back(dialog);
    auto* then = new std::function<void(int)>(std::move(answered));
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
            Unlist(d);
            // Taken before the destroy, which frees the closure's data with the dialog.
            const std::function<void(int)> fn = std::move(*static_cast<std::function<void(int)>*>(data));
            gtk_widget_destroy(GTK_WIDGET(d));
            if (fn) fn(response);
        }),
        then, [](gpointer data, GClosure*) { delete static_cast<std::function<void(int)>*>(data); },
        static_cast<GConnectFlags>(0));
    gtk_widget_show(dialog);
}

// The chooser confirmed only the name the user typed; when the extension was appended afterwards, a file of
// the new name has not been asked about yet.
void AskReplace(const std::string& path, std::function<void(bool replace)> answered) {
    gchar* base = g_path_get_basename(path.c_str());
    GtkWidget* dialog = gtk_message_dialog_new(DialogParent(), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "A file named \"%s\" already exists. Replace it?",
                                               base);
    g_free(base);
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "_Cancel", GTK_RESPONSE_CANCEL, "_Replace", GTK_RESPONSE_ACCEPT,
                           nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    ShowMessageDialog(dialog, [answered = std::move(answered)](int response) {
        answered(response == GTK_RESPONSE_ACCEPT);
    });
}

// One chooser from its start on the main loop to its answer.
struct ChooserRun {
    GtkFileChooserAction action;
    std::string suggestedName;
    std::string extension;
    OsChosenFn done;
    std::unique_ptr<KeepAboveLifted> lift;  // while the chooser and its question show
    GtkFileChooserNative* chooser = nullptr;

    void Finish(const std::string& path) {
        lift.reset();
        const OsChosenFn fn = std::move(done);
        delete this;
        if (fn) fn(path);
    }
};

void OnChooserResponse(GtkNativeDialog* native, int response, gpointer data) {
    auto* run = static_cast<ChooserRun*>(data);
    Unlist(native);
    std::string result;
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
            result = name;
            g_free(name);
        }
    }
    g_signal_handlers_disconnect_by_data(native, run);
    run->chooser = nullptr;
    g_object_unref(native);  // the emission holds its own reference until it ends
    if (run->action != GTK_FILE_CHOOSER_ACTION_SAVE || result.empty()) return run->Finish(result);
    const std::string withExtension = SaveNameWithExtension(result, run->extension);
    if (withExtension == result || !g_file_test(withExtension.c_str(), G_FILE_TEST_EXISTS)) {
        return run->Finish(withExtension);
    }
    AskReplace(withExtension, [run, withExtension](bool replace) { run->Finish(replace ? withExtension : ""); });
}

gboolean ShowChooser(gpointer data) {
    auto* run = static_cast<ChooserRun*>(data);
    run->lift = std::make_unique<KeepAboveLifted>();
    const bool save = run->action == GTK_FILE_CHOOSER_ACTION_SAVE;
    run->chooser = gtk_file_chooser_native_new(save ? "Save" : "Open", DialogParent(), run->action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(run->chooser);
    const std::string pattern = "*." + run->extension;
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_filter_set_name(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the filter
    if (save) {
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        const std::string preset = SuggestedSaveName(run->suggestedName, run->extension);
        if (!preset.empty()) gtk_file_chooser_set_current_name(chooser, preset.c_str());
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(run->chooser), TRUE);
    g_signal_connect(run->chooser, "response", G_CALLBACK(OnChooserResponse), run);
    g_RunningDialogs.push_back(run->chooser);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(run->chooser));
    return G_SOURCE_REMOVE;
}

// Started from the main loop, never inside the caller (a WebKit signal, say).
void StartChooser(GtkFileChooserAction action, const std::string& suggestedName, const std::string& extension,
                  OsChosenFn done) {
    g_idle_add(ShowChooser, new ChooserRun{action, suggestedName, extension, std::move(done), nullptr, nullptr});
}

// Alerts raised while one shows wait for it to be closed instead of stacking on top of it, in order.
struct AlertQueue {
    std::deque<std::string> waiting;
    bool showing = false;
    std::unique_ptr<KeepAboveLifted> lift;
};

AlertQueue& Alerts() {
    static auto* queue = new AlertQueue;
    return *queue;
}

void ShowNextAlert() {
    AlertQueue& q = Alerts();
    if (q.waiting.empty()) {
        q.showing = false;
        q.lift.reset();
        return;
    }
    q.showing = true;
    if (!q.lift) q.lift = std::make_unique<KeepAboveLifted>();
    const std::string text = std::move(q.waiting.front());
    q.waiting.pop_front();
    // Through "%s", so a message with percent signs is shown as written.
    GtkWidget* dialog = gtk_message_dialog_new(DialogParent(), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                               "%s", text.c_str());
    ShowMessageDialog(dialog, [](int) { ShowNextAlert(); });
}

gboolean CloseDialogAtBound(gpointer dialog) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    return G_SOURCE_REMOVE;
}

}  // namespace

void OsShowAlert(const std::string& message) {
    Alerts().waiting.push_back(message);
    if (!Alerts().showing) ShowNextAlert();
}

bool OsShowErrorDialog(const std::string& message, int seconds) {
    // Also before any window was made (a start that cannot go on); without a display there is nowhere to show it.
    if (!gtk_init_check(nullptr, nullptr)) return false;
    KeepAboveLifted lift;
    GtkWidget* dialog = gtk_message_dialog_new(DialogParent(), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK,
                                               "%s", message.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    // The bound is counted from when the dialog is on the screen: on a busy machine the desktop can take seconds to
    // show it, and counted from its making it would close before it was read. One the desktop never shows (a
    // session going away) is closed as long again after its bound, so an end is never held up for good.
    struct Bound {
        guint seconds;
        guint source;
    } bound{static_cast<guint>(seconds > 0 ? seconds : 1), 0};
    bound.source = g_timeout_add_seconds(2 * bound.seconds, CloseDialogAtBound, dialog);
    g_signal_connect(dialog, "map-event", G_CALLBACK(+[](GtkWidget* shown, GdkEvent*, gpointer data) -> gboolean {
                         auto* b = static_cast<Bound*>(data);
                         // Once: shown again after a desktop switch, it keeps the time it already had.
                         g_signal_handlers_disconnect_by_data(shown, data);
                         if (g_main_context_find_source_by_id(nullptr, b->source)) g_source_remove(b->source);
                         b->source = g_timeout_add_seconds(b->seconds, CloseDialogAtBound, shown);
                         return FALSE;
                     }),
                     &bound);
    // NOTE: the one dialog that waits: it is shown outside the main loop (a start that cannot go on, the end).
    gtk_window_set_title(GTK_WINDOW(dialog), kDialogTitle);
    GiveTheTitleRoom(dialog);
    g_RunningDialogs.push_back(dialog);
    gtk_dialog_run(GTK_DIALOG(dialog));
    Unlist(dialog);
    g_signal_handlers_disconnect_by_data(dialog, &bound);
    gtk_widget_destroy(dialog);
    // Answered before the bound: the timer must not reach the destroyed dialog.
    if (g_main_context_find_source_by_id(nullptr, bound.source)) g_source_remove(bound.source);
    return true;
}

void OsChooseFileToOpen(const std::string& extension, OsChosenFn done) {
    StartChooser(GTK_FILE_CHOOSER_ACTION_OPEN, "", extension, std::move(done));
}

void OsChooseSaveFile(const std::string& suggestedName, const std::string& extension, OsChosenFn done) {
    StartChooser(GTK_FILE_CHOOSER_ACTION_SAVE, suggestedName, extension, std::move(done));
}
