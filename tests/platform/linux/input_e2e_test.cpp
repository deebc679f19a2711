// End to end in one process, with the real threads: the fake kernel's devices feed the real capture thread,
// the real tap callbacks, hotkeys and signal processor start and stop the real engines, and their injection
// arrives on the fake inject device. Timing is asserted as ordering and generous bounds.
#include <algorithm>
#include <chrono>
#include <thread>

#include "engine/engines.h"
#include "engine/hotkeys.h"
#include "engine/player.h"
#include "engine/recorder.h"
#include "engine/signal_processor.h"
#include "engine/state.h"
#include "fakes/fake_input_kernel.h"
#include "fakes/fake_linux_pointer.h"
#include "input_test_support.h"
#include "platform/linux/linux_input.h"
#include "support/engine_reset.h"

namespace {

using fake_kernel::Key;
using fake_kernel::Rel;
using fake_kernel::Syn;
using fake_kernel::WaitUntil;
using std::chrono::milliseconds;

// The signal processor and the three engines, joined at the end of each test.
class EngineThreadSet {
public:
    // Clears nothing before starting: it sets g_AppRunning first, so each of the four thread
    // bodies begins with the running flag already true, then starts the signal processor, auto
    // clicker, key spammer and playback bodies in that order.
    EngineThreadSet() {
        g_AppRunning = true;
        for (auto body : {SignalProcessorThread, AutoClickerThread, KeySpammerThread, PlaybackThread}) {
            threads_.emplace_back(body);
        }
    }
    // Stopping order matters: the running flag is cleared before any wake, so a thread woken from
    // its wait finds it false, and only after all four wakes are the threads joined. The join
    // blocks the test's teardown until every engine thread has returned.
    ~EngineThreadSet() {
        g_AppRunning = false;
        WakeSignalProcessor();
        WakeAutoClickThread();
        WakeKeySpamThread();
        WakePlaybackThread();
        for (auto& t : threads_) t.join();
    }

private:
    // One thread per body started in the constructor, joined in the destructor.
    std::vector<std::thread> threads_;
};

// Each test gets the whole input layer over the fake kernel: one inject device, one keyboard, one
// mouse with a hi-res wheel, the engine threads, and the capture tap running with both devices
// grabbed.
class EndToEndTest : public ::testing::Test {
protected:
    // Clean runs first so state left by an earlier test cannot leak in. The inject device is
    // created before the devices are plugged. The engines start before the tap, so hotkeys seen by
    // the first frame already have running engines. The keyboard's twin is looked up last, once
    // both grabs have settled.
    void SetUp() override {
        Clean();
        ASSERT_TRUE(OsInputInit());
        inject = fake_kernel::UinputNode(kInjectPhys);
        keyboard = fake_kernel::Plug(fake_kernel::Keyboard());
        mouse = fake_kernel::Plug(fake_kernel::Mouse(true));
        engines = std::make_unique<EngineThreadSet>();
        ASSERT_TRUE(OsStartInputTap());
        ASSERT_TRUE(WaitUntil([&] { return fake_kernel::GrabSettled(keyboard) && fake_kernel::GrabSettled(mouse); }));
        kbdTwin = fake_kernel::UinputNode(kTwinPhys, "Fake Keyboard");
    }
    // The tap stops before the engine threads are joined, so no more device input drives the
    // engines while they shut down; Clean then resets everything again.
    void TearDown() override {
        OsStopInputTap();
        engines.reset();
        Clean();
    }
    // Shared by SetUp and TearDown. It restores the generous stall threshold, so the watchdog
    // fires only in tests that switch to the real one, and it resets the layer's device list, both
    // fakes, the engine state and the tap requests.
    static void Clean() {
        UseGenerousStallThreshold();
        LinuxInputForgetDevicesForTests();
        fake_kernel::Reset();
        fake_pointer::Reset();
        ResetEngineStateForTests();
        TapRequestReset();
    }
    // Press and release, each in its own frame closed by a Syn, so the capture thread sees two
    // separate reports.
    static void TapKeyOn(int node, int code) {
        fake_kernel::Emit(node, {Key(static_cast<uint16_t>(code), 1), Syn(), Key(static_cast<uint16_t>(code), 0), Syn()});
    }
    // True if the twin was written any key event with this code, whether a press, a release or a
    // repeat.
    static bool TwinGot(int twin, int code) {
        auto all = AllWritten(twin);
        return std::any_of(all.begin(), all.end(), [&](const Ev3& e) { return e.type == EV_KEY && e.code == code; });
    }
    // Times of the left presses the inject device received, each checked to have arrived whole.
    std::vector<std::chrono::steady_clock::time_point> LeftPresses() {
        // Batch i is paired with write time i; the loop stops at the shorter list. Only a batch
        // that is exactly a left press followed by Syn counts, so a press written together with
        // other events, or split over two writes, is left out.
        auto batches = Batches(inject);
        auto times = fake_kernel::WriteTimes(inject);
        std::vector<std::chrono::steady_clock::time_point> out;
        for (size_t i = 0; i < batches.size() && i < times.size(); ++i) {
            if (batches[i] == std::vector<Ev3>{{EV_KEY, BTN_LEFT, 1}, kSyn}) out.push_back(times[i]);
        }
        return out;
    }

    // Created in SetUp after the devices are plugged, reset in TearDown after the tap stops.
    std::unique_ptr<EngineThreadSet> engines;
    // Node handles from the fake kernel; -1 until SetUp has run.
    int inject = -1, keyboard = -1, mouse = -1, kbdTwin = -1;
};

TEST_F(EndToEndTest, AHotkeyStartsTheAutoClickerAndNeverReachesTheDesktop) {
    TapKeyOn(keyboard, KEY_F6);  // vkAutoClicker 117
    // The F6 press toggles the clicker on; the release in the same tap does not toggle it off
    // again.
    ASSERT_TRUE(WaitUntil([] { return isAutoClicking.load(); }));
    // An ordinary key typed while the clicker runs must still reach the desktop through the twin,
    // checked at the end.
    TapKeyOn(keyboard, KEY_A);
    // Six presses give five gaps, enough for the median to stand for the interval.
    ASSERT_TRUE(WaitUntil([&] { return LeftPresses().size() >= 6; }));
    // A second tap of the same hotkey toggles the clicker off.
    TapKeyOn(keyboard, KEY_F6);
    ASSERT_TRUE(WaitUntil([] { return !isAutoClicking.load(); }));
    auto presses = LeftPresses();
    // Gaps in milliseconds between consecutive whole left presses on the inject device.
    std::vector<double> gaps;
    for (size_t i = 1; i < presses.size(); ++i) {
        gaps.push_back(std::chrono::duration<double, std::milli>(presses[i] - presses[i - 1]).count());
    }
    // The gaps are sorted and the middle one is taken, so a single late thread wake-up cannot move
    // the check. With six presses there are five gaps and index 5/2 = 2 is the median.
    std::sort(gaps.begin(), gaps.end());
    EXPECT_GE(gaps[gaps.size() / 2], 80.0) << "clicks follow the 100 ms interval";
    EXPECT_LT(gaps[gaps.size() / 2], 1000.0);
    EXPECT_TRUE(TwinGot(kbdTwin, KEY_A));
    // The hotkey is swallowed: neither its press nor its release reaches the twin.
    EXPECT_FALSE(TwinGot(kbdTwin, KEY_F6));
    EXPECT_FALSE(fake_kernel::KeyDown(inject, BTN_LEFT)) << "stopping leaves no button held";
}

TEST_F(EndToEndTest, RecordsKeysButtonsMotionAndWheelFromTheDevices) {
    // With relative recording, pointer motion is stored as its deltas (5, -3 below) and not as a
    // position.
    bUseRelativeMouse = true;
    // Buttons are recorded at the pointer position the fake reports, which is why both button
    // events carry 640,360.
    fake_pointer::SetPosition(true, 640, 360);
    TapKeyOn(keyboard, KEY_F8);  // vkRecord 119
    ASSERT_TRUE(WaitUntil([] { return isRecording.load(); }));
    TapKeyOn(keyboard, KEY_B);
    // One motion frame, one click in two frames and one wheel frame with both hi-res and notch
    // values.
    fake_kernel::Emit(mouse, {Rel(REL_X, 5), Rel(REL_Y, -3), Syn()});
    fake_kernel::Emit(mouse, {Key(BTN_LEFT, 1), Syn(), Key(BTN_LEFT, 0), Syn()});
    fake_kernel::Emit(mouse, {Rel(REL_WHEEL_HI_RES, -120), Rel(REL_WHEEL, -1), Syn()});
    // The recorder appends under profileMutex, so the count is read under the same lock.
    auto count = [] {
        std::lock_guard<std::mutex> lock(profileMutex);
        return profiles[currentProfileIdx].events.size();
    };
    // Six events are expected: B down and up, one move, the left press and release, and one wheel
    // step.
    ASSERT_TRUE(WaitUntil([&] { return count() >= 6; }));
    // The F8 taps that start and stop the recording are not themselves recorded: the list starts
    // with B.
    TapKeyOn(keyboard, KEY_F8);
    ASSERT_TRUE(WaitUntil([] { return !isRecording.load(); }));
    std::vector<UnifiedEvent> events;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        // Copied under the lock, then compared without it.
        events = profiles[currentProfileIdx].events;
    }
    std::vector<std::string> got;
    for (const auto& e : events) {
        got.push_back(std::to_string(e.type) + ":" + std::to_string(e.vk) + ":" + std::to_string(e.down) + ":" +
                      std::to_string(e.x) + ":" + std::to_string(e.y) + ":" + std::to_string(e.flags) + ":" +
                      std::to_string(e.wheel));
    }
    // Fields are type:vk:down:x:y:flags:wheel. Keys carry vk 66 and their direction in down; both
    // button events have down 0 and differ only in flags (2 for the press, 4 for the release). The
    // wheel step is -120 from the hi-res axis alone; the REL_WHEEL -1 in the same frame is not
    // added to it.
    EXPECT_EQ(got, (std::vector<std::string>{"3:66:1:0:0:0:0", "3:66:0:0:0:0:0", "1:0:0:5:-3:0:0",
                                             "2:0:0:640:360:2:0", "2:0:0:640:360:4:0", "4:0:0:0:0:0:-120"}));
    EXPECT_FALSE(TwinGot(kbdTwin, KEY_F8));
}

TEST_F(EndToEndTest, AHoldModeHotkeyReleasedDuringAnOverrunStopsItsTool) {
    // A second keyboard with a small queue, so one burst overruns it.
    OsStopInputTap();
    auto spec = fake_kernel::Keyboard("Small Keyboard");
    // The burst below holds 2 + 8 × 2 = 18 events, more than a queue of 8, so part of it is lost
    // to the overrun.
    spec.queueSize = 8;
    int small = fake_kernel::Plug(spec);
    ASSERT_TRUE(OsStartInputTap());
    ASSERT_TRUE(WaitUntil([&] { return fake_kernel::GrabSettled(small); }));
    // In hold mode the clicker runs only while its hotkey is held.
    g_HoldModeAuto = true;
    // Press only: the release comes first in the overrunning burst.
    fake_kernel::Emit(small, {Key(KEY_F6, 1), Syn()});
    ASSERT_TRUE(WaitUntil([] { return isAutoClicking.load(); }));
    // The F6 release is at the head of the burst, so it is among the events the overrun can drop;
    // the hold must still end, which needs the layer to recover the key's real state.
    std::vector<input_event> burst = {Key(KEY_F6, 0), Syn()};
    // Eight B frames alternating press and release, so B ends released.
    for (int i = 0; i < 8; ++i) {
        burst.push_back(Key(KEY_B, i % 2 == 0 ? 1 : 0));
        burst.push_back(Syn());
    }
    fake_kernel::Emit(small, burst);
    EXPECT_TRUE(WaitUntil([] { return !isAutoClicking.load(); })) << "the lost release was re-read";
    // Ending the hold also lets go of any left button the clicker left pressed on the inject
    // device.
    EXPECT_TRUE(WaitUntil([&] { return !fake_kernel::KeyDown(inject, BTN_LEFT); }));
}

TEST_F(EndToEndTest, TheWatchdogFreesTheDevicesOfAStalledThread) {
    // Recording makes the capture thread append each event under profileMutex, which the block
    // below holds.
    TapKeyOn(keyboard, KEY_F8);
    ASSERT_TRUE(WaitUntil([] { return isRecording.load(); }));
    // Shift is left held on the twin, so the test can check the watchdog lets it go.
    fake_kernel::Emit(keyboard, {Key(KEY_LEFTSHIFT, 1), Syn()});
    ASSERT_TRUE(WaitUntil([&] { return TwinGot(kbdTwin, KEY_LEFTSHIFT); }));
    {
        // The recorder appends under the profile lock: holding it stalls the capture thread inside a frame.
        std::lock_guard<std::mutex> lock(profileMutex);
        // Switched inside the lock so the watchdog can fire within the wait below, only while the
        // stall is real.
        UseRealStallThreshold();
        // The recorder tries to append C and blocks on the held lock, stalling the capture thread
        // in the middle of a frame.
        fake_kernel::Emit(keyboard, {Key(KEY_C, 1), Syn()});
        // Up to 20 seconds, since the real threshold must pass before the watchdog writes its
        // line.
        EXPECT_TRUE(WaitUntil([] { return !fake_kernel::StderrLines().empty(); }, milliseconds(20000)));
        EXPECT_FALSE(fake_kernel::IsGrabbed(keyboard));
        EXPECT_FALSE(fake_kernel::KeyDown(kbdTwin, KEY_LEFTSHIFT)) << "the twin let go of Shift";
    }
    // Set back after the lock is released, so the recovered capture thread runs under the generous
    // threshold.
    UseGenerousStallThreshold();
    EXPECT_EQ(fake_kernel::StderrLines().front(), "BWC input: the input thread stalled; keyboard and mouse released\n");
    // Both held keys are released on the device; re-grabbing follows, and the hot-plug test shows
    // a keyboard with a key held is not grabbed.
    fake_kernel::Emit(keyboard, {Key(KEY_C, 0), Key(KEY_LEFTSHIFT, 0), Syn()});
    EXPECT_TRUE(WaitUntil([&] { return fake_kernel::GrabSettled(keyboard); })) << "grabbed afresh afterwards";
}

TEST_F(EndToEndTest, TheSessionLockClosesEverythingAndUnlockReopens) {
    // Hold mode, so only a release of F6 would end the clicker; the lock must end it without one.
    g_HoldModeAuto = true;
    fake_kernel::Emit(keyboard, {Key(KEY_F6, 1), Syn()});
    ASSERT_TRUE(WaitUntil([] { return isAutoClicking.load(); }));
    // What the session-lock watch does on the locking edge.
    LinuxInputSetSessionUsable(false);
    OsInputTapOnSessionLocked();
    EXPECT_TRUE(WaitUntil([] { return !isAutoClicking.load(); })) << "the release will never be seen";
    // Locking destroys the keyboard's twin and ungrabs the keyboard.
    EXPECT_TRUE(WaitUntil([&] { return !fake_kernel::NodeAlive(kbdTwin) && !fake_kernel::IsGrabbed(keyboard); }));
    EXPECT_FALSE(fake_kernel::KeyDown(inject, BTN_LEFT));
    // The release happens on the lock screen and is never seen by the hotkeys; it also leaves the
    // keyboard with no key held when the session unlocks.
    fake_kernel::Emit(keyboard, {Key(KEY_F6, 0), Syn()});  // released on the lock screen
    // Marking the session usable again is enough for both devices to be grabbed afresh.
    LinuxInputSetSessionUsable(true);
    EXPECT_TRUE(WaitUntil([&] { return fake_kernel::GrabSettled(keyboard) && fake_kernel::GrabSettled(mouse); }));
    fake_kernel::Emit(keyboard, {Key(KEY_F6, 1), Syn()});
    EXPECT_TRUE(WaitUntil([] { return isAutoClicking.load(); })) << "hotkeys work again after unlocking";
    fake_kernel::Emit(keyboard, {Key(KEY_F6, 0), Syn()});
    EXPECT_TRUE(WaitUntil([] { return !isAutoClicking.load(); }));
}

TEST_F(EndToEndTest, HotPlugWithAKeyHeld) {
    int second = fake_kernel::Plug(fake_kernel::Keyboard("Second Keyboard"));
    // The second keyboard reports A as already down when it is plugged.
    fake_kernel::SetKeyState(second, KEY_A, true);
    // A fixed wait, since the absence of a grab cannot be waited for with WaitUntil.
    std::this_thread::sleep_for(milliseconds(500));
    EXPECT_FALSE(fake_kernel::IsGrabbed(second)) << "not grabbed while a key is held on it";
    // Releasing the held key lets the deferred grab go ahead.
    fake_kernel::Emit(second, {Key(KEY_A, 0), Syn()});
    EXPECT_TRUE(WaitUntil([&] { return fake_kernel::GrabSettled(second); }));
    // Unplugging the first keyboard with a forwarded key down releases it on its twin.
    fake_kernel::Emit(keyboard, {Key(KEY_D, 1), Syn()});
    ASSERT_TRUE(WaitUntil([&] { return fake_kernel::KeyDown(kbdTwin, KEY_D); }));
    fake_kernel::Unplug(keyboard);
    // Unplugging destroys the twin; HeldAtDestroy being empty shows D was released before the
    // destruction.
    EXPECT_TRUE(WaitUntil([&] { return !fake_kernel::NodeAlive(kbdTwin); }));
    EXPECT_TRUE(fake_kernel::HeldAtDestroy(kbdTwin).empty());
}

// Every case below ends with nothing held on any twin or virtual device.
bool NothingHeld(std::initializer_list<int> nodes) {
    // Every code below KEY_CNT on each node is checked; the first held one is reported and the
    // scan stops.
    for (int node : nodes) {
        for (int code = 0; code < KEY_CNT; ++code) {
            if (fake_kernel::KeyDown(node, code)) {
                ADD_FAILURE() << "node " << node << " holds code " << code;
                return false;
            }
        }
    }
    return true;
}

// "Change hotkey" armed while keys are held: Enter's autorepeat becomes the new hotkey but the desktop still
// gets its release; a held hold-mode hotkey caught the same way still stops its tool when let go.
TEST_F(EndToEndTest, KeysHeldWhileAHotkeyIsReassignedAreLetGo) {
    // Enter is held and forwarded, so the twin holds it when the chooser is armed.
    fake_kernel::Emit(keyboard, {Key(KEY_ENTER, 1), Syn()});
    ASSERT_TRUE(WaitUntil([&] { return fake_kernel::KeyDown(kbdTwin, KEY_ENTER); }));
    // Arms the chooser for slot 1, which the check below shows is vkRecord.
    currentReassign = 1;
    // Value 2 is Enter's autorepeat; the armed chooser takes it as the new hotkey and clears
    // currentReassign back to 0.
    fake_kernel::Emit(keyboard, {Key(KEY_ENTER, 2), Syn()});
    ASSERT_TRUE(WaitUntil([] { return currentReassign.load() == 0; }));
    // Enter is a key people type with: the chooser asks before keeping it; the person keeps it.
    EXPECT_TRUE(KeepProposedHotkey(1, 13));
    EXPECT_EQ(vkRecord.load(), 13);
    // The twin still gets Enter's release even though Enter is now a hotkey.
    fake_kernel::Emit(keyboard, {Key(KEY_ENTER, 0), Syn()});
    EXPECT_TRUE(WaitUntil([&] { return !fake_kernel::KeyDown(kbdTwin, KEY_ENTER); }));
    // Neither the repeat that was taken nor the release that followed started a recording.
    EXPECT_FALSE(isRecording.load());

    g_HoldModeAuto = true;
    fake_kernel::Emit(keyboard, {Key(KEY_F6, 1), Syn()});
    ASSERT_TRUE(WaitUntil([] { return isAutoClicking.load(); }));
    // Slot 4 is vkKeySpamHotkey, as checked below.
    currentReassign = 4;
    // F6's autorepeat is caught while the clicker is held through it.
    fake_kernel::Emit(keyboard, {Key(KEY_F6, 2), Syn()});
    ASSERT_TRUE(WaitUntil([] { return currentReassign.load() == 0; }));
    EXPECT_TRUE(KeepProposedHotkey(4, 117)) << "F6 is the clicker's too: asked about, then kept";
    EXPECT_EQ(vkKeySpamHotkey.load(), 117);
    // Releasing F6, now the hotkey of both tools, still ends the clicker's hold.
    fake_kernel::Emit(keyboard, {Key(KEY_F6, 0), Syn()});
    EXPECT_TRUE(WaitUntil([] { return !isAutoClicking.load(); })) << "letting go of the hotkey ends the hold";
    EXPECT_TRUE(WaitUntil([&] { return !fake_kernel::KeyDown(inject, BTN_LEFT); }));
    EXPECT_TRUE(NothingHeld({kbdTwin, inject}));
}

// A mouse-button hotkey in hold mode, held through an overrun of its mouse's queue.
TEST_F(EndToEndTest, AHoldModeButtonHotkeyHeldThroughAnOverrunLeavesNothingHeld) {
    // The tap is stopped so the small mouse is plugged and then grabbed when the tap restarts.
    OsStopInputTap();
    auto spec = fake_kernel::Mouse(false, "Small Mouse");
    spec.queueSize = 8;
    int small = fake_kernel::Plug(spec);
    ASSERT_TRUE(OsStartInputTap());
    ASSERT_TRUE(WaitUntil([&] { return fake_kernel::GrabSettled(small); }));
    // The small mouse's own twin, named after it.
    int twin = fake_kernel::UinputNode(kTwinPhys, "Small Mouse");
    // vk 4 is the middle button, the button the hotkey is pressed with below.
    vkAutoClicker = 4;
    g_HoldModeAuto = true;
    fake_kernel::Emit(small, {Key(BTN_MIDDLE, 1), Syn()});
    ASSERT_TRUE(WaitUntil([] { return isAutoClicking.load(); }));
    std::vector<input_event> burst;
    // Twelve motion frames, 24 events, against a queue of 8: an overrun while the middle button is
    // held.
    for (int i = 0; i < 12; ++i) {
        burst.push_back(Rel(REL_X, 1));
        burst.push_back(Syn());
    }
    fake_kernel::Emit(small, burst);
    // A click after the overrun must still reach the twin, and must not be taken as the hotkey's
    // release.
    fake_kernel::Emit(small, {Key(BTN_LEFT, 1), Syn(), Key(BTN_LEFT, 0), Syn()});
    ASSERT_TRUE(WaitUntil([&] { return TwinGot(twin, BTN_LEFT); }));
    EXPECT_TRUE(isAutoClicking.load()) << "the hotkey is still held";
    fake_kernel::Emit(small, {Key(BTN_MIDDLE, 0), Syn()});
    EXPECT_TRUE(WaitUntil([] { return !isAutoClicking.load(); }));
    // Neither the press nor the release of the middle button was forwarded.
    EXPECT_FALSE(TwinGot(twin, BTN_MIDDLE)) << "the swallowed hotkey never reaches the desktop";
    EXPECT_TRUE(WaitUntil([&] { return !fake_kernel::KeyDown(inject, BTN_LEFT); }));
    EXPECT_TRUE(NothingHeld({twin, inject}));
}

// Unplugging the keyboard while a hold-mode hotkey is down ends the hold, and the same hotkey on another
// keyboard is a fresh press, not a leftover.
TEST_F(EndToEndTest, UnpluggingWithAHotkeyHeldEndsItsTool) {
    g_HoldModeAuto = true;
    fake_kernel::Emit(keyboard, {Key(KEY_F6, 1), Syn()});
    ASSERT_TRUE(WaitUntil([] { return isAutoClicking.load(); }));
    // The keyboard goes away with F6 down; no release is ever read from it.
    fake_kernel::Unplug(keyboard);
    EXPECT_TRUE(WaitUntil([] { return !isAutoClicking.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return !fake_kernel::KeyDown(inject, BTN_LEFT); }));
    // Toggle mode from here on, so the next F6 press is taken as a toggle, not a repeat.
    g_HoldModeAuto = false;
    int second = fake_kernel::Plug(fake_kernel::Keyboard("Second Keyboard"));
    ASSERT_TRUE(WaitUntil([&] { return fake_kernel::GrabSettled(second); }));
    // The first F6 on the new keyboard must start the clicker, so the held F6 of the unplugged
    // keyboard is not still counted as down.
    TapKeyOn(second, KEY_F6);
    EXPECT_TRUE(WaitUntil([] { return isAutoClicking.load(); })) << "the toggle press is not taken for a repeat";
    TapKeyOn(second, KEY_F6);
    EXPECT_TRUE(WaitUntil([] { return !isAutoClicking.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return !fake_kernel::KeyDown(inject, BTN_LEFT); }));
    // The second keyboard's twin is looked up by its name.
    EXPECT_TRUE(NothingHeld({fake_kernel::UinputNode(kTwinPhys, "Second Keyboard"), inject}));
}

// A hold-mode hotkey let go while the capture thread stalls: the watchdog gives the devices back, and once
// the thread returns the release still ends the hold.
TEST_F(EndToEndTest, AReleaseDuringAStallStillEndsTheHold) {
    // Recording makes the capture thread take profileMutex on each event, so the lock below stalls
    // it.
    TapKeyOn(keyboard, KEY_F8);
    ASSERT_TRUE(WaitUntil([] { return isRecording.load(); }));
    g_HoldModeAuto = true;
    fake_kernel::Emit(keyboard, {Key(KEY_F6, 1), Syn()});
    ASSERT_TRUE(WaitUntil([] { return isAutoClicking.load(); }));
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        // Real threshold only while the stall lasts, so the watchdog can fire.
        UseRealStallThreshold();
        // C blocks the recorder on the held lock; the capture thread stalls inside this frame.
        fake_kernel::Emit(keyboard, {Key(KEY_C, 1), Syn()});
        // Waits for the watchdog's stderr line, which means the devices were given back.
        ASSERT_TRUE(WaitUntil([] { return !fake_kernel::StderrLines().empty(); }));
        // C and F6 are released while the thread is still stalled, after the watchdog freed the
        // devices; the hold must still end once the thread resumes.
        fake_kernel::Emit(keyboard, {Key(KEY_C, 0), Syn(), Key(KEY_F6, 0), Syn()});
    }
    UseGenerousStallThreshold();
    EXPECT_TRUE(WaitUntil([] { return !isAutoClicking.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return !fake_kernel::KeyDown(inject, BTN_LEFT); }));
    EXPECT_TRUE(WaitUntil([&] { return fake_kernel::GrabSettled(keyboard); }));
    // The recording started at the top is stopped, so no engine is left running.
    TapKeyOn(keyboard, KEY_F8);
    EXPECT_TRUE(WaitUntil([] { return !isRecording.load(); }));
    // The keyboard's twin is looked up again, since the watchdog may have replaced it.
    EXPECT_TRUE(NothingHeld({fake_kernel::UinputNode(kTwinPhys, "Fake Keyboard"), inject}));
}

}  // namespace
