// The web-view layer on the real WebKitGTK (run on a virtual display): page calls reaching native handlers with
// their argument lists, promises settled by synchronous and deferred answers, user scripts and bindings in
// every later document, work posted from other threads, deferred calls that only the view can settle, and views
// that go away while an answer is still owed.
#include "webview/webview.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/case_name.h"
#include "support/time_scale.h"

namespace {

using namespace std::chrono_literals;
using webview::Webview;

// WebKit starts its web process on first use; a loaded machine may take many seconds.
constexpr auto kPatience = 60s;

// Iterates the default main context until done() holds or the deadline passes.
bool PumpUntilDeadline(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline) {
    const guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
    }
    g_source_remove(tick);
    return done();
}

// The same with a limit, stretched by the tests' time scale.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
    return PumpUntilDeadline(done, std::chrono::steady_clock::now() + ScaledLimit(limit));
}

// Exactly `span` of the main context: what may happen meanwhile, not a limit.
void PumpFor(std::chrono::milliseconds span) {
    PumpUntilDeadline([] { return false; }, std::chrono::steady_clock::now() + span);
}

WebKitWebView* ViewOf(const Webview& w) { return WEBKIT_WEB_VIEW(w.web_view()); }

// Shows the HTML and waits until its load has finished.
void Load(Webview& w, const std::string& html) {
    int finished = 0;
    const gulong id = g_signal_connect(
        w.web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
            if (event == WEBKIT_LOAD_FINISHED) {
                ++*static_cast<int*>(data);
            }
        }),
        &finished);
    w.set_html(html);
    const bool loaded = PumpUntil([&] { return finished > 0; });
    g_signal_handler_disconnect(w.web_view(), id);
    ASSERT_TRUE(loaded) << "the page did not finish loading";
}

struct JsCall {
    bool done = false;
    std::string text;  // the function's string result, or "error: " and the message
};

// Starts an async JavaScript function body in the page; the body returns a string. The call record is shared
// with the callback, which WebKit may run after a test has given up on it (or never, when the view is gone).
std::shared_ptr<JsCall> StartJs(Webview& w, const std::string& body) {
    auto call = std::make_shared<JsCall>();
    webkit_web_view_call_async_javascript_function(
        ViewOf(w), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::shared_ptr<JsCall>> owner(static_cast<std::shared_ptr<JsCall>*>(data));
            JsCall* c = owner->get();
            GError* error = nullptr;
            JSCValue* value =
                webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
            if (value) {
                char* text = jsc_value_to_string(value);
                c->text = text ? text : "";
                g_free(text);
                g_object_unref(value);
            } else {
                c->text = std::string("error: ") + (error ? error->message : "?");
                g_clear_error(&error);
            }
            c->done = true;
        },
        new std::shared_ptr<JsCall>(call));
    return call;
}

std::string Js(Webview& w, const std::string& body) {
    const auto call = StartJs(w, body);
    EXPECT_TRUE(PumpUntil([&] { return call->done; })) << "no answer to: " << body;
    return call->text;
}

const char kFixture[] = "<!doctype html><html><head><meta charset=utf-8><title>fixture</title></head>"
                        "<body><p>fixture</p></body></html>";

class WebviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        w = Webview::create();
        ASSERT_NE(w, nullptr) << "no display";
    }
    std::unique_ptr<Webview> w;
};

// ---- Arguments: what the page passes arrives as the JSON array text of its argument list.

struct ArgsCase {
    const char* name;
    const char* call_args;  // JavaScript argument list
    std::string expected;   // what the handler receives
};

class WebviewArgs : public WebviewTest, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(WebviewArgs, HandlerReceivesTheArgumentListAsJsonArrayText) {
    std::vector<std::string> received;
    ASSERT_TRUE(w->bind("take", [&](const std::string& args) {
        received.push_back(args);
        return std::string();
    }));
    Load(*w, kFixture);
    EXPECT_EQ(Js(*w, std::string("const r = await take(") + GetParam().call_args + "); return String(r);"),
              "undefined");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0], GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebviewArgs,
    ::testing::Values(ArgsCase{"no_arguments", "", "[]"},
                      ArgsCase{"setting_key_and_value", "'alwaysOnTop', '1'", R"(["alwaysOnTop","1"])"},
                      ArgsCase{"quotes_and_backslashes", R"('say "hi"', 'a\\b', "it's")",
                               R"(["say \"hi\"","a\\b","it's"])"},
                      ArgsCase{"unicode", "'\xC3\xA9\xE2\x98\x83\xF0\x9F\x98\x80'",
                               "[\"\xC3\xA9\xE2\x98\x83\xF0\x9F\x98\x80\"]"},
                      ArgsCase{"lone_surrogate_arrives_escaped", "'\\ud800'", R"(["\ud800"])"},
                      ArgsCase{"control_characters", "'a\\nb\\u0001'", R"(["a\nb\u0001"])"},
                      ArgsCase{"numbers", "1, 2.5, -3e2, 1e21", "[1,2.5,-300,1e+21]"},
                      ArgsCase{"nested_arrays_and_objects", "[1,[2,[3]]], {k: null}", R"([[1,[2,[3]]],{"k":null}])"},
                      ArgsCase{"undefined_and_functions_become_null", "undefined, function(){}", "[null,null]"}),
    CaseName());

// ---- Results: empty resolves with no value, anything else is parsed as JSON by the page.

struct ResultCase {
    const char* name;
    std::string result;    // what the handler returns
    std::string expected;  // what the page saw, as the probe below reports it
};

// Reports the settled promise as {"type":..., "value":...} or "rejected".
const char kProbe[] = "try { const r = await give(); return JSON.stringify({type: typeof r, value: r === undefined ? "
                      "null : r}); } catch (e) { return 'rejected'; }";

class WebviewResults : public WebviewTest, public ::testing::WithParamInterface<ResultCase> {};

TEST_P(WebviewResults, PromiseSettlesWithTheParsedResult) {
    ASSERT_TRUE(w->bind("give", [&](const std::string&) { return GetParam().result; }));
    Load(*w, kFixture);
    EXPECT_EQ(Js(*w, kProbe), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebviewResults,
    ::testing::Values(
        ResultCase{"empty_is_no_value", "", R"({"type":"undefined","value":null})"},
        ResultCase{"number", "42", R"({"type":"number","value":42})"},
        ResultCase{"flag", "true", R"({"type":"boolean","value":true})"},
        ResultCase{"json_string", R"("q\"x")", R"({"type":"string","value":"q\"x"})"},
        ResultCase{"empty_json_string", R"("")", R"({"type":"string","value":""})"},
        ResultCase{"document", R"({"a":[1,2],"b":{"c":null}})", R"({"type":"object","value":{"a":[1,2],"b":{"c":null}}})"},
        ResultCase{"not_json_rejects", "Default", "rejected"},
        ResultCase{"invalid_utf8_made_valid", "\"a\xFF" "b\"", "{\"type\":\"string\",\"value\":\"a\xEF\xBF\xBD" "b\"}"},
        ResultCase{"escaped_name_with_invalid_utf8", webview::json_escape("Caf\xE9"),
                   "{\"type\":\"string\",\"value\":\"Caf\xEF\xBF\xBD\"}"}),
    CaseName());

TEST_F(WebviewTest, HandlerThatThrowsRejectsThePromise) {
    w->bind("give", [](const std::string&) -> std::string { throw std::runtime_error("no"); });
    Load(*w, kFixture);
    EXPECT_EQ(Js(*w, kProbe), "rejected");
    // The bridge still answers afterwards.
    w->bind("fine", [](const std::string&) { return std::string("1"); });
    EXPECT_EQ(Js(*w, "return String(await fine());"), "1");
}

TEST_F(WebviewTest, BindingANameTwiceIsRefused) {
    EXPECT_TRUE(w->bind("f", [](const std::string&) { return std::string(); }));
    EXPECT_FALSE(w->bind("f", [](const std::string&) { return std::string(); }));
    EXPECT_FALSE(w->bind_deferred("f", [](const std::string&, const std::string&) {}));
    EXPECT_FALSE(w->bind("", [](const std::string&) { return std::string(); }));
}

// ---- Deferred binding: the promise waits for resolve(id, ...), which may come from any thread.

TEST_F(WebviewTest, DeferredCallsSettleLaterFromAnotherThreadEachByItsId) {
    std::vector<std::pair<std::string, std::string>> calls;  // id, args
    ASSERT_TRUE(w->bind_deferred("startUpdate", [&](const std::string& id, const std::string& args) {
        calls.emplace_back(id, args);
    }));
    Load(*w, kFixture);
    const auto first = StartJs(*w, "return JSON.stringify(await startUpdate('one'));");
    const auto second = StartJs(*w, "const r = await startUpdate('two'); return String(r);");
    const auto third = StartJs(
        *w, "try { await startUpdate('three'); return 'resolved'; } catch (e) { return 'rejected: ' + e.message; }");
    ASSERT_TRUE(PumpUntil([&] { return calls.size() == 3; }));
    PumpFor(100ms);
    EXPECT_FALSE(first->done || second->done || third->done) << "a deferred promise settled before resolve";
    EXPECT_EQ(calls[0].second, R"(["one"])");
    EXPECT_NE(calls[0].first, calls[1].first);

    // Settled in reverse order, from a thread that is not the GTK thread.
    std::thread resolver([&] {
        w->resolve(calls[2].first, 1, "An update is already in progress.");
        w->resolve(calls[1].first, 0, "");
        w->resolve(calls[0].first, 0, R"("Update installed.")");
    });
    resolver.join();
    ASSERT_TRUE(PumpUntil([&] { return first->done && second->done && third->done; }));
    EXPECT_EQ(first->text, R"("Update installed.")");
    EXPECT_EQ(second->text, "undefined");
    EXPECT_EQ(third->text, "rejected: An update is already in progress.");

    // An id that was settled already, or never given, is ignored.
    w->resolve(calls[0].first, 0, "1");
    w->resolve("no such id", 0, "1");
    PumpFor(50ms);
}

// ---- User script and bindings reach every later document, before the page's own scripts run.

TEST_F(WebviewTest, UserScriptAndBindingsAreInEveryLaterDocument) {
    std::vector<std::string> reports;
    w->init("window.initRuns = (window.initRuns || 0) + 1;");
    ASSERT_TRUE(w->bind("report", [&](const std::string& args) {
        reports.push_back(args);
        return std::string();
    }));
    // The page's own inline script calls the binding while the document is still being parsed.
    const std::string page = "<!doctype html><html><head><script>report(window.initRuns, typeof window.report, "
                             "document.readyState)</script></head><body>page</body></html>";
    Load(*w, page);
    ASSERT_TRUE(PumpUntil([&] { return reports.size() == 1; }));
    EXPECT_EQ(reports[0], R"([1,"function","loading"])");

    // A binding added while a page is shown is usable at once, and in later pages too.
    ASSERT_TRUE(w->bind("late", [](const std::string&) { return std::string("\"late\""); }));
    EXPECT_EQ(Js(*w, "return await late();"), "late");

    Load(*w, page);
    ASSERT_TRUE(PumpUntil([&] { return reports.size() == 2; }));
    EXPECT_EQ(reports[1], R"([1,"function","loading"])");
    EXPECT_EQ(Js(*w, "return await late();"), "late");
    // Shown without a base address.
    EXPECT_EQ(w->uri(), "about:blank");
}

TEST_F(WebviewTest, DocumentsNotShownWithSetHtmlCannotCallBindings) {
    int calls = 0;
    w->bind("give", [&](const std::string&) {
        ++calls;
        return std::string("1");
    });
    // As if a link in a page had taken the view to another site.
    int finished = 0;
    g_signal_connect(w->web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                         *static_cast<int*>(data) += e == WEBKIT_LOAD_FINISHED;
                     }),
                     &finished);
    webkit_web_view_load_html(ViewOf(*w), "<p>elsewhere</p>", "https://elsewhere.invalid/");
    ASSERT_TRUE(PumpUntil([&] { return finished == 1; }));
    EXPECT_EQ(Js(*w, kProbe), "rejected");
    EXPECT_EQ(calls, 0);
    // Our own page, shown again, is answered.
    Load(*w, kFixture);
    EXPECT_EQ(Js(*w, kProbe), R"({"type":"number","value":1})");
    EXPECT_EQ(calls, 1);
}

// ---- Only the page itself reaches native code: frames inside it, whatever their origin, are refused, and
// the page's own calls still go through.

struct FrameCase {
    const char* name;
    std::string frame;  // an iframe element in our own page; its script posts straight to the channel
};

class WebviewFrames : public WebviewTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(WebviewFrames, CallsFromFramesAreNeverAnswered) {
    int calls = 0;
    w->bind("give", [&](const std::string&) {
        ++calls;
        return std::string("1");
    });
    // The frame's script uses the page's own binding where it can reach it, and the raw channel where not.
    Load(*w, "<!doctype html><html><body>" + GetParam().frame + "</body></html>");
    PumpFor(1500ms);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(Js(*w, kProbe), R"({"type":"number","value":1})");
    EXPECT_EQ(calls, 1);
}

#define BWC_FRAME_CALL                                                                                       \
    "<script>try{window.webkit.messageHandlers.__bwcBridge.postMessage(['give','[]']);}catch(e){}"           \
    "try{window.webkit.messageHandlers.__bwcBridge.postMessage(['give','[]','']);}catch(e){}</script>"

INSTANTIATE_TEST_SUITE_P(
    Cases, WebviewFrames,
    ::testing::Values(FrameCase{"data_frame", "<iframe src=\"data:text/html," BWC_FRAME_CALL "\"></iframe>"},
                      FrameCase{"sandboxed_srcdoc_frame",
                                "<iframe sandbox=\"allow-scripts\" srcdoc=\"" BWC_FRAME_CALL "\"></iframe>"}),
    CaseName());

TEST_F(WebviewTest, NothingIsLoadedBeforeSetHtml) { EXPECT_EQ(w->uri(), ""); }

// A hand-over that waits for a page counts on one call per finished load, from the handler given last.
TEST_F(WebviewTest, LoadedHandlerRunsOncePerFinishedLoadAndTheLastOneGivenCounts) {
    int first = 0, second = 0;
    bool loadingInside = true;
    w->on_loaded([&] {
        ++first;
        loadingInside = w->loading();
    });
    Load(*w, "<p>one</p>");
    EXPECT_EQ(first, 1);
    EXPECT_FALSE(loadingInside) << "the document still counted as loading in the handler";
    w->on_loaded([&] { ++second; });
    Load(*w, "<p>two</p>");
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1) << "a handler given again is called once a load, not once a call";
    w->on_loaded(nullptr);
    Load(*w, "<p>three</p>");
    EXPECT_EQ(second, 1);
}

// ---- Evaluation and invalid UTF-8 reaching the page.

TEST_F(WebviewTest, InvalidUtf8InEvalAndHtmlIsMadeValidAndThePageKeepsWorking) {
    std::vector<std::string> reports;
    w->bind("report", [&](const std::string& args) {
        reports.push_back(args);
        return std::string();
    });
    Load(*w, "<!doctype html><html><body><p id=p>bad \xFF\xFE name</p></body></html>");
    EXPECT_EQ(Js(*w, "return document.getElementById('p').textContent;"),
              "bad \xEF\xBF\xBD\xEF\xBF\xBD name");
    w->eval("report('x\xC3 y', 'ok');");
    ASSERT_TRUE(PumpUntil([&] { return reports.size() == 1; }));
    EXPECT_EQ(reports[0], "[\"x\xEF\xBF\xBD y\",\"ok\"]");
    // A script that fails does not stop the next one.
    w->eval("throw new Error('page script error');");
    w->eval("report(2);");
    ASSERT_TRUE(PumpUntil([&] { return reports.size() == 2; }));
    EXPECT_EQ(reports[1], "[2]");
}

// ---- Dispatch: any thread posts, the GTK thread runs, in posting order, ahead of default idle work.

TEST_F(WebviewTest, DispatchFromOtherThreadsRunsOnTheGtkThreadInPostingOrder) {
    const std::thread::id gtk_thread = std::this_thread::get_id();
    std::vector<std::string> order;
    g_idle_add(
        [](gpointer data) -> gboolean {
            static_cast<std::vector<std::string>*>(data)->push_back("default idle");
            return G_SOURCE_REMOVE;
        },
        &order);
    w->dispatch([&] { order.push_back("high idle"); });
    ASSERT_TRUE(PumpUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (std::vector<std::string>{"high idle", "default idle"}));

    constexpr int kThreads = 4, kTasks = 200;
    std::vector<std::vector<int>> seen(kThreads);  // touched only on the GTK thread
    std::atomic<int> wrong_thread{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kTasks; ++i) {
                w->dispatch([&, t, i] {
                    if (std::this_thread::get_id() != gtk_thread) {
                        ++wrong_thread;
                    }
                    seen[t].push_back(i);
                });
            }
        });
    }
    for (auto& p : posters) {
        p.join();
    }
    ASSERT_TRUE(PumpUntil([&] {
        for (const auto& s : seen) {
            if (s.size() != kTasks) {
                return false;
            }
        }
        return true;
    }));
    EXPECT_EQ(wrong_thread.load(), 0);
    for (const auto& s : seen) {
        EXPECT_TRUE(std::is_sorted(s.begin(), s.end())) << "tasks of one thread ran out of order";
    }
}

TEST_F(WebviewTest, TerminateFromAnotherThreadEndsRun) {
    bool ran = false;
    std::thread other([&] {
        std::this_thread::sleep_for(50ms);
        w->dispatch([&] { ran = true; });
        w->terminate();
    });
    w->run();
    other.join();
    EXPECT_TRUE(ran);
}

// ---- A call that waits for the person (a chooser) is deferred: acknowledged in its signal, settled later by a
// script only the view can make, while the page goes on calling; and views that go away while an answer is owed.

TEST_F(WebviewTest, ADeferredCallWaitsWhileOtherCallsAreAnswered) {
    std::vector<std::string> events;
    std::string id;
    w->bind_deferred("choose", [&](const std::string& call_id, const std::string&) {
        events.push_back("choose begins");
        id = call_id;
    });
    w->bind("other", [&](const std::string&) {
        events.push_back("other");
        return std::string("7");
    });
    Load(*w, kFixture);
    const auto call = StartJs(*w, "const c = choose(); const o = await other(); return JSON.stringify([o, await c]);");
    ASSERT_TRUE(PumpUntil([&] { return events.size() == 2; }));
    PumpFor(100ms);
    EXPECT_FALSE(call->done);
    events.push_back("chosen");
    w->resolve(id, 0, R"("/tmp/chosen.bwcmacro")");
    ASSERT_TRUE(PumpUntil([&] { return call->done; }));
    EXPECT_EQ(call->text, R"([7,"/tmp/chosen.bwcmacro"])");
    EXPECT_EQ(events, (std::vector<std::string>{"choose begins", "other", "chosen"}));
    EXPECT_EQ(webview::answer_counts().stale, 0u);
}

// The settling function is the page's, so the page and its frames can reach it: without the view's secret, or by
// putting another function in its place, nothing settles the call; the view's own answer still does.
struct ForgeCase {
    const char* name;
    std::string script;  // run in the page while the call waits for its answer
};

class WebviewForgedSettles : public WebviewTest, public ::testing::WithParamInterface<ForgeCase> {};

TEST_P(WebviewForgedSettles, OnlyTheViewSettlesADeferredCall) {
    std::string id;
    w->bind_deferred("choose", [&](const std::string& call_id, const std::string&) { id = call_id; });
    Load(*w, "<!doctype html><html><body><iframe srcdoc=\"<p>frame</p>\"></iframe></body></html>");
    const auto call = StartJs(*w, "return JSON.stringify(await choose());");
    ASSERT_TRUE(PumpUntil([&] { return !id.empty(); }));
    const std::string forge = "const id = " + id + "; " + GetParam().script + " return 'ran';";
    EXPECT_EQ(Js(*w, forge), "ran");
    PumpFor(100ms);
    EXPECT_FALSE(call->done) << call->text;
    w->resolve(id, 0, R"("mine")");
    ASSERT_TRUE(PumpUntil([&] { return call->done; }));
    EXPECT_EQ(call->text, R"("mine")");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebviewForgedSettles,
    ::testing::Values(
        ForgeCase{"no_secret", "window.__bwcSettle('', String(id), 0, '\"forged\"');"},
        ForgeCase{"guessed_secret", "window.__bwcSettle('0'.repeat(32), String(id), 0, '\"forged\"');"},
        ForgeCase{"from_a_frame",
                  "frames[0].eval(\"window.top.__bwcSettle('', '\" + id + \"', 0, '\\\"forged\\\"')\");"},
        ForgeCase{"replaced_settle",
                  "try { window.__bwcSettle = function () {}; } catch (e) {} "
                  "try { Object.defineProperty(window, '__bwcSettle', {value: function () {}}); } catch (e) {}"},
        ForgeCase{"replaced_wait",
                  "try { Object.defineProperty(window, '__bwcWait', {value: function () { return "
                  "Promise.resolve('forged'); }}); } catch (e) {}"}),
    CaseName());

TEST_F(WebviewTest, DeferredAnswerAfterTheWebviewIsDestroyedIsDropped) {
    std::string id;
    w->bind_deferred("startUpdate", [&](const std::string& call_id, const std::string&) { id = call_id; });
    Load(*w, kFixture);
    const auto call = StartJs(*w, "return String(await startUpdate());");
    ASSERT_TRUE(PumpUntil([&] { return !id.empty(); }));
    std::thread resolver([&] { w->resolve(id, 0, R"("done")"); });
    resolver.join();
    w.reset();  // before the posted answer runs
    PumpFor(300ms);
    EXPECT_FALSE(call->text == "done");

    // The process stays healthy: a new window answers as before.
    w = Webview::create();
    w->bind("ping", [](const std::string&) { return std::string("\"pong\""); });
    Load(*w, kFixture);
    EXPECT_EQ(Js(*w, "return await ping();"), "pong");
}

TEST_F(WebviewTest, ClosingTheWindowEndsRunAndDropsOwedAnswers) {
    std::string id;
    w->bind_deferred("startUpdate", [&](const std::string& call_id, const std::string&) { id = call_id; });
    Load(*w, kFixture);
    const auto call = StartJs(*w, "return String(await startUpdate());");
    ASSERT_TRUE(PumpUntil([&] { return !id.empty(); }));
    // The user closes the window: the loop ends by itself.
    w->dispatch([&] { gtk_widget_destroy(GTK_WIDGET(w->window())); });
    w->run();
    EXPECT_EQ(w->window(), nullptr);
    EXPECT_EQ(w->web_view(), nullptr);
    // Everything after that is a harmless no-op.
    w->resolve(id, 0, "1");
    w->eval("1");
    w->set_html(kFixture);
    w->set_title("gone");
    w->set_size(10, 10);
    EXPECT_EQ(w->uri(), "");
    PumpFor(100ms);
    EXPECT_NE(call->text, "1");
}

// ---- The window as a person sees it.

TEST_F(WebviewTest, WindowTakesTitleAndSizeWithDeveloperToolsOff) {
    w->set_title("Brindlewoxcast (Pro Version 1.0.2)");
    w->set_size(420, 560);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(w->window())), "Brindlewoxcast (Pro Version 1.0.2)");
    int width = 0, height = 0;
    EXPECT_TRUE(PumpUntil([&] {
        gtk_window_get_size(GTK_WINDOW(w->window()), &width, &height);
        return width == 420 && height == 560;
    }, 10s)) << width << "x" << height;
    EXPECT_FALSE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(ViewOf(*w))));

    auto debug = Webview::create({.devtools = true, .visible = false});
    ASSERT_NE(debug, nullptr);
    EXPECT_TRUE(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(ViewOf(*debug))));
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(debug->window())));
}

// Leaves webview_test_fixture.png in the test's working directory, to be looked at.
TEST_F(WebviewTest, ScreenshotOfAFixturePage) {
    w->set_title("Fixture");
    w->set_size(420, 300);
    std::vector<std::string> clicks;
    w->bind("clicked", [&](const std::string& args) {
        clicks.push_back(args);
        return std::string("\"Native side answered \\u2713\"");
    });
    Load(*w, "<!doctype html><html><head><meta charset=utf-8><style>body{font:16px sans-serif;background:#0d0e15;"
             "color:#fff;margin:24px}button{font-size:16px;padding:8px 16px}#out{color:#7fd77f}</style></head>"
             "<body><h2>Web-view layer fixture</h2><button id=b>Call native</button><p id=out>waiting</p>"
             "<script>document.getElementById('b').onclick=async()=>{document.getElementById('out').textContent="
             "await clicked('button', 1);};</script></body></html>");
    EXPECT_EQ(Js(*w, "document.getElementById('b').click(); await new Promise(r => setTimeout(r, 200));"
                     "return document.getElementById('out').textContent;"),
              "Native side answered \xE2\x9C\x93");
    EXPECT_EQ(clicks, (std::vector<std::string>{R"(["button",1])"}));
    PumpFor(500ms);  // let the window paint
    // Named after the test program: its sanitizer variant runs at the same time in the same directory.
    const std::string shot = std::string(program_invocation_short_name) + "_fixture.png";
    std::remove(shot.c_str());
    ASSERT_EQ(std::system(("import -window root " + shot).c_str()), 0);
    std::error_code error;
    EXPECT_GT(std::filesystem::file_size(shot, error), 1000u) << error.message();
}

}  // namespace
