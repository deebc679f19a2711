/*
 * Tests the app settings that live in global variables and in a line-based key=value file, driven
 * through LoadAppSettings, SaveAppSettings and the page bindings. Each test starts from reset
 * engine state, reset globals and no settings file, so every result comes only from what the test
 * writes or calls. The fixture's helpers write the file, read it back, stat it, and parse the JSON
 * that BindGetAppSettings returns. The parameterised suites feed file texts to the loader,
 * page-sent warning ids to BindMarkWarningSeen, and changes to saves that cannot write. An inode
 * of 0 stands for "no file", which lets a test tell whether a call saved at all.
 */
#include "shell/app_settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>

#include "engine/state.h"
#include "shell/app_globals.h"
#include "shell/shared_files.h"
#include "support/case_name.h"
#include "support/engine_reset.h"
#include "support/file_size_limit.h"

namespace {

// Restores the settings globals these tests read back to the values that kDefaultFile records, for
// example a width of 420 and a height of 560. It is called between tests and also in the middle of
// one, to act as a restart before LoadAppSettings.
void ResetAppSettings() {
    g_AlwaysOnTop = g_LaunchOnStartup = g_StartMinimized = g_DisableAnimations = false;
    g_SiteDesign = g_SnapAnimation = g_ShowWarnings = true;
    g_SeenWarningIds.clear();
    g_MinimizedPanels.clear();
    g_PanelOrder.clear();
    g_SavedWindowX = g_SavedWindowY = 0;
    g_SavedWindowWidth = 420;
    g_SavedWindowHeight = 560;
    g_SavedMaximized = g_HasSavedWindowPos = false;
}

class AppSettings : public ::testing::Test {
protected:
    // Removing the file makes every test start from the no-file case, which the inode checks and
    // DefaultsWithoutAFile rely on.
    void SetUp() override {
        ResetEngineStateForTests();
        ResetAppSettings();
        ::unlink(GetAppSettingsFilePath().c_str());
    }
    void TearDown() override {
        ResetEngineStateForTests();
        ResetAppSettings();
        // With no main window, BindSetAppSetting only stores and saves, as
        // SetAppSettingAppliesAndSaves shows, so each test starts in that mode.
        g_MasterWindow = nullptr;
    }
    // Truncates the file and writes the text byte for byte, so that cases such as "\r\n" reach the
    // parser unchanged.
    void Write(const std::string& text) { std::ofstream(GetAppSettingsFilePath(), std::ios::binary) << text; }
    std::string Read() {
        std::ifstream in(GetAppSettingsFilePath(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Returns 0 when stat fails, that is, when no file exists. The tests treat an unchanged
    // non-zero inode as proof that no later save took place.
    ino_t Inode() {
        struct stat st {};
        return stat(GetAppSettingsFilePath().c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // Throws if the binding's text is not valid JSON, which WarningIds relies on through
    // EXPECT_NO_THROW.
    nlohmann::json Doc() { return nlohmann::json::parse(BindGetAppSettings()); }
};

// The exact text a save of the defaults produces: every key in a fixed order, flags written as 0
// or 1, empty lists, and the window placement. It has no siteDesign key; performanceMode holds its
// inverse.
const char* kDefaultFile =
    "alwaysOnTop=0\nlaunchOnStartup=0\nstartMinimized=0\nhotkeysEnabled=1\nhotkeyLockOn=1\nstopToolsWithMacro=1\n"
    "disableAnimations=0\nperformanceMode=0\nsnapAnimation=1\nshowWarnings=1\nseenWarnings=\nminimizedPanels=\n"
    "panelOrder=\nwindowX=0\nwindowY=0\nwindowWidth=420\nwindowHeight=560\nwindowMaximized=0\n";

// The JSON leaves out the window placement, but the saved file still writes windowX through
// windowMaximized while g_HasSavedWindowPos stays false.
TEST_F(AppSettings, DefaultsWithoutAFile) {
    LoadAppSettings();
    EXPECT_EQ(BindGetAppSettings(),
              "{\"alwaysOnTop\":false,\"launchOnStartup\":false,\"startMinimized\":false,\"hotkeysEnabled\":true,"
              "\"hotkeyLock\":true,\"stopToolsWithMacro\":true,\"disableAnimations\":false,\"siteDesign\":true,"
              "\"performanceMode\":false,\"snapAnimation\":true,\"showWarnings\":true,\"seenWarnings\":[],"
              "\"minimizedPanels\":[],\"panelOrder\":[]}");
    SaveAppSettings();
    EXPECT_EQ(Read(), kDefaultFile);
    EXPECT_FALSE(g_HasSavedWindowPos);
}

// One loader case: the file text to write, and a check that runs after LoadAppSettings has read
// it.
struct LoadCase {
    const char* name;
    std::string file;
    std::function<void()> check;
};

class AppSettingsLoad : public AppSettings, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(AppSettingsLoad, Cases) {
    Write(GetParam().file);
    LoadAppSettings();
    GetParam().check();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppSettingsLoad,
    ::testing::Values(
        LoadCase{"true_is_not_one", "alwaysOnTop=true\n", [] { EXPECT_FALSE(g_AlwaysOnTop); }},
        LoadCase{"carriage_return_is_not_one", "alwaysOnTop=1\r\nstartMinimized=1", [] {
                     // The value here is "1\r", which is not "1", so lines are split on line feed
                     // only and no carriage return is stripped.
                     EXPECT_FALSE(g_AlwaysOnTop);
                     EXPECT_TRUE(g_StartMinimized);  // last line without a line feed
                 }},
        LoadCase{"performance_mode_inverted", "performanceMode=\n", [] { EXPECT_TRUE(g_SiteDesign); }},
        LoadCase{"performance_mode_on", "performanceMode=1\n", [] { EXPECT_FALSE(g_SiteDesign); }},
        LoadCase{"equals_in_value_and_bad_lines", "seenWarnings=a=b,c\n=1\nnoequals\n\nunknown=1\n",
                 [] { EXPECT_EQ(g_SeenWarningIds, std::set<std::string>{"c"}); }},
        LoadCase{"seen_warnings_sorted", "seenWarnings=,b,,a,\n", [] {
                     // Empty items between commas are dropped and std::set orders the rest, so
                     // ",b,,a," loads as {"a","b"}.
                     EXPECT_EQ(g_SeenWarningIds, (std::set<std::string>{"a", "b"}));
                 }},
        LoadCase{"minimized_known_only", "minimizedPanels=panel-ui,foo,panel-ui\n",
                 [] { EXPECT_EQ(g_MinimizedPanels, std::set<std::string>{"panel-ui"}); }},
        LoadCase{"bad_order_keeps_previous", "panelOrder=panel-ui,panel-flick\npanelOrder=panel-ui,panel-ui\n",
                 [] { EXPECT_EQ(g_PanelOrder, (std::vector<std::string>{"panel-ui", "panel-flick"})); }},
        LoadCase{"empty_order_empties", "panelOrder=panel-ui\npanelOrder=\n", [] { EXPECT_TRUE(g_PanelOrder.empty()); }},
        LoadCase{"window_x_not_a_number", "windowX=abc\nwindowY=5\n", [] {
                     // An unparsable windowX is dropped without stopping the later lines: windowY
                     // still becomes 5, yet the saved-position flag stays false, so that flag
                     // follows windowX.
                     EXPECT_FALSE(g_HasSavedWindowPos);
                     EXPECT_EQ(g_SavedWindowY, 5);
                 }},
        LoadCase{"negative_window_x", "windowX=-1200px\nwindowWidth=99999999999\n", [] {
                     // "-1200px" loads as -1200, so a leading number followed by other text is
                     // accepted.
                     EXPECT_TRUE(g_HasSavedWindowPos);
                     EXPECT_EQ(g_SavedWindowX, -1200);
                     EXPECT_EQ(g_SavedWindowWidth, 420);  // outside 32 bits: ignored
                 }},
        LoadCase{"atomics", "hotkeysEnabled=0\nhotkeyLockOn=0\nstopToolsWithMacro=0\n", [] {
                     // These three settings are held in atomics, and each is turned off by a value
                     // of 0.
                     EXPECT_FALSE(g_HotkeysEnabled.load());
                     EXPECT_FALSE(g_HotkeyLockEnabled.load());
                     EXPECT_FALSE(g_StopToolsWithMacro.load());
                 }}),
    CaseName());

// A load followed by a save normalises the lists. seenWarnings and minimizedPanels come out
// sorted, panelOrder keeps the order it was given, and keys absent from the file keep their
// defaults.
TEST_F(AppSettings, RoundTripThroughTheFile) {
    Write("seenWarnings=,b,,a,\nminimizedPanels=panel-ui,panel-flick\npanelOrder=panel-ui,panel-profile\n"
          "windowX=-5\nwindowMaximized=1\nperformanceMode=1\n");
    LoadAppSettings();
    SaveAppSettings();
    const std::string text = Read();
    // The lines must be adjacent and start after a line feed, so this also checks the fixed key
    // order of the saved file.
    EXPECT_NE(text.find("\nseenWarnings=a,b\nminimizedPanels=panel-flick,panel-ui\npanelOrder=panel-ui,panel-profile\n"
                        "windowX=-5\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("performanceMode=1\n"), std::string::npos);
    auto doc = Doc();
    // performanceMode=1 in the file turns siteDesign off, and the JSON reports both.
    EXPECT_EQ(doc["siteDesign"], false);
    EXPECT_EQ(doc["performanceMode"], true);
    EXPECT_EQ(doc["seenWarnings"], nlohmann::json::array({"a", "b"}));
    EXPECT_EQ(doc["panelOrder"], nlohmann::json::array({"panel-ui", "panel-profile"}));
}

// A payload that is not exactly two items is dropped before anything is stored or saved. An
// unknown key that comes with two items still causes a save of the unchanged settings.
TEST_F(AppSettings, SetAppSettingNeedsExactlyTwoItems) {
    BindSetAppSetting(R"(["alwaysOnTop"])");
    BindSetAppSetting(R"(["alwaysOnTop","1","x"])");
    // Still 0 because SetUp removed the file and neither malformed call saved.
    EXPECT_EQ(Inode(), 0u);  // not written
    EXPECT_FALSE(g_AlwaysOnTop);

    BindSetAppSetting(R"(["nothing","1"])");
    EXPECT_NE(Inode(), 0u);  // unknown key: nothing changes, but the file is rewritten
    EXPECT_EQ(Read(), kDefaultFile);
}

TEST_F(AppSettings, SetAppSettingAppliesAndSaves) {
    BindSetAppSetting(R"(["alwaysOnTop","1"])");  // no main window yet: stored and saved only
    EXPECT_TRUE(g_AlwaysOnTop);
    EXPECT_NE(Read().find("alwaysOnTop=1\n"), std::string::npos);

    BindSetAppSetting(R"(["performanceMode","1"])");
    EXPECT_FALSE(g_SiteDesign);
    BindSetAppSetting(R"(["stopToolsWithMacro","true"])");  // only "1" is on
    EXPECT_FALSE(g_StopToolsWithMacro.load());

    // Turning hotkeyLock on also sets g_HotkeysUnlocked, which this clears first so the change can
    // be seen.
    g_HotkeysUnlocked = false;
    BindSetAppSetting(R"(["hotkeyLock","1"])");
    EXPECT_TRUE(g_HotkeysUnlocked.load());
    EXPECT_TRUE(g_HotkeyLockEnabled.load());
}

// A "min:" key adds the named panel to g_MinimizedPanels on "1" and removes it on "0". Unknown
// panel ids and an empty id change nothing.
TEST_F(AppSettings, MinimizedPanelsThroughSetAppSetting) {
    BindSetAppSetting(R"(["min:panel-tracker","1"])");
    EXPECT_EQ(g_MinimizedPanels, std::set<std::string>{"panel-tracker"});
    BindSetAppSetting(R"(["min:panel-bogus","1"])");
    BindSetAppSetting(R"(["min:","1"])");
    EXPECT_EQ(g_MinimizedPanels, std::set<std::string>{"panel-tracker"});
    BindSetAppSetting(R"(["min:panel-tracker","0"])");
    EXPECT_TRUE(g_MinimizedPanels.empty());
}

// Marking a new id saves once. Marking it again, or marking an empty id, does not save again,
// which the unchanged inode shows.
TEST_F(AppSettings, WarningSeenWritesOnce) {
    BindMarkWarningSeen(R"(["first-run"])");
    const ino_t first = Inode();
    ASSERT_NE(first, 0u);
    BindMarkWarningSeen(R"(["first-run"])");
    BindMarkWarningSeen(R"([""])");
    EXPECT_EQ(Inode(), first);
    EXPECT_EQ(Doc()["seenWarnings"], nlohmann::json::array({"first-run"}));
}

// Warning ids come from the page: only names that cannot end or split the settings line they are kept on.
struct WarningIdCase {
    const char* name;
    std::string id;  // as the page sends it (JavaScript string content)
    // Whether the id must come back unchanged after the restart below; when false, no id may come
    // back at all.
    bool kept;
};

class WarningIds : public AppSettings, public ::testing::WithParamInterface<WarningIdCase> {};

TEST_P(WarningIds, OnlyPlainNamesAreKeptAndNoneForgesALine) {
    const WarningIdCase& c = GetParam();
    // dump escapes the id the way the page's JSON would, so control characters reach the binding
    // as real characters.
    BindMarkWarningSeen(nlohmann::json::array({c.id}).dump());
    // Saved and read back as after a restart: nothing but the id itself may come back.
    ResetAppSettings();
    // Reads the file that the binding saved into freshly reset globals.
    LoadAppSettings();
    EXPECT_EQ(g_SeenWarningIds, c.kept ? std::set<std::string>{c.id} : std::set<std::string>{});
    // alwaysOnTop and hotkeysEnabled keep their defaults even when the id carried lines that set
    // them, so no id could add a line of its own.
    EXPECT_FALSE(g_AlwaysOnTop);
    EXPECT_TRUE(g_HotkeysEnabled.load());
    EXPECT_NO_THROW(Doc());
}

// The cases set the bounds: letters, digits, dash and underscore up to 64 characters are kept. A
// 65th character, any line break, comma, equals sign, quote, backslash, blank or non-ASCII byte
// drops the whole id.
INSTANTIATE_TEST_SUITE_P(
    Cases, WarningIds,
    ::testing::Values(WarningIdCase{"letters_digits_dash_underscore", "first-run_2", true},
                      WarningIdCase{"longest", std::string(64, 'w'), true},
                      WarningIdCase{"too_long", std::string(65, 'w'), false},
                      WarningIdCase{"line_feed_writes_lines", "x\nalwaysOnTop=1\nhotkeysEnabled=0", false},
                      WarningIdCase{"carriage_return", "x\ralwaysOnTop=1", false},
                      WarningIdCase{"comma_splits", "a,b", false},
                      WarningIdCase{"equals", "alwaysOnTop=1", false},
                      WarningIdCase{"quote_and_backslash", "a\"b\\c", false},
                      WarningIdCase{"blank", "a b", false},
                      WarningIdCase{"non_ascii", "caf\xC3\xA9", false}),
    CaseName());

// The binding takes the whole order as one comma-separated string. An order with a duplicate panel
// is rejected and the previous order stays, both in memory and in the saved file.
TEST_F(AppSettings, PanelOrderBinding) {
    BindSetPanelOrder(R"(["panel-ui,panel-flick"])");
    EXPECT_EQ(g_PanelOrder, (std::vector<std::string>{"panel-ui", "panel-flick"}));
    BindSetPanelOrder(R"(["panel-ui,panel-ui"])");
    EXPECT_EQ(g_PanelOrder, (std::vector<std::string>{"panel-ui", "panel-flick"}));
    EXPECT_NE(Read().find("panelOrder=panel-ui,panel-flick\n"), std::string::npos);
}

// The reset puts the hotkey atomics back to fixed values and leaves key spam targets alone. It
// saves nothing, which the absent file shows.
TEST_F(AppSettings, ResetHotkeysTouchesOnlyHotkeys) {
    vkRecord = 1;
    vkUnlock = 2;
    keySpamTargets[0] = 70;
    BindResetHotkeys();
    EXPECT_EQ(vkRecord.load(), 119);
    EXPECT_EQ(vkPlay.load(), 118);
    EXPECT_EQ(vkAutoClicker.load(), 117);
    EXPECT_EQ(vkKeySpamHotkey.load(), 120);
    EXPECT_EQ(vkUnlock.load(), 121);
    EXPECT_EQ(keySpamTargets[0].load(), 70);
    EXPECT_EQ(Inode(), 0u);
}

// A save that cannot write (every write past 0 bytes fails, as on a full disk) is a loss of the person's work only
// when it carried a change of their own settings: the window's placement follows the window and is not one.
struct UnsavedCase {
    const char* name;
    bool fileFirst;  // the settings were saved once before the disk filled up
    // Runs while every write is refused. It may save several times, as MoveTheWindow does.
    std::function<void()> change;
    int expected;  // AppSettingsSaveError() afterwards
};

class AppSettingsUnsaved : public AppSettings, public ::testing::WithParamInterface<UnsavedCase> {};

TEST_P(AppSettingsUnsaved, OnlyThePersonsOwnChangesCount) {
    const UnsavedCase& c = GetParam();
    // Saves before the disk fills up, so the failing saves below meet an existing file.
    if (c.fileFirst) SaveAppSettings();
    LoadAppSettings();
    {
        // Scoped: writes fail while this object lives and succeed again after it is destroyed.
        FileSizeLimit full(0);
        c.change();
        // EFBIG only when a failed save carried a change to the person's own settings.
        // Placement-only changes, and changes undone before the check, leave 0.
        EXPECT_EQ(AppSettingsSaveError(), c.expected);
        // The cause text is empty exactly when no error is reported, and it is printed when the
        // check fails.
        EXPECT_EQ(UnsavedWorkCause().empty(), c.expected == 0) << UnsavedWorkCause();
    }
    // With room again the next save writes whatever waited, and nothing is left to tell.
    SaveAppSettings();
    // The save with room again clears the error even when the earlier saves failed.
    EXPECT_EQ(AppSettingsSaveError(), 0);
}

// Changes only window placement, then saves, which is the kind of change the suite says is not the
// person's work.
void MoveTheWindow() {
    g_SavedWindowX = 300;
    g_SavedWindowY = 200;
    g_SavedWindowWidth = 640;
    g_HasSavedWindowPos = true;
    SaveAppSettings();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AppSettingsUnsaved,
    ::testing::Values(
        UnsavedCase{"PlacementOnly", true, MoveTheWindow, 0},
        UnsavedCase{"PlacementOnlyWithoutAFile", false, MoveTheWindow, 0},
        UnsavedCase{"OwnSetting", true, [] { BindSetAppSetting(R"(["alwaysOnTop","1"])"); }, EFBIG},
        UnsavedCase{"OwnSettingWithoutAFile", false, [] { BindMarkWarningSeen(R"("first-run")"); }, EFBIG},
        UnsavedCase{"OwnSettingAndPlacement", true,
                    [] {
                        MoveTheWindow();
                        // A panel change after the placement save makes the failure count again,
                        // so own changes are not masked by placement-only saves.
                        BindSetAppSetting(R"(["min:panel-tracker","1"])");
                    },
                    EFBIG},
        UnsavedCase{"OwnSettingUndone", true,
                    [] {
                        // Setting and then clearing the flag leaves the settings as they were on
                        // disk, so nothing unsaved remains and the error is 0.
                        BindSetAppSetting(R"(["alwaysOnTop","1"])");
                        BindSetAppSetting(R"(["alwaysOnTop","0"])");
                    },
                    0}),
    CaseName());

}  // namespace
