#pragma once
// The GTK thread's main loop as a test runs it: what other threads post waits, in order, until the test's own
// thread runs it, as the GTK thread would.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class PostedLoop {
  public:
    void Post(std::function<void()> fn) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(std::move(fn));
        }
        wake_.notify_all();
    }
    // Runs what is posted until `done` holds; false when a minute passes without it.
    bool RunUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            while (!queue_.empty()) {
                std::function<void()> fn = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                fn();
                lock.lock();
            }
            lock.unlock();
            if (done()) return true;
            lock.lock();
            // Whatever `done` waits for is posted here or is a script; the scripts wake this wait too.
            if (!wake_.wait_until(lock, deadline, [this] { return !queue_.empty() || poked_; })) return false;
            poked_ = false;
        }
    }
    // Waits until something is posted, without running it.
    bool WaitPosted() {
        std::unique_lock<std::mutex> lock(mutex_);
        return wake_.wait_for(lock, std::chrono::minutes(1), [this] { return !queue_.empty(); });
    }
    void Poke() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            poked_ = true;
        }
        wake_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    bool poked_ = false;
};
