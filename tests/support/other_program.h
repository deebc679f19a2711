// Another program running beside a test, for code that tells a copy of this program from anyone else by a pid.
// The constructor returns only once the child has run its exec: a forked child is a copy of the test binary
// until then (/proc/<pid>/exe names this program), and a loaded machine can keep it so for a long while, so a
// test that only waited a moment would see a copy where it meant a stranger. Header-only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

// Runs args[0] (an absolute path) with the rest as its arguments, in a process group of its own; the owner
// kills that whole group (a command that starts others, such as flock, takes them along: a sleep left behind
// would keep the test's output open, and ctest waiting) and reaps the child. pid is 0 when the start failed.
class OtherProgram {
public:
    explicit OtherProgram(std::vector<std::string> args) {
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int exec[2];
        // Closed by a successful exec: the end of file on the read side is the sign that the exec happened.
        if (args.empty() || ::pipe2(exec, O_CLOEXEC) != 0) return;
        const pid_t child = ::fork();
        if (child == 0) {
            ::setpgid(0, 0);
            ::execv(argv[0], argv.data());
            const int error = errno;
            (void)!::write(exec[1], &error, sizeof error);
            ::_exit(127);
        }
        ::close(exec[1]);
        int error = 0;
        ssize_t got = 0;
        if (child > 0) {
            do {
                got = ::read(exec[0], &error, sizeof error);
            } while (got < 0 && errno == EINTR);
        }
        ::close(exec[0]);
        if (child > 0 && got == 0) {
            pid = child;
        } else if (child > 0) {
            ::waitpid(child, nullptr, 0);
        }
    }
    ~OtherProgram() {
        if (pid <= 0) return;
        ::kill(-pid, SIGKILL);
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
    OtherProgram(const OtherProgram&) = delete;
    OtherProgram& operator=(const OtherProgram&) = delete;

    bool Running() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }

    pid_t pid = 0;
};
