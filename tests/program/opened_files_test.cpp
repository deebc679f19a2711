// Files that reach the running program: which page callback each kind of file makes when the main page is
// ready, what is kept for the page when it is not, and that nothing else is touched. The page is a recorder of
// the scripts the native side evaluates; the data folder is a private temporary one.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/opened_files.h"
#include "engine/state.h"
#include "macros/macro_exchange.h"
#include "macros/macro_import_check.h"
#include "shell/app_globals.h"
#include "shell/bind_helpers.h"
#include "shell/page_bridge.h"
#include "shell/page_loading.h"
#include "shell/shared_files.h"
#include "support/case_name.h"
#include "support/engine_reset.h"
#include "support/pending_import_text.h"
#include "support/posted_loop.h"
#include "support/private_data_home.h"
#include "themes/themes.h"

namespace {

PrivateDataHome g_home("bwc-opened");

constexpr const char* kThemeRefused =
    "That theme file failed validation and was not imported - it may be corrupted, too large, or contain a value "
    "outside what a theme file is allowed to carry.";
constexpr const char* kThemeKeyRefused =
    "That theme file's name uses characters Brindlewoxcast doesn't allow in a theme key - only letters, digits, "
    "spaces, and _ - . ( ) are permitted. Rename the file and try again.";
constexpr const char* kMacroUnreadable =
    "That macro file could not be imported - it may be corrupted or from a version this build doesn't recognize. "
    "Since this is recorded work, it's worth checking the original file is intact before trying again.";
constexpr const char* kLegacyMacro =
    ".mcr files are no longer supported. Re-export that profile as .bwcmacro from whatever version of "
    "Brindlewoxcast created it, then import that instead.";
// What the page hears of a profile imported at once: its name as added, its number of events and its file.
std::string Imported(const char* name, int events, const char* file) {
    return std::string("if (window.onProfileImported) window.onProfileImported({\"outcome\":\"imported\",\"name\":\"") +
           name + "\",\"events\":" + std::to_string(events) + ",\"mayNotBeMacro\":false,\"file\":\"" + file +
           "\",\"skipped\":0});";
}

struct File {
    const char* name;
    const char* content;
};

const File kBadTheme{"bad.bwctheme", "not a theme"};
const File kUpperTheme{"Theme.BWCTHEME", "{}"};
const File kQuotedTheme{"x\");alert(1);.bwctheme", "{}"};
const File kMacro{"clicks.bwcmacro", "Clicks\n0,0.5,10,20,0,0,0,0\n3,0.75,0,0,0,65,1,0\n"};
const File kUpperMacro{"Keys.BWCMACRO", "Keys\n3,0.25,0,0,0,66,1,0\n"};
// A first line with no name: a file that may be damaged recorded work.
const File kEmptyMacro{"broken.bwcmacro", "\n"};
const File kNothingMacro{"empty.bwcmacro", ""};
const File kLegacy{"old.MCR", "legacy"};
// Shift+Delete at 2 s, and a caution-only macro (Alt+Tab three times).
const File kRisky{"risky.bwcmacro", "Risky\n3,2,0,0,0,16,1,0\n3,2,0,0,0,46,1,0\n3,2,0,0,0,46,0,0\n3,2,0,0,0,16,0,0\n"};
const File kCaution{"tabs.bwcmacro", "Tabs\n3,1,0,0,0,18,1,0\n3,1,0,0,0,9,1,0\n3,2,0,0,0,9,1,0\n3,3,0,0,0,9,1,0\n"
                                     "3,3,0,0,0,18,0,0\n"};
const std::string kRiskyPending =
    "{\"outcome\":\"pending\",\"pendingId\":\"<id>\",\"level\":\"danger\",\"matches\":[{\"severity\":\"DANGER\","
    "\"message\":\"Permanently deletes the selection and skips the Recycle Bin.\",\"atSec\":2}],"
    "\"file\":\"risky.bwcmacro\"}";
const std::string kCautionPending =
    "{\"outcome\":\"pending\",\"pendingId\":\"<id>\",\"level\":\"caution\",\"matches\":[{\"severity\":\"CAUTION\","
    "\"message\":\"Switches between your open windows, so its keys and clicks may land somewhere unexpected.\","
    "\"atSec\":1}],\"file\":\"tabs.bwcmacro\"}";
std::string PendingScript(const std::string& text) {
    return "if (window.onPendingMacroImport) window.onPendingMacroImport(" + text + ");";
}
const File kText{"notes.txt", "hello"};

// The script that tells the page about theme files: the result document as one JSON string.
std::string ThemeScript(const std::string& document) {
    return "if (window.onThemeDropInstalled) window.onThemeDropInstalled(" + JsonEscapeForBind(document) + ");";
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A refused file, named in a line of the page: never an alert, which shows a dialog per file.
std::string Refused(const std::string& name, const std::string& reason) {
    const std::string doc = "{\"name\":" + JsonEscapeForBind(name) + ",\"reason\":" + JsonEscapeForBind(reason) + "}";
    return "if (window.onOpenedFileRefused) window.onOpenedFileRefused(" + JsonEscapeForBind(doc) + ");";
}

struct OpenCase {
    const char* name;
    std::vector<File> files;
    bool pageReady;
    std::vector<std::string> scripts;  // evaluated in the main page, in order
    std::vector<std::string> kept;     // kept for the page, and evaluated once it is ready
    std::vector<std::string> imported; // profile names added, in order
    std::string pending = "{\"outcome\":\"none\"}";  // what getPendingMacroImport answers afterwards
    size_t heldBefore = 0;                           // risky files already waiting for an answer
};

std::string WithoutId(const std::string& text) { return WithoutPendingId(text); }
std::vector<std::string> WithoutIds(std::vector<std::string> texts) {
    for (std::string& t : texts) t = WithoutId(t);
    return texts;
}

class OpenedFiles : public ::testing::TestWithParam<OpenCase> {
protected:
    void SetUp() override {
        ResetEngineStateForTests();
        folder_ = g_home.dir + "/drop-" + GetParam().name;
        ASSERT_EQ(std::system(("mkdir -p '" + folder_ + "'").c_str()), 0);
        g_PendingThemeAlert.Set("");
        g_CurrentTheme.Set("keep-me");
        SaveThemeToFile("keep-me");
        g_MasterEvalFn.Set([this](const std::string& script) {
            {
                std::lock_guard<std::mutex> lock(scriptsMutex_);
                scripts_.push_back(script);
            }
            loop_.Poke();
        });
        g_MasterDispatchFn.Set([this](std::function<void()> fn) { loop_.Post(std::move(fn)); });
        g_MainPageReady = GetParam().pageReady;
        // No import may be left pending by an earlier case.
        for (std::string left; !PendingIdOf(left = BindGetPendingMacroImport()).empty();) {
            BindCancelMacroImport("[\"" + PendingIdOf(left) + "\"]");
        }
    }
    void TearDown() override {
        StopMacroImportChecks();
        // Nothing kept reaches the next case.
        g_MainPageReady = true;
        g_MasterEvalFn.Set([](const std::string&) {});
        ShowKeptRefusals();
        g_MasterEvalFn.Reset();
        g_MasterDispatchFn.Reset();
        g_MainPageReady = false;
    }
    // Runs the GTK thread's part until every macro file's check has ended; the scripts evaluated, without the
    // checks' own progress and end.
    std::vector<std::string> ScriptsOnceChecked() {
        size_t macros = 0;
        for (const File& f : GetParam().files) macros += HasBwcMacroExtension(f.name) ? 1 : 0;
        const auto ended = [this] {
            std::lock_guard<std::mutex> lock(scriptsMutex_);
            return static_cast<size_t>(std::count_if(scripts_.begin(), scripts_.end(), [](const std::string& s) {
                return s.find("onMacroImportCheckEnded(") != std::string::npos;
            }));
        };
        EXPECT_TRUE(loop_.RunUntil([&] { return ended() == macros; }));
        loop_.RunUntil([] { return true; });  // what the last end posted
        std::lock_guard<std::mutex> lock(scriptsMutex_);
        std::vector<std::string> out;
        for (const std::string& s : scripts_) {
            if (s.find("onMacroImportProgress(") == std::string::npos &&
                s.find("onMacroImportCheckEnded(") == std::string::npos) {
                out.push_back(s);
            }
        }
        return out;
    }
    std::vector<std::string> Paths() {
        std::vector<std::string> paths;
        for (const File& f : GetParam().files) {
            const std::string path = folder_ + "/" + f.name;
            std::ofstream(path, std::ios::binary) << f.content;
            paths.push_back(path);
        }
        return paths;
    }

    std::string folder_;
    std::mutex scriptsMutex_;
    std::vector<std::string> scripts_;
    PostedLoop loop_;
};

TEST_P(OpenedFiles, TellThePageOrKeepWhatItMustHear) {
    const OpenCase& c = GetParam();
    const std::vector<std::string> paths = Paths();
    for (size_t i = 0; i < c.heldBefore; ++i) ImportMacroFromPath(paths.front());
    HandleOpenedFiles(paths);

    EXPECT_EQ(WithoutIds(ScriptsOnceChecked()), c.scripts);
    EXPECT_EQ(g_PendingThemeAlert.Get(), "");
    {
        std::lock_guard<std::mutex> lock(scriptsMutex_);
        scripts_.clear();
    }
    g_MainPageReady = true;
    ShowKeptRefusals();
    {
        std::lock_guard<std::mutex> lock(scriptsMutex_);
        EXPECT_EQ(scripts_, c.kept);
    }
    EXPECT_EQ(WithoutId(BindGetPendingMacroImport()), c.pending);
    std::vector<std::string> added;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        for (size_t i = 1; i < profiles.size(); ++i) added.push_back(profiles[i].name);
        if (!c.imported.empty()) {
            EXPECT_EQ(currentProfileIdx, static_cast<int32_t>(profiles.size() - 1));
        }
    }
    EXPECT_EQ(added, c.imported);
    // Only refused theme files are opened here, so the current theme and its file never change.
    EXPECT_EQ(g_CurrentTheme.Get(), "keep-me");
    EXPECT_EQ(LoadThemeFromFile(), "keep-me");
}

const std::string kOneBadDoc = std::string(R"({"appliedKey":"","rejects":[{"name":"bad.bwctheme","reason":")") +
                               kThemeRefused + "\"}]}";

INSTANTIATE_TEST_SUITE_P(
    Table, OpenedFiles,
    ::testing::Values(
        OpenCase{"RefusedThemeReadyGoesToThePageByFileName", {kBadTheme}, true, {ThemeScript(kOneBadDoc)}, {}, {}},
        OpenCase{"RefusedThemeNotReadyKeepsItsLine", {kBadTheme}, false, {}, {Refused("bad.bwctheme", kThemeRefused)},
                 {}},
        OpenCase{"ThemeEndingInCapitalsIsATheme",
                 {kUpperTheme},
                 true,
                 {ThemeScript(std::string(R"({"appliedKey":"","rejects":[{"name":"Theme.BWCTHEME","reason":")") +
                              kThemeRefused + "\"}]}")},
                 {},
                 {}},
        OpenCase{"TwoRefusedThemesAreListedInFileOrder",
                 {kBadTheme, kUpperTheme},
                 true,
                 {ThemeScript(std::string(R"({"appliedKey":"","rejects":[{"name":"bad.bwctheme","reason":")") +
                              kThemeRefused + R"("},{"name":"Theme.BWCTHEME","reason":")" + kThemeRefused + "\"}]}")},
                 {},
                 {}},
        // The file name is text from outside: it stays inside its JSON string, twice escaped.
        OpenCase{"QuotesInAFileNameStayInsideTheString",
                 {kQuotedTheme},
                 true,
                 {ThemeScript(std::string(R"({"appliedKey":"","rejects":[{"name":)") +
                              JsonEscapeForBind(kQuotedTheme.name) + R"(,"reason":")" + kThemeKeyRefused + "\"}]}")},
                 {},
                 {}},
        OpenCase{"MacroReadyIsImportedAndThePageTold", {kMacro}, true, {Imported("Clicks", 2, "clicks.bwcmacro")}, {}, {"Clicks"}},
        OpenCase{"MacroNotReadyIsImportedSilently", {kMacro}, false, {}, {}, {"Clicks"}},
        OpenCase{"MacroEndingInCapitalsIsAMacro",
                 {kUpperMacro, kMacro},
                 true,
                 {Imported("Keys", 1, "Keys.BWCMACRO"), Imported("Clicks", 2, "clicks.bwcmacro")},
                 {},
                 {"Keys", "Clicks"}},
        OpenCase{"UnreadableMacroReadyIsNamedWithTheFixedMessage",
                 {kEmptyMacro},
                 true,
                 {Refused("broken.bwcmacro", kMacroUnreadable)},
                 {},
                 {}},
        // An empty file is told as empty, not as damaged work.
        OpenCase{"EmptyMacroIsToldAsEmpty", {kNothingMacro}, true, {Refused("empty.bwcmacro", kMacroEmpty)}, {}, {}},
        OpenCase{"UnreadableMacroNotReadyKeepsItsLine", {kEmptyMacro}, false, {},
                 {Refused("broken.bwcmacro", kMacroUnreadable)}, {}},
        OpenCase{"UnreadableMacroDoesNotStopTheNextOne",
                 {kEmptyMacro, kMacro},
                 true,
                 {Refused("broken.bwcmacro", kMacroUnreadable), Imported("Clicks", 2, "clicks.bwcmacro")},
                 {},
                 {"Clicks"}},
        OpenCase{"LegacyMacroReadyIsRefusedInALine", {kLegacy}, true, {Refused("old.MCR", kLegacyMacro)}, {}, {}},
        OpenCase{"LegacyMacroNotReadyKeepsItsLine", {kLegacy}, false, {}, {Refused("old.MCR", kLegacyMacro)}, {}},
        // Every refused file keeps its own line: none replaces another (themes are judged after the others).
        OpenCase{"EveryRefusalIsKeptBeforeAnEarlierTheme", {kBadTheme, kLegacy, kEmptyMacro}, false, {},
                 {Refused("old.MCR", kLegacyMacro), Refused("bad.bwctheme", kThemeRefused),
                  Refused("broken.bwcmacro", kMacroUnreadable)}, {}},
        OpenCase{"EveryRefusalIsKeptBeforeALaterTheme", {kLegacy, kBadTheme}, false, {},
                 {Refused("old.MCR", kLegacyMacro), Refused("bad.bwctheme", kThemeRefused)}, {}},
        OpenCase{"OtherEndingsAreIgnored", {kText}, true, {}, {}, {}},
        // A risky macro is held for the person's answer, under its own name; nothing is added before it.
        OpenCase{"RiskyMacroReadyAsksThePage", {kRisky}, true, {PendingScript(kRiskyPending)}, {}, {}, kRiskyPending},
        OpenCase{"RiskyMacroNotReadyWaitsForThePage", {kRisky}, false, {}, {}, {}, kRiskyPending},
        OpenCase{"CleanMacroAfterARiskyOneStillImports",
                 {kRisky, kMacro},
                 true,
                 {PendingScript(kRiskyPending), Imported("Clicks", 2, "clicks.bwcmacro")},
                 {},
                 {"Clicks"},
                 kRiskyPending},
        // Each held import is a question of its own, the oldest asked first; none replaces another.
        OpenCase{"TwoRiskyMacrosAreTwoQuestions", {kRisky, kCaution}, true,
                 {PendingScript(kRiskyPending), PendingScript(kCautionPending)}, {}, {}, kRiskyPending},
        // So many wait that the file cannot: the person hears that, not that it may be corrupted.
        OpenCase{"RiskyMacroPastTheBoundIsRefusedWithWhatToDo", {kRisky}, true,
                 {Refused("risky.bwcmacro", MacroTooManyHeldMessage())}, {}, {}, kRiskyPending, kMaxHeldMacroImports},
        OpenCase{"NothingOpenedChangesNothing", {}, true, {}, {}, {}}),
    CaseName());

TEST(OpenedFilesPage, TheLastInstalledThemeBecomesCurrentAndIsSaved) {
    ResetEngineStateForTests();
    g_PendingThemeAlert.Set("");
    std::vector<std::string> scripts;
    g_MasterEvalFn.Set([&scripts](const std::string& script) { scripts.push_back(script); });
    g_MainPageReady = true;
    const std::string folder = g_home.dir + "/drop-valid";
    ASSERT_EQ(std::system(("mkdir -p '" + folder + "'").c_str()), 0);
    const std::string theme =
        R"({"name":"Ocean","bgMain":"#102030","bgPanel":"#203040","bgHeader":"#304050","accent":"#40a0ff",)"
        R"("accentHover":"#60b0ff","text":"#f0f0f0","font":"'Segoe UI', Tahoma, Geneva, Verdana, sans-serif"})";
    std::ofstream(folder + "/Ocean.bwctheme", std::ios::binary) << theme;
    std::ofstream(folder + "/Lake.bwctheme", std::ios::binary) << theme;
    std::ofstream(folder + "/" + kBadTheme.name, std::ios::binary) << kBadTheme.content;
    HandleOpenedFiles({folder + "/Ocean.bwctheme", folder + "/" + kBadTheme.name, folder + "/Lake.bwctheme"});
    EXPECT_EQ(g_CurrentTheme.Get(), "Lake");
    EXPECT_EQ(LoadThemeFromFile(), "Lake");
    EXPECT_EQ(scripts, std::vector<std::string>{ThemeScript(
                           std::string(R"({"appliedKey":"Lake","rejects":[{"name":"bad.bwctheme","reason":")") +
                           kThemeRefused + "\"}]}")});
    EXPECT_EQ(ReadFileBytes(GetThemesDirPath() + "/Ocean.bwctheme"), theme);
    g_MasterEvalFn.Reset();
    g_MainPageReady = false;
}

TEST(OpenedFilesPage, WithoutAnEvaluatorThePageCountsAsNotReady) {
    ResetEngineStateForTests();
    g_PendingThemeAlert.Set("");
    g_MasterEvalFn.Reset();
    g_MainPageReady = true;
    ReportMacroProblem("Something to show");
    EXPECT_EQ(g_PendingThemeAlert.Get(), "Something to show");
    // A newer message replaces the kept one.
    ReportMacroProblem("Newer");
    EXPECT_EQ(g_PendingThemeAlert.Get(), "Newer");
    g_MainPageReady = false;
}

}  // namespace
