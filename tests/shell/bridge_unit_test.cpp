// The bridge and page loading without a display: publication of the bridge functions to other threads, the
// update guard, the page builders with the inlining guard, colour parsing, macro files and the command table.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/state.h"
#include "macros/macro_exchange.h"
#include "panels/panels.h"
#include "platform/linux/os_platform.h"
#include "shell/page_bridge.h"
#include "shell/page_loading.h"
#include "shell/shared_files.h"
#include "shell/theme_color.h"
#include "support/case_name.h"
#include "support/engine_reset.h"
#include "support/time_scale.h"
#include "themes/themes.h"
#include "update/update.h"

namespace {

// Reads the whole file in binary. A file that cannot be opened yields an empty string, which the
// command tests compare against.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A unique directory under /tmp, removed with its contents when the object is destroyed.
struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/bwc-bridge-unit-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so the template must be a writable array, not a
        // string literal.
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        // The error_code form keeps remove_all from throwing out of the destructor.
        std::filesystem::remove_all(path, ec);
    }
    void Write(const std::string& name, const std::string& text) const {
        // Creates parent folders so names such as "vendor/Sortable.min.js" can be written
        // directly.
        std::filesystem::create_directories(std::filesystem::path(path + "/" + name).parent_path());
        std::ofstream(path + "/" + name, std::ios::binary) << text;
    }
};

// Records the scripts and work the bridge would post, in place of a window.
struct RecordingBridge {
    // Guards scripts, because the eval function may be called from threads other than the test's
    // own.
    std::mutex mutex;
    std::vector<std::string> scripts;
    RecordingBridge() {
        g_MasterEvalFn.Set([this](const std::string& s) {
            std::lock_guard<std::mutex> lock(mutex);
            scripts.push_back(s);
        });
        // Runs posted work at once on the calling thread, so its effects can be checked right
        // after the call that posted it.
        g_MasterDispatchFn.Set([](std::function<void()> fn) { fn(); });
    }
    // Removes both functions so that later tests start without a bridge.
    ~RecordingBridge() {
        g_MasterEvalFn.Reset();
        g_MasterDispatchFn.Reset();
    }
};

// ---- Publication: callers on other threads see the empty or the complete function while it is swapped.

// Checked in every build, not only under ThreadSanitizer: each round the publisher waits until a caller has seen
// what it published, and a function that changed under a running call shows as a payload that no longer
// matches the number the call started with.
TEST(BridgePublish, CallersRacingSetAndResetSeeEmptyOrCompleteFunctions) {
    // Calling fn returns false when nothing is published, which the callers count as empty.
    PublishedFunction<void(const std::string&)> fn;
    std::atomic<bool> stop{false};
    std::atomic<int> started{0};
    // complete counts calls that saw their own captures whole, changedUnderCall counts calls whose
    // captures changed while they ran, empty counts calls made while nothing was published, and
    // kept counts calls made through copies.
    std::atomic<long> complete{0}, changedUnderCall{0}, empty{0}, kept{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 4; ++t) {
        callers.emplace_back([&] {
            started.fetch_add(1);
            while (!stop.load()) {
                if (!fn(std::string("script"))) empty.fetch_add(1);
                // A copy outlives the publisher's next Set or Reset and still runs whole.
                if (auto copy = fn.Get()) {
                    copy("kept");
                    kept.fetch_add(1);
                }
            }
        });
    }
    while (started.load() < 4) std::this_thread::yield();
    // One deadline covers all the waits, so a stalled caller fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + ScaledLimit(std::chrono::seconds(60));
    // Spins until the counter moves away from before, or until the deadline passes, and returns
    // whether it moved.
    auto seen = [&](std::atomic<long>& counter, long before) {
        while (counter.load() == before && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        return counter.load() != before;
    };
    int unseen = 0;
    // Each round publishes a new function and waits until some caller has completed a call after
    // the publication.
    for (int i = 0; i < 2000; ++i) {
        const std::string capture = "payload " + std::to_string(i);
        const long calls = complete.load();
        // Because i and capture are captured by value, they can only mismatch if the function
        // object is destroyed or replaced while a call is still inside it. The yields widen that
        // window.
        fn.Set([capture, i, &complete, &changedUnderCall](const std::string& s) {
            const int mine = i;
            for (int k = 0; k < 3; ++k) std::this_thread::yield();
            const bool whole = i == mine && capture == "payload " + std::to_string(mine) && !s.empty();
            (whole ? complete : changedUnderCall).fetch_add(1);
        });
        // A round counts as unseen when no caller reports the publication before the deadline.
        if (!seen(complete, calls)) ++unseen;
        // Rounds 0, 3, …, 1998 also reset the function, 667 times in all. Each reset waits for a
        // fresh empty call, which gives the lower bound checked below.
        if (i % 3 == 0) {
            const long empties = empty.load();
            fn.Reset();
            if (!seen(empty, empties)) ++unseen;
        }
    }
    stop.store(true);
    for (auto& t : callers) t.join();
    // Any nonzero count means a running call saw its function change under it.
    EXPECT_EQ(changedUnderCall.load(), 0);
    EXPECT_EQ(unseen, 0) << "callers stopped seeing what was published";
    EXPECT_GE(complete.load(), 2000);
    EXPECT_GE(empty.load(), 667);
    EXPECT_GT(kept.load(), 0);
}

// With no bridge, RunOnMasterThread drops the work, the eval function reports that nothing ran,
// and UpdateUi refuses without running its work.
TEST(BridgePublish, WithoutABridgeNothingRunsAndUpdateUiRefuses) {
    ResetMasterBridge();
    bool ran = false;
    RunOnMasterThread([&] { ran = true; });
    EXPECT_FALSE(g_MasterEvalFn(std::string("x")));
    EXPECT_FALSE(UpdateUi([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(BridgePublish, UpdateUiRunsUntilShutdownBeginsAndNeverAfter) {
    RecordingBridge bridge;
    // The versions are JSON-escaped into a call guarded by a check that window.onUpdateAvailable
    // exists, as the expected script shows with the quotes in "beta".
    EXPECT_TRUE(AnnounceUpdate("2.0 \"beta\"", "1.0"));
    {
        std::lock_guard<std::mutex> lock(bridge.mutex);
        ASSERT_EQ(bridge.scripts.size(), 1u);
        EXPECT_EQ(bridge.scripts[0],
                  "if (window.onUpdateAvailable) window.onUpdateAvailable(\"2.0 \\\"beta\\\"\",\"1.0\");");
    }
    // An update thread inside UpdateUi holds off the start of shutdown until its page work is posted.
    std::atomic<bool> inside{false};
    std::atomic<bool> release{false};
    // Stays inside UpdateUi until released, standing in for an update thread that is still posting
    // page work.
    std::thread updater([&] {
        UpdateUi([&] {
            inside.store(true);
            while (!release.load()) std::this_thread::yield();
        });
    });
    while (!inside.load()) std::this_thread::yield();
    // CancelUpdateUi runs on its own thread because it is expected to block while the updater is
    // inside UpdateUi.
    std::thread shutdown([] { CancelUpdateUi(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // After 20 milliseconds the cancel flag is still clear, so shutdown is waiting on the updater.
    EXPECT_FALSE(g_UpdateInstallCancel.load());
    release.store(true);
    updater.join();
    shutdown.join();
    EXPECT_TRUE(g_UpdateInstallCancel.load());
    bool ran = false;
    // Once cancelled, both UpdateUi and AnnounceUpdate refuse and run nothing.
    EXPECT_FALSE(UpdateUi([&] { ran = true; }));
    EXPECT_FALSE(ran);
    EXPECT_FALSE(AnnounceUpdate("2.0", "1.0"));
    // Clears the cancel flag so that later tests can post page work.
    g_UpdateInstallCancel.store(false);
}

// ---- Inlining.

struct InlineCase {
    const char* name;
    std::string page;
    std::string sortable;  // content of vendor/Sortable.min.js; "-" for no file
    // Content of timeline.js; "-" for no file.
    std::string timeline;
    std::string expected;
};

class BridgeInline : public ::testing::TestWithParam<InlineCase> {};

// Writes the requested scripts into a fresh folder and compares the whole page after inlining.
TEST_P(BridgeInline, InlinesOnlySafeScriptsInPlainTags) {
    TempDir ui;
    if (GetParam().sortable != "-") ui.Write("vendor/Sortable.min.js", GetParam().sortable);
    if (GetParam().timeline != "-") ui.Write("timeline.js", GetParam().timeline);
    EXPECT_EQ(InlineVendorScripts(GetParam().page, ui.path), GetParam().expected);
}

// The only tag forms that are replaced: double-quoted src with no other attribute. Single quotes
// or an extra attribute leave the tag as it is.
const std::string kS = "<script src=\"vendor/Sortable.min.js\"></script>";
const std::string kT = "<script src=\"timeline.js\"></script>";

// The cases set the rules. Only the first tag for each file is replaced. A missing or empty file
// leaves the tag. Content with "</script" in any case, or with "<!--", is not inlined. Each script
// is decided on its own.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeInline,
    ::testing::Values(
        InlineCase{"both", "<p>" + kS + kT, "S()", "T()", "<p><script>S()</script><script>T()</script>"},
        InlineCase{"first_occurrence_only", kT + kT, "-", "T()", "<script>T()</script>" + kT},
        InlineCase{"single_quotes_left", "<script src='timeline.js'></script>", "-", "T()",
                   "<script src='timeline.js'></script>"},
        InlineCase{"other_attribute_left", "<script defer src=\"timeline.js\"></script>", "-", "T()",
                   "<script defer src=\"timeline.js\"></script>"},
        InlineCase{"missing_file", kT, "-", "-", kT},
        InlineCase{"empty_file", kT, "-", "", kT},
        InlineCase{"script_close", kT, "-", "a('</script>')", kT},
        InlineCase{"script_close_any_case", kT, "-", "a('</SCRIPT >')", kT},
        InlineCase{"script_close_mixed_case_no_bracket", kT, "-", "a('</sCrIpT')", kT},
        InlineCase{"comment_open", kT, "-", "a('<!--')", kT},
        InlineCase{"one_unsafe_other_inlined", kS + kT, "x('</script>')", "T()", kS + "<script>T()</script>"}),
    CaseName());

TEST(BridgeInlineSize, APageOfExactlyTwoMebibytesIsInlinedOneByteMoreIsNot) {
    TempDir ui;
    const std::string content(1000, 'x');
    ui.Write("timeline.js", content);
    // After the replacement: page - tag + 17 + content.
    const size_t fill = kMaxInlinedPageBytes - 17 - content.size();
    const std::string exact = std::string(fill, ' ') + kT;
    const std::string result = InlineVendorScripts(exact, ui.path);
    EXPECT_EQ(result.size(), kMaxInlinedPageBytes);
    EXPECT_NE(result.find("<script>" + content + "</script>"), std::string::npos);
    // One more leading space would make the result one byte over the limit, so the page comes back
    // unchanged.
    const std::string over = " " + exact;
    EXPECT_EQ(InlineVendorScripts(over, ui.path), over);
}

// ---- Boot and main pages.

struct BootCase {
    const char* name;
    std::string file;  // "-" for no file
    std::string expected;
};

class BridgeBootPage : public ::testing::TestWithParam<BootCase> {};

// The page returned when the boot file is missing, empty or has no marker.
const std::string kBootError = "<h2>Error loading UI</h2><p>linux-ui/boot.html is missing from the app.</p>";

// The first marker becomes the mode "reset" and any later markers stay. Every "System Settings"
// becomes the given name "Settings". A file without a marker gives the error page even when it has
// other text.
TEST_P(BridgeBootPage, PutsTheModeAtTheFirstMarkerAndNamesTheSettingsApp) {
    TempDir res;
    if (GetParam().file != "-") res.Write("linux-ui/boot.html", GetParam().file);
    EXPECT_EQ(BuildBootPage(res.path, "reset", "Settings"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeBootPage,
    ::testing::Values(BootCase{"marker_twice", "a__BWC_BOOT_MODE__b__BWC_BOOT_MODE__", "aresetb__BWC_BOOT_MODE__"},
                      BootCase{"settings_three_times", "__BWC_BOOT_MODE__ System Settings,System SettingsSystem Settings",
                               "reset Settings,SettingsSettings"},
                      BootCase{"no_marker", "<p>System Settings</p>", kBootError},
                      BootCase{"empty", "", kBootError}, BootCase{"missing", "-", kBootError}),
    CaseName());

// The main page is ui/index.html, and its scripts are inlined from the ui folder, so "timeline.js"
// is read as ui/timeline.js.
TEST(BridgeMainPage, MissingPageShowsTheErrorPageAndAPresentOneIsInlined) {
    TempDir res;
    EXPECT_EQ(BuildMainPage(res.path), "<h2>Error loading UI</h2><p>ui/index.html is missing from the app bundle.</p>");
    res.Write("ui/index.html", "<html>" + kT + "</html>");
    res.Write("ui/timeline.js", "T()");
    EXPECT_EQ(BuildMainPage(res.path), "<html><script>T()</script></html>");
}

TEST(BridgeUserScript, IsTheFixedScriptOf3052Characters) {
    // Any edit to the fixed script changes this length, so the count here must change with it.
    EXPECT_EQ(UserScript().size(), 3052u);
    EXPECT_NE(UserScript().find("bwcMacAlert"), std::string_view::npos);
    EXPECT_NE(UserScript().find("bwcLinuxPaste"), std::string_view::npos);
}

// ---- Theme colours and file extensions.

struct ColorCase {
    const char* name;
    const char* text;
    bool ok;
    int r, g, b;
};

class BridgeThemeColor : public ::testing::TestWithParam<ColorCase> {};

TEST_P(BridgeThemeColor, ParsesHexAndRgbForms) {
    // Starts from 9 so that a successful parse is seen to overwrite every channel. The values are
    // not checked after a failed parse.
    uint8_t r = 9, g = 9, b = 9;
    ASSERT_EQ(ParseThemeColor(GetParam().text, r, g, b), GetParam().ok);
    if (GetParam().ok) {
        EXPECT_EQ(std::vector<int>({r, g, b}), std::vector<int>({GetParam().r, GetParam().g, GetParam().b}));
    }
}

// Short hex doubles each digit: f, 0 and a give 255, 0 and 170. Hex digits may be upper or lower
// case and surrounding blanks are trimmed. rgb() needs exactly three parts from 0 to 255, with
// blanks allowed around them.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeThemeColor,
    ::testing::Values(ColorCase{"short_hex", "#f0a", true, 255, 0, 170}, ColorCase{"long_hex", " #0D0e15 ", true, 13, 14, 21},
                      ColorCase{"rgb_spaces", "rgb( 1 , 2,3 )", true, 1, 2, 3},
                      ColorCase{"rgb_255", "rgb(255,255,255)", true, 255, 255, 255},
                      ColorCase{"rgb_256", "rgb(256,0,0)", false, 0, 0, 0},
                      ColorCase{"rgb_two_parts", "rgb(1,2)", false, 0, 0, 0},
                      ColorCase{"rgb_four_parts", "rgb(1,2,3,4)", false, 0, 0, 0},
                      ColorCase{"rgb_negative", "rgb(-1,2,3)", false, 0, 0, 0},
                      ColorCase{"four_hex_digits", "#abcd", false, 0, 0, 0},
                      ColorCase{"bad_hex_digit", "#ggg", false, 0, 0, 0}, ColorCase{"empty", "", false, 0, 0, 0},
                      ColorCase{"name", "red", false, 0, 0, 0}),
    CaseName());

// Only the final extension counts, in any case, and it must follow a dot. A name that is only the
// extension, such as ".bwctheme", passes.
TEST(BridgeExtensions, ThemeMacroAndLegacyEndingsInAnyCase) {
    EXPECT_TRUE(HasBwcThemeExtension("Theme.BWCTHEME"));
    EXPECT_TRUE(HasBwcThemeExtension(".bwctheme"));
    EXPECT_FALSE(HasBwcThemeExtension("bwctheme"));
    EXPECT_TRUE(HasBwcMacroExtension("/a/b.BwcMacro"));
    EXPECT_FALSE(HasBwcMacroExtension("b.bwcmacro.txt"));
    EXPECT_TRUE(HasMcrExtension("old.MCR"));
    EXPECT_FALSE(HasMcrExtension("mcr"));
    EXPECT_FALSE(HasMcrExtension("a.mcr.bwcmacro"));
}

// ---- Macro files.

TEST(BridgeMacroFile, WrittenFileReadsBackAndAFailedWriteIsReported) {
    ResetEngineStateForTests();
    TempDir dir;
    MacroProfile p;
    // The comma in the name checks that the name survives a round trip through a comma-separated
    // file.
    p.name = "Round, trip";
    UnifiedEvent e{};
    e.type = kEventScroll;
    e.time = 1234567.891;
    e.wheel = -120;
    UnifiedEvent f{};
    f.type = kEventButton;
    f.time = 0.1;
    f.x = -5;
    f.flags = kMouseLeftDown;
    p.events = {e, f};
    ASSERT_TRUE(WriteMacroFile(dir.path + "/m.bwcmacro", p));
    const std::string text = Slurp(dir.path + "/m.bwcmacro");
    // Each event is one comma-separated line starting with its type and time. Time keeps six
    // significant digits, so 1234567.891 is written as 1.23457e+06; that is why only f is compared
    // whole after reading back.
    EXPECT_NE(text.find("\n4,1.23457e+06,0,0,0,0,0,-120\n2,0.1,-5,0,2,0,0,0\n"), std::string::npos) << text;
    MacroProfile back;
    ASSERT_EQ(ParseMacroFile(dir.path + "/m.bwcmacro", back), "");
    EXPECT_EQ(back.name, "Round, trip");
    ASSERT_EQ(back.events.size(), 2u);
    EXPECT_EQ(back.events[1], f);
    // Writing into a folder that does not exist reports failure instead of creating the folder.
    EXPECT_FALSE(WriteMacroFile(dir.path + "/no/such/folder/m.bwcmacro", p));
    MacroProfile untouched;
    EXPECT_EQ(ParseMacroFile(dir.path + "/absent.bwcmacro", untouched), "Couldn't open that macro file.");
    // A first line that is only "\r" counts as an empty profile name, so a carriage return is not
    // taken as a name.
    dir.Write("blank.bwcmacro", "\r\nx");
    EXPECT_EQ(ParseMacroFile(dir.path + "/blank.bwcmacro", untouched), "That macro file is missing its profile name.");
}

// ---- Command table.

TEST(BridgeCommands, RowsActOnExactCommandsAndCheckTheirPayloads) {
    ResetEngineStateForTests();
    RecordingBridge bridge;
    // Command names are matched exactly, so "StartSpammer" below does nothing.
    HandleIpcCommand("startSpammer", "anything");
    EXPECT_TRUE(triggerAutoClickStart.load());
    HandleIpcCommand("StartSpammer", "");
    EXPECT_FALSE(triggerAutoClickStop.load());
    currentReassign.store(0);
    g_SignalWake.flag.store(false);
    // "record" leaves currentReassign at 0 but still wakes the engine through g_SignalWake.
    HandleIpcCommand("reassignKey", "record");
    EXPECT_EQ(currentReassign.load(), 0);
    EXPECT_TRUE(g_SignalWake.flag.load());
    HandleIpcCommand("reassignKey", "keyspamtarget");
    EXPECT_EQ(currentReassign.load(), 5);
    // "true" does not turn chord mode on.
    HandleIpcCommand("setKeySpamChordMode", "true");
    EXPECT_FALSE(keySpamChordMode.load());
    HandleIpcCommand("panelHover", "1");
    EXPECT_TRUE(g_PanelHoverActive.load());
    g_CurrentTheme.Set("kept");
    // A theme name containing a quote is rejected and the current theme stays. An accepted name is
    // also saved to the theme file.
    HandleIpcCommand("setTheme", "bad\"key");
    EXPECT_EQ(g_CurrentTheme.Get(), "kept");
    HandleIpcCommand("setTheme", "Ocean (2)");
    EXPECT_EQ(g_CurrentTheme.Get(), "Ocean (2)");
    EXPECT_EQ(LoadThemeFromFile(), "Ocean (2)");
    // Starts with no events file. "x1" is not an index, so nothing is written, while "-1" leads to
    // a written empty list.
    std::remove(GetMacroEventsFilePath().c_str());
    HandleIpcCommand("deleteEvent", "x1");
    FlushMacroEventsFile();
    EXPECT_EQ(Slurp(GetMacroEventsFilePath()), "");
    HandleIpcCommand("updateEventTime", "-1");
    FlushMacroEventsFile();
    EXPECT_EQ(Slurp(GetMacroEventsFilePath()), "[]");
    // Export writes only to paths ending in .bwcmacro, in any case.
    HandleIpcCommand("exportProfileTo", std::string(OsDataDir()) + "/x.txt");
    EXPECT_FALSE(std::filesystem::exists(std::string(OsDataDir()) + "/x.txt"));
    HandleIpcCommand("exportProfileTo", std::string(OsDataDir()) + "/x.BWCMACRO");
    EXPECT_TRUE(std::filesystem::exists(std::string(OsDataDir()) + "/x.BWCMACRO"));
}

TEST(BridgeThemesWatch, TellsTheMainPageAfterTheRescans) {
    // Sets the app as running before the callback, which then posts a single guarded call to the
    // main page.
    g_AppRunning.store(true);
    RecordingBridge bridge;
    ThemesFolderWatchCallback();
    std::lock_guard<std::mutex> lock(bridge.mutex);
    EXPECT_EQ(bridge.scripts, (std::vector<std::string>{"if (window.onThemeFolderChanged) window.onThemeFolderChanged();"}));
}

TEST(BridgeUpdate, SelfTestWithoutRulesIsNotAPass) {
    std::string report;
    // A vectors file without rules makes the self-test fail, and it still leaves a report to show.
    EXPECT_FALSE(SelfTestUpdate("vectors.txt", report));
    EXPECT_FALSE(report.empty());
}

}  // namespace
