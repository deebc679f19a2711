// A FIFO planted where the program expects a file, and a check that the code under test does not block on it.
// The call runs on a thread of its own; when it has not returned within the limit, the trap opens the FIFO's
// other end so the blocked call can finish (the test still fails), and the thread is always joined. Header-only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace fifo_test {

// What the code under test does with the path: reads it, or writes it.
enum class Side { kReads, kWrites };

// Replaces whatever is at `path` with a FIFO; false when that fails.
inline bool PlantFifo(const std::string& path) {
    ::unlink(path.c_str());
    return ::mkfifo(path.c_str(), 0600) == 0;
}

// True when `call` returned within `limit` with nobody at the FIFO's other end.
inline bool ReturnsWithoutAPeer(const std::string& fifo, Side side, const std::function<void()>& call,
                                std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        call();
        done.store(true);
    });
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const bool returned = done.load();
    if (!returned) {
        if (side == Side::kReads) {
            // A blocked reader wakes when a writer opens; our close then gives it the end of the stream.
            const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        } else {
            // A blocked writer wakes when a reader opens; everything it writes is drained until it is done.
            const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            char buf[65536];
            while (fd >= 0 && !done.load()) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 10) > 0 && ::read(fd, buf, sizeof buf) < 0) break;
            }
            if (fd >= 0) ::close(fd);
        }
    }
    worker.join();
    return returned;
}

}  // namespace fifo_test
