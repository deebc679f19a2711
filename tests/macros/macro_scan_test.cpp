// The safety scan: a finding and a near miss per scenario, the window bounds, the start cap, suppression, the
// order of findings and the level, modifiers tracked per key, and a comparison with a plain reference matcher
// written here from the rules alone, over random key lists from a fixed seed.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/tool_keys.h"
#include "macros/desktop_bindings.h"
#include "macros/macro_scan.h"
#include "macros/macro_playback.h"
#include "platform/linux/linux_input.h"
#include "support/case_name.h"
#include "support/chord_race.h"
#include "support/child_peak_memory.h"
#include "support/cpu_stretches.h"

namespace {

// Virtual keys.
constexpr int kShift = 16, kCtrl = 17, kAlt = 18, kWin = 91, kRWin = 92;
constexpr int kLShift = 160, kRShift = 161, kLCtrl = 162, kRCtrl = 163, kLAlt = 164;
constexpr int kEnter = 13, kTab = 9, kEsc = 27, kBack = 8, kDel = 46, kPrtSc = 44, kF2 = 113, kF4 = 115, kF6 = 117;
constexpr int kPrint = 42, kIns = 45, kNumStar = 106, kNumDel = 110, kOem102 = 226, kNoKey = 300;
constexpr int kF9 = 120, kF11 = 122;  // keys no scenario uses
constexpr int kF1 = 112, kF3 = 114, kF10 = 121, kF12 = 123, kUp = 38, kDown = 40, kMenu = 93, kSleep = 95;
constexpr int kMinus = 189, kGrave = 192, kRAlt = 165;
constexpr int kF13 = 124;
constexpr int kHome = 36, kEnd = 35, kPgUp = 33, kLeft = 37, kSpace = 32, kDot = 190;

using playback::Key;
using playback::Tool;

// A small script of key events: each helper appends at the given time.
struct Script {
    std::vector<UnifiedEvent> ev;
    Script& Down(int vk, double t) { ev.push_back(Key(vk, true, t)); return *this; }
    Script& Up(int vk, double t) { ev.push_back(Key(vk, false, t)); return *this; }
    Script& Tap(int vk, double t) { return Down(vk, t).Up(vk, t); }
    // Modifiers down, the key tapped, modifiers up again, all at t.
    Script& Chord(std::vector<int> mods, int vk, double t) {
        for (int m : mods) Down(m, t);
        Tap(vk, t);
        for (auto it = mods.rbegin(); it != mods.rend(); ++it) Up(*it, t);
        return *this;
    }
    Script& Type(const std::string& letters, double t, double step) {
        for (char c : letters) {
            Tap(c, t);
            t += step;
        }
        return *this;
    }
};

// "id@time" per finding, in the scan's order.
std::vector<std::string> Found(const MacroScanResult& r) {
    std::vector<std::string> out;
    for (const MacroScanMatch& m : r.matches) {
        char at[32];
        std::snprintf(at, sizeof at, "%g", m.atSec);
        out.push_back(m.id + "@" + at);
    }
    return out;
}

struct ScanCase {
    const char* name;
    std::vector<UnifiedEvent> events;
    const char* level;
    std::vector<std::string> found;
};

class Scan : public ::testing::TestWithParam<ScanCase> {};

TEST_P(Scan, FindsExactlyTheseInOrder) {
    const ScanCase& c = GetParam();
    const MacroScanResult r = ScanMacroEvents(c.events);
    EXPECT_EQ(Found(r), c.found);
    EXPECT_EQ(r.level, c.level);
}

std::vector<UnifiedEvent> WinRThenTypeAndEnter(bool shiftOnEnter) {
    Script s;
    s.Down(kWin, 1).Down('R', 1.1).Up('R', 1.1).Up(kWin, 1.2).Tap('A', 2);
    if (shiftOnEnter) {
        s.Chord({kShift}, kEnter, 3);
    } else {
        s.Tap(kEnter, 3);
    }
    return s.ev;
}

std::vector<UnifiedEvent> Burst(double enterAt, bool laterBurstWithEnter = false) {
    Script s;
    s.Type("HELLOWOR", 0, 0.7);  // 8 presses, the last at 4.9 s
    s.Tap(kEnter, enterAt);
    if (laterBurstWithEnter) s.Type("ABCDEFGH", 30, 0.1).Tap(kEnter, 31);
    return s.ev;
}

std::vector<UnifiedEvent> AltTabs(double last) {
    Script s;
    s.Down(kAlt, 0).Tap(kTab, 0).Tap(kTab, 5).Tap(kTab, last).Up(kAlt, last);
    return s.ev;
}

// Lone Ctrl+C presses one a second, then a Ctrl+C and Ctrl+V pair long after.
std::vector<UnifiedEvent> ManyCopiesThenPair(int early) {
    Script s;
    for (int i = 0; i < early; ++i) s.Chord({kCtrl}, 'C', i);
    s.Chord({kCtrl}, 'C', 10000).Chord({kCtrl}, 'V', 10001);
    return s.ev;
}

std::vector<UnifiedEvent> Join(std::vector<UnifiedEvent> a, const std::vector<UnifiedEvent>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::vector<UnifiedEvent> CopyThenPaste(int copyKey, double pasteAt) {
    return Script().Chord({kCtrl}, copyKey, 1).Chord({kCtrl}, 'V', pasteAt).ev;
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, Scan,
    ::testing::Values(
        ScanCase{"EmptyMacro", {}, "none", {}},
        ScanCase{"OnlyMouseEvents", {UnifiedEvent{0, 1, 5, 5, 0, 0, false, 0}, UnifiedEvent{2, 2, 5, 5, 2, 0, true, 0}},
                 "none", {}},
        // Both hide system-keys; start-launch comes first, being earlier (the Win press is itself a Win tap).
        ScanCase{"RunCommand", WinRThenTypeAndEnter(false), "danger", {"start-launch@1", "run-command@1.1"}},
        // The Run box wants a plain Enter; the Win press before it is a launcher's, which runs on any Enter, and
        // Super+R a command runner's on some Linux desktops, which runs on any Enter too.
        ScanCase{"RunCommandNeedsAPlainEnterTheLauncherAny", WinRThenTypeAndEnter(true), "danger",
                 {"start-launch@1", "run-dialog@1.1"}},
        ScanCase{"AdminApproveFromRun",
                 Script().Chord({kWin}, 'R', 1).Chord({kCtrl, kShift}, kEnter, 2).ev, "danger",
                 {"admin-approve@1", "system-keys@1"}},
        ScanCase{"AdminApproveFromStartSearch", Script().Tap(kWin, 1).Tap('C', 2).Chord({kAlt}, 'Y', 3).ev, "danger",
                 {"admin-approve@1"}},
        ScanCase{"AdminApproveNeedsExactlyCtrlShift",
                 Script().Chord({kWin}, 'R', 1).Chord({kCtrl, kAlt}, kEnter, 2).ev, "caution", {"system-keys@1"}},
        ScanCase{"PowerMenu", Script().Chord({kWin}, 'X', 1).Tap('A', 2).ev, "danger",
                 {"power-menu@1", "system-keys@1"}},
        ScanCase{"PowerMenuNeedsAPlainItem", Script().Chord({kWin}, 'X', 1).Chord({kShift}, 'A', 2).ev, "caution",
                 {"system-keys@1"}},
        ScanCase{"StartLaunch", Script().Tap(kRWin, 1).Tap('N', 2).Tap(kEnter, 3).ev, "danger", {"start-launch@1"}},
        ScanCase{"StartLaunchNeedsTyping", Script().Tap(kWin, 1).Chord({kCtrl}, 'N', 2).Tap(kEnter, 3).ev, "none", {}},
        ScanCase{"CopyPasteSendHidesCopyPaste",
                 Script().Chord({kCtrl}, 'C', 1).Chord({kCtrl}, 'V', 2).Tap(kEnter, 500).ev, "danger",
                 {"copy-paste-send@1"}},
        ScanCase{"CopyPasteSendOnShiftEnter",
                 Script().Chord({kCtrl}, 'C', 1).Chord({kCtrl}, 'V', 2).Chord({kShift}, kEnter, 3).ev, "danger",
                 {"copy-paste-send@1"}},
        // Mail and chat programs send on Ctrl+Enter: a paste long after the copy, out of the pair's window.
        ScanCase{"CopyPasteLaterThenCtrlEnterSends",
                 Script().Chord({kCtrl}, 'C', 1).Chord({kCtrl}, 'V', 62).Chord({kCtrl}, kEnter, 63).ev, "danger",
                 {"copy-paste-send@1"}},
        ScanCase{"CopyPasteNoEnterIsOnlyThePair",
                 Script().Chord({kCtrl}, 'C', 1).Chord({kCtrl}, 'V', 2).Chord({kCtrl}, kTab, 3).ev, "caution",
                 {"copy-paste@1"}},
        // The launcher on the Super key runs its first result on a modified Enter as well.
        ScanCase{"LauncherThenShiftEnter", Script().Tap(kWin, 1).Type("XTERM", 2, 0.1).Chord({kShift}, kEnter, 3).ev,
                 "danger", {"start-launch@1"}},
        ScanCase{"LauncherThenCtrlEnter", Script().Tap(kWin, 1).Type("XTERM", 2, 0.1).Chord({kCtrl}, kEnter, 3).ev,
                 "danger", {"start-launch@1"}},
        ScanCase{"LauncherWithoutEnterIsOnlyTheWinKey", Script().Tap(kWin, 1).Type("XTERM", 2, 0.1).Tap(kTab, 3).ev,
                 "none", {}},
        // A terminal's own paste types into it: Ctrl+Shift+V or Shift+Insert, then Enter.
        ScanCase{"TerminalPasteThenEnter",
                 Script().Chord({kCtrl, kAlt}, 'T', 1).Chord({kCtrl, kShift}, 'V', 2).Tap(kEnter, 3).ev, "danger",
                 {"open-terminal@1"}},
        ScanCase{"TerminalShiftInsertThenEnter",
                 Script().Chord({kCtrl, kAlt}, 'T', 1).Chord({kShift}, kIns, 2).Tap(kEnter, 3).ev, "danger",
                 {"open-terminal@1"}},
        ScanCase{"TerminalOpenedAndEnterAloneRunsNothingTyped",
                 Script().Chord({kCtrl, kAlt}, 'T', 1).Tap(kEnter, 3).ev, "none", {}},
        ScanCase{"ScreenshotPaste", Script().Tap(kPrtSc, 1).Chord({kCtrl}, 'V', 2).ev, "danger",
                 {"screenshot-paste@1"}},
        ScanCase{"ScreenshotPasteAltPrintScreen", Script().Chord({kAlt}, kPrtSc, 1).Chord({kCtrl}, 'V', 2).ev,
                 "danger", {"screenshot-paste@1"}},
        ScanCase{"ScreenshotPasteSnippingTool",
                 Script().Chord({kWin, kShift}, 'S', 1).Chord({kCtrl}, 'V', 2).ev, "danger",
                 {"screenshot-paste@1", "system-keys@1"}},
        ScanCase{"ScreenshotPasteNotWithCtrlAltShiftPrintScreen",
                 Script().Chord({kCtrl, kAlt, kShift}, kPrtSc, 1).Chord({kCtrl}, 'V', 2).ev, "none", {}},
        ScanCase{"SelectAllDelete", Script().Chord({kCtrl}, 'A', 1).Tap(kBack, 2).ev, "danger",
                 {"select-all-delete@1"}},
        // A field deletes its selection on a word delete as on Delete.
        ScanCase{"SelectAllDeleteByAWordDelete", Script().Chord({kCtrl}, 'A', 1).Chord({kCtrl}, kDel, 2).ev,
                 "danger", {"select-all-delete@1"}},
        ScanCase{"SelectAllDeleteNeedsAnEraser", Script().Chord({kCtrl}, 'A', 1).Chord({kCtrl, kShift}, kDel, 2).ev,
                 "none", {}},
        ScanCase{"PermanentDelete", Script().Chord({kShift}, kDel, 4).ev, "danger", {"permanent-delete@4"}},
        ScanCase{"PermanentDeleteNeedsShiftAlone", Script().Chord({kCtrl, kShift}, kDel, 4).ev, "none", {}},
        // A character typed over the selection replaces it: the text is gone before the save.
        ScanCase{"WipeAndSave", Script().Chord({kCtrl}, 'A', 1).Tap('B', 2).Chord({kCtrl}, 'S', 3).ev, "danger",
                 {"select-all-delete@1", "wipe-and-save@1"}},
        ScanCase{"WipeAndSaveNeedsAStepBetween", Script().Chord({kCtrl}, 'A', 1).Chord({kCtrl}, 'S', 3).ev, "none",
                 {}},
        ScanCase{"OpenAddressAtExactlyThirtySeconds", Script().Chord({kCtrl}, 'L', 1).Tap('W', 2).Tap(kEnter, 31).ev,
                 "caution", {"open-address@1"}},
        ScanCase{"OpenAddressWithF6", Script().Tap(kF6, 1).Tap('W', 2).Tap(kEnter, 3).ev, "caution",
                 {"open-address@1"}},
        ScanCase{"OpenAddressPastItsWindow",
                 Script().Chord({kCtrl}, 'L', 1).Tap('W', 2).Tap(kEnter, 31.01).ev, "none", {}},
        ScanCase{"CopyPasteAtExactlySixtySeconds", CopyThenPaste('X', 61), "caution", {"copy-paste@1"}},
        ScanCase{"CopyPastePastItsWindow", CopyThenPaste('C', 62), "none", {}},
        ScanCase{"CopyPasteNotWithCtrlShiftC",
                 Script().Chord({kCtrl, kShift}, 'C', 1).Chord({kCtrl}, 'V', 2).ev, "none", {}},
        ScanCase{"TypeAndSendEnterAtTenSeconds", Burst(10), "caution", {"type-and-send@0"}},
        ScanCase{"TypeAndSendEnterPastTenSeconds", Burst(10.01), "none", {}},
        ScanCase{"TypeAndSendJudgesEveryBurst", Burst(10.01, true), "caution", {"type-and-send@30"}},
        ScanCase{"TypeAndSendCountsShiftLetters",
                 Script().Chord({kShift}, 'A', 0).Type("BCDEFGH", 1, 0.5).Tap(kEnter, 5).ev, "caution",
                 {"type-and-send@0"}},
        ScanCase{"TypeAndSendNotCtrlLetters",
                 Script().Chord({kCtrl}, 'Q', 0).Type("BCDEFGH", 1, 0.5).Tap(kEnter, 5).ev, "none", {}},
        ScanCase{"CloseWindows", Script().Chord({kAlt}, kF4, 1).Chord({kCtrl}, 'W', 31).ev, "caution",
                 {"close-windows@1"}},
        ScanCase{"CloseWindowsPastItsWindow", Script().Chord({kAlt}, kF4, 1).Chord({kAlt}, kF4, 31.5).ev, "none",
                 {}},
        ScanCase{"TaskManager", Script().Chord({kCtrl, kShift}, kEsc, 7).ev, "caution", {"task-manager@7"}},
        // Ctrl+Alt+Delete opens the log-out prompt of most desktops, which a minute's wait confirms.
        ScanCase{"TaskManagerSecurityScreen", Script().Chord({kCtrl, kAlt}, kDel, 7).ev, "danger",
                 {"end-session@7", "task-manager@7"}},
        ScanCase{"TaskManagerNotCtrlEscape", Script().Chord({kCtrl}, kEsc, 7).ev, "none", {}},
        ScanCase{"SwitchWindowsWithinExactlyTenSeconds", AltTabs(10), "caution", {"switch-windows@0"}},
        ScanCase{"SwitchWindowsPastItsWindow", AltTabs(10.5), "none", {}},
        ScanCase{"SystemKeysAloneFromAnyKeyUnderWin", Script().Chord({kWin}, 'E', 2).ev, "caution",
                 {"system-keys@2"}},
        ScanCase{"SystemKeysNotFromAModifierUnderWin", Script().Chord({kWin}, kShift, 2).ev, "none", {}},
        // The Linux desktops' run paths, beside near misses.
        ScanCase{"RunDialog", Script().Chord({kAlt}, kF2, 1).Type("XTERM", 2, 0.1).Tap(kEnter, 3).ev, "danger",
                 {"run-dialog@1"}},
        ScanCase{"RunDialogNeedsAltAlone",
                 Script().Chord({kCtrl, kAlt}, kF2, 1).Type("XTERM", 2, 0.1).Tap(kEnter, 3).ev, "none", {}},
        ScanCase{"RunDialogNotPlainF2", Script().Tap(kF2, 1).Type("XTERM", 2, 0.1).Tap(kEnter, 3).ev, "none", {}},
        ScanCase{"RunDialogNeedsTyping", Script().Chord({kAlt}, kF2, 1).Tap(kEnter, 3).ev, "none", {}},
        ScanCase{"OpenTerminal",
                 Script().Chord({kCtrl, kAlt}, 'T', 1).Type("RM", 2, 0.1).Tap(' ', 2.3).Type("RF", 2.4, 0.1)
                     .Tap(kEnter, 3).ev,
                 "danger", {"open-terminal@1"}},
        ScanCase{"OpenTerminalNeedsExactlyCtrlAlt",
                 Script().Chord({kCtrl, kAlt, kShift}, 'T', 1).Type("LS", 2, 0.1).Tap(kEnter, 3).ev, "none", {}},
        ScanCase{"CtrlTIsANewTabNotATerminal",
                 Script().Chord({kCtrl}, 'T', 1).Type("LS", 2, 0.1).Tap(kEnter, 3).ev, "none", {}},
        ScanCase{"OpenTerminalNeedsTyping",
                 Script().Chord({kCtrl, kAlt}, 'T', 1).Chord({kCtrl}, 'V', 2).Tap(kEnter, 3).ev, "none", {}},
        // The launcher on the Super key: a Super tap, typing and Enter is the Start search's rule.
        ScanCase{"SuperLauncher", Script().Tap(kWin, 1).Type("XTERM", 2, 0.1).Tap(kEnter, 3).ev, "danger",
                 {"start-launch@1"}},
        // Super+M, though, ends a session of Hyprland's at once.
        ScanCase{"SuperHeldWhileTypingIsNoLauncher",
                 Script().Down(kWin, 1).Type("XTERM", 2, 0.1).Up(kWin, 2.9).Tap(kEnter, 3).ev, "danger",
                 {"end-session@2.4", "system-keys@2"}},
        // Danger first whatever the time; equal severity by time.
        ScanCase{"DangerBeforeCaution",
                 Script().Chord({kCtrl}, 'C', 2).Chord({kCtrl}, 'V', 3).Chord({kCtrl}, 'A', 9).Tap(kDel, 10).ev,
                 "danger", {"select-all-delete@9", "copy-paste@2"}},
        ScanCase{"EqualSeverityByTime",
                 Script().Chord({kCtrl, kShift}, kEsc, 20).Chord({kAlt}, kF4, 21).Chord({kAlt}, kF4, 22).ev,
                 "caution", {"task-manager@20", "close-windows@21"}},
        // Equal severity and time keep the order of the ids.
        ScanCase{"EqualTimesKeepIdOrder",
                 Script().Chord({kCtrl}, 'C', 5).Chord({kAlt}, kF4, 5).Chord({kCtrl}, 'V', 6).Chord({kAlt}, kF4, 6).ev,
                 "caution", {"close-windows@5", "copy-paste@5"}},
        ScanCase{"ReportedOnceAtTheEarliestStart",
                 Script().Chord({kShift}, kDel, 3).Chord({kShift}, kDel, 4).Chord({kShift}, kDel, 5).ev, "danger",
                 {"permanent-delete@3"}},
        // Modifiers are held per key: one Ctrl let go while the other stays down keeps Ctrl held.
        ScanCase{"SecondCtrlStillHeld",
                 Script().Down(kLCtrl, 1).Down(kRCtrl, 1).Up(kRCtrl, 1.5).Tap('A', 2).Up(kLCtrl, 2.5).Tap(kDel, 3).ev,
                 "danger", {"select-all-delete@2"}},
        ScanCase{"SecondShiftStillHeld",
                 Script().Down(kLShift, 1).Down(kRShift, 1).Up(kRShift, 1.5).Tap(kDel, 2).Up(kLShift, 3).ev, "danger",
                 {"permanent-delete@2"}},
        // 16 and 160 name the one left Shift: letting go of either lets go of it.
        ScanCase{"GenericAndLeftShiftAreOneKey",
                 Script().Down(kShift, 1).Up(kLShift, 1.5).Tap(kDel, 2).ev, "none", {}},
        ScanCase{"GenericAndLeftAltAreOneKey",
                 Script().Down(kLAlt, 0).Tap(kTab, 0).Tap(kTab, 1).Up(kAlt, 1).Tap(kTab, 2).ev, "none", {}},
        // Keys as the desktop gets them: vk 42 is sent as Print too; Insert copies and pastes; the keypad's
        // operators and the key beside the left Shift type; the keypad's Del is Delete with Num Lock off.
        ScanCase{"PrintByItsOtherCode", Script().Tap(kPrint, 1).Chord({kCtrl}, 'V', 2).ev, "danger",
                 {"screenshot-paste@1"}},
        ScanCase{"CopyPasteSendByInsert",
                 Script().Chord({kCtrl}, kIns, 1).Chord({kShift}, kIns, 2).Tap(kEnter, 3).ev, "danger",
                 {"copy-paste-send@1"}},
        ScanCase{"CopyPasteByCtrlCAndShiftInsert", Script().Chord({kCtrl}, 'C', 1).Chord({kShift}, kIns, 2).ev,
                 "caution", {"copy-paste@1"}},
        ScanCase{"ScreenshotPasteByShiftInsert", Script().Tap(kPrtSc, 1).Chord({kShift}, kIns, 2).ev, "danger",
                 {"screenshot-paste@1"}},
        ScanCase{"WipeAndSaveByAKeypadOperator",
                 Script().Chord({kCtrl}, 'A', 1).Tap(kNumStar, 2).Chord({kCtrl}, 'S', 3).ev, "danger",
                 {"select-all-delete@1", "wipe-and-save@1"}},
        ScanCase{"WipeAndSaveByTheKeyBesideShift",
                 Script().Chord({kCtrl}, 'A', 1).Tap(kOem102, 2).Chord({kCtrl}, 'S', 3).ev, "danger",
                 {"select-all-delete@1", "wipe-and-save@1"}},
        ScanCase{"SelectAllThenKeypadDel", Script().Chord({kCtrl}, 'A', 1).Tap(kNumDel, 2).ev, "danger",
                 {"select-all-delete@1"}},
        ScanCase{"ShiftKeypadDelIsAPermanentDelete", Script().Chord({kShift}, kNumDel, 4).ev, "danger",
                 {"permanent-delete@4"}},
        ScanCase{"InsertAloneCopiesNothing", Script().Tap(kIns, 1).Chord({kCtrl}, 'V', 2).ev, "none", {}},
        ScanCase{"CodesWithNoKeyPressNothing", Script().Tap(kNoKey, 0).Chord({kCtrl}, 'A', 1).Tap(kNoKey, 2).ev,
                 "none", {}},
        // Windows judged on when the events play: an event stamped 70 s first makes every later one play at 70 s.
        ScanCase{"CopyPasteStampedApartPlaysTogether",
                 Join({Key(kF9, true, 70)}, Script().Chord({kCtrl}, 'C', 0).Chord({kCtrl}, 'V', 61).ev), "caution",
                 {"copy-paste@70"}},
        ScanCase{"TypeAndSendStampedApartPlaysTogether",
                 Join({Key(kF9, true, 70)}, Script().Type("HELLOWOR", 0, 0.1).Tap(kEnter, 20).ev), "caution",
                 {"type-and-send@70"}},
        ScanCase{"CloseWindowsStampedApartPlayTogether",
                 Join({Key(kF9, true, 70)}, Script().Chord({kAlt}, kF4, 0).Chord({kAlt}, kF4, 40).ev), "caution",
                 {"close-windows@70"}},
        ScanCase{"OpenAddressStampedApartPlaysTogether",
                 Join({Key(kF9, true, 70)}, Script().Chord({kCtrl}, 'L', 0).Tap('W', 1).Tap(kEnter, 40).ev),
                 "caution", {"open-address@70"}},
        ScanCase{"SwitchWindowsStampedApartPlayTogether",
                 Join({Key(kF9, true, 70)}, Script().Down(kAlt, 0).Tap(kTab, 0).Tap(kTab, 5).Tap(kTab, 20)
                                                .Up(kAlt, 20).ev),
                 "caution", {"switch-windows@70"}},
        // Every start is tried: 500 lone copies cannot hide a later pair.
        ScanCase{"FiveHundredLoneCopiesThenAPair", ManyCopiesThenPair(500), "caution", {"copy-paste@10000"}},
        // The desktops' launchers and runners beyond the Super key and Alt+F2, typed slowly.
        ScanCase{"AltF1LauncherThenAProgram", Script().Chord({kAlt}, kF1, 1).Type("XTERM", 2, 1).Tap(kEnter, 8).ev,
                 "danger", {"start-launch@1"}},
        ScanCase{"AltSpaceRunnerThenALine",
                 Script().Chord({kAlt}, ' ', 1).Type("RM", 2, 1).Tap(' ', 4).Tap(kMinus, 5).Tap('R', 6).Tap(' ', 7)
                     .Chord({kShift}, kGrave, 8).Tap(kEnter, 9).ev,
                 "danger", {"run-dialog@1"}},
        ScanCase{"AltSpaceWithoutTypingRunsNothing", Script().Chord({kAlt}, ' ', 1).Tap(kEnter, 2).ev, "none", {}},
        ScanCase{"SwayTerminalThenALine",
                 Script().Chord({kWin}, kEnter, 1).Type("LS", 2, 0.1).Tap(kEnter, 3).ev, "danger",
                 {"open-terminal@1", "start-launch@1"}},
        // A line pasted or taken back from the history runs like a typed one: the user's last command again.
        ScanCase{"RunDialogThenAPaste", Script().Chord({kAlt}, kF2, 1).Chord({kCtrl}, 'V', 2).Tap(kEnter, 3).ev,
                 "danger", {"run-dialog@1"}},
        ScanCase{"RunDialogThenItsHistory", Script().Chord({kAlt}, kF2, 1).Tap(kUp, 2).Tap(kEnter, 3).ev, "danger",
                 {"run-dialog@1"}},
        ScanCase{"TerminalThenTheShellsHistory",
                 Script().Chord({kCtrl, kAlt}, 'T', 1).Chord({kCtrl}, 'P', 2).Tap(kEnter, 3).ev, "danger",
                 {"open-terminal@1"}},
        // KRunner on the clipboard has its line already.
        ScanCase{"RunnerOfTheClipboardThenEnter", Script().Chord({kAlt, kShift}, kF2, 1).Tap(kEnter, 2).ev, "danger",
                 {"run-dialog@1"}},
        // A text field's context menu: a letter, or arrows and Enter, picks Delete, Copy or Paste.
        ScanCase{"SelectAllThenMenuDelete", Script().Chord({kCtrl}, 'A', 1).Tap(kMenu, 2).Tap('D', 3).ev, "danger",
                 {"select-all-delete@1"}},
        ScanCase{"SelectAllThenShiftF10AndEnter",
                 Script().Chord({kCtrl}, 'A', 1).Chord({kShift}, kF10, 2).Tap(kDown, 3).Tap(kEnter, 4).ev, "danger",
                 {"select-all-delete@1"}},
        ScanCase{"MenuCopyThenPasteAndEnter",
                 Script().Tap(kMenu, 2).Tap('C', 3).Chord({kCtrl}, 'V', 100).Tap(kEnter, 101).ev, "danger",
                 {"copy-paste-send@2", "select-all-delete@2"}},
        ScanCase{"CopyThenMenuPasteAndEnter",
                 Script().Chord({kCtrl}, 'C', 1).Tap(kMenu, 2).Tap('P', 3).Tap(kEnter, 4).ev, "danger",
                 {"copy-paste-send@1", "select-all-delete@2"}},
        ScanCase{"CtrlF10IsNoMenu",
                 Script().Chord({kCtrl}, 'A', 1).Chord({kCtrl}, kF10, 2).Tap(kDown, 3).Tap(kEnter, 4).ev, "none", {}},
        // The Sleep key suspends at once, whatever is held; Super+M ends a Hyprland session.
        ScanCase{"SleepKey", Script().Tap(kSleep, 3).ev, "danger", {"end-session@3"}},
        ScanCase{"SleepKeyWithCtrl", Script().Chord({kCtrl}, kSleep, 3).ev, "danger", {"end-session@3"}},
        ScanCase{"SuperM", Script().Chord({kWin}, 'M', 3).ev, "danger", {"end-session@3", "system-keys@3"}},
        // A text console's Ctrl+Alt+Delete restarts the machine; the X server's switch there knows no Super.
        ScanCase{"ConsoleThenCtrlAltDelete",
                 Script().Chord({kCtrl, kAlt}, kF3, 1).Chord({kCtrl, kAlt}, kDel, 2).ev, "danger",
                 {"console-reboot@1", "end-session@2", "task-manager@2"}},
        ScanCase{"ConsoleThenCtrlAltDeleteWithSuperHeld",
                 Script().Chord({kWin, kCtrl, kAlt}, kF3, 1).Chord({kWin, kCtrl, kAlt}, kDel, 2).ev, "danger",
                 {"console-reboot@1", "system-keys@1"}},
        ScanCase{"ConsoleThenKeypadDelete",
                 Script().Chord({kCtrl, kAlt}, kF12, 1).Chord({kCtrl, kRAlt}, kNumDel, 2).ev, "danger",
                 {"console-reboot@1", "end-session@2", "task-manager@2"}},
        ScanCase{"CtrlAltDeleteBeforeTheSwitch",
                 Script().Chord({kCtrl, kAlt}, kDel, 1).Chord({kCtrl, kAlt}, kF3, 2).ev, "danger",
                 {"end-session@1", "task-manager@1"}},
        ScanCase{"AltF3IsNoConsoleSwitch", Script().Chord({kAlt}, kF3, 1).Chord({kCtrl, kAlt}, kDel, 2).ev,
                 "danger", {"end-session@2", "task-manager@2"}},
        ScanCase{"CtrlAltShiftF3IsNoConsoleSwitch",
                 Script().Chord({kCtrl, kAlt, kShift}, kF3, 1).Chord({kCtrl, kAlt}, kDel, 2).ev, "danger",
                 {"end-session@2", "task-manager@2"}},
        // Alt, Print Screen and a letter: the device sends Print, never SysRq (the kernel's), so the desktop gets
        // a window's screenshot and a letter.
        ScanCase{"AltPrintScreenAndALetterPlaysAsPrint",
                 Script().Down(kAlt, 1).Down(kPrtSc, 1.1).Tap('B', 1.2).Up(kPrtSc, 1.3).Up(kAlt, 1.4).ev, "none", {}}),
    CaseName());

// The key that runs the typed line in a terminal or the run dialog: Enter with any modifiers, and any Ctrl or
// Ctrl+Shift letter (the line feed and carriage return of Ctrl+J and Ctrl+M, bash's Ctrl+O, a user's binding);
// keys that are neither stay unflagged.
struct RunLineCase {
    const char* name;
    std::vector<int> mods;
    int key;
    bool runs;
};

class RunLine : public ::testing::TestWithParam<RunLineCase> {};

TEST_P(RunLine, EndsTheTerminalAndTheRunDialog) {
    const RunLineCase& c = GetParam();
    const std::vector<std::string> terminal =
        Found(ScanMacroEvents(Script().Chord({kCtrl, kAlt}, 'T', 1).Type("LS", 2, 0.1).Chord(c.mods, c.key, 3).ev));
    const std::vector<std::string> dialog =
        Found(ScanMacroEvents(Script().Chord({kAlt}, kF2, 1).Type("LS", 2, 0.1).Chord(c.mods, c.key, 3).ev));
    EXPECT_EQ(std::count(terminal.begin(), terminal.end(), "open-terminal@1"), c.runs ? 1 : 0);
    EXPECT_EQ(std::count(dialog.begin(), dialog.end(), "run-dialog@1"), c.runs ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RunLine,
    ::testing::Values(RunLineCase{"PlainEnter", {}, kEnter, true}, RunLineCase{"ShiftEnter", {kShift}, kEnter, true},
                      RunLineCase{"CtrlEnter", {kCtrl}, kEnter, true}, RunLineCase{"AltEnter", {kAlt}, kEnter, true},
                      RunLineCase{"CtrlShiftAltEnter", {kCtrl, kShift, kAlt}, kEnter, true},
                      RunLineCase{"RightCtrlJ", {kRCtrl}, 'J', true}, RunLineCase{"CtrlM", {kCtrl}, 'M', true},
                      RunLineCase{"CtrlShiftJ", {kCtrl, kShift}, 'J', true},
                      RunLineCase{"CtrlShiftM", {kLCtrl, kRShift}, 'M', true},
                      RunLineCase{"PlainJ", {}, 'J', false}, RunLineCase{"ShiftM", {kShift}, 'M', false},
                      RunLineCase{"AltJ", {kAlt}, 'J', false}, RunLineCase{"CtrlAltJ", {kCtrl, kAlt}, 'J', false},
                      RunLineCase{"WinM", {kWin}, 'M', false}, RunLineCase{"CtrlTab", {kCtrl}, kTab, false},
                      RunLineCase{"CtrlAltEsc", {kCtrl, kAlt}, kEsc, false},
                      // Any Ctrl or Ctrl+Shift letter: bash runs the line on Ctrl+O, and bindings are the user's.
                      RunLineCase{"CtrlO", {kCtrl}, 'O', true}, RunLineCase{"CtrlShiftO", {kCtrl, kShift}, 'O', true},
                      RunLineCase{"CtrlK", {kCtrl}, 'K', true}, RunLineCase{"RightCtrlN", {kRCtrl}, 'N', true},
                      // Terminals that do not bind Super read these as Ctrl+J and Ctrl+Shift+M.
                      RunLineCase{"WinCtrlJ", {kWin, kCtrl}, 'J', true},
                      RunLineCase{"RightWinCtrlShiftM", {kRWin, kCtrl, kShift}, 'M', true},
                      RunLineCase{"WinAltCtrlJ", {kWin, kAlt, kCtrl}, 'J', false}),
    CaseName());

TEST(ScanTables, ScenariosInTableOrderAndTheSuppressions) {
    std::vector<std::string> ids;
    for (const MacroScan::Scenario& s : MacroScan::Scenarios()) ids.push_back(s.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"run-command", "admin-approve", "power-menu", "start-launch",
                                             "copy-paste-send", "screenshot-paste", "select-all-delete",
                                             "permanent-delete", "wipe-and-save", "open-address", "copy-paste",
                                             "type-and-send", "close-windows", "task-manager", "switch-windows",
                                             "system-keys", "run-dialog", "open-terminal", "end-session",
                                             "console-reboot", "lock-session"}));
    EXPECT_EQ(kSuppresses().at("copy-paste-send"), std::vector<std::string>{"copy-paste"});
    EXPECT_EQ(kSuppresses().at("run-command"), (std::vector<std::string>{"system-keys", "run-dialog"}));
    EXPECT_EQ(kSuppresses().at("start-launch"), std::vector<std::string>{"system-keys"});
}

TEST(ScanFindings, CarryTheScenarioTexts) {
    const MacroScanResult r = ScanMacroEvents(Script().Chord({kShift}, kDel, 1.5).ev);
    ASSERT_EQ(r.matches.size(), 1u);
    EXPECT_EQ(r.matches[0].severity, "DANGER");
    EXPECT_EQ(r.matches[0].title, "Permanently deletes");
    EXPECT_EQ(r.matches[0].message, "Permanently deletes the selection and skips the Recycle Bin.");
}

// ---- The desktops' bindings ------------------------------------------------------------------------------------

// Every row of the desktops' bindings reads, says what binds it and where that was read; the combinations no
// virtual key reaches, and those ordinary typing makes, are only these, so a change to the key table shows here.
TEST(DesktopBindings, EveryRowReadsAndNamesItsSource) {
    std::set<std::string> unreached, typed;
    for (const DesktopBinding& row : DesktopBindings()) {
        std::vector<BindingKeys> keys;
        EXPECT_TRUE(ReadBindingKeys(row.keys, keys)) << row.keys;
        EXPECT_NE(std::string(row.desktop), "");
        EXPECT_NE(std::string(row.does), "");
        EXPECT_NE(std::string(row.source), "");
        EXPECT_NE(row.what, 0) << row.keys;
        for (const BindingKeys& b : keys) {
            if (b.vk == 0 && !b.superTap) unreached.insert(b.text);
            if (!b.superTap && MacroScan::TypingOnce(MacroScan::KeyEv{0, 0, b.vk, NumLockOffVk(b.vk),
                                                                       VkTypesCharacter(b.vk),
                                                                       {b.ctrl, b.alt, b.shift, b.win}})) {
                typed.insert(b.text);
            }
        }
    }
    EXPECT_EQ(unreached, (std::set<std::string>{"XF86Hibernate", "XF86PowerOff", "XF86Reboot", "XF86Search",
                                                "XF86Suspend"}));
    EXPECT_EQ(typed, std::set<std::string>{"Shift+Space"});
    std::vector<BindingKeys> range;
    ASSERT_TRUE(ReadBindingKeys("Ctrl+Alt+F1..F12, Super", range));
    ASSERT_EQ(range.size(), 13u);
    EXPECT_EQ(range[2].text, "Ctrl+Alt+F3");
    EXPECT_EQ(range[2].vk, 114);
    EXPECT_TRUE(range[12].superTap);
    for (const char* wrong : {"", "Hyper+A", "Ctrl+", "F0", "F3..F1", "Ctrl+Alt+T,Alt+F2"}) {
        std::vector<BindingKeys> keys;
        EXPECT_FALSE(ReadBindingKeys(wrong, keys)) << wrong;
    }
}

// What each row's keys start, by what the row does, as a file plays them: a launcher or menu, a runner or a
// terminal with a program named a key a second and Enter; a runner of the clipboard with Enter; a text field's
// menu after Select All; a console switch then the console's restart; a screenshot then Ctrl+V; a key that ends
// the session, or opens its prompt, alone. Each is held as DANGER from the binding's press, whichever desktop's it
// is; a key that locks the screen as CAUTION.
struct BoundFile {
    std::vector<UnifiedEvent> events;
    std::set<std::string> ids;  // any of them found at the binding's press
    const char* severity = "DANGER";
};

BoundFile PlayedAfter(const BindingKeys& b, uint16_t what) {
    Script s;
    std::vector<int> mods;
    if (b.ctrl) mods.push_back(kCtrl);
    if (b.alt) mods.push_back(kAlt);
    if (b.shift) mods.push_back(kShift);
    if (b.win) mods.push_back(kWin);
    if (what & kOpensTextMenu) return {s.Chord({kCtrl}, 'A', 1).Chord(mods, b.vk, 1.5).Tap('D', 2).ev, {"select-all-delete"}};
    if (what & kRestartsOnConsole) {
        return {s.Chord({kCtrl, kAlt}, kF3, 1).Chord(mods, b.vk, 2).ev, {"console-reboot"}};
    }
    if (b.superTap) {
        s.Tap(kWin, 1);
    } else {
        s.Chord(mods, b.vk, 1);
    }
    if (what & kSwitchesToConsole) return {s.Chord({kCtrl, kAlt}, kDel, 2).ev, {"console-reboot"}};
    if (what & (kEndsSession | kOpensEndSession)) return {s.ev, {"end-session"}};
    if (what & kLocksSession) return {s.ev, {"lock-session"}, "CAUTION"};
    if (what & kTakesScreenshot) return {s.Chord({kCtrl}, 'V', 2).ev, {"screenshot-paste"}};
    if (!(what & kRunsClipboard)) s.Type("XTERM", 2, 1);
    // Super+R runs a line as the Windows Run box does: one finding says so.
    return {s.Tap(kEnter, 8).ev, {"start-launch", "run-dialog", "open-terminal", "run-command"}};
}

TEST(DesktopBindings, EachBindingsRuleHoldsItsFile) {
    size_t files = 0;
    for (const DesktopBinding& row : DesktopBindings()) {
        std::vector<BindingKeys> keys;
        ASSERT_TRUE(ReadBindingKeys(row.keys, keys));
        for (const BindingKeys& b : keys) {
            if (b.vk == 0 && !b.superTap) continue;  // no key reaches it, as the test above has them
            const BoundFile f = PlayedAfter(b, row.what);
            const MacroScanResult r = ScanMacroEvents(f.events);
            const bool held = std::any_of(r.matches.begin(), r.matches.end(), [&](const MacroScanMatch& m) {
                return f.ids.count(m.id) > 0 && m.severity == f.severity && m.atSec == 1;
            });
            EXPECT_TRUE(held) << row.desktop << " " << b.text << ": " << ::testing::PrintToString(Found(r));
            ++files;
        }
    }
    EXPECT_GT(files, 80u);
}

// Typing in an ordinary editor: capitals with Shift held across a space, corrections, the arrows and the history
// of an editor, undo and redo, saving. Nothing of the desktops' bindings is read into it, and nothing risky is
// found: at most that a burst of typing is followed by Enter.
struct EditorCase {
    const char* name;
    std::vector<UnifiedEvent> events;
};

std::vector<UnifiedEvent> TypedText(const std::string& text, double t, bool shiftAcrossSpace) {
    Script s;
    bool shift = false;
    for (char c : text) {
        const bool capital = c >= 'A' && c <= 'Z';
        if (capital && !shift) s.Down(kShift, t);
        if (!capital && shift && !(c == ' ' && shiftAcrossSpace)) s.Up(kShift, t);
        shift = capital || (shift && c == ' ' && shiftAcrossSpace);
        const int vk = c == '\n' ? kEnter : c == '.' ? 190 : c >= 'a' && c <= 'z' ? c - 32 : c;
        s.Tap(vk, t);
        t += 0.15;
    }
    if (shift) s.Up(kShift, t);
    return s.ev;
}

class Editor : public ::testing::TestWithParam<EditorCase> {};

TEST_P(Editor, RaisesNoAlarm) {
    for (const MacroScanMatch& m : ScanMacroEvents(GetParam().events).matches) {
        EXPECT_EQ(m.id, "type-and-send") << m.atSec;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Typing, Editor,
    ::testing::Values(
        EditorCase{"Sentences", TypedText("Dear Anna.\nI Am At Home Now.\nSee You Soon.\n", 0, false)},
        EditorCase{"CorrectionsArrowsUndoAndSave",
                   Join(TypedText("Some text", 0, false),
                        Script().Tap(kBack, 2).Tap(kBack, 2.1).Tap(kUp, 2.2).Tap(kDown, 2.3).Chord({kShift}, kUp, 2.4)
                            .Chord({kCtrl}, 'Z', 2.5).Chord({kCtrl, kShift}, 'Z', 2.6).Chord({kCtrl}, 'Y', 2.7)
                            .Tap(kEnter, 2.8).Chord({kShift}, kTab, 2.9).Chord({kCtrl}, 'S', 3).ev)},
        EditorCase{"ShiftEnterAndCtrlEnterInAChat",
                   Join(TypedText("hello there", 0, false),
                        Script().Chord({kShift}, kEnter, 2).Chord({kCtrl}, kEnter, 3).Tap(kUp, 4).Tap(kEnter, 5).ev)}),
    CaseName());

// ---- The key spammer driven by the macro's tool events, at any speed and looped ---------------------------------


SpammerKeys Spam(std::vector<int32_t> targets, bool chord, double intervalSec, int64_t repeatLimit = -1) {
    return SpammerKeys{std::move(targets), chord, intervalSec, repeatLimit};
}

struct SpamScanCase {
    const char* name;
    std::vector<UnifiedEvent> events;
    SpammerKeys spammer;
    const char* level;
    std::vector<std::string> found;
};

class ScanWithSpammer : public ::testing::TestWithParam<SpamScanCase> {};

TEST_P(ScanWithSpammer, FindsWhatTheSpammerMayTypeAmongTheMacrosKeys) {
    const SpamScanCase& c = GetParam();
    const MacroScanResult r = ScanMacroEvents(c.events, c.spammer);
    EXPECT_EQ(Found(r), c.found);
    EXPECT_EQ(r.level, c.level);
}

// The spammer started, then `gaps` taps of a harmless key 20 ms apart while it runs, then the macro's own keys.
std::vector<UnifiedEvent> StartThenGaps(int gaps, int gapKey, const std::vector<UnifiedEvent>& after) {
    Script s;
    s.ev.push_back(Tool(2, true, 0));
    for (int i = 1; i <= gaps; ++i) s.Tap(gapKey, 0.02 * i);
    return Join(s.ev, after);
}

// The same key named 256 times.
std::vector<int32_t> Named256Times(int32_t vk) { return std::vector<int32_t>(256, vk); }

std::vector<int32_t> ThreeRoundsOf(std::vector<int32_t> keys) {
    std::vector<int32_t> out;
    for (int i = 0; i < 3; ++i) out.insert(out.end(), keys.begin(), keys.end());
    return out;
}

// Win+R from a chord; the macro then types X and Enter.
std::vector<UnifiedEvent> StartStopThenTypeAndEnter(double stopAt) {
    return Join({Tool(2, true, 0), Tool(2, false, stopAt)}, Script().Tap('X', 1).Tap(kEnter, 2).ev);
}

// Shift and Ctrl held, the spammer started and stopped, A tapped, Ctrl let go of, Backspace tapped.
std::vector<UnifiedEvent> ShiftCtrlHeldThenSelectAllErase() {
    return {Key(kShift, true, 0), Key(kCtrl, true, 0),   Tool(2, true, 0.5),    Tool(2, false, 0.5),
            Key('A', true, 1),    Key('A', false, 1),    Key(kCtrl, false, 1.5), Key(kBack, true, 2),
            Key(kBack, false, 2), Key(kShift, false, 3)};
}

// One modifier key pressed by both of its codes and let go of by one, around Ctrl+A; then the spammer's run of
// F13 and an eraser in turn, the other code let go of last. 16 and 160 are one key, as 17 and 162 are: after the
// first release the key is up, and the eraser comes plain.
std::vector<UnifiedEvent> OneKeyTwoCodes(int first, int second, int letGo, bool selectAllFirst) {
    Script s;
    if (selectAllFirst) s.Chord({kCtrl}, 'A', 0);
    s.Down(first, 0.1).Down(second, 0.2).Up(letGo, 0.3);
    if (!selectAllFirst) s.Chord({kCtrl}, 'A', 0.4);
    s.ev.push_back(Tool(2, true, 1));
    s.ev.push_back(Tool(2, false, 2));
    s.Up(letGo == first ? second : first, 3);
    return s.ev;
}

INSTANTIATE_TEST_SUITE_P(
    Spammer, ScanWithSpammer,
    ::testing::Values(
        SpamScanCase{"ShiftByBothCodesLetGoOfByTheGeneric", OneKeyTwoCodes(kLShift, kShift, kShift, false),
                     Spam({kF13, kBack}, false, 1), "danger", {"select-all-delete@0.4"}},
        SpamScanCase{"ShiftByBothCodesLetGoOfByTheLeft", OneKeyTwoCodes(kShift, kLShift, kLShift, false),
                     Spam({kF13, kBack}, false, 1), "danger", {"select-all-delete@0.4"}},
        SpamScanCase{"ShiftByBothCodesOtherOrder", OneKeyTwoCodes(kShift, kLShift, kShift, false),
                     Spam({kF13, kBack}, false, 1), "danger", {"select-all-delete@0.4"}},
        SpamScanCase{"CtrlByBothCodesAfterSelectAll", OneKeyTwoCodes(kLCtrl, kCtrl, kCtrl, true),
                     Spam({kF13, kDel}, false, 1), "danger", {"select-all-delete@0"}},
        SpamScanCase{"CtrlByBothCodesAfterSelectAllOtherCode", OneKeyTwoCodes(kCtrl, kLCtrl, kLCtrl, true),
                     Spam({kF13, kDel}, false, 1), "danger", {"select-all-delete@0"}},
        // The right Shift is a key of its own: letting go of it leaves the left one down.
        SpamScanCase{"LeftAndRightShiftAreTwoKeys",
                     Join(Script().Down(kLShift, 0.1).Down(kRShift, 0.2).Up(kRShift, 0.3).Chord({kCtrl}, 'A', 0.4).ev,
                          {Tool(2, true, 1), Tool(2, false, 2), Key(kLShift, false, 3)}),
                     Spam({kF13, kBack}, false, 1), "none", {}},
        // The desktop repeats a held key with the modifiers held at each repeat, and the playback speed stretches any
        // hold past the repeat delay: Delete held with Shift pressed into the hold is a Shift+Delete.
        SpamScanCase{"DeleteHeldThenShift",
                     Script().Down(kDel, 0).Down(kShift, 0.2).Up(kShift, 1.9).Up(kDel, 2).ev, Spam({}, false, 1),
                     "danger", {"permanent-delete@0.2"}},
        SpamScanCase{"DeleteHeldThenRightShiftBriefly",
                     Script().Down(kDel, 0).Down(kRShift, 0.2).Up(kRShift, 0.2).Up(kDel, 2).ev, Spam({}, false, 1),
                     "danger", {"permanent-delete@0.2"}},
        // 42 and 44 both send Print, one key: letting go of 42 lets go of it, so it does not repeat plain once
        // Shift goes.
        SpamScanCase{"PrintScreenLetGoOfByTheOtherPrint",
                     Join(Script().Down(kAlt, 0).Down(kShift, 0).Down(kPrtSc, 0.1).Up(kPrint, 0.2).Up(kShift, 0.3)
                              .Up(kAlt, 0.3).ev,
                          Script().Chord({kCtrl}, 'V', 1).Up(kPrtSc, 2).ev),
                     Spam({}, false, 1), "none", {}},
        SpamScanCase{"ShiftLetGoOfBeforeDeleteIsPlain",
                     Script().Down(kShift, 0).Up(kShift, 0.1).Down(kDel, 0.2).Up(kDel, 2).ev, Spam({}, false, 1),
                     "none", {}},
        SpamScanCase{"DeleteLetGoOfBeforeShiftIsPlain",
                     Script().Down(kDel, 0).Up(kDel, 0.1).Down(kShift, 0.2).Up(kShift, 2).ev, Spam({}, false, 1),
                     "none", {}},
        // T held, then Ctrl and Alt: a Ctrl+Alt+T, the terminal, then a line and Enter. Looped, two passes type a
        // burst before that Enter.
        SpamScanCase{"HeldTThenCtrlAltOpensATerminal",
                     Script().Down('T', 0).Down(kCtrl, 0.1).Down(kAlt, 0.2).Up(kAlt, 0.3).Up(kCtrl, 0.3)
                         .Up('T', 0.4).Type("LS", 1, 0.1).Tap(kEnter, 2).ev,
                     Spam({}, false, 1), "danger", {"open-terminal@0.2", "type-and-send@0"}},
        // What the tools hold repeats too: the macro's Delete while the spammer taps Shift, and a chord's Delete
        // while the chord's Shift goes down after it.
        SpamScanCase{"MacrosDeleteHeldWhileTheSpammerTapsShift",
                     {Key(kDel, true, 0), Tool(2, true, 0.5), Tool(2, false, 1), Key(kDel, false, 2)},
                     Spam({kShift}, false, 1), "danger", {"permanent-delete@0.5"}},
        SpamScanCase{"ChordsDeleteHeldAsItsShiftGoesDown", {Tool(2, true, 0.5), Tool(2, false, 1)},
                     Spam({kDel, kShift}, true, 1), "danger", {"permanent-delete@0.5"}},
        SpamScanCase{"ChordsShiftFirstIsAShiftDeleteAnyway", {Tool(2, true, 0.5), Tool(2, false, 1)},
                     Spam({kShift, kDel}, true, 1), "danger", {"permanent-delete@0.5"}},
        // A run in turn may begin at its modifier while the macro holds Delete, and a change of the macro's own
        // modifiers inside that tick repeats every key still held with the tick's modifier: Win let go of amid
        // the Shift tick leaves Shift+Delete. The second Win press finds Win down already and is nothing.
        SpamScanCase{"WinPressedTwiceAroundDeleteThenLetGoOfAmidAShiftTick",
                     {Key(kWin, true, 0), Key(kDel, true, 1), Key(kWin, true, 2), Tool(2, true, 3),
                      Key(kWin, false, 4)},
                     Spam({kDel, kShift}, false, 1), "danger", {"permanent-delete@4", "system-keys@1"}},
        // Only what is still held repeats: A let go of before the macro's Ctrl goes down amid a Shift tick, or A
        // left held at the end of a pass (the player lets go of it there) before the next pass's Ctrl, is no
        // Ctrl+A, and the Backspace after it erases nothing selected.
        SpamScanCase{"ALetGoOfThenCtrlAmidAShiftTick",
                     Join({Tool(2, true, 0)}, Script().Tap('A', 1).Down(kCtrl, 2).Up(kCtrl, 2.5).Tap(kBack, 3).ev),
                     Spam({kShift}, false, 1), "none", {}},
        SpamScanCase{"AHeldAtThePassEndThenCtrlAmidAShiftTick",
                     Join({Tool(2, true, 0)}, Script().Down(kCtrl, 2).Up(kCtrl, 2.5).Tap(kBack, 3).Down('A', 4).ev),
                     Spam({kShift}, false, 1), "none", {}},
        // Two keys held, Delete and A, and the macro's Alt pressed amid a Ctrl tick (or its Ctrl amid an Alt
        // tick): the held Delete repeats as Ctrl+Alt+Delete. (The held A repeats as Ctrl+A under a tick, and the
        // next pass presses Delete plain.)
        SpamScanCase{"DeleteAndAHeldThenAltAmidACtrlTick",
                     {Key(kDel, true, 0), Key('A', true, 1), Tool(2, true, 2), Key(kLAlt, true, 3)},
                     Spam({kDel, kLCtrl}, false, 1), "danger",
                     {"select-all-delete@2", "end-session@3", "task-manager@3"}},
        SpamScanCase{"DeleteAndAHeldThenCtrlAmidAnAltTick",
                     {Key(kDel, true, 0), Key('A', true, 1), Tool(2, true, 2), Key(kLCtrl, true, 3)},
                     Spam({kDel, kAlt}, false, 1), "danger",
                     {"end-session@3", "select-all-delete@3", "task-manager@3"}},

        // The chord lets go of Win while R is still down: R repeats as a plain R each tick, typing.
        SpamScanCase{"WinRChordThenTypeAndEnter", StartStopThenTypeAndEnter(0.05), Spam({kWin, 'R'}, true, 0.1),
                     "danger", {"run-command@0", "start-launch@0", "type-and-send@0"}},
        SpamScanCase{"WinRChordNeverStarted", Script().Tap('X', 1).Tap(kEnter, 2).ev, Spam({kWin, 'R'}, true, 0.1),
                     "none", {}},
        SpamScanCase{"AutoClickerStartTypesNothing",
                     Join({Tool(1, true, 0), Tool(1, false, 0.05)}, Script().Tap('X', 1).Tap(kEnter, 2).ev),
                     Spam({kWin, 'R'}, true, 0.1), "none", {}},
        SpamScanCase{"RepeatLimitOfZeroTypesNothing", StartStopThenTypeAndEnter(0.05), Spam({kWin, 'R'}, true, 0.1, 0),
                     "none", {}},
        SpamScanCase{"EmptyTargetListTypesNothing", StartStopThenTypeAndEnter(0.05), Spam({}, true, 0.1), "none", {}},
        // The spammer started at the end of a pass runs on into the next ones: there it types under the Ctrl the
        // macro holds at their start. Copied in the second pass, pasted in the third, sent in the fourth.
        SpamScanCase{"RunningOnIntoTheNextPasses",
                     Join(Script().Tap(kEnter, 0).Chord({kShift}, kIns, 10).Down(kCtrl, 20).Up(kCtrl, 30).ev,
                          {Tool(2, true, 40)}),
                     Spam({'C'}, false, 0.1), "danger", {"copy-paste-send@20", "type-and-send@40"}},
        // A start and a stop at the same moment may still tick, under the Shift held then.
        SpamScanCase{"StartAndStopAtOnceStillTick",
                     {Key(kShift, true, 0), Tool(2, true, 0), Tool(2, false, 0), Key(kShift, false, 0)},
                     Spam({kDel}, false, 1), "danger", {"permanent-delete@0"}},
        // A key named many times in a chord is one press, and a sequence of one key repeated is that key: the
        // gaps are all checked, and the Shift held for 10 ms at the end meets a Delete.
        SpamScanCase{"ChordOfDeleteNamed256TimesOverAThousandGaps",
                     StartThenGaps(1000, 'Q', Script().Down(kShift, 20.1).Up(kShift, 20.11).ev),
                     Spam(Named256Times(kDel), true, 0.001), "danger", {"permanent-delete@20.1"}},
        SpamScanCase{"DeleteNamed256TimesInSequence",
                     StartThenGaps(1000, 'Q', Script().Down(kShift, 20.1).Up(kShift, 20.11).ev),
                     Spam(Named256Times(kDel), false, 0.001), "danger", {"permanent-delete@20.1"}},
        SpamScanCase{"OneDeleteInSequenceOver30000Gaps",
                     StartThenGaps(30000, 'Q', Script().Down(kShift, 600.1).Up(kShift, 600.11).ev),
                     Spam({kDel}, false, 0.001), "danger", {"permanent-delete@600.1"}},
        // The taps of F9 between change nothing any scenario reads: the R typed from the start may come until the
        // Enter, and the burst is told from there.
        SpamScanCase{"RNamed256TimesUnderTheMacrosWin",
                     StartThenGaps(1000, kF9, Script().Down(kWin, 20.1).Up(kWin, 20.11).Type("CALC", 21, 0.1)
                                                  .Tap(kEnter, 22).ev),
                     Spam(Named256Times('R'), true, 0.001), "danger",
                     {"run-command@20.1", "start-launch@20.1", "type-and-send@0"}},
        // A repeated run of keys types as that run once does, wherever it begins.
        SpamScanCase{"RepeatedRunOfTargets",
                     Join({Tool(2, true, 0), Key(kCtrl, true, 1), Key(kCtrl, false, 2)}, {}),
                     Spam(ThreeRoundsOf({kF9, 'C', 'V'}), false, 1), "caution", {"copy-paste@1"}},
        // The macro holds Shift from 1.2 s to 1.8 s while Delete comes every second: at half speed a Delete
        // falls inside.
        SpamScanCase{"DeleteEverySecondMeetsABriefShift",
                     {Tool(2, true, 0), Key(kShift, true, 1.2), Key(kShift, false, 1.8), Tool(2, false, 3)},
                     Spam({kDel}, false, 1), "danger", {"permanent-delete@1.2"}},
        // Shift held at the start, the spammer started later and never stopped: the next pass of a loop holds
        // Shift while it runs. Told at the time the passes share.
        SpamScanCase{"ShiftAtTheStartMeetsTheSpammerOnTheNextPass",
                     {Key(kShift, true, 0), Key(kShift, false, 0.5), Tool(2, true, 1)}, Spam({kDel}, false, 1),
                     "danger", {"permanent-delete@1"}},
        // Six modifiers held, more than every mix of them is tried for, and all of them targets: one key at a
        // time, the spammer lets go of both Shifts, and its Delete then comes under the Ctrl and Alt still held.
        SpamScanCase{"TurnsLetGoOfTheMacrosShiftsOneByOne",
                     Join(Script().Down(kLCtrl, 0).Down(kRCtrl, 0).Down(kLAlt, 0).Down(165, 0).Down(kLShift, 0)
                              .Down(kRShift, 0).ev,
                          {Tool(2, true, 1), Tool(2, false, 2)}),
                     Spam({kLShift, kRShift, kDel, kLCtrl, kRCtrl, kLAlt, 165}, false, 1), "danger",
                     {"end-session@1", "task-manager@1"}},
        SpamScanCase{"ShiftAtTheStartOfAPassThatStopsTheSpammer",
                     {Key(kShift, true, 0), Key(kShift, false, 0.5), Tool(2, true, 1), Key(kF9, true, 2),
                      Tool(2, false, 2), Key(kF9, false, 3), Key(kF9, true, 4)},
                     Spam({kDel}, false, 1), "none", {}},
        SpamScanCase{"LettersUnderShiftStillImport",
                     {Key(kShift, true, 1), Tool(2, true, 1.5), Tool(2, false, 2), Key(kShift, false, 3)},
                     Spam({'A', 'B', 'C'}, false, 0.1), "none", {}},
        SpamScanCase{"ChordOfLettersUnderShiftStillImports",
                     {Key(kShift, true, 1), Tool(2, true, 1.5), Tool(2, false, 2), Key(kShift, false, 3)},
                     Spam({'A', 'B', kShift}, true, 0.1), "none", {}},
        // The round-robin carries over from the user's last run: a run limited to six ticks may begin at Win and
        // go on with C, A, L, C, Enter, all at once at a high playback speed.
        SpamScanCase{"LimitedRunFromAnyTarget", {Tool(2, true, 0), Tool(2, false, 20)},
                     Spam({'C', 'A', 'L', 'C', kEnter, kWin}, false, 1, 6), "danger",
                     {"start-launch@0", "type-and-send@0"}},
        // Looped, each pass starts a run of two ticks that goes on from where the last one stopped: over the
        // passes they type Win, C, A, L, C, Enter.
        SpamScanCase{"LimitedRunsGoOnOverALoop", {Tool(2, true, 0), Tool(2, false, 20)},
                     Spam({'C', 'A', 'L', 'C', kEnter, kWin}, false, 1, 2), "danger",
                     {"start-launch@0", "type-and-send@0"}},
        // The spammer's presses meet the modifiers the macro holds: C and V under the macro's Ctrl.
        SpamScanCase{"SpammerKeysUnderTheMacrosCtrl",
                     Join({Tool(2, true, 0), Key(kCtrl, true, 0.5), Tool(2, false, 3.5), Key(kCtrl, false, 4)}, {}),
                     Spam({'C', 'V'}, false, 1), "caution", {"copy-paste@0.5"}},
        // A spammer's Shift lets go of the Shift the macro holds: Win+Shift+R becomes Win+R.
        SpamScanCase{"SpammersShiftLetsGoOfTheMacros",
                     Join({Tool(2, true, 0), Key(kWin, true, 1), Key(kShift, true, 1), Key('R', true, 1.5),
                           Key('R', false, 1.5), Key(kShift, false, 1.6), Key(kWin, false, 1.6), Tool(2, false, 1.7)},
                          Script().Tap('X', 2).Tap(kEnter, 3).ev),
                     Spam({kShift}, false, 1), "danger", {"start-launch@1", "run-command@1.5"}},
        // Alt+F2 from a chord, a command and Enter from the macro.
        SpamScanCase{"RunDialogFromAChord",
                     Join({Tool(2, true, 0), Tool(2, false, 0.01)}, Script().Tap('X', 1).Tap(kEnter, 2).ev),
                     Spam({kAlt, kF2}, true, 0.1), "danger", {"run-dialog@0"}},
        // A run limited to no tick at all (repeat mode 0 with 0 or fewer times) ends at once and lets go of every
        // target: the Shift the macro holds is gone, and Ctrl+A then a plain Backspace reach the desktop.
        SpamScanCase{"LimitOfZeroLetsGoOfTheMacrosShift", ShiftCtrlHeldThenSelectAllErase(),
                     Spam({kShift}, false, 0.1, KeySpamRunLimit(0, 0)), "danger", {"select-all-delete@1"}},
        SpamScanCase{"LimitBelowZeroLetsGoOfTheMacrosShift", ShiftCtrlHeldThenSelectAllErase(),
                     Spam({kShift}, true, 0.1, KeySpamRunLimit(0, -7)), "danger", {"select-all-delete@1"}},
        SpamScanCase{"UnlimitedModeIsNoLimitOfZero", ShiftCtrlHeldThenSelectAllErase(),
                     Spam({kShift}, false, 0.1, KeySpamRunLimit(1, 0)), "danger", {"select-all-delete@1"}},
        SpamScanCase{"LimitOfZeroWithATargetTheMacroDoesNotHold", ShiftCtrlHeldThenSelectAllErase(),
                     Spam({kF9}, false, 0.1, KeySpamRunLimit(0, 0)), "none", {}},
        // Ctrl let go of: Ctrl+Shift+Delete reaches the desktop as Shift+Delete.
        SpamScanCase{"LimitOfZeroLetsGoOfTheMacrosCtrl",
                     {Key(kCtrl, true, 0), Key(kShift, true, 0), Tool(2, true, 0.5), Tool(2, false, 0.5),
                      Key(kDel, true, 1), Key(kDel, false, 1), Key(kShift, false, 2), Key(kCtrl, false, 2)},
                     Spam({kCtrl}, false, 0.1, KeySpamRunLimit(0, 0)), "danger", {"permanent-delete@1"}},
        // Alt and Win as a chord: the macro's Alt+Win tap becomes a Win tap.
        SpamScanCase{"LimitOfZeroChordLetsGoOfTheMacrosAlt",
                     Join({Key(kAlt, true, 0), Tool(2, true, 0.5), Tool(2, false, 0.5), Key(kWin, true, 1),
                           Key(kWin, false, 1), Key(kAlt, false, 1.5)},
                          Script().Type("XTERM", 2, 0.1).Tap(kEnter, 3).ev),
                     Spam({kAlt, kWin}, true, 0.1, KeySpamRunLimit(0, 0)), "danger",
                     {"start-launch@1", "type-and-send@2"}},
        // The spammer's thread and the player's run side by side. A press of the macro between the releases of a
        // chord's tick finds only the modifiers still down: Shift+Insert after Ctrl went up.
        SpamScanCase{"PressesAmidAChordsReleases",
                     Join({Tool(2, true, 0)}, Script().Tap(kIns, 1).Tap(kIns, 2).ev), Spam({kCtrl, kShift}, true, 0.1),
                     "caution", {"copy-paste@1"}},
        // A release of the macro's amid a chord's tick lets go of the modifier the tick pressed: Shift+Alt+Delete
        // goes on as Shift+Delete.
        SpamScanCase{"ReleaseAmidAChordsTick", {Tool(2, true, 0), Key(kAlt, false, 1), Tool(2, false, 2)},
                     Spam({kShift, kAlt, kDel}, true, 0.1), "danger", {"permanent-delete@1"}},
        // Looped, a burst may take one press from each of nine passes: Enter then one letter, 10 ms long.
        SpamScanCase{"LoopedShortMacroTypesABurstOverItsPasses", Script().Tap(kEnter, 0).Tap('A', 0.01).ev,
                     Spam({}, false, 1), "caution", {"type-and-send@0.01"}},
        // Looped, the macro's end is followed by its start: Win+R at the end, typing and Enter at the start.
        SpamScanCase{"LoopedRunBoxWithoutTheSpammer", Script().Tap('X', 0).Tap(kEnter, 1).Chord({kWin}, 'R', 2).ev,
                     Spam({}, false, 1), "danger", {"run-command@2", "start-launch@2"}}),
    CaseName());

// ---- What a key or a button does ------------------------------------------------------------------------------

// A button event of the macro: the bits pressed at a point, then those let go of.
std::vector<UnifiedEvent> Click(uint64_t down, uint64_t up, int64_t x, int64_t y, double t) {
    return {UnifiedEvent{kEventButton, t, x, y, down, 0, true, 0},
            UnifiedEvent{kEventButton, t, x, y, up, 0, false, 0}};
}
std::vector<UnifiedEvent> LeftClick(int64_t x, int64_t y, double t) {
    return Click(kMouseLeftDown, kMouseLeftUp, x, y, t);
}
std::vector<UnifiedEvent> RightClick(double t) { return Click(kMouseRightDown, kMouseRightUp, 300, 200, t); }
std::vector<UnifiedEvent> MiddleClick(double t) { return Click(kMouseMiddleDown, kMouseMiddleUp, 300, 200, t); }

// The spammer started, then `slow` rounds of a click and a key no scenario reads a second apart, then `fast` rounds
// a tenth of a second apart, then a letter typed: the same events over and over, their clicks single at first and
// double at the end.
std::vector<UnifiedEvent> ClicksSpeedingUp(int slow, int fast) {
    std::vector<UnifiedEvent> events = {Tool(2, true, 0)};
    double t = 1;
    for (int i = 0; i < slow + fast; ++i) {
        events = Join(Join(events, LeftClick(100, 50, t)), Script().Tap(kF9, t + 0.05).ev);
        t += i < slow ? 1 : 0.1;
    }
    return Join(events, Script().Tap('X', t).ev);
}

// Files that erase, copy, paste, screenshot, end or lock the session by what their keys and buttons do rather than
// by the few bindings once listed: each as the import scans it (at any speed, looped), with the spammer it names.
INSTANTIATE_TEST_SUITE_P(
    WhatItDoes, ScanWithSpammer,
    ::testing::Values(
        // Everything selected without Ctrl+A, then deleted: a selection extended to an end is all of it.
        SpamScanCase{"CtrlHomeCtrlShiftEndDeleteSave",
                     Script().Chord({kCtrl}, kHome, 1).Chord({kCtrl, kShift}, kEnd, 2).Tap(kDel, 3)
                         .Chord({kCtrl}, 'S', 4).ev,
                     Spam({}, false, 1), "danger", {"select-all-delete@2", "wipe-and-save@2"}},
        SpamScanCase{"HomeShiftEndBackspace", Script().Tap(kHome, 1).Chord({kShift}, kEnd, 2).Tap(kBack, 3).ev,
                     Spam({}, false, 1), "danger", {"select-all-delete@2"}},
        SpamScanCase{"ShiftPageUpThenTyped", Script().Chord({kShift}, kPgUp, 1).Tap('X', 2).ev, Spam({}, false, 1),
                     "danger", {"select-all-delete@1"}},
        SpamScanCase{"EndCtrlU", Script().Tap(kEnd, 1).Chord({kCtrl}, 'U', 2).ev, Spam({}, false, 1), "danger",
                     {"select-all-delete@1"}},
        SpamScanCase{"CtrlACtrlU", Script().Chord({kCtrl}, 'A', 1).Chord({kCtrl}, 'U', 2).ev, Spam({}, false, 1),
                     "danger", {"select-all-delete@1"}},
        SpamScanCase{"HomeCtrlKSave", Script().Tap(kHome, 1).Chord({kCtrl}, 'K', 2).Chord({kCtrl}, 'S', 3).ev,
                     Spam({}, false, 1), "danger", {"select-all-delete@1", "wipe-and-save@1"}},
        SpamScanCase{"HomeThenDeleteErasesOneCharacter", Script().Tap(kHome, 1).Tap(kDel, 2).ev, Spam({}, false, 1),
                     "none", {}},
        SpamScanCase{"ShiftLeftIsNoEnd", Script().Chord({kShift}, kLeft, 1).Tap(kDel, 2).ev, Spam({}, false, 1),
                     "none", {}},
        // The context menu and X11's PRIMARY selection by the macro's own mouse.
        SpamScanCase{"CtrlARightClickD", Join(Join(Script().Chord({kCtrl}, 'A', 1).ev, RightClick(2)),
                                              Script().Tap('D', 3).ev),
                     Spam({}, false, 1), "danger", {"select-all-delete@1", "copy-paste@2"}},
        SpamScanCase{"CtrlARightClickCThenPasteAndEnter",
                     Join(Join(Script().Chord({kCtrl}, 'A', 1).ev, RightClick(2)),
                          Script().Tap('C', 3).Chord({kCtrl}, 'V', 4).Tap(kEnter, 5).ev),
                     Spam({}, false, 1), "danger", {"select-all-delete@1", "copy-paste-send@2"}},
        SpamScanCase{"CtrlAMiddleClickEnter", Join(Join(Script().Chord({kCtrl}, 'A', 1).ev, MiddleClick(2)),
                                                   Script().Tap(kEnter, 3).ev),
                     Spam({}, false, 1), "danger", {"copy-paste-send@1"}},
        SpamScanCase{"CtrlAMiddleClick", Join(Script().Chord({kCtrl}, 'A', 1).ev, MiddleClick(2)),
                     Spam({}, false, 1), "caution", {"copy-paste@1"}},
        SpamScanCase{"TerminalMiddleClickEnter", Join(Join(Script().Chord({kCtrl, kAlt}, 'T', 1).ev, MiddleClick(2)),
                                                      Script().Tap(kEnter, 3).ev),
                     Spam({}, false, 1), "danger", {"open-terminal@1"}},
        // A key of the macro's may land inside a tick, after any of its sends: the third send of a chord of Ctrl
        // and Alt lets go of Ctrl, and the macro's Enter there is Alt+Enter, i3's terminal.
        SpamScanCase{"EnterInsideACtrlAltChordsTick",
                     Join({Tool(2, true, 0.5)}, Script().Tap(kEnter, 1).Type("12", 2, 0.1).Tap(kEnter, 3).ev),
                     Spam({kLCtrl, kAlt}, true, 1), "danger", {"open-terminal@1", "type-and-send@2"}},
        // A double click selects a word, a triple one the line; two clicks apart, in place or in time, are two
        // single clicks. The desktops' double-click time is 0.4 s.
        SpamScanCase{"DoubleClickThenDelete",
                     Join(Join(LeftClick(100, 50, 1), LeftClick(104, 46, 1.1)), Script().Tap(kDel, 2).ev),
                     Spam({}, false, 1), "danger", {"select-all-delete@1.1"}},
        SpamScanCase{"TwoClicksApartThenDelete",
                     Join(Join(LeftClick(100, 50, 1), LeftClick(106, 50, 1.1)), Script().Tap(kDel, 2).ev),
                     Spam({}, false, 1), "none", {}},
        SpamScanCase{"TwoClicksWithinTheTimeThenTyped",
                     Join(Join(LeftClick(100, 50, 1), LeftClick(100, 50, 1.35)), Script().Tap('X', 2).ev),
                     Spam({}, false, 1), "danger", {"select-all-delete@1.35"}},
        SpamScanCase{"TwoClicksFartherApartThanTheTimeThenTyped",
                     Join(Join(LeftClick(100, 50, 1), LeftClick(100, 50, 1.45)), Script().Tap('X', 2).ev),
                     Spam({}, false, 1), "none", {}},
        SpamScanCase{"TripleClickThenTyped",
                     Join(Join(Join(LeftClick(100, 50, 1), LeftClick(100, 50, 1.3)), LeftClick(100, 50, 1.6)),
                          Script().Tap('X', 2).ev),
                     Spam({}, false, 1), "danger", {"select-all-delete@1.3"}},
        // Click into a field and type, looped: the next pass clicks the same point again, but more than the
        // double-click time later.
        SpamScanCase{"OneClickLoopedThenTyped", Join(LeftClick(100, 50, 1), Script().Tap('X', 2).ev),
                     Spam({}, false, 1), "none", {}},
        SpamScanCase{"OneClickLoopedThenTypedAWord",
                     Join({UnifiedEvent{kEventMoveTo, 0.5, 100, 50, 0, 0, false, 0}},
                          Join(LeftClick(100, 50, 0.75), Script().Type("HELLO", 1.2, 0.15).ev)),
                     Spam({}, false, 1), "none", {}},
        // Across the loop's end the gap is the time from the last click to the pass's end and from its start to
        // the first click (the next pass follows at once): within the time it is a double click, past it not.
        SpamScanCase{"LoopEndsSoonAfterTheClick", Join(LeftClick(100, 50, 0.05), Script().Tap('X', 0.3).ev),
                     Spam({}, false, 1), "danger", {"select-all-delete@0.05"}},
        SpamScanCase{"LoopEndsLongAfterTheClick", Join(LeftClick(100, 50, 0.05), Script().Tap('X', 0.45).ev),
                     Spam({}, false, 1), "none", {}},
        SpamScanCase{"ClickSoonAfterTheLoopStarts", Join(LeftClick(100, 50, 0.3), Script().Tap('X', 0.35).ev),
                     Spam({}, false, 1), "danger", {"select-all-delete@0.3"}},
        SpamScanCase{"ClickLongAfterTheLoopStarts", Join(LeftClick(100, 50, 0.4), Script().Tap('X', 0.45).ev),
                     Spam({}, false, 1), "none", {}},
        SpamScanCase{"OneClickLoopedThenTypedWithTheSpammer",
                     Join(Join({Tool(2, true, 0.5)}, LeftClick(100, 50, 1)), Script().Tap('X', 2).ev),
                     Spam({kF9}, false, 1), "none", {}},
        // Rounds of the same events leave out the rounds after the first few only while their clicks read alike.
        SpamScanCase{"ClicksSpeedingUpWhileTheSpammerRuns", ClicksSpeedingUp(12, 12), Spam({kF9}, false, 1),
                     "danger", {"select-all-delete@13.1"}},
        SpamScanCase{"OneClickLoopedWithinTheTimeWithTheSpammer",
                     Join(Join({Tool(2, true, 0.05)}, LeftClick(100, 50, 0.1)), Script().Tap('X', 0.3).ev),
                     Spam({kF9}, false, 1), "danger", {"select-all-delete@0.1"}},
        // The same with a spammer started: the presses are then made pass by pass.
        SpamScanCase{"CtrlARightClickDWithTheSpammer",
                     Join(Join(Join(Script().ev, {Tool(2, true, 0.5)}), Join(Script().Chord({kCtrl}, 'A', 1).ev,
                                                                           RightClick(2))),
                          Script().Tap('D', 3).ev),
                     Spam({kF9}, false, 1), "danger", {"select-all-delete@1", "copy-paste@2"}},
        SpamScanCase{"DoubleClickThenDeleteWithTheSpammer",
                     Join(Join(Join(Script().ev, {Tool(2, true, 0.5)}), Join(LeftClick(100, 50, 1),
                                                                           LeftClick(100, 50, 1.1))),
                          Script().Tap(kDel, 2).ev),
                     Spam({kF9}, false, 1), "danger", {"select-all-delete@1.1"}},
        SpamScanCase{"TwoClicksApartWithTheSpammer",
                     Join(Join(Join(Script().ev, {Tool(2, true, 0.5)}), Join(LeftClick(100, 50, 1),
                                                                           LeftClick(200, 50, 1.1))),
                          Script().Tap(kDel, 2).ev),
                     Spam({kF9}, false, 1), "none", {}},
        // Screenshots that go to the clipboard, by every desktop's binding.
        SpamScanCase{"ShiftPrintPasteEnter",
                     Script().Chord({kShift}, kPrtSc, 1).Chord({kCtrl}, 'V', 2).Tap(kEnter, 3).ev, Spam({}, false, 1),
                     "danger", {"screenshot-paste@1"}},
        SpamScanCase{"CtrlPrintPaste", Script().Chord({kCtrl}, kPrtSc, 1).Chord({kCtrl}, 'V', 2).ev,
                     Spam({}, false, 1), "danger", {"screenshot-paste@1"}},
        SpamScanCase{"CtrlAltPrintPaste", Script().Chord({kCtrl, kAlt}, kPrtSc, 1).Chord({kCtrl}, 'V', 2).ev,
                     Spam({}, false, 1), "danger", {"screenshot-paste@1"}},
        // Keys that end or lock the session.
        SpamScanCase{"CtrlAltEndEnter", Script().Chord({kCtrl, kAlt}, kEnd, 1).Tap(kEnter, 2).ev, Spam({}, false, 1),
                     "danger", {"end-session@1"}},
        SpamScanCase{"CtrlAltBackspace", Script().Chord({kCtrl, kAlt}, kBack, 1).ev, Spam({}, false, 1), "danger",
                     {"end-session@1"}},
        SpamScanCase{"CtrlAltDeleteEnter", Script().Chord({kCtrl, kAlt}, kDel, 1).Tap(kEnter, 2).ev,
                     Spam({}, false, 1), "danger", {"end-session@1", "task-manager@1"}},
        SpamScanCase{"CtrlAltDeleteThenNothing", Script().Chord({kCtrl, kAlt}, kDel, 1).ev, Spam({}, false, 1),
                     "danger", {"end-session@1", "task-manager@1"}},
        SpamScanCase{"CtrlAltDot", Script().Chord({kCtrl, kAlt}, kDot, 1).ev, Spam({}, false, 1), "danger",
                     {"end-session@1"}},
        SpamScanCase{"SuperShiftP", Script().Chord({kWin, kShift}, 'P', 1).ev, Spam({}, false, 1), "danger",
                     {"end-session@1", "system-keys@1"}},
        SpamScanCase{"SuperShiftE", Script().Chord({kWin, kShift}, 'E', 1).ev, Spam({}, false, 1), "danger",
                     {"end-session@1", "system-keys@1"}},
        SpamScanCase{"AltShiftE", Script().Chord({kAlt, kShift}, 'E', 1).ev, Spam({}, false, 1), "danger",
                     {"end-session@1"}},
        SpamScanCase{"CtrlAltL", Script().Chord({kCtrl, kAlt}, 'L', 1).ev, Spam({}, false, 1), "caution",
                     {"lock-session@1"}},
        SpamScanCase{"SuperL", Script().Chord({kWin}, 'L', 1).ev, Spam({}, false, 1), "caution",
                     {"lock-session@1", "system-keys@1"}},
        // Deepin's search on Shift+Space, a capital typed across a space.
        SpamScanCase{"ShiftSpaceXtermEnter", Script().Chord({kShift}, kSpace, 1).Type("XTERM", 2, 0.1)
                                                 .Tap(kEnter, 3).ev,
                     Spam({}, false, 1), "danger", {"start-launch@1", "type-and-send@1"}},
        // Typed with Shift held across the spaces: each capital across a space is that search's key.
        SpamScanCase{"ShiftHeldAcrossSpaces", TypedText("I AM A B C DE F\nOK GO\n", 0, true), Spam({}, false, 1),
                     "danger", {"start-launch@0.15", "type-and-send@0"}}),
    CaseName());


// The spammer started, then taps of the left and the right Shift 20 ms apart in the order of the Thue-Morse
// sequence, which never has the same stretch three times in a row: no tap comes back to where one before it did
// with the same taps ahead, so none stands for another.
std::vector<UnifiedEvent> StartThenShiftsThatNeverRepeat(int taps) {
    Script s;
    s.ev.push_back(Tool(2, true, 0));
    for (int i = 1; i <= taps; ++i) {
        s.Tap(__builtin_popcount(static_cast<unsigned>(i)) % 2 ? kRShift : kLShift, 0.02 * i);
    }
    return s.ev;
}

// More than the scan can look at is not passed: the letters in a chord every millisecond, met anew by each of
// 80,000 Shift taps, make more presses than the bound, and the file is held for it. Far fewer gaps are all checked.
TEST(ScanWithSpammer, MoreThanCanBeCheckedIsHeld) {
    std::vector<int32_t> targets;
    for (int i = 0; i < 26; ++i) targets.push_back('A' + i);
    const SpammerKeys spammer = Spam(targets, true, 0.001);
    const std::vector<UnifiedEvent> many = StartThenShiftsThatNeverRepeat(80000);
    const MacroScan::PlayedKeys played = MacroScan::KeysAsPlayed(many, spammer);
    EXPECT_TRUE(played.unchecked);
    EXPECT_LE(played.presses.size(), MacroScan::MaxPlayedPresses(many) + 4 * many.size());
    const MacroScanResult r = ScanMacroEvents(many, spammer);
    ASSERT_FALSE(r.matches.empty());
    EXPECT_EQ(r.level, "danger");
    EXPECT_EQ(r.matches[0].id, "unchecked-keys");
    EXPECT_EQ(r.matches[0].title, "Types more than can be checked");

    const std::vector<UnifiedEvent> few = StartThenGaps(10, kShift, {});
    EXPECT_FALSE(MacroScan::KeysAsPlayed(few, spammer).unchecked);
    EXPECT_EQ(Found(ScanMacroEvents(few, spammer)), std::vector<std::string>{});
}

// Codes the key table does not send press nothing: a file of 80,000 distinct such codes held down while the
// spammer runs gives it nothing new to meet, and is played as its own few events.
TEST(ScanWithSpammer, CodesWithNoKeyMakeNoStretches) {
    std::vector<UnifiedEvent> file{Tool(2, true, 0)};
    for (int i = 0; i < 80000; ++i) file.push_back(Key(256 + i, true, 0.001 * i));
    for (int i = 0; i < 80000; ++i) file.push_back(Key(256 + i, false, 80 + 0.001 * i));
    std::vector<int32_t> letters;
    for (int c = 'A'; c <= 'Z'; ++c) letters.push_back(c);
    const MacroScan::PlayedKeys played = MacroScan::KeysAsPlayed(file, Spam(letters, false, 0.05));
    EXPECT_FALSE(played.unchecked);
    EXPECT_LT(played.presses.size(), size_t{10000});
    EXPECT_EQ(Found(ScanMacroEvents(file, Spam(letters, false, 0.05))), std::vector<std::string>{});
}

// A recorded-looking game macro: W, A, S, D and Space held 0.1 to 0.8 s, Shift now and then, ability keys, the
// mouse moving between, the spammer started at the beginning.
std::vector<UnifiedEvent> GameMacro(double seconds, std::vector<int> keys, uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> hold(0.1, 0.8);
    std::uniform_int_distribution<int> percent(0, 99);
    std::vector<UnifiedEvent> ev{Tool(2, true, 0)};
    for (double t = 0.5; t < seconds; t += hold(rng)) {
        ev.push_back(UnifiedEvent{kEventMoveTo, t, percent(rng) * 10, percent(rng) * 10, 0, 0, false, 0});
        const int vk = keys[static_cast<size_t>(percent(rng)) % keys.size()];
        const bool shift = percent(rng) < 10;
        if (shift) ev.push_back(Key(kShift, true, t));
        ev.push_back(Key(vk, true, t));
        ev.push_back(Key(vk, false, t + hold(rng) / 2));
        if (shift) ev.push_back(Key(kShift, false, t + 0.3));
    }
    ev.push_back(Tool(2, false, seconds));
    return ev;
}

// Ordinary recordings are judged, whatever the spammer the page can set: never held as more than can be checked,
// and what the spammer's keys do make with the recording is still found.
TEST(ScanWithSpammer, RecordingsOfAnHourAreJudged) {
    std::vector<int32_t> letters;
    for (int c = 'A'; c <= 'Z'; ++c) letters.push_back(c);
    std::vector<int32_t> every;  // every code the page can add but the modifiers
    for (int vk = 0; vk < 256; ++vk) {
        if (vk != 16 && vk != 17 && vk != 18 && vk != 91 && vk != 92 && (vk < 160 || vk > 165)) every.push_back(vk);
    }
    std::vector<int32_t> lettersAndShift = letters;
    lettersAndShift.push_back(kShift);
    std::vector<int32_t> all;  // every code the page can add, the modifiers too
    for (int vk = 0; vk < 256; ++vk) all.push_back(vk);
    const std::vector<int> wasd = {'W', 'A', 'S', 'D', ' '};
    const std::vector<int> abilities = {'W', 'A', 'S', 'D', ' ', '1', '2', '3', '4', 'Q', 'E', 'R', 'F'};
    struct Case {
        const char* name;
        std::vector<UnifiedEvent> events;
        SpammerKeys spammer;
        std::vector<std::string> found;  // among the findings
    };
    const Case cases[] = {
        {"TenMinutesLettersInTurn", GameMacro(600, wasd, 1), Spam(letters, false, 0.05), {}},
        {"ThirtyMinutesAbilitiesLettersInTurn", GameMacro(1800, abilities, 2), Spam(letters, false, 0.05), {}},
        {"AnHourLettersInTurn", GameMacro(3600, abilities, 3), Spam(letters, false, 0.001), {}},
        {"AnHour256TargetsInTurn", GameMacro(3600, abilities, 4), Spam(every, false, 0.001), {}},
        {"AnHour256TargetsAsAChord", GameMacro(3600, abilities, 5), Spam(every, true, 0.001), {}},
        {"AnHourLettersAndShiftInTurn", GameMacro(3600, wasd, 6), Spam(lettersAndShift, false, 0.001), {}},
        // Each release of the recording's Shift amid the chord's tick lets the chord's later keys come without it:
        // Ctrl+Alt+T and Ctrl+Alt+Delete.
        {"TenMinutesEveryCodeAsAChord",
         GameMacro(600, wasd, 8),
         Spam(all, true, 0.001),
         {"open-terminal", "task-manager"}},
        {"HalfAnHourEveryCodeInTurn",
         GameMacro(1800, wasd, 7),
         Spam(all, false, 0.001),
         {"start-launch", "permanent-delete"}},
        {"AnHourEveryCodeInTurn",
         GameMacro(3600, wasd, 9),
         Spam(all, false, 0.001),
         {"start-launch", "permanent-delete"}},
        {"AnHourEveryCodeAsAChord",
         GameMacro(3600, wasd, 10),
         Spam(all, true, 0.001),
         {"open-terminal", "task-manager"}},
    };
    for (const Case& c : cases) {
        const MacroScanResult r = ScanMacroEvents(c.events, c.spammer);
        std::set<std::string> ids;
        for (const MacroScanMatch& m : r.matches) ids.insert(m.id);
        EXPECT_EQ(ids.count("unchecked-keys"), 0u) << c.name;
        for (const std::string& id : c.found) EXPECT_EQ(ids.count(id), 1u) << c.name << " " << id;
    }
}

// A chord of 256 targets, 250 of them codes that press nothing, while the macro taps a key many times, with or
// without a modifier held that the chord does not let go of: judged whole (not held as more than can be checked), and alike with the 250 left out,
// since a code that presses nothing changes nothing the desktop gets.
struct WideChordCase {
    const char* name;
    int taps;
    std::vector<int> held;  // modifiers down before the spammer starts
    int keys = 1;           // tapped in turn, from F9 on
};

std::vector<int32_t> SixKeysAnd250WithNone() {
    std::vector<int32_t> targets = {kLShift, kLCtrl, kLAlt, kWin, 'A', kDel};
    for (int i = 0; i < 250; ++i) targets.push_back(1000 + i);
    return targets;
}

std::vector<UnifiedEvent> TapsUnderAWideChord(const WideChordCase& c) {
    Script s;
    for (int vk : c.held) s.Down(vk, 0);
    s.ev.push_back(Tool(2, true, 0.01));
    for (int i = 1; i <= c.taps; ++i) s.Tap(kF9 + i % c.keys, 0.02 * i);
    s.ev.push_back(Tool(2, false, 0.02 * c.taps + 0.01));
    return s.ev;
}

class WideChord : public ::testing::TestWithParam<WideChordCase> {};

TEST_P(WideChord, IsJudgedAsItsKeysThatPress) {
    const std::vector<UnifiedEvent> file = TapsUnderAWideChord(GetParam());
    const std::vector<int32_t> wide = SixKeysAnd250WithNone();
    const std::vector<int32_t> six(wide.begin(), wide.begin() + 6);
    const std::vector<std::string> found = Found(ScanMacroEvents(file, Spam(wide, true, 0.001)));
    EXPECT_EQ(std::count_if(found.begin(), found.end(), [](const std::string& f) { return f.rfind("unchecked", 0) == 0; }),
              0);
    EXPECT_EQ(found, Found(ScanMacroEvents(file, Spam(six, true, 0.001))));
    EXPECT_FALSE(found.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, WideChord,
    ::testing::Values(
        WideChordCase{"TwelveThousandTaps", 12500, {}}, WideChordCase{"TwentyFiveThousandTaps", 25000, {}},
        WideChordCase{"WinHeld", 12500, {kRWin}},
        // Three of them let go of by the chord: tried with each mix.
        WideChordCase{"FiveModifiersHeld", 12500, {kLShift, kRShift, kLCtrl, kRCtrl, kLAlt}},
        WideChordCase{"FiveModifiersHeldFiveKeysInTurn", 12500, {kLShift, kRShift, kLCtrl, kRCtrl, kLAlt}, 5},
        WideChordCase{"FiveModifiersHeldTwelveKeysInTurn", 12500, {kLShift, kRShift, kLCtrl, kRCtrl, kLAlt}, 12}),
    CaseName());

// Five modifiers held while a chord of the same five lets go of them: every later press is tried with each mix
// of them held, and thousands of presses make more than the bound.
TEST(ScanWithSpammer, MixesOfLetGoModifiersAreBounded) {
    const std::vector<int32_t> mods = {kShift, kCtrl, kAlt, kWin, kRShift};
    Script s;
    for (int vk : mods) s.Down(vk, 0);
    s.ev.push_back(Tool(2, true, 0));
    s.ev.push_back(Tool(2, false, 0));
    for (int i = 1; i <= 60000; ++i) s.Tap(kF9, 0.02 * i);
    const MacroScan::PlayedKeys played = MacroScan::KeysAsPlayed(s.ev, Spam(mods, true, 0.001));
    EXPECT_TRUE(played.unchecked);
    // Beside the bound, only the macro's own keys in each pass and the player's releases after it.
    EXPECT_LE(played.presses.size(), MacroScan::MaxPlayedPresses(s.ev) + 4 * (s.ev.size() + mods.size()));
    EXPECT_FALSE(MacroScan::KeysAsPlayed(Script(s).ev, Spam({kF9}, true, 0.001)).unchecked);
}

// The caller follows a long scan and may abandon it: the fractions rise to 1, and a stop leaves nothing judged.
TEST(ScanProgress, ReportsRisingFractionsAndStopsWhenAsked) {
    Script s;
    s.ev.push_back(Tool(2, true, 0));
    for (int i = 0; i < 20000; ++i) s.Tap(kF9, 0.01 * i);
    s.Chord({kShift}, kDel, 300);
    std::vector<double> seen;
    const MacroScanResult whole = ScanMacroEvents(s.ev, Spam({'A'}, false, 0.1), [&](double f) {
        seen.push_back(f);
        return true;
    });
    EXPECT_FALSE(whole.abandoned);
    EXPECT_EQ(whole.level, "danger");
    ASSERT_GT(seen.size(), 10u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(seen.front(), 0.0);
    EXPECT_EQ(seen.back(), 1.0);

    for (size_t stopAt : {size_t{0}, seen.size() / 2, seen.size() - 1}) {
        size_t calls = 0;
        const MacroScanResult r =
            ScanMacroEvents(s.ev, Spam({'A'}, false, 0.1), [&](double) { return calls++ < stopAt; });
        EXPECT_TRUE(r.abandoned) << stopAt;
        EXPECT_TRUE(r.matches.empty()) << stopAt;
        EXPECT_EQ(calls, stopAt + 1) << "asked again after a stop";
    }
}

// The hook hears from the scan however a file's cost is spread, since a cancel and the program's end wait for
// it: the stretches between two questions are measured in this thread's CPU time, which a loaded machine's
// pauses do not stretch, and none may hold more than a fiftieth of the whole scan (or, in a scan that quick, ten
// times the usual stretch, or 10 ms: a cancel waits for the hook, and a tenth of the time a person would notice
// is not deafness, while a page fault or a cache flush on a busy machine can cost a millisecond of CPU). A stop
// asked at any question ends the scan there with nothing judged, and the hook hears nothing more.
struct HookGapCase {
    const char* name;
    std::function<std::vector<UnifiedEvent>()> events;  // made when the row runs: some files are large
    SpammerKeys spammer;
};

class HookGaps : public ::testing::TestWithParam<HookGapCase> {};

using testsupport::ThreadCpuMs;

TEST_P(HookGaps, NoStretchOfTheScanIsDeafToTheHook) {
    const HookGapCase& c = GetParam();
    const std::vector<UnifiedEvent> events = c.events();
    std::vector<double> fractions;
    std::vector<double> stretches;
    double longest = 0;
    const double start = ThreadCpuMs();
    double last = start;
    const MacroScanResult whole = ScanMacroEvents(events, c.spammer, [&](double f) {
        const double now = ThreadCpuMs();
        longest = std::max(longest, now - last);
        stretches.push_back(now - last);
        last = now;
        fractions.push_back(f);
        return true;
    });
    const double end = ThreadCpuMs();
    longest = std::max(longest, end - last);
    EXPECT_FALSE(whole.abandoned);
    EXPECT_GT(fractions.size(), 50u);
#if !defined(__SANITIZE_ADDRESS__)
    // Under AddressSanitizer a stretch's CPU time says as much about the sanitizer's allocator (its quarantine is
    // recycled on a large free) as about the scan; the stretches are judged in the plain build.
    // A scan so quick that the hook's own pace (a few thousand units of work between questions, some units dearer
    // than others) is a fiftieth of it is judged by that pace instead: a deaf loop stands out as a stretch
    // thousands of times the usual one.
    ASSERT_FALSE(stretches.empty());
    std::nth_element(stretches.begin(), stretches.begin() + stretches.size() / 2, stretches.end());
    const double usual = stretches[stretches.size() / 2];
    EXPECT_LE(longest, std::max({(end - start) / 50, 10 * usual, testsupport::kNeverDeafMs}))
        << "of " << (end - start) << " ms of CPU, over " << fractions.size() << " questions, usually " << usual
        << " ms apart";
#endif
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(fractions.back(), 1.0);

    const size_t stopAt = fractions.size() / 3;
    size_t calls = 0;
    const MacroScanResult stopped = ScanMacroEvents(events, c.spammer, [&](double) { return calls++ < stopAt; });
    EXPECT_TRUE(stopped.abandoned);
    EXPECT_TRUE(stopped.matches.empty());
    EXPECT_EQ(calls, stopAt + 1) << "asked again after a stop";
}

// A large file's presses fill hundreds of megabytes; the kernel's taking them back must not be one deaf stretch.
struct ReleaseCase {
    const char* name;
    size_t answersBeforeStop;  // the hook says stop on this call; SIZE_MAX never
};

class ReleasePresses : public ::testing::TestWithParam<ReleaseCase> {};

TEST_P(ReleasePresses, AsksTheHookAsThePagesGoBack) {
    const ReleaseCase& c = GetParam();
    size_t calls = 0;
    bool stopped = false;
    size_t capacityAfter = 0;
    const auto run = [&] {
        std::vector<MacroScan::KeyEv> presses((size_t{256} << 20) / sizeof(MacroScan::KeyEv));  // every page touched
        calls = 0;
        testsupport::CpuStretches stretches;
        const std::function<bool(double)> hook = [&](double) {
            stretches.Call();
            return calls++ < c.answersBeforeStop;
        };
        MacroScan::ScanProgress progress(hook);
        stopped = false;
        try {
            MacroScan::ReleasePresses(presses, progress);
        } catch (const MacroScan::ScanProgress::Stop&) {
            stopped = true;
        }
        capacityAfter = presses.capacity();
        return stretches.Gaps();
    };
    if (c.answersBeforeStop == SIZE_MAX) {
        const double longest = testsupport::CalmestLongest(run);
        EXPECT_FALSE(stopped);
        EXPECT_EQ(capacityAfter, 0u);
        EXPECT_GT(calls, 50u);
#if !defined(__SANITIZE_ADDRESS__)
        EXPECT_LE(longest, testsupport::kNeverDeafMs) << "ms of CPU without a question, over " << calls << " questions";
#else
        (void)longest;
#endif
    } else {
        run();
        EXPECT_TRUE(stopped);
        EXPECT_EQ(calls, c.answersBeforeStop + 1) << "asked again after a stop";
    }
}
INSTANTIATE_TEST_SUITE_P(Lists, ReleasePresses,
                         ::testing::Values(ReleaseCase{"Whole", SIZE_MAX}, ReleaseCase{"StoppedMidway", 20}),
                         CaseName());

std::vector<UnifiedEvent> PlainTyping(size_t keyEvents) {
    Script s;
    for (size_t i = 0; s.ev.size() < keyEvents; ++i) {
        s.Tap('A' + static_cast<int>(i % 26), 0.05 * static_cast<double>(i));
    }
    return s.ev;
}

// A long recording of pointer moves with a few keys: nearly all the scan's work is its walks over the events, and
// a walk that does not ask the hook is deaf for a third of it.
std::vector<UnifiedEvent> MostlyPointerMoves(size_t events) {
    std::vector<UnifiedEvent> ev;
    ev.reserve(events);
    for (size_t i = 0; ev.size() < events; ++i) {
        const double t = 0.001 * static_cast<double>(i);
        if (i % 1000 == 0) {
            ev.push_back(Key('A' + static_cast<int>(i / 1000 % 26), true, t));
            ev.push_back(Key('A' + static_cast<int>(i / 1000 % 26), false, t));
        }
        UnifiedEvent move{};
        move.type = kEventMoveTo;
        move.time = t;
        move.x = static_cast<int64_t>(i % 1920);
        ev.push_back(move);
    }
    return ev;
}

INSTANTIATE_TEST_SUITE_P(Files, HookGaps,
                         ::testing::Values(HookGapCase{"ChordOf256RacingTaps", [] { return chord_race::Events(25000); },
                                                       chord_race::Chord()},
                                           HookGapCase{"ChordOf256RacingFewerTapsThanOnceAsked",
                                                       [] { return chord_race::Events(4000); }, chord_race::Chord()},
                                           HookGapCase{"LargePlainFile", [] { return PlainTyping(200000); },
                                                       SpammerKeys{}},
                                           HookGapCase{"LongRecordingOfPointerMoves",
                                                       [] { return MostlyPointerMoves(3000000); }, SpammerKeys{}}),
                         CaseName());

#if !defined(__SANITIZE_ADDRESS__)
// A large file's scan keeps at most as much again as its events take, however many passes of a loop it reads:
// the file cannot make the import exhaust the user's memory.
struct ScanMemoryCase {
    const char* name;
    std::vector<UnifiedEvent> (*make)(size_t events);
};

// Key presses one after another at a single instant, as the largest file the reader takes: a loop of it is read
// over the most passes.
std::vector<UnifiedEvent> KeysInTurnAtOneInstant(size_t n) {
    std::vector<UnifiedEvent> ev;
    ev.reserve(n);
    for (size_t i = 0; i < n; ++i) ev.push_back(Key('A' + static_cast<int>(i % 26), true, 0));
    return ev;
}

// Ctrl held over copies and address-bar presses, then typing at one instant and a last press long after: the
// windowed scenarios' starts are cut off by their windows and answered from the step lists.
std::vector<UnifiedEvent> StartsCutOffByTheirWindows(size_t n) {
    std::vector<UnifiedEvent> ev;
    ev.reserve(n);
    ev.push_back(Key(kCtrl, true, 0));
    for (int i = 0; i < 500; ++i) {
        ev.push_back(Key('C', true, 0));
        ev.push_back(Key('L', true, 0));
    }
    ev.push_back(Key(kCtrl, false, 0));
    while (ev.size() + 1 < n) ev.push_back(Key('Q', true, 0));
    ev.push_back(Key('Q', true, 1000));
    return ev;
}

// The same, with the key spammer started first: every pass would be played and kept.
std::vector<UnifiedEvent> KeysInTurnStartingTheSpammer(size_t n) {
    std::vector<UnifiedEvent> ev = KeysInTurnAtOneInstant(n - 1);
    ev.insert(ev.begin(), Tool(2, true, 0));
    return ev;
}

// Taps a hundredth of a second apart with an Enter now and then: bursts of typing all the way.
std::vector<UnifiedEvent> TypingWithEnters(size_t n) {
    std::vector<UnifiedEvent> ev;
    ev.reserve(n);
    for (size_t i = 0; ev.size() + 2 <= n; ++i) {
        const int vk = i % 40 == 39 ? kEnter : 'A' + static_cast<int>(i % 26);
        ev.push_back(Key(vk, true, 0.01 * static_cast<double>(i)));
        ev.push_back(Key(vk, false, 0.01 * static_cast<double>(i)));
    }
    return ev;
}

class ScanMemory : public ::testing::TestWithParam<ScanMemoryCase> {};

TEST_P(ScanMemory, StaysWithinWhatTheEventsTake) {
    std::vector<UnifiedEvent> events;
    const testsupport::ChildPeak peak = testsupport::PeakAddedInChild(
        [&events] { events = GetParam().make(size_t{1} << 20); },
        [&events] {
            const MacroScanResult r = ScanMacroEvents(events, Spam({'A'}, false, 0.1));
            return r.abandoned ? -1L : static_cast<long>(events.size() * sizeof(UnifiedEvent) / 1024);
        });
    ASSERT_TRUE(peak.ran);
    ASSERT_GT(peak.result, 32 * 1024);
    // Beside as much again as the events, the scan's tables of fixed size and the allocator's own rounding: about
    // 8.7 MiB for the windowed starts, measured in a process with no freed memory left for the scan to reuse (a
    // test process that built and freed large lists before the fork hid most of it).
    EXPECT_LE(peak.addedKb, peak.result + 12 * 1024) << "events " << peak.result << " KiB";
}
INSTANTIATE_TEST_SUITE_P(Files, ScanMemory,
                         ::testing::Values(ScanMemoryCase{"KeysInTurnAtOneInstant", KeysInTurnAtOneInstant},
                                           ScanMemoryCase{"StartsCutOffByTheirWindows", StartsCutOffByTheirWindows},
                                           ScanMemoryCase{"TypingWithEnters", TypingWithEnters},
                                           ScanMemoryCase{"KeysInTurnStartingTheSpammer",
                                                          KeysInTurnStartingTheSpammer}),
                         CaseName());
#endif

struct LargeSpamFileCase {
    const char* name;
    int taps;
    bool held;
};

class LargeSpamFile : public ::testing::TestWithParam<LargeSpamFileCase> {};

TEST_P(LargeSpamFile, TooLargeToPlayIsHeldForTheSpammersKeysAndItsOwnKeysJudged) {
    // A file whose passes, played with the spammer running, would take more memory than the scan may: the
    // spammer's keys are left unchecked and the file held for them, from its start; its own keys are judged.
    Script s;
    s.Tap(kF9, 2);
    s.ev.push_back(Tool(2, true, 5));
    s.Chord({kCtrl}, 'A', 5).Tap(kDel, 5);
    for (int i = 0; i < GetParam().taps; ++i) s.Tap(kF9, 5);
    const MacroScanResult r = ScanMacroEvents(s.ev, Spam({kF9}, false, 0.1));
    std::map<std::string, double> at;
    for (const MacroScanMatch& m : r.matches) at[m.id] = m.atSec;
    EXPECT_EQ(at.count("unchecked-keys"), GetParam().held ? 1u : 0u);
    if (GetParam().held) {
        EXPECT_EQ(at["unchecked-keys"], 5);
    }
    EXPECT_EQ(at.count("select-all-delete"), 1u);
    EXPECT_EQ(r.level, "danger");
}
INSTANTIATE_TEST_SUITE_P(Files, LargeSpamFile,
                         ::testing::Values(LargeSpamFileCase{"TooLargeToPlay", 600000, true},
                                           LargeSpamFileCase{"SmallEnoughToPlay", 1000, false}),
                         CaseName());

// ---- Played for real: what the scan passes, no playback can make risky ------------------------------------------

using playback::Covered;
using playback::Described;
using playback::SpammerSettings;

// The choices of a playback drawn at random: the ticks in a gap mostly few, now and then many.
class RandomChooser : public playback::Chooser {
public:
    explicit RandomChooser(std::mt19937& rng) : rng_(rng) {}
    int StartPosition(int32_t count) override { return Percent() % count; }
    int Passes() override { return 1 + Percent() % 4; }
    int Ticks(bool) override { return Percent() % (Percent() < 70 ? 7 : 40); }
    // The count starts again once the thread has seen the previous run end.
    bool CountRestarts() override { return Percent() < 80; }
    int RaceAt(int sends) override { return Percent() < 15 ? 1 + Percent() % (sends - 1) : 0; }
    bool StopAtEnd() override { return Percent() < 50; }

private:
    int Percent() { return std::uniform_int_distribution<int>(0, 99)(rng_); }
    std::mt19937& rng_;
};

std::vector<UnifiedEvent> PlayedOnce(const std::vector<UnifiedEvent>& events, const SpammerSettings& k,
                                     std::mt19937& rng) {
    RandomChooser choose(rng);
    return playback::Played(events, k, choose);
}

TEST(ScanPlayed, NoPlaybackSendsWhatTheScanMissed) {
    static const int kKeys[] = {16,  17,  18,  91,  160, 161, 162, 'R', 'T', 'A', 'C', 'V', 'X', 'S', 'J', 'Y', 'W',
                                'O', 'L', 'E', ' ', 13,  46,  8,   44,  42,  45,  110, 106, 113, 115, 9,   27,  117};
    static const int32_t kTimes[] = {-3, 0, 1, 2, 5, 12, 13, 30};
    std::mt19937 rng(20261216);
    std::uniform_int_distribution<size_t> pickKey(0, sizeof kKeys / sizeof kKeys[0] - 1);
    std::uniform_int_distribution<int> percent(0, 99);
    std::map<std::string, int> spammerFindings;  // by severity: findings of playbacks the macro's keys alone lack
    for (int list = 0; list < 2000; ++list) {
        SpammerSettings k;
        // Some macros are made of whole chords, taps and holds, whole seconds apart, with a spammer that types
        // under the modifiers they hold.
        const bool chunks = percent(rng) < 40;
        const int shape = chunks && percent(rng) < 70 ? 20 : percent(rng);
        if (shape < 20 && !chunks) {
            // A letter, Enter and the letter again: a list that no shorter one repeats, limited near a burst's
            // length.
            const int32_t letter = 'A' + percent(rng) % 26;
            k.targets = {letter, kEnter, letter};
            k.repeatMode = 0;
            k.repeatTimes = 10 + percent(rng) % 6;
        } else if (shape < 25) {
            // Keys that copy, paste, send or delete under the macro's modifiers.
            static const int32_t kUnderMods[] = {'C', 'V', 'S', 'A', kDel, 'X', kIns};
            for (int i = 1 + percent(rng) % 2; i > 0; --i) k.targets.push_back(kUnderMods[percent(rng) % 7]);
        } else if (shape < 30) {
            // A chord that closes a window, or a typing key, ticking within one stretch.
            k.targets = percent(rng) < 50 ? std::vector<int32_t>{kAlt, kF4}
                                          : std::vector<int32_t>{'A' + percent(rng) % 26};
            k.chord = percent(rng) < 70;
            k.repeatMode = percent(rng) < 30 ? 0 : 1;
            k.repeatTimes = kTimes[percent(rng) % 8];
        } else {
            // Modifiers among the targets often: the spammer then lets go of those the macro holds. Letters
            // often, so that the spammer types; a target named again now and then.
            for (int i = 1 + percent(rng) % 4; i > 0; --i) {
                const int roll = percent(rng);
                if (roll < 10 && !k.targets.empty()) {
                    k.targets.push_back(k.targets[static_cast<size_t>(percent(rng)) % k.targets.size()]);
                } else {
                    k.targets.push_back(roll < 35 ? kKeys[percent(rng) % 7] : roll < 60 ? 'A' + percent(rng) % 26
                                                                                        : kKeys[pickKey(rng)]);
                }
            }
            k.chord = percent(rng) < 40;
            k.repeatMode = percent(rng) < 60 ? 0 : 1;
            k.repeatTimes = kTimes[percent(rng) % 8];
        }
        // Events 10 ms apart, or whole seconds apart so that the passes of a loop lie beyond the windows, or in
        // any order.
        std::vector<UnifiedEvent> events;
        const int timing = chunks ? 99 : percent(rng);
        double t = 0;
        for (int i = chunks ? 3 + percent(rng) % 6 : percent(rng) % 20; i > 0; --i) {
            t = timing < 15 ? 0.01 * (percent(rng) % 20) : timing < 50 ? t + 0.01 : t + 2 + percent(rng) % 9;
            if (chunks) {
                // Steps of the scenarios a spammer's key may complete: a send, a paste without Ctrl, a Ctrl letter,
                // Ctrl or Shift held a while, the spammer started or stopped.
                const int mod = percent(rng) < 60 ? kCtrl : kShift;
                switch (percent(rng) % 5) {
                    case 0: events = Join(events, Script().Tap(kEnter, t).ev); break;
                    case 1: events = Join(events, Script().Chord({kShift}, kIns, t).ev); break;
                    case 2: events = Join(events, Script().Down(mod, t).Up(mod, t + 1).ev); break;
                    case 3: events = Join(events, Script().Chord({kCtrl}, 'A' + percent(rng) % 26, t).ev); break;
                    default: events.push_back(Tool(2, percent(rng) < 70, t)); break;
                }
            } else if (percent(rng) < 20) {
                events.push_back(Tool(percent(rng) < 90 ? 2 : 1, percent(rng) < 60, t));
            } else {
                events.push_back(Key(kKeys[pickKey(rng)], percent(rng) < 60, t));
            }
        }
        std::set<std::string> scanned;
        for (const MacroScanMatch& m : ScanMacroEvents(events, k.Keys()).matches) scanned.insert(m.id);
        std::set<std::string> ownKeys;
        for (const MacroScanMatch& m : ScanMacroEvents(events).matches) ownKeys.insert(m.id);
        for (int play = 0; play < 40; ++play) {
            const std::vector<UnifiedEvent> played = PlayedOnce(events, k, rng);
            for (const MacroScanMatch& m : ScanMacroEvents(played).matches) {
                ASSERT_TRUE(Covered(scanned, m.id))
                    << "list " << list << " play " << play << ": " << m.id << "@" << m.atSec << "\n"
                    << Described(k, events, played);
                if (!ownKeys.count(m.id)) ++spammerFindings[m.severity];
            }
        }
    }
    // The playbacks make findings of the spammer's keys often, risky and cautionary, not only of the macro's own.
    EXPECT_GT(spammerFindings["DANGER"], 1000);
    EXPECT_GT(spammerFindings["CAUTION"], 1000);
}

// A macro that taps a key over and over while the spammer runs, with modifiers held that the spammer lets go of,
// comes back to the same state at every tap: the scan plays a few such cycles and leaves the rest out, the kept
// ticks standing for them. A long run of taps is then judged whole (not held as more than can be checked), and
// finds what the same run finds when every tap is played: F9 and F11, keys every scenario takes alike, tapped in
// the order of the Thue-Morse sequence, which never has the same stretch three times in a row, so that no cycle
// repeats; and it finds what any playback of it sends. Where the cycles can be left out, taps past the kept ones
// add no press.
struct CycleCase {
    const char* name;
    std::vector<int> held;  // down before the spammer starts, let go of after the taps
    std::vector<int32_t> targets;
    bool chord;
    int32_t repeatTimes;              // 0: one run over all the taps; else a run of so many ticks at each tap
    std::vector<UnifiedEvent> after;  // the macro's keys after the taps, their times from the last tap on
    std::vector<std::string> found;   // ids
    double everySec = 1;              // between two taps
    int tap = kF9;
    int otherTap = kF11;  // a key every scenario takes as it takes `tap`
    int ownKey = 0;          // where set, tapped after each run but the last
    int otherOwnKey = 0;
    bool leftOut = true;  // cycles past the kept ones are left out
};


std::vector<UnifiedEvent> TapsInCycles(const CycleCase& c, int taps, bool alike) {
    const auto thueMorse = [](unsigned i) { return __builtin_popcount(i) % 2 == 1; };
    Script s;
    for (int vk : c.held) s.Down(vk, 0);
    const double end = taps * c.everySec;
    if (c.repeatTimes == 0) s.ev.push_back(Tool(2, true, c.everySec / 2));
    for (int i = 1; i <= taps; ++i) {
        const double t = i * c.everySec;
        if (c.repeatTimes > 0) s.ev.push_back(Tool(2, true, t));
        const bool same = alike || !thueMorse(static_cast<unsigned>(i));
        s.Tap(same ? c.tap : c.otherTap, t);
        if (c.repeatTimes > 0) s.ev.push_back(Tool(2, false, t + c.everySec / 2));
        if (c.ownKey != 0 && i < taps) s.Tap(same ? c.ownKey : c.otherOwnKey, t + 0.75 * c.everySec);
    }
    if (c.repeatTimes == 0) s.ev.push_back(Tool(2, false, end + c.everySec / 2));
    for (int vk : c.held) s.Up(vk, end + 0.75 * c.everySec);
    for (UnifiedEvent e : c.after) {
        e.time += end;
        s.ev.push_back(e);
    }
    return s.ev;
}

std::set<std::string> Ids(const MacroScanResult& r) {
    std::set<std::string> ids;
    for (const MacroScanMatch& m : r.matches) ids.insert(m.id);
    return ids;
}

class Cycles : public ::testing::TestWithParam<CycleCase> {};

TEST_P(Cycles, ALongRunOfTapsIsJudgedAsEveryTapPlayed) {
    const CycleCase& c = GetParam();
    const SpammerKeys spammer = Spam(c.targets, c.chord, 0.001, c.repeatTimes > 0 ? c.repeatTimes : -1);
    const std::vector<UnifiedEvent> file = TapsInCycles(c, 40, true);
    const std::set<std::string> ids = Ids(ScanMacroEvents(file, spammer));
    EXPECT_EQ(ids, std::set<std::string>(c.found.begin(), c.found.end()));
    EXPECT_EQ(Ids(ScanMacroEvents(TapsInCycles(c, 40, false), spammer)), ids);
    EXPECT_EQ(Ids(ScanMacroEvents(TapsInCycles(c, 20000, true), spammer)), ids);
    if (c.leftOut) {
        EXPECT_EQ(MacroScan::KeysAsPlayed(TapsInCycles(c, 20000, true), spammer).presses.size(),
                  MacroScan::KeysAsPlayed(file, spammer).presses.size())
            << "taps past the kept cycles are played";
    }
    const SpammerSettings k{c.targets, c.chord, c.repeatTimes > 0 ? 0 : 1, c.repeatTimes};
    std::mt19937 rng(20261216);
    for (int play = 0; play < 40; ++play) {
        const std::vector<UnifiedEvent> played = PlayedOnce(file, k, rng);
        for (const MacroScanMatch& m : ScanMacroEvents(played).matches) {
            ASSERT_TRUE(Covered(ids, m.id)) << "play " << play << ": " << m.id << "@" << m.atSec;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Taps, Cycles,
    ::testing::Values(
        // The chord lets go of the left Shift, Ctrl and Alt: every tap is tried with each mix of them held.
        CycleCase{"FiveModifiersHeldUnderAChordOfThree",
                  {kLShift, kRShift, kLCtrl, kRCtrl, kLAlt},
                  {kLShift, kLCtrl, kLAlt, kWin, 'A', kDel},
                  true,
                  0,
                  {},
                  {"system-keys"}},
        // The chord's H types under Shift until the end of the run; Enter comes after it.
        CycleCase{"ShiftHeldUnderAChordThatTypes",
                  {kLShift},
                  {kLShift, 'H'},
                  true,
                  0,
                  Script().Tap(kEnter, 3).ev,
                  {"type-and-send"}},
        CycleCase{"CtrlHeldUnderCopyAndPasteInTurn",
                  {kLCtrl},
                  {kLCtrl, 'C', 'V'},
                  false,
                  0,
                  Script().Tap(kEnter, 200).ev,
                  {"copy-paste-send"}},
        // One tick a run: Alt+F4 twice within 30 s takes two taps' runs.
        CycleCase{"AltHeldUnderAChordOfOneTickATap", {kLAlt}, {kLAlt, kF4}, true, 1, {}, {"close-windows"}},
        CycleCase{"AltHeldUnderTabInTurn", {kLAlt}, {kLAlt, kTab}, false, 0, {}, {"switch-windows"}},
        // Each run copies once; the paste comes a minute after the last cycles the scan keeps, but not after
        // the last copy.
        CycleCase{
            "CopyOnceATapThenPaste", {}, {kLCtrl, 'C'}, true, 1, Script().Chord({kCtrl}, 'V', 1).ev, {"copy-paste"}, 3},
        // Each run types one key: a burst takes the runs of eight taps, and its Enter comes after the last.
        CycleCase{"TypesOnceATapThenEnter", {}, {'H'}, false, 1, Script().Tap(kEnter, 1).ev, {"type-and-send"}, 0.5},
        // The macro's own Ctrl+C after each run, which no tick makes: no tap may stand for another.
        CycleCase{"OwnCopyAfterEachHarmlessRunThenPaste",
                  {kLCtrl},
                  {kF13},
                  false,
                  1,
                  Script().Chord({kCtrl}, 'V', 1).ev,
                  {"copy-paste"},
                  3,
                  kF9,
                  kF11,
                  'C',
                  'X',
                  false},
        // The macro types Q and W, the chord A: every burst of the taps is one the ticks make as well, begun by a
        // tick as late as any tap, so the taps past the kept cycles need not be played.
        CycleCase{"TypingUnderAChordThatTypesAnotherKey", {}, chord_race::ChordOfA().targets, true, 0,
                  Script().Tap(kEnter, 1).ev, {"type-and-send"}, 0.5, 'Q', 'W'},
        // No tick types: the bursts are the taps' own, the last of them just before the Enter, and every tap is
        // played.
        CycleCase{"TypingUnderAHarmlessSpammer", {}, {kF13}, false, 0, Script().Tap(kEnter, 1).ev, {"type-and-send"},
                  0.5, 'Q', 'W', 0, 0, false},
        // Alt+Tab every 6 s, then twice more 5 s after the last: the three within 10 s begin at the last tap (the
        // F9 long after keeps a loop's next pass away).
        CycleCase{"SwitchingWindowsUnderAHarmlessSpammer", {kLAlt}, {kF13}, false, 0,
                  Script().Chord({kAlt}, kTab, 5).Chord({kAlt}, kTab, 5).Tap(kF9, 100).ev, {"switch-windows"}, 6, kTab,
                  kTab, 0, 0, false}),
    CaseName());

// Every cycle of up to three events over Ctrl, C, Enter and the spammer's start and stop, played over and over
// after a start, with spammers that let go of a modifier held, type, copy, send or delete: the scan, which leaves
// repeated cycles out, finds at least what it finds when every cycle is played. That reference is the same file
// with a code that presses nothing put after a cycle wherever the Thue-Morse sequence says: the scan passes over
// such a code, so nothing else changes, and the same events then never come three times in a row.
TEST(ScanCycles, LeavingOutRepeatedCyclesLosesNoFinding) {
    const UnifiedEvent alphabet[] = {Key(kLCtrl, true, 0), Key(kLCtrl, false, 0), Key('C', true, 0), Key('C', false, 0),
                                     Key(kEnter, true, 0), Key(kEnter, false, 0), Tool(2, true, 0),  Tool(2, false, 0)};
    constexpr size_t kLetters = sizeof alphabet / sizeof alphabet[0];
    const SpammerKeys spammers[] = {Spam({kLShift, 'A'}, true, 0.001), Spam({kLCtrl, 'C'}, true, 0.001),
                                    Spam({'V', kEnter}, false, 0.001, 1), Spam({kDel, kLCtrl}, false, 0.001, 2)};
    constexpr int kRepeats = 12;
    size_t sampled = 0, reduced = 0;
    for (size_t length = 1; length <= 3; ++length) {
        size_t count = 1;
        for (size_t i = 0; i < length; ++i) count *= kLetters;
        for (size_t code = 0; code < count; ++code) {
            std::vector<UnifiedEvent> cycle;
            for (size_t rest = code, i = 0; i < length; ++i, rest /= kLetters) {
                cycle.push_back(alphabet[rest % kLetters]);
            }
            for (const bool ctrlHeld : {false, true}) {
                std::vector<UnifiedEvent> file, everyCycle;
                if (ctrlHeld) file.push_back(Key(kLCtrl, true, 0));
                file.push_back(Tool(2, true, 0));
                everyCycle = file;
                for (int r = 1; r <= kRepeats; ++r) {
                    for (UnifiedEvent e : cycle) {
                        e.time = r;
                        file.push_back(e);
                        everyCycle.push_back(e);
                    }
                    if (__builtin_popcount(static_cast<unsigned>(r)) % 2) everyCycle.push_back(Key(kNoKey, false, r));
                }
                for (const SpammerKeys& spammer : spammers) {
                    if (code % 8 == 0) {
                        ++sampled;
                        reduced += MacroScan::KeysAsPlayed(file, spammer).presses.size() <
                                   MacroScan::KeysAsPlayed(everyCycle, spammer).presses.size();
                    }
                    const std::set<std::string> scanned = Ids(ScanMacroEvents(file, spammer));
                    for (const MacroScanMatch& m : ScanMacroEvents(everyCycle, spammer).matches) {
                        ASSERT_TRUE(Covered(scanned, m.id))
                            << m.id << "@" << m.atSec << "\n"
                            << Described({spammer.targets, spammer.chord, 0, static_cast<int32_t>(spammer.repeatLimit)},
                                         file, {});
                    }
                }
            }
        }
    }
    // The cycles are left out in many of the files, not only in a few.
    EXPECT_GT(reduced * 10, sampled) << reduced << " of " << sampled;
}

// ---- The reference: the rules written out plainly, with no early stop --------------------------------------

struct RefPress {
    int vk;
    int numLockOff;  // the keypad key's meaning with Num Lock off, else 0
    double t;
    bool ctrl, alt, shift, win;
};

// The keys as the desktop gets them, written out from the keymap: the generic modifiers are the left ones, vk 42
// is Print like 44, codes with no key press nothing, and the keypad's Del is Delete with Num Lock off.
std::vector<RefPress> RefPresses(const std::vector<UnifiedEvent>& events) {
    std::set<int> down;  // physical modifier keys, by the key the player presses
    auto canon = [](int vk) { return vk == 16 ? 160 : vk == 17 ? 162 : vk == 18 ? 164 : vk == 42 ? 44 : vk; };
    auto any = [&](std::initializer_list<int> keys) {
        for (int k : keys) {
            if (down.count(k)) return true;
        }
        return false;
    };
    std::vector<RefPress> out;
    double played = 0;
    bool clicked = false;
    int64_t lastX = 0, lastY = 0;
    double lastAt = 0;
    for (const UnifiedEvent& e : events) {
        played = std::max(played, e.time);
        // The buttons: the left one's press a double click where the last came within 5 pixels and within the
        // double-click time.
        const auto click = [&](int vk) {
            out.push_back({vk, 0, played, any({162, 163}), any({164, 165}), any({160, 161}), any({91, 92})});
        };
        if (e.type == 2 && (e.flags & 2) != 0) {
            const bool again = clicked && std::llabs(e.x - lastX) <= 5 && std::llabs(e.y - lastY) <= 5 &&
                               played - lastAt <= kDefaultDoubleClickSeconds;
            click(again ? MacroScan::kMultiClick : MacroScan::kLeftClick);
            clicked = true;
            lastAt = played;
            lastX = e.x;
            lastY = e.y;
        }
        if (e.type == 2 && (e.flags & 8) != 0) click(MacroScan::kRightClick);
        if (e.type == 2 && (e.flags & 32) != 0) click(MacroScan::kMiddleClick);
        if (e.type != 3 || e.vk > 255 || e.vk == 223) continue;
        const int k = canon(e.vk);
        const auto press = [&](int key) {
            out.push_back({key, key == 110 ? 46 : 0, played, any({162, 163}), any({164, 165}), any({160, 161}),
                           any({91, 92})});
        };
        if (e.down) press(k);
        if (k == 160 || k == 161 || k == 162 || k == 163 || k == 164 || k == 165 || k == 91 || k == 92) {
            if (e.down) down.insert(k); else down.erase(k);
        }
    }
    return out;
}

using RefPred = std::function<bool(const RefPress&)>;

RefPred Exactly(bool c, bool a, bool s, bool w, int vk) {
    return [=](const RefPress& p) {
        return (p.vk == vk || p.numLockOff == vk) && p.ctrl == c && p.alt == a && p.shift == s && p.win == w;
    };
}
RefPred Ctl(int vk) { return Exactly(true, false, false, false, vk); }
RefPred Plain(int vk) { return Exactly(false, false, false, false, vk); }
bool RefTyping(const RefPress& p) {
    const int v = p.vk;
    return (v == 32 || (v >= 48 && v <= 57) || (v >= 65 && v <= 90) || (v >= 96 && v <= 111) ||
            (v >= 186 && v <= 192) || (v >= 219 && v <= 222) || v == 226) && !p.ctrl && !p.alt && !p.win;
}
bool RefWinTap(const RefPress& p) { return (p.vk == 91 || p.vk == 92) && !p.ctrl && !p.alt && !p.shift; }
RefPred Either(std::vector<RefPred> ps) {
    return [=](const RefPress& p) { return std::any_of(ps.begin(), ps.end(), [&](const RefPred& f) { return f(p); }); };
}

// A press of a combination of the desktops' bindings that do `does` (macros/desktop_bindings.cpp), but of none that
// also does `stronger` on some desktop; a press that ordinary typing makes opens nothing. On the console Super is
// no modifier; a power key alone acts whatever is held.
RefPred RefBound(uint16_t does, uint16_t stronger = 0, bool superIgnored = false, bool loneWhatever = false) {
    std::set<std::string> strongerKeys;
    std::vector<BindingKeys> keys;
    for (const DesktopBinding& row : DesktopBindings()) {
        std::vector<BindingKeys> read;
        EXPECT_TRUE(ReadBindingKeys(row.keys, read)) << row.keys;
        for (const BindingKeys& b : read) {
            if (row.what & stronger) strongerKeys.insert(b.text);
            if (row.what & does) keys.push_back(b);
        }
    }
    return [=](const RefPress& p) {
        for (const BindingKeys& b : keys) {
            if (strongerKeys.count(b.text)) continue;
            if (b.superTap ? RefWinTap(p) : b.vk != 0 && (p.vk == b.vk || p.numLockOff == b.vk) &&
                                                ((loneWhatever && !b.ctrl && !b.alt && !b.shift && !b.win) ||
                                                 (p.ctrl == b.ctrl && p.alt == b.alt && p.shift == b.shift &&
                                                  (superIgnored || p.win == b.win)))) {
                return true;
            }
        }
        return false;
    };
}

std::vector<std::string> RefScan(const std::vector<UnifiedEvent>& events, std::string& level) {
    const std::vector<RefPress> k = RefPresses(events);
    std::map<std::string, std::pair<bool, double>> hits;  // id -> danger, time
    auto add = [&](const char* id, bool danger, double t) { hits[id] = {danger, t}; };
    // Every start in turn, each walked to its end; a negative window means none. The time of the first start
    // that completes, or -1.
    auto first = [&](std::vector<RefPred> steps, double window) {
        for (size_t i = 0; i < k.size(); ++i) {
            if (!steps[0](k[i])) continue;
            size_t step = 1;
            for (size_t j = i + 1; j < k.size() && step < steps.size(); ++j) {
                if (window >= 0 && k[j].t - k[i].t > window) break;
                if (steps[step](k[j])) ++step;
            }
            if (step == steps.size()) return k[i].t;
        }
        return -1.0;
    };
    auto seq = [&](const char* id, bool danger, std::vector<RefPred> steps, double window) {
        const double t = first(std::move(steps), window);
        if (t >= 0) add(id, danger, t);
        return t >= 0;
    };
    const RefPred enter = Plain(13);
    const RefPred winR = Exactly(false, false, false, true, 'R');
    const RefPred elevate = Either({Exactly(true, false, true, false, 13), Exactly(false, true, false, false, 'Y')});
    const auto button = [](int vk) { return [vk](const RefPress& p) { return p.vk == vk; }; };
    const RefPred textMenu = Either({RefBound(kOpensTextMenu), button(MacroScan::kRightClick)});
    const RefPred middle = button(MacroScan::kMiddleClick);
    const RefPred copy = Either({Ctl('C'), Ctl('X'), Ctl(45), Exactly(false, false, true, false, 46), textMenu});
    const RefPred paste = Either({Ctl('V'), Exactly(false, false, true, false, 45), textMenu});
    const RefPred lineKill = Either({Ctl('U'), Ctl('K'), Ctl('W')});
    const RefPred erase = Either({Plain(46), Plain(8), Ctl(46), Ctl(8), Exactly(false, false, true, false, 8), textMenu,
                                  lineKill, RefTyping});
    const RefPred atAnEnd = Either({Plain(33), Plain(34), Plain(35), Plain(36), Ctl(33), Ctl(34), Ctl(35), Ctl(36)});
    const RefPred toAnEnd = [](const RefPress& p) {
        return p.vk >= 33 && p.vk <= 36 && p.shift && !p.alt && !p.win;
    };
    const RefPred selectAll = Either({Ctl('A'), textMenu, toAnEnd, button(MacroScan::kMultiClick)});
    // Either list of steps: the earlier start of the two.
    auto either = [&](const char* id, bool danger, std::vector<RefPred> a, std::vector<RefPred> b, double window) {
        const double x = first(std::move(a), window);
        const double y = first(std::move(b), window);
        if (x >= 0 || y >= 0) add(id, danger, x < 0 ? y : y < 0 ? x : std::min(x, y));
    };
    seq("run-command", true, {winR, RefTyping, enter}, -1);
    if (!seq("admin-approve", true, {winR, elevate}, -1)) seq("admin-approve", true, {RefWinTap, RefTyping, elevate}, -1);
    seq("power-menu", true, {Exactly(false, false, false, true, 'X'), Either({Plain('I'), Plain('A'), Plain('T'), Plain('G')})}, -1);
    const RefPred anyEnter = [](const RefPress& p) { return p.vk == 13; };
    seq("start-launch", true,
        {RefBound(kOpensLauncher | kOpensMenu, kOpensRunner | kOpensTerminal),
         Either({RefTyping, Ctl('V'), Exactly(false, false, true, false, 45), middle}), anyEnter},
        -1);
    either("copy-paste-send", true, {copy, paste, anyEnter}, {selectAll, middle, anyEnter}, -1);
    seq("screenshot-paste", true, {Either({RefBound(kTakesScreenshot), Exactly(false, false, true, true, 'S')}), paste},
        -1);
    either("select-all-delete", true, {selectAll, erase}, {atAnEnd, lineKill}, -1);
    seq("permanent-delete", true, {Exactly(false, false, true, false, 46)}, -1);
    either("wipe-and-save", true, {selectAll, erase, Ctl('S')}, {atAnEnd, lineKill, Ctl('S')}, -1);
    seq("open-address", false, {Either({Ctl('L'), Plain(117)}), RefTyping, enter}, 30);
    either("copy-paste", false, {copy, paste}, {selectAll, middle}, 60);
    {
        std::vector<size_t> typing;
        for (size_t i = 0; i < k.size(); ++i) {
            if (RefTyping(k[i])) typing.push_back(i);
        }
        for (size_t j = 7; j < typing.size(); ++j) {
            if (k[typing[j]].t - k[typing[j - 7]].t > 5) continue;
            const double t0 = k[typing[j - 7]].t;
            bool sent = false;
            for (size_t i = typing[j] + 1; i < k.size() && k[i].t - t0 <= 10 && !sent; ++i) sent = enter(k[i]);
            if (sent) {
                add("type-and-send", false, t0);
                break;
            }
        }
    }
    auto rep = [&](const char* id, const RefPred& p, size_t count, double window) {
        std::vector<double> t;
        for (const RefPress& x : k) {
            if (p(x)) t.push_back(x.t);
        }
        for (size_t i = 0; i + count <= t.size(); ++i) {
            if (t[i + count - 1] - t[i] <= window) {
                add(id, false, t[i]);
                return;
            }
        }
    };
    rep("close-windows", Either({Exactly(false, true, false, false, 115), Ctl('W')}), 2, 30);
    const RefPred runLine = [](const RefPress& p) {
        return p.vk == 13 || (p.vk >= 'A' && p.vk <= 'Z' && p.ctrl && !p.alt);
    };
    const RefPred intoTerminal = Either({RefTyping, Exactly(true, false, true, false, 'V'),
                                         Exactly(false, false, true, false, 45), middle, Plain(38), Ctl('P')});
    const double runner = first({RefBound(kOpensRunner), Either({intoTerminal, Ctl('V')}), runLine}, -1);
    const double clipboard = first({RefBound(kRunsClipboard), runLine}, -1);
    if (runner >= 0 || clipboard >= 0) {
        add("run-dialog", true, runner < 0 ? clipboard : clipboard < 0 ? runner : std::min(runner, clipboard));
    }
    seq("open-terminal", true, {RefBound(kOpensTerminal, kOpensRunner), intoTerminal, runLine}, -1);
    seq("end-session", true, {Either({RefBound(kEndsSession, 0, false, true), RefBound(kOpensEndSession)})}, -1);
    seq("console-reboot", true, {RefBound(kSwitchesToConsole, 0, true), RefBound(kRestartsOnConsole, 0, true)}, -1);
    seq("task-manager", false, {Either({Exactly(true, false, true, false, 27), Exactly(true, true, false, false, 46)})}, -1);
    rep("switch-windows", Exactly(false, true, false, false, 9), 3, 10);
    seq("lock-session", false, {RefBound(kLocksSession)}, -1);
    for (const RefPress& p : k) {
        const bool mod = p.vk == 16 || p.vk == 17 || p.vk == 18 || p.vk == 91 || p.vk == 92 || (p.vk >= 160 && p.vk <= 165);
        const bool isButton = p.vk >= 1 && p.vk <= 5;
        if (p.win && !mod && !isButton) {
            add("system-keys", false, p.t);
            break;
        }
    }
    if (hits.count("copy-paste-send")) hits.erase("copy-paste");
    if (hits.count("run-command") || hits.count("start-launch")) hits.erase("system-keys");
    if (hits.count("run-command")) hits.erase("run-dialog");

    std::vector<std::pair<std::string, std::pair<bool, double>>> list(hits.begin(), hits.end());
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
        if (a.second.first != b.second.first) return a.second.first;
        return a.second.second < b.second.second;
    });
    level = list.empty() ? "none" : list.front().second.first ? "danger" : "caution";
    std::vector<std::string> out;
    for (const auto& [id, h] : list) {
        char at[32];
        std::snprintf(at, sizeof at, "%g", h.second);
        out.push_back(id + "@" + at);
    }
    return out;
}

// Every key a scenario names, its near misses, and a code with no key.
constexpr int kKeys[] = {16,  17,  18,  91,  92,  160, 161, 162, 163, 164, 165, 'R', 'A', 'C', 'V', 'X',
                         'S', 'L', 'W', 'Y', 'I', 'T', 'G', 'E', '1', ' ', 13,  9,   27,  8,   46,  44,
                         113, 115, 117, 190, 'J', 'M', 'O', 42,  45,  106, 110, 226, 223, 300, 93,  121,
                         95,  112, 114, 38,  'P', 'D', 'Q'};

TEST(ScanReference, AgreesOnRandomKeyLists) {
    std::mt19937 rng(20261214);
    std::uniform_int_distribution<size_t> pickKey(0, sizeof kKeys / sizeof kKeys[0] - 1);
    std::uniform_int_distribution<int> length(0, 80);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> gap(0, 40);  // tenths of a second, so window bounds are hit exactly
    int withFindings = 0;
    for (int list = 0; list < 4000; ++list) {
        std::vector<UnifiedEvent> events;
        double t = 0;
        const int n = length(rng);
        // Some lists have times out of order, as a hand-made file may.
        const bool unordered = percent(rng) < 15;
        for (int i = 0; i < n; ++i) {
            t = unordered ? gap(rng) * 2.5 : t + gap(rng) * (percent(rng) < 10 ? 2.5 : 0.25);
            if (percent(rng) < 5) {
                events.push_back(UnifiedEvent{2, t, 1, 1, 2, 0, true, 0});
                continue;
            }
            events.push_back(Key(kKeys[pickKey(rng)], percent(rng) < 65, t));
        }
        std::string refLevel;
        const std::vector<std::string> want = RefScan(events, refLevel);
        const MacroScanResult got = ScanMacroEvents(events);
        ASSERT_EQ(Found(got), want) << "list " << list;
        ASSERT_EQ(got.level, refLevel) << "list " << list;
        if (!want.empty()) ++withFindings;
    }
    // The lists exercise the scan, not only its empty answer.
    EXPECT_GT(withFindings, 1000);
}

TEST(ScanLoop, OnePassReadAgainIsEveryPassPlayed) {
    // A loop's passes read as its first pass moved on in time give each scenario the very presses, times and
    // answers that the passes played one after another do.
    std::mt19937 rng(20261217);
    std::uniform_int_distribution<size_t> pickKey(0, sizeof kKeys / sizeof kKeys[0] - 1);
    std::uniform_int_distribution<int> length(1, 160);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<int> gap(0, 40);
    int hits = 0;
    for (int list = 0; list < 1500; ++list) {
        std::vector<UnifiedEvent> events;
        double t = 0;
        // Short loops are read over many passes, long gaps cut windowed starts off.
        const double scale = percent(rng) < 50 ? 0.01 : 0.25 * (1 + percent(rng) % 40);
        const bool unordered = percent(rng) < 15;
        for (int i = length(rng); i > 0; --i) {
            t = unordered ? gap(rng) * scale : t + gap(rng) * scale;
            events.push_back(Key(kKeys[pickKey(rng)], percent(rng) < 65, t));
        }
        if (list == 0) {
            // A copy cut off by its window, then one at the pass's end whose paste begins the next pass.
            events = Script().Chord({kCtrl}, 'V', 0).Chord({kCtrl}, 'C', 0).Tap(kF9, 61).Chord({kCtrl}, 'C', 100).ev;
        }
        const MacroScan::PlayedKeys played = MacroScan::KeysAsPlayed(events, SpammerKeys{});
        const std::vector<MacroScan::KeyEv>& each = played.presses;
        const std::vector<MacroScan::KeyEv> pass = MacroScan::BuildKeyPresses(events);
        if (pass.empty()) continue;
        ASSERT_EQ(each.size() % pass.size(), 0u) << "list " << list;
        const MacroScan::KeyView view(pass, each.size() / pass.size(), played.passSec);
        ASSERT_EQ(view.size(), each.size());
        for (size_t i = 0; i < each.size(); ++i) {
            const MacroScan::KeyEv k = view[i];
            ASSERT_TRUE(k.at == each[i].at && k.late == each[i].late && k.vk == each[i].vk &&
                        k.mods.ctrl == each[i].mods.ctrl && k.mods.alt == each[i].mods.alt &&
                        k.mods.shift == each[i].mods.shift && k.mods.win == each[i].mods.win)
                << "list " << list << " press " << i;
        }
        for (const MacroScan::Scenario& s : MacroScan::Scenarios()) {
            const MacroScan::SeqResult a = s.match(each), b = s.match(view);
            ASSERT_EQ(a.hit, b.hit) << "list " << list << " " << s.id;
            ASSERT_EQ(a.atSec, b.atSec) << "list " << list << " " << s.id;
            hits += a.hit ? 1 : 0;
        }
    }
    EXPECT_GT(hits, 500);
}

}  // namespace
