#pragma once
// Real worker threads for one test, and the clean slate the thread tests start from. A test starts the thread
// bodies it needs; the destructor clears g_AppRunning, wakes every engine and joins them, so no thread outlives
// its test.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <thread>
#include <vector>

#include "engine/recorder.h"
#include "engine/state.h"
#include "fakes/fake_os_calls.h"
#include "support/engine_reset.h"
#include "support/time_scale.h"

class EngineThreads {
public:
    EngineThreads(std::initializer_list<void (*)()> bodies) {
        g_AppRunning.store(true);
        for (auto body : bodies) threads_.emplace_back(body);
    }
    EngineThreads(const EngineThreads&) = delete;
    EngineThreads& operator=(const EngineThreads&) = delete;
    ~EngineThreads() { Stop(); }

    void Stop() {
        if (threads_.empty()) return;
        g_AppRunning.store(false);
        WakeSignalProcessor();
        WakeAutoClickThread();
        WakeKeySpamThread();
        WakePlaybackThread();
        for (auto& t : threads_) t.join();
        threads_.clear();
    }

private:
    std::vector<std::thread> threads_;
};

// Polls pred every millisecond until it holds or the (scaled) time-out passes; returns its last answer.
inline bool Eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds timeout = std::chrono::milliseconds(20000)) {
    return PollUntil(pred, timeout, std::chrono::milliseconds(1));
}

// Shared state, the recorder's undo snapshots, the tap trackers and the fake all back to their defaults.
inline void ResetEngineForThreadTest() {
    ResetEngineStateForTests();
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        g_RecordFirstNewIdx = 0;
        g_RecordingOpen = false;
        g_ContinueUndoProfile = 0;
        g_ContinueUndoBefore.clear();
        g_ContinueUndoAfterRevision = 0;
    }
    TapRequestReset();
    fake_os::Reset();
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineForThreadTest(); }
    void TearDown() override { ResetEngineForThreadTest(); }
};

template <typename Param>
class EngineTableTest : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override { ResetEngineForThreadTest(); }
    void TearDown() override { ResetEngineForThreadTest(); }
};

inline UnifiedEvent MakeEvent(int32_t type, double time, int64_t x = 0, int64_t y = 0, uint64_t flags = 0,
                              int32_t vk = 0, bool down = false, int32_t wheel = 0) {
    UnifiedEvent e{};
    e.type = type;
    e.time = time;
    e.x = x;
    e.y = y;
    e.flags = flags;
    e.vk = vk;
    e.down = down;
    e.wheel = wheel;
    return e;
}

inline void SetCurrentEvents(std::vector<UnifiedEvent> events) {
    std::lock_guard<std::mutex> lock(profileMutex);
    profiles[currentProfileIdx].events = std::move(events);
}

inline std::vector<UnifiedEvent> CurrentEvents() {
    std::lock_guard<std::mutex> lock(profileMutex);
    return profiles[currentProfileIdx].events;
}
