// Starts one of the harness's fake desktop services (tests/harness/<name>.py) from a test, for fakes that
// run_desktop.sh does not start itself, and makes calls on its control object. The test runs inside
// run_desktop.sh --dbus, so the fake joins the private session bus. Header-only.
//
//   FakeServiceProcess shell("fake_gnome_shell");          // waits for its READY line
//   FakeControlCall("org.gnome.Shell", "Reset");
#pragma once

#include "harness/fake_desktop.h"
#include "support/time_scale.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#ifndef BWC_TEST_HARNESS_DIR
#error "BWC_TEST_HARNESS_DIR must name tests/harness"
#endif

extern char** environ;

class FakeServiceProcess {
public:
    explicit FakeServiceProcess(const std::string& name) {
        const std::string script = std::string(BWC_TEST_HARNESS_DIR) + "/" + name + ".py";
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        // Debian's own interpreter, which has python3-gi (a python3 earlier on PATH may not).
        char python[] = "/usr/bin/python3";
        std::string arg = script;
        char* argv[] = {python, arg.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, python, &actions, nullptr, argv, environ) == 0) pid_ = pid;
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
        ready_ = pid_ > 0 && WaitReady();
    }
    ~FakeServiceProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    FakeServiceProcess(const FakeServiceProcess&) = delete;
    FakeServiceProcess& operator=(const FakeServiceProcess&) = delete;

    bool Ready() const { return ready_; }
    pid_t Pid() const { return pid_; }

private:
    bool WaitReady() {
        std::string seen;
        const auto deadline = std::chrono::steady_clock::now() + ScaledLimit(std::chrono::seconds(15));
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[256];
            ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, static_cast<size_t>(n));
            if (seen.find("READY\n") != std::string::npos) return true;
        }
        return false;
    }

    pid_t pid_ = 0;
    int out_ = -1;
    bool ready_ = false;
};

// Calls io.brindlewoxcast.Test.<method> on the fake that owns `service` on the session bus. `params` may be
// null and is consumed. Returns the reply (the caller unrefs it), or null when the call failed.
inline GVariant* FakeControlCall(const char* service, const char* method, GVariant* params = nullptr) {
    return FakeControlCallOn(G_BUS_TYPE_SESSION, service, method, params);
}

// The same, for calls whose reply is nothing or is not needed; false when the call failed.
inline bool FakeControl(const char* service, const char* method, GVariant* params = nullptr) {
    GVariant* reply = FakeControlCall(service, method, params);
    if (reply) g_variant_unref(reply);
    return reply != nullptr;
}
