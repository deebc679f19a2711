// The editor's bindings in a process of their own against a main process: this test process runs the real
// command server with the real command table (export, apply and the ack on its thread), and a fresh copy of the
// binary plays the editor, calling the bindings as the page would, over the real command socket. No display.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/state.h"
#include "harness/fresh_process.h"
#include "panels/panels.h"
#include "platform/linux/os_ipc.h"
#include "shell/page_bridge.h"
#include "shell/shared_files.h"
#include "support/engine_reset.h"
#include "support/private_data_home.h"
#include "timeline/automation_state.h"
#include "timeline/editor_bindings.h"
#include "timeline/export_apply.h"
#include "timeline/transfer_files.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

PrivateDataHome g_home("bwc-tl2p");

// ---- The editor copy ----

// Calls `read` until it gives something other than null; "TIMEOUT" after `limit`.
std::string Poll(const std::function<std::string()>& read, std::chrono::milliseconds limit = 10s) {
    const auto until = Clock::now() + limit;
    for (;;) {
        std::string got = read();
        if (got != "null") return got;
        if (Clock::now() > until) return "TIMEOUT";
        std::this_thread::sleep_for(2ms);
    }
}

std::string Arg(const std::string& text) { return "[\"" + text + "\"]"; }

// The events array of the last loaded export document, as the page would hand it back unchanged.
std::string g_loadedEvents = "[]";

// One step per line of BWC_TL_STEPS; each prints one line "<VERB> <result>" (results are single-line JSON).
//   load <nonce>                      tlRequestLoad, then tlReadLoad polled: the document's profile and size
//   save <nonce> <loadNonce> [events] tlSave with that document (events default to the last loaded ones)
//   result <nonce>                    tlReadResult polled until there is an answer
//   peek <nonce>                      tlReadResult once
//   ack <text>                        tlAckAutomation
void RunStep(const std::string& line) {
    std::istringstream in(line);
    std::string verb, a, b, events;
    in >> verb >> a >> b >> events;
    if (verb == "load") {
        TlRequestLoad(Arg(a));
        const std::string got = Poll([&] { return TlReadLoad(Arg(a)); });
        if (got == "TIMEOUT") return (void)std::printf("LOAD TIMEOUT\n");
        const auto doc = nlohmann::json::parse(nlohmann::json::parse(got).get<std::string>());
        if (doc.contains("events")) g_loadedEvents = doc["events"].dump();
        std::printf("LOAD %s %zu %s\n", doc.value("profile", std::string("-")).c_str(),
                    doc.contains("events") ? doc["events"].size() : 0, doc.contains("error") ? "error" : "ok");
    } else if (verb == "save") {
        const std::string doc = "{\"nonce\":\"" + a + "\",\"loadNonce\":\"" + b + "\",\"events\":" +
                                (events.empty() ? g_loadedEvents : events) + "}";
        std::printf("SAVE %s\n", TlSave("[" + doc + "]").c_str());
    } else if (verb == "result") {
        std::printf("RESULT %s\n", Poll([&] { return TlReadResult(Arg(a)); }).c_str());
    } else if (verb == "peek") {
        std::printf("PEEK %s\n", TlReadResult(Arg(a)).c_str());
    } else if (verb == "ack") {
        TlAckAutomation(Arg(a));
        std::printf("ACK\n");
    }
    std::fflush(stdout);
}

BWC_FRESH_TEST(TimelineEditorCopy, Steps) {
    SetTimelineCommandSender(TimelineEditorSender());
    std::istringstream steps(EnvOr("BWC_TL_STEPS"));
    for (std::string line; std::getline(steps, line);) RunStep(line);
    SetTimelineCommandSender(nullptr);
}

// The step lines of the copy's output, in order.
std::vector<std::string> Answers(const std::string& output) {
    std::vector<std::string> out;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        for (const char* verb : {"LOAD ", "SAVE ", "RESULT ", "PEEK ", "ACK"}) {
            if (line.rfind(verb, 0) == 0) out.push_back(line);
        }
    }
    return out;
}

// ---- The main process ----

UnifiedEvent Key(double time, int vk, bool down) { return UnifiedEvent{3, time, 0, 0, 0, vk, down, 0}; }

class TwoProcesses : public ::testing::Test {
protected:
    void SetUp() override {
        ResetEngineStateForTests();
        g_AppRunning.store(true);
        DeleteTimelineTransferFiles();
        {
            std::lock_guard<std::mutex> lock(g_TimelineMutex);
            g_TimelineExport = TimelineExportState{};
        }
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            profiles = {{kDefaultProfileName, "", {}},
                        {"Typing", "", {Key(0.5, 65, true), Key(0.75, 65, false), Key(1.5, 66, true)}}};
            currentProfileIdx = 1;
        }
        g_MasterEvalFn.Set([this](const std::string& s) {
            std::lock_guard<std::mutex> lock(mutex_);
            scripts_.push_back(s);
        });
        ASSERT_TRUE(OsStartIpcServer(ServeIpcCommand));
    }
    void TearDown() override {
        OsStopIpcServer();
        g_MasterEvalFn.Reset();
        isPlaying = false;
    }
    // Runs the editor copy with these steps; its answers.
    std::vector<std::string> Editor(const std::string& steps) {
        FreshProcess p("TimelineEditorCopy.Steps", {{"BWC_TL_STEPS", steps}});
        EXPECT_EQ(p.Wait(60s), 0) << p.Output();
        return Answers(p.Output());
    }
    std::vector<std::string> Scripts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return scripts_;
    }
    static std::vector<UnifiedEvent> Events(size_t idx) {
        std::lock_guard<std::mutex> lock(profileMutex);
        return profiles[idx].events;
    }

private:
    std::mutex mutex_;
    std::vector<std::string> scripts_;
};

const char* const kRefresh = "if (typeof refreshExpertList === 'function') refreshExpertList();";

TEST_F(TwoProcesses, LoadEditSaveReachesTheProfileThePanelsAndThePage) {
    const auto answers = Editor(
        "load a1\n"
        "save b2 a1 [[3,0.25,0,0,0,65,1,0],[3,0.5,0,0,0,65,0,0]]\n"
        "peek ffff\n"
        "result b2\n"
        "peek b2\n");
    ASSERT_EQ(answers.size(), 5u);
    EXPECT_EQ(answers[0], "LOAD Typing 3 ok");
    EXPECT_EQ(answers[1], R"(SAVE {"ok":true,"message":""})");
    EXPECT_EQ(answers[2], "PEEK null") << "another nonce's result is not taken";
    EXPECT_EQ(answers[3], R"(RESULT {"ok":true,"message":"Saved 2 events to \"Typing\"."})");
    EXPECT_EQ(answers[4], "PEEK null") << "a result is read once";
    EXPECT_EQ(Events(1), (std::vector<UnifiedEvent>{Key(0.25, 65, true), Key(0.5, 65, false)}));
    FlushMacroEventsFile();
    EXPECT_EQ(LoadMacroEventsFromFile(), BuildMacroEventsJson());
    EXPECT_EQ(Scripts(), std::vector<std::string>{kRefresh});
    EXPECT_FALSE(std::filesystem::exists(TimelineDataFilePath("timeline-save.json")));
}

TEST_F(TwoProcesses, TheSameCopySavesAgainAndAStaleCopyIsRefused) {
    const auto answers = Editor(
        "load a1\n"
        "save b1 a1\n"
        "result b1\n"
        "load a2\n"  // a newer load, as a second editor page or a revert makes
        "save b2 a1\n"
        "result b2\n"
        "save b3 a2 [[3,1,0,0,0,65,1,0]]\n"
        "result b3\n");
    ASSERT_EQ(answers.size(), 8u);
    EXPECT_EQ(answers[2], R"(RESULT {"ok":true,"message":"Saved 3 events to \"Typing\"."})");
    EXPECT_EQ(answers[5],
              R"(RESULT {"ok":false,"message":"Not saved: this editor's copy is out of date. Revert to reload the macro."})");
    EXPECT_EQ(answers[7], R"(RESULT {"ok":true,"message":"Saved 1 events to \"Typing\"."})");
    EXPECT_EQ(Events(1), std::vector<UnifiedEvent>{Key(1, 65, true)});
}

TEST_F(TwoProcesses, RefusalsArriveThroughTheResultPoll) {
    isPlaying = true;
    const auto answers = Editor(
        "load a1\n"
        "save b1 a1\n"
        "result b1\n"
        "save b2 a1 [[3,2,0,0,0,65,1,0],[3,1,0,0,0,65,0,0]]\n");
    ASSERT_EQ(answers.size(), 4u);
    // The editor's own check cannot know the main process is playing: it sends, and the refusal comes back.
    EXPECT_EQ(answers[1], R"(SAVE {"ok":true,"message":""})");
    EXPECT_EQ(answers[2],
              R"(RESULT {"ok":false,"message":"Not saved: Brindlewoxcast is playing. Stop it first, then save again."})");
    // A document the editor refuses never leaves it.
    EXPECT_EQ(answers[3], R"(SAVE {"ok":false,"message":"Not saved: Event 2: times are out of order."})");
    EXPECT_EQ(Events(1).size(), 3u);
    EXPECT_TRUE(Scripts().empty());
}

TEST_F(TwoProcesses, AnAcknowledgementRaisesTheAckedNumberBeforeTheSendReturns) {
    const int64_t next = TimelineAckedSeq() + 7;
    const auto answers = Editor("ack " + std::to_string(next) + "\nack 12345678901\nack -3\n");
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(TimelineAckedSeq(), next);
}

TEST_F(TwoProcesses, WithoutAMainProcessASaveSaysSo) {
    OsStopIpcServer();
    const auto answers = Editor("save b1 a1 []\n");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], R"(SAVE {"ok":false,"message":"Couldn't reach Brindlewoxcast - is it still running?"})");
}

TEST_F(TwoProcesses, AHundredThousandEventMacroGoesThereAndBack) {
    std::vector<UnifiedEvent> many;
    for (int i = 0; i < 100000; ++i) many.push_back(UnifiedEvent{0, i / 1024.0, i % 1920, i % 1080, 0, 0, false, 0});
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        profiles[1].events = many;
    }
    const auto answers = Editor("load c1\nsave d1 c1\nresult d1\n");
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0], "LOAD Typing 100000 ok");
    EXPECT_EQ(answers[2], R"(RESULT {"ok":true,"message":"Saved 100000 events to \"Typing\"."})");
    EXPECT_EQ(Events(1), many);
}

}  // namespace
