// A bound on each test of a test program whose rows start many processes: a row still running past it is named,
// with every process of this run (what each is and where it waits), and the program fails at once, instead of
// ctest ending the whole entry silently at its time-out. One thread, blocked on a condition variable until a
// test starts, ends or runs out its bound; joined when the program's tests end.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

class TestWatchdog : public ::testing::EmptyTestEventListener {
  public:
    explicit TestWatchdog(std::chrono::milliseconds bound) : bound_(bound) {}

    // Also where the program ends while a test runs (an exit() in the code under test): gtest deletes its
    // listeners then, and a thread left joinable would end the process with std::terminate.
    ~TestWatchdog() override { Stop(); }

    void OnTestProgramStart(const ::testing::UnitTest&) override {
        thread_ = std::thread([this] { Watch(); });
        pthread_setname_np(thread_.native_handle(), "bwc test watch");
    }
    void OnTestStart(const ::testing::TestInfo& info) override {
        std::lock_guard<std::mutex> lock(mutex_);
        name_ = std::string(info.test_suite_name()) + "." + info.name();
        deadline_ = std::chrono::steady_clock::now() + bound_;
        cv_.notify_all();
    }
    void OnTestEnd(const ::testing::TestInfo&) override {
        std::lock_guard<std::mutex> lock(mutex_);
        name_.clear();
        cv_.notify_all();
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { Stop(); }

  private:
    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            cv_.notify_all();
        }
        if (thread_.joinable()) thread_.join();
    }

    static std::string ReadText(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // This process's ancestors: never ended here, whatever their environment holds.
    static std::set<pid_t> Ancestors() {
        std::set<pid_t> up;
        for (pid_t pid = getppid(); pid > 1 && up.insert(pid).second;) {
            const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
            const std::size_t close = stat.rfind(')');
            if (close == std::string::npos) break;
            std::istringstream fields(stat.substr(close + 2));
            std::string state;
            fields >> state >> pid;
        }
        return up;
    }

    // Every process of this run: this one and whatever carries the run's own temporary folder in its environment
    // (children keep it, also those that left this process's session and those that root's stand-ins start),
    // each with its parent, state, where it waits and its command. They are then ended (this run started them).
    static void ReportAndEndTheRun(const std::string& name, std::chrono::milliseconds bound) {
        const char* tmp = std::getenv("BWC_HARNESS_TMP");
        const std::string marker = std::string("BWC_HARNESS_TMP=") + (tmp ? tmp : "") + '\0';
        const std::set<pid_t> ancestors = Ancestors();
        std::ostringstream report;
        report << "WATCHDOG: " << name << " still running after " << bound.count() / 1000
               << " s; the processes of this run (pid ppid state wchan command):\n";
        std::set<pid_t> ours;
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string id = e.path().filename().string();
            if (id.find_first_not_of("0123456789") != std::string::npos) continue;
            const pid_t pid = static_cast<pid_t>(std::stol(id));
            const bool self = pid == getpid();
            if (!self && (!tmp || ReadText("/proc/" + id + "/environ").find(marker) == std::string::npos)) continue;
            if (ancestors.count(pid) != 0) continue;
            std::string command = ReadText("/proc/" + id + "/cmdline");
            for (char& c : command) c = c == '\0' ? ' ' : c;
            const std::string stat = ReadText("/proc/" + id + "/stat");
            const std::size_t close = stat.rfind(')');
            std::string state = "?";
            std::string parent = "?";
            if (close != std::string::npos) std::istringstream(stat.substr(close + 2)) >> state >> parent;
            report << "  " << id << " " << parent << " " << state << " " << ReadText("/proc/" + id + "/wchan") << " "
                   << command << "\n";
            if (!self) ours.insert(pid);
        }
        const std::string text = report.str();
        if (write(2, text.data(), text.size()) < 0) {
            // Nothing more can be said: the end below still fails the program.
        }
        for (const pid_t pid : ours) kill(pid, SIGKILL);
        _exit(1);
    }

    void Watch() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (stop_) return;
            if (name_.empty()) {
                cv_.wait(lock);
                continue;
            }
            const std::string name = name_;
            const auto deadline = deadline_;
            if (cv_.wait_until(lock, deadline, [&] { return stop_ || name_ != name || deadline_ != deadline; })) {
                continue;
            }
            ReportAndEndTheRun(name, bound_);
        }
    }

    const std::chrono::milliseconds bound_;
    std::mutex mutex_;  // guards name_, deadline_ and stop_
    std::condition_variable cv_;
    std::string name_;  // the test running, or empty
    std::chrono::steady_clock::time_point deadline_;
    bool stop_ = false;
    std::thread thread_;
};

// Installs a TestWatchdog with `bound` for every test of this program, at its start (a static object's
// initialisation: the listener is in place before the first test).
#define BWC_TEST_WATCHDOG(bound)                                                         \
    namespace {                                                                          \
    [[maybe_unused]] const bool g_TestWatchdogInstalled = [] {                           \
        ::testing::UnitTest::GetInstance()->listeners().Append(new TestWatchdog(bound)); \
        return true;                                                                     \
    }();                                                                                 \
    }
