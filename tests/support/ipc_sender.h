// Raw clients of the command and peer sockets for tests: they write exactly the bytes given (no framing of their
// own, no peer check), so the servers' own framing and checks are what a test sees; and a raw server that
// trickles its answer, as a hostile process of the program would. Header-only.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

namespace ipc_test {

// Connects to the socket at `path`; -1 when that fails. The caller closes it.
inline int ConnectRaw(const std::string& path) {
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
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
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return -1;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 16) != 0) {
        ::close(listener);
        return -1;
    }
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
