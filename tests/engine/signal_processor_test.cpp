// The signal processor's pass over the reassignment and the request flags, driven directly, and its thread.
#include "engine/signal_processor.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <thread>

#include "engine/hotkeys.h"
#include "engine/recorder.h"
#include "engine/state.h"
#include "fakes/fake_os_calls.h"
#include "support/case_name.h"
#include "support/engine_threads.h"

namespace {

// Counts the recorded fake OS calls of that name whose b field is 0, which these tests take as
// releases; calls with any other b are skipped.
size_t CountReleases(const char* name) {
    size_t n = 0;
    for (const auto& c : fake_os::CallsNamed(name)) n += c.b == 0 ? 1 : 0;
    return n;
}

// These are bit flags, so one int in a row names every wake flag expected set after the pass. No
// row uses kSignal, so every row also expects the signal wake to end clear.
enum Wake { kSignal = 1, kAuto = 2, kKeySpam = 4, kPlayback = 8 };

// One row per pass: the states and target count set before ProcessSignals and the request flags
// raised, then the states, release counts and wakes expected after it.
struct PassCase {
    const char* name;
    // State before the pass.
    bool recording, playing, autoClicking, keySpamming;
    int targetCount;
    bool stopToolsWithMacro;
    std::vector<std::atomic<bool>*> requests;
    // State after it.
    bool wantRecording, wantPlaying, wantAutoClicking, wantKeySpamming;
    size_t wantButtonUps, wantKeyUps;
    int wantWakes;
};

void PrintTo(const PassCase& c, std::ostream* os) { *os << c.name; }

class SignalPassTest : public EngineTableTest<PassCase> {};

TEST_P(SignalPassTest, SwitchesStatesReleasesAndWakes) {
    const PassCase& c = GetParam();
    isRecording = c.recording;
    isPlaying = c.playing;
    isAutoClicking = c.autoClicking;
    isKeySpamming = c.keySpamming;
    // Targets get codes 65, 66 and so on. Stopping key spam releases each target once, so
    // wantKeyUps equals targetCount in the rows that stop it.
    for (int i = 0; i < c.targetCount; ++i) keySpamTargets[i] = 65 + i;
    keySpamTargetCount = c.targetCount;
    // This rule decides whether stopping a recording also stops the auto clicker and the key
    // spammer; compare RecordStopTakesToolsAlong with RecordStopLeavesToolsWhenRuleOff.
    g_StopToolsWithMacro = c.stopToolsWithMacro;
    for (auto* r : c.requests) r->store(true);

    ProcessSignals();

    EXPECT_EQ(isRecording.load(), c.wantRecording);
    EXPECT_EQ(isPlaying.load(), c.wantPlaying);
    EXPECT_EQ(isAutoClicking.load(), c.wantAutoClicking);
    EXPECT_EQ(isKeySpamming.load(), c.wantKeySpamming);
    EXPECT_EQ(CountReleases("button"), c.wantButtonUps);
    EXPECT_EQ(CountReleases("key"), c.wantKeyUps);
    EXPECT_EQ(g_SignalWake.flag.load(), (c.wantWakes & kSignal) != 0);
    EXPECT_EQ(g_AutoClickWake.flag.load(), (c.wantWakes & kAuto) != 0);
    EXPECT_EQ(g_KeySpamWake.flag.load(), (c.wantWakes & kKeySpam) != 0);
    EXPECT_EQ(g_PlaybackWake.flag.load(), (c.wantWakes & kPlayback) != 0);
    // A refused request is dropped, not deferred.
    for (auto* r : c.requests) EXPECT_FALSE(r->load());
}

// Worked row: stopping playback with both tools on releases left and right for playback plus the
// auto clicker's three buttons (2 + 3 button ups), releases each of the two targets once, and
// wakes the playback, auto clicker and key spam threads. A request refused because of the other
// macro's state changes nothing and wakes nothing. A key spam toggle with an empty list stays off
// but still wakes, while a start with an empty list is refused without a wake.
INSTANTIATE_TEST_SUITE_P(
    Requests, SignalPassTest,
    ::testing::Values(
        PassCase{"RecordToggleStartsRecording", false, false, false, false, 1, true, {&triggerRecord},
                 true, false, false, false, 0, 0, 0},
        PassCase{"RecordToggleStopsRecording", true, false, false, false, 1, true, {&triggerRecord},
                 false, false, false, false, 0, 0, 0},
        PassCase{"RecordToggleRefusedWhilePlaying", false, true, false, false, 1, true, {&triggerRecord},
                 false, true, false, false, 0, 0, 0},
        PassCase{"RecordStartRefusedWhilePlaying", false, true, false, false, 1, true, {&triggerRecordStart},
                 false, true, false, false, 0, 0, 0},
        PassCase{"ContinueRefusedWhileRecording", true, false, false, false, 1, true, {&triggerRecordContinue},
                 true, false, false, false, 0, 0, 0},
        PassCase{"PlayStartDroppedDuringRecording", true, false, false, false, 1, true, {&triggerPlayStart},
                 true, false, false, false, 0, 0, 0},
        PassCase{"PlayToggleStartsPlayback", false, false, false, false, 1, true, {&triggerPlay},
                 false, true, false, false, 0, 0, kPlayback},
        PassCase{"PlayToggleStopReleasesLeftRightAndTools", false, true, true, true, 2, true, {&triggerPlay},
                 false, false, false, false, 2 + 3, 2, kPlayback | kAuto | kKeySpam},
        PassCase{"PlayToggleRefusedWhileRecording", true, false, false, false, 1, true, {&triggerPlay},
                 true, false, false, false, 0, 0, 0},
        PassCase{"PlayStopReleasesLeftAndRight", false, true, false, false, 1, true, {&triggerPlayStop},
                 false, false, false, false, 2, 0, kPlayback},
        PassCase{"RecordStopTakesToolsAlong", true, false, true, true, 3, true, {&triggerRecordStop},
                 false, false, false, false, 3, 3, kAuto | kKeySpam},
        PassCase{"RecordStopLeavesToolsWhenRuleOff", true, false, true, true, 3, false, {&triggerRecordStop},
                 false, false, true, true, 0, 0, 0},
        PassCase{"AutoClickerToggleOn", false, false, false, false, 1, true, {&triggerAutoClicker},
                 false, false, true, false, 0, 0, kAuto},
        PassCase{"AutoClickerToggleOffReleasesThree", false, false, true, false, 1, true, {&triggerAutoClicker},
                 false, false, false, false, 3, 0, kAuto},
        PassCase{"AutoClickStartWhileRunningChangesNothing", false, false, true, false, 1, true,
                 {&triggerAutoClickStart}, false, false, true, false, 0, 0, 0},
        PassCase{"StartAndStopInOnePassEndsStopped", false, false, false, false, 1, true,
                 {&triggerAutoClickStart, &triggerAutoClickStop}, false, false, false, false, 3, 0, kAuto},
        PassCase{"KeySpamToggleWithEmptyListStaysOffButWakes", false, false, false, false, 0, true,
                 {&triggerKeySpam}, false, false, false, false, 0, 0, kKeySpam},
        PassCase{"KeySpamToggleOffReleasesEveryTarget", false, false, false, true, 3, true, {&triggerKeySpam},
                 false, false, false, false, 0, 3, kKeySpam},
        PassCase{"KeySpamStartRefusedWithEmptyList", false, false, false, false, 0, true, {&triggerKeySpamStart},
                 false, false, false, false, 0, 0, 0},
        PassCase{"KeySpamStopReleasesTargets", false, false, false, true, 2, true, {&triggerKeySpamStop},
                 false, false, false, false, 0, 2, kKeySpam}),
    CaseName());

// One row per captured code: the reassignment code, the captured key and the target count before
// the pass, then the five hotkey codes, the target count and the pending request expected after
// it. use sets what the fake OS reports for the captured key, and wantHeld is the code expected to
// be held back.
struct ReassignCase {
    const char* name;
    int32_t reassign;
    int32_t captured;
    int targetCount;
    // After the pass.
    int32_t wantRecord, wantPlay, wantAuto, wantKeySpam, wantUnlock;
    int wantTargetCount;
    int32_t wantReassign;
    KeyUse use = KeyUse::Unused;  // what people use the captured key for
    int32_t wantHeld = 0;       // the code held back for the person's word; 0 none
};

void PrintTo(const ReassignCase& c, std::ostream* os) { *os << c.name; }

class ReassignTest : public EngineTableTest<ReassignCase> {};

TEST_P(ReassignTest, AppliesCapturedCode) {
    const ReassignCase& c = GetParam();
    // The first target is 32 and the rest are 200, so after an append vkKeySpamTarget must still
    // be the first target's 32.
    for (int i = 0; i < c.targetCount; ++i) keySpamTargets[i] = i == 0 ? 32 : 200;
    keySpamTargetCount = c.targetCount;
    currentReassign = c.reassign;
    capturedReassignKey = c.captured;
    // The fake reports this use when the pass asks about the captured key; rows that leave use at
    // Unused are held only for a clash with another hotkey.
    fake_os::SetKeyUse(c.captured, c.use);

    ProcessSignals();

    int32_t heldFor = 0, held = 0;
    // Rows with nothing held expect held to remain 0; heldFor is checked only when a code is held.
    ProposedHotkey(heldFor, held);
    EXPECT_EQ(held, c.wantHeld);
    if (c.wantHeld != 0) {
        EXPECT_EQ(heldFor, c.reassign);
    }
    EXPECT_EQ(vkRecord.load(), c.wantRecord);
    EXPECT_EQ(vkPlay.load(), c.wantPlay);
    EXPECT_EQ(vkAutoClicker.load(), c.wantAuto);
    EXPECT_EQ(vkKeySpamHotkey.load(), c.wantKeySpam);
    EXPECT_EQ(vkUnlock.load(), c.wantUnlock);
    EXPECT_EQ(keySpamTargetCount.load(), c.wantTargetCount);
    EXPECT_EQ(currentReassign.load(), c.wantReassign);
    // A cleared request also clears the captured key.
    if (c.wantReassign == 0) {
        EXPECT_EQ(capturedReassignKey.load(), 0);
    }
    if (c.wantTargetCount == c.targetCount + 1) {
        EXPECT_EQ(keySpamTargets[c.targetCount].load(), c.captured);
        EXPECT_EQ(vkKeySpamTarget.load(), 32);
    }
}

// Reassignment codes: 1 record, 2 play, 3 auto clicker, 4 key spammer, 5 adds a key spam target, 6
// unlock, and 9 only ends the request. Unchanged hotkeys keep 119, 118, 117, 120 and 121. A
// capture of 27 cancels, a capture of 0 leaves the request pending, and an append to a list
// already holding 256 targets is dropped. A key equal to another hotkey's, or with a typing,
// modifier or button use, is held instead of applied. The record key caught again for record, and
// any key added as a target, go through without a hold.
INSTANTIATE_TEST_SUITE_P(
    Codes, ReassignTest,
    ::testing::Values(ReassignCase{"Record", 1, 65, 1, 65, 118, 117, 120, 121, 1, 0},
                      ReassignCase{"Play", 2, 66, 1, 119, 66, 117, 120, 121, 1, 0},
                      ReassignCase{"AutoClicker", 3, 4, 1, 119, 118, 4, 120, 121, 1, 0},
                      ReassignCase{"KeySpammer", 4, 68, 1, 119, 118, 117, 68, 121, 1, 0},
                      ReassignCase{"Unlock", 6, 69, 1, 119, 118, 117, 120, 69, 1, 0},
                      ReassignCase{"AddTarget", 5, 70, 1, 119, 118, 117, 120, 121, 2, 0},
                      ReassignCase{"AddTargetToFullListDropped", 5, 70, 256, 119, 118, 117, 120, 121, 256, 0},
                      ReassignCase{"EscapeCancels", 1, 27, 1, 119, 118, 117, 120, 121, 1, 0},
                      // A key another hotkey has, or one people use, waits for the person's word (duplicates
                      // stay allowed: the word may be to keep it).
                      ReassignCase{"DuplicateOfPlayHeld", 1, 118, 1, 119, 118, 117, 120, 121, 1, 0, KeyUse::Unused, 118},
                      ReassignCase{"TheUnlockKeyHeld", 3, 121, 1, 119, 118, 117, 120, 121, 1, 0, KeyUse::Unused, 121},
                      ReassignCase{"TypingKeyHeld", 4, 65, 1, 119, 118, 117, 120, 121, 1, 0, KeyUse::Typing, 65},
                      ReassignCase{"ModifierHeld", 6, 160, 1, 119, 118, 117, 120, 121, 1, 0, KeyUse::Modifier, 160},
                      ReassignCase{"MouseButtonHeld", 2, 1, 1, 119, 118, 117, 120, 121, 1, 0, KeyUse::Button, 1},
                      ReassignCase{"ItsOwnKeyAgainIsKept", 1, 119, 1, 119, 118, 117, 120, 121, 1, 0},
                      ReassignCase{"TargetKeysNeedNoWord", 5, 65, 1, 119, 118, 117, 120, 121, 2, 0, KeyUse::Typing},
                      ReassignCase{"UnknownTargetOnlyEnds", 9, 65, 1, 119, 118, 117, 120, 121, 1, 0},
                      ReassignCase{"NoKeyYetStaysPending", 1, 0, 1, 119, 118, 117, 120, 121, 1, 1}),
    CaseName());

class SignalProcessorTest : public EngineTest {};

// The page arms a new choice while a pass is holding back the key caught for the last one: the person has moved
// on, so the held key is dropped with the old request, and the new request stays.
TEST_F(SignalProcessorTest, AKeyHeldForAChoiceThePersonLeftIsDropped) {
    currentReassign = 3;
    capturedReassignKey = 65;
    fake_os::SetKeyUse(65, KeyUse::Typing);
    // The hook runs while the pass asks the fake for the key's use, so request 2 replaces request
    // 3 in the middle of the pass, after the pass has read 3.
    fake_os::SetCallHook([](const fake_os::Call& call) {
        if (call.name == "keyUse") currentReassign = 2;
    });
    ProcessSignals();
    fake_os::SetCallHook(nullptr);
    int32_t target = 0, code = 0;
    // Nothing is held for the old request, the new one stays pending, and the auto clicker keeps
    // its default 117.
    EXPECT_FALSE(ProposedHotkey(target, code));
    EXPECT_EQ(currentReassign.load(), 2);
    EXPECT_EQ(vkAutoClicker.load(), 117);
}

TEST_F(SignalProcessorTest, PendingReassignmentSurvivesManyPasses) {
    currentReassign = 3;
    // With no key captured, five passes leave request 3 in place; the 80 captured afterwards is
    // applied and the request cleared.
    for (int i = 0; i < 5; ++i) ProcessSignals();
    EXPECT_EQ(currentReassign.load(), 3);
    capturedReassignKey = 80;
    ProcessSignals();
    EXPECT_EQ(vkAutoClicker.load(), 80);
    EXPECT_EQ(currentReassign.load(), 0);
}

// The page arms a new reassignment while a pass is still applying the previous one (here held inside the
// key-spam target append): the new request is not cleared with the old.
TEST_F(SignalProcessorTest, ARequestSetDuringThePassSurvivesIt) {
    currentReassign = 5;
    capturedReassignKey = 66;
    std::thread pass;
    {
        // Holding the target write mutex stops the pass inside the target append. Eventually waits
        // until the pass has taken the captured code, which resets it to 0, so request 2 is set
        // while the pass is still blocked.
        std::lock_guard<std::mutex> targets(g_KeySpamTargetsWriteMutex);
        pass = std::thread(ProcessSignals);
        ASSERT_TRUE(Eventually([] { return capturedReassignKey.load() == 0; })) << "the pass took the code";
        currentReassign = 2;
    }
    pass.join();
    // Releasing the mutex lets the old append finish with 66 last in the list, while request 2
    // waits for its own key: the 80 applied to play on the next pass.
    EXPECT_EQ(keySpamTargets[keySpamTargetCount.load() - 1].load(), 66);
    EXPECT_EQ(currentReassign.load(), 2) << "the new request waits for its key";
    capturedReassignKey = 80;
    ProcessSignals();
    EXPECT_EQ(vkPlay.load(), 80);
    EXPECT_EQ(currentReassign.load(), 0);
}

TEST_F(SignalProcessorTest, PlaybackDoesNotStartAfterARefusedRequestOnceRecordingStops) {
    // The play start refused during recording is dropped at once, so the later pass that stops
    // recording starts no playback.
    isRecording = true;
    triggerPlayStart = true;
    ProcessSignals();
    triggerRecordStop = true;
    ProcessSignals();
    EXPECT_FALSE(isRecording.load());
    EXPECT_FALSE(isPlaying.load());
}

TEST_F(SignalProcessorTest, UndoContinueRestoresTheEventsBeforeTheAppendedRecording) {
    // Two events are loaded, and continuing the recording appends a press and a release of 66,
    // making 4; undoing the continue must give back exactly the first two.
    const std::vector<UnifiedEvent> before = {MakeEvent(kEventKey, 0.0, 0, 0, 0, 65, true),
                                              MakeEvent(kEventKey, 1.0, 0, 0, 0, 65, false)};
    SetCurrentEvents(before);
    triggerRecordContinue = true;
    ProcessSignals();
    ASSERT_TRUE(isRecording.load());
    TapKey(66, true);
    TapKey(66, false);
    triggerRecordStop = true;
    ProcessSignals();
    EXPECT_EQ(CurrentEvents().size(), 4u);

    triggerUndoContinue = true;
    ProcessSignals();
    EXPECT_EQ(CurrentEvents(), before);
    // g_ContinueUndoProfile and CanUndoContinueLocked are read under profileMutex. After the undo,
    // no profile is marked for undo and no second undo is possible.
    std::lock_guard<std::mutex> lock(profileMutex);
    EXPECT_EQ(g_ContinueUndoProfile, 0u);
    EXPECT_FALSE(CanUndoContinueLocked());
}

TEST_F(SignalProcessorTest, FreshRecordingClearsTheProfile) {
    // Unlike a continue, a fresh record start empties the profile's events as recording begins.
    SetCurrentEvents({MakeEvent(kEventKey, 3.0, 0, 0, 0, 65, true)});
    triggerRecordStart = true;
    ProcessSignals();
    EXPECT_TRUE(isRecording.load());
    EXPECT_TRUE(CurrentEvents().empty());
}

// Shutdown runs one pass on its own thread while the signal thread may be in another: each request must still
// be acted on exactly once.
TEST_F(SignalProcessorTest, TwoConcurrentPassesActOnEachRequestOnce) {
    std::atomic<bool> done{false};
    // Both threads run passes back to back until done, so two passes can overlap on any request.
    auto passes = [&] {
        while (!done.load()) ProcessSignals();
    };
    std::thread a(passes);
    std::thread b(passes);
    constexpr int kToggles = 400;
    // Each toggle is raised only after a pass has taken the one before, so the 400 toggles
    // alternate on and off and the even count ends off. The 200 stops release 3 buttons each, 600
    // in all.
    for (int i = 0; i < kToggles; ++i) {
        triggerAutoClicker = true;
        while (triggerAutoClicker.load()) std::this_thread::yield();
    }
    done = true;
    a.join();
    b.join();
    ProcessSignals();
    EXPECT_FALSE(isAutoClicking.load());
    // Every second toggle stops the auto clicker and releases its three buttons.
    EXPECT_EQ(CountReleases("button"), static_cast<size_t>(kToggles / 2 * 3));
}

TEST_F(SignalProcessorTest, ThreadServesRequestsRaisedBeforeItStarted) {
    // The flag is set before the thread exists, and the thread must act on it without any wake
    // call.
    triggerAutoClickStart = true;
    EngineThreads threads({SignalProcessorThread});
    EXPECT_TRUE(Eventually([] { return isAutoClicking.load(); }));
}

TEST_F(SignalProcessorTest, ThreadActsOnFlagAndWake) {
    EngineThreads threads({SignalProcessorThread});
    // Each step raises a flag, wakes the thread and waits for the state to change before the next
    // step; 20 cycles are expected to yield 20 key releases in all.
    for (int i = 0; i < 20; ++i) {
        triggerKeySpamStart = true;
        WakeSignalProcessor();
        ASSERT_TRUE(Eventually([] { return isKeySpamming.load(); }));
        triggerKeySpamStop = true;
        WakeSignalProcessor();
        ASSERT_TRUE(Eventually([] { return !isKeySpamming.load(); }));
    }
    // Stopping the threads first means no pass can add releases while they are counted.
    threads.Stop();
    EXPECT_EQ(CountReleases("key"), 20u);
}

}  // namespace
