// The WebKitGTK side of our web-view layer. A page call goes through one script message channel registered
// "with reply": the page posts [name, argument JSON, secret] and gets a promise that WebKit settles when we answer
// the reply object. Every call is answered inside the signal that handed it over, in the message's own JavaScript
// context: WebKit releases its one context of script messages after a while without use and makes a new one, and
// an answer made later in a context kept from before (or the last reference to it dropped later) tears its VM
// down while the new one runs, which crashes the process. So nothing of JavaScriptCore is kept between calls: a
// deferred binding's call is acknowledged at once with its id, and resolve() settles it by a script of its own
// that carries the view's secret. Every GTK object lives in the shared State, which posted tasks reach only
// through a weak pointer: a task that outlives its Webview is dropped.
#include "webview/webview.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <signal.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <map>
#include <set>

namespace webview {
namespace {

// The page-side channel name; page functions reach it as window.webkit.messageHandlers.__bwcBridge.
constexpr char kChannel[] = "__bwcBridge";
// The address of a document shown with set_html (no base address).
constexpr std::string_view kOwnDocument = "about:blank";

struct GObjectUnref {
    template <typename T>
    void operator()(T* object) const {
        g_object_unref(object);
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFreeText {
    void operator()(char* text) const { g_free(text); }
};
using GText = std::unique_ptr<char, GFreeText>;

// See answer_counts(). GTK thread only; atomics so the probe's thread may read them.
std::atomic<uintptr_t> g_LastContext{0};
std::atomic<uint64_t> g_Contexts{0};
std::atomic<uint64_t> g_StaleAnswers{0};

uint64_t NoteContext(JSCContext* context) {
    const auto address = reinterpret_cast<uintptr_t>(context);
    if (g_LastContext.exchange(address) != address) ++g_Contexts;
    return g_Contexts.load();
}

// A page call while its signal runs: the reply object and the script context its value is made in, both WebKit's
// and valid only until the signal returns.
struct Call {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    uint64_t generation;  // g_Contexts when it was handed over
};

struct Binding {
    Webview::Handler handler;           // set for a synchronous binding
    Webview::DeferredHandler deferred;  // set for the deferred one
};

// The page's side of deferred calls, first in every document: __bwcWait(secret, id) gives the promise of an
// acknowledged call, and __bwcSettle(secret, id, status, text), which resolve() evaluates, settles it (a settle
// that comes before its wait is kept for it). Both refuse any other secret, so neither a frame inside the page nor
// the page's own script can settle a call, and neither can be replaced.
std::string bridge_script(const std::string& secret) {
    return "(function(){var s=" + json_escape(secret) +
           ",waiting=Object.create(null),early=Object.create(null);"
           "function settle(p,st,t){if(st!==0){p.reject(new Error(t));return;}"
           "if(t===''){p.resolve(undefined);return;}var v;try{v=JSON.parse(t);}catch(e){p.reject(e);return;}"
           "p.resolve(v);}"
           "Object.defineProperty(window,'__bwcWait',{value:function(k,id){"
           "if(k!==s)return Promise.reject(new Error('not available to this frame'));"
           "return new Promise(function(res,rej){var e=early[id];if(e){delete early[id];"
           "settle({resolve:res,reject:rej},e[0],e[1]);}else{waiting[id]={resolve:res,reject:rej};}});}});"
           "Object.defineProperty(window,'__bwcSettle',{value:function(k,id,st,t){if(k!==s)return;"
           "var p=waiting[id];if(p){delete waiting[id];settle(p,st,t);}else{early[id]=[st,t];}}});})();";
}

// The function window[name] of the page: it sends the argument list as JSON text and turns the answer (a
// string, empty for "no value") back into a value; a number is a deferred call's id, whose result comes later.
// NOTE: the channel itself is open to every frame of the view; the call carries the view's secret, which only
// the top frame's user scripts hold, so a frame inside the page (a data: or sandboxed frame, whatever its
// origin) cannot reach native code. The secret lives in the outer function, so the page's own
// window[name].toString() does not show it either.
std::string binding_script(const std::string& name, const std::string& secret) {
    return "(function(){var n=" + json_escape(name) + ",s=" + json_escape(secret) +
           ";window[n]=function(){var a;try{a=JSON.stringify(Array.prototype.slice.call(arguments));}"
           "catch(e){return Promise.reject(e);}return window.webkit.messageHandlers." +
           kChannel +
           ".postMessage([n,a,s]).then(function(r){if(typeof r==='number')return window.__bwcWait(s,String(r));"
           "return r===''?undefined:JSON.parse(r);});};})();";
}

// 128 random bits as hex text; empty when the kernel gives none (no call is then answered).
std::string new_secret() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        got += static_cast<size_t>(n);
    }
    std::string hex;
    char two[3];
    for (unsigned char b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        hex += two;
    }
    return hex;
}

std::string string_at(JSCValue* array, unsigned index, bool& ok) {
    GObjectPtr<JSCValue> v(jsc_value_object_get_property_at_index(array, index));
    if (!v || !jsc_value_is_string(v.get())) {
        ok = false;
        return {};
    }
    GText text(jsc_value_to_string(v.get()));
    ok = ok && text;
    return text ? std::string(text.get()) : std::string();
}

// Reads [name, argument JSON, secret] out of a posted message.
bool read_call(JSCValue* message, std::string& name, std::string& args, std::string& secret) {
    if (!jsc_value_is_array(message)) {
        return false;
    }
    bool ok = true;
    name = string_at(message, 0, ok);
    args = string_at(message, 1, ok);
    secret = string_at(message, 2, ok);
    return ok;
}

// Sub-frames never load outside documents: the view's own page is shown with set_html (about:blank), and a
// data: document is a frame of its own origin that the page cannot see into. Local files are left to the
// window's own handler, which takes dropped files from them; everything else goes on to it too.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        return FALSE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = action ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri && g_ascii_strncasecmp(uri, "data:", 5) == 0) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

void send_reply(const Call& call, int status, const std::string& result) {
    if (call.generation != g_Contexts.load()) ++g_StaleAnswers;
    const std::string text = valid_utf8(result);
    if (status != 0) {
        webkit_script_message_reply_return_error_message(call.reply, text.c_str());
        return;
    }
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    GObjectPtr<JSCValue> value(jsc_value_new_string_from_bytes(call.context, bytes));
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(call.reply, value.get());
}

// A deferred call's acknowledgement: its id, as a number (every other answer is a string).
void send_id(const Call& call, uint64_t id) {
    if (call.generation != g_Contexts.load()) ++g_StaleAnswers;
    GObjectPtr<JSCValue> value(jsc_value_new_number(call.context, static_cast<double>(id)));
    webkit_script_message_reply_return_value(call.reply, value.get());
}

// HACK: JavaScriptCore stops a thread for its collector with a signal whose handler waits in sigsuspend, so it
// returns with errno set to EINTR. A thread stopped between a call and its look at errno then reads a failure that
// never happened: GLib's setuid check, run at every file-name parse (each key typed into a chooser's path), ends
// the process with "getauxval () failed: Interrupted system call". This process runs a collector for the values of
// script messages, so the handler is wrapped to keep errno. It can go once WebKit's handler keeps errno itself.
struct sigaction g_CollectorAction;  // JavaScriptCore's own, once wrapped
std::atomic<bool> g_CollectorWrapped{false};

void CollectorStopKeepingErrno(int sig, siginfo_t* info, void* context) {
    const int saved = errno;
    g_CollectorAction.sa_sigaction(sig, info, context);
    errno = saved;
}

// The collector's signal is set up with the first script context, so this is called at every call until it was.
// The signal is the one named by JSC_SIGNAL_FOR_GC, else SIGPWR where the program moved it by the library's call,
// else the library's default, SIGUSR1: the first of those with a handler of JavaScriptCore's kind.
void KeepErrnoAcrossCollectorStops() {
    if (g_CollectorWrapped.load()) return;
    const char* named = std::getenv("JSC_SIGNAL_FOR_GC");
    const int number = named ? std::atoi(named) : 0;
    for (const int sig : {number, SIGPWR, SIGUSR1}) {
        if (sig <= 0 || sig >= NSIG) continue;
        struct sigaction now {};
        if (sigaction(sig, nullptr, &now) != 0 || !(now.sa_flags & SA_SIGINFO) || !now.sa_sigaction ||
            now.sa_sigaction == CollectorStopKeepingErrno) {
            continue;
        }
        g_CollectorAction = now;
        struct sigaction wrapped = now;
        wrapped.sa_sigaction = CollectorStopKeepingErrno;
        if (sigaction(sig, &wrapped, nullptr) == 0) g_CollectorWrapped.store(true);
        return;
    }
}

}  // namespace

struct Webview::State : std::enable_shared_from_this<State> {
    GtkWidget* window = nullptr;  // null once destroyed
    WebKitWebView* view = nullptr;  // owned by the window; null with it
    GObjectPtr<WebKitUserContentManager> manager;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    gulong destroy_signal = 0;
    gulong message_signal = 0;
    bool closed = false;  // the Webview is gone; posted tasks are dropped
    std::map<std::string, std::shared_ptr<Binding>> bindings;
    std::set<std::string> pending;  // ids of the deferred calls not settled yet
    uint64_t last_id = 0;
    std::string secret = new_secret();  // carried by every call of the top frame's bindings
    std::function<void(const std::string&)> alert_handler;  // see route_alerts
    std::function<void()> loaded_handler;                   // see on_loaded
    gulong loaded_signal = 0;                                // connected once, at the first on_loaded

    ~State() { g_main_loop_unref(loop); }

    // The window went away (closed by the user or by us): answers can no longer reach a page.
    void window_gone() {
        window = nullptr;
        view = nullptr;
        pending.clear();
        g_main_loop_quit(loop);
    }

    void settle(const std::string& id, int status, const std::string& result) {
        if (pending.erase(id) == 0 || !view) {
            return;
        }
        const std::string script = "window.__bwcSettle&&window.__bwcSettle(" + json_escape(secret) + "," +
                                   json_escape(id) + "," + std::to_string(status == 0 ? 0 : 1) + "," +
                                   json_escape(valid_utf8(result)) + ");";
        webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
    }

    bool add_binding(const std::string& name, std::shared_ptr<Binding> binding) {
        if (name.empty() || bindings.count(name) != 0) {
            return false;
        }
        bindings.emplace(name, std::move(binding));
        const std::string script = binding_script(name, secret);
        add_user_script(script);
        // The current document was set up before this binding existed.
        if (view && webkit_web_view_get_uri(view)) {
            webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        }
        return true;
    }

    void add_user_script(const std::string& source) {
        WebKitUserScript* script =
            webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager.get(), script);
        webkit_user_script_unref(script);
    }

    static void on_destroy(GtkWidget*, gpointer data) { static_cast<State*>(data)->window_gone(); }

    static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data) {
        // Held for the whole call: a handler may destroy the Webview.
        std::shared_ptr<State> self = static_cast<State*>(data)->shared_from_this();
        JSCContext* context = jsc_value_get_context(message);
        const Call call{reply, context, NoteContext(context)};
        KeepErrnoAcrossCollectorStops();
        std::string name, args, secret;
        if (!read_call(message, name, args, secret)) {
            send_reply(call, 1, "malformed call");
            return TRUE;
        }
        if (self->secret.empty() || secret != self->secret) {
            send_reply(call, 1, "not available to this frame");
            return TRUE;
        }
        // Only our own documents may reach native code: every page is shown with set_html, whose address is
        // about:blank. A document the view was navigated to (a link to a remote site) gets refusals.
        const char* uri = self->view ? webkit_web_view_get_uri(self->view) : nullptr;
        if (!uri || std::string_view(uri) != kOwnDocument) {
            send_reply(call, 1, "not available to this document");
            return TRUE;
        }
        auto it = self->bindings.find(name);
        if (it == self->bindings.end()) {
            send_reply(call, 1, "no binding " + name);
            return TRUE;
        }
        const std::shared_ptr<Binding> binding = it->second;  // survives a teardown during the call
        if (binding->deferred) {
            const uint64_t number = ++self->last_id;
            const std::string id = std::to_string(number);
            self->pending.insert(id);
            send_id(call, number);
            try {
                binding->deferred(id, args);
            } catch (const std::exception& e) {
                self->settle(id, 1, e.what());
            }
            return TRUE;
        }
        std::string result;
        int status = 0;
        try {
            result = binding->handler(args);
        } catch (const std::exception& e) {
            status = 1;
            result = e.what();
        }
        // NOTE: the handler may have closed the window or destroyed the Webview; its answer then has no page to go
        // to.
        if (self->closed || !self->view) {
            return TRUE;
        }
        send_reply(call, status, result);
        return TRUE;
    }
};

namespace {

struct Task {
    std::weak_ptr<Webview::State> state;
    std::function<void()> fn;
};

gboolean run_task(gpointer data) {
    auto* task = static_cast<Task*>(data);
    const std::shared_ptr<Webview::State> state = task->state.lock();
    if (state && !state->closed) {
        task->fn();
    }
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<Task*>(data); }

}  // namespace

Webview::Webview(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<Webview> Webview::create(Options options) {
    if (!gtk_init_check(nullptr, nullptr)) {
        return nullptr;
    }
    auto state = std::make_shared<State>();
    state->manager.reset(webkit_user_content_manager_new());
    state->add_user_script(bridge_script(state->secret));
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(state->manager.get(), kChannel,
                                                                                nullptr)) {
        return nullptr;
    }
    state->message_signal =
        g_signal_connect(state->manager.get(), (std::string("script-message-with-reply-received::") + kChannel).c_str(),
                         G_CALLBACK(State::on_message), state.get());
    // The view holds its own reference to the context; ours goes when this function returns.
    GObjectPtr<WebKitWebContext> context(options.small_page ? webkit_web_context_new_ephemeral() : nullptr);
    if (context) webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    state->view = WEBKIT_WEB_VIEW(context ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager",
                                                         state->manager.get(), "web-context", context.get(), nullptr)
                                          : g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager",
                                                         state->manager.get(), nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(state->view);
    webkit_settings_set_enable_developer_extras(settings, options.devtools);
    if (options.small_page) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
    // Connected first, so it decides before any handler the program adds to the view.
    g_signal_connect(state->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    state->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_container_add(GTK_CONTAINER(state->window), GTK_WIDGET(state->view));
    state->destroy_signal = g_signal_connect(state->window, "destroy", G_CALLBACK(State::on_destroy), state.get());
    gtk_widget_show(GTK_WIDGET(state->view));
    gtk_widget_grab_focus(GTK_WIDGET(state->view));
    if (options.visible) {
        gtk_widget_show(state->window);
    }
    return std::unique_ptr<Webview>(new Webview(std::move(state)));
}

Webview::~Webview() {
    State& s = *state_;
    s.closed = true;
    if (s.window) {
        GtkWidget* window = s.window;
        g_signal_handler_disconnect(window, s.destroy_signal);
        s.window_gone();
        gtk_widget_destroy(window);
    }
    g_main_loop_quit(s.loop);
    g_signal_handler_disconnect(s.manager.get(), s.message_signal);
    webkit_user_content_manager_unregister_script_message_handler(s.manager.get(), kChannel);
    s.pending.clear();
    s.bindings.clear();
}

void* Webview::window() const { return state_->window; }

void* Webview::web_view() const { return state_->view; }

void Webview::set_title(std::string_view title) {
    if (state_->window) {
        gtk_window_set_title(GTK_WINDOW(state_->window), valid_utf8(title).c_str());
    }
}

void Webview::set_size(int width, int height, Hint hint) {
    if (!state_->window) {
        return;
    }
    GtkWindow* window = GTK_WINDOW(state_->window);
    switch (hint) {
        case Hint::none:
            gtk_window_set_resizable(window, TRUE);
            gtk_widget_set_size_request(state_->window, -1, -1);
            gtk_window_resize(window, width, height);
            break;
        case Hint::fixed:
            gtk_window_set_resizable(window, FALSE);
            gtk_widget_set_size_request(state_->window, width, height);
            break;
        case Hint::min:
        case Hint::max: {
            GdkGeometry geometry{};
            geometry.min_width = geometry.max_width = width;
            geometry.min_height = geometry.max_height = height;
            gtk_window_set_geometry_hints(window, nullptr, &geometry,
                                          hint == Hint::min ? GDK_HINT_MIN_SIZE : GDK_HINT_MAX_SIZE);
            break;
        }
    }
}

bool Webview::bind(const std::string& name, Handler handler) {
    auto binding = std::make_shared<Binding>();
    binding->handler = std::move(handler);
    return state_->add_binding(name, std::move(binding));
}

bool Webview::bind_deferred(const std::string& name, DeferredHandler handler) {
    auto binding = std::make_shared<Binding>();
    binding->deferred = std::move(handler);
    return state_->add_binding(name, std::move(binding));
}

void Webview::resolve(const std::string& id, int status, const std::string& result) {
    // The task runs only while the State is live (see run_task), so the raw pointer is safe there.
    dispatch([state = state_.get(), id, status, result] { state->settle(id, status, result); });
}

void Webview::eval(std::string_view script) {
    if (!state_->view) {
        return;
    }
    const std::string text = valid_utf8(script);
    webkit_web_view_evaluate_javascript(state_->view, text.data(), static_cast<gssize>(text.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
}

void Webview::init(std::string_view script) { state_->add_user_script(valid_utf8(script)); }

namespace {

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* state = static_cast<Webview::State*>(data);
    if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_ALERT || !state->alert_handler) {
        return FALSE;
    }
    // Answered at once (an alert has no answer), so the page's script goes on; the handler runs from the loop.
    const char* message = webkit_script_dialog_get_message(dialog);
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, run_task,
                    new Task{state->weak_from_this(),
                             [handler = state->alert_handler, text = std::string(message ? message : "")] {
                                 handler(text);
                             }},
                    delete_task);
    return TRUE;
}

}  // namespace

void Webview::route_alerts(std::function<void(const std::string& message)> handler) {
    const bool connected = static_cast<bool>(state_->alert_handler);
    state_->alert_handler = std::move(handler);
    // The view goes with the window before the State does (see the destructor), so the raw pointer is safe.
    if (!connected && state_->view) {
        g_signal_connect(state_->view, "script-dialog", G_CALLBACK(on_script_dialog), state_.get());
    }
}

namespace {

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* state = static_cast<Webview::State*>(data);
    if (event != WEBKIT_LOAD_FINISHED || !state->loaded_handler) return;
    // A copy: the handler may replace itself.
    const std::function<void()> handler = state->loaded_handler;
    handler();
}

}  // namespace

void Webview::on_loaded(std::function<void()> handler) {
    state_->loaded_handler = std::move(handler);
    // As in route_alerts: the view goes before the State, so the raw pointer is safe.
    if (state_->loaded_signal == 0 && state_->view) {
        state_->loaded_signal =
            g_signal_connect(state_->view, "load-changed", G_CALLBACK(on_load_changed), state_.get());
    }
}

void Webview::set_html(std::string_view html) {
    if (state_->view) {
        webkit_web_view_load_html(state_->view, valid_utf8(html).c_str(), nullptr);
    }
}

std::string Webview::uri() const {
    const char* uri = state_->view ? webkit_web_view_get_uri(state_->view) : nullptr;
    return uri ? uri : "";
}

bool Webview::loading() const { return state_->view && webkit_web_view_is_loading(state_->view); }

void Webview::dispatch(std::function<void()> fn) {
    g_idle_add_full(G_PRIORITY_HIGH_IDLE, run_task, new Task{state_, std::move(fn)}, delete_task);
}

void Webview::run() {
    const std::shared_ptr<State> keep = state_;  // run() may outlive *this when a callback destroys it
    if (keep->window) {
        g_main_loop_run(keep->loop);
    }
}

void Webview::terminate() {
    dispatch([state = state_.get()] { g_main_loop_quit(state->loop); });
}

AnswerCounts answer_counts() { return {g_Contexts.load(), g_StaleAnswers.load()}; }

}  // namespace webview
