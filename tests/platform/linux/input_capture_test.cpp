// The capture and watchdog threads against the fake kernel: grabs and twins, swallowing, hot-plug, overruns,
// stalls, the session gate and a failed wait. Timing assertions are orderings and generous bounds.
#include <atomic>
#include <chrono>
#include <thread>

#include "engine/state.h"
#include "input_test_support.h"
#include "platform/linux/linux_input.h"
#include "support/case_name.h"
#include "support/thread_wakeups.h"
#include "support/time_scale.h"

namespace {

using fake_kernel::Key;
using fake_kernel::Syn;
using fake_kernel::WaitUntil;
using fake_taps::TapCall;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class CaptureTest : public InputLayerTest {
protected:
    int PlugKeyboard(const std::string& name = "Fake Keyboard") { return fake_kernel::Plug(fake_kernel::Keyboard(name)); }
    static int Twin(const std::string& name) { return fake_kernel::UinputNode(kTwinPhys, name); }
    static bool WaitGrabbed(int node) { return WaitUntil([&] { return fake_kernel::GrabSettled(node); }); }
    static void Tap(int node, int code) {
        fake_kernel::Emit(node, {Key(static_cast<uint16_t>(code), 1), Syn(), Key(static_cast<uint16_t>(code), 0), Syn()});
    }
    static bool HasKeyCall(int vk, bool down) {
        for (const TapCall& c : fake_taps::CallsOf("key")) {
            if (c.code == vk && c.down == down) return true;
        }
        return false;
    }
    static bool TwinGot(int twin, int code, int value) {
        for (const Ev3& e : AllWritten(twin)) {
            if (e == Ev3{EV_KEY, code, value}) return true;
        }
        return false;
    }
};

TEST_F(CaptureTest, GrabsAfterTheDelayWithATwinOfTheSameIdentity) {
    int kbd = PlugKeyboard();
    auto start = Clock::now();
    ASSERT_TRUE(OsStartInputTap());
    ASSERT_TRUE(WaitGrabbed(kbd));
    EXPECT_GE(Clock::now() - start, milliseconds(300));
    int twin = Twin("Fake Keyboard");
    ASSERT_GE(twin, 0);
    input_id a = fake_kernel::NodeId(kbd), b = fake_kernel::NodeId(twin);
    EXPECT_EQ(std::vector<int>({a.bustype, a.vendor, a.product, a.version}),
              std::vector<int>({b.bustype, b.vendor, b.product, b.version}));
    EXPECT_TRUE(fake_kernel::NodeHasCode(twin, EV_KEY, KEY_A));
    EXPECT_TRUE(fake_kernel::NodeHasCode(twin, EV_LED, LED_CAPSL));
    EXPECT_TRUE(fake_kernel::NodeHasCode(twin, EV_REP, -1));
    EXPECT_TRUE(OsStartInputTap()) << "already running";
    EXPECT_TRUE(OsInputTapRunning());
    OsStopInputTap();
    EXPECT_FALSE(OsInputTapRunning());
    EXPECT_FALSE(fake_kernel::IsGrabbed(kbd));
    EXPECT_EQ(Twin("Fake Keyboard"), -1) << "the twin goes with the tap";
    OsStopInputTap();  // nothing running: nothing happens
}

TEST_F(CaptureTest, AHeldKeyDelaysTheGrabUntilItIsReleased) {
    int kbd = PlugKeyboard();
    fake_kernel::SetKeyState(kbd, KEY_A, true);
    ASSERT_TRUE(OsStartInputTap());
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_FALSE(fake_kernel::IsGrabbed(kbd));
    fake_kernel::Emit(kbd, {Key(KEY_A, 0), Syn()});
    EXPECT_TRUE(WaitGrabbed(kbd));
}

TEST_F(CaptureTest, AHotkeyIsSwallowedWhileOtherKeysReachTheTwin) {
    fake_taps::SetSwallowKeys({117});
    int kbd = PlugKeyboard();
    ASSERT_TRUE(OsStartInputTap());
    ASSERT_TRUE(WaitGrabbed(kbd));
    int twin = Twin("Fake Keyboard");
    Tap(kbd, KEY_F6);
    Tap(kbd, KEY_A);
    ASSERT_TRUE(WaitUntil([&] { return TwinGot(twin, KEY_A, 0); }));
    EXPECT_TRUE(HasKeyCall(117, true));
    EXPECT_TRUE(HasKeyCall(117, false));
    EXPECT_FALSE(TwinGot(twin, KEY_F6, 1));
    EXPECT_FALSE(TwinGot(twin, KEY_F6, 0));
}

TEST_F(CaptureTest, OwnDevicesAreNeverCapturedSoTwinsDoNotMultiply) {
    ASSERT_TRUE(OsInputInit());
    auto spec = fake_kernel::Keyboard("Some bwc device");
    spec.phys = "bwc-something";
    fake_kernel::Plug(spec);
    int kbd = PlugKeyboard();
    ASSERT_TRUE(OsStartInputTap());
    ASSERT_TRUE(WaitGrabbed(kbd));
    std::this_thread::sleep_for(milliseconds(400));
    auto twins = fake_kernel::UinputNodes(kTwinPhys);
    ASSERT_EQ(twins.size(), 1U);
    EXPECT_EQ(fake_kernel::NodeName(twins[0]), "Fake Keyboard");
}

TEST_F(CaptureTest, ATouchpadIsReadButNeverGrabbed) {
    fake_taps::SetSwallowButtons({1});
    PlugKeyboard();
    int pad = fake_kernel::Plug(fake_kernel::Touchpad());
    ASSERT_TRUE(OsStartInputTap());
    ASSERT_TRUE(WaitUntil([] { return fake_kernel::UinputNodes(kTwinPhys).size() == 1; }));
    std::this_thread::sleep_for(milliseconds(400));
    fake_kernel::Emit(pad, {Key(BTN_LEFT, 1), Syn()});
    ASSERT_TRUE(WaitUntil([] { return !fake_taps::CallsOf("button").empty(); }));
    EXPECT_FALSE(fake_kernel::IsGrabbed(pad));
    EXPECT_EQ(Twin("Fake Touchpad"), -1);
}

// Such a device delivers nothing to us on a real kernel while the other program holds it; what we can check is
// that it is reported once, left without a twin, and that the other devices are captured as usual.
TEST_F(CaptureTest, ADeviceTakenByAnotherProgramIsReportedOnceAndLeftAlone) {
    int kbd = PlugKeyboard();
    fake_kernel::GrabAsOtherProgram(kbd);
    int other = PlugKeyboard("Second Keyboard");
    ASSERT_TRUE(OsStartInputTap());
    ASSERT_TRUE(WaitGrabbed(other));
    ASSERT_TRUE(WaitUntil([] { return !fake_kernel::StderrLines().empty(); }));
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_EQ(fake_kernel::StderrLines(),
              std::vector<std::string>{"BWC input: " + fake_kernel::NodePath(kbd) +
                                       " is taken by another program; its hotkeys will not be swallowed\n"});
    EXPECT_EQ(Twin("Fake Keyboard"), -1);
}

TEST_F(CaptureTest, UnpluggingReleasesForwardedKeysBeforeTheTwinGoes) {
    int kbd = PlugKeyboard();
    ASSERT_TRUE(OsStartInputTap());
    ASSERT_TRUE(WaitGrabbed(kbd));
    int twin = Twin("Fake Keyboard");
    fake_kernel::Emit(kbd, {Key(KEY_LEFTSHIFT, 1), Syn(), Key(KEY_A, 1), Syn()});
    ASSERT_TRUE(WaitUntil([&] { return TwinGot(twin, KEY_A, 1); }));
    fake_kernel::Unplug(kbd);
    ASSERT_TRUE(WaitUntil([&] { return !fake_kernel::NodeAlive(twin); }));
    EXPECT_EQ(Batches(twin).back(), (std::vector<Ev3>{{EV_KEY, KEY_A, 0}, {EV_KEY, KEY_LEFTSHIFT, 0}, kSyn}));
    EXPECT_TRUE(fake_kernel::HeldAtDestroy(twin).empty());
}

TEST_F(CaptureTest, AnOverrunIsResyncedAndALostHotkeyReleaseStillReported) {
    fake_taps::SetSwallowKeys({117});
    auto spec = fake_kernel::Keyboard();
    spec.queueSize = 8;
    int kbd = fake_kernel::Plug(spec);
    ASSERT_TRUE(OsStartInputTap());
    ASSERT_TRUE(WaitGrabbed(kbd));
    int twin = Twin("Fake Keyboard");
    fake_kernel::Emit(kbd, {Key(KEY_F6, 1), Syn()});  // a hold-mode hotkey, swallowed
    ASSERT_TRUE(WaitUntil([] { return HasKeyCall(117, true); }));
    // One burst that overruns the queue: C goes down and F6 comes up inside the lost part.
    std::vector<input_event> burst = {Key(KEY_C, 1), Syn(), Key(KEY_F6, 0), Syn()};
    for (int i = 0; i < 8; ++i) {
        burst.push_back(Key(KEY_B, i % 2 == 0 ? 1 : 0));
        burst.push_back(Syn());
    }
    fake_kernel::Emit(kbd, burst);
    ASSERT_TRUE(WaitUntil([] { return HasKeyCall(117, false); })) << "the release was lost and must be re-read";
    ASSERT_TRUE(WaitUntil([&] { return TwinGot(twin, KEY_C, 1); }))
        << "standard error: " << ::testing::PrintToString(fake_kernel::StderrLines());
    EXPECT_TRUE(HasKeyCall(67, true));
    EXPECT_FALSE(TwinGot(twin, KEY_F6, 0)) << "a swallowed key stays off the twin";
    EXPECT_FALSE(TwinGot(twin, KEY_F6, 1));
}

// Between frames the watchdog has nothing to time: it sleeps through a second in which a look four times a
// second would have woken it four times, and still times the next frame (the stall test below).
TEST_F(CaptureTest, TheWatchdogSleepsWhileNoInputArrives) {
    int kbd = PlugKeyboard();
    ASSERT_TRUE(OsStartInputTap());
    ASSERT_TRUE(WaitGrabbed(kbd));
    Tap(kbd, KEY_A);
    ASSERT_TRUE(WaitUntil([] { return fake_taps::CallsOf("key").size() >= 2; }));
    std::this_thread::sleep_for(milliseconds(300));  // past the look that the tap's frame woke it for
    const long before = NamedThreadWakeups("BWC input dog");
    ASSERT_GE(before, 0);
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_LE(NamedThreadWakeups("BWC input dog") - before, 1);
    OsStopInputTap();
    EXPECT_LT(NamedThreadWakeups("BWC input dog"), 0) << "the sleeping watchdog ends with the tap";
}

TEST_F(CaptureTest, AStalledThreadGivesEverythingBackAndLeavesNothingHeld) {
    int kbd = PlugKeyboard();
    ASSERT_TRUE(OsStartInputTap());
    ASSERT_TRUE(WaitGrabbed(kbd));
    int twin = Twin("Fake Keyboard");
    const uint64_t twinSerial = fake_kernel::NodeSerial(twin);
    fake_kernel::Emit(kbd, {Key(KEY_LEFTCTRL, 1), Syn()});
    ASSERT_TRUE(WaitUntil([&] { return TwinGot(twin, KEY_LEFTCTRL, 1); }));
    // The callback blocks until the watchdog has spoken, so the watchdog must act while it still blocks; what
    // the devices look like then is taken inside it, before the capture thread goes on.
    std::atomic<bool> stallDone{false}, watchdogActedDuringStall{false};
    bool grabbedAfter = true, ctrlReleased = false, ctrlDown = true, bForwarded = true;
    double stallSeconds = 0;
    fake_taps::SetHook([&](const TapCall& c) {
        if (c.kind == "key" && c.code == 66 && c.down) {
            const auto stallStart = Clock::now();
            watchdogActedDuringStall = WaitUntil([] { return !fake_kernel::StderrLines().empty(); });
            stallSeconds = std::chrono::duration<double>(Clock::now() - stallStart).count();
            grabbedAfter = fake_kernel::IsGrabbed(kbd);
            ctrlReleased = TwinGot(twin, KEY_LEFTCTRL, 0);
            ctrlDown = fake_kernel::KeyDown(twin, KEY_LEFTCTRL);
            stallDone = true;
        }
    });
    UseRealStallThreshold();
    fake_kernel::Emit(kbd, {Key(KEY_B, 1), Syn()});
    ASSERT_TRUE(WaitUntil([&] { return stallDone.load(); }));
    UseGenerousStallThreshold();
    EXPECT_TRUE(watchdogActedDuringStall.load());
    // One second of stall, found by a watchdog that looks four times a second (and runs late on a loaded machine).
    EXPECT_GE(stallSeconds, 0.99);
    EXPECT_LE(stallSeconds, 1.0 + ScaledMs(600) / 1000.0);
    EXPECT_EQ(fake_kernel::StderrLines().front(), "BWC input: the input thread stalled; keyboard and mouse released\n");
    EXPECT_FALSE(grabbedAfter);
    EXPECT_TRUE(ctrlReleased) << "the twin let go of Ctrl";
    EXPECT_FALSE(ctrlDown);
    // The capture thread comes back, closes everything and grabs afresh (the new twin may get the old number).
    fake_taps::SetHook(nullptr);
    ASSERT_TRUE(WaitUntil([&] { return fake_kernel::NodeSerial(twin) != twinSerial; }));
    bForwarded = TwinGot(twin, KEY_B, 1);
    EXPECT_FALSE(bForwarded) << "the stalled frame is not forwarded once the grabs are broken";
    fake_kernel::Emit(kbd, {Key(KEY_B, 0), Key(KEY_LEFTCTRL, 0), Syn()});
    EXPECT_TRUE(WaitGrabbed(kbd));
    EXPECT_GE(Twin("Fake Keyboard"), 0);
}

TEST_F(CaptureTest, ALockedSessionClosesEverythingAndUnlockingReopens) {
    ASSERT_TRUE(OsInputInit());
    int kbd = PlugKeyboard();
    ASSERT_TRUE(OsStartInputTap());
    ASSERT_TRUE(WaitGrabbed(kbd));
    int twin = Twin("Fake Keyboard");
    LinuxInputSetSessionUsable(false);
    ASSERT_TRUE(WaitUntil([&] { return !fake_kernel::NodeAlive(twin); }));
    EXPECT_FALSE(fake_kernel::IsGrabbed(kbd));
    size_t calls = fake_taps::Calls().size();
    Tap(kbd, KEY_A);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(fake_taps::Calls().size(), calls) << "nothing is read while locked";
    LinuxInputSetSessionUsable(true);
    EXPECT_TRUE(WaitGrabbed(kbd));
    Tap(kbd, KEY_A);
    EXPECT_TRUE(WaitUntil([] { return HasKeyCall(65, false); }));
}

TEST_F(CaptureTest, HotPlugAndLateAccessRightsAreNoticed) {
    PlugKeyboard();
    ASSERT_TRUE(OsStartInputTap());
    auto spec = fake_kernel::Keyboard("Late Keyboard");
    spec.readable = spec.writable = false;  // created root-only, udev gives access a moment later
    int late = fake_kernel::Plug(spec);
    std::this_thread::sleep_for(milliseconds(400));
    EXPECT_FALSE(fake_kernel::IsGrabbed(late));
    fake_kernel::SetAccess(late, true, true);
    EXPECT_TRUE(WaitGrabbed(late));
    int mouse = fake_kernel::Plug(fake_kernel::Mouse(true));
    EXPECT_TRUE(WaitGrabbed(mouse));
    fake_kernel::Emit(mouse, {fake_kernel::Rel(REL_WHEEL_HI_RES, 30), Syn()});
    EXPECT_TRUE(WaitUntil([] {
        for (const TapCall& c : fake_taps::CallsOf("scroll")) {
            if (c.code == 30) return true;
        }
        return false;
    }));
}

TEST_F(CaptureTest, LockLightsSetOnTheTwinReachTheKeyboard) {
    int kbd = PlugKeyboard();
    ASSERT_TRUE(OsStartInputTap());
    ASSERT_TRUE(WaitGrabbed(kbd));
    int twin = Twin("Fake Keyboard");
    fake_kernel::DesktopSetLed(twin, LED_CAPSL, 1);
    EXPECT_TRUE(WaitUntil([&] { return fake_kernel::LedState(kbd, LED_CAPSL) == 1; }));
    // The node echoes the light back to its grabber; the echo must not go back to the twin, where it could undo
    // a newer change of the desktop's.
    fake_kernel::DesktopSetLed(twin, LED_CAPSL, 0);
    EXPECT_TRUE(WaitUntil([&] { return fake_kernel::LedState(kbd, LED_CAPSL) == 0; }));
    Tap(kbd, KEY_A);
    ASSERT_TRUE(WaitUntil([&] { return TwinGot(twin, KEY_A, 0); }));
    for (const Ev3& e : AllWritten(twin)) EXPECT_NE(e.type, EV_LED);
}

TEST_F(CaptureTest, ADeadCaptureThreadSaysSoAndCanBeStartedAgain) {
    int kbd = PlugKeyboard();
    ASSERT_TRUE(OsStartInputTap());
    ASSERT_TRUE(WaitGrabbed(kbd));
    fake_kernel::FailNext(fake_kernel::Op::Poll, EIO);
    Tap(kbd, KEY_A);  // wakes the thread, whose next wait fails
    ASSERT_TRUE(WaitUntil([] { return !OsInputTapRunning(); }));
    EXPECT_FALSE(fake_kernel::IsGrabbed(kbd));
    ASSERT_TRUE(OsStartInputTap());
    EXPECT_TRUE(WaitGrabbed(kbd));
}

TEST_F(CaptureTest, NoStartWithoutTheInjectDevice) {
    PlugKeyboard();
    fake_kernel::SetUinput(false, false);
    EXPECT_FALSE(OsStartInputTap());
    EXPECT_FALSE(OsInputTapRunning());
}

TEST_F(CaptureTest, SessionLockedHookStopsHoldModeTools) {
    triggerAutoClickStop = false;
    triggerKeySpamStop = false;
    fake_taps::SetHoldModes(true, false);
    OsInputTapOnSessionLocked();
    EXPECT_EQ(fake_taps::ResetRequests(), 1);
    EXPECT_TRUE(triggerAutoClickStop.exchange(false));
    EXPECT_FALSE(triggerKeySpamStop.load());
    fake_taps::SetHoldModes(false, true);
    OsInputTapOnSessionLocked();
    EXPECT_FALSE(triggerAutoClickStop.load());
    EXPECT_TRUE(triggerKeySpamStop.exchange(false));
}

struct ListenCase {
    const char* name;
    bool keyboard;
    bool readable;
    const char* phys;
    bool mouseOnly;
    bool dirReadable;
    bool allowed;
};

class ListenAllowedTest : public CaptureTest, public ::testing::WithParamInterface<ListenCase> {};

TEST_P(ListenAllowedTest, NeedsAReadableKeyboardOfSomeoneElse) {
    const ListenCase& c = GetParam();
    if (c.mouseOnly) fake_kernel::Plug(fake_kernel::Mouse(true));
    if (c.keyboard) {
        auto spec = fake_kernel::Keyboard();
        spec.readable = c.readable;
        spec.phys = c.phys;
        fake_kernel::Plug(spec);
    }
    fake_kernel::SetInputDirReadable(c.dirReadable);
    EXPECT_EQ(OsListenEventAllowed(), c.allowed);
    EXPECT_EQ(fake_kernel::OpenFdCount(), 0U);
}

INSTANTIATE_TEST_SUITE_P(Nodes, ListenAllowedTest,
                         ::testing::Values(ListenCase{"Keyboard", true, true, "usb-1/input0", true, true, true},
                                           ListenCase{"NoDevices", false, true, "", false, true, false},
                                           ListenCase{"MouseOnly", false, true, "", true, true, false},
                                           ListenCase{"Unreadable", true, false, "usb-1/input0", false, true, false},
                                           ListenCase{"OwnDevice", true, true, "bwc-inject", false, true, false},
                                           ListenCase{"NoDirectory", true, true, "usb-1/input0", false, false, false}),
                         CaseName());

// A device that goes away, or is closed when the session locks, gives the taps a release of everything they
// saw pressed on it, so hotkey trackers and hold modes end.
TEST_F(CaptureTest, ClosingADeviceReleasesItsKeysToTheTaps) {
    fake_taps::SetSwallowKeys({117});
    int kbd = PlugKeyboard();
    ASSERT_TRUE(OsStartInputTap());
    ASSERT_TRUE(WaitGrabbed(kbd));
    fake_kernel::Emit(kbd, {Key(KEY_F6, 1), Key(KEY_A, 1), Syn()});
    ASSERT_TRUE(WaitUntil([] { return HasKeyCall(65, true); }));
    fake_kernel::Unplug(kbd);
    EXPECT_TRUE(WaitUntil([] { return HasKeyCall(117, false) && HasKeyCall(65, false); }));
}

// The releases and taps made while the thread stalled went to the desktop directly (the grab was given back);
// the taps see them, in order, before the devices are closed.
TEST_F(CaptureTest, WhatHappenedDuringAStallStillReachesTheTaps) {
    fake_taps::SetSwallowKeys({117});
    int kbd = PlugKeyboard();
    ASSERT_TRUE(OsStartInputTap());
    ASSERT_TRUE(WaitGrabbed(kbd));
    fake_kernel::Emit(kbd, {Key(KEY_F6, 1), Syn()});
    ASSERT_TRUE(WaitUntil([] { return HasKeyCall(117, true); }));
    fake_taps::SetHook([&](const TapCall& c) {
        if (c.kind == "key" && c.code == 66 && c.down) {
            WaitUntil([] { return !fake_kernel::StderrLines().empty(); });
            fake_kernel::Emit(kbd, {Key(KEY_C, 1), Syn(), Key(KEY_C, 0), Syn(), Key(KEY_F6, 0), Syn()});
        }
    });
    UseRealStallThreshold();
    fake_kernel::Emit(kbd, {Key(KEY_B, 1), Syn()});
    // The drained frames first, then the release of B, still held, when the keyboard is closed.
    ASSERT_TRUE(WaitUntil([] { return HasKeyCall(117, false) && HasKeyCall(66, false); }));
    UseGenerousStallThreshold();
    fake_taps::SetHook(nullptr);
    std::vector<std::string> seen;
    for (const TapCall& c : fake_taps::CallsOf("key")) seen.push_back(std::to_string(c.code) + (c.down ? "+" : "-"));
    EXPECT_EQ(seen, (std::vector<std::string>{"117+", "66+", "67+", "67-", "117-", "66-"}));
}

// On Linux a look at the key state drops the looker's queued key events. A device waiting for its grab (a key
// is held) is looked at every 50 ms; a hotkey tapped in that window must still reach the taps.
TEST_F(CaptureTest, KeysQueuedBeforeAKeyStateLookAreRead) {
    int kbd = PlugKeyboard();
    int waiting = PlugKeyboard("Second Keyboard");
    fake_kernel::SetKeyState(waiting, KEY_Z, true);
    ASSERT_TRUE(OsStartInputTap());
    ASSERT_TRUE(WaitGrabbed(kbd));
    // Emitted while the capture thread is inside a frame of the other keyboard: the next thing it does with the
    // waiting one is the grab pass's look at its key state.
    fake_taps::SetHook([&](const TapCall& c) {
        if (c.kind == "key" && c.code == 65 && c.down) fake_kernel::Emit(waiting, {Key(KEY_F6, 1), Syn(), Key(KEY_F6, 0), Syn()});
    });
    fake_kernel::Emit(kbd, {Key(KEY_A, 1), Syn()});
    EXPECT_TRUE(WaitUntil([] { return HasKeyCall(117, true) && HasKeyCall(117, false); }, milliseconds(2000)));
    fake_taps::SetHook(nullptr);
    EXPECT_FALSE(fake_kernel::IsGrabbed(waiting));
}

// Node numbers come back: an unplug and a new device at the same path, read in one go, end with the new
// device captured.
TEST_F(CaptureTest, ANewDeviceAtAReusedNodeIsCaptured) {
    int kbd = PlugKeyboard();
    ASSERT_TRUE(OsStartInputTap());
    ASSERT_TRUE(WaitGrabbed(kbd));
    std::atomic<int> second{-1};
    fake_taps::SetHook([&](const TapCall& c) {
        if (c.kind == "key" && c.code == 65 && c.down) {
            fake_kernel::Unplug(kbd);
            second = fake_kernel::Plug(fake_kernel::Keyboard("Second Keyboard"));
        }
    });
    fake_kernel::Emit(kbd, {Key(KEY_A, 1), Syn()});
    ASSERT_TRUE(WaitUntil([&] { return second >= 0; }));
    fake_taps::SetHook(nullptr);
    EXPECT_EQ(second.load(), kbd);
    EXPECT_TRUE(WaitUntil([] { return Twin("Second Keyboard") >= 0; }, milliseconds(3000)));
    EXPECT_TRUE(WaitGrabbed(second.load()));
    EXPECT_EQ(Twin("Fake Keyboard"), -1);
}

// A laptop's hotkey device that also reports switches: once grabbed, the twin reports them.
TEST_F(CaptureTest, SwitchesOfAGrabbedDeviceReachTheTwin) {
    auto spec = fake_kernel::Keyboard("Laptop Hotkeys");
    spec.types.insert(EV_SW);
    spec.sws = {SW_LID, SW_TABLET_MODE, SW_RFKILL_ALL};
    int hk = fake_kernel::Plug(spec);
    fake_kernel::Emit(hk, {fake_kernel::Ev(EV_SW, SW_TABLET_MODE, 1), Syn()});
    ASSERT_TRUE(OsStartInputTap());
    ASSERT_TRUE(WaitGrabbed(hk));
    int twin = Twin("Laptop Hotkeys");
    EXPECT_TRUE(fake_kernel::NodeHasCode(twin, EV_SW, SW_LID));
    EXPECT_TRUE(fake_kernel::NodeHasCode(twin, EV_SW, SW_RFKILL_ALL));
    EXPECT_TRUE(fake_kernel::SwitchOn(twin, SW_TABLET_MODE)) << "the present state is taken over";
    EXPECT_FALSE(fake_kernel::SwitchOn(twin, SW_LID));
    fake_kernel::Emit(hk, {fake_kernel::Ev(EV_SW, SW_LID, 1), Syn()});
    EXPECT_TRUE(WaitUntil([&] { return fake_kernel::SwitchOn(twin, SW_LID); }));
}

}  // namespace
