// Injection through the virtual devices: device set-up, absolute position arithmetic, the wheel remainder,
// the mouse-flag batches and the session gate (releases still go out while the session is locked).
#include <fcntl.h>
#include <linux/uinput.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "engine/os_calls.h"
#include "input_test_support.h"
#include "platform/linux/input_sys.h"
#include "platform/linux/linux_input.h"
#include "support/case_name.h"

namespace {

using fake_kernel::Op;

class InjectTest : public InputLayerTest {
protected:
    void SetUp() override {
        InputLayerTest::SetUp();
        ASSERT_TRUE(OsInputInit());
        inject = InjectNode();
        pointer = PointerNode();
        ASSERT_GE(inject, 0);
        ASSERT_GE(pointer, 0);
    }
    int inject = -1;
    int pointer = -1;
};

TEST_F(InjectTest, DevicesCarryTheirIdentityAndCapabilities) {
    EXPECT_EQ(fake_kernel::NodeName(inject), "Brindlewoxcast virtual input");
    EXPECT_EQ(fake_kernel::NodeName(pointer), "Brindlewoxcast virtual pointer");
    input_id id = fake_kernel::NodeId(inject);
    EXPECT_EQ(id.bustype, BUS_VIRTUAL);
    EXPECT_EQ(id.vendor, 0x4257);
    EXPECT_EQ(id.product, 0x4301);
    EXPECT_EQ(id.version, 1);
    EXPECT_EQ(fake_kernel::NodeId(pointer).product, 0x4302);
    int keys = 0;
    for (int code = 0; code < KEY_CNT; ++code) keys += fake_kernel::NodeHasCode(inject, EV_KEY, code);
    EXPECT_EQ(keys, 129 + 5);  // the codes the key table sends, and the buttons
    EXPECT_TRUE(fake_kernel::NodeHasCode(inject, EV_REL, REL_WHEEL_HI_RES));
    EXPECT_FALSE(fake_kernel::NodeHasCode(inject, EV_ABS, -1));
    EXPECT_TRUE(fake_kernel::NodeHasCode(pointer, EV_KEY, BTN_LEFT));
    EXPECT_FALSE(fake_kernel::NodeHasCode(pointer, EV_KEY, BTN_RIGHT));
    EXPECT_EQ(fake_kernel::NodeAbs(pointer, ABS_X).maximum, 65535);
    EXPECT_EQ(fake_kernel::NodeAbs(pointer, ABS_Y).minimum, 0);
}

// The kernel's SysRq handler binds every device that has Alt, this one too, and acts on Alt+SysRq below the
// desktop (B reboots at once): whatever key is pressed with Alt held, no KEY_SYSRQ is written, and the device
// cannot carry one. Read also as the handler reads the device, through the input core.
TEST_F(InjectTest, NoKeyPressedWithAltPutsSysRqOnTheDevice) {
    EXPECT_TRUE(fake_kernel::NodeHasCode(inject, EV_KEY, KEY_LEFTALT));
    EXPECT_FALSE(fake_kernel::NodeHasCode(inject, EV_KEY, KEY_SYSRQ));
    const int handler = fake_kernel::OpenReader(inject);
    std::vector<Ev3> read;
    for (int vk = -1; vk <= 256; ++vk) {
        for (int alt : {18, 164, 165}) {
            OsKeyVk(alt, true);
            OsKeyVk(vk, true);
            OsKeyVk(66, true);  // B
            OsKeyVk(66, false);
            OsKeyVk(vk, false);
            OsKeyVk(alt, false);
            for (const Ev3& e : Flat(fake_kernel::DrainReader(handler))) read.push_back(e);
        }
    }
    const std::vector<Ev3> written = AllWritten(inject);
    for (const std::vector<Ev3>* events : std::initializer_list<const std::vector<Ev3>*>{&read, &written}) {
        EXPECT_EQ(std::count_if(events->begin(), events->end(), [](const Ev3& e) { return e.code == KEY_SYSRQ; }), 0);
    }
    // Print Screen still reaches the desktop, as the Print key the desktops read.
    EXPECT_NE(std::find(read.begin(), read.end(), Ev3{EV_KEY, KEY_PRINT, 1}), read.end());
}

TEST_F(InjectTest, InitTwiceCreatesEachDeviceOnce) {
    ASSERT_TRUE(OsInputInit());
    EXPECT_EQ(fake_kernel::UinputNodes(kInjectPhys).size(), 1U);
    EXPECT_EQ(fake_kernel::UinputNodes(kPointerPhys).size(), 1U);
    EXPECT_EQ(fake_pointer::InitCalls(), 2);
}

// The fake kernel is as strict as the input core, or the test above proves nothing: a code the device did not
// enable never reaches a reader, whatever the program writes.
TEST_F(InputLayerTest, TheInputCoreDropsACodeTheDeviceDidNotEnable) {
    const int fd = LinuxInputSysOpen(kUinputPath, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char phys[] = "test-device";
    ASSERT_EQ(LinuxInputSysIoctlValue(fd, UI_SET_EVBIT, EV_KEY), 0);
    ASSERT_EQ(LinuxInputSysIoctlValue(fd, UI_SET_KEYBIT, KEY_LEFTALT), 0);
    ASSERT_EQ(LinuxInputSysIoctl(fd, UI_SET_PHYS, phys), 0);
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    std::strncpy(setup.name, "Test device", UINPUT_MAX_NAME_SIZE - 1);
    ASSERT_EQ(LinuxInputSysIoctl(fd, UI_DEV_SETUP, &setup), 0);
    ASSERT_EQ(LinuxInputSysIoctlValue(fd, UI_DEV_CREATE, 0), 0);
    const int reader = fake_kernel::OpenReader(fake_kernel::UinputNode(phys));
    const input_event written[] = {fake_kernel::Key(KEY_LEFTALT, 1), fake_kernel::Key(KEY_SYSRQ, 1),
                                   fake_kernel::Key(KEY_B, 1),       fake_kernel::Syn(),
                                   fake_kernel::Key(KEY_SYSRQ, 0),   fake_kernel::Syn()};
    ASSERT_EQ(LinuxInputSysWrite(fd, written, sizeof written), static_cast<ssize_t>(sizeof written));
    EXPECT_EQ(Flat(fake_kernel::DrainReader(reader)), (std::vector<Ev3>{{EV_KEY, KEY_LEFTALT, 1}, kSyn}));
}

TEST_F(InputLayerTest, NoUinputAccessMeansNoInjectionAndALaterRetry) {
    fake_kernel::SetUinput(true, false);
    EXPECT_FALSE(OsInputInit());
    OsKeyVk(65, true);  // silently nothing
    EXPECT_EQ(InjectNode(), -1);
    fake_kernel::SetUinput(true, true);
    EXPECT_TRUE(EnsureInjectDevice());
    EXPECT_GE(InjectNode(), 0);
}

TEST_F(InputLayerTest, AFailedCreationClosesItsDescriptorAndStartsAgainLater) {
    fake_kernel::FailNext(Op::Ioctl, EINVAL, UI_DEV_CREATE);
    EXPECT_FALSE(EnsureInjectDevice());
    EXPECT_EQ(fake_kernel::OpenFdCount(), 0U);
    EXPECT_TRUE(EnsureInjectDevice());
}

TEST_F(InputLayerTest, WithoutThePointerDeviceAbsoluteMovesAreSkipped) {
    fake_kernel::FailNext(Op::Ioctl, EINVAL, UI_ABS_SETUP);  // only the pointer device sets up axes
    ASSERT_TRUE(OsInputInit());
    EXPECT_EQ(PointerNode(), -1);
    EXPECT_EQ(fake_kernel::OpenFdCount(), 1U) << "the failed pointer descriptor is closed";
    fake_pointer::SetLayoutBox(true, 0, 0, 1920, 1080);
    OsMoveMouseTo(10, 10);
    OsKeyVk(65, true);
    EXPECT_EQ(fake_kernel::WriteCount(InjectNode()), 1U);
    // The pointer device is not retried once the inject device exists.
    ASSERT_TRUE(OsInputInit());
    EXPECT_EQ(PointerNode(), -1);
}

struct AbsCase {
    const char* name;
    int boxX, boxY, boxW, boxH;
    int x, y;
    int vx, vy;
};

class AbsoluteMoveTest : public InjectTest, public ::testing::WithParamInterface<AbsCase> {};

TEST_P(AbsoluteMoveTest, LandsOnThePixelCentre) {
    const AbsCase& c = GetParam();
    fake_pointer::SetLayoutBox(true, c.boxX, c.boxY, c.boxW, c.boxH);
    OsMoveMouseTo(c.x, c.y);
    EXPECT_EQ(Batches(pointer), (std::vector<std::vector<Ev3>>{{{EV_ABS, ABS_X, c.vx}, {EV_ABS, ABS_Y, c.vy}, kSyn}}));
}

INSTANTIATE_TEST_SUITE_P(
    Box, AbsoluteMoveTest,
    ::testing::Values(AbsCase{"Origin", 0, 0, 1920, 1080, 0, 0, 17, 30}, AbsCase{"One", 0, 0, 1920, 1080, 1, 540, 51, 32798},
                      AbsCase{"Middle", 0, 0, 1920, 1080, 960, 1079, 32785, 65505},
                      AbsCase{"LastPixel", 0, 0, 1920, 1080, 1919, 0, 65518, 30},
                      AbsCase{"PastTheEdge", 0, 0, 1920, 1080, 1920, 5000, 65535, 65535},
                      AbsCase{"Negative", 0, 0, 1920, 1080, -5, -1, 0, 0},
                      AbsCase{"LeftMonitorOrigin", -1920, 0, 3840, 1080, 100, 0, 34483, 30},
                      AbsCase{"EmptyBox", 0, 0, 0, -4, 10, 10, 0, 0},
                      AbsCase{"ExtremeValuesDoNotOverflow", INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MAX, INT_MIN, 65535, 0}),
    CaseName());

TEST_F(InjectTest, SamePointTwiceNudgesFirst) {
    fake_pointer::SetLayoutBox(true, 0, 0, 1920, 1080);
    OsMoveMouseTo(960, 540);
    OsMoveMouseTo(960, 540);
    OsMoveMouseTo(-10, -10);
    OsMoveMouseTo(-10, -10);
    auto b = Batches(pointer);
    ASSERT_EQ(b.size(), 4U);
    EXPECT_EQ(b[0].size(), 3U);
    EXPECT_EQ(b[1], (std::vector<Ev3>{{EV_ABS, ABS_X, 32784}, kSyn, {EV_ABS, ABS_X, 32785}, {EV_ABS, ABS_Y, 32798}, kSyn}));
    EXPECT_EQ(b[3], (std::vector<Ev3>{{EV_ABS, ABS_X, 1}, kSyn, {EV_ABS, ABS_X, 0}, {EV_ABS, ABS_Y, 0}, kSyn}));
}

TEST_F(InjectTest, UnknownLayoutMovesNothing) {
    OsMoveMouseTo(5, 5);
    EXPECT_EQ(fake_kernel::WriteCount(pointer), 0U);
}

struct ScrollCase {
    const char* name;
    std::vector<int> deltas;
    std::vector<std::vector<Ev3>> batches;
};

class ScrollTest : public InjectTest, public ::testing::WithParamInterface<ScrollCase> {};

TEST_P(ScrollTest, KeepsTheRemainder) {
    for (int d : GetParam().deltas) OsScroll(d);
    EXPECT_EQ(Batches(inject), GetParam().batches);
}

INSTANTIATE_TEST_SUITE_P(
    Wheel, ScrollTest,
    ::testing::Values(
        ScrollCase{"TwoHalves", {60, 60}, {{{EV_REL, REL_WHEEL_HI_RES, 60}, kSyn}, {{EV_REL, REL_WHEEL_HI_RES, 60}, {EV_REL, REL_WHEEL, 1}, kSyn}}},
        ScrollCase{"NegativeKeepsSign",
                   {-200, 80},
                   {{{EV_REL, REL_WHEEL_HI_RES, -200}, {EV_REL, REL_WHEEL, -1}, kSyn}, {{EV_REL, REL_WHEEL_HI_RES, 80}, kSyn}}},
        ScrollCase{"ZeroDoesNothing", {0}, {}},
        ScrollCase{"LargestDeltaAfterARemainder",
                   {119, INT_MAX},
                   {{{EV_REL, REL_WHEEL_HI_RES, 119}, kSyn},
                    {{EV_REL, REL_WHEEL_HI_RES, INT_MAX}, {EV_REL, REL_WHEEL, static_cast<int>((119LL + INT_MAX) / 120)}, kSyn}}},
        ScrollCase{"SmallestDeltaAfterARemainder",
                   {-119, INT_MIN},
                   {{{EV_REL, REL_WHEEL_HI_RES, -119}, kSyn},
                    {{EV_REL, REL_WHEEL_HI_RES, INT_MIN}, {EV_REL, REL_WHEEL, static_cast<int>((-119LL + INT_MIN) / 120)}, kSyn}}}),
    CaseName());

TEST_F(InjectTest, KeysButtonsFlagsAndRelativeMoves) {
    OsKeyVk(1, true);     // no evdev key: nothing
    OsKeyVk(16, true);    // generic Shift presses the left one
    OsKeyVk(16, false);
    OsMouseButton(7, true, 0);  // any other button is the middle one
    OsMouseButton(1, false, 2);
    OsMouseFlags(0x80);   // side button: recorded only, never pressed
    OsMouseFlags(0x06);
    OsMoveMouseBy(0, 5);
    OsMoveMouseBy(0, 0);
    OsMoveMouseBy(-3, 4);
    EXPECT_EQ(Batches(inject), (std::vector<std::vector<Ev3>>{
                                   {{EV_KEY, KEY_LEFTSHIFT, 1}, kSyn},
                                   {{EV_KEY, KEY_LEFTSHIFT, 0}, kSyn},
                                   {{EV_KEY, BTN_MIDDLE, 1}, kSyn},
                                   {{EV_KEY, BTN_RIGHT, 0}, kSyn},
                                   {{EV_KEY, BTN_LEFT, 1}, kSyn},
                                   {{EV_KEY, BTN_LEFT, 0}, kSyn},
                                   {{EV_REL, REL_Y, 5}, kSyn},
                                   {{EV_REL, REL_X, -3}, {EV_REL, REL_Y, 4}, kSyn},
                               }));
}

TEST_F(InjectTest, CursorPositionRoundsHalvesAwayFromZero) {
    int x = 1, y = 1;
    fake_pointer::SetPosition(true, 10.5, -2.5);
    OsCursorPosition(x, y);
    EXPECT_EQ(x, 11);
    EXPECT_EQ(y, -3);
    fake_pointer::SetPosition(false, 99, 99);
    OsCursorPosition(x, y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
}

TEST_F(InjectTest, LockedSessionDropsPressesButLetsHeldKeysGo) {
    fake_pointer::SetLayoutBox(true, 0, 0, 1920, 1080);
    OsKeyVk(91, true);  // Super held by a macro...
    OsKeyVk(76, true);  // ...with L: the session locks
    LinuxInputSetSessionUsable(false);
    // The edge releases what the inject device holds.
    EXPECT_EQ(Batches(inject).back(), (std::vector<Ev3>{{EV_KEY, KEY_L, 0}, {EV_KEY, KEY_LEFTMETA, 0}, kSyn}));
    fake_kernel::ClearWrites(inject);
    OsKeyVk(65, true);
    OsMouseFlags(0x02);
    OsMoveMouseBy(1, 1);
    OsMoveMouseTo(5, 5);
    OsScroll(60);
    EXPECT_TRUE(Batches(inject).empty());
    EXPECT_EQ(fake_kernel::WriteCount(pointer), 0U);
    LinuxInputSetSessionUsable(true);
    OsScroll(60);  // the locked 60 still counted
    EXPECT_EQ(Batches(inject).back(), (std::vector<Ev3>{{EV_REL, REL_WHEEL_HI_RES, 60}, {EV_REL, REL_WHEEL, 1}, kSyn}));
}

TEST_F(InjectTest, AReleaseWhileLockedStillGoesOut) {
    OsMouseButton(0, true, 1);
    // The edge would release it too; take the gate down without the edge to see the per-event rule.
    g_SessionUsable = false;
    OsMouseButton(0, false, 1);
    OsMouseButton(1, false, 1);  // not held: dropped
    EXPECT_EQ(Batches(inject).back(), (std::vector<Ev3>{{EV_KEY, BTN_LEFT, 0}, kSyn}));
    EXPECT_EQ(fake_kernel::WriteCount(inject), 2U);
    EXPECT_FALSE(fake_kernel::KeyDown(inject, BTN_LEFT));
}

}  // namespace
