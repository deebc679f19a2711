// The main process's automation-state watcher on its real thread: it costs nothing while no editor is open, nor
// while an open editor has nothing to hear, yet it keeps the state file current, reaps the editors this process
// started and ends at shutdown. This test process stands in for the editor (its own pid in timeline.pid) and for
// the GTK loop that sees a started editor end; a forked copy stands in for a started editor.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "engine/state.h"
#include "harness/temp_root.h"
#include "support/case_name.h"
#include "support/engine_reset.h"
#include "support/thread_wakeups.h"
#include "support/time_scale.h"
#include "timeline/automation_state.h"
#include "timeline/editor_texts.h"
#include "timeline/timeline_files.h"

namespace {

using std::chrono::milliseconds;

TimelineStateLine State() {
    return ParseTimelineStateLine(ReadFile(TimelineDataFilePath("timeline-state.txt")))
        .value_or(TimelineStateLine{-1, false});
}

void BecomeEditor(pid_t pid) { std::ofstream(TimelineDataFilePath("timeline.pid")) << pid; }

long WatcherWakeups() { return NamedThreadWakeups("BWC timeline st"); }

pid_t StandInEditor() {
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::pause();
        ::_exit(0);
    }
    return pid;
}

bool Reaped(pid_t pid) { return ::kill(pid, 0) != 0; }  // no zombie left either

struct WatchCase {
    const char* name;
    // Runs with the watcher started and settled; true when what the case expects came about.
    std::function<bool()> act;
};

class Watcher : public ::testing::TestWithParam<WatchCase> {
protected:
    void SetUp() override {
        ResetEngineStateForTests();
        std::filesystem::remove(TimelineDataFilePath("timeline.pid"));
        DeleteTimelineTransferFiles();
        NotifyTimelineAutomationState(false);
        {
            std::lock_guard<std::mutex> lock(g_SpawnedEditorsMutex);
            g_SpawnedEditors.clear();
        }
        thread_ = std::thread(TimelineAutomationWatcherThread);
        ASSERT_TRUE(PollUntil([] { return WatcherWakeups() >= 0; }, milliseconds(5000)));
    }
    void TearDown() override {
        if (thread_.joinable()) {
            g_AppRunning = false;
            WakeTimelineAckWaiters();
            thread_.join();
        }
        isPlaying = false;
        isRecording = false;
        g_AppRunning = true;
    }
    std::thread thread_;
};

TEST_P(Watcher, Case) { EXPECT_TRUE(GetParam().act()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Watcher,
    ::testing::Values(
        // Nothing to watch: the thread sleeps through a window in which a 15 ms tick would have woken it 20 times.
        WatchCase{"no_editor_no_wakeups",
                  [] {
                      const long before = WatcherWakeups();
                      std::this_thread::sleep_for(milliseconds(300));
                      return WatcherWakeups() - before <= 2;
                  }},
        // An editor a panel started says so with an acknowledgement of 0: a busy state reaches it then.
        WatchCase{"announced_editor_gets_the_busy_state",
                  [] {
                      isPlaying = true;
                      BecomeEditor(::getpid());
                      OsHandleTimelineAck("0");
                      return PollUntil([] { return State().busy; }, milliseconds(5000));
                  }},
        // An open editor with nothing to hear costs the thread nothing either: no period wakes it.
        WatchCase{"open_idle_editor_no_wakeups",
                  [] {
                      BecomeEditor(::getpid());
                      OsHandleTimelineAck("0");
                      if (!PollUntil([] { return State().seq > 0 && !State().busy; }, milliseconds(5000))) return false;
                      const long before = WatcherWakeups();
                      std::this_thread::sleep_for(milliseconds(300));
                      return WatcherWakeups() - before <= 2;
                  }},
        // While an editor is open, a change of busy that no engine announces (a recording starts) is written:
        // the flag's change itself wakes the thread.
        WatchCase{"open_editor_follows_busy_without_an_announcement",
                  [] {
                      BecomeEditor(::getpid());
                      OsHandleTimelineAck("0");
                      if (!PollUntil([] { return State().seq > 0 && !State().busy; }, milliseconds(5000))) return false;
                      isRecording = true;
                      if (!PollUntil([] { return State().busy; }, milliseconds(5000))) return false;
                      isRecording = false;
                      return PollUntil([] { return !State().busy; }, milliseconds(5000));
                  }},
        // An editor this process started is collected when it ends, with nothing else happening but the loop
        // that sees its end.
        WatchCase{"started_editor_is_reaped",
                  [] {
                      const pid_t editor = StandInEditor();
                      RememberSpawnedEditor(editor);
                      ::kill(editor, SIGKILL);
                      return PollUntil(
                          [editor] {
                              g_main_context_iteration(nullptr, FALSE);
                              return Reaped(editor);
                          },
                          milliseconds(5000));
                  }},
        // Shutdown ends the blocked thread at once.
        WatchCase{"shutdown_ends_the_blocked_thread",
                  [] {
                      g_AppRunning = false;
                      WakeTimelineAckWaiters();
                      return PollUntil([] { return WatcherWakeups() < 0; }, milliseconds(5000));
                  }}),
    CaseName());

}  // namespace
