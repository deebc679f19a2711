// The command table driven over the real command socket: this test process is the main process (command server,
// real signal processor thread, a recording stand-in for the main window's bridge) and copies of this binary send
// the commands. Every row is reached from another process; the rows that share a binding's name are shown to
// leave the same state as that binding called directly.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/main_bindings.h"
#include "engine/os_calls.h"
#include "engine/settings_json.h"
#include "engine/signal_processor.h"
#include "engine/state.h"
#include "harness/fresh_process.h"
#include "harness/temp_root.h"
#include "macros/macro_exchange.h"
#include "macros/macro_import_check.h"
#include "panels/panels.h"
#include "platform/linux/linux_input.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_platform.h"
#include "shell/bind_helpers.h"
#include "shell/page_bridge.h"
#include "shell/profile_ops.h"
#include "shell/shared_files.h"
#include "support/case_name.h"
#include "support/engine_reset.h"
#include "support/fifo_trap.h"
#include "support/ipc_sender.h"
#include "support/private_data_home.h"
#include "themes/themes.h"
#include "timeline/automation_state.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

PrivateDataHome g_home("bwc-table");

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<none>";
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A message list for a sender: "<command hex>:<payload hex>" joined by ','.
std::string Encode(const std::vector<std::pair<std::string, std::string>>& messages) {
    std::string out;
    for (const auto& [c, p] : messages) {
        if (!out.empty()) out += ',';
        out += ipc_test::ToHex(c) + ":" + ipc_test::ToHex(p);
    }
    return out;
}

// Sends the messages from another process, one connection each, in order; the number delivered.
int SendFromAnotherProcess(const std::vector<std::pair<std::string, std::string>>& messages) {
    FreshProcess p("TableChild.Send", {{"BWC_MESSAGES", Encode(messages)}});
    EXPECT_EQ(p.Wait(60s), 0) << p.Output();
    const auto lines = LinesStartingWith(p.Output(), "DELIVERED:");
    return lines.empty() ? -1 : std::stoi(lines.back());
}

// The main window's bridge in this process: scripts and posted work are recorded; posted work runs when the test
// says (the stand-in for the GTK thread), so a test sees that a row posted rather than ran.
struct FakeMainThread {
    std::mutex mutex;
    std::vector<std::string> scripts;
    std::vector<std::function<void()>> queue;
    std::condition_variable posted;
    FakeMainThread() {
        g_MasterEvalFn.Set([this](const std::string& s) {
            std::lock_guard<std::mutex> lock(mutex);
            scripts.push_back(s);
        });
        g_MasterDispatchFn.Set([this](std::function<void()> fn) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                queue.push_back(std::move(fn));
            }
            posted.notify_all();
        });
    }
    ~FakeMainThread() {
        g_MasterEvalFn.Reset();
        g_MasterDispatchFn.Reset();
    }
    size_t Pending() {
        std::lock_guard<std::mutex> lock(mutex);
        return queue.size();
    }
    // Waits until another thread has posted work; false after a minute without.
    bool WaitPosted() {
        std::unique_lock<std::mutex> lock(mutex);
        return posted.wait_for(lock, 60s, [this] { return !queue.empty(); });
    }
    void RunPending() {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard<std::mutex> lock(mutex);
            work.swap(queue);
        }
        for (auto& fn : work) fn();
    }
    std::vector<std::string> Scripts() {
        std::lock_guard<std::mutex> lock(mutex);
        return scripts;
    }
};

UnifiedEvent Event(int32_t type, double time, int32_t vk = 0, bool down = false) {
    UnifiedEvent e{};
    e.type = type;
    e.time = time;
    e.vk = vk;
    e.down = down;
    return e;
}

// The same starting state for every case: two profiles (the current one with events that optimizing changes),
// three key-spam targets, a theme, no events file, every tool off.
void StartingState() {
    ResetEngineStateForTests();
    g_AppRunning.store(true);
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[0].events = {Event(kEventKey, 0.0, 65, true), Event(kEventKey, 0.0004, 65, false),
                              Event(kEventKey, 0.5, 66, true), Event(kEventKey, 0.9, 66, false),
                              Event(kEventKey, 1.25, 67, true), Event(kEventKey, 1.5, 67, false)};
        profiles.push_back(MacroProfile{"Second", "", {Event(kEventKey, 0.2, 68, true)}});
        currentProfileIdx = 0;
    }
    for (int i = 0; i < 3; ++i) keySpamTargets[i] = 65 + i;
    keySpamTargetCount = 3;
    g_CurrentTheme.Set("Base");
    SaveThemeToFile("Base");
    FlushMacroEventsFile();
    std::remove(GetMacroEventsFilePath().c_str());
}

std::atomic<bool>* const kTriggers[] = {&triggerAutoClickStart, &triggerAutoClickStop, &triggerKeySpamStart,
                                        &triggerKeySpamStop,    &triggerRecordStart,   &triggerRecordStop,
                                        &triggerRecordContinue, &triggerUndoContinue,  &triggerPlayStart,
                                        &triggerPlayStop};

// Waits until the signal processor has taken every request flag.
void Settle() {
    const auto deadline = Clock::now() + 10s;
    for (;;) {
        bool pending = false;
        for (auto* t : kTriggers) pending = pending || t->load();
        if (!pending || Clock::now() > deadline) break;
        std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(10ms);
}

// Everything a row or a binding can change, as one text so a difference prints readably.
std::string StateText() {
    std::ostringstream s;
    std::string settings = BuildSettingsJson();
    {
        // A profile's id is new in every run: the state names the profile whose settings they are by its place.
        std::lock_guard<std::mutex> lock(profileMutex);
        const std::string key = "\"profileId\":\"";
        const size_t at = settings.find(key) + key.size();
        const std::string id = settings.substr(at, settings.find('"', at) - at);
        for (size_t i = 0; i < profiles.size(); ++i) {
            if (std::to_string(profiles[i].id) == id) settings.replace(at, id.size(), "profile " + std::to_string(i));
        }
    }
    s << "settings=" << settings << "\n";
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        s << "current=" << currentProfileIdx << "\n";
        for (const MacroProfile& p : profiles) {
            s << "profile=" << p.name << "|" << p.settings << "|";
            for (const UnifiedEvent& e : p.events) s << e.type << "@" << e.time << ":" << e.vk << (e.down ? "d" : "u") << " ";
            s << "\n";
        }
    }
    FlushMacroEventsFile();
    s << "macroevents=" << Slurp(GetMacroEventsFilePath()) << "\n";
    s << "theme=" << Slurp(OsDataDir() + "/theme.txt") << " current=" << g_CurrentTheme.Get() << "\n";
    s << "tools: clicking=" << isAutoClicking << " spamming=" << isKeySpamming << " recording=" << isRecording
      << " playing=" << isPlaying << "\n";
    s << "flags: picking=" << isPickingLocation << " hover=" << g_PanelHoverActive << " chord=" << keySpamChordMode
      << " reassign=" << currentReassign << " triggers=";
    for (auto* t : kTriggers) s << t->load();
    s << "\n";
    return s.str();
}

// The main process of these tests: the command server with the real table, and the real signal processor.
class CommandTable : public ::testing::Test {
protected:
    void SetUp() override {
        StartingState();
        ASSERT_TRUE(OsStartIpcServer(ServeIpcCommand));
        signals_ = std::thread(SignalProcessorThread);
    }
    void TearDown() override {
        OsStopIpcServer();
        g_AppRunning.store(false);
        WakeSignalProcessor();
        signals_.join();
        StartingState();
    }
    FakeMainThread main_;

private:
    std::thread signals_;
};

}  // namespace

// ---- The sender ----

BWC_FRESH_TEST(TableChild, Send) {
    int delivered = 0;
    std::stringstream list(EnvOr("BWC_MESSAGES"));
    std::string item;
    while (std::getline(list, item, ',')) {
        const size_t colon = item.find(':');
        if (colon == std::string::npos) continue;
        delivered += SendIPCMessage(ipc_test::FromHex(item.substr(0, colon)), ipc_test::FromHex(item.substr(colon + 1)))
                         ? 1
                         : 0;
    }
    std::printf("DELIVERED:%d\n", delivered);
}

// ---- Rows reached from another process ----

struct RowCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> messages;
    std::function<void()> setUp;  // after the starting state
    std::function<void(const std::string& before)> check;
};

class CommandRows : public CommandTable, public ::testing::WithParamInterface<RowCase> {};

TEST_P(CommandRows, ActAsTheTableSays) {
    const RowCase& c = GetParam();
    if (c.setUp) c.setUp();
    Settle();
    const std::string before = StateText();
    EXPECT_EQ(SendFromAnotherProcess(c.messages), static_cast<int>(c.messages.size()));
    Settle();
    FlushMacroEventsFile();
    c.check(before);
}

std::vector<double> CurrentTimes() {
    std::lock_guard<std::mutex> lock(profileMutex);
    std::vector<double> times;
    for (const auto& e : profiles[static_cast<size_t>(currentProfileIdx)].events) times.push_back(e.time);
    return times;
}

const std::vector<double> kStartTimes = {0.0, 0.0004, 0.5, 0.9, 1.25, 1.5};

std::string OwnPidText() { return std::to_string(::getpid()); }

INSTANTIATE_TEST_SUITE_P(
    Rows, CommandRows,
    ::testing::Values(
        RowCase{"start_spammer_with_a_payload_acts_as_without",
                {{"startSpammer", "ignored"}},
                {},
                [](const std::string&) { EXPECT_TRUE(isAutoClicking.load()); }},
        RowCase{"unknown_and_wrong_case_do_nothing",
                {{"StartSpammer", ""}, {"startspammer", ""}, {"noSuchCommand", "x"}, {"", ""}},
                {},
                [](const std::string& before) { EXPECT_EQ(StateText(), before); }},
        RowCase{"reassign_unknown_word_keeps_the_code_but_wakes",
                {{"reassignKey", "record"}},
                // A request raised without a wake: only the row's wake lets the signal processor see it.
                [] { triggerKeySpamStart.store(true); },
                [](const std::string&) {
                    EXPECT_EQ(currentReassign.load(), 0);
                    EXPECT_TRUE(isKeySpamming.load());
                }},
        RowCase{"reassign_known_word",
                {{"reassignKey", "keyspamtarget"}},
                {},
                [](const std::string&) { EXPECT_EQ(currentReassign.load(), 5); }},
        RowCase{"reassign_knows_no_unlock",
                {{"reassignKey", "unlock"}},
                {},
                [](const std::string&) { EXPECT_EQ(currentReassign.load(), 0); }},
        RowCase{"chord_mode_only_for_1",
                {{"setKeySpamChordMode", "1"}, {"setKeySpamChordMode", "true"}},
                {},
                [](const std::string&) { EXPECT_FALSE(keySpamChordMode.load()); }},
        RowCase{"panel_hover_only_for_1",
                {{"panelHover", "1"}},
                {},
                [](const std::string&) { EXPECT_TRUE(g_PanelHoverActive.load()); }},
        // A panel's or the editor's word on its keyboard focus, for desktops whose back end cannot say (none is
        // chosen here): taken only as "<pid>,1" or "<pid>,0" with a pid above 0.
        RowCase{"window_focus_noted",
                {{"windowFocus", OwnPidText() + ",1"}},
                [] { OsNoteWindowFocus(::getpid(), false); },
                [](const std::string&) { EXPECT_TRUE(OsIsOwnWindowFocused()); }},
        RowCase{"window_focus_lost",
                {{"windowFocus", OwnPidText() + ",1"}, {"windowFocus", OwnPidText() + ",0"}},
                [] { OsNoteWindowFocus(::getpid(), false); },
                [](const std::string&) { EXPECT_FALSE(OsIsOwnWindowFocused()); }},
        RowCase{"window_focus_malformed_changes_nothing",
                {{"windowFocus", OwnPidText() + ",true"},
                 {"windowFocus", OwnPidText()},
                 {"windowFocus", OwnPidText() + "x,1"},
                 {"windowFocus", OwnPidText() + ",1,1"},
                 {"windowFocus", "0,1"},
                 {"windowFocus", "-5,1"}},
                [] { OsNoteWindowFocus(::getpid(), false); },
                [](const std::string&) { EXPECT_FALSE(OsIsOwnWindowFocused()); }},
        // Its word on the pointer over it likewise, for the clicks where the back end cannot say which window lies
        // at a point (none is chosen here, like sway's and weston's).
        RowCase{"window_pointer_noted",
                {{"windowPointer", OwnPidText() + ",1"}},
                [] { OsNoteWindowPointer(::getpid(), false); },
                [](const std::string&) { EXPECT_TRUE(OsIsOwnWindowAt(10, 10)); }},
        RowCase{"window_pointer_left",
                {{"windowPointer", OwnPidText() + ",1"}, {"windowPointer", OwnPidText() + ",0"}},
                [] { OsNoteWindowPointer(::getpid(), false); },
                [](const std::string&) { EXPECT_FALSE(OsIsOwnWindowAt(10, 10)); }},
        RowCase{"window_pointer_malformed_changes_nothing",
                {{"windowPointer", OwnPidText() + ",true"},
                 {"windowPointer", OwnPidText() + ",1,1"},
                 {"windowPointer", "0,1"},
                 {"windowPointer", "-5,1"}},
                [] { OsNoteWindowPointer(::getpid(), false); },
                [](const std::string&) { EXPECT_FALSE(OsIsOwnWindowAt(10, 10)); }},
        RowCase{"panel_hover_true_is_off",
                {{"panelHover", "true"}},
                [] { g_PanelHoverActive.store(true); },
                [](const std::string&) { EXPECT_FALSE(g_PanelHoverActive.load()); }},
        RowCase{"remove_target_digit_then_letters",
                {{"removeKeySpamTarget", "1abc"}, {"removeKeySpamTarget", "abc"}},
                {},
                [](const std::string&) {
                    EXPECT_EQ(keySpamTargetCount.load(), 2);
                    EXPECT_EQ(keySpamTargets[0].load(), 65);
                    EXPECT_EQ(keySpamTargets[1].load(), 67);
                }},
        RowCase{"pick_location",
                {{"pickLocation", ""}},
                {},
                [](const std::string&) { EXPECT_TRUE(isPickingLocation.load()); }},
        RowCase{"set_theme_checked_and_saved",
                {{"setTheme", "Ocean (2)"}, {"setTheme", "bad\"key"}, {"setTheme", "../x"}},
                {},
                [](const std::string&) {
                    EXPECT_EQ(g_CurrentTheme.Get(), "Ocean (2)");
                    EXPECT_EQ(Slurp(OsDataDir() + "/theme.txt"), "Ocean (2)");
                }},
        RowCase{"delete_event_not_a_number_writes_nothing",
                {{"deleteEvent", "x1"}},
                {},
                [](const std::string&) {
                    EXPECT_EQ(CurrentTimes(), kStartTimes);
                    EXPECT_FALSE(fs::exists(GetMacroEventsFilePath()));
                }},
        RowCase{"delete_event_in_and_out_of_range",
                {{"deleteEvent", "9"}, {"deleteEvent", "-1"}, {"deleteEvent", "1"}},
                {},
                [](const std::string&) {
                    EXPECT_EQ(CurrentTimes(), (std::vector<double>{0.0, 0.5, 0.9, 1.25, 1.5}));
                    EXPECT_EQ(Slurp(GetMacroEventsFilePath()), BuildMacroEventsJson());
                }},
        RowCase{"update_time_bad_forms_change_nothing_but_rewrite",
                {{"updateEventTime", "2,-0.5"}, {"updateEventTime", "2,abc"}, {"updateEventTime", "2"}},
                {},
                [](const std::string&) {
                    EXPECT_EQ(CurrentTimes(), kStartTimes);
                    EXPECT_EQ(Slurp(GetMacroEventsFilePath()), BuildMacroEventsJson());
                }},
        RowCase{"update_time",
                {{"updateEventTime", "2,0.75"}},
                {},
                [](const std::string&) { EXPECT_EQ(CurrentTimes()[2], 0.75); }},
        RowCase{"profiles_added_switched_cleared_deleted",
                {{"addProfile", "Third"}, {"switchProfile", "1"}, {"clearProfile", ""}, {"deleteProfile", ""}},
                {},
                [](const std::string&) {
                    std::lock_guard<std::mutex> lock(profileMutex);
                    ASSERT_EQ(profiles.size(), 2u);
                    EXPECT_EQ(profiles[1].name, "Third");
                    EXPECT_EQ(currentProfileIdx, 1);
                }},
        RowCase{"tear_off_rows_with_empty_hooks_do_nothing",
                {{"tearOffShown", "left"}, {"panelMoved", "left|42"}, {"returnPanel", "left|42"}},
                {},
                [](const std::string& before) { EXPECT_EQ(StateText(), before); }},
        RowCase{"timeline_requests_reach_the_table",
                {{"timelineExport", "abc|1"}, {"applyTimelineEdit", "abc"}},
                {},
                [](const std::string& before) { EXPECT_EQ(StateText(), before); }},
        RowCase{"timeline_ack_handled_before_the_close",
                {{"timelineAck", "41"}, {"timelineAck", "7"}, {"timelineAck", "12345678901"}, {"timelineAck", "-3"}},
                {},
                [](const std::string&) { EXPECT_GE(TimelineAckedSeq(), 41); }}),
    CaseName());

TEST_F(CommandTable, TimelineAckIsHandledBeforeTheSenderReturns) {
    const int64_t next = TimelineAckedSeq() + 1000;
    // No waiting: the sender returned only after the server thread handled the ack.
    EXPECT_EQ(SendFromAnotherProcess({{"timelineAck", std::to_string(next)}}), 1);
    EXPECT_EQ(TimelineAckedSeq(), next);
}

TEST_F(CommandTable, SpawnTearOffIsPostedAndTheSenderDoesNotWait) {
    EXPECT_EQ(SendFromAnotherProcess({{"spawnTearOff", "left|10|20"}}), 1);
    // The sender is done while the tear-off still waits for the GTK thread.
    EXPECT_EQ(main_.Pending(), 1u);
    main_.RunPending();
}

TEST_F(CommandTable, HookRowsPostToTheGtkThreadInArrivalOrder) {
    std::vector<std::string> seen;
    g_OnTearOffShown.Set([&seen](const std::string& id) { seen.push_back("shown:" + id); });
    g_OnPanelGroupIpc.Set([&seen](const std::string& c, const std::string& p) { seen.push_back(c + ":" + p); });
    EXPECT_EQ(SendFromAnotherProcess({{"tearOffShown", "left"},
                                      {"panelMoved", "left|42"},
                                      {"tearOffMoved", "right|43"},
                                      {"returnPanel", "left|42"}}),
              4);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(main_.Pending(), 4u);
    main_.RunPending();
    EXPECT_EQ(seen, (std::vector<std::string>{"shown:left", "panelMoved:left|42", "tearOffMoved:right|43",
                                              "returnPanel:left|42"}));
    // A hook emptied before the posted work runs: the work does nothing.
    EXPECT_EQ(SendFromAnotherProcess({{"tearOffShown", "left"}}), 1);
    g_OnTearOffShown.Reset();
    main_.RunPending();
    EXPECT_EQ(seen.size(), 4u);
    g_OnPanelGroupIpc.Reset();
}

TEST_F(CommandTable, ExportWritesOnlyMacroFilesAnyCase) {
    const std::string dir = OsDataDir();
    EXPECT_EQ(SendFromAnotherProcess({{"exportProfileTo", dir + "/out.txt"}, {"exportProfileTo", dir + "/out.BWCMACRO"}}),
              2);
    EXPECT_FALSE(fs::exists(dir + "/out.txt"));
    MacroProfile back;
    ASSERT_EQ(ParseMacroFile(dir + "/out.BWCMACRO", back), "");
    EXPECT_EQ(back.name, kDefaultProfileName);
    EXPECT_EQ(back.events.size(), kStartTimes.size());
    fs::remove(dir + "/out.BWCMACRO");
}

// A panel's export names the profile it showed when the person pressed Export: that one is written even when
// another became current while the chooser was open, and a profile deleted meanwhile is refused with a word.
struct ExportCase {
    const char* name;
    const char* named;    // "first": the first profile's id, "gone": an id no profile has, "": no id (older panel)
    int currentAtWrite;   // the profile current when the main process writes
    const char* written;  // the profile name in the file, "" for no file
    bool refused;         // the main window says the profile is gone
};

class ExportByShownProfile : public CommandTable, public ::testing::WithParamInterface<ExportCase> {};

TEST_P(ExportByShownProfile, WritesTheProfileThePanelShowed) {
    const ExportCase& c = GetParam();
    const std::string path = OsDataDir() + "/shown.bwcmacro";
    fs::remove(path);
    std::string payload = path;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        if (std::string(c.named) == "first") payload = std::to_string(profiles[0].id) + "," + path;
        if (std::string(c.named) == "gone") payload = std::to_string(profiles.back().id + 1000) + "," + path;
        currentProfileIdx = c.currentAtWrite;
    }
    EXPECT_EQ(SendFromAnotherProcess({{"exportProfileTo", payload}}), 1);
    MacroProfile back;
    if (*c.written) {
        ASSERT_EQ(ParseMacroFile(path, back), "");
        EXPECT_EQ(back.name, c.written);
    } else {
        EXPECT_FALSE(fs::exists(path));
    }
    EXPECT_EQ(main_.Scripts(), c.refused ? std::vector<std::string>{"alert(" + JsonEscapeForBind(
                                                                         kExportedProfileGoneMessage) + ");"}
                                         : std::vector<std::string>{});
    fs::remove(path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExportByShownProfile,
    ::testing::Values(ExportCase{"shown_and_still_current", "first", 0, kDefaultProfileName, false},
                      ExportCase{"shown_while_another_became_current", "first", 1, kDefaultProfileName, false},
                      ExportCase{"shown_profile_deleted_meanwhile", "gone", 0, "", true},
                      ExportCase{"older_panel_without_an_id_writes_the_current", "", 1, "Second", false}),
    CaseName());

// The panel that asked has returned by the time the file is written: a failure reaches the person in a dialog of
// the main window (the page's alert), naming the file and why.
TEST_F(CommandTable, AnExportThatFailsIsToldInTheMainWindow) {
    const std::string path = OsDataDir() + "/missing-folder/out.bwcmacro";
    EXPECT_EQ(SendFromAnotherProcess({{"exportProfileTo", path}}), 1);
    EXPECT_EQ(main_.Scripts(),
              std::vector<std::string>{"alert(\"Couldn't save \\\"out.bwcmacro\\\": the folder does not exist. Nothing "
                                       "was written. Choose another place and export again.\");"});
    EXPECT_FALSE(fs::exists(path));
}

// A panel may name any path: a FIFO under a macro's name must neither hold the server thread (the commands
// after it would be reported delivered and never run, and the shutdown would wait for it) nor be written to.
TEST_F(CommandTable, AnExportAimedAtAFifoHoldsNeitherTheServerNorTheCommandsAfterIt) {
    const std::string trap = OsDataDir() + "/trap.bwcmacro";
    ASSERT_TRUE(fifo_test::PlantFifo(trap));
    int delivered = 0;
    const auto acted = [] { return isPickingLocation.load() && g_PanelHoverActive.load() && keySpamChordMode.load(); };
    EXPECT_TRUE(fifo_test::ReturnsWithoutAPeer(
        trap, fifo_test::Side::kWrites,
        [&] {
            delivered = SendFromAnotherProcess(
                {{"exportProfileTo", trap}, {"pickLocation", ""}, {"panelHover", "1"}, {"setKeySpamChordMode", "1"}});
            const auto deadline = Clock::now() + 60s;
            while (!acted() && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
        },
        20s));
    EXPECT_EQ(delivered, 4);
    EXPECT_TRUE(acted());
    fs::remove(trap);
}

TEST_F(CommandTable, RelayedImportRunsOnTheGtkThreadAndTellsThePage) {
    const std::string path = OsDataDir() + "/in.bwcmacro";
    MacroProfile p;
    p.name = "Imported";
    p.events = {Event(kEventKey, 0.1, 70, true), Event(kEventKey, 0.2, 70, false)};
    ASSERT_TRUE(WriteMacroFile(path, p));
    EXPECT_EQ(SendFromAnotherProcess({{"importProfilePath", ""}, {"importProfilePath", path}}), 2);
    EXPECT_EQ(main_.Pending(), 1u);  // the empty path was ignored
    main_.RunPending();               // starts the check; its end is posted back here
    ASSERT_TRUE(main_.WaitPosted());
    main_.RunPending();
    StopMacroImportChecks();
    std::vector<std::string> scripts = main_.Scripts();
    scripts.erase(std::remove_if(scripts.begin(), scripts.end(),
                                 [](const std::string& s) {
                                     return s.find("onMacroImportProgress(") != std::string::npos ||
                                            s.find("onMacroImportCheckEnded(") != std::string::npos;
                                 }),
                  scripts.end());
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_EQ(scripts[0].rfind("if (window.onRelayedMacroImport) window.onRelayedMacroImport({", 0), 0u) << scripts[0];
    std::lock_guard<std::mutex> lock(profileMutex);
    EXPECT_EQ(profiles.back().name.rfind("Imported", 0), 0u) << profiles.back().name;
    fs::remove(path);
}

// ---- The same operations as the bindings ----

struct SameCase {
    const char* name;
    std::string binding;   // the main window's binding, called with the page's argument text
    std::string argument;  // JSON array text, as the page sends it
    std::string payload;   // the command's payload, as a panel sends it
    std::function<void()> setUp;
    // Empty when both roads must leave the same state; otherwise the named difference, checked on both states.
    std::function<void(const std::string& byBinding, const std::string& byCommand)> difference;
};

class SameOperations : public CommandTable, public ::testing::WithParamInterface<SameCase> {};

TEST_P(SameOperations, BindingAndCommandLeaveTheSameState) {
    const SameCase& c = GetParam();
    const auto handler = MainWindowBindingHandler(c.binding);
    ASSERT_TRUE(handler) << c.binding;

    if (c.setUp) c.setUp();
    Settle();
    handler(c.argument);
    Settle();
    const std::string byBinding = StateText();

    StartingState();
    if (c.setUp) c.setUp();
    Settle();
    EXPECT_EQ(SendFromAnotherProcess({{c.binding, c.payload}}), 1);
    Settle();
    const std::string byCommand = StateText();

    if (c.difference) {
        c.difference(byBinding, byCommand);
    } else {
        EXPECT_EQ(byBinding, byCommand);
    }
}

void Recording() {
    triggerRecordStart.store(true);
    WakeSignalProcessor();
    Settle();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SameOperations,
    ::testing::Values(
        SameCase{"update_spammer", "updateSpammer", "[\"0,1,2,250,1,1,0,5,1\"]", "0,1,2,250,1,1,0,5,1", {}, {}},
        SameCase{"update_key_spam", "updateKeySpam", "[\"0,0,1,5,0,9\"]", "0,0,1,5,0,9", {}, {}},
        SameCase{"update_tracker", "updateTracker", "[\"1,0,1,0,1,2.5,1,300\"]", "1,0,1,0,1,2.5,1,300", {}, {}},
        SameCase{"set_hold_mode", "setHoldMode", "[\"auto,1\"]", "auto,1", {}, {}},
        SameCase{"start_spammer", "startSpammer", "[]", "", {}, {}},
        SameCase{"stop_spammer", "stopSpammer", "[]", "", [] { isAutoClicking.store(true); }, {}},
        SameCase{"start_key_spam", "startKeySpam", "[]", "", {}, {}},
        SameCase{"stop_key_spam", "stopKeySpam", "[]", "", [] { isKeySpamming.store(true); }, {}},
        SameCase{"remove_target", "removeKeySpamTarget", "[1]", "1", {}, {}},
        SameCase{"chord_mode", "setKeySpamChordMode", "[\"1\"]", "1", {}, {}},
        SameCase{"reassign", "reassignKey", "[\"play\"]", "play", {}, {}},
        SameCase{"reassign_unlock_differs", "reassignKey", "[\"unlock\"]", "unlock", {},
                 [](const std::string& byBinding, const std::string& byCommand) {
                     // The main page may arm the unlock key; a panel may not.
                     EXPECT_NE(byBinding.find("reassign=6"), std::string::npos) << byBinding;
                     EXPECT_NE(byCommand.find("reassign=0"), std::string::npos) << byCommand;
                 }},
        SameCase{"add_profile", "addProfile", "[\"Work <b>\"]", "Work <b>", {}, {}},
        SameCase{"add_profile_while_recording", "addProfile", "[\"Work\"]", "Work", Recording, {}},
        SameCase{"switch_profile", "switchProfile", "[1]", "1", {}, {}},
        SameCase{"switch_profile_out_of_range", "switchProfile", "[7]", "7", {}, {}},
        SameCase{"delete_profile", "deleteProfile", "[]", "", [] { currentProfileIdx = 1; }, {}},
        SameCase{"clear_profile", "clearProfile", "[]", "", {}, {}},
        SameCase{"pick_location", "pickLocation", "[]", "", {}, {}},
        SameCase{"start_recording", "startRecording", "[]", "", {}, {}},
        SameCase{"stop_recording", "stopRecording", "[]", "", Recording, {}},
        SameCase{"continue_recording", "continueRecording", "[]", "", {}, {}},
        SameCase{"start_playback", "startPlayback", "[]", "", {}, {}},
        SameCase{"stop_playback", "stopPlayback", "[]", "", [] { isPlaying.store(true); }, {}},
        SameCase{"set_theme", "setTheme", "[\"Ocean (2)\"]", "Ocean (2)", {}, {}},
        SameCase{"set_theme_refused", "setTheme", "[\"a/b\"]", "a/b", {}, {}},
        SameCase{"delete_event", "deleteEvent", "[2]", "2", {}, {}},
        SameCase{"delete_event_while_recording", "deleteEvent", "[2]", "2", Recording,
                 [](const std::string& byBinding, const std::string& byCommand) {
                     // Both refuse the edit; the row still rewrites the events file for the panels, the binding
                     // returns before writing anything.
                     const auto withoutFile = [](std::string s) {
                         const size_t at = s.find("macroevents=");
                         return s.erase(at, s.find('\n', at) - at);
                     };
                     EXPECT_EQ(withoutFile(byBinding), withoutFile(byCommand));
                     EXPECT_NE(byBinding.find("macroevents=<none>"), std::string::npos);
                     EXPECT_NE(byCommand.find("macroevents=["), std::string::npos) << byCommand;
                 }},
        SameCase{"update_event_time", "updateEventTime", "[\"1,0.25\"]", "1,0.25", {}, {}},
        SameCase{"optimize_macro", "optimizeMacro", "[]", "", {}, {}}),
    CaseName());

