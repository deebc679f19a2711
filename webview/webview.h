// Our own thin web-view layer: one top-level GTK window holding a WebKitGTK view, page-callable native bindings
// that answer the page's promise, script evaluation, document-start user scripts and work posted onto the GTK
// thread. Everything runs on the GTK thread except dispatch(), resolve() and terminate(), which any thread may
// call while the Webview exists.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "webview/json.h"

namespace webview {

enum class Hint {
    none,   // a plain size the user may change
    min,    // the smallest size the user may make it
    max,    // the largest size the user may make it
    fixed,  // the size, not resizable
};

struct Options {
    bool devtools = false;  // the inspector and its context-menu entry
    bool visible = true;    // shown at once; a hidden window is shown later by its owner
    // A small page of our own that never navigates (a panel window): a web context of its own that keeps one
    // document's worth of memory cache and no page cache, stores nothing on disk (no disk cache, no site
    // data: the page is set_html text with its scripts inlined), and draws without GPU compositing, so its
    // web process loads no GL driver.
    bool small_page = false;
};

class Webview {
public:
    // Receives the call's argument list as JSON array text; returns the page's result: empty resolves the
    // promise with no value, anything else is parsed as JSON by the page (text that is not JSON rejects it).
    // It runs inside WebKit's signal and must return soon: no nested main loop (a chooser, a dialog) and no
    // waiting on the person; work like that is a deferred binding's.
    using Handler = std::function<std::string(const std::string& args)>;
    // Receives the call's id and arguments and returns at once; the promise waits for resolve(id, ...), which may
    // come any time later (a chooser's answer, an update's end).
    using DeferredHandler = std::function<void(const std::string& id, const std::string& args)>;

    // A new top-level window with a web view; null when GTK cannot start (no display).
    static std::unique_ptr<Webview> create(Options options = {});
    ~Webview();
    Webview(const Webview&) = delete;
    Webview& operator=(const Webview&) = delete;

    // The GtkWindow, untyped like every window operation of the platform layer; null once it was destroyed.
    void* window() const;
    // The WebKitWebView; null once the window was destroyed.
    void* web_view() const;

    void set_title(std::string_view title);
    void set_size(int width, int height, Hint hint = Hint::none);

    // Makes window[name] a function returning a promise, in the current document and every later one. False
    // when the name is empty or already bound. Calls are answered only for documents shown with set_html; a
    // document the view navigated to by itself (a followed link) gets rejected promises.
    bool bind(const std::string& name, Handler handler);
    bool bind_deferred(const std::string& name, DeferredHandler handler);
    // Settles a deferred call: status 0 resolves with result (empty: no value, else JSON text), any other status
    // rejects with result as the error's message. Any thread. A call whose view is gone meanwhile is dropped.
    void resolve(const std::string& id, int status, const std::string& result);

    // Evaluates the script in the current document; no result comes back.
    void eval(std::string_view script);
    // Adds a script run at the start of every document loaded from now on (not the current one).
    void init(std::string_view script);
    // Alerts that WebKit would draw itself inside the view (titled with the page's address) go to `handler`
    // instead, run on the GTK thread after the page's script has gone on; other script dialogs stay WebKit's.
    void route_alerts(std::function<void(const std::string& message)> handler);
    // Shows the HTML text as the page, with no base address (the document's address becomes about:blank).
    void set_html(std::string_view html);
    // The address of the current document, empty before anything was loaded.
    std::string uri() const;
    // Whether the current document is still loading (its scripts may not have run yet).
    bool loading() const;
    // Runs `handler` on the GTK thread each time a document has finished loading (its load event has run), or
    // failed to; replaces the handler given before.
    void on_loaded(std::function<void()> handler);

    // Runs fn once on the GTK thread as a high-idle source (G_PRIORITY_HIGH_IDLE), in posting order. Any thread.
    // When the Webview is destroyed first, fn is destroyed without running.
    void dispatch(std::function<void()> fn);
    // Runs the GTK main loop until terminate() or until the window is destroyed.
    void run();
    // Ends run(); posted through dispatch, so any thread may call it.
    void terminate();

    struct State;

private:
    explicit Webview(std::shared_ptr<State> state);
    std::shared_ptr<State> state_;
};

// What the answer path saw, for the test build's page probe: how many JavaScript contexts WebKit handed calls
// over in (a new one each time WebKit released the last after it went unused), and how many answers were made in a
// context older than the newest one seen by then. Only addresses are compared; no context is kept for it.
struct AnswerCounts {
    uint64_t contexts = 0;
    uint64_t stale = 0;
};
AnswerCounts answer_counts();

}  // namespace webview
