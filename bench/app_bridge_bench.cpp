// Figures for the page bridge: prints percentiles and means; asserts nothing. Runs in a throw-away data
// directory.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "engine/state.h"
#include "panels/panels.h"
#include "shell/page_bridge.h"
#include "shell/page_loading.h"
#include "shell/shared_files.h"
#include "shell/status_json.h"
#include "webview/webview.h"

namespace {

using Clock = std::chrono::steady_clock;

double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Takes the samples by value and sorts them, then picks the nearest rank at or below each
// quantile: with 1999 samples, p99 is index floor(0.99 × 1998) = 1978. The vector must not be
// empty, since size() - 1 would wrap.
void Report(const char* what, std::vector<double> us) {
    std::sort(us.begin(), us.end());
    auto at = [&](double q) { return us[static_cast<size_t>(q * static_cast<double>(us.size() - 1))]; };
    std::printf("%-48s n=%zu p50=%.1f us p99=%.1f us max=%.1f us\n", what, us.size(), at(0.5), at(0.99), us.back());
}

// Each blocking iteration returns only after some source fires, so the 60 s deadline is checked
// between events. The last done() decides the result.
bool PumpUntil(const std::function<bool()>& done) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!done() && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    return done();
}

void RoundTrip() {
    auto w = webview::Webview::create();
    if (!w) {
        std::printf("round trip: no display, skipped\n");
        return;
    }
    AddUserScript(*w);
    // performance.now() in the page is coarsened to whole milliseconds, so the round trip is timed natively:
    // the page awaits one call after the other, so two consecutive handler runs are one whole round trip.
    std::vector<Clock::time_point> stamps;
    // 2400 slots hold all 2300 stamps, so push_back never reallocates inside a timed call.
    stamps.reserve(2400);
    w->bind("echo", [&stamps](const std::string& args) {
        stamps.push_back(Clock::now());
        return args;
    });
    bool loaded = false;
    // The unary plus turns the captureless lambda into a plain function pointer for G_CALLBACK.
    // The flag is set only on WEBKIT_LOAD_FINISHED.
    g_signal_connect(w->web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                         if (e == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(d) = true;
                     }),
                     &loaded);
    w->set_html("<!doctype html><html><body>bench</body></html>");
    // The script below runs only once the page has finished loading.
    PumpUntil([&] { return loaded; });
    std::string result;
    bool done = false;
    // Each echo is awaited before the next is sent, so calls never overlap and the gap between
    // stamps spans one full round trip.
    const char* body =
        "for (let i = 0; i < 2300; i++) await echo('x', i); return 'done';";
    webkit_web_view_call_async_javascript_function(
        WEBKIT_WEB_VIEW(w->web_view()), body, -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* res, gpointer data) {
            // The heap pair carries both out-pointers and is freed here. If the call fails, result
            // stays empty but done is still set, so PumpUntil returns.
            auto* out = static_cast<std::pair<std::string*, bool*>*>(data);
            if (JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), res, nullptr)) {
                char* s = jsc_value_to_string(v);
                *out->first = s ? s : "";
                g_free(s);
                g_object_unref(v);
            }
            *out->second = true;
            delete out;
        },
        new std::pair<std::string*, bool*>(&result, &done));
    PumpUntil([&] { return done; });
    std::vector<double> us;
    // k = 301 skips the first 300 intervals; 2300 stamps yield 1999 samples.
    for (size_t k = 301; k < stamps.size(); ++k) us.push_back(Us(stamps[k] - stamps[k - 1]));  // 300 warm-up
    if (!us.empty()) Report("binding round trip page->native->page", us);
}

void StatusPoll() {
    {
        // Filling 1000 profiles and selecting profile 0 also prepares MacroEvents, which fills the
        // profile at currentProfileIdx.
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles.clear();
        for (int i = 0; i < 1000; ++i) profiles.push_back(MacroProfile{"Profile " + std::to_string(i), "", {}});
        currentProfileIdx = 0;
        profiles[0].events = std::vector<UnifiedEvent>(1000, UnifiedEvent{});
    }
    // Every target slot cycles through the codes 65..90, and the count is set to the maximum.
    for (int i = 0; i < kMaxKeySpamTargets; ++i) keySpamTargets[static_cast<size_t>(i)].store(65 + i % 26);
    keySpamTargetCount.store(kMaxKeySpamTargets);
    std::vector<double> poll, hold;
    for (int i = 0; i < 300; ++i) {
        const auto a = Clock::now();
        BindGetTrackerStatus();
        poll.push_back(Us(Clock::now() - a));
        const auto b = Clock::now();
        {
            // Takes profileMutex and then g_ChildrenMutex, in this order, so the loop times how
            // long profileMutex is held while the JSON is built.
            std::lock_guard<std::mutex> lock(profileMutex);
            std::lock_guard<std::mutex> children(g_ChildrenMutex);
            BuildTrackerStatusJson("[]");
        }
        hold.push_back(Us(Clock::now() - b));
    }
    Report("getTrackerStatus (1000 profiles, 256 targets)", poll);
    Report("profileMutex hold while the status is built", hold);
}

void MacroEvents() {
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        // Edit() gives a mutable reference, and the million events are written while the lock is
        // held.
        std::vector<UnifiedEvent>& events = profiles[static_cast<size_t>(currentProfileIdx)].events.Edit();
        events.clear();
        for (int i = 0; i < 1000000; ++i) {
            UnifiedEvent e{};
            e.type = i % 6;
            e.time = i * 0.001;
            e.x = i % 1920;
            e.y = i % 1080;
            e.vk = 65;
            e.down = i % 2;
            events.push_back(e);
        }
    }
    std::vector<double> build, write;
    // The timestamp b splits each round, so building and saving are timed separately.
    for (int i = 0; i < 5; ++i) {
        const auto a = Clock::now();
        const std::string doc = BuildMacroEventsJson();
        const auto b = Clock::now();
        SaveMacroEventsToFile(doc);
        write.push_back(Us(Clock::now() - b));
        build.push_back(Us(b - a));
        if (i == 0) std::printf("macroevents.txt for 10^6 events: %zu bytes\n", doc.size());
    }
    Report("BuildMacroEventsJson, 10^6 events", build);
    Report("SaveMacroEventsToFile, 10^6 events", write);
}

}  // namespace

int main() {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/bwc-bridge-bench-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    // If mkdtemp fails, the environment is left unchanged and the final removal is skipped.
    if (dir) {
        setenv("XDG_DATA_HOME", dir, 1);
        setenv("HOME", dir, 1);
    }
    // StatusPoll must run before MacroEvents, because it fills the profiles and sets
    // currentProfileIdx.
    RoundTrip();
    StatusPoll();
    MacroEvents();
    // The path is single-quoted for the shell. The return value of system is ignored.
    if (dir) std::system((std::string("rm -rf '") + dir + "'").c_str());
    return 0;
}
