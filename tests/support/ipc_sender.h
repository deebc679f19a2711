// Raw clients of the command and peer sockets for tests: they write exactly the bytes given (no framing of their
// own, no peer check), so the servers' own framing and checks are what a test sees; a raw server that trickles
// its answer and a client that floods a socket with silent connections, as a hostile process of the program
// would. Header-only.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace ipc_test {

// The address of the socket at `path`; false when the path does not fit.
inline bool AddressOf(const std::string& path, sockaddr_un& addr) {
    addr = sockaddr_un{};
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Connects to the socket at `path`, waiting at most `waitMs` (0: for ever) for room in a full listening backlog;
// -1 when that fails. The caller closes it.
inline int ConnectWithin(const std::string& path, int waitMs) {
    sockaddr_un addr{};
    if (!AddressOf(path, addr)) return -1;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    // The kernel bounds a Unix-socket connect that waits for room by the send time-out alone.
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connects to the socket at `path`; -1 when that fails. The caller closes it.
inline int ConnectRaw(const std::string& path) { return ConnectWithin(path, 0); }

// Listens at `path` with `backlog`, replacing any file there; -1 when the socket could not be set up.
inline int ListenRaw(const std::string& path, int backlog) {
    sockaddr_un addr{};
    if (!AddressOf(path, addr)) return -1;
    ::unlink(path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return -1;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, backlog) != 0) {
        ::close(listener);
        return -1;
    }
    return listener;
}

// Fills the listening backlog of the socket at `path` with connections that wait to be taken, until it refuses
// one; the caller closes them.
inline std::vector<int> FillBacklog(const std::string& path) {
    std::vector<int> fillers;
    sockaddr_un addr{};
    if (!AddressOf(path, addr)) return fillers;
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            ::close(fd);
            break;
        }
        fillers.push_back(fd);
    }
    return fillers;
}

// A flood of silent connections to the socket at `path` from this one process, until the file `stop` exists:
// `kept` of them held open, each that the server closes opened again at once, and `churned` more opened, closed
// and opened again in a loop as fast as the server takes them. Prints "FLOODING" once all were open the first
// time; returns the number of connections made.
inline long FloodSilently(const std::string& path, int kept, int churned, const std::string& stop) {
    auto open = [&path] { return ConnectWithin(path, 50); };
    std::vector<int> held(static_cast<size_t>(kept), -1), ring(static_cast<size_t>(churned), -1);
    long made = 0;
    auto fill = [&](std::vector<int>& fds) {
        for (int& fd : fds) {
            if (fd >= 0) continue;
            while (fd < 0 && ::access(stop.c_str(), F_OK) != 0) fd = open();
            if (fd >= 0) ++made;
        }
    };
    fill(held);
    fill(ring);
    std::printf("FLOODING\n");
    std::fflush(stdout);
    std::vector<pollfd> fds;
    size_t next = 0;
    while (::access(stop.c_str(), F_OK) != 0) {
        fds.clear();
        for (const int fd : held) fds.push_back(pollfd{fd, POLLIN, 0});
        // With nothing to churn it waits for the server to close one; else it only looks.
        if (::poll(fds.data(), fds.size(), ring.empty() ? 10 : 0) > 0) {
            for (size_t i = 0; i < fds.size(); ++i) {
                char c;
                if (fds[i].revents != 0 && ::recv(held[i], &c, 1, MSG_DONTWAIT) <= 0) {
                    ::close(held[i]);
                    held[i] = -1;
                }
            }
            fill(held);
        }
        if (!ring.empty()) {
            ::close(ring[next]);
            ring[next] = -1;
            while (ring[next] < 0 && ::access(stop.c_str(), F_OK) != 0) ring[next] = open();
            if (ring[next] >= 0) ++made;
            next = (next + 1) % ring.size();
        }
    }
    for (const int fd : held) ::close(fd);
    for (const int fd : ring) ::close(fd);
    return made;
}

// Writes `bytes`, ends the sending side and waits for the server to close (at most `waitMs`). False when the
// connection failed or the bytes were not all written.
inline bool SendRaw(const std::string& path, const std::string& bytes, int waitMs = 3000) {
    const int fd = ConnectRaw(path);
    if (fd < 0) return false;
    timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const bool whole =
        bytes.empty() || ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    ::shutdown(fd, SHUT_WR);
    char c;
    while (::recv(fd, &c, 1, 0) > 0) {
    }
    ::close(fd);
    return whole;
}

// Listens at `path` (replacing any file there) and prints "READY"; takes connections and reads each to its
// sender's end, closing at once those whose request does not begin with `wanted`; to the first that does it
// prints "ASKED" and answers one byte every 300 ms for up to 30 s, until the sender hangs up. Returns the number
// of bytes sent; -1 when the socket could not be set up.
inline int TrickleAnswerOnce(const std::string& path, const std::string& wanted = "") {
    const int listener = ListenRaw(path, 16);
    if (listener < 0) return -1;
    std::printf("READY\n");
    std::fflush(stdout);
    int sent = 0;
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd < 0) break;
        std::string request;
        char buf[512];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) request.append(buf, static_cast<size_t>(n));
        if (request.compare(0, wanted.size(), wanted) != 0) {
            ::close(fd);
            continue;
        }
        std::printf("ASKED\n");
        std::fflush(stdout);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline && ::send(fd, "x", 1, MSG_NOSIGNAL) == 1) {
            ++sent;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        ::close(fd);
        break;
    }
    ::close(listener);
    ::unlink(path.c_str());
    return sent;
}

inline std::string ToHex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

inline std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

}  // namespace ipc_test
