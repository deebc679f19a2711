// Test build only (brindlewoxcast-testinput, through tests/program/pages.cmake): lets a whole-program test see
// the main window's page the way a person would have to guess it, without a hook in the program itself. These
// commands join the fake input kernel's control socket:
//   eval <script>  evaluates the script in the main window's current page and replies "value <text>": the
//                  result as text, "undefined" for no value (wrap anything but a string in JSON.stringify). A
//                  line break in the text becomes a space, so the reply stays one line.
//   origin         replies "origin <x> <y> <width> <height>": the web view's rectangle on the screen, so page
//                  coordinates can be turned into xdotool's.
//   corners        replies "corners square" or "corners round": whether the web view's top-level window has its
//                  corners squared for a snapped neighbour (its "bwc-square" style class), which only shows on
//                  screen under a compositing manager.
//   answers        replies "answers <contexts> <stale>": webview::answer_counts(), how many JavaScript contexts
//                  WebKit handed the main process's page calls over in, and how many answers were made in one
//                  older than the newest.
//   focus          replies "focus <window type> <widget type> <popup> <selected> <text>" for the process's
//                  top-level window that has the keyboard focus as GTK sees it ("focus none" when none has): the
//                  type names of that window and of its focused widget ("none" when no widget has it), and for an
//                  entry whether a pop-up of its own (a completion list) is shown, whether its whole text is
//                  selected (1 or 0; 1 when empty, as typing then replaces it all) and its text. A test types
//                  into a dialog's field only once the field is there to take the keys, and presses Return only
//                  once no completion list is shown to take that key instead of the field.
//   own X Y        replies "own <at> <focused>": what the tools ask before each click and key, from any thread as
//                  they do: whether a click at the point would land on one of the program's windows, and whether
//                  one of them has the keyboard focus (1 or 0). A test moves the pointer or the focus and waits
//                  for the program to have heard of it before it starts a tool.
// They run on the GTK thread through the page bridge's dispatch and wait for it at most 10 s (stretched by the
// tests' time scale, tests/support/time_scale.h); before the main window exists, and after it is gone, they
// answer with an error, as they do at once when the process ends while they wait. A timeline editor started by
// the test build serves them too, for its own page, on the socket named by BWC_TEST_EDITOR_SOCKET (see
// test_input_entry.cpp).
// With BWC_TEST_PROBE_DIR set, every process of the test build (main, panels, editors) also serves them on
// "<dir>/<pid>.sock"; a process without a main window answers for the web view of its own top-level window.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/numtext.h"
#include "engine/os_calls.h"
#include "fakes/fake_input_control.h"
#include "shell/app_globals.h"
#include "shell/page_bridge.h"
#include "support/time_scale.h"
#include "webview/webview.h"

// Set by the test entry when this process is a timeline editor or a panel serving its own probe socket: the probe
// then reaches the GTK thread through the default main context and finds the window among the top-levels.
bool g_ProbeEditor = false;

namespace {

const auto kGtkWait = ScaledLimit(std::chrono::seconds(10));

// One answer handed from the GTK thread to the waiting server thread. Shared, because the GTK side may finish
// after the server side has given up waiting.
struct Answer {
    std::mutex mutex;
    std::condition_variable done;
    bool ready = false;
    std::string reply;

    void Give(std::string text) {
        std::lock_guard<std::mutex> lock(mutex);
        if (ready) return;
        reply = std::move(text);
        ready = true;
        done.notify_all();
    }
};

std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text;
}

std::string Error(const std::string& why) { return "error " + OneLine(why) + "\n"; }

gboolean RunPosted(gpointer data) {
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
    (*fn)();
    return G_SOURCE_REMOVE;
}

// The answers commands still wait for. A process that is ending runs no more GTK jobs and no more WebKit
// callbacks (a script whose own effect closes the window can lose its answer that way), and it ends only once
// the command is done: ProbeEndWaits answers them at once, so the test hears why and the exit is not held.
std::mutex g_WaitsMutex;
std::vector<std::shared_ptr<Answer>> g_Waits;  // under g_WaitsMutex
bool g_Ending = false;                         // under g_WaitsMutex

constexpr const char* kEnded = "the process ended before its GTK thread answered";

struct WaitEntry {
    std::shared_ptr<Answer> answer;
    bool ending = false;

    explicit WaitEntry(std::shared_ptr<Answer> a) : answer(std::move(a)) {
        std::lock_guard<std::mutex> lock(g_WaitsMutex);
        ending = g_Ending;
        if (!ending) g_Waits.push_back(answer);
    }
    ~WaitEntry() {
        std::lock_guard<std::mutex> lock(g_WaitsMutex);
        std::erase(g_Waits, answer);
    }
};

// Runs job on the GTK thread and waits for the answer it gives. The main process posts through its page bridge;
// a timeline editor or a panel, which have none, through the default main context.
std::string OnGtkThread(std::function<void(const std::shared_ptr<Answer>&)> job) {
    auto answer = std::make_shared<Answer>();
    const WaitEntry entry(answer);
    if (entry.ending) return Error(kEnded);
    if (!g_MasterDispatchFn([answer, job] { job(answer); })) {
        if (!g_ProbeEditor) return Error("no main window");
        g_idle_add(RunPosted, new std::function<void()>([answer, job] { job(answer); }));
    }
    std::unique_lock<std::mutex> lock(answer->mutex);
    if (!answer->done.wait_for(lock, kGtkWait, [&] { return answer->ready; })) {
        answer->ready = true;  // a late answer is dropped
        return Error("the GTK thread did not answer within " + FormatInt(kGtkWait.count() / 1000) + " s");
    }
    return answer->reply;
}

void FindWebView(GtkWidget* widget, gpointer out) {
    auto* found = static_cast<GtkWidget**>(out);
    if (*found) return;
    if (WEBKIT_IS_WEB_VIEW(widget)) {
        *found = widget;
    } else if (GTK_IS_CONTAINER(widget)) {
        gtk_container_forall(GTK_CONTAINER(widget), FindWebView, out);
    }
}

// GTK thread. In an editor or panel process: the web view of its shown top-level window.
GtkWidget* MainWebView() {
    GtkWidget* found = nullptr;
    if (g_MasterWindow) {
        FindWebView(GTK_WIDGET(g_MasterWindow), &found);
    } else if (g_ProbeEditor) {
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l && !found; l = l->next) {
            if (gtk_widget_get_visible(GTK_WIDGET(l->data))) FindWebView(GTK_WIDGET(l->data), &found);
        }
        for (GList* l = tops; l && !found; l = l->next) FindWebView(GTK_WIDGET(l->data), &found);
        g_list_free(tops);
    }
    return found;
}

void OnEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Answer>> answer(static_cast<std::shared_ptr<Answer>*>(data));
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        (*answer)->Give(Error(std::string("script: ") + (error && error->message ? error->message : "failed")));
        if (error) g_error_free(error);
        return;
    }
    std::string text = "undefined";
    if (!jsc_value_is_undefined(value)) {
        gchar* s = jsc_value_to_string(value);
        text = s ? s : "";
        g_free(s);
    }
    g_object_unref(value);
    (*answer)->Give("value " + OneLine(text) + "\nok\n");
}

std::string Eval(const std::string& script) {
    if (script.empty()) return Error("usage: eval <script>");
    return OnGtkThread([script](const std::shared_ptr<Answer>& answer) {
        GtkWidget* view = MainWebView();
        if (!view) return answer->Give(Error("no web view"));
        webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.data(), static_cast<gssize>(script.size()),
                                            nullptr, nullptr, nullptr, OnEvaluated,
                                            new std::shared_ptr<Answer>(answer));
    });
}

std::string Origin(const std::string& rest) {
    if (!rest.empty()) return Error("usage: origin");
    return OnGtkThread([](const std::shared_ptr<Answer>& answer) {
        GtkWidget* view = MainWebView();
        GdkWindow* window = view ? gtk_widget_get_window(view) : nullptr;
        if (!view || !window || !gtk_widget_get_mapped(view)) return answer->Give(Error("the web view is not shown"));
        int x = 0, y = 0;
        if (gtk_widget_get_has_window(view)) {
            gdk_window_get_origin(window, &x, &y);
        } else {
            // The view draws into an ancestor's window: add its offset inside that window.
            GtkAllocation a;
            gtk_widget_get_allocation(view, &a);
            gdk_window_get_origin(window, &x, &y);
            x += a.x;
            y += a.y;
        }
        answer->Give("origin " + FormatInt(x) + " " + FormatInt(y) + " " +
                     FormatInt(gtk_widget_get_allocated_width(view)) + " " +
                     FormatInt(gtk_widget_get_allocated_height(view)) + "\nok\n");
    });
}

std::string Corners(const std::string& rest) {
    if (!rest.empty()) return Error("usage: corners");
    return OnGtkThread([](const std::shared_ptr<Answer>& answer) {
        GtkWidget* view = MainWebView();
        GtkWidget* top = view ? gtk_widget_get_toplevel(view) : nullptr;
        if (!top || !GTK_IS_WINDOW(top)) return answer->Give(Error("no window"));
        const bool square = gtk_style_context_has_class(gtk_widget_get_style_context(top), "bwc-square");
        answer->Give(std::string("corners ") + (square ? "square" : "round") + "\nok\n");
    });
}

std::string Focus(const std::string& rest) {
    if (!rest.empty()) return Error("usage: focus");
    return OnGtkThread([](const std::shared_ptr<Answer>& answer) {
        GtkWindow* active = nullptr;
        GList* tops = gtk_window_list_toplevels();
        for (GList* l = tops; l && !active; l = l->next) {
            if (gtk_window_is_active(GTK_WINDOW(l->data))) active = GTK_WINDOW(l->data);
        }
        g_list_free(tops);
        if (!active) return answer->Give("focus none\nok\n");
        GtkWidget* widget = gtk_window_get_focus(active);
        std::string reply =
            std::string("focus ") + G_OBJECT_TYPE_NAME(active) + " " + (widget ? G_OBJECT_TYPE_NAME(widget) : "none");
        if (widget && GTK_IS_ENTRY(widget)) {
            const std::string text = gtk_entry_get_text(GTK_ENTRY(widget));
            int start = 0, end = 0;
            const bool some = gtk_editable_get_selection_bounds(GTK_EDITABLE(widget), &start, &end);
            const bool all =
                text.empty() || (some && start == 0 && end == gtk_entry_get_text_length(GTK_ENTRY(widget)));
            bool popup = false;
            tops = gtk_window_list_toplevels();
            for (GList* l = tops; l; l = l->next) {
                GtkWindow* w = GTK_WINDOW(l->data);
                popup = popup || (gtk_window_get_attached_to(w) == widget && gtk_widget_get_mapped(GTK_WIDGET(w)));
            }
            g_list_free(tops);
            reply += std::string(popup ? " 1" : " 0") + (all ? " 1 " : " 0 ") + text;
        }
        answer->Give(OneLine(reply) + "\nok\n");
    });
}

std::string Answers(const std::string& rest) {
    if (!rest.empty()) return Error("usage: answers");
    const webview::AnswerCounts counts = webview::answer_counts();
    return "answers " + FormatUInt(counts.contexts) + " " + FormatUInt(counts.stale) + "\nok\n";
}

std::string Own(const std::string& rest) {
    const size_t space = rest.find(' ');
    int32_t x = 0, y = 0;
    if (space == std::string::npos || !ParseInt32Whole(rest.substr(0, space), x) ||
        !ParseInt32Whole(rest.substr(space + 1), y)) {
        return Error("usage: own X Y");
    }
    return std::string("own ") + (OsIsOwnWindowAt(x, y) ? "1" : "0") + (OsIsOwnWindowFocused() ? " 1" : " 0") +
           "\nok\n";
}

// Before main: the control server starts in the test entry's wrapper of main, after static initialisation.
[[maybe_unused]] const bool g_Registered =
    fake_kernel::AddCommand("eval", Eval) && fake_kernel::AddCommand("origin", Origin) &&
    fake_kernel::AddCommand("corners", Corners) && fake_kernel::AddCommand("focus", Focus) &&
    fake_kernel::AddCommand("answers", Answers) && fake_kernel::AddCommand("own", Own);

}  // namespace

void ProbeEndWaits() {
    std::lock_guard<std::mutex> lock(g_WaitsMutex);
    g_Ending = true;
    for (const std::shared_ptr<Answer>& answer : g_Waits) answer->Give(Error(kEnded));
}
