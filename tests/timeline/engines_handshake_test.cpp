// The player and the key spammer on their real threads waiting on the real hand-shake: this test process stands
// in for the editor (its own pid in timeline.pid) and acknowledges from a thread of its own, as the command
// socket thread would; injection is the logging fake. The first injected key must come after the busy state was
// written and after it was acknowledged, or 500 ms after it was written when no acknowledgement comes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "engine/engines.h"
#include "engine/player.h"
#include "engine/signal_processor.h"
#include "engine/state.h"
#include "fakes/fake_os_calls.h"
#include "support/case_name.h"
#include "support/engine_threads.h"
#include "support/private_data_home.h"
#include "timeline/automation_state.h"
#include "timeline/editor_texts.h"
#include "timeline/timeline_files.h"
#include "timeline/transfer_files.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

PrivateDataHome g_home("bwc-tl-engines");

double MsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The editor's side: watches the state file like the editor watcher and, for the first busy state, notes when
// it appeared and acknowledges it `ackAfter` later (never when negative).
class StandInEditor {
public:
    explicit StandInEditor(std::chrono::milliseconds ackAfter) : ackAfter_(ackAfter) {
        std::ofstream(TimelineDataFilePath("timeline.pid")) << ::getpid();
        thread_ = std::thread([this] { Run(); });
    }
    ~StandInEditor() {
        stop_ = true;
        thread_.join();
        std::filesystem::remove(TimelineDataFilePath("timeline.pid"));
    }
    Clock::time_point busySeen{};
    Clock::time_point acked{};

private:
    void Run() {
        while (!stop_) {
            std::string text;
            ReadTimelineFile(TimelineDataFilePath("timeline-state.txt"), text, kTimelineSmallBound);
            const auto line = ParseTimelineStateLine(text);
            if (line && line->busy) {
                busySeen = Clock::now();
                if (ackAfter_.count() < 0) return;
                std::this_thread::sleep_for(ackAfter_);
                acked = Clock::now();
                OsHandleTimelineAck(std::to_string(line->seq));
                return;
            }
            std::this_thread::sleep_for(200us);
        }
    }
    std::chrono::milliseconds ackAfter_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct EngineCase {
    const char* name;
    bool player;  // else the key spammer
    int ackAfterMs;  // -1: never
};

class EnginesWaitForTheEditor : public EngineTableTest<EngineCase> {
protected:
    void SetUp() override {
        EngineTableTest<EngineCase>::SetUp();
        DeleteTimelineTransferFiles();
        NotifyTimelineAutomationState(false);  // forgets any editor of an earlier case
    }
};

TEST_P(EnginesWaitForTheEditor, FirstInjectionComesAfterTheAcknowledgementOrTheTimeOut) {
    const EngineCase& c = GetParam();
    if (c.player) {
        SetCurrentEvents({MakeEvent(kEventKey, 0, 0, 0, 0, 65, true), MakeEvent(kEventKey, 0.01, 0, 0, 0, 65, false)});
    } else {
        keySpamTargets[0] = 65;
        keySpamTargetCount = 1;
        vkKeySpamTarget = 65;
        keySpamIntervalSecs = 100;
    }
    // The watcher tells the editor "idle" first, as it would long before anyone starts a tool.
    StandInEditor editor{std::chrono::milliseconds(c.ackAfterMs)};
    NotifyTimelineAutomationState(false);
    EngineThreads threads({c.player ? PlaybackThread : KeySpammerThread});
    const auto started = Clock::now();
    if (c.player) {
        triggerPlayStart = true;
        ProcessSignals();
    } else {
        isKeySpamming = true;
        WakeKeySpamThread();
    }
    ASSERT_TRUE(Eventually([] { return fake_os::CountNamed("key") >= 1; }, 5000ms));
    const Clock::time_point firstKey = fake_os::CallsNamed("key").front().at;
    isKeySpamming = false;
    triggerPlayStop = true;
    ProcessSignals();
    threads.Stop();

    ASSERT_NE(editor.busySeen, Clock::time_point{}) << "no busy state was written";
    EXPECT_LT(editor.busySeen, firstKey) << "the editor heard of the run only after its first key";
    if (c.ackAfterMs >= 0) {
        // How soon after the acknowledgement the key follows depends on the machine's load, so only the order is
        // judged here.
        EXPECT_LE(editor.acked, firstKey);
    } else {
        // Judged from `started`, which comes before the busy state is written and so before the wait begins:
        // measured from when the stand-in saw that state, a loaded machine's late wake-up of the stand-in
        // shortened the wait as seen. A floor, which no load can break: the editor gets its whole time-out.
        EXPECT_GE(MsBetween(started, firstKey), 499.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EnginesWaitForTheEditor,
                         ::testing::Values(EngineCase{"player_acknowledged_after_100ms", true, 100},
                                           EngineCase{"player_never_acknowledged", true, -1},
                                           EngineCase{"key_spammer_acknowledged_after_100ms", false, 100},
                                           EngineCase{"key_spammer_never_acknowledged", false, -1}),
                         CaseName());

}  // namespace
