// The watch on the ends of the panel processes the table names, against the fake process calls: one watch per
// named process, none left for a process the table no longer names, and each end (or a process that has no
// handle at all) prompts the status poll, which is what collects the process.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <vector>

#include "engine/state.h"
#include "fakes/fake_process_calls.h"
#include "panels/panels.h"
#include "platform/linux/os_platform.h"
#include "support/case_name.h"

namespace {

std::atomic<int> g_Announced{0};
void CountAnnouncement() { ++g_Announced; }

// Process 0 and 1 are panel processes this process started; -1 is a pid that names no process.
struct EndWatchCase {
    const char* name;
    std::map<std::string, int> table;  // panel id -> process
    std::vector<std::string> leave;    // entries erased before the second look
    std::vector<int> ended;            // processes that end after the second look
    size_t watches;                    // watches left after the loop's turn
    int announced;                     // status changes announced in all
    int fired;                         // watches the loop's turn fired
};

class PanelEndWatch : public ::testing::TestWithParam<EndWatchCase> {
protected:
    void SetUp() override {
        fake_process::Reset();
        g_Announced = 0;
        g_StatusChangedHook.store(CountAnnouncement);
    }
    void TearDown() override {
        {
            std::lock_guard<std::mutex> lock(g_ChildrenMutex);
            g_ActiveChildProcesses.clear();
        }
        DesktopWatchPanelEnds();  // takes back every watch left, so the next case starts with none
        EXPECT_EQ(fake_process::EndWatchCount(), 0u);
        g_StatusChangedHook.store(nullptr);
        fake_process::Reset();
    }
};

TEST_P(PanelEndWatch, EachNamedProcessIsWatchedOnceAndItsEndPromptsThePoll) {
    const EndWatchCase& c = GetParam();
    const int pids[2] = {OsSpawnChild("a"), OsSpawnChild("b")};
    auto pidOf = [&](int process) { return process < 0 ? 4'999'999 : pids[process]; };
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        for (const auto& [id, process] : c.table) g_ActiveChildProcesses[id] = pidOf(process);
    }
    DesktopWatchPanelEnds();
    DesktopWatchPanelEnds();  // a second look with nothing changed adds nothing
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        for (const std::string& id : c.leave) g_ActiveChildProcesses.erase(id);
    }
    DesktopWatchPanelEnds();
    for (int process : c.ended) fake_process::End(pidOf(process));
    EXPECT_EQ(fake_process::RunEndWatches(), c.fired);
    EXPECT_EQ(fake_process::EndWatchCount(), c.watches);
    EXPECT_EQ(g_Announced.load(), c.announced);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PanelEndWatch,
    ::testing::Values(
        EndWatchCase{"OneWatchPerProcess", {{"panel-a", 0}, {"panel-b", 0}, {"panel-c", 1}}, {}, {}, 2, 0, 0},
        EndWatchCase{"AnEndedProcessPromptsThePollOnce", {{"panel-a", 0}, {"panel-b", 1}}, {}, {0}, 1, 1, 1},
        EndWatchCase{"BothEnded", {{"panel-a", 0}, {"panel-b", 1}}, {}, {0, 1}, 0, 2, 2},
        // Its watch is taken back: its end is no longer the table's business.
        EndWatchCase{"AProcessTheTableNoLongerNames", {{"panel-a", 0}, {"panel-b", 1}}, {"panel-b"}, {1}, 1, 0, 0},
        // Still named by another panel: still watched.
        EndWatchCase{"OneOfTwoPanelsOfAProcessLeaves", {{"panel-a", 0}, {"panel-b", 0}}, {"panel-b"}, {0}, 0, 1, 1},
        // No handle can be had: it is gone, and the poll is prompted at each look until it drops the entry.
        EndWatchCase{"AProcessWithoutAHandle", {{"panel-a", -1}}, {}, {}, 0, 3, 0}),
    CaseName());

}  // namespace
