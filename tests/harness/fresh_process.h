// Re-runs one test of the running test binary in a fresh process, with a prepared environment and extra
// command-line arguments. For everything a process computes once and keeps (directories, the chosen desktop
// back end, bus connections, signal handlers), each scenario gets a process of its own.
//
//   BWC_FRESH_TEST(DataDirChild, Body) { ...runs only inside a fresh process... }
//   FreshProcess p("DataDirChild.Body", {{"HOME", dir}}, {"XDG_DATA_HOME"});
//   EXPECT_EQ(p.Wait(), 0) << p.Output();
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

using EnvList = std::vector<std::pair<std::string, std::string>>;

// True inside a process started by FreshProcess.
bool InFreshProcess();
// The value of an environment variable, or "" (shorthand for scenario parameters passed through the env).
std::string EnvOr(const char* name, const std::string& fallback = "");

// A test body that runs only in a fresh process; in the ordinary run it is skipped.
#define BWC_FRESH_TEST(suite, name)                                           \
    class suite##_##name##_Body {                                             \
    public:                                                                   \
        static void Run();                                                    \
    };                                                                        \
    TEST(suite, name) {                                                       \
        if (!InFreshProcess()) {                                              \
            GTEST_SKIP() << "runs only in a fresh process";                   \
        }                                                                     \
        suite##_##name##_Body::Run();                                         \
    }                                                                         \
    void suite##_##name##_Body::Run()

class FreshProcess {
public:
    // Starts `/proc/self/exe --gtest_filter=<test> <extraArgs...>` with the current environment, `env` set,
    // `unset` removed and BWC_FRESH_PROCESS=1. Standard output and error are collected together. `exe`, when
    // given, is a copy of this binary to run instead (tests of the executable's identity).
    FreshProcess(const std::string& test, const EnvList& env, const std::vector<std::string>& unset = {},
                 const std::vector<std::string>& extraArgs = {}, const std::string& exe = "");
    ~FreshProcess();  // a process still running is killed and reaped
    FreshProcess(const FreshProcess&) = delete;
    FreshProcess& operator=(const FreshProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // Waits until a whole output line equals `line`; false when the process ended or the time ran out first.
    bool WaitForLine(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits for the end; the exit status, 128 + signal number for a killed process, or -1 after the time-out
    // (the process is then killed).
    int Wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    const std::string& Output() const { return output_; }
    // Reads one chunk of output, waiting at most timeoutMs (a slice of the caller's own wait, so not stretched by
    // the time scale); false once the output has ended.
    bool ReadSome(int timeoutMs);

private:
    bool Reap(bool block);

    pid_t pid_ = 0;
    int out_ = -1;
    int status_ = -1;
    bool exited_ = false;
    size_t scanned_ = 0;
    std::string output_;
};

// Starts the test in a fresh process and waits for it: the common case.
inline int RunFresh(const std::string& test, const EnvList& env, const std::vector<std::string>& unset = {},
                    const std::vector<std::string>& extraArgs = {}, std::string* output = nullptr) {
    FreshProcess p(test, env, unset, extraArgs);
    int status = p.Wait();
    if (output) *output = p.Output();
    return status;
}
