// Theme change notices end to end: the real directory watch (inotify under a GLib main loop) running the
// folder-watch callback, the page notice of the main window, and SIGUSR1 reaching stand-in panel processes,
// each a fresh copy of this executable with a web-view window whose page reports the notice back.
#include <gtk/gtk.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "engine/state.h"
#include "engine/text_helpers.h"
#include "harness/fresh_process.h"
#include "harness/temp_root.h"
#include "panels/panels.h"
#include "platform/linux/os_platform.h"
#include "shell/page_bridge.h"
#include "shell/shared_files.h"
#include "support/case_name.h"
#include "support/time_scale.h"
#include "themes/theme_fixtures.h"
#include "themes/themes.h"
#include "webview/webview.h"

using namespace theme_fixtures;
using namespace std::chrono_literals;

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

bool Pump(std::chrono::milliseconds limit, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

size_t TableSize() {
    std::lock_guard<std::recursive_mutex> lock(g_ThemesMutex);
    return g_CustomThemes.size();
}

// The stand-in panel: sets up signals as the program's entry does, scans the shared folder, registers the
// themes-changed handler, and (unless BWC_LATE_PAGE holds) shows its page at once; with BWC_LATE_PAGE the page
// is shown only after the first rescan. Lines: READY, RESCAN:<themes>, PAGE, NOTICE:<themes the page lists>.
BWC_FRESH_TEST(ThemeStandIn, Panel) {
    ::signal(SIGUSR1, SIG_IGN);
    setenv("JSC_SIGNAL_FOR_GC", std::to_string(SIGPWR).c_str(), 0);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    auto w = webview::Webview::create();
    ASSERT_NE(w, nullptr);
    static bool loaded = false;
    static bool latePage = !EnvOr("BWC_LATE_PAGE").empty();
    static webview::Webview* view = w.get();
    static const std::string page =
        "<!doctype html><html><body><script>"
        "window.onThemeFolderChanged = function () {"
        "  getCustomThemes().then(function (l) { report('NOTICE:' + l.length); });"
        "};"
        "ready();</script></body></html>";
    w->bind("getCustomThemes", [](const std::string&) { return BindGetCustomThemes(); });
    w->bind("report", [](const std::string& args) {
        Say(ParseJSString(args));
        return std::string();
    });
    w->bind("ready", [](const std::string&) {
        loaded = true;
        Say("PAGE");
        return std::string();
    });
    ScanCustomThemes();
    // As the panel process does: the rescan runs on the rescanner's thread, the page hears of it on this one.
    static const std::function<void()> notice =
        PanelThemeNotice([] { return loaded; }, [](const std::string& s) { view->eval(s); });
    auto rescanner = std::make_shared<ThemeRescanner>([] {
        view->dispatch([] {
            notice();
            Say("RESCAN:" + std::to_string(TableSize()));
            if (latePage && !loaded) view->set_html(page);
        });
    });
    OsOnThemesChangedSignal(ChildThemesChangedCallback(rescanner));
    if (!latePage) w->set_html(page);
    Say("READY");
    w->run();
    rescanner->Stop();
}

class ThemeNotices : public ::testing::Test {
protected:
    std::string themes;
    TempRoot src;
    std::atomic<int> pageNotices{0};
    void SetUp() override {
        themes = GetThemesDirPath();
        std::filesystem::remove_all(themes);
        themes = GetThemesDirPath();
        ScanCustomThemes();
        g_AppRunning = true;
        g_MasterEvalFn.Set([this](const std::string& script) {
            if (script == kThemeFolderChangedScript) ++pageNotices;
        });
    }
    void TearDown() override {
        g_MasterEvalFn.Reset();
        g_AppRunning = true;
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        g_ActiveChildProcesses.clear();
    }
    static EnvList Env() { return {{"XDG_DATA_HOME", std::getenv("XDG_DATA_HOME")}}; }
};

int CountLines(FreshProcess& p, const std::string& prefix, std::chrono::milliseconds settle) {
    p.WaitForLine("never printed", settle);  // reads what arrives meanwhile
    return static_cast<int>(LinesStartingWith(p.Output(), prefix).size());
}

TEST_F(ThemeNotices, ThreeFilesWithin700MsGiveOneRunOneNoticeAndOneSignalPerPanel) {
    FreshProcess a("ThemeStandIn.Panel", Env());
    FreshProcess b("ThemeStandIn.Panel", Env());
    ASSERT_TRUE(a.WaitForLine("PAGE", 60s)) << a.Output();
    ASSERT_TRUE(b.WaitForLine("PAGE", 60s)) << b.Output();
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        g_ActiveChildProcesses = {{"a", a.Pid()}, {"b", b.Pid()}};
    }
    OsWatchDirectory(themes, ThemesFolderWatchCallback);
    for (int i = 0; i < 3; ++i) {
        const std::string staged = src.path + "/T" + std::to_string(i) + ".bwctheme";
        WriteFile(staged, ThemeText().Set("name", Json("T" + std::to_string(i))).Text());
        std::filesystem::copy_file(staged, themes + "/T" + std::to_string(i) + ".bwctheme");
        Pump(100ms, [] { return false; });
    }
    ASSERT_TRUE(Pump(ScaledLimit(20s), [&] { return pageNotices.load() >= 1; }));
    EXPECT_EQ(TableSize(), 3u) << "the later rescans of the run list the later files";
    ASSERT_TRUE(a.WaitForLine("NOTICE:3", 20s)) << a.Output();
    ASSERT_TRUE(b.WaitForLine("NOTICE:3", 20s)) << b.Output();
    Pump(1500ms, [] { return false; });
    EXPECT_EQ(pageNotices.load(), 1) << "events during the run start no second run";
    EXPECT_EQ(CountLines(a, "NOTICE:", 300ms), 1) << a.Output();
    EXPECT_EQ(CountLines(b, "NOTICE:", 300ms), 1) << b.Output();
}

TEST_F(ThemeNotices, SignalBeforeThePageLoadedRescansAndSkipsTheNotice) {
    WriteFile(themes + "/One.bwctheme", ThemeText().Text());
    EnvList env = Env();
    env.emplace_back("BWC_LATE_PAGE", "1");
    FreshProcess p("ThemeStandIn.Panel", env);
    ASSERT_TRUE(p.WaitForLine("READY", 60s)) << p.Output();
    WriteFile(themes + "/Two.bwctheme", ThemeText().Text());
    ::kill(p.Pid(), SIGUSR1);
    ASSERT_TRUE(p.WaitForLine("RESCAN:2", 20s)) << "the signal rescans" << p.Output();
    ASSERT_TRUE(p.WaitForLine("PAGE", 60s)) << p.Output();
    EXPECT_EQ(CountLines(p, "NOTICE:", 500ms), 0) << "no notice for a page that was not there" << p.Output();
    // Once the page is there, the next signal reaches it.
    ::kill(p.Pid(), SIGUSR1);
    EXPECT_TRUE(p.WaitForLine("NOTICE:2", 20s)) << p.Output();
}

// The running flag is tested before every wait: dropped during the first wait, that wait's rescan still runs and
// nothing after it but the panels' signal; dropped before the run, there is no wait and no rescan at all.
struct ShutdownCase {
    const char* name;
    bool dropDuringWait;
    size_t listed;  // themes in the table afterwards
};

class ThemeShutdown : public ThemeNotices, public ::testing::WithParamInterface<ShutdownCase> {};

TEST_P(ThemeShutdown, RescansOnlyWhatWasWaitedForAndStillSignals) {
    static std::atomic<int> signals{0};
    signals = 0;
    ::signal(SIGUSR1, [](int) { ++signals; });
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        g_ActiveChildProcesses = {{"self", static_cast<int>(::getpid())}};
    }
    if (!GetParam().dropDuringWait) {
        WriteFile(themes + "/Before.bwctheme", ThemeText().Text());
        g_AppRunning = false;
    }
    const auto start = std::chrono::steady_clock::now();
    std::thread run(ThemesFolderWatchCallback);
    if (GetParam().dropDuringWait) {
        std::this_thread::sleep_for(100ms);
        WriteFile(themes + "/During.bwctheme", ThemeText().Text());
        g_AppRunning = false;
    }
    run.join();
    EXPECT_EQ(TableSize(), GetParam().listed);
    EXPECT_EQ(pageNotices.load(), 0);
    EXPECT_TRUE(Pump(ScaledLimit(5s), [] { return signals.load() == 1; })) << "the panels are still told";
    if (GetParam().dropDuringWait) {
        EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms) << "the wait ran out";
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ThemeShutdown,
                         ::testing::Values(ShutdownCase{"during_the_first_wait", true, 1},
                                           ShutdownCase{"before_the_run", false, 0}),
                         CaseName());

}  // namespace
