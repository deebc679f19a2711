// The main window's bindings driven through the real JavaScript path: one window of our web-view layer with the
// real user script and the real bindings, a fixture page, and page calls whose results are parsed as JSON and
// whose effects are read back from the engine state and the data files. Dialogs, the clipboard and pointer
// confinement are the fakes of tests/fakes/fake_window_calls; everything else is real.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main_bindings.h"
#include "engine/settings_json.h"
#include "engine/state.h"
#include "fakes/fake_input_kernel.h"
#include "fakes/fake_process_calls.h"
#include "fakes/fake_window_calls.h"
#include "harness/scoped_env.h"
#include "panels/panels.h"
#include "platform/linux/linux_input.h"
#include "platform/linux/os_platform.h"
#include "shell/app_globals.h"
#include "shell/app_settings.h"
#include "shell/page_bridge.h"
#include "shell/page_loading.h"
#include "shell/shared_files.h"
#include "shell/window_bindings.h"
#include "support/case_name.h"
#include "support/engine_reset.h"
#include "support/page_js.h"
#include "support/time_scale.h"
#include "themes/themes.h"
#include "timeline/automation_state.h"
#include "webview/webview.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

// The default wait of PumpUntil before ScaledLimit adjusts it.
constexpr auto kPatience = 60s;

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = kPatience) {
    // Blocks on the default GLib context until done() holds or the deadline passes, and returns
    // done() as it stands at the end.
    const auto deadline = std::chrono::steady_clock::now() + ScaledLimit(limit);
    // A do-nothing 5 ms source wakes the blocking iteration, so done() and the deadline are
    // checked again even when no other event arrives.
    const guint tick = g_timeout_add(5, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    while (!done() && std::chrono::steady_clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
    g_source_remove(tick);
    return done();
}

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Inputs of several kinds for the paste cases and two labels for the user-script case; the cases
// name these ids.
const char kFixture[] = R"(<!doctype html><html><head><meta charset=utf-8><title>fixture</title></head><body>
<input id="text"><input id="ro" readonly><input id="off" disabled><input id="box" type="checkbox">
<input id="mail" type="EMAIL"><textarea id="area"></textarea><div id="edit" contenteditable="true"></div>
<label id="lbl"><input type="checkbox" id="opt-launch-startup"> Start with Windows</label>
<label id="other"><input type="checkbox"> Nothing to change</label>
<select id="sel"><option>a</option></select>
</body></html>)";

// One web view for the whole suite: created and loaded with the fixture once, with engine state
// and fakes reset before each test.
class BridgePage : public ::testing::Test {
public:
    // The order of these calls is the start-up order the bindings tests depend on; release() hands
    // the window to window_, deleted in TearDownTestSuite.
    static void SetUpTestSuite() {
        ResetEngineStateForTests();
        window_ = webview::Webview::create().release();
        ASSERT_NE(window_, nullptr) << "no display";
        g_MasterWindow = window_->window();
        // The order of start-up: bridge, title-bar binding, user script, the other bindings, then a page.
        SetMasterBridge(*window_);
        BindTitleBarColors(*window_, g_MasterWindow);
        {
            std::lock_guard<std::mutex> lock(FakeWindow().mutex);
            // Keeps the colours set at registration, before SetUp resets the fake, for
            // RegistrationSetsTheDefaultTitleBarColours.
            defaultTitleBar_ = FakeWindow().titleBar;
        }
        AddUserScript(*window_);
        RegisterMainWindowBindings(*window_);
        LoadFixture();
    }
    static void TearDownTestSuite() {
        // The bridge is reset before the window it uses is deleted.
        ResetMasterBridge();
        g_MasterWindow = nullptr;
        delete window_;
        window_ = nullptr;
    }

protected:
    // The page itself is not reloaded, so page globals such as window.__imports carry over from
    // earlier tests.
    void SetUp() override {
        ASSERT_NE(window_, nullptr);
        ResetEngineStateForTests();
        FakeWindow().Reset();
        fake_process::Reset();
    }

    static void LoadFixture() {
        int finished = 0;
        // The handler is captureless, turned into a function pointer by unary +, and counts
        // finished loads into a local of this frame, so it is disconnected before the function
        // returns.
        const gulong id = g_signal_connect(
            window_->web_view(), "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                if (event == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(data);
            }),
            &finished);
        window_->set_html(kFixture);
        ASSERT_TRUE(PumpUntil([&] { return finished > 0; })) << "the fixture did not load";
        g_signal_handler_disconnect(window_->web_view(), id);
    }

    // Runs an async function body in the page and returns its string result ("error: ..." when it threw).
    static std::string Js(const std::string& body) {
        // done and text are read only after PumpUntil has run the main loop that delivers the
        // answer.
        auto call = std::make_shared<JsCall>();
        StartPageJs(WEBKIT_WEB_VIEW(window_->web_view()), body, call);
        EXPECT_TRUE(PumpUntil([&] { return call->done; })) << "no answer to: " << body;
        return call->text;
    }

    // Calls window[name](args...) and reports how the promise settled: {"undefined":true} for no value,
    // {"value":...} for a value, or {"rejected":"..."}.
    static json Call(const std::string& name, const std::string& args = "") {
        // args is pasted in as JavaScript source, so string arguments must carry their own quotes;
        // a value of undefined and a rejection each get their own JSON shape.
        const std::string text = Js("try { const r = await window['" + name + "'](" + args +
                                    "); return JSON.stringify(r === undefined ? {undefined: true} : {value: r}); }"
                                    " catch (e) { return JSON.stringify({rejected: String(e)}); }");
        // Parsing does not throw; text that is not JSON gives a discarded value and a failed
        // expectation.
        json parsed = json::parse(text, nullptr, false);
        EXPECT_FALSE(parsed.is_discarded()) << text;
        return parsed;
    }
    // True only for the shape Call gives a promise that settled with undefined.
    static bool Undefined(const json& r) { return r.contains("undefined"); }

    static webview::Webview* window_;
    static std::optional<TitleBarColors> defaultTitleBar_;
};

webview::Webview* BridgePage::window_ = nullptr;
std::optional<TitleBarColors> BridgePage::defaultTitleBar_;

TEST_F(BridgePage, RegistrationSetsTheDefaultTitleBarColours) {
    ASSERT_TRUE(defaultTitleBar_.has_value());
    const TitleBarColors& c = *defaultTitleBar_;
    // The same six values the hex_pair title-bar case expects for its input.
    EXPECT_EQ(std::vector<int>({c.bgR, c.bgG, c.bgB, c.fgR, c.fgG, c.fgB}), std::vector<int>({13, 14, 21, 255, 255, 255}));
}

// ---- Registration: every binding of the main window is a function of the page, registered in this order.

// setTitleBarColors is bound on its own before the user script; the others follow in one run.
const std::vector<std::string> kMainWindowBindings = {
    "setTitleBarColors", "setSnapAccent", "lockDragCursor", "unlockDragCursor", "bwcLinuxPaste", "resizeWindow",
    "updateSpammer", "startSpammer", "stopSpammer", "updateKeySpam", "startKeySpam", "stopKeySpam",
    "removeKeySpamTarget", "setKeySpamChordMode", "pickLocation", "popOutPanel", "prepareTearOff", "disarmTearOff",
    "expectTearOff", "setHoldMode", "updateTracker", "startRecording", "stopRecording", "continueRecording",
    "undoContinueRecording", "startPlayback", "stopPlayback", "optimizeMacro", "openTimelineEditor",
    "getMacroEvents", "getMacroEventsPage", "deleteEvent", "updateEventTime", "setTheme", "getSharedTheme",
    "getCustomThemes", "getSkinPiece", "getSkinFont", "importTheme", "deleteTheme", "getPendingThemeAlert",
    "exportProfile", "importProfile", "confirmMacroImport", "cancelMacroImport", "getPendingMacroImport",
    "cancelMacroImportCheck", "getAppSettings", "markWarningSeen", "setAppSetting", "setPanelOrder", "resetHotkeys",
    "openLink",
    "getTrackerStatus", "clearProfile", "addProfile", "deleteProfile", "switchProfile", "getProfiles",
    "getSettings", "startUpdate", "reassignKey", "bwcMacPermissionStatus", "bwcMacRequestPermission",
    "bwcMacAlert", "bwcLinuxInstallGnomeHelper", "bwcMacOpenSoftwareUpdate", "bwcMacContinue"};

TEST_F(BridgePage, EveryBindingOfTheMainWindowIsRegistered) {
    // Guards the list itself, so a name added or dropped shows here first.
    ASSERT_EQ(kMainWindowBindings.size(), 68u);
    json list = kMainWindowBindings;
    // Lists the names that are not page functions; an empty string means every one is.
    EXPECT_EQ(Js("return " + list.dump() + ".filter(n => typeof window[n] !== 'function').join(',');"), "");
}

// Each binding defines its window function in a document-start script of its own, added when it is bound, so
// the page's own properties come in the order of registration.
TEST_F(BridgePage, BindingsAreRegisteredInTheirOrder) {
    json list = kMainWindowBindings;
    // Object.keys gives string-named own properties in the order they were added, so equality with
    // the list shows registration order.
    const json seen = json::parse(Js("const names = " + list.dump() +
                                     "; return JSON.stringify(Object.keys(window).filter(n => names.includes(n)));"));
    EXPECT_EQ(seen, list);
}

// ---- Tool triggers: each stores its request and returns before anything ran.

struct TriggerCase {
    // The case name, the binding called and the atomic it must set.
    const char* name;
    const char* binding;
    std::atomic<bool>* flag;
    const char* args = "'ignored'";  // the page's arguments, as JavaScript
};

class BridgeTriggers : public BridgePage, public ::testing::WithParamInterface<TriggerCase> {};

TEST_P(BridgeTriggers, SetsItsRequestFlagAndWakesTheSignalProcessor) {
    // Both flags are cleared first, so finding them set proves this call set them.
    GetParam().flag->store(false);
    g_SignalWake.flag.store(false);
    EXPECT_TRUE(Undefined(Call(GetParam().binding, GetParam().args)));
    EXPECT_TRUE(GetParam().flag->load());
    EXPECT_TRUE(g_SignalWake.flag.load());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeTriggers,
    ::testing::Values(TriggerCase{"startSpammer", "startSpammer", &triggerAutoClickStart},
                      TriggerCase{"stopSpammer", "stopSpammer", &triggerAutoClickStop},
                      TriggerCase{"startKeySpam", "startKeySpam", &triggerKeySpamStart},
                      TriggerCase{"stopKeySpam", "stopKeySpam", &triggerKeySpamStop},
                      // A start of the recorder or the player names the profile it was shown; none here.
                      TriggerCase{"startRecording", "startRecording", &triggerRecordStart, ""},
                      TriggerCase{"stopRecording", "stopRecording", &triggerRecordStop},
                      TriggerCase{"continueRecording", "continueRecording", &triggerRecordContinue, ""},
                      TriggerCase{"startPlayback", "startPlayback", &triggerPlayStart, ""},
                      TriggerCase{"stopPlayback", "stopPlayback", &triggerPlayStop}),
    CaseName());

TEST_F(BridgePage, PickLocationArmsThePickWithoutAWake) {
    g_SignalWake.flag.store(false);
    EXPECT_TRUE(Undefined(Call("pickLocation")));
    EXPECT_TRUE(isPickingLocation.load());
    EXPECT_FALSE(g_SignalWake.flag.load());
}

// ---- Settings forwarded to the core and the application settings.

TEST_F(BridgePage, ToolSettingsReachTheCore) {
    // reassignKey with 'play' selects slot 2, and the comma-separated strings of updateTracker and
    // updateSpammer are each checked through one field.
    EXPECT_TRUE(Undefined(Call("setHoldMode", "'auto', '1'")));
    EXPECT_TRUE(g_HoldModeAuto.load());
    EXPECT_TRUE(Undefined(Call("setKeySpamChordMode", "'1'")));
    EXPECT_TRUE(keySpamChordMode.load());
    EXPECT_TRUE(Undefined(Call("reassignKey", "'play'")));
    EXPECT_EQ(currentReassign.load(), 2);
    EXPECT_TRUE(Undefined(Call("updateTracker", "'true,1,false,true,true,0,true,250'")));
    EXPECT_EQ(iLoopIntervalMs.load(), 250);
    EXPECT_TRUE(Undefined(Call("updateSpammer", "'0,0,1,0,1,1,0,5,0'")));
    EXPECT_EQ(autoClickIntervalSecs.load(), 1);
    const json settings = Call("getSettings");
    ASSERT_TRUE(settings.contains("value")) << settings;
    EXPECT_TRUE(settings["value"].is_object());
}

// The same setting in two split arguments and in one joined by a comma must land the same way.
TEST_F(BridgePage, AppSettingArgumentsArriveAlikeSplitOrJoined) {
    g_AlwaysOnTop = false;
    EXPECT_TRUE(Undefined(Call("setAppSetting", "'alwaysOnTop', '1'")));
    EXPECT_TRUE(g_AlwaysOnTop);
    g_AlwaysOnTop = false;
    EXPECT_TRUE(Undefined(Call("setAppSetting", "'alwaysOnTop,1'")));
    EXPECT_TRUE(g_AlwaysOnTop);
    // The setting is also written to the settings file as a key=value line.
    EXPECT_NE(Slurp(GetAppSettingsFilePath()).find("alwaysOnTop=1\n"), std::string::npos);
    // Puts the setting back to 0, in memory and in the file, for later tests.
    Call("setAppSetting", "'alwaysOnTop', '0'");
}

TEST_F(BridgePage, GetAppSettingsMarksTheMainPageReady) {
    // Cleared first so the later check shows getAppSettings set it.
    g_MainPageReady.store(false);
    const json r = Call("getAppSettings");
    ASSERT_TRUE(r.contains("value")) << r;
    EXPECT_TRUE(r["value"].contains("alwaysOnTop"));
    EXPECT_TRUE(g_MainPageReady.load());
    EXPECT_TRUE(Undefined(Call("markWarningSeen", "'w1'")));
    EXPECT_EQ(g_SeenWarningIds.count("w1"), 1u);
    EXPECT_TRUE(Undefined(Call("setPanelOrder", "'panel-ui,panel-profile'")));
    ASSERT_FALSE(g_PanelOrder.empty());
    EXPECT_EQ(g_PanelOrder.front(), "panel-ui");
    // A sentinel that resetHotkeys must overwrite.
    vkRecord.store(77);
    EXPECT_TRUE(Undefined(Call("resetHotkeys")));
    EXPECT_NE(vkRecord.load(), 77);
}

// ---- The status poll and the shared files it refreshes.

TEST_F(BridgePage, TrackerStatusIsReturnedAndMirroredToTheSharedFiles) {
    // Both flags are set only around the call; the state reads Recording, so recording wins when
    // both hold.
    isRecording.store(true);
    isPlaying.store(true);
    const json r = Call("getTrackerStatus");
    isRecording.store(false);
    isPlaying.store(false);
    ASSERT_TRUE(r.contains("value")) << r;
    const json& status = r["value"];
    EXPECT_EQ(status["state"], "Recording");
    EXPECT_EQ(status["restore"], json::array());
    EXPECT_EQ(status["ksCap"], -1);
    // The returned status and the status file must be equal documents.
    EXPECT_EQ(json::parse(Slurp(GetTrackerStatusFilePath())), status);
    // The panel settings file must be exactly the text BuildSettingsJson builds.
    EXPECT_EQ(Slurp(GetPanelSettingsFilePath()), BuildSettingsJson());
}

// Two fake pop-out children: the poll reports a panel for restoring only once its process has
// ended, and drops it from the child map.
TEST_F(BridgePage, StatusRestoresPanelsWhosePopOutProcessEnded) {
    const int ended = OsSpawnChild("panel-tracker");
    const int running = OsSpawnChild("panel-flick");
    ASSERT_GT(ended, 0);
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        g_ActiveChildProcesses["panel-tracker"] = ended;
        g_ActiveChildProcesses["panel-flick"] = running;
    }
    g_PanelHoverActive.store(true);
    // With both children running nothing is restored and the hover flag stays set.
    EXPECT_EQ(Call("getTrackerStatus")["value"]["restore"], json::array());
    EXPECT_TRUE(g_PanelHoverActive.load());
    fake_process::End(ended);
    EXPECT_EQ(Call("getTrackerStatus")["value"]["restore"], json::array({"panel-tracker"}));
    // A restore clears the hover flag.
    EXPECT_FALSE(g_PanelHoverActive.load());
    std::lock_guard<std::mutex> lock(g_ChildrenMutex);
    EXPECT_EQ(g_ActiveChildProcesses, (std::map<std::string, int>{{"panel-flick", running}}));
    // Emptied so later tests start without children.
    g_ActiveChildProcesses.clear();
}

// ---- Profiles and events.

TEST_F(BridgePage, ProfileBindingsChangeTheListAndEscapeNames) {
    // A name with quotes and a backslash; getProfiles must still answer with JSON that parses,
    // with the new name after the default one.
    EXPECT_TRUE(Undefined(Call("addProfile", R"('Say "hi" \\ there')")));
    json profiles = Call("getProfiles")["value"];
    ASSERT_TRUE(profiles.is_object()) << profiles;
    const auto& names = profiles["names"];
    ASSERT_EQ(names.size(), 2u) << profiles;
    EXPECT_TRUE(names[1].get<std::string>().find("Say") != std::string::npos) << profiles;
    EXPECT_TRUE(Undefined(Call("switchProfile", "'0'")));
    EXPECT_EQ(Call("getProfiles")["value"]["current"], 0);
    EXPECT_TRUE(Undefined(Call("switchProfile", "'1'")));
    // Deletes the current profile, the one just switched to.
    EXPECT_TRUE(Undefined(Call("deleteProfile")));
    EXPECT_EQ(Call("getProfiles")["value"]["names"].size(), 1u);
    {
        // Direct writes to profile data take profileMutex, as the bindings do.
        std::lock_guard<std::mutex> lock(profileMutex);
        ::profiles[0].events = std::vector<UnifiedEvent>(3, UnifiedEvent{});
    }
    // clearProfile empties the events of the current profile.
    EXPECT_TRUE(Undefined(Call("clearProfile")));
    std::lock_guard<std::mutex> lock(profileMutex);
    EXPECT_TRUE(::profiles[0].events.empty());
}

// An addProfile while recording leaves only the one profile that ResetEngineStateForTests leaves.
TEST_F(BridgePage, ProfileChangesAreRefusedWhileRecording) {
    isRecording.store(true);
    Call("addProfile", "'During'");
    isRecording.store(false);
    EXPECT_EQ(Call("getProfiles")["value"]["names"].size(), 1u);
}

// A key event and a move event; the descriptions, the events file, a time change, a deletion and
// the optimiser are checked in turn.
TEST_F(BridgePage, EventBindingsEditTheCurrentProfileAndTheEventsFile) {
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        UnifiedEvent key{};
        key.type = kEventKey;
        key.time = 1.5;
        key.vk = 65;
        key.down = true;
        UnifiedEvent move{};
        move.type = kEventMoveTo;
        move.time = 2.25;
        move.x = -5;
        move.y = 10;
        ::profiles[static_cast<size_t>(currentProfileIdx)].events = {key, move};
    }
    json events = Call("getMacroEvents")["value"];
    ASSERT_EQ(events.size(), 2u) << events;
    EXPECT_EQ(events[0]["desc"], "Keyboard VK: 65 (DOWN)");
    EXPECT_EQ(events[1]["desc"], "Abs Move to X:-5 Y:10");
    // The locale of this process writes 1,5; the document must not.
    FlushMacroEventsFile();
    // Flushing writes the events file; the time must be written with a decimal point, not a comma.
    EXPECT_NE(Slurp(GetMacroEventsFilePath()).find("\"time\":1.500000"), std::string::npos);
    // Sets event 1 to 3.5 and then deletes event 0, so the one left is the move with time 3.5.
    EXPECT_TRUE(Undefined(Call("updateEventTime", "'1', '3.5'")));
    EXPECT_TRUE(Undefined(Call("deleteEvent", "'0'")));
    FlushMacroEventsFile();
    events = json::parse(Slurp(GetMacroEventsFilePath()));
    ASSERT_EQ(events.size(), 1u);
    EXPECT_DOUBLE_EQ(events[0]["time"].get<double>(), 3.5);
    EXPECT_TRUE(Undefined(Call("optimizeMacro")));
    FlushMacroEventsFile();
    // After optimizeMacro the file must still hold a JSON array.
    EXPECT_TRUE(json::parse(Slurp(GetMacroEventsFilePath())).is_array());
}

// ---- Themes.

struct ThemeKeyCase {
    // The case name, the key sent, and whether setTheme keeps it.
    const char* name;
    std::string key;
    bool taken;
};

class BridgeThemeKeys : public BridgePage, public ::testing::WithParamInterface<ThemeKeyCase> {};

TEST_P(BridgeThemeKeys, SetThemeTakesOnlyValidKeysAndGetSharedThemeQuotesThem) {
    g_CurrentTheme.Set("before");
    json arg = GetParam().key;
    // dump() makes the key a JSON string literal, which is also a JavaScript string literal, so
    // any key reaches the binding as sent.
    EXPECT_TRUE(Undefined(Call("setTheme", arg.dump())));
    // A refused key must leave the theme set before the call.
    const std::string expected = GetParam().taken ? GetParam().key : "before";
    EXPECT_EQ(g_CurrentTheme.Get(), expected);
    EXPECT_EQ(Call("getSharedTheme")["value"], expected);
    if (GetParam().taken) {
        // Only a key that was taken is checked in the theme file.
        EXPECT_EQ(LoadThemeFromFile(), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeThemeKeys,
    ::testing::Values(ThemeKeyCase{"plain", "dark", true}, ThemeKeyCase{"allowed_punctuation", "My Theme_2-b.(x)", true},
                      ThemeKeyCase{"script_close", "x</script><script>alert(1)//", false},
                      ThemeKeyCase{"backslash", "a\\b", false}, ThemeKeyCase{"newline", "a\nb", false},
                      ThemeKeyCase{"empty", "", false}, ThemeKeyCase{"too_long", std::string(65, 'k'), false}),
    CaseName());

TEST_F(BridgePage, ThemeBindingsAnswerForNoInstalledTheme) {
    EXPECT_EQ(Call("getCustomThemes")["value"], json::array());
    EXPECT_EQ(Call("getSkinPiece", "'dark|close'")["value"], "");
    EXPECT_EQ(Call("getSkinFont", "'dark'")["value"], "");
    EXPECT_TRUE(Undefined(Call("deleteTheme", "'dark'")));
    g_PendingThemeAlert.Set("Bad \"theme\"\nfile");
    // getPendingThemeAlert hands the alert over once and then answers with an empty string.
    EXPECT_EQ(Call("getPendingThemeAlert")["value"], "Bad \"theme\"\nfile");
    EXPECT_EQ(Call("getPendingThemeAlert")["value"], "");
}

TEST_F(BridgePage, ImportThemeReportsTheInstallMessageAndIsSilentWhenCancelled) {
    // No file chosen in the fake dialog: the import is cancelled and answers with undefined.
    EXPECT_TRUE(Undefined(Call("importTheme")));
    {
        std::lock_guard<std::mutex> lock(FakeWindow().mutex);
        // A path to a file that does not exist: the import still answers, with a non-empty
        // message.
        FakeWindow().openChoice = "/tmp/none.bwctheme";
    }
    const json r = Call("importTheme");
    ASSERT_TRUE(r.contains("value")) << r;
    EXPECT_TRUE(r["value"].is_string());
    EXPECT_FALSE(r["value"].get<std::string>().empty());
    std::lock_guard<std::mutex> lock(FakeWindow().mutex);
    // Each call opened the dialog once with the theme extension.
    EXPECT_EQ(FakeWindow().openExtensions, (std::vector<std::string>{"bwctheme", "bwctheme"}));
}

// ---- Macro files.

TEST_F(BridgePage, ExportWritesTheCurrentProfileAndReportsAFailedWrite) {
    // The export folder is made under the data directory; its missing-folder child is never made,
    // for the failed write.
    const std::string dir = std::string(OsDataDir()) + "/export";
    std::filesystem::create_directories(dir);
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        UnifiedEvent e{};
        e.type = kEventKey;
        e.time = 0.5;
        e.vk = 66;
        ::profiles[static_cast<size_t>(currentProfileIdx)].events = {e};
    }
    // Cancelled: nothing written, no message.
    EXPECT_TRUE(Undefined(Call("exportProfile")));
    {
        std::lock_guard<std::mutex> lock(FakeWindow().mutex);
        ASSERT_EQ(FakeWindow().saveRequests.size(), 1u);
        EXPECT_EQ(FakeWindow().saveRequests[0].first, std::string(kDefaultProfileName) + ".bwcmacro");
        EXPECT_EQ(FakeWindow().saveRequests[0].second, "bwcmacro");
        // Chosen for the second call.
        FakeWindow().saveChoice = dir + "/out.bwcmacro";
    }
    EXPECT_TRUE(Undefined(Call("exportProfile")));
    const std::string written = Slurp(dir + "/out.bwcmacro");
    // The file starts with the profile name on its own line, then holds the key event's line with
    // time 0.5 and key 66.
    EXPECT_EQ(written.substr(0, written.find('\n')), kDefaultProfileName);
    EXPECT_NE(written.find("\n3,0.5,0,0,0,66,0,0\n"), std::string::npos) << written;
    {
        std::lock_guard<std::mutex> lock(FakeWindow().mutex);
        FakeWindow().saveChoice = dir + "/missing-folder/out.bwcmacro";
    }
    // A save into a folder that does not exist is reported to the page in this exact message.
    const json failed = Call("exportProfile");
    ASSERT_TRUE(failed.contains("value")) << failed;
    EXPECT_EQ(failed["value"].get<std::string>(),
              "Couldn't save \"out.bwcmacro\": the folder does not exist. Nothing was written. Choose another place "
              "and export again.");
}

// The page's record of the import callbacks: the outcomes, and each progress report and end as "progress <phase>"
// and "ended", in the order they came, beside whatever the page itself writes there.
void RecordImportCallbacks(const std::function<std::string(const std::string&)>& js) {
    // Replaces the three page callbacks; outcomes are pushed as objects and progress and end as
    // strings, and the body returns '' because Js expects a string.
    js("window.__imports = []; window.onMacroImportOutcome = (o) => __imports.push(o);"
       "window.onMacroImportProgress = (p) => __imports.push('progress ' + p.phase);"
       "window.onMacroImportCheckEnded = () => __imports.push('ended'); return '';");
}

TEST_F(BridgePage, ImportProfileChecksTheFileThenTellsThePageTheOutcome) {
    RecordImportCallbacks(Js);
    // With no file chosen the outcome is cancelled at once.
    EXPECT_EQ(Call("importProfile")["value"], json::parse(R"({"outcome":"cancelled"})"));
    const std::string path = std::string(OsDataDir()) + "/in.bwcmacro";
    // CRLF lines: a name, a SETTINGS: line, one valid event and one broken line, which the import
    // counts as skipped.
    std::ofstream(path) << "Imported one\r\nSETTINGS:\r\n3,0.25,0,0,0,65,1,0\r\nbroken\n";
    {
        std::lock_guard<std::mutex> lock(FakeWindow().mutex);
        FakeWindow().openChoice = path;
    }
    const json checking = Call("importProfile")["value"];
    EXPECT_EQ(checking["outcome"], "checking") << checking;
    // The call only starts the check and answers with a 16-character id; the outcome comes later
    // through the page callback.
    EXPECT_EQ(checking["checkId"].get<std::string>().size(), 16u) << checking;
    // Only the object entries are outcomes.
    const auto outcomes = [] {
        return json::parse(Js("return JSON.stringify(__imports.filter((o) => typeof o === 'object'));"));
    };
    ASSERT_TRUE(PumpUntil([&] { return outcomes().size() == 1; }));
    EXPECT_EQ(
        outcomes()[0],
        json::parse(R"J({"outcome":"imported","name":"Imported one (Imported)","events":1,"mayNotBeMacro":false,"file":"in.bwcmacro","skipped":1})J"));
    const json profiles = Call("getProfiles")["value"];
    // The imported profile gets the " (Imported)" suffix and becomes current.
    EXPECT_EQ(profiles["currentName"], "Imported one (Imported)") << profiles;
    {
        std::lock_guard<std::mutex> lock(FakeWindow().mutex);
        // An .MCR file, upper case, is refused by its extension with an error outcome whose
        // message begins with the file name.
        FakeWindow().openChoice = std::string(OsDataDir()) + "/old.MCR";
    }
    EXPECT_EQ(Call("importProfile")["value"]["outcome"], "checking");
    ASSERT_TRUE(PumpUntil([&] { return outcomes().size() == 2; }));
    EXPECT_EQ(outcomes()[1]["outcome"], "error");
    EXPECT_EQ(outcomes()[1]["message"].get<std::string>().rfind("\u201cold.MCR\u201d: .mcr files are no longer supported.", 0),
              0u);
    // Nothing is left pending, and confirm or cancel with an unknown id still settle with
    // undefined.
    EXPECT_EQ(Call("getPendingMacroImport")["value"], json::parse(R"({"outcome":"none"})"));
    EXPECT_TRUE(Undefined(Call("confirmMacroImport", "'0123'")));
    EXPECT_TRUE(Undefined(Call("cancelMacroImport", "'0123'")));
    EXPECT_TRUE(Undefined(Call("cancelMacroImportCheck", "'0123'")));
}

TEST_F(BridgePage, TheWindowAnswersWhileALargeFileIsChecked) {
    // Once the scan has begun the page calls a binding; its answer comes back before the check ends, and the
    // import only after the check.
    RecordImportCallbacks(Js);
    // On the first checking progress the page calls getProfiles and logs 'answer' when it settles.
    Js("window.onMacroImportProgress = (p) => { __imports.push('progress ' + p.phase);"
       "  if (p.phase === 'checking' && !window.__asked) { window.__asked = true;"
       "    window.getProfiles().then(() => __imports.push('answer')); } };"
       "return '';");
    // 1000000 key lines, alternating the down field and cycling the key over 26 codes from 65.
    const std::string path = std::string(OsDataDir()) + "/large.bwcmacro";
    {
        std::ofstream out(path);
        out << "Large\n";
        for (int i = 0; i < 1000000; ++i) out << "3," << i << ",0,0,0," << 65 + i % 26 << ',' << (i % 2) << ",0\n";
    }
    {
        std::lock_guard<std::mutex> lock(FakeWindow().mutex);
        FakeWindow().openChoice = path;
    }
    EXPECT_EQ(Call("importProfile")["value"]["outcome"], "checking");
    const auto log = [] { return json::parse(Js("return JSON.stringify(__imports);")); };
    // Waits until the last log entry is an object, the outcome.
    ASSERT_TRUE(PumpUntil([&] { return !log().empty() && log().back().is_object(); })) << log();
    const json seen = log();
    // The index of an entry, or the log's size when it is absent.
    const auto at = [&seen](const json& entry) {
        return std::find(seen.begin(), seen.end(), entry) - seen.begin();
    };
    ASSERT_LT(at("answer"), static_cast<std::ptrdiff_t>(seen.size())) << seen;
    // The answer must come after the scan began and before the check ended.
    EXPECT_LT(at("progress checking"), at("answer")) << seen;
    EXPECT_LT(at("answer"), at("ended")) << seen;
    EXPECT_EQ(
        seen.back(),
        json::parse(R"J({"outcome":"imported","name":"Large (Imported)","events":1000000,"mayNotBeMacro":false,"file":"large.bwcmacro","skipped":0})J"))
        << seen;
    EXPECT_EQ(Call("getProfiles")["value"]["currentName"], "Large (Imported)");
}

// ---- Window bindings.

struct LockCase {
    // The case name, the arguments as JavaScript, and the four offsets expected.
    const char* name;
    const char* args;
    std::vector<int64_t> offsets;  // empty: nothing confined
};

class BridgeLockDrag : public BridgePage, public ::testing::WithParamInterface<LockCase> {};

TEST_P(BridgeLockDrag, ConfinesToThePageRectangleOrDoesNothing) {
    EXPECT_TRUE(Undefined(Call("lockDragCursor", GetParam().args)));
    std::lock_guard<std::mutex> lock(FakeWindow().mutex);
    if (GetParam().offsets.empty()) {
        EXPECT_FALSE(FakeWindow().confined.has_value());
        return;
    }
    int x = 0, y = 0, w = 0, h = 0;
    // Expected values are built from the page frame the binding confines to.
    ASSERT_TRUE(OsGetPageFrame(g_MasterWindow, x, y, w, h));
    // Offsets beyond the page stand for its edges: the pointer is only ever confined to the page.
    const auto& o = GetParam().offsets;
    // Clamps in 64 bits, so the int extremes are clamped, not overflowed, before the origin is
    // added; for example -50 gives the origin and 5000 gives origin + w.
    auto at = [](int origin, int size, int64_t offset) {
        return static_cast<int>(origin + std::clamp<int64_t>(offset, 0, size));
    };
    EXPECT_EQ(FakeWindow().confined, (std::vector<int>{at(x, w, o[0]), at(y, h, o[1]), at(x, w, o[2]), at(y, h, o[3])}));
}

// Three values or any bad value confine nothing; a fifth is ignored, split arguments join, and
// leading space and trailing text are read as strtol reads them.
INSTANTIATE_TEST_SUITE_P(Cases, BridgeLockDrag,
                         ::testing::Values(LockCase{"three_values", "'10,20,300'", {}},
                                           LockCase{"fifth_value_ignored", "'10,20,300,400,9'", {10, 20, 300, 400}},
                                           LockCase{"split_arguments", "10, 20, 300, 400", {10, 20, 300, 400}},
                                           LockCase{"leading_space_trailing_text", "' 10px,20,300,400'", {10, 20, 300, 400}},
                                           LockCase{"not_a_number", "'a,20,300,400'", {}},
                                           LockCase{"out_of_int_range", "'1,2,3,99999999999'", {}},
                                           LockCase{"beyond_the_page", "'-50,-60,5000,6000'", {-50, -60, 5000, 6000}},
                                           LockCase{"int_limits_do_not_wrap", "'-2147483648,-2147483648,2147483647,2147483647'",
                                                    {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}}),
                         CaseName());

// ---- Hostile numbers in every integer the window bindings read. Each value is a JavaScript expression the
// page could pass; the argument list reaches the binding as JSON text (NaN and Infinity become null, large
// numbers take an exponent). A value counts as a decimal int with optional leading white space and trailing
// text, like strtol, and is refused outside the int range.

struct HostileInt {
    // The case name, the page's expression, and the int the binding should read, or none if it is
    // refused.
    const char* name;
    const char* js;                 // the page's argument as a JavaScript expression
    std::optional<int64_t> value;   // as read; none: refused
};

// For example 1e21 arrives as the JSON text 1e+21 and reads as 1, 10.9 reads as 10, and '0x10'
// stops at the x; every value past the int range is refused.
const std::vector<HostileInt> kHostileInts = {
    {"nan", "NaN", std::nullopt},
    {"infinity", "Infinity", std::nullopt},
    {"minus_infinity", "-Infinity", std::nullopt},
    {"null", "null", std::nullopt},
    {"not_a_number", "'abc'", std::nullopt},
    {"empty", "''", std::nullopt},
    {"sign_only", "'-'", std::nullopt},
    {"space_after_sign", "'- 5'", std::nullopt},
    {"full_width_digit", "'\uFF17'", std::nullopt},
    {"int_max_plus_one", "2147483648", std::nullopt},
    {"int_min_minus_one", "-2147483649", std::nullopt},
    {"wraps_to_one_in_32_bits", "4294967297", std::nullopt},
    {"two_to_the_53", "2 ** 53", std::nullopt},
    {"two_to_the_63", "'9223372036854775808'", std::nullopt},
    {"two_to_the_64", "'18446744073709551616'", std::nullopt},
    {"wraps_to_one_in_64_bits", "'18446744073709551617'", std::nullopt},
    {"minus_two_to_the_64", "'-18446744073709551616'", std::nullopt},
    {"thirty_digits", "'123456789012345678901234567890'", std::nullopt},
    {"exponent_reads_its_first_digits", "1e21", 1},
    {"fraction_cut", "10.9", 10},
    {"minus_zero", "-0", 0},
    {"plus_sign", "'+7'", 7},
    {"hex_reads_its_zero", "'0x10'", 0},
    {"int_max", "2147483647", INT32_MAX},
    {"int_min", "-2147483648", INT32_MIN},
    {"negative", "-1", -1},
};

// The four JavaScript arguments with the hostile one at `at` and plain numbers elsewhere.
std::string ArgsWith(const std::vector<std::string>& plain, size_t at, const char* js) {
    // Joins the values with ", ", putting js in place at index at; it works for any count, and the
    // resize test uses two.
    std::string args;
    for (size_t i = 0; i < plain.size(); ++i) args += (i ? ", " : "") + (i == at ? std::string(js) : plain[i]);
    return args;
}

// Each hostile value in each of the four positions; a refused one must leave nothing confined, and
// an accepted one is clamped to the page.
TEST_F(BridgePage, LockDragCursorTakesOnlyIntsAndKeepsThemOnThePage) {
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_TRUE(OsGetPageFrame(g_MasterWindow, x, y, w, h));
    auto at = [](int origin, int size, int64_t offset) {
        return static_cast<int>(origin + std::clamp<int64_t>(offset, 0, size));
    };
    const std::vector<int64_t> plain = {10, 20, 30, 40};
    for (size_t position = 0; position < plain.size(); ++position) {
        for (const HostileInt& c : kHostileInts) {
            SCOPED_TRACE(std::string(c.name) + " as value " + std::to_string(position + 1));
            {
                std::lock_guard<std::mutex> lock(FakeWindow().mutex);
                // Cleared before each call, so any confinement found comes from that call.
                FakeWindow().confined.reset();
            }
            EXPECT_TRUE(Undefined(Call("lockDragCursor", ArgsWith({"10", "20", "30", "40"}, position, c.js))));
            std::lock_guard<std::mutex> lock(FakeWindow().mutex);
            if (!c.value) {
                EXPECT_FALSE(FakeWindow().confined.has_value());
                continue;
            }
            std::vector<int64_t> o = plain;
            o[position] = *c.value;
            EXPECT_EQ(FakeWindow().confined,
                      (std::vector<int>{at(x, w, o[0]), at(y, h, o[1]), at(x, w, o[2]), at(y, h, o[3])}));
        }
    }
}

// Every refused width or height leaves the window as it was; the other value is distinct per case, so a size
// that changed names the case that got through.
TEST_F(BridgePage, ResizeWindowRefusesHostileWidthsAndHeights) {
    GtkWindow* gw = GTK_WINDOW(g_MasterWindow);
    // A known size to compare against; PumpUntil with a false condition simply runs the loop for
    // the whole 200 ms.
    gtk_window_resize(gw, 420, 560);
    PumpUntil([] { return false; }, 200ms);
    std::vector<std::string> sent;
    for (size_t position = 0; position < 2; ++position) {
        int other = 500;
        for (const HostileInt& c : kHostileInts) {
            // Values of 1 or more are real sizes and are left out.
            if (c.value && *c.value >= 1) continue;  // a real size
            // Each call's other value is distinct, so a resize that got through names its case.
            const std::string plain = std::to_string(++other);
            const std::string args = ArgsWith({plain, plain}, position, c.js);
            EXPECT_TRUE(Undefined(Call("resizeWindow", args))) << c.name;
            sent.push_back(std::string(c.name) + ": " + args);
        }
    }
    // 22 values per position (18 refused plus 4 below one), so 44 calls.
    ASSERT_GT(sent.size(), 30u);
    // Gives any resize that slipped through time to land before the size is read.
    PumpUntil([] { return false; }, 300ms);
    int w = 0, h = 0;
    gtk_window_get_size(gw, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(420, 560)) << ::testing::PrintToString(sent);
}

// The three parts of both colours: decimal 0 to 255 with white space around, nothing else.
struct ColourPartCase {
    // The case name, the text of one part, and the value expected.
    const char* name;
    const char* part;
    int value;  // -1: the pair is refused
};

// Only plain decimal 0 to 255 with optional spaces: a sign, leading zeros, fractions, exponents
// and hex are refused.
const std::vector<ColourPartCase> kColourParts = {
    {"zero", "0", 0},          {"top", "255", 255},        {"spaces", " 7 ", 7},
    {"above_a_byte", "256", -1}, {"negative", "-1", -1},    {"plus_sign", "+1", -1},
    {"nan", "NaN", -1},        {"exponent", "1e2", -1},    {"fraction", "1.5", -1},
    {"hex", "0x1", -1},        {"empty", "", -1},          {"leading_zeros", "0255", -1},
    {"wraps_to_one_in_32_bits", "4294967297", -1},         {"wraps_to_one_in_64_bits", "18446744073709551617", -1},
    {"full_width_digit", "\uFF17", -1},
};

TEST_F(BridgePage, SetTitleBarColorsTakesOnlyByteSizedParts) {
    // Each case in each of the six parts, the other parts being 1 to 6.
    for (size_t position = 0; position < 6; ++position) {
        for (const ColourPartCase& c : kColourParts) {
            SCOPED_TRACE(std::string(c.name) + " as part " + std::to_string(position + 1));
            std::vector<std::string> parts = {"1", "2", "3", "4", "5", "6"};
            parts[position] = c.part;
            const std::string text = "rgb(" + parts[0] + "," + parts[1] + "," + parts[2] + ")|rgb(" + parts[3] + "," +
                                     parts[4] + "," + parts[5] + ")";
            {
                std::lock_guard<std::mutex> lock(FakeWindow().mutex);
                // Cleared first, so a set value after the call comes from that call.
                FakeWindow().titleBar.reset();
            }
            EXPECT_TRUE(Undefined(Call("setTitleBarColors", "'" + text + "'")));
            std::lock_guard<std::mutex> lock(FakeWindow().mutex);
            if (c.value < 0) {
                EXPECT_FALSE(FakeWindow().titleBar.has_value());
                continue;
            }
            ASSERT_TRUE(FakeWindow().titleBar.has_value());
            const TitleBarColors& t = *FakeWindow().titleBar;
            std::vector<int> expected = {1, 2, 3, 4, 5, 6};
            expected[position] = c.value;
            EXPECT_EQ(std::vector<int>({t.bgR, t.bgG, t.bgB, t.fgR, t.fgG, t.fgB}), expected);
        }
    }
}

TEST_F(BridgePage, UnlockDragCursorEndsTheConfinement) {
    EXPECT_TRUE(Undefined(Call("unlockDragCursor")));
    std::lock_guard<std::mutex> lock(FakeWindow().mutex);
    // SetUp reset the fake, so one call means this unlock.
    EXPECT_EQ(FakeWindow().unconfineCalls, 1);
}

// GTK complains about (and ignores) a window size below one pixel; the binding never asks for one.
TEST_F(BridgePage, ResizeWindowIgnoresSizesBelowOnePixel) {
    // Static because the captureless log handler cannot capture it.
    static int criticals = 0;
    criticals = 0;
    // Counts every GTK critical or warning, so a size below one that reached GTK would show.
    const guint handler = g_log_set_handler(
        "Gtk", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer) { ++criticals; }, nullptr);
    GtkWindow* gw = GTK_WINDOW(g_MasterWindow);
    gtk_window_resize(gw, 420, 560);
    PumpUntil([] { return false; }, 200ms);
    for (const char* args : {"'0,480'", "'640,0'", "'-1,-1'", "'-2147483648,480'"}) {
        EXPECT_TRUE(Undefined(Call("resizeWindow", args))) << args;
    }
    PumpUntil([] { return false; }, 300ms);
    g_log_remove_handler("Gtk", handler);
    EXPECT_EQ(criticals, 0);
    int w = 0, h = 0;
    gtk_window_get_size(gw, &w, &h);
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(420, 560));
}

TEST_F(BridgePage, ResizeWindowNeedsWidthAndHeight) {
    GtkWindow* gw = GTK_WINDOW(g_MasterWindow);
    gtk_window_resize(gw, 420, 560);
    PumpUntil([] { return false; }, 200ms);
    // One value alone must not resize the window.
    EXPECT_TRUE(Undefined(Call("resizeWindow", "'640'")));
    PumpUntil([] { return false; }, 300ms);
    int w = 0, h = 0;
    gtk_window_get_size(gw, &w, &h);
    EXPECT_NE(w, 640);
    EXPECT_TRUE(Undefined(Call("resizeWindow", "'640,480'")));
    // Width and height together resize it; the size is polled because the resize lands later.
    EXPECT_TRUE(PumpUntil(
        [&] {
            gtk_window_get_size(gw, &w, &h);
            return w == 640 && h == 480;
        },
        10s))
        << w << "x" << h;
}

struct TitleBarCase {
    // The case name, the arguments, whether the colours apply, and the six values then expected.
    const char* name;
    const char* args;
    bool applied;
    TitleBarColors expected;
};

class BridgeTitleBar : public BridgePage, public ::testing::WithParamInterface<TitleBarCase> {};

TEST_P(BridgeTitleBar, AppliesBothColoursOrNothing) {
    EXPECT_TRUE(Undefined(Call("setTitleBarColors", GetParam().args)));
    std::lock_guard<std::mutex> lock(FakeWindow().mutex);
    ASSERT_EQ(FakeWindow().titleBar.has_value(), GetParam().applied);
    if (!GetParam().applied) return;
    const TitleBarColors& c = *FakeWindow().titleBar;
    const TitleBarColors& e = GetParam().expected;
    EXPECT_EQ(std::vector<int>({c.bgR, c.bgG, c.bgB, c.fgR, c.fgG, c.fgB}),
              std::vector<int>({e.bgR, e.bgG, e.bgB, e.fgR, e.fgG, e.fgB}));
}

// Two split arguments do not join into a pair here; spaces around an rgb part are taken, and one
// bad colour refuses both.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeTitleBar,
    ::testing::Values(TitleBarCase{"hex_pair", "'#0d0e15|#fff'", true, {13, 14, 21, 255, 255, 255}},
                      TitleBarCase{"split_arguments_joined_by_comma", "'rgb(1, 2, 3)|', '#102030'", false, {}},
                      TitleBarCase{"rgb_and_hex", "' rgb(1, 2, 3) |#102030'", true, {1, 2, 3, 16, 32, 48}},
                      TitleBarCase{"one_colour", "'#fff'", false, {}},
                      TitleBarCase{"bad_text_colour", "'#fff|#ggg'", false, {}},
                      TitleBarCase{"part_above_255", "'rgb(256,0,0)|#000'", false, {}}),
    CaseName());

TEST_F(BridgePage, PasteReturnsClipboardTextAsAJsonString) {
    {
        std::lock_guard<std::mutex> lock(FakeWindow().mutex);
        // An invalid UTF-8 byte must come back replaced, so the answer stays valid JSON text.
        FakeWindow().clipboard = "he said \"hi\"\n\xFF";
        FakeWindow().primary = "from primary";
    }
    EXPECT_EQ(Call("bwcLinuxPaste", "'clipboard'")["value"], "he said \"hi\"\n\xEF\xBF\xBD");
    EXPECT_EQ(Call("bwcLinuxPaste", "'primary'")["value"], "from primary");
    // Only the exact word 'primary' reads the primary selection; any other word reads the
    // clipboard.
    EXPECT_EQ(Call("bwcLinuxPaste", "'Primary'")["value"], "he said \"hi\"\n\xEF\xBF\xBD");
    {
        std::lock_guard<std::mutex> lock(FakeWindow().mutex);
        FakeWindow().clipboard.clear();
        // One flag per read, true only for the primary selection.
        EXPECT_EQ(FakeWindow().clipboardReads, (std::vector<bool>{false, true, false}));
    }
    // An empty clipboard gives an empty string.
    EXPECT_EQ(Call("bwcLinuxPaste", "'clipboard'")["value"], "");
}

TEST_F(BridgePage, AlertsReturnAtOnceAndShowTheDialogLater) {
    // Double quotes are dropped by the argument unwrapping, and nothing is unescaped.
    // The argument unwrapping drops double quotes and unescapes nothing.
    EXPECT_TRUE(Undefined(Call("bwcMacAlert", "'Saved \"x\"'")));
    // The page's own alert goes the same way through the user script.
    EXPECT_EQ(Js("alert(42); return 'returned';"), "returned");
    // Both calls return first; the dialogs arrive later through the main loop.
    EXPECT_TRUE(PumpUntil([] {
        std::lock_guard<std::mutex> lock(FakeWindow().mutex);
        return FakeWindow().alerts.size() == 2;
    }));
    std::lock_guard<std::mutex> lock(FakeWindow().mutex);
    EXPECT_EQ(FakeWindow().alerts, (std::vector<std::string>{"Saved \\x\\", "42"}));
}

// A frame's alert reaches WebKit (the user script runs in the top frame only); it is shown as the page's own
// are, not as WebKit's dialog inside the view titled with the page's address, which would also hold the script.
TEST_F(BridgePage, AnAlertThatReachesWebKitIsShownAsThePagesOwn) {
    // The frame is removed right after its alert; the alert must still be shown.
    EXPECT_EQ(Js("const f = document.createElement('iframe'); document.body.append(f);"
                 "f.contentWindow.alert('from a frame'); f.remove(); return 'returned';"),
              "returned");
    EXPECT_TRUE(PumpUntil([] {
        std::lock_guard<std::mutex> lock(FakeWindow().mutex);
        return FakeWindow().alerts.size() == 1;
    }));
    std::lock_guard<std::mutex> lock(FakeWindow().mutex);
    EXPECT_EQ(FakeWindow().alerts, (std::vector<std::string>{"from a frame"}));
}

TEST_F(BridgePage, PanelBindingsWithoutACommandServer) {
    // Without a command server no panel could reach this process: every pop-out says so and starts nothing.
    for (const char* argument : {"'Tracker|panel-tracker|1|2'", "'Tracker|../../etc|1|2'", "'Tracker'"}) {
        EXPECT_EQ(Call("popOutPanel", argument)["value"],
                  "Pop-out panels are unavailable right now - restart Brindlewoxcast.")
            << argument;
    }
    // Nothing was spawned and no child was recorded.
    EXPECT_TRUE(fake_process::Spawned().empty()) << "a pop-out started without a command server";
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        EXPECT_TRUE(g_ActiveChildProcesses.empty());
    }
}

// A tear-off is prepared, and a spare readied for one, only while the command server runs; without one nothing
// starts, and disarming never ends a panel that already lives in a window of its own.
TEST_F(BridgePage, TearOffWithoutACommandServerStartsAndEndsNothing) {
    // A pop-out the test starts and records, which disarming must not end.
    const int adopted = OsSpawnChild("panel-profile");
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        g_ActiveChildProcesses["panel-profile"] = adopted;
    }
    EXPECT_TRUE(Undefined(Call("prepareTearOff", "'Tracker|panel-tracker|10|10'")));
    EXPECT_TRUE(Undefined(Call("prepareTearOff", "'Profile|panel-profile|600|200'")));
    EXPECT_TRUE(Undefined(Call("disarmTearOff")));
    EXPECT_TRUE(Undefined(Call("expectTearOff")));
    EXPECT_TRUE(Undefined(Call("setSnapAccent", "'#fff;#000;1'")));
    // Only the child the test spawned, no signal to any process, and the adopted one still running
    // and still in the map.
    EXPECT_EQ(fake_process::Spawned().size(), 1u) << "only the panel the test started";
    EXPECT_TRUE(fake_process::Signals().empty());
    EXPECT_TRUE(fake_process::Running(adopted));
    std::lock_guard<std::mutex> lock(g_ChildrenMutex);
    EXPECT_EQ(g_ActiveChildProcesses, (std::map<std::string, int>{{"panel-profile", adopted}}));
    // Emptied so later tests start without children.
    g_ActiveChildProcesses.clear();
}

struct EditorCase {
    // The case name, the kind of pid file, whether the spawn fails, whether a spawn or an
    // activation is expected, and the result.
    const char* name;
    std::string pidFile;  // "copy": a running copy of this program; "foreign": another program; "" : no file
    bool spawnFails;
    bool spawns;
    bool activates;
    json result;  // null: no value
};

class BridgeOpenEditor : public BridgePage, public ::testing::WithParamInterface<EditorCase> {
protected:
    // Removes the pid file and the remembered editors, so no case leaks into the next.
    void TearDown() override {
        ::unlink(TimelineDataFilePath("timeline.pid").c_str());
        std::lock_guard<std::mutex> lock(g_SpawnedEditorsMutex);
        g_SpawnedEditors.clear();
    }
};

TEST_P(BridgeOpenEditor, RaisesTheRunningEditorOrStartsOneForThisProcess) {
    const EditorCase& c = GetParam();
    int running = 0;
    if (c.pidFile == "copy") running = fake_process::StartCopy();
    if (c.pidFile == "foreign") running = fake_process::StartForeign();
    // The pid file holds the running process's id on one line.
    if (running) std::ofstream(TimelineDataFilePath("timeline.pid")) << running << "\n";
    if (c.spawnFails) fake_process::FailNextSpawn();

    const json r = Call("openTimelineEditor");
    EXPECT_EQ(r.contains("value") ? r["value"] : json(), c.result) << r;
    const auto spawned = fake_process::Spawned();
    std::vector<int> remembered;
    {
        std::lock_guard<std::mutex> lock(g_SpawnedEditorsMutex);
        remembered = g_SpawnedEditors;
    }
    if (c.spawns) {
        ASSERT_EQ(spawned.size(), 1u);
        // A new editor is started with --timeline and this process's id, and is remembered.
        EXPECT_EQ(spawned[0].args, (std::vector<std::string>{"--timeline", std::to_string(::getpid())}));
        EXPECT_EQ(remembered, std::vector<int>{spawned[0].pid}) << "kept for reaping";
    } else {
        EXPECT_TRUE(spawned.empty());
        EXPECT_TRUE(remembered.empty());
    }
    // Only a running copy of this program is raised; another program's pid is ignored.
    EXPECT_EQ(fake_process::Activated(), c.activates ? std::vector<int>{running} : std::vector<int>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeOpenEditor,
    ::testing::Values(EditorCase{"none_running", "", false, true, false, json()},
                      EditorCase{"running_copy_raised", "copy", false, false, true, json()},
                      EditorCase{"pid_file_of_another_program", "foreign", false, true, false, json()},
                      EditorCase{"start_fails", "", true, false, false, "Couldn't open the Timeline Editor."}),
    CaseName());

struct LinkCase {
    // The case name, the arguments, and the addresses the fake expects to see opened.
    const char* name;
    const char* args;
    std::vector<std::string> opened;
};

class BridgeOpenLink : public BridgePage, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(BridgeOpenLink, OpensOnlyTheTwoKnownAddresses) {
    // The binding always settles with undefined; only fake_process::Urls shows what was opened.
    EXPECT_TRUE(Undefined(Call("openLink", GetParam().args)));
    EXPECT_EQ(fake_process::Urls(), GetParam().opened);
}

// Only the two exact keys open anything; quotes, case, spaces, a second argument or any address
// open nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeOpenLink,
    ::testing::Values(LinkCase{"docs", "'docs'", {kDocsUrl}}, LinkCase{"discord", "'discord'", {kCommunityUrl}},
                      LinkCase{"quoted_word", "'\"docs\"'", {}},
                      LinkCase{"capital_letter", "'Docs'", {}}, LinkCase{"unknown_key", "'elsewhere'", {}},
                      LinkCase{"trailing_space", "'docs '", {}}, LinkCase{"second_argument", "'docs', 'x'", {}},
                      LinkCase{"an_address", "'https://example.com/'", {}},
                      LinkCase{"script_address", "'javascript:alert(1)'", {}}, LinkCase{"nothing", "", {}}),
    CaseName());

TEST_F(BridgePage, StartUpdateSettlesLaterWithAMessage) {
    const json r = Call("startUpdate");
    ASSERT_TRUE(r.contains("value")) << r;
    // The answer settles with this exact message.
    EXPECT_EQ(r["value"], "Update failed: the update is no longer available. Try again later.");
}

TEST_F(BridgePage, PermissionBindingsWithoutInputAccess) {
    // Both flags false: no input access for the status below.
    fake_kernel::SetUinput(false, false);
    const std::string status = Js("return JSON.stringify(await bwcMacPermissionStatus());");
    const json doc = json::parse(status);
    // The fake input kernel has no virtual-input device, so access is missing and nothing is started.
    EXPECT_EQ(status.substr(0, 18), "{\"accessibility\":f");
    EXPECT_EQ(doc["ready"], false);
    EXPECT_EQ(doc["setup"], OsInputSetupState());
    EXPECT_EQ(doc["commands"], OsInputSetupCommands());
    EXPECT_EQ(doc["gnome"], "n/a");
    EXPECT_EQ(Call("bwcLinuxInstallGnomeHelper")["value"], false);
    EXPECT_TRUE(Undefined(Call("bwcMacOpenSoftwareUpdate")));
    EXPECT_TRUE(Undefined(Call("bwcMacContinue")));
    // The page is still the fixture; none of these calls navigated it.
    EXPECT_EQ(Js("return document.title;"), "fixture");
}

// The setup request against a stub pkexec first on PATH, which records its arguments and waits at a gate the
// test opens: only the two exact words start the one-time setup.
struct PermissionWordCase {
    // The case name, the arguments, and whether the setup must start.
    const char* name;
    const char* args;
    bool runsSetup;
};

class BridgePermissionWords : public BridgePage, public ::testing::WithParamInterface<PermissionWordCase> {};

TEST_P(BridgePermissionWords, OnlyTheExactWordsStartTheSetup) {
    // The stub's path comes from the environment; the test cannot run without it.
    const char* stub = std::getenv("BWC_STUB_PKEXEC");
    ASSERT_NE(stub, nullptr) << "BWC_STUB_PKEXEC names the stub pkexec";
    // A directory per case for the stub's bin, log and gate.
    const std::string root = std::string(OsDataDir()) + "/pkexec-" + GetParam().name;
    const std::string gate = root + "/gate";
    std::filesystem::create_directories(root + "/bin");
    // The stub is linked as pkexec in a bin directory put first on PATH.
    std::filesystem::create_symlink(stub, root + "/bin/pkexec");
    ScopedEnv env;
    // Overrides for the scope of the test: PATH, the stub's log, its gate file and its exit code.
    env.Set("PATH", (root + "/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : "")).c_str());
    env.Set("BWC_STUB_PKEXEC_LOG", (root + "/log").c_str());
    env.Set("BWC_STUB_PKEXEC_WAIT", gate.c_str());
    env.Set("BWC_STUB_PKEXEC_EXIT", "0");
    const std::string before = OsInputSetupState();
    // A setup still running would make the check below meaningless.
    ASSERT_NE(before, "running");

    EXPECT_TRUE(Undefined(Call("bwcMacRequestPermission", GetParam().args)));
    // The stub holds a started setup at the gate, so "running" shows whether this call started it.
    const std::string during = Call("bwcMacPermissionStatus")["value"]["setup"];
    EXPECT_EQ(during, GetParam().runsSetup ? "running" : before);
    // Writing the gate lets the stub finish.
    std::ofstream(gate) << "";
    EXPECT_TRUE(PumpUntil([] { return OsInputSetupState() != "running"; }));
    if (!GetParam().runsSetup) {
        // A refused word must not have run the stub at all.
        EXPECT_FALSE(std::filesystem::exists(root + "/log"));
        return;
    }
    EXPECT_EQ(OsInputSetupState(), "done");
    // A started setup runs to done, the stub having got three arguments, the first being /bin/sh.
    EXPECT_EQ(Slurp(root + "/log/count"), "3");
    EXPECT_EQ(Slurp(root + "/log/arg0"), "/bin/sh");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgePermissionWords,
    ::testing::Values(PermissionWordCase{"capital_input", "'Input'", false},
                      PermissionWordCase{"upper_case", "'INPUT'", false},
                      PermissionWordCase{"trailing_space", "'input '", false},
                      PermissionWordCase{"two_words", "'input', 'accessibility'", false},
                      PermissionWordCase{"other_pane", "'screen'", false}, PermissionWordCase{"nothing", "", false},
                      PermissionWordCase{"input", "'input'", true},
                      PermissionWordCase{"accessibility", "'accessibility'", true},
                      PermissionWordCase{"again_after_done", "'input'", true}),
    CaseName());

// ---- The user script in the fixture page.

struct PasteCase {
    // The case name, the element id, the event to dispatch, and whether it pastes.
    const char* name;
    const char* element;
    const char* event;  // a JavaScript event constructor call
    bool pastes;
};

class BridgeUserScriptPaste : public BridgePage, public ::testing::WithParamInterface<PasteCase> {};

TEST_P(BridgeUserScriptPaste, PastesOnlyWithTheRightKeysIntoEditableElements) {
    {
        std::lock_guard<std::mutex> lock(FakeWindow().mutex);
        FakeWindow().clipboard = "CLIP";
        FakeWindow().primary = "PRIM";
    }
    // Empties the element, focuses it and dispatches the event, then waits up to 40 x 25 ms for
    // text, since a paste arrives later; prevented: marks an event the user script consumed.
    const std::string body = std::string("const el = document.getElementById('") + GetParam().element + "');"
        "const read = () => el.isContentEditable ? el.textContent : el.value;"
        "if (el.isContentEditable) el.textContent = ''; else el.value = '';"
        "el.focus();"
        "const ev = " + GetParam().event + ";"
        "el.dispatchEvent(ev);"
        "for (let i = 0; i < 40 && read() === ''; i++) await new Promise(r => setTimeout(r, 25));"
        "return (ev.defaultPrevented ? 'prevented:' : 'open:') + read();";
    const std::string result = Js(body);
    if (GetParam().pastes) {
        EXPECT_EQ(result.substr(0, 10), "prevented:") << result;
        // Either the clipboard or the primary selection counts, since the middle click may read
        // either.
        EXPECT_TRUE(result.find("CLIP") != std::string::npos || result.find("PRIM") != std::string::npos) << result;
    } else {
        EXPECT_EQ(result, "open:");
    }
}

// init must be a string literal, joined into the constructor call by literal concatenation.
#define KEY(init) "new KeyboardEvent('keydown', Object.assign({bubbles: true, cancelable: true}, " init "))"
// Button 1 is the middle button.
#define MIDDLE "new MouseEvent('mouseup', {button: 1, bubbles: true, cancelable: true})"

// Ctrl+V, Meta+V, Shift+Insert and a middle click paste into text fields, a textarea and a
// contenteditable; extra modifiers, a plain v, a read-only field and a checkbox do not.
INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeUserScriptPaste,
    ::testing::Values(PasteCase{"ctrl_v_text", "text", KEY("{key: 'v', ctrlKey: true}"), true},
                      PasteCase{"meta_capital_v_textarea", "area", KEY("{key: 'V', metaKey: true}"), true},
                      PasteCase{"shift_insert", "text", KEY("{key: 'Insert', shiftKey: true}"), true},
                      PasteCase{"ctrl_v_upper_case_type", "mail", KEY("{key: 'v', ctrlKey: true}"), true},
                      PasteCase{"ctrl_v_content_editable", "edit", KEY("{key: 'v', ctrlKey: true}"), true},
                      PasteCase{"middle_click", "text", MIDDLE, true},
                      PasteCase{"ctrl_alt_v", "text", KEY("{key: 'v', ctrlKey: true, altKey: true}"), false},
                      PasteCase{"ctrl_shift_insert", "text", KEY("{key: 'Insert', ctrlKey: true, shiftKey: true}"), false},
                      PasteCase{"plain_v", "text", KEY("{key: 'v'}"), false},
                      PasteCase{"read_only", "ro", KEY("{key: 'v', ctrlKey: true}"), false},
                      PasteCase{"checkbox", "box", KEY("{key: 'v', ctrlKey: true}"), false}),
    CaseName());

TEST_F(BridgePage, UserScriptBlocksTheContextMenuAndStylesThePage) {
    // The user script prevents the context menu on the page.
    EXPECT_EQ(Js("const ev = new MouseEvent('contextmenu', {bubbles: true, cancelable: true});"
                 "document.body.dispatchEvent(ev); return String(ev.defaultPrevented);"),
              "true");
    // A style sheet holds a rule naming the font the user script sets.
    EXPECT_EQ(Js("return Array.from(document.styleSheets).some(s => Array.from(s.cssRules).some("
                 "r => r.cssText.includes('Segoe UI'))) ? 'styled' : 'plain';"),
              "styled");
    EXPECT_EQ(Js("return getComputedStyle(document.getElementById('sel')).paddingRight;"), "22px");
    // The label of the start-up checkbox gets new text; another label keeps its own.
    EXPECT_EQ(Js("return document.getElementById('lbl').lastChild.nodeValue;"), " Launch at login");
    EXPECT_EQ(Js("return document.getElementById('other').lastChild.nodeValue;"), " Nothing to change");
}

// ---- The bridge from other threads.

TEST_F(BridgePage, OtherThreadsEvaluateScriptsAndRunWorkOnTheGtkThread) {
    Js("window.fromThread = 0; return '';");
    std::atomic<bool> ranOnMain{false};
    const auto mainThread = std::this_thread::get_id();
    // The worker makes ten eval calls and queues work; after join the main loop runs it, and it
    // must run on the thread that runs the GTK loop.
    std::thread worker([&] {
        for (int i = 0; i < 10; ++i) g_MasterEvalFn(std::string("window.fromThread += 1;"));
        RunOnMasterThread([&] { ranOnMain.store(std::this_thread::get_id() == mainThread); });
    });
    worker.join();
    EXPECT_TRUE(PumpUntil([&] { return ranOnMain.load(); }));
    // All ten eval calls reached the page.
    EXPECT_EQ(Js("return String(window.fromThread);"), "10");
    EXPECT_TRUE(UpdateUi([] {}));
}

}  // namespace
