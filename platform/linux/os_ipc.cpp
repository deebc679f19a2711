// The command socket (main process) and the peer sockets (every window process): paths, the server threads, the
// senders and the peer check. The senders share nothing but the one-time cache of this process's executable path.
//
// The command server takes every connection as it comes: its reading thread accepts at once, takes the peer's
// identity right then (while the sender is surely alive: it waits for the close) and reads all open connections
// side by side, each whole message within 1 s of its accept, so a slow or silent sender never holds another
// one up. Whole messages go, with their connections, to the handler thread, which runs them in arrival order
// and closes each when it was handled, so a sender still learns that its command was handled. The peer server has
// a few acceptors on its socket, each serving what it accepts, since a window's "dock" answer waits for its window.
//
// A message acts only when its stream ended cleanly: a sender that stalls or fails half-way has its bytes
// dropped, since a command cut short (a path, a number) would otherwise act on text nobody sent. Every write
// passes MSG_NOSIGNAL, so a peer that hangs up early never raises SIGPIPE, whatever the process does with that
// signal. Connects carry their time-out too: a Unix-socket connect to a listener whose backlog is full would
// otherwise block for good, and with it a window's GTK thread.
#include "platform/linux/os_ipc.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/os_platform.h"

namespace {

constexpr size_t kMaxSunPath = sizeof(sockaddr_un::sun_path) - 1;  // 107: the path and its NUL must fit
constexpr int kPollMs = 200;
constexpr int kCommandTimeoutMs = 1000;
constexpr auto kCommandBound = std::chrono::milliseconds(kCommandTimeoutMs);
// Command connections open at one time (being read or waiting for the handler); beyond it new ones wait in the
// listening backlog until one is done.
constexpr size_t kMaxOpenCommands = 64;

using Clock = std::chrono::steady_clock;
// Peer requests handled at once: the acceptor threads of the peer socket.
constexpr int kPeerAcceptors = 4;

// Owns one descriptor; closes it on every path out.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { Reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.Release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            Reset();
            fd_ = other.Release();
        }
        return *this;
    }
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    void Reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int Release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::string Decimal(int64_t value) { return std::to_string(value); }

bool FillAddress(const std::string& path, sockaddr_un& addr) {
    if (path.empty() || path.size() > kMaxSunPath) return false;
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

void SetTimeouts(int fd, int timeoutMs, bool receive, bool send) {
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
    if (receive) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (send) ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool ConnectTo(int fd, const sockaddr_un& addr) {
    return ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

bool WriteWhole(int fd, const std::string& text) {
    ssize_t n;
    do {
        n = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(text.size());
}

// Reads a request until its sender shuts down its side. False (the message is dropped) on a read error, the
// receive time-out, or more than kIpcMaxMessage bytes.
bool ReadWholeMessage(int fd, std::string& message) {
    char buf[kIpcMaxMessage + 1];
    for (;;) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        message.append(buf, static_cast<size_t>(n));
        if (message.size() > kIpcMaxMessage) return false;
    }
}

// The target of /proc/<pid>/exe exactly as the kernel gives it: a process started from a file that was
// replaced since reads "<path> (deleted)" and so differs from a process of the new file.
std::string ExecutablePathOf(pid_t pid) {
    const std::string link = "/proc/" + Decimal(pid) + "/exe";
    char buf[4095];
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

const std::string& OwnExecutablePath() {
    static const std::string path = ExecutablePathOf(::getpid());
    return path;
}

// True when the other end of a connected socket runs as this user from this very executable file.
bool PeerIsUs(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    if (cred.uid != ::getuid() || cred.pid <= 0) return false;
    const std::string& own = OwnExecutablePath();
    if (own.empty()) return false;
    return ExecutablePathOf(cred.pid) == own;
}

std::string PeerSocketPrefix(const std::string& dataDir, uint32_t uid) {
    const std::string normal = dataDir + "/win-";
    if (normal.size() + 16 <= kMaxSunPath) return normal;
    return "/tmp/bwc-" + Decimal(uid) + "-" + std::to_string(IpcDataDirHash(dataDir)) + "-win-";
}

// Creates, binds (owner-only from the first moment) and listens on a socket at `path`; -1 on any failure.
int ListenAt(const std::string& path) {
    sockaddr_un addr{};
    if (!FillAddress(path, addr)) return -1;
    ::unlink(path.c_str());
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return -1;
    const mode_t old = ::umask(077);
    const int bound = ::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (bound != 0 || ::chmod(path.c_str(), 0600) != 0 || ::listen(fd.Get(), 8) != 0) return -1;
    return fd.Release();
}

// The peer server's accept loop: one connection at a time, in arrival order, until `running` clears.
template <class Serve>
void AcceptLoop(const char* threadName, int listenFd, const std::atomic<bool>& running, Serve serve) {
    ::pthread_setname_np(::pthread_self(), threadName);
    while (running.load()) {
        pollfd p{listenFd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0) continue;
        Fd conn(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC));
        if (conn.Valid()) serve(conn.Get());
    }
}

// The peer server's state. Start and stop take `lifecycle`, so two threads starting or stopping together cannot
// both start a thread or both close the descriptor.
struct Server {
    std::mutex lifecycle;
    std::atomic<bool> running{false};
    int listenFd = -1;
    std::string path;
    std::thread thread;

    void Stop() {
        std::lock_guard<std::mutex> lock(lifecycle);
        if (!running.exchange(false)) return;
        if (thread.joinable()) thread.join();
        ::unlink(path.c_str());
        ::close(listenFd);
        listenFd = -1;
    }
};

// A whole command and the connection it came on, which stays open until the command was handled.
struct ReadCommand {
    Fd conn;
    std::string command;
    std::string payload;
};
thread_local int32_t t_PeerRequester = 0;

// The command server: the reading thread ("BWC ipc server") and the handler thread ("BWC ipc handler") with the
// queue between them. `lifecycle` as for Server; `mutex` guards the queue and `stopping` and is held for queue
// edits only, never while a command runs.
struct CommandServer {
    std::mutex lifecycle;
    std::atomic<bool> running{false};
    int listenFd = -1;
    std::string path;
    std::thread reader;
    std::thread handlerThread;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<ReadCommand> queue;
    bool stopping = false;
    std::atomic<size_t> waiting{0};  // connections queued or being handled

    void Stop() {
        std::lock_guard<std::mutex> lock(lifecycle);
        if (!running.exchange(false)) return;
        {
            std::lock_guard<std::mutex> queueLock(mutex);
            stopping = true;
        }
        wake.notify_all();
        if (reader.joinable()) reader.join();
        if (handlerThread.joinable()) handlerThread.join();
        ::unlink(path.c_str());
        ::close(listenFd);
        listenFd = -1;
        std::lock_guard<std::mutex> queueLock(mutex);
        queue.clear();  // commands that came in after the stop began are dropped; their senders see the close
        stopping = false;
        waiting.store(0);
    }
};

Server g_Peer;
CommandServer g_Ipc;
std::atomic<bool> g_IpcAvailable{false};

// One command connection being read: what arrived so far and the end of its second.
struct Reading {
    Fd conn;
    std::string message;
    Clock::time_point deadline;
};

// Takes a whole message: false when it is no command (empty, over 511 bytes, without a '|').
bool SplitCommand(const std::string& message, std::string& command, std::string& payload) {
    if (message.empty() || message.size() > kIpcMaxMessage) return false;
    const size_t bar = message.find('|');
    if (bar == std::string::npos) return false;
    command = message.substr(0, bar);
    payload = message.substr(bar + 1);
    return true;
}

// Reads what is there; true when the connection is done with (its message is complete, or it is dropped: a read
// error, more than 511 bytes). `complete` tells which.
bool ReadAvailable(Reading& r, bool& complete) {
    char buf[kIpcMaxMessage + 1];
    for (;;) {
        const ssize_t n = ::recv(r.conn.Get(), buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) {
            complete = true;
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            complete = false;
            return errno != EAGAIN && errno != EWOULDBLOCK;
        }
        r.message.append(buf, static_cast<size_t>(n));
        if (r.message.size() > kIpcMaxMessage) {
            complete = false;
            return true;
        }
    }
}

// Hands a whole message with its connection to the handler thread; a message that is no command is dropped.
void Enqueue(CommandServer& s, Reading& r) {
    ReadCommand read;
    if (!SplitCommand(r.message, read.command, read.payload)) return;
    read.conn = std::move(r.conn);
    s.waiting.fetch_add(1);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.queue.push_back(std::move(read));
    }
    s.wake.notify_one();
}

// Reads what a connection has; true when it is done with (queued or dropped), false while it is still open.
bool Advance(CommandServer& s, Reading& r) {
    bool complete = false;
    if (!ReadAvailable(r, complete)) return false;
    if (complete) Enqueue(s, r);
    return true;
}

void ReaderLoop(CommandServer& s) {
    ::pthread_setname_np(::pthread_self(), "BWC ipc server");
    std::vector<Reading> open;
    std::vector<pollfd> fds;
    while (s.running.load()) {
        const bool room = open.size() + s.waiting.load() < kMaxOpenCommands;
        fds.assign(1, pollfd{room ? s.listenFd : -1, POLLIN, 0});
        Clock::time_point next = Clock::now() + std::chrono::milliseconds(kPollMs);
        for (const Reading& r : open) {
            fds.push_back(pollfd{r.conn.Get(), POLLIN, 0});
            next = std::min(next, r.deadline);
        }
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(wait, 0)));
        if (ready < 0 && errno != EINTR) continue;
        const Clock::time_point now = Clock::now();
        size_t kept = 0;
        for (size_t i = 0; i < open.size(); ++i) {
            Reading& r = open[i];
            if (ready > 0 && (fds[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) && Advance(s, r)) continue;
            // A message still unfinished a second after its accept is dropped: a stalled or trickling sender
            // never holds the server, and a command cut short never acts.
            if (now >= r.deadline) continue;
            if (kept != i) open[kept] = std::move(r);
            ++kept;
        }
        open.resize(kept);
        if (ready > 0 && room && (fds[0].revents & POLLIN)) {
            Fd conn(::accept4(s.listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            // The identity is taken now, while the sender waits for the close: it may be gone by the time the
            // command runs, and a delivered command still acts.
            if (conn.Valid() && PeerIsUs(conn.Get())) {
                Reading r{std::move(conn), std::string(), now + kCommandBound};
                // A sender writes its message right after connecting: most are whole by now.
                if (!Advance(s, r)) open.push_back(std::move(r));
            }
        }
    }
}

void HandlerLoop(CommandServer& s, const IpcCommandHandler& handler) {
    ::pthread_setname_np(::pthread_self(), "BWC ipc handler");
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        s.wake.wait(lock, [&s] { return s.stopping || !s.queue.empty(); });
        if (s.stopping) return;
        ReadCommand next = std::move(s.queue.front());
        s.queue.pop_front();
        lock.unlock();
        handler(next.command, next.payload);
        next.conn.Reset();  // the close tells the sender its command was handled
        s.waiting.fetch_sub(1);
        lock.lock();
    }
}

void ServePeer(int fd, const PeerRequestHandler& handler) {
    SetTimeouts(fd, kCommandTimeoutMs, true, true);
    if (!PeerIsUs(fd)) return;
    std::string request;
    if (!ReadWholeMessage(fd, request) || request.empty() || !handler) return;
    ucred cred{};
    socklen_t len = sizeof cred;
    t_PeerRequester = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 ? cred.pid : 0;
    const std::string response = handler(request);
    t_PeerRequester = 0;
    if (!response.empty() && response.size() <= kIpcMaxMessage) WriteWhole(fd, response);
}

std::string CommandSocketPath() { return IpcCommandSocketPath(OsDataDir(), ::getuid()); }

}  // namespace

uint64_t IpcDataDirHash(const std::string& dataDir) {
    constexpr uint64_t m = 0xc6a4a7935bd1e995ULL;
    constexpr int r = 47;
    const auto* bytes = reinterpret_cast<const unsigned char*>(dataDir.data());
    const size_t len = dataDir.size();
    uint64_t h = 0xc70f6907ULL ^ (static_cast<uint64_t>(len) * m);
    const size_t whole = len / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) {
        uint64_t k = 0;
        for (int b = 7; b >= 0; --b) k = (k << 8) | bytes[i + static_cast<size_t>(b)];
        k *= m;
        k ^= k >> r;
        k *= m;
        h ^= k;
        h *= m;
    }
    if (len > whole) {
        uint64_t t = 0;
        for (size_t i = len; i > whole; --i) t = (t << 8) | bytes[i - 1];
        h ^= t;
        h *= m;
    }
    h ^= h >> r;
    h *= m;
    h ^= h >> r;
    return h;
}

std::string IpcCommandSocketPath(const std::string& dataDir, uint32_t uid) {
    std::string path = dataDir + "/ipc.sock";
    if (path.size() <= kMaxSunPath) return path;
    path = "/tmp/bwc-" + Decimal(uid) + "-" + std::to_string(IpcDataDirHash(dataDir)) + ".sock";
    return path.size() <= kMaxSunPath ? path : std::string();
}

std::string IpcPeerSocketPath(const std::string& dataDir, uint32_t uid, int32_t pid) {
    const std::string path = PeerSocketPrefix(dataDir, uid) + Decimal(pid) + ".sock";
    return path.size() <= kMaxSunPath ? path : std::string();
}

bool OsIpcAvailable() { return g_IpcAvailable.load(); }

bool OsStartIpcServer(IpcCommandHandler handler) {
    std::lock_guard<std::mutex> lock(g_Ipc.lifecycle);
    if (g_Ipc.running.load()) return true;
    const std::string path = CommandSocketPath();
    const int fd = ListenAt(path);
    if (fd < 0) return false;
    g_Ipc.listenFd = fd;
    g_Ipc.path = path;
    g_Ipc.running.store(true);
    g_IpcAvailable.store(true);
    g_Ipc.handlerThread = std::thread([handler = std::move(handler)] { HandlerLoop(g_Ipc, handler); });
    g_Ipc.reader = std::thread([] { ReaderLoop(g_Ipc); });
    return true;
}

void OsStopIpcServer() {
    g_Ipc.Stop();
    g_IpcAvailable.store(false);
}

bool SendIPCMessage(const std::string& command, const std::string& payload) {
    const std::string message = command + "|" + payload;
    if (message.size() > kIpcMaxMessage) return false;
    sockaddr_un addr{};
    if (!FillAddress(CommandSocketPath(), addr)) return false;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return false;
    SetTimeouts(fd.Get(), kCommandTimeoutMs, true, true);
    if (!ConnectTo(fd.Get(), addr) || !PeerIsUs(fd.Get())) return false;
    if (!WriteWhole(fd.Get(), message)) return false;
    ::shutdown(fd.Get(), SHUT_WR);
    // The server never answers: the end of stream (or the time-out) says the command was handled.
    char byte;
    while (::recv(fd.Get(), &byte, 1, 0) > 0) {
    }
    return true;
}

bool OsStartPeerServer(PeerRequestHandler handler) {
    std::lock_guard<std::mutex> lock(g_Peer.lifecycle);
    if (g_Peer.running.load()) return true;
    const std::string path = IpcPeerSocketPath(OsDataDir(), ::getuid(), ::getpid());
    const int fd = ListenAt(path);
    if (fd < 0) return false;
    g_Peer.listenFd = fd;
    g_Peer.path = path;
    g_Peer.running.store(true);
    // Several acceptors poll the one socket and each serves the connection it takes, so a handler that waits
    // holds up one of them and the others go on; none hands a connection on, which would cost every request a
    // second wake-up. A non-blocking socket lets the acceptors that lose a connection to another go back to
    // polling. They are all joined before the stop closes the socket.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    g_Peer.thread = std::thread([fd, handler = std::move(handler)] {
        auto serve = [&handler](int conn) { ServePeer(conn, handler); };
        std::vector<std::thread> more;
        for (int i = 1; i < kPeerAcceptors; ++i) {
            more.emplace_back([fd, &serve] { AcceptLoop("BWC peer server", fd, g_Peer.running, serve); });
        }
        AcceptLoop("BWC peer server", fd, g_Peer.running, serve);
        for (std::thread& t : more) t.join();
    });
    return true;
}

void OsStopPeerServer() { g_Peer.Stop(); }

namespace {

// The peer socket path for the SIGTERM handler, which may use nothing but async-signal-safe calls. Written once
// before the handler is installed.
char g_SigtermSocketPath[sizeof(sockaddr_un::sun_path)] = {0};

void RemoveSocketAndEnd(int sig) {
    ::unlink(g_SigtermSocketPath);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

void OsRemovePeerSocketOnSigterm() {
    const std::string path = IpcPeerSocketPath(OsDataDir(), ::getuid(), ::getpid());
    if (path.empty() || g_SigtermSocketPath[0] != '\0') return;
    std::memcpy(g_SigtermSocketPath, path.c_str(), path.size() + 1);
    struct sigaction action {};
    action.sa_handler = RemoveSocketAndEnd;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
}

int32_t PeerRequesterPid() { return t_PeerRequester; }

bool PeerRequest(int32_t pid, const std::string& request, std::string* reply, int timeoutMs) {
    if (reply) reply->clear();
    if (pid <= 0 || pid == ::getpid() || request.size() > kIpcMaxMessage) return false;
    sockaddr_un addr{};
    if (!FillAddress(IpcPeerSocketPath(OsDataDir(), ::getuid(), pid), addr)) return false;
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.Valid()) return false;
    // A zero time-out would mean "wait for ever" to the kernel.
    SetTimeouts(fd.Get(), timeoutMs > 0 ? timeoutMs : 1, true, true);
    if (!ConnectTo(fd.Get(), addr) || !PeerIsUs(fd.Get())) return false;
    if (!WriteWhole(fd.Get(), request)) return false;
    ::shutdown(fd.Get(), SHUT_WR);
    std::string response;
    char buf[256];
    for (;;) {
        const ssize_t n = ::recv(fd.Get(), buf, sizeof buf, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (response.size() > kIpcMaxMessage) return false;
        response.append(buf, static_cast<size_t>(n));
    }
    if (reply) *reply = std::move(response);
    return true;
}

std::vector<int32_t> ListPeers() {
    std::vector<int32_t> pids;
    const std::string prefix = PeerSocketPrefix(OsDataDir(), ::getuid());
    const size_t slash = prefix.rfind('/');
    const std::string dir = prefix.substr(0, slash);
    const std::string namePrefix = prefix.substr(slash + 1);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return pids;
    const std::string suffix = ".sock";
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name.size() < namePrefix.size() + 6 || name.compare(0, namePrefix.size(), namePrefix) != 0 ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        const std::string digits = name.substr(namePrefix.size(), name.size() - namePrefix.size() - suffix.size());
        if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        const int32_t pid = static_cast<int32_t>(std::stol(digits));
        // "0…0" names no process: signal 0 to pid 0 would probe our own process group.
        if (pid <= 0 || pid == ::getpid()) continue;
        if (::kill(pid, 0) == 0 || errno != ESRCH) {
            pids.push_back(pid);
        } else {
            ::unlink((dir + "/" + name).c_str());
        }
    }
    ::closedir(d);
    return pids;
}
