// The automation-state hand-shake: this test process stands in for the editor (its own pid in timeline.pid) and
// acknowledges from a second thread, as the command-socket thread would.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/state.h"
#include "harness/temp_root.h"
#include "support/case_name.h"
#include "support/engine_reset.h"
#include "timeline/automation_state.h"
#include "timeline/editor_texts.h"
#include "timeline/timeline_files.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
// Bounds of 400 ms tell "did not wait" from the 500 ms wait for an ack while leaving a loaded machine room.

std::string StateText() { return ReadFile(TimelineDataFilePath("timeline-state.txt")); }

TimelineStateLine State() {
    const auto line = ParseTimelineStateLine(StateText());
    return line.value_or(TimelineStateLine{-1, false});
}

void BecomeEditor(pid_t pid) { std::ofstream(TimelineDataFilePath("timeline.pid")) << pid; }

// Runs Notify(true) and returns how long it blocked, acknowledging the written state after `ackAfter` (never
// when negative). `ackedAt`, when given, gets the moment the acknowledgement was handed over.
milliseconds TimedAnnouncement(milliseconds ackAfter, milliseconds* ackedAt = nullptr) {
    const auto start = Clock::now();
    std::thread acker;
    if (ackAfter.count() >= 0) {
        acker = std::thread([ackAfter, ackedAt, start] {
            const auto until = Clock::now() + milliseconds(5000);
            int64_t seq = -1;
            // The state is written before the wait begins; acknowledge whatever number it carries.
            while (Clock::now() < until && (seq = State().seq) <= g_TimelineAckedSeq.load()) {
                std::this_thread::sleep_for(milliseconds(1));
            }
            std::this_thread::sleep_for(ackAfter);
            if (ackedAt) *ackedAt = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
            OsHandleTimelineAck(std::to_string(seq));
        });
    }
    NotifyTimelineAutomationState(true);
    const auto took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    if (acker.joinable()) acker.join();
    return took;
}

class Handshake : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineStateForTests();
        std::filesystem::remove(TimelineDataFilePath("timeline.pid"));
        DeleteTimelineTransferFiles();
        NotifyTimelineAutomationState(false);  // forgets any editor of an earlier test
    }
    void TearDown() override {
        isPlaying = false;
        isKeySpamming = false;
        isRecording = false;
        g_AppRunning = true;
    }
};

TEST_F(Handshake, WithoutAnEditorNothingIsWrittenOrAwaited) {
    isPlaying = true;
    const auto start = Clock::now();
    NotifyTimelineAutomationState(true);
    EXPECT_LT(Clock::now() - start, milliseconds(400));
    EXPECT_FALSE(std::filesystem::exists(TimelineDataFilePath("timeline-state.txt")));
}

TEST_F(Handshake, AnAckEndsTheWaitWhenItArrives) {
    BecomeEditor(::getpid());
    // A loaded machine can wake the acknowledging thread so late that an ack can't be told from the time-out;
    // such a round judges nothing and is run again.
    for (int round = 0; round < 5; ++round) {
        isPlaying = false;
        NotifyTimelineAutomationState(false);
        const TimelineStateLine idle = State();
        EXPECT_FALSE(idle.busy);
        isPlaying = true;
        milliseconds ackedAt{0};
        const milliseconds took = TimedAnnouncement(milliseconds(100), &ackedAt);
        EXPECT_TRUE(State().busy);
        EXPECT_EQ(State().seq, idle.seq + 1);
        EXPECT_GE(took, milliseconds(95));
        if (ackedAt > milliseconds(400)) continue;
        EXPECT_LT(took, milliseconds(480));
        return;
    }
    ADD_FAILURE() << "the acknowledging thread never ran in time to judge";
}

TEST_F(Handshake, AnUnansweredStateCostsOneWaitUntilBusyChanges) {
    BecomeEditor(::getpid());
    isKeySpamming = true;
    EXPECT_GE(TimedAnnouncement(milliseconds(-1)), milliseconds(495));
    const int64_t givenUp = State().seq;
    EXPECT_LT(TimedAnnouncement(milliseconds(-1)), milliseconds(400));
    EXPECT_EQ(State().seq, givenUp);
    isKeySpamming = false;
    NotifyTimelineAutomationState(false);
    EXPECT_FALSE(State().busy);
    isRecording = true;
    EXPECT_GE(TimedAnnouncement(milliseconds(-1)), milliseconds(495));
    EXPECT_EQ(State().seq, givenUp + 2);
}

TEST_F(Handshake, AnAcknowledgedStateIsNotAnnouncedAgain) {
    BecomeEditor(::getpid());
    isPlaying = true;
    TimedAnnouncement(milliseconds(0));
    const int64_t seq = State().seq;
    EXPECT_LT(TimedAnnouncement(milliseconds(-1)), milliseconds(400));
    EXPECT_EQ(State().seq, seq);
}

TEST_F(Handshake, ANewEditorGetsAStateEvenWhenBusyDidNotChange) {
    BecomeEditor(::getpid());
    NotifyTimelineAutomationState(false);
    const int64_t first = State().seq;
    const pid_t other = ::fork();  // another copy of this program stands in for the restarted editor
    if (other == 0) {
        ::pause();
        ::_exit(0);
    }
    BecomeEditor(other);
    NotifyTimelineAutomationState(false);
    EXPECT_EQ(State().seq, first + 1);
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

TEST_F(Handshake, ShutdownEndsAWaitAtOnce) {
    BecomeEditor(::getpid());
    isPlaying = true;
    std::thread stopper([] {
        while (State().busy == false) std::this_thread::sleep_for(milliseconds(1));
        std::this_thread::sleep_for(milliseconds(20));
        g_AppRunning = false;
        WakeTimelineAckWaiters();
    });
    const auto start = Clock::now();
    NotifyTimelineAutomationState(true);
    stopper.join();
    EXPECT_LT(Clock::now() - start, milliseconds(400));
}

struct AckCase {
    const char* name;
    std::string payload;
    int64_t acked;  // starting from 50
};

class AckTable : public Handshake, public ::testing::WithParamInterface<AckCase> {};

TEST_P(AckTable, RaisesTheAcknowledgedNumberOnly) {
    g_TimelineAckedSeq = 0;
    OsHandleTimelineAck("50");
    OsHandleTimelineAck(GetParam().payload);
    EXPECT_EQ(g_TimelineAckedSeq.load(), GetParam().acked);
}

INSTANTIATE_TEST_SUITE_P(Cases, AckTable,
                         ::testing::Values(AckCase{"higher", "51", 51}, AckCase{"lower", "49", 50},
                                           AckCase{"ten_digits", "9999999999", 9999999999LL},
                                           AckCase{"eleven_digits", "10000000000", 50},
                                           AckCase{"plus_sign", "+60", 50}, AckCase{"minus_sign", "-60", 50},
                                           AckCase{"space", " 60", 50}, AckCase{"empty", "", 50}),
                         CaseName());

}  // namespace
