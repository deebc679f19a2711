// The 46 bindings of a panel window called from JavaScript in a real window: this process plays the panel
// process, and also runs the real command server with the recording command table in place of the main process's
// table, so each forwarded action is seen exactly as the main process would receive it. Readings come from files
// this test writes in a private data folder; choosers, alerts and the panel drag are the fakes of
// tests/fakes/fake_window_calls.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/state.h"
#include "fakes/fake_window_calls.h"
#include "fakes/recording_command_table.h"
#include "harness/fresh_process.h"
#include "panels/child_panel.h"
#include "panels/panels.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_platform.h"
#include "shell/app_settings.h"
#include "shell/page_loading.h"
#include "shell/shared_files.h"
#include "shell/window_bindings.h"
#include "support/case_name.h"
#include "support/page_js.h"
#include "support/private_data_home.h"
#include "support/time_scale.h"
#include "themes/themes.h"
#include "webview/webview.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using Commands = std::vector<recording_table::Command>;

namespace {

PrivateDataHome g_home("bwc-panel-bindings");

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + ScaledLimit(limit);
    const guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

void Write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class PanelBindings : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        window_ = webview::Webview::create().release();
        ASSERT_NE(window_, nullptr) << "no display";
        AddUserScript(*window_);
        BindLinuxPaste(*window_);
        RegisterChildPanelBindings(*window_);
        int finished = 0;
        const gulong id = g_signal_connect(
            window_->web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(data);
            }),
            &finished);
        window_->set_html("<!doctype html><html><body>panel</body></html>");
        ASSERT_TRUE(PumpUntil([&] { return finished > 0; }));
        g_signal_handler_disconnect(window_->web_view(), id);
        ASSERT_TRUE(OsStartIpcServer(recording_table::Handle));
    }
    static void TearDownTestSuite() {
        OsStopIpcServer();
        delete window_;
        window_ = nullptr;
    }

protected:
    void SetUp() override {
        ASSERT_NE(window_, nullptr);
        ASSERT_TRUE(OsIpcAvailable());
        FakeWindow().Reset();
        recording_table::Reset();
        for (const char* name : {"status.txt", "panelsettings.txt", "theme.txt", "macroevents.txt", "appsettings.txt"})
            fs::remove(OsDataDir() + "/" + name);
    }

    static void StartJs(const std::string& body, std::shared_ptr<JsCall> call) {
        StartPageJs(WEBKIT_WEB_VIEW(window_->web_view()), body, std::move(call));
    }

    static std::string CallBody(const std::string& name, const std::string& args) {
        return "try { const r = await window['" + name + "'](" + args +
               "); return JSON.stringify(r === undefined ? {undefined: true} : {value: r}); }"
               " catch (e) { return JSON.stringify({rejected: String(e)}); }";
    }

    // Calls window[name](args...): {"undefined":true}, {"value":...} or {"rejected":"..."}.
    static json Call(const std::string& name, const std::string& args = "") {
        auto call = std::make_shared<JsCall>();
        StartJs(CallBody(name, args), call);
        EXPECT_TRUE(PumpUntil([&] { return call->done; })) << name;
        json parsed = json::parse(call->text, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << call->text;
        return parsed;
    }

    // Calls a binding that may end the window's loop: runs the loop as the panel process does. True when the
    // binding terminated it (the loop returned before the 10 s guard).
    static bool CallEndsLoop(const std::string& name, const std::string& args = "") {
        auto call = std::make_shared<JsCall>();
        StartJs(CallBody(name, args), call);
        // The guard ends a loop that nothing else ends; a binding that does not end the loop has its answer
        // end it instead, a little later.
        struct Sources {
            bool fired = false;
            guint guard = 0;
            guint answered = 0;
            JsCall* call = nullptr;
        } src;
        src.call = call.get();
        src.guard = g_timeout_add(
            10000,
            [](gpointer data) -> gboolean {
                auto* s = static_cast<Sources*>(data);
                s->fired = true;
                s->guard = 0;
                window_->terminate();
                return G_SOURCE_REMOVE;
            },
            &src);
        src.answered = g_timeout_add(
            20,
            [](gpointer data) -> gboolean {
                auto* s = static_cast<Sources*>(data);
                if (!s->call->done) return G_SOURCE_CONTINUE;
                s->answered = 0;
                g_timeout_add(300, [](gpointer) -> gboolean {
                    window_->terminate();
                    return G_SOURCE_REMOVE;
                }, nullptr);
                return G_SOURCE_REMOVE;
            },
            &src);
        const auto started = std::chrono::steady_clock::now();
        window_->run();
        const bool early = std::chrono::steady_clock::now() - started < 290ms || !call->done;
        if (src.guard) g_source_remove(src.guard);
        if (src.answered) g_source_remove(src.answered);
        PumpUntil([&] { return call->done; }, 5s);
        // A late terminate posted by the answer's timer must not end a later loop: let it run out here.
        PumpUntil([] { return false; }, 350ms);
        return early && !src.fired;
    }

    static bool Undefined(const json& r) { return r.contains("undefined"); }

    static webview::Webview* window_;
};

webview::Webview* PanelBindings::window_ = nullptr;

TEST_F(PanelBindings, AllFortySixAreFunctionsOfThePage) {
    const std::vector<std::string> names = {
        "bwcLinuxPaste", "updateSpammer", "startSpammer", "stopSpammer", "updateKeySpam", "startKeySpam",
        "stopKeySpam", "removeKeySpamTarget", "setKeySpamChordMode", "setHoldMode", "updateTracker", "setTheme",
        "getSharedTheme", "getCustomThemes", "getSkinPiece", "getSkinFont", "startRecording", "stopRecording",
        "continueRecording", "undoContinueRecording", "startPlayback", "stopPlayback", "getTrackerStatus",
        "getSettings", "getMacroEvents", "getMacroEventsPage", "deleteEvent", "updateEventTime", "optimizeMacro",
        "reassignKey", "pickLocation", "getProfiles", "addProfile", "deleteProfile", "switchProfile", "clearProfile",
        "importProfile", "exportProfile", "importTheme", "deleteTheme", "bwcMacAlert", "resizeWindow",
        "setSnapAccent", "beginWindowDrag", "closeThisWindow", "returnPanelToMain", "openTimelineEditor",
        "mainWindowGone"};
    ASSERT_EQ(names.size(), 48u);
    auto call = std::make_shared<JsCall>();
    StartJs("return " + json(names).dump() + ".filter(n => typeof window[n] !== 'function').join(',');", call);
    ASSERT_TRUE(PumpUntil([&] { return call->done; }));
    EXPECT_EQ(call->text, "");
    // The main window's own bindings are not there: the page must not rely on them in a panel.
    auto absent = std::make_shared<JsCall>();
    StartJs("return ['popOutPanel','getAppSettings','prepareTearOff','setAppSetting','startUpdate']"
            ".filter(n => typeof window[n] === 'function').join(',');",
            absent);
    ASSERT_TRUE(PumpUntil([&] { return absent->done; }));
    EXPECT_EQ(absent->text, "");
}

struct ForwardCase {
    const char* name;
    const char* binding;
    const char* args;     // the page's arguments, as JavaScript
    const char* payload;  // what the main process receives under the binding's name
};

class Forwarding : public PanelBindings, public ::testing::WithParamInterface<ForwardCase> {};

TEST_P(Forwarding, SendsTheCommandOfItsOwnName) {
    const ForwardCase& c = GetParam();
    EXPECT_TRUE(Undefined(Call(c.binding, c.args)));
    // SendIPCMessage returns once the server took the message, so it is recorded by now.
    EXPECT_EQ(recording_table::Commands(), (Commands{{c.binding, c.payload}}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Forwarding,
    ::testing::Values(
        ForwardCase{"startSpammer", "startSpammer", "'ignored'", ""}, ForwardCase{"stopSpammer", "stopSpammer", "", ""},
        ForwardCase{"startKeySpam", "startKeySpam", "", ""}, ForwardCase{"stopKeySpam", "stopKeySpam", "", ""},
        ForwardCase{"setHoldMode", "setHoldMode", "'auto', '1'", "auto,1"},
        ForwardCase{"updateTracker", "updateTracker", "'1,0,1'", "1,0,1"},
        ForwardCase{"stopRecording", "stopRecording", "", ""}, ForwardCase{"stopPlayback", "stopPlayback", "", ""},
        ForwardCase{"reassignKey", "reassignKey", "'keyspamtarget'", "keyspamtarget"},
        ForwardCase{"pickLocation", "pickLocation", "", ""},
        ForwardCase{"addProfile", "addProfile", "'Work \"A\"'", "Work \\A\\"}),
    CaseName());

// The rows, every action that names the profile or event it was shown, and a theme chosen go to the main window the panel works
// for, over its peer socket, where the answer says whether the action was made (panels_rows and panels_named run
// them against the real main process): never as a command nobody answers. This process has no such main window:
// the rows say so and the page keeps what it shows, each action says nothing was changed, and nothing is sent.
TEST_F(PanelBindings, EventRowsAndNamedActionsAreNoCommands) {
    const json rows = Call("getMacroEventsPage", "'0,100'");
    ASSERT_TRUE(rows.contains("value")) << rows;
    EXPECT_NE(rows["value"].value("unreachable", "").find("main window has closed"), std::string::npos) << rows;
    // binding, the page's arguments
    const std::vector<std::pair<const char*, const char*>> actions = {{"deleteEvent", "'3,17:4'"},
                                                                      {"updateEventTime", "'4,1.25,17:4'"},
                                                                      {"updateSpammer", "'0,0,0,40,1,0,0,0,0', '17'"},
                                                                      {"updateKeySpam", "'0,0,1,0,1,10', '17'"},
                                                                      {"removeKeySpamTarget", "2, '17'"},
                                                                      {"setKeySpamChordMode", "'1', '17'"},
                                                                      {"optimizeMacro", "'17'"},
                                                                      {"undoContinueRecording", "'17'"},
                                                                      {"deleteProfile", "'17'"},
                                                                      {"switchProfile", "1, '17'"},
                                                                      {"clearProfile", "'17'"},
                                                                      {"startRecording", "'17'"},
                                                                      {"continueRecording", "'17'"},
                                                                      {"startPlayback", "'17'"},
                                                                      {"setTheme", "'Ocean'"}};
    for (const auto& [name, args] : actions) {
        const json answer = Call(name, args);
        ASSERT_TRUE(answer.contains("value")) << name << ": " << answer;
        EXPECT_NE(answer["value"].get<std::string>().find("nothing can be changed here"), std::string::npos)
            << name << ": " << answer;
    }
    EXPECT_EQ(recording_table::Commands(), Commands{});
}

// A main window that ended while the page was still loading was told to no page: the page asks once loaded. This
// process's parent is no main window of the program, so following it finds it ended at once.
TEST_F(PanelBindings, TheEndOfTheMainWindowIsToldToAPageThatAsksLater) {
    DesktopFollowPanelMain();
    const json r = Call("mainWindowGone");
    ASSERT_TRUE(r.contains("value") && r["value"].is_string()) << r;
    EXPECT_EQ(r["value"].get<std::string>(), kPanelMainGoneNote);
}

// A main window that heard the action and is slow to answer (a save on a slow disk) may still make it: the note
// says it may not have been done, never that nothing changed. The action runs in a fresh process of this program
// whose parent, this one, listens on its peer socket and never answers.
TEST_F(PanelBindings, AnActionTheMainWindowDidNotAnswerMayStillBeMade) {
    if (InFreshProcess()) {
        const json answer = Call("clearProfile", "'17'");
        ASSERT_TRUE(answer.contains("value") && answer["value"].is_string()) << answer;
        const std::string note = answer["value"].get<std::string>();
        EXPECT_NE(note.find("may not have been done"), std::string::npos) << note;
        EXPECT_EQ(note.find("nothing was changed"), std::string::npos) << note;
        return;
    }
    std::string path = IpcPeerSocketPath(OsDataDir(), ::getuid(), ::getpid());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0) << path;
    ASSERT_EQ(::listen(fd, 8), 0);
    FreshProcess child("PanelBindings.AnActionTheMainWindowDidNotAnswerMayStillBeMade", {});
    const int status = child.Wait(ScaledLimit(std::chrono::seconds(60)));
    ::close(fd);
    ::unlink(path.c_str());
    EXPECT_EQ(status, 0) << child.Output();
    // The child's suite set up a command server in the same data folder: the suite's own is made again.
    OsStopIpcServer();
    ASSERT_TRUE(OsStartIpcServer(recording_table::Handle));
}

TEST_F(PanelBindings, AddProfileSendsNothingForAnEmptyOrOverlongName) {
    EXPECT_TRUE(Undefined(Call("addProfile", "''")));
    EXPECT_TRUE(Undefined(Call("addProfile", "'x'.repeat(401)")));
    EXPECT_TRUE(Undefined(Call("addProfile", "'x'.repeat(400)")));
    EXPECT_EQ(recording_table::Commands(), (Commands{{"addProfile", std::string(400, 'x')}}));
}

TEST_F(PanelBindings, ReadingsComeFromTheSharedFiles) {
    EXPECT_EQ(Call("getSettings")["value"], json::object()) << "missing";
    Write(GetPanelSettingsFilePath(), "\r\n\n");
    EXPECT_EQ(Call("getSettings")["value"], json::object()) << "only line ends";
    Write(GetPanelSettingsFilePath(), "{\"a\":1}  \r\n");
    EXPECT_EQ(Call("getSettings")["value"], json::parse("{\"a\":1}"));

    EXPECT_EQ(Call("getSharedTheme")["value"], "brindlewoxcast") << "missing";
    Write(GetThemeFilePath(), "Ocean (2)");
    EXPECT_EQ(Call("getSharedTheme")["value"], "Ocean (2)");

    EXPECT_EQ(Call("getTrackerStatus")["value"], json::parse(kIdleStatusJson));
    const std::string status = R"({"state":"Idle","count":2,"restore":[],"profiles":{"currentName":"Work","list":[]}})";
    Write(GetTrackerStatusFilePath(), status + "\nsecond line");
    EXPECT_EQ(Call("getTrackerStatus")["value"], json::parse(status));
    EXPECT_EQ(Call("getProfiles")["value"]["currentName"], "Work");

    EXPECT_EQ(Call("getMacroEvents")["value"], json::array());
    Write(GetMacroEventsFilePath(), R"([{"id":0,"time":0.5,"desc":"Key A"}])");
    EXPECT_EQ(Call("getMacroEvents")["value"][0]["desc"], "Key A");
    EXPECT_TRUE(recording_table::Commands().empty()) << "readings send nothing";
}

TEST_F(PanelBindings, ImportIsRelayedAndSaysWhenItCannotBe) {
    EXPECT_EQ(Call("importProfile")["value"], json::parse(R"({"outcome":"cancelled"})"));
    FakeWindow().openChoice = "/home/u/My macro.bwcmacro";
    EXPECT_EQ(Call("importProfile")["value"], json::parse(R"({"outcome":"relayed"})"));
    EXPECT_EQ(recording_table::Commands(), (Commands{{"importProfilePath", "/home/u/My macro.bwcmacro"}}));
    EXPECT_EQ(FakeWindow().openExtensions, (std::vector<std::string>{"bwcmacro", "bwcmacro"}));

    // Mended: a path that cannot travel in one message is not silently lost.
    recording_table::Reset();
    FakeWindow().openChoice = "/" + std::string(500, 'p') + ".bwcmacro";
    json r = Call("importProfile")["value"];
    EXPECT_EQ(r["outcome"], "error");
    EXPECT_FALSE(r["message"].get<std::string>().empty());
    EXPECT_TRUE(recording_table::Commands().empty());

    // Nor when the main process cannot be reached.
    OsStopIpcServer();
    FakeWindow().openChoice = "/home/u/a.bwcmacro";
    r = Call("importProfile")["value"];
    ASSERT_TRUE(OsStartIpcServer(recording_table::Handle));
    EXPECT_EQ(r["outcome"], "error");
    EXPECT_NE(r["message"].get<std::string>().find("could not be reached"), std::string::npos);
}

// The chooser suggests the name of the profile the page showed; without one from the page, the current profile of
// the shared status at the press. The export is asked of the main window over the peer connection, which answers
// once the file is written or refused (panels_named runs it against the real main process): never as a command
// nobody answers. This process has no main window, so each export says so and nothing is sent.
TEST_F(PanelBindings, ExportSuggestsTheProfileShownAndSaysWhenTheMainWindowIsGone) {
    FakeWindow().saveChoice = "";
    EXPECT_TRUE(Undefined(Call("exportProfile")));
    Write(GetTrackerStatusFilePath(),
          R"({"state":"Idle","profiles":{"currentName":"Work","currentId":"111","list":[]}})");
    // chosen path, the page's argument
    const std::vector<std::pair<std::string, const char*>> exports = {
        {"/home/u/out", ""}, {"/home/u/KEEP.BWCMACRO", ""}, {"/home/u/out.bwcmacro", "'111'"},
        {"/home/u/out.bwcmacro", "'222'"}};
    for (const auto& [path, args] : exports) {
        FakeWindow().saveChoice = path;
        const json r = Call("exportProfile", args);
        ASSERT_TRUE(r.contains("value") && r["value"].is_string()) << path << ": " << r;
        EXPECT_NE(r["value"].get<std::string>().find("could not be reached"), std::string::npos) << path << ": " << r;
    }
    EXPECT_EQ(FakeWindow().saveRequests,
              (std::vector<std::pair<std::string, std::string>>{{"profile.bwcmacro", "bwcmacro"},
                                                                {"Work.bwcmacro", "bwcmacro"},
                                                                {"Work.bwcmacro", "bwcmacro"},
                                                                {"Work.bwcmacro", "bwcmacro"},
                                                                {"profile.bwcmacro", "bwcmacro"}}));
    // A path that cannot travel in one message is not silently lost either.
    FakeWindow().saveChoice = "/" + std::string(500, 'p');
    const json r = Call("exportProfile");
    ASSERT_TRUE(r.contains("value") && r["value"].is_string()) << r;
    EXPECT_NE(r["value"].get<std::string>().find("too long"), std::string::npos) << r;
    EXPECT_TRUE(recording_table::Commands().empty());
}

TEST_F(PanelBindings, ThemeImportAndDeletionRunHereAndTellTheMainProcess) {
    const std::string src = g_home.dir + "/Ocean.bwctheme";
    Write(src, R"({"name":"Ocean","font":"'Consolas', 'Courier New', monospace","bgMain":"#101820","bgPanel":"#182430",)"
               R"("bgHeader":"#203040","accent":"#30a0e0","accentHover":"#50b0f0","text":"#e0f0ff"})");
    FakeWindow().openChoice = src;
    // Installed here; making it the theme in use is asked of the main window, whose answer is told (this process
    // has none: the page hears so), and never sent as a command nobody answers.
    const json installed = Call("importTheme");
    ASSERT_TRUE(installed.contains("value") && installed["value"].is_string()) << installed.dump();
    EXPECT_NE(installed["value"].get<std::string>().find("nothing can be changed here"), std::string::npos)
        << installed.dump();
    ASSERT_TRUE(fs::exists(GetThemesDirPath() + "/Ocean.bwctheme"));
    EXPECT_TRUE(recording_table::Commands().empty());
    EXPECT_NE(Call("getCustomThemes")["value"].dump().find("Ocean"), std::string::npos) << "this process's own scan";

    // Deleting a theme the main process does not use sends nothing; deleting its theme resets it.
    recording_table::Reset();
    Write(GetThemeFilePath(), "brindlewoxcast-light");
    EXPECT_TRUE(Undefined(Call("deleteTheme", "'Ocean'")));
    EXPECT_TRUE(recording_table::Commands().empty());
    FakeWindow().openChoice = src;
    Call("importTheme");
    ASSERT_TRUE(fs::exists(GetThemesDirPath() + "/Ocean.bwctheme"));
    recording_table::Reset();
    Write(GetThemeFilePath(), "Ocean");
    EXPECT_TRUE(Undefined(Call("deleteTheme", "'Ocean'")));
    EXPECT_FALSE(fs::exists(GetThemesDirPath() + "/Ocean.bwctheme"));
    EXPECT_EQ(recording_table::Commands(), (Commands{{"setTheme", "brindlewoxcast"}}));

    // A file that is no theme: a message, and nothing for the main process.
    recording_table::Reset();
    Write(src, "not json");
    FakeWindow().openChoice = src;
    EXPECT_TRUE(Call("importTheme")["value"].is_string());
    EXPECT_TRUE(recording_table::Commands().empty());
}

TEST_F(PanelBindings, AlertReturnsAtOnceAndShowsFromTheLoop) {
    EXPECT_TRUE(Undefined(Call("bwcMacAlert", "'Saved'")));
    EXPECT_TRUE(PumpUntil([] {
        std::lock_guard<std::mutex> lock(FakeWindow().mutex);
        return FakeWindow().alerts.size() == 1;
    }));
    std::lock_guard<std::mutex> lock(FakeWindow().mutex);
    EXPECT_EQ(FakeWindow().alerts, std::vector<std::string>{"Saved"});
}

TEST_F(PanelBindings, ResizeTakesTwoReadableSizesOfAtLeastOnePixel) {
    GtkWindow* win = GTK_WINDOW(window_->window());
    auto size = [&] {
        int w = 0, h = 0;
        gtk_window_get_size(win, &w, &h);
        return std::make_pair(w, h);
    };
    EXPECT_TRUE(Undefined(Call("resizeWindow", "'450,210'")));
    EXPECT_TRUE(PumpUntil([&] { return size() == std::make_pair(450, 210); }, 10s)) << size().second;
    for (const char* args : {"'300'", "'0,200'", "'300,-5'", "'x,200'", "''"}) {
        EXPECT_TRUE(Undefined(Call("resizeWindow", args))) << args;
    }
    PumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(size(), std::make_pair(450, 210));
    EXPECT_TRUE(recording_table::Commands().empty());
}

TEST_F(PanelBindings, PanelWindowOperationsWithoutWindowCoordination) {
    EXPECT_TRUE(Undefined(Call("setSnapAccent", "'#fff'")));
    EXPECT_EQ(Call("returnPanelToMain", "'panel-ui'")["value"], 0) << "a window's last panel goes back by closing";
}

TEST_F(PanelBindings, PlainDragReportsHoverAndEndsOnlyOverTheMainWindow) {
    // No saved main-window rectangle: never hovering, never ending.
    FakeWindow().dragPath = {{50, 50}, {150, 150}};
    EXPECT_FALSE(CallEndsLoop("beginWindowDrag", "''"));
    EXPECT_TRUE(recording_table::Commands().empty());

    Write(GetAppSettingsFilePath(), "windowX=100\nwindowY=100\nwindowWidth=420\nwindowHeight=560\n");
    // In and out again: the main page is told both, and the panel stays. x + width is outside.
    FakeWindow().dragPath = {{99, 200}, {100, 200}, {519, 659}, {520, 200}};
    EXPECT_FALSE(CallEndsLoop("beginWindowDrag", "''"));
    EXPECT_EQ(recording_table::Commands(), (Commands{{"panelHover", "1"}, {"panelHover", "0"}}));

    recording_table::Reset();
    FakeWindow().dragPath = {{600, 300}, {300, 300}};
    EXPECT_TRUE(CallEndsLoop("beginWindowDrag", "''")) << "dropped on the main window, the panel process ends";
    EXPECT_EQ(recording_table::Commands(), (Commands{{"panelHover", "1"}, {"panelHover", "0"}}));
    EXPECT_EQ(FakeWindow().drags, 3);
}

// The plain drag holds the window at the press the page names, placed on the screen where the page stands; a text
// that names no press on the page leaves the grab to the pointer.
TEST_F(PanelBindings, PlainDragIsGivenThePressThePageNames) {
    int px = 0, py = 0, pw = 0, ph = 0;
    ASSERT_TRUE(OsGetPageFrame(window_->window(), px, py, pw, ph));
    const std::pair<int, int> none{INT_MIN, INT_MIN};
    const std::vector<std::pair<std::string, std::pair<int, int>>> table = {
        {"'12|7'", {px + 12, py + 7}},
        {"'12|7|panel-a|7|Keys'", {px + 12, py + 7}},
        {"'" + std::to_string(pw) + "|" + std::to_string(ph) + "'", {px + pw - 1, py + ph - 1}},
        {"''", none},
        {"'12'", none},
        {"'" + std::to_string(pw + 1) + "|7'", none},
        {"'12|-1'", none},
        {"'12|7e0'", none},
        {"42", none},
    };
    for (const auto& [args, press] : table) {
        FakeWindow().Reset();
        EXPECT_FALSE(CallEndsLoop("beginWindowDrag", args)) << args;
        std::lock_guard<std::mutex> lock(FakeWindow().mutex);
        EXPECT_EQ(FakeWindow().dragPresses, (std::vector<std::pair<int, int>>{press})) << args;
    }
}

TEST_F(PanelBindings, CloseThisWindowEndsTheLoop) { EXPECT_TRUE(CallEndsLoop("closeThisWindow")); }

// Mended: the editor is started only for this program; a panel's parent here is the test runner.
TEST_F(PanelBindings, TheTimelineEditorOnlyForThisProgram) {
    ASSERT_FALSE(OsProcessIsThisApp(static_cast<int>(::getppid())));
    EXPECT_EQ(Call("openTimelineEditor")["value"], "Couldn't open the Timeline Editor.");
}

}  // namespace
