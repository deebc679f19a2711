// Fresh-process runs of single tests: posix_spawn of this binary with a filter for one test.
#include "harness/fresh_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "support/time_scale.h"

extern char** environ;

// Only the exact value "1", which the constructor puts into the child's environment, counts.
bool InFreshProcess() {
    const char* v = std::getenv("BWC_FRESH_PROCESS");
    return v && std::strcmp(v, "1") == 0;
}

std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : fallback;
}

FreshProcess::FreshProcess(const std::string& test, const EnvList& env, const std::vector<std::string>& unset,
                           const std::vector<std::string>& extraArgs, const std::string& exePath) {
    std::vector<std::string> args{"/proc/self/exe", "--gtest_filter=" + test, "--gtest_brief=1"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());

    std::vector<std::string> entries;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        std::string key = entry.substr(0, entry.find('='));
        // The child runs the one test it names: a shard of the parent's entry would leave it none to run.
        bool dropped = key == "BWC_FRESH_PROCESS" || key == "GTEST_TOTAL_SHARDS" || key == "GTEST_SHARD_INDEX" ||
                       key == "GTEST_SHARD_STATUS_FILE";
        for (const std::string& u : unset) dropped = dropped || key == u;
        // Names given in env are dropped from the inherited list and appended afterwards, so each
        // appears once, with the new value.
        for (const auto& kv : env) dropped = dropped || key == kv.first;
        if (!dropped) entries.push_back(entry);
    }
    for (const auto& kv : env) entries.push_back(kv.first + "=" + kv.second);
    // The inherited copy was dropped above, so the child sees exactly one entry.
    entries.push_back("BWC_FRESH_PROCESS=1");

    std::vector<char*> argv, envp;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    // On failure pid_ stays 0 and out_ -1, so Wait returns -1 and WaitForLine returns false.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    // Both streams share one pipe, so Output holds them interleaved in write order.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    // The path behind /proc/self/exe, so the child's own /proc/self/exe names the same file as ours.
    std::string exe = exePath;
    if (exe.empty()) {
        exe.assign(4096, '\0');
        // readlink does not terminate the text; size - 1 leaves room and resize cuts to the length
        // read. A failure leaves exe empty, the spawn then fails and pid_ is 0.
        ssize_t n = ::readlink("/proc/self/exe", exe.data(), exe.size() - 1);
        exe.resize(n > 0 ? static_cast<size_t>(n) : 0);
    }
    argv[0] = exe.data();
    if (::posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // Our write end is closed, so the read end sees end-of-file once the child and anything it
    // handed the pipe to have closed theirs.
    out_ = fds[0];
}

FreshProcess::~FreshProcess() {
    // Killed and reaped with a blocking wait, so no zombie is left behind.
    if (pid_ > 0 && !exited_) {
        ::kill(pid_, SIGKILL);
        Reap(true);
    }
    if (out_ >= 0) ::close(out_);
}

bool FreshProcess::ReadSome(int timeoutMs) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    int r = ::poll(&p, 1, timeoutMs);
    // A poll error returns false but leaves out_ open, so loops that test out_ keep polling.
    if (r <= 0) return r == 0;  // time-out: still open
    char buf[4096];
    ssize_t n = ::read(out_, buf, sizeof buf);
    if (n > 0) {
        output_.append(buf, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && errno == EINTR) return true;
    ::close(out_);
    out_ = -1;
    return false;
}

bool FreshProcess::Reap(bool block) {
    // A reaped status is kept; a process never started reports false.
    if (exited_ || pid_ <= 0) return exited_;
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, block ? 0 : WNOHANG);
    // With WNOHANG, 0 means still running; an error also returns false.
    if (r != pid_) return false;
    exited_ = true;
    // For example, exit(3) gives 3 and a SIGKILL (9) gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return true;
}

bool FreshProcess::WaitForLine(const std::string& line, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + ScaledLimit(timeout);
    for (;;) {
        size_t nl;
        // scanned_ is the first unchecked byte, so each line is compared only once across calls
        // and a partial last line waits for its newline.
        while ((nl = output_.find('\n', scanned_)) != std::string::npos) {
            // Equal only when the whole line, without its newline, matches.
            bool match = output_.compare(scanned_, nl - scanned_, line) == 0;
            scanned_ = nl + 1;
            if (match) return true;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Lines already read are checked before giving up, so a match written just before the end
        // still counts.
        if (left.count() <= 0 || out_ < 0) return false;
        // Slices of at most 100 ms keep the deadline checked often.
        ReadSome(static_cast<int>(std::min<long>(left.count(), 100)));
    }
}

int FreshProcess::Wait(std::chrono::milliseconds timeout) {
    if (pid_ <= 0) return -1;
    // The output is drained before reaping so a child blocked on a full pipe can finish; one
    // deadline bounds both loops.
    auto deadline = std::chrono::steady_clock::now() + ScaledLimit(timeout);
    while (out_ >= 0 && std::chrono::steady_clock::now() < deadline) ReadSome(100);
    while (!Reap(false) && std::chrono::steady_clock::now() < deadline) ::usleep(5000);
    if (!exited_) {
        ::kill(pid_, SIGKILL);
        Reap(true);
        return -1;
    }
    // The rest is read within the same bound (and a moment more, for what the child wrote last): a process it
    // started that keeps the output open (a helper left running) must not hold the test for ever.
    const auto drained = std::max(deadline, std::chrono::steady_clock::now() + ScaledLimit(std::chrono::seconds(1)));
    while (out_ >= 0 && std::chrono::steady_clock::now() < drained) ReadSome(100);
    return status_;
}
