// macroevents.txt is written by a thread of its own: an edit returns before the file is written, the file ends
// up holding every edit, never goes back to an older state, and the orderly end writes what is still pending.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/state.h"
#include "harness/fresh_process.h"
#include "shell/profile_ops.h"
#include "shell/shared_files.h"
#include "support/engine_reset.h"
#include "support/private_data_home.h"
#include "support/time_scale.h"

namespace {

PrivateDataHome g_home("bwc-events-file");

using nlohmann::json;

// Key events at 0, 1, 2, ... s. Large enough that its document takes a while to build and write.
void MakeEvents(size_t n) {
    std::lock_guard<std::mutex> lock(profileMutex);
    auto& events = profiles[static_cast<size_t>(currentProfileIdx)].events;
    events.clear();
    for (size_t i = 0; i < n; ++i) events.push_back(UnifiedEvent{3, static_cast<double>(i), 0, 0, 0, 65, true, 0});
}

class EventsFile : public ::testing::Test {
protected:
    void SetUp() override {
        FlushMacroEventsFile();
        ResetEngineStateForTests();
    }
    void TearDown() override {
        FlushMacroEventsFile();
        ResetEngineStateForTests();
    }
};

constexpr size_t kLarge = 150000;

TEST_F(EventsFile, AnEditReturnsBeforeTheFileIsWrittenAndTheFileThenHoldsIt) {
    MakeEvents(kLarge);
    SaveMacroEventsToFile("before");
    BindDeleteEvent("[0]");
    // Building and writing a document of this size takes far longer than getting here from the return.
    EXPECT_EQ(LoadMacroEventsFromFile(), "before");
    FlushMacroEventsFile();
    const json doc = json::parse(LoadMacroEventsFromFile());
    ASSERT_EQ(doc.size(), kLarge - 1);
    EXPECT_EQ(doc[0]["time"], 1.0);
}

TEST_F(EventsFile, TwoQuickEditsBothReachTheFile) {
    MakeEvents(kLarge);
    BindUpdateEventTime(R"(["5,0.5"])");
    BindDeleteEvent("[0]");
    FlushMacroEventsFile();
    const json doc = json::parse(LoadMacroEventsFromFile());
    ASSERT_EQ(doc.size(), kLarge - 1);
    EXPECT_EQ(doc[4]["time"], 0.5);
    EXPECT_EQ(doc[0]["time"], 1.0);
}

// A reader polling the file while edits come quickly sees the edits' results in the order they were made.
TEST_F(EventsFile, ReadersNeverSeeAnOlderStateAfterANewerOne) {
    MakeEvents(20000);
    RewriteMacroEventsFile();
    FlushMacroEventsFile();
    std::atomic<bool> stop{false};
    std::vector<double> seen;
    std::thread reader([&] {
        // Reads until the edits are done and it has seen the last one (or the time is up).
        const auto deadline = std::chrono::steady_clock::now() + ScaledLimit(std::chrono::seconds(10));
        while (!stop.load() || (std::chrono::steady_clock::now() < deadline && (seen.empty() || seen.back() != 40))) {
            const json doc = json::parse(LoadMacroEventsFromFile(), nullptr, false);
            if (doc.is_array() && !doc.empty()) {
                const double t = doc[0]["time"].get<double>();
                if (seen.empty() || seen.back() != t) seen.push_back(t);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int k = 1; k <= 40; ++k) {
        BindUpdateEventTime("[\"0," + std::to_string(k) + "\"]");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    FlushMacroEventsFile();
    stop = true;
    reader.join();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back(), 40.0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
}

// The orderly end: the stop writes the edit still pending, and an edit after it is written before it returns.
BWC_FRESH_TEST(EventsFileChild, StopWritesWhatIsPending) {
    ResetEngineStateForTests();
    MakeEvents(kLarge);
    BindDeleteEvent("[0]");
    StopMacroEventsFileWriter();
    EXPECT_EQ(json::parse(LoadMacroEventsFromFile()).size(), kLarge - 1);
    BindDeleteEvent("[0]");
    EXPECT_EQ(json::parse(LoadMacroEventsFromFile()).size(), kLarge - 2);
}

TEST(EventsFileAtExit, NothingIsLost) {
    std::string output;
    EXPECT_EQ(RunFresh("EventsFileChild.StopWritesWhatIsPending", {}, {}, {}, &output), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

// A process that ends through exit() with a write still pending (a test, a role that returns from main), where
// the writer thread was the first to ask for the data folder: the folder's path must outlive the last write.
BWC_FRESH_TEST(EventsFileChild, ExitWritesWhatIsPending) {
    ResetEngineStateForTests();
    MakeEvents(kLarge);
    BindDeleteEvent("[0]");
    FlushMacroEventsFile();
    BindDeleteEvent("[0]");
    std::fflush(stdout);
    std::exit(0);
}

TEST(EventsFileAtExit, AnEditPendingAtExitReachesTheFile) {
    std::string output;
    EXPECT_EQ(RunFresh("EventsFileChild.ExitWritesWhatIsPending", {}, {}, {}, &output), 0) << output;
    const json doc = json::parse(LoadMacroEventsFromFile(), nullptr, false);
    EXPECT_TRUE(doc.is_array() && doc.size() == kLarge - 2) << output;
}

}  // namespace
