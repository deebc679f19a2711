// Frame handling: which callbacks run with what, what reaches the twin, and what the watchdog's bracket covers.
#include <fcntl.h>
#include <linux/uinput.h>

#include <cstring>

#include <climits>

#include "engine/state.h"
#include "input_test_support.h"
#include "platform/linux/linux_input.h"
#include "support/case_name.h"

namespace {

using fake_kernel::Ev;
using fake_kernel::Key;
using fake_kernel::Rel;
using fake_taps::TapCall;

// A grabbed device with a real (fake-kernel) twin, driven by calling HandleFrame directly.
class FrameTest : public InputLayerTest {
protected:
    // Builds a twin through the same uinput calls the layer uses: key, relative and MSC_SCAN
    // events enabled, every key code from 1 and every relative code, phys set to kTwinPhys so
    // UinputNode finds it. The device is marked grabbed and grab-wanted so HandleFrame forwards to
    // that twin, and the recording and picking flags start cleared.
    void SetUp() override {
        InputLayerTest::SetUp();
        int fd = LinuxInputSysOpen(kUinputPath, O_RDWR);
        ASSERT_GE(fd, 0);
        LinuxInputSysIoctlValue(fd, UI_SET_EVBIT, EV_KEY);
        LinuxInputSysIoctlValue(fd, UI_SET_EVBIT, EV_REL);
        LinuxInputSysIoctlValue(fd, UI_SET_EVBIT, EV_MSC);
        for (int code = 1; code < KEY_CNT; ++code) LinuxInputSysIoctlValue(fd, UI_SET_KEYBIT, code);
        for (int code = 0; code <= REL_MAX; ++code) LinuxInputSysIoctlValue(fd, UI_SET_RELBIT, code);
        LinuxInputSysIoctlValue(fd, UI_SET_MSCBIT, MSC_SCAN);
        uinput_setup setup{};
        std::strcpy(setup.name, "twin");
        LinuxInputSysIoctl(fd, UI_SET_PHYS, const_cast<char*>(kTwinPhys));
        LinuxInputSysIoctl(fd, UI_DEV_SETUP, &setup);
        // UI_DEV_CREATE makes the node exist; the setup above is needed before it.
        ASSERT_EQ(LinuxInputSysIoctlValue(fd, UI_DEV_CREATE, 0), 0);
        device.twinFd = fd;
        device.grabbed = true;
        device.grabWanted = true;
        twin = fake_kernel::UinputNode(kTwinPhys);
        isRecording = false;
        bUseRelativeMouse = false;
        isPickingLocation = false;
    }
    // Clears the globals that single tests set, before the base fixture's own teardown.
    void TearDown() override {
        isRecording = false;
        isPickingLocation = false;
        g_GrabBroken = false;
        InputLayerTest::TearDown();
    }
    // Stages the events as the device's pending frame and closes it with a SYN_REPORT. Pending is
    // cleared afterwards, so the next Frame starts with only its own events.
    void Frame(std::vector<input_event> events) {
        device.pending = std::move(events);
        HandleFrame(device, Ev(EV_SYN, SYN_REPORT, 0));
        device.pending.clear();
    }
    Device device;
    int twin = -1;
};

// One row of the frame table.
struct FrameCase {
    const char* name;
    std::vector<input_event> events;
    // vk codes the fake taps swallow for this row.
    std::vector<int> swallowKeys;
    std::vector<Ev3> twin;           // everything written to the twin, in order
    std::vector<std::string> calls;  // the callbacks, in order: kind:code:down
};

// Every frame reports one scroll, 0 when there was no wheel (see NoWheelStillReportsZero), so zero
// scrolls are dropped to keep the rows short.
std::vector<std::string> CallSummary() {
    std::vector<std::string> out;
    for (const TapCall& c : fake_taps::Calls()) {
        if (c.kind == "scroll" && c.code == 0) continue;
        out.push_back(c.kind + ":" + std::to_string(c.code) + ":" + (c.down ? "1" : "0"));
    }
    return out;
}

class FrameTableTest : public FrameTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(FrameTableTest, CallsAndForwards) {
    const FrameCase& c = GetParam();
    // Swallowing is set before the frame, so the taps answer it as each event is reported.
    fake_taps::SetSwallowKeys(c.swallowKeys);
    Frame(c.events);
    EXPECT_EQ(AllWritten(twin), c.twin);
    EXPECT_EQ(CallSummary(), c.calls);
}

// The swallowed F6 (vk 117) takes its preceding scan code with it, and a frame left with nothing
// writes not even a Syn. A repeat reaches the taps as a press but never the twin. Keys without a
// code are reported as nocode. Forward and back report as buttons 6 and 5, and a button's repeat
// is dropped entirely.
INSTANTIATE_TEST_SUITE_P(
    Keys, FrameTableTest,
    ::testing::Values(
        FrameCase{"HotkeyPressSwallowedWithItsScanCode",
                  {Ev(EV_MSC, MSC_SCAN, 0x7003f), Key(KEY_F6, 1), Key(KEY_A, 1)},
                  {117},
                  {{EV_KEY, KEY_A, 1}, kSyn},
                  {"key:117:1", "key:65:1"}},
        FrameCase{"FrameOfOnlyASwallowedKeyWritesNothing",
                  {Ev(EV_MSC, MSC_SCAN, 0x7003f), Key(KEY_F6, 0)},
                  {117},
                  {},
                  {"key:117:0"}},
        FrameCase{"OrdinaryKeyKeepsItsScanCode",
                  {Ev(EV_MSC, MSC_SCAN, 0x70004), Key(KEY_A, 1)},
                  {},
                  {{EV_MSC, MSC_SCAN, 0x70004}, {EV_KEY, KEY_A, 1}, kSyn},
                  {"key:65:1"}},
        FrameCase{"RepeatReachesTheTapButNotTheTwin", {Key(KEY_A, 2)}, {}, {}, {"key:65:1"}},
        // A key with no key code is no hotkey and is never recorded, but its press is told (a chooser waiting for
        // a key says it cannot take it); its repeat is no press.
        FrameCase{"KeyWithoutCodeIsToldAndForwarded", {Key(KEY_MAIL, 1)}, {}, {{EV_KEY, KEY_MAIL, 1}, kSyn},
                  {"nocode:0:1"}},
        FrameCase{"KeyWithoutCodeRepeatIsNoPress", {Key(KEY_MAIL, 2)}, {}, {}, {"nocode:0:0"}},
        FrameCase{"ForwardAndBackReadAsSideButtons",
                  {Key(BTN_FORWARD, 1), Key(BTN_BACK, 1)},
                  {},
                  {{EV_KEY, BTN_FORWARD, 1}, {EV_KEY, BTN_BACK, 1}, kSyn},
                  {"button:6:1", "button:5:1"}},
        FrameCase{"ButtonRepeatIsDroppedAltogether", {Key(BTN_LEFT, 2)}, {}, {}, {}}),
    CaseName());

// vk 2 is the right button here. It is reported to the taps but not forwarded, while the motion in
// the same frame still reaches the twin.
TEST_F(FrameTest, SwallowedButtonNeverReachesTheTwin) {
    fake_taps::SetSwallowButtons({2});
    Frame({Key(BTN_RIGHT, 1), Rel(REL_X, 1)});
    EXPECT_EQ(AllWritten(twin), (std::vector<Ev3>{{EV_REL, REL_X, 1}, kSyn}));
    EXPECT_FALSE(device.forwardedDown.test(BTN_RIGHT));
    EXPECT_TRUE(device.reportedDown.test(BTN_RIGHT));
}

// A key or button the twin holds gets its release whatever the taps answer by then: a reassignment may catch
// a key's autorepeat and swallow its release, and the desktop would keep the key pressed.
struct HeldReleaseCase {
    // Case name, evdev code, the vk the taps see for it, and whether it is a button or a key.
    const char* name;
    int code;
    int vk;
    bool button;
};

class HeldReleaseTest : public FrameTest, public ::testing::WithParamInterface<HeldReleaseCase> {};

TEST_P(HeldReleaseTest, ForwardedPressAlwaysGetsItsRelease) {
    const HeldReleaseCase& c = GetParam();
    const auto code = static_cast<uint16_t>(c.code);
    // The first press is forwarded before any swallowing is set, so the twin holds it.
    Frame({Key(code, 1)});
    ASSERT_TRUE(fake_kernel::KeyDown(twin, c.code));
    // A button is swallowed from here on. A key also gets a swallowed repeat, as when a chooser
    // catches an autorepeat.
    if (c.button) {
        fake_taps::SetSwallowButtons({c.vk});
    } else {
        fake_taps::SetSwallowKeys({c.vk});
        Frame({Key(code, 2)});  // the repeat is swallowed
    }
    // The release comes with a scan code ahead of it. The twin must get it because forwardedDown
    // still records the press, and the taps still see it.
    Frame({Ev(EV_MSC, MSC_SCAN, 0x70028), Key(code, 0)});
    EXPECT_FALSE(fake_kernel::KeyDown(twin, c.code));
    EXPECT_FALSE(device.forwardedDown.test(c.code));
    EXPECT_EQ(fake_taps::CallsOf(c.button ? "button" : "key").back().down, false) << "the taps still see it";
    // A swallowed press that never reached the twin still keeps its release off it.
    const size_t writes = fake_kernel::WriteCount(twin);
    Frame({Key(code, 1)});
    Frame({Key(code, 0)});
    EXPECT_EQ(fake_kernel::WriteCount(twin), writes);
}

INSTANTIATE_TEST_SUITE_P(Held, HeldReleaseTest,
                         ::testing::Values(HeldReleaseCase{"Enter", KEY_ENTER, 13, false},
                                           HeldReleaseCase{"Hotkey", KEY_F6, 117, false},
                                           HeldReleaseCase{"MiddleButton", BTN_MIDDLE, 4, true}),
                         CaseName());

// The A press is forwarded first, so forwardedDown holds A.
TEST_F(FrameTest, AFrameNotToForwardFeedsTheTapsOnly) {
    Frame({Key(KEY_A, 1)});
    device.pending = {Key(KEY_A, 0), Key(KEY_B, 1)};
    // A third argument of false: the taps see all three events, but the twin gets nothing from
    // this frame, and A stays recorded as forwarded.
    HandleFrame(device, Ev(EV_SYN, SYN_REPORT, 0), false);
    device.pending.clear();
    EXPECT_EQ(AllWritten(twin), (std::vector<Ev3>{{EV_KEY, KEY_A, 1}, kSyn}));
    EXPECT_TRUE(device.forwardedDown.test(KEY_A)) << "the twin still holds it; its closing releases it";
    EXPECT_FALSE(device.forwardedDown.test(KEY_B));
    EXPECT_EQ(CallSummary(), (std::vector<std::string>{"key:65:1", "key:65:0", "key:66:1"}));
}

TEST_F(FrameTest, LockLightEchoesOfTheNodeStayOffTheTwin) {
    // A lock light event in a frame writes nothing to the twin.
    Frame({Ev(EV_LED, LED_CAPSL, 1)});
    EXPECT_EQ(fake_kernel::WriteCount(twin), 0U);
}

TEST_F(FrameTest, TwoButtonsAskThePositionOnce) {
    // Fractional positions are passed to the taps as they are.
    fake_pointer::SetPosition(true, 100.5, 200.25);
    // Both buttons in one frame share a single position query.
    Frame({Key(BTN_LEFT, 1), Key(BTN_RIGHT, 1)});
    EXPECT_EQ(fake_pointer::PositionQueries(), 1);
    auto buttons = fake_taps::CallsOf("button");
    ASSERT_EQ(buttons.size(), 2U);
    EXPECT_EQ(buttons[1].x, 100.5);
    EXPECT_EQ(buttons[1].y, 200.25);
}

// No position is set, so the fake reports it as unknown.
TEST_F(FrameTest, UnknownPositionCancelsALocationPick) {
    bool pickingDuringTap = true;
    // The hook records whether picking was still on while the button reached the taps; it was
    // already cleared by then.
    fake_taps::SetHook([&](const TapCall&) { pickingDuringTap = isPickingLocation.load(); });
    isPickingLocation = true;
    Frame({Key(BTN_LEFT, 1)});
    EXPECT_FALSE(pickingDuringTap);
    auto buttons = fake_taps::CallsOf("button");
    ASSERT_EQ(buttons.size(), 1U);
    EXPECT_EQ(buttons[0].x, 0.0);
    EXPECT_EQ(buttons[0].y, 0.0);
}

TEST_F(FrameTest, MotionIsSummedAndReportedAfterTheTwinWrite) {
    fake_pointer::SetPosition(true, 7, 8);
    size_t writesDuringMove = 0;
    fake_taps::SetHook([&](const TapCall& c) {
        if (c.kind == "move") writesDuringMove = fake_kernel::WriteCount(twin);
    });
    // X is summed over the frame, 3 + 1 = 4, and Y is -2. Both come in one move call, made after
    // the frame's single twin write (the hook sees a count of 1).
    Frame({Rel(REL_X, 3), Rel(REL_Y, -2), Rel(REL_X, 1)});
    auto moves = fake_taps::CallsOf("move");
    ASSERT_EQ(moves.size(), 1U);
    EXPECT_FALSE(moves[0].known) << "not recording: no position query";
    EXPECT_EQ(moves[0].dx, 4);
    EXPECT_EQ(moves[0].dy, -2);
    EXPECT_EQ(writesDuringMove, 1U);
    EXPECT_EQ(fake_pointer::PositionQueries(), 0);

    // Absolute recording queries the position, so the move carries x 7.
    isRecording = true;  // absolute recording asks afresh
    Frame({Rel(REL_X, 1)});
    moves = fake_taps::CallsOf("move");
    EXPECT_TRUE(moves.back().known);
    EXPECT_EQ(moves.back().x, 7);
    // Relative recording needs no position, so the move is again unknown.
    bUseRelativeMouse = true;
    Frame({Rel(REL_Y, 1)});
    EXPECT_FALSE(fake_taps::CallsOf("move").back().known);
    bUseRelativeMouse = false;
}

// Whether the device has a hi-res wheel, the frame, and the single scroll delta expected.
struct WheelCase {
    const char* name;
    bool hiRes;
    std::vector<input_event> events;
    int32_t delta;
};

class WheelTest : public FrameTest, public ::testing::WithParamInterface<WheelCase> {};

TEST_P(WheelTest, ReportsOneDeltaPerFrame) {
    device.hasHiResWheel = GetParam().hiRes;
    Frame(GetParam().events);
    auto scrolls = fake_taps::CallsOf("scroll");
    ASSERT_EQ(scrolls.size(), 1U);
    EXPECT_EQ(scrolls[0].code, GetParam().delta);
}

// Without hi-res each notch is 120 (-1 gives -120). With hi-res only the hi-res axis counts: 60 +
// 60 = 120, and the notch is ignored. A frame without a wheel still reports 0. Sums beyond the int
// range stop at INT_MAX or INT_MIN instead of wrapping.
INSTANTIATE_TEST_SUITE_P(
    Wheel, WheelTest,
    ::testing::Values(WheelCase{"NotchesTimes120", false, {Rel(REL_WHEEL, -1)}, -120},
                      WheelCase{"HiResSumIgnoresNotches", true, {Rel(REL_WHEEL_HI_RES, 60), Rel(REL_WHEEL_HI_RES, 60), Rel(REL_WHEEL, 1)}, 120},
                      WheelCase{"NoWheelStillReportsZero", true, {Key(KEY_A, 1)}, 0},
                      WheelCase{"HugeNotchesClampInsteadOfWrapping", false, {Rel(REL_WHEEL, INT_MAX), Rel(REL_WHEEL, INT_MAX)}, INT_MAX},
                      WheelCase{"HugeHiResSumClamps", true, {Rel(REL_WHEEL_HI_RES, INT_MIN), Rel(REL_WHEEL_HI_RES, -1)}, INT_MIN}),
    CaseName());

// Without a grab the callbacks still see both keys, but nothing is written to the twin, so the
// swallowed F6 is not withheld from anything.
TEST_F(FrameTest, UngrabbedDeviceFeedsCallbacksButSwallowsNothing) {
    device.grabbed = false;
    fake_taps::SetSwallowKeys({117});
    Frame({Key(KEY_F6, 1), Key(KEY_A, 1)});
    EXPECT_EQ(fake_taps::CallsOf("key").size(), 2U);
    EXPECT_EQ(fake_kernel::WriteCount(twin), 0U);
}

TEST_F(FrameTest, BrokenGrabsStopForwarding) {
    // With grabs broken the taps still see the key, but no forwarding happens.
    g_GrabBroken = true;
    Frame({Key(KEY_A, 1)});
    EXPECT_EQ(fake_kernel::WriteCount(twin), 0U);
    EXPECT_EQ(fake_taps::CallsOf("key").size(), 1U);
}

TEST_F(FrameTest, TheWatchdogTimesTheWholeFrame) {
    std::vector<std::string> unbracketed;
    // g_BusySinceNs reads 0 outside the watchdog's bracket; any callback that sees 0 ran outside
    // it.
    fake_taps::SetHook([&](const TapCall& c) {
        if (g_BusySinceNs.load() == 0) unbracketed.push_back(c.kind);
    });
    // A key, a motion and a wheel step, so the key, move and scroll callbacks are all checked.
    Frame({Key(KEY_A, 1), Rel(REL_X, 1), Rel(REL_WHEEL, 1)});
    EXPECT_TRUE(unbracketed.empty()) << unbracketed.front();
    // The bracket is closed again once the frame is done.
    EXPECT_EQ(g_BusySinceNs.load(), 0);
}

}  // namespace
