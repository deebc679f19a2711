// The automation-state hand-shake: this test process stands in for the editor (its own pid in timeline.pid) and
// acknowledges from a second thread, as the command-socket thread would.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "engine/state.h"
#include "harness/temp_root.h"
#include "support/case_name.h"
#include "support/engine_reset.h"
#include "support/time_scale.h"
#include "timeline/automation_state.h"
#include "timeline/editor_texts.h"
#include "timeline/timeline_files.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
// How long an announced state is waited for. A call that waits blocks for all of it, so a call that returns
// sooner did not wait; a thread that acts for the editor must act well before it for its act to be judged.
constexpr milliseconds kAckWait{500};
constexpr milliseconds kActInTime{300};

std::string StateText() { return ReadFile(TimelineDataFilePath("timeline-state.txt")); }

TimelineStateLine State() {
    const auto line = ParseTimelineStateLine(StateText());
    return line.value_or(TimelineStateLine{-1, false});
}

void BecomeEditor(pid_t pid) { std::ofstream(TimelineDataFilePath("timeline.pid")) << pid; }

struct Announcement {
    int64_t before = -1;      // the number on file before the call
    milliseconds took{0};     // how long Notify(true) blocked
    milliseconds actedAt{0};  // when the second thread acted, from the start of the call
};

// Runs Notify(true) while a second thread, once the state this call writes is on file, waits `actAfter` and then
// runs `act` with that state's number (no second thread when `act` is empty).
Announcement TimedAnnouncement(milliseconds actAfter, const std::function<void(int64_t seq)>& act) {
    // The file may already hold an earlier state (the idle one of the line before the call): only a newer number
    // is the one this call waits for.
    const int64_t before = State().seq;
    Announcement out;
    out.before = before;
    const auto start = Clock::now();
    std::thread actor;
    if (act) {
        actor = std::thread([&] {
            const auto until = Clock::now() + ScaledLimit(milliseconds(5000));
            int64_t seq = before;
            while ((seq = State().seq) <= before && Clock::now() < until) std::this_thread::sleep_for(milliseconds(1));
            std::this_thread::sleep_for(actAfter);
            out.actedAt = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
            act(seq);
        });
    }
    NotifyTimelineAutomationState(true);
    out.took = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    if (actor.joinable()) actor.join();
    return out;
}

void AckState(int64_t seq) { OsHandleTimelineAck(std::to_string(seq)); }

// Makes the state idle, then announces busy while the second thread runs `act`, in rounds until one where that
// thread acted in time to be judged: a loaded machine can wake it so late that its act can't be told from the
// time-out. No value when no round was in time.
std::optional<Announcement> AnnouncementActedInTime(milliseconds actAfter, const std::function<void(int64_t)>& act) {
    for (int round = 0; round < 5; ++round) {
        g_AppRunning = true;
        isPlaying = false;
        NotifyTimelineAutomationState(false);
        isPlaying = true;
        const Announcement announced = TimedAnnouncement(actAfter, act);
        if (announced.actedAt <= kActInTime) return announced;
    }
    return std::nullopt;
}

// Notify(true) with nobody answering: true when it returned before the ack wait could have run out. A call that
// waits takes the whole wait every time; one that does not can be held up that long by a loaded machine, but not
// on each of three tries (every caller here leaves the state unchanged, so a try can be repeated).
bool AnnouncesWithoutWaiting() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (TimedAnnouncement(milliseconds(0), {}).took < kAckWait) return true;
    }
    return false;
}

class Handshake : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineStateForTests();
        std::filesystem::remove(TimelineDataFilePath("timeline.pid"));
        DeleteTimelineTransferFiles();
        NotifyTimelineAutomationState(false);  // forgets any editor of an earlier test
        g_TimelineAckedSeq = 0;                // the ack table leaves numbers above any state this test writes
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
    EXPECT_TRUE(AnnouncesWithoutWaiting());
    EXPECT_FALSE(std::filesystem::exists(TimelineDataFilePath("timeline-state.txt")));
}

TEST_F(Handshake, AnAckEndsTheWaitWhenItArrives) {
    BecomeEditor(::getpid());
    const auto round = AnnouncementActedInTime(milliseconds(100), AckState);
    ASSERT_TRUE(round) << "the acknowledging thread never ran in time to judge";
    EXPECT_TRUE(State().busy);
    EXPECT_EQ(State().seq, round->before + 1);
    EXPECT_EQ(g_TimelineAckedSeq.load(), State().seq);
    EXPECT_GE(round->took, milliseconds(95));
    EXPECT_LT(round->took, kAckWait) << "acknowledged after " << round->actedAt.count() << " ms";
}

TEST_F(Handshake, AnUnansweredStateCostsOneWaitUntilBusyChanges) {
    BecomeEditor(::getpid());
    isKeySpamming = true;
    EXPECT_GE(TimedAnnouncement(milliseconds(0), {}).took, milliseconds(495));
    const int64_t givenUp = State().seq;
    EXPECT_TRUE(AnnouncesWithoutWaiting());
    EXPECT_EQ(State().seq, givenUp);
    isKeySpamming = false;
    NotifyTimelineAutomationState(false);
    EXPECT_FALSE(State().busy);
    isRecording = true;
    EXPECT_GE(TimedAnnouncement(milliseconds(0), {}).took, milliseconds(495));
    EXPECT_EQ(State().seq, givenUp + 2);
}

TEST_F(Handshake, AnAcknowledgedStateIsNotAnnouncedAgain) {
    BecomeEditor(::getpid());
    isPlaying = true;
    TimedAnnouncement(milliseconds(0), AckState);
    const int64_t seq = State().seq;
    EXPECT_TRUE(AnnouncesWithoutWaiting());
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
    const auto round = AnnouncementActedInTime(milliseconds(20), [](int64_t) {
        g_AppRunning = false;
        WakeTimelineAckWaiters();
    });
    ASSERT_TRUE(round) << "the stopping thread never ran in time to judge";
    EXPECT_LT(round->took, kAckWait) << "stopped after " << round->actedAt.count() << " ms";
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

// Each state reaches the editor's folder on a free name: a rename over a standing file makes ext4 write the new
// file out before the rename returns, which a busy disk turned into a wait at every change of state. The folder's
// own events tell where each state landed.
struct StateWritesCase {
    const char* name;
    std::vector<bool> busy;  // the busy flag at each notice, the editor there throughout
    int written;             // states that reach the file
};

class StateWrites : public Handshake, public ::testing::WithParamInterface<StateWritesCase> {};

TEST_P(StateWrites, EachStateLandsOnAFreeName) {
    BecomeEditor(::getpid());
    const std::string path = TimelineDataFilePath("timeline-state.txt");
    const std::string name = std::filesystem::path(path).filename().string();
    const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_GE(::inotify_add_watch(fd, std::filesystem::path(path).parent_path().c_str(),
                                  IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO),
              0);
    bool standing = std::filesystem::exists(path);
    for (const bool busy : GetParam().busy) {
        isPlaying = busy;
        NotifyTimelineAutomationState(false);
    }
    // The events are queued as the calls make them; they are all there to read now.
    int landed = 0, overStanding = 0;
    alignas(inotify_event) char buffer[8192];
    ssize_t got = 0;
    while ((got = ::read(fd, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->len == 0 || name != e->name) continue;
            if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
                if (standing) ++overStanding;
                standing = true;
                ++landed;
            } else if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
                standing = false;
            }
        }
    }
    ::close(fd);
    EXPECT_EQ(landed, GetParam().written);
    EXPECT_EQ(overStanding, 0) << "states renamed over the file standing there";
    EXPECT_EQ(State().busy, GetParam().busy.back());
}

INSTANTIATE_TEST_SUITE_P(Cases, StateWrites,
                         ::testing::Values(StateWritesCase{"first_state", {false}, 1},
                                           StateWritesCase{"idle_then_busy", {false, true}, 2},
                                           StateWritesCase{"busy_idle_busy", {true, false, true}, 3},
                                           StateWritesCase{"busy_told_twice", {true, true}, 1}),
                         CaseName());

}  // namespace
