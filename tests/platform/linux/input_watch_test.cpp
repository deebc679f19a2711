// The button-release watch and the own-window test.
#include <unistd.h>

#include "engine/numtext.h"
#include "engine/os_calls.h"
#include "input_test_support.h"
#include "platform/linux/linux_input.h"

namespace {

using fake_kernel::Key;
using fake_kernel::Syn;

class ButtonWatchTest : public InputLayerTest {
protected:
    void SetUp() override {
        InputLayerTest::SetUp();
        mouse = fake_kernel::Plug(fake_kernel::Mouse(true));
        keyboard = fake_kernel::Plug(fake_kernel::Keyboard());
    }
    void Press(int node) { fake_kernel::Emit(node, {Key(BTN_LEFT, 1), Syn()}); }
    // Enough one-step motion frames to overrun a reader's queue.
    static std::vector<input_event> Flood(int frames) {
        std::vector<input_event> flood;
        for (int i = 0; i < frames; ++i) {
            flood.push_back(fake_kernel::Rel(REL_X, 1));
            flood.push_back(Syn());
        }
        return flood;
    }
    int mouse = -1, keyboard = -1;
};

TEST_F(ButtonWatchTest, NoneWhenTheButtonIsUpAndNothingStaysOpen) {
    EXPECT_EQ(LinuxButtonWatchStart(), nullptr);
    EXPECT_EQ(fake_kernel::OpenFdCount(), 0U);
    EXPECT_TRUE(LinuxButtonWatchReleased(nullptr));
    LinuxButtonWatchStop(nullptr);
}

TEST_F(ButtonWatchTest, OnlyALeftReleaseEndsIt) {
    Press(mouse);
    LinuxButtonWatch* watch = LinuxButtonWatchStart();
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(fake_kernel::OpenFdCount(), 1U) << "the keyboard has no left button and is closed";
    EXPECT_FALSE(LinuxButtonWatchReleased(watch));
    fake_kernel::Emit(mouse, {Key(BTN_RIGHT, 1), Syn(), Key(BTN_RIGHT, 0), Syn()});
    EXPECT_FALSE(LinuxButtonWatchReleased(watch));
    fake_kernel::Emit(mouse, {Key(BTN_LEFT, 0), Syn(), Key(BTN_LEFT, 1), Syn()});
    EXPECT_TRUE(LinuxButtonWatchReleased(watch));
    EXPECT_TRUE(LinuxButtonWatchReleased(watch)) << "stays released";
    LinuxButtonWatchStop(watch);
    EXPECT_EQ(fake_kernel::OpenFdCount(), 0U);
}

TEST_F(ButtonWatchTest, InjectedClicksNeverEndIt) {
    ASSERT_TRUE(OsInputInit());
    Press(mouse);
    LinuxButtonWatch* watch = LinuxButtonWatchStart();
    ASSERT_NE(watch, nullptr);
    OsMouseFlags(0x06);
    EXPECT_FALSE(LinuxButtonWatchReleased(watch));
    LinuxButtonWatchStop(watch);
}

TEST_F(ButtonWatchTest, AReleaseThroughATwinEndsIt) {
    // A grabbed mouse reaches other readers only through its twin, which the watch keeps.
    auto spec = fake_kernel::Mouse(false, "Twin of mouse");
    spec.phys = kTwinPhys;
    int twin = fake_kernel::Plug(spec);
    fake_kernel::GrabAsOtherProgram(mouse);
    Press(twin);
    LinuxButtonWatch* watch = LinuxButtonWatchStart();
    ASSERT_NE(watch, nullptr);
    fake_kernel::Emit(twin, {Key(BTN_LEFT, 0), Syn()});
    EXPECT_TRUE(LinuxButtonWatchReleased(watch));
    LinuxButtonWatchStop(watch);
}

TEST_F(ButtonWatchTest, AReleaseLostInAnOverrunStillEndsIt) {
    auto spec = fake_kernel::Mouse(true, "Busy mouse");
    spec.queueSize = 8;
    int busy = fake_kernel::Plug(spec);
    Press(busy);
    LinuxButtonWatch* watch = LinuxButtonWatchStart();
    ASSERT_NE(watch, nullptr);
    fake_kernel::Emit(busy, Flood(20));
    fake_kernel::Emit(busy, {Key(BTN_LEFT, 0), Syn()});
    fake_kernel::Emit(busy, Flood(20));  // the release is dropped with the queue
    EXPECT_FALSE(fake_kernel::KeyDown(busy, BTN_LEFT));
    EXPECT_TRUE(LinuxButtonWatchReleased(watch));
    LinuxButtonWatchStop(watch);
}

TEST_F(ButtonWatchTest, AnOverrunOnAnotherMouseDoesNotEndIt) {
    auto spec = fake_kernel::Mouse(true, "Idle busy mouse");
    spec.queueSize = 4;
    int other = fake_kernel::Plug(spec);
    Press(mouse);
    LinuxButtonWatch* watch = LinuxButtonWatchStart();
    ASSERT_NE(watch, nullptr);
    fake_kernel::Emit(other, Flood(10));
    EXPECT_FALSE(LinuxButtonWatchReleased(watch));
    LinuxButtonWatchStop(watch);
}

// This program at /opt/bwc/brindlewoxcast; 4242 a panel of it, 4343 another program, 4444 an older copy.
class OwnWindowTest : public InputLayerTest {
protected:
    void SetUp() override {
        InputLayerTest::SetUp();
        fake_kernel::SetReadlink("/proc/" + FormatInt(self) + "/exe", "/opt/bwc/brindlewoxcast");
        fake_kernel::SetReadlink("/proc/4242/exe", "/opt/bwc/brindlewoxcast");
        fake_kernel::SetReadlink("/proc/4343/exe", "/usr/bin/other");
        fake_kernel::SetReadlink("/proc/4444/exe", "/opt/bwc/brindlewoxcast-old");
    }
    const int self = static_cast<int>(getpid());
};

TEST_F(OwnWindowTest, AnswersByProcessAndExecutable) {
    struct Case {
        int pid;
        bool own;
    };
    for (Case c : {Case{0, false}, Case{-3, false}, Case{self, true}, Case{4242, true}, Case{4343, false},
                   Case{4444, false}, Case{4545, false}}) {
        fake_pointer::SetWindowPid(c.pid);
        EXPECT_EQ(OsIsOwnWindowAt(1, 2), c.own) << c.pid;
    }
}

// The windows' own word, on the keyboard focus (every back end) and on the pointer over them (where the back end
// cannot say which window lies at a point: sway, weston): this process's, and that of the program's other
// processes while they still run it, another copy of the executable or a process that ended aside.
TEST_F(OwnWindowTest, TheWindowsOwnWordOnTheFocusAndThePointer) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, bool>> notes;
        bool own;
    };
    const std::vector<Case> cases = {
        {"nothing noted", {}, false},
        {"this process", {{self, true}}, true},
        {"a panel of the same program", {{4242, true}}, true},
        {"a panel that lost it again", {{4242, true}, {4242, false}}, false},
        {"moved from the panel to this process", {{4242, true}, {4242, false}, {self, true}}, true},
        {"a process of another program", {{4343, true}}, false},
        {"an older copy of the program", {{4444, true}}, false},
        {"a process gone", {{4545, true}}, false},
    };
    struct Kind {
        const char* name;
        void (*note)(int32_t, bool);
        bool (*own)();
    };
    fake_pointer::SetWindowPid(-1);
    for (Kind k : {Kind{"focus", OsNoteWindowFocus, [] { return OsIsOwnWindowFocused(); }},
                   Kind{"pointer", OsNoteWindowPointer, [] { return OsIsOwnWindowAt(1, 2); }}}) {
        for (const Case& c : cases) {
            for (int pid : {self, 4242, 4343, 4444, 4545}) k.note(pid, false);
            for (auto [pid, on] : c.notes) k.note(pid, on);
            EXPECT_EQ(k.own(), c.own) << k.name << ": " << c.name;
        }
        for (int pid : {self, 4242, 4343, 4444, 4545}) k.note(pid, false);
    }
}

// More windows than the notes hold: the newest focus is never lost.
TEST_F(OwnWindowTest, FocusNotesTakeTheNewestWhenFull) {
    for (int pid = 5000; pid < 5040; ++pid) OsNoteWindowFocus(pid, true);
    OsNoteWindowFocus(self, true);
    EXPECT_TRUE(OsIsOwnWindowFocused());
    for (int pid = 5000; pid < 5040; ++pid) OsNoteWindowFocus(pid, false);
    OsNoteWindowFocus(self, false);
    EXPECT_FALSE(OsIsOwnWindowFocused());
}

// What people use a key for beside a hotkey, from the key table: the hotkey chooser says so before it keeps one.
TEST(KeyUseTest, ComesFromTheKeyTable) {
    struct Case {
        const char* name;
        int vk;
        KeyUse use;
    };
    for (Case c : {Case{"a letter", 65, KeyUse::Typing}, Case{"Insert", 45, KeyUse::Typing},
                   Case{"Delete", 46, KeyUse::Typing}, Case{"Caps Lock", 20, KeyUse::Typing},
                   Case{"Shift", 160, KeyUse::Modifier}, Case{"Super", 91, KeyUse::Modifier},
                   Case{"the left button", 1, KeyUse::Button}, Case{"Print Screen", 44, KeyUse::Desktop},
                   Case{"Print Screen as sent", 42, KeyUse::Desktop}, Case{"Volume Up", 175, KeyUse::Desktop},
                   Case{"Mute", 173, KeyUse::Desktop}, Case{"Play/Pause", 179, KeyUse::Desktop},
                   Case{"Next Track", 176, KeyUse::Desktop}, Case{"Sleep", 95, KeyUse::Desktop},
                   Case{"F2", 113, KeyUse::Unused}, Case{"F13", 124, KeyUse::Unused}}) {
        EXPECT_EQ(static_cast<int>(OsKeyUse(c.vk)), static_cast<int>(c.use)) << c.name;
    }
}

// The media keys read back as keys of their own, so the chooser catches them instead of waiting on.
TEST(KeyUseTest, MediaKeysHaveVirtualKeys) {
    for (auto [code, vk] : {std::pair{KEY_PLAYPAUSE, 179}, {KEY_NEXTSONG, 176}, {KEY_PREVIOUSSONG, 177},
                            {KEY_STOPCD, 178}}) {
        EXPECT_EQ(EvdevToVk(code), vk) << code;
        EXPECT_EQ(VkToEvdev(vk), code) << vk;
    }
}

}  // namespace
