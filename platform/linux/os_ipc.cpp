// The command socket (main process) and the peer sockets (every window process): paths, the server threads, the
// senders and the peer check. The senders share nothing but the one-time cache of this process's executable path.
//
// Every exchange is bounded as a whole: a message is read within 1 s of its accept, an answer written within 1 s,
// and a sender waits at most its time-out from its start, however the other side trickles. Connections that are
// not whole at once are read side by side by one thread (`Readings`), each until its own deadline, so a slow or
// silent peer never holds up another one; the same code collects the answers of several windows asked at once.
// The unfinished readings are bounded per connecting process (its pid as the kernel gives it at the accept): at
// most 8 of one process and 64 in all, a new one making the oldest of its own process give way or, when all are
// taken, the oldest of the process that holds the most. So a process that floods a socket with connections,
// however fast it re-opens them, displaces only its own; a message that arrives whole within its second is read
// whatever other processes hold, and the descriptors a flood costs a server stay bounded.
//
// The command server's reading thread accepts every connection as it comes, takes the peer's identity right then
// (while the sender is surely alive: it waits for the close) and hands whole messages, with their connections, to
// the handler thread, which runs them in arrival order and closes each when it was handled, so a sender still
// learns that its command was handled. The peer server has a few acceptors on its socket, each serving a request
// that is whole when it is accepted (the usual case) itself, since a window's "dock" answer waits for its window;
// a request still arriving goes to the peer reading thread, and back to a free acceptor once it is whole.
//
// No server thread wakes on a timer: each blocks in poll until a connection, a byte or its server's stop event
// (an eventfd) comes, and a stop wakes them all at once. The peer acceptors block in an epoll set each, where a
// connection or a whole request wakes one of them, not all. A stop never waits for a peer: reads and writes in
// progress are given up; only the handlers already running (our own code) are waited for. The one sender that
// asks again, for a window it did not reach (`PeerRequestEachUntilAnswered`), waits in poll for an answer, its
// abort event or the end of a wait that doubles up to half a minute: nothing tells it that a window can be
// reached again. A socket file that nothing listens on, or that is gone, is not asked again: a window listens on
// its own from its start to its end, so only a new process given the same pid could ever listen there.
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
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/os_platform.h"

namespace {

constexpr size_t kMaxSunPath = sizeof(sockaddr_un::sun_path) - 1;  // 107: the path and its NUL must fit
constexpr int kCommandTimeoutMs = 1000;
// The whole of one message read by a server, and the whole of one answer written by it.
constexpr auto kExchangeBound = std::chrono::milliseconds(kCommandTimeoutMs);
// Connections being read at one time by one server, and commands waiting for the command server's handler. Beyond
// it a new reading makes an unfinished one give way (`Readings::Admit`); the command server leaves new
// connections in the listening backlog while this many commands wait, until its handler is done with one.
constexpr size_t kMaxOpenReads = 64;
// Unfinished readings of one connecting process: its newest connection makes its own oldest give way, so a
// process that floods a socket only ever displaces its own connections. A window or a panel writes its message
// right after its connect, so it has one or two of them at a time, and only when it was descheduled between.
constexpr size_t kMaxReadsPerProcess = 8;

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

// An eventfd that wakes threads waiting in poll. Nobody reads the stop of a server or the abort of a sender, so
// those stay readable once signalled; the others are read by the thread they wake.
Fd NewEvent(int flags = 0) { return Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | flags)); }

void Signal(int eventFd) {
    const uint64_t one = 1;
    while (::write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// Milliseconds left until `deadline` for poll, rounded up so that a wait never ends before it; 0 once it passed.
int MsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(left, 0, 24 * 3600 * 1000));
}

// Waits until `fd` is ready for `events`; false at the deadline or when `stopFd` (when >= 0) is signalled.
bool WaitReady(int fd, short events, Clock::time_point deadline, int stopFd) {
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        const int ready = ::poll(p, stopFd >= 0 ? 2 : 1, MsUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (stopFd >= 0 && p[1].revents != 0)) return false;
        return true;
    }
}

void SetSendTimeout(int fd, int timeoutMs) {
    timeval tv{};
    tv.tv_sec = timeoutMs / 1000;
    tv.tv_usec = static_cast<suseconds_t>((timeoutMs % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Writes all of `text` to a non-blocking socket by the deadline; false when it fell short.
bool WriteWithin(int fd, const std::string& text, Clock::time_point deadline, int stopFd) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!WaitReady(fd, POLLOUT, deadline, stopFd)) return false;
        } else {
            return false;
        }
    }
    return true;
}

// Connects a new socket to `path`; the socket is left non-blocking. With `waitForRoom` a full listening backlog is
// waited on until the deadline, else it fails the connect at once with EAGAIN. Invalid on failure; `error` (when
// given) is then the connect's errno, or 0 when it was not tried.
Fd ConnectTo(const std::string& path, Clock::time_point deadline, bool waitForRoom, int* error = nullptr) {
    if (error) *error = 0;
    sockaddr_un addr{};
    if (!FillAddress(path, addr)) return Fd();
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (waitForRoom ? 0 : SOCK_NONBLOCK), 0));
    if (!fd.Valid()) return Fd();
    // The kernel offers no readiness for a Unix-socket connect: a blocking one with the send time-out is the only
    // bounded wait. A zero time-out would mean "wait for ever" to the kernel.
    if (waitForRoom) SetSendTimeout(fd.Get(), std::max(MsUntil(deadline), 1));
    if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        if (error) *error = errno;
        return Fd();
    }
    if (waitForRoom) ::fcntl(fd.Get(), F_SETFL, ::fcntl(fd.Get(), F_GETFL) | O_NONBLOCK);
    return fd;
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

// The process at the other end of a connected socket (as it was at the connect) when it runs as this user from
// this very executable file; 0 for any other peer.
int32_t PeerPidIfUs(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return 0;
    if (cred.uid != ::getuid() || cred.pid <= 0) return 0;
    const std::string& own = OwnExecutablePath();
    if (own.empty()) return 0;
    return ExecutablePathOf(cred.pid) == own ? cred.pid : 0;
}

bool PeerIsUs(int fd) { return PeerPidIfUs(fd) != 0; }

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

// One connection being read: what arrived so far and the end of its time.
struct Reading {
    Fd conn;
    std::string message;
    Clock::time_point deadline;
    int32_t pid = 0;  // the process at the other end: a sender's the window asked, a server's the one connecting
};

// Reads what is there without waiting; true when the connection is done with: its stream ended (`complete`) or
// it is dropped (a read error, more than 511 bytes).
bool ReadAvailable(Reading& r, bool& complete) {
    char buf[kIpcMaxMessage + 1];
    complete = false;
    for (;;) {
        const ssize_t n = ::recv(r.conn.Get(), buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0) {
            complete = true;
            return true;
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno != EAGAIN && errno != EWOULDBLOCK;
        }
        r.message.append(buf, static_cast<size_t>(n));
        if (r.message.size() > kIpcMaxMessage) return true;
    }
}

// Connections read side by side, each until its own deadline, by the one thread that owns the set.
class Readings {
public:
    size_t Size() const { return open_.size(); }
    bool Empty() const { return open_.empty(); }
    void Add(Reading r) { open_.push_back(std::move(r)); }
    void Clear() { open_.clear(); }
    // Adds a reading of a server, fair between the processes that connect: beyond `perProcess` readings of one
    // process its oldest gives way, and beyond `total` the oldest reading of the process that holds the most
    // (among equals the one whose oldest came first). The oldest has had the longest to send its request, and
    // the newest is the one a live window waits on; a process with a reading or two open keeps them until their
    // own deadlines, however many connections another process makes.
    void Admit(Reading r, size_t perProcess, size_t total) {
        const int32_t pid = r.pid;
        open_.push_back(std::move(r));
        if (CountOf(pid) > perProcess) {
            EraseOldestOf(pid);
            return;
        }
        if (open_.size() <= total) return;
        size_t most = 0;
        int32_t holder = pid;
        for (const Reading& each : open_) {  // in arrival order: the first to reach the most came first
            const size_t n = CountOf(each.pid);
            if (n > most) {
                most = n;
                holder = each.pid;
            }
        }
        EraseOldestOf(holder);
    }
    // Hands every reading over, in arrival order, and leaves the set empty.
    std::vector<Reading> TakeAll() { return std::exchange(open_, {}); }
    // Appends one pollfd per connection to `fds`; the poll time-out that ends at the nearest deadline (-1: none).
    int AddTo(std::vector<pollfd>& fds) const {
        if (open_.empty()) return -1;
        Clock::time_point next = open_.front().deadline;
        for (const Reading& r : open_) {
            fds.push_back(pollfd{r.conn.Get(), POLLIN, 0});
            next = std::min(next, r.deadline);
        }
        return MsUntil(next);
    }
    // After the poll: reads the connections that are ready (their pollfds from `first` on) and gives each whole
    // one to `whole`. A connection that failed, grew too long or is still unfinished at its deadline is dropped,
    // so a stalled or trickling peer never holds a server, and a message cut short never acts.
    // `failed` (when given) hears of each connection dropped.
    template <class Whole, class Failed>
    void Advance(const std::vector<pollfd>& fds, size_t first, Whole whole, Failed failed) {
        const Clock::time_point now = Clock::now();
        size_t kept = 0;
        for (size_t i = 0; i < open_.size(); ++i) {
            Reading& r = open_[i];
            bool complete = false;
            if ((fds[first + i].revents & (POLLIN | POLLHUP | POLLERR)) && ReadAvailable(r, complete)) {
                if (complete) {
                    whole(r);
                } else {
                    failed(r);
                }
                continue;
            }
            if (now >= r.deadline) {
                failed(r);
                continue;
            }
            if (kept != i) open_[kept] = std::move(r);
            ++kept;
        }
        open_.resize(kept);
    }
    template <class Whole>
    void Advance(const std::vector<pollfd>& fds, size_t first, Whole whole) {
        Advance(fds, first, whole, [](Reading&) {});
    }

private:
    size_t CountOf(int32_t pid) const {
        return static_cast<size_t>(
            std::count_if(open_.begin(), open_.end(), [pid](const Reading& r) { return r.pid == pid; }));
    }
    void EraseOldestOf(int32_t pid) {
        const auto oldest = std::find_if(open_.begin(), open_.end(), [pid](const Reading& r) { return r.pid == pid; });
        if (oldest != open_.end()) open_.erase(oldest);
    }

    std::vector<Reading> open_;  // in arrival order
};

// A whole command and the connection it came on, which stays open until the command was handled.
struct ReadCommand {
    Fd conn;
    std::string command;
    std::string payload;
};
thread_local int32_t t_PeerRequester = 0;

// The command server: the reading thread ("BWC ipc server") and the handler thread ("BWC ipc handler") with the
// queue between them. Start and stop take `lifecycle`, so two threads starting or stopping together cannot both
// start a thread or both close the descriptor. `mutex` guards the queue and `stopping` and is held for queue
// edits only, never while a command runs.
struct CommandServer {
    std::mutex lifecycle;
    std::atomic<bool> running{false};
    int listenFd = -1;
    Fd stop;  // signalled by Stop: wakes the reading thread
    Fd room;  // signalled by the handler thread when it frees room that the reading thread waits for
    std::atomic<bool> full{false};  // the reading thread waits for room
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
        Signal(stop.Get());
        wake.notify_all();
        if (reader.joinable()) reader.join();
        if (handlerThread.joinable()) handlerThread.join();
        ::unlink(path.c_str());
        ::close(listenFd);
        listenFd = -1;
        stop.Reset();
        room.Reset();
        std::lock_guard<std::mutex> queueLock(mutex);
        queue.clear();  // commands that came in after the stop began are dropped; their senders see the close
        stopping = false;
        waiting.store(0);
    }
};

// The peer server: the acceptors ("BWC peer server") and the reading thread ("BWC peer reader") for requests
// that are not whole when accepted. `lifecycle` as for CommandServer; `mutex` guards `handed` and `whole` and
// is held for their edits only.
struct PeerServer {
    std::mutex lifecycle;
    std::atomic<bool> running{false};
    int listenFd = -1;
    std::string path;
    PeerRequestHandler handler;
    Fd stop;       // signalled by Stop: wakes every thread of the server
    Fd handedFd;   // tells the reading thread that `handed` has connections for it
    Fd wholeFd;    // a semaphore counting `whole`: each acceptor that takes one count serves one request
    std::mutex mutex;
    Readings handed;  // admitted as the reading thread admits them, so a flood holds few descriptors here too
    std::deque<Reading> whole;
    std::thread reader;
    std::vector<std::thread> acceptors;

    void Stop() {
        std::lock_guard<std::mutex> lock(lifecycle);
        if (!running.exchange(false)) return;
        Signal(stop.Get());
        if (reader.joinable()) reader.join();
        for (std::thread& t : acceptors) t.join();
        acceptors.clear();
        ::unlink(path.c_str());
        ::close(listenFd);
        listenFd = -1;
        handler = nullptr;
        std::lock_guard<std::mutex> queueLock(mutex);
        handed.Clear();
        whole.clear();  // requests read but not yet served are dropped; their senders see the close
        stop.Reset();
        handedFd.Reset();
        wholeFd.Reset();
    }
};

PeerServer g_Peer;
CommandServer g_Ipc;
std::atomic<bool> g_IpcAvailable{false};

// Takes a whole message: false when it is no command (empty, over 511 bytes, without a '|').
bool SplitCommand(const std::string& message, std::string& command, std::string& payload) {
    if (message.empty() || message.size() > kIpcMaxMessage) return false;
    const size_t bar = message.find('|');
    if (bar == std::string::npos) return false;
    command = message.substr(0, bar);
    payload = message.substr(bar + 1);
    return true;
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

// Accepts one connection that passes the peer check, with its identity taken now and its time starting now;
// invalid when none is waiting or the peer is refused.
Reading AcceptChecked(int listenFd) {
    Fd conn(::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    const int32_t pid = conn.Valid() ? PeerPidIfUs(conn.Get()) : 0;
    if (pid == 0) return Reading{Fd(), std::string(), Clock::time_point()};
    return Reading{std::move(conn), std::string(), Clock::now() + kExchangeBound, pid};
}

void ReaderLoop(CommandServer& s) {
    ::pthread_setname_np(::pthread_self(), "BWC ipc server");
    Readings open;
    std::vector<pollfd> fds;
    for (;;) {
        // Said before the count is read: a handler that frees room after the read sees it and wakes this thread.
        // Only whole commands hold the socket back: a delivered command acts, so none gives way, and the handler
        // frees room at its own pace; a reading still arriving makes room fairly (`Readings::Admit`).
        s.full.store(true);
        const bool room = s.waiting.load() < kMaxOpenReads;
        if (room) s.full.store(false);
        fds.assign({pollfd{s.stop.Get(), POLLIN, 0}, pollfd{room ? s.listenFd : -1, POLLIN, 0},
                    pollfd{s.room.Get(), POLLIN, 0}});
        const int timeout = open.AddTo(fds);
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) continue;
        if (fds[0].revents != 0) return;
        uint64_t count = 0;
        if ((fds[2].revents & POLLIN) && ::read(s.room.Get(), &count, sizeof count) < 0) count = 0;
        open.Advance(fds, 3, [&s](Reading& r) { Enqueue(s, r); });
        if (room && (fds[1].revents & POLLIN)) {
            // The identity is taken now, while the sender waits for the close: it may be gone by the time the
            // command runs, and a delivered command still acts.
            Reading r = AcceptChecked(s.listenFd);
            bool complete = false;
            if (!r.conn.Valid()) continue;
            // A sender writes its message right after connecting: most are whole by now.
            if (!ReadAvailable(r, complete)) {
                open.Admit(std::move(r), kMaxReadsPerProcess, kMaxOpenReads);
            } else if (complete) {
                Enqueue(s, r);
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
        if (s.full.exchange(false)) Signal(s.room.Get());
        lock.lock();
    }
}

// Runs the handler on a whole request and writes its answer, within a second of the answer's start.
void ServePeer(PeerServer& s, Reading& r) {
    if (r.message.empty() || !s.handler) return;
    t_PeerRequester = r.pid;
    const std::string response = s.handler(r.message);
    t_PeerRequester = 0;
    if (!response.empty() && response.size() <= kIpcMaxMessage) {
        WriteWithin(r.conn.Get(), response, Clock::now() + kExchangeBound, s.stop.Get());
    }
}

// An acceptor: serves a request that is whole when accepted itself, hands one still arriving to the reading
// thread, and takes whole ones back from it.
void PeerAcceptLoop(PeerServer& s) {
    ::pthread_setname_np(::pthread_self(), "BWC peer server");
    // Each acceptor waits in an epoll set of its own in which the listening socket and the count of whole requests
    // are exclusive: the kernel wakes one waiting acceptor for each connection or request instead of all of them,
    // so a flood of connections costs the server one wake-up each. The stop wakes them all. Without a set (no
    // descriptor to be had) the acceptor waits in poll, woken with the others.
    Fd set(::epoll_create1(EPOLL_CLOEXEC));
    auto watch = [&set](int fd, uint32_t events, uint32_t which) {
        epoll_event ev{};
        ev.events = events;
        ev.data.u32 = which;
        return ::epoll_ctl(set.Get(), EPOLL_CTL_ADD, fd, &ev) == 0;
    };
    if (set.Valid() && !(watch(s.stop.Get(), EPOLLIN, 0) && watch(s.listenFd, EPOLLIN | EPOLLEXCLUSIVE, 1) &&
                         watch(s.wholeFd.Get(), EPOLLIN | EPOLLEXCLUSIVE, 2))) {
        set.Reset();
    }
    for (;;) {
        pollfd fds[3] = {{s.stop.Get(), POLLIN, 0}, {s.listenFd, POLLIN, 0}, {s.wholeFd.Get(), POLLIN, 0}};
        if (set.Valid()) {
            epoll_event events[3];
            const int ready = ::epoll_wait(set.Get(), events, 3, -1);
            for (int i = 0; i < ready; ++i) fds[events[i].data.u32].revents = static_cast<short>(events[i].events);
            if (ready <= 0) continue;
        } else if (::poll(fds, 3, -1) <= 0) {
            continue;
        }
        if (fds[0].revents != 0) return;
        uint64_t count = 0;
        // Another acceptor woken with this one finds the count taken and goes back to waiting.
        if ((fds[2].revents & POLLIN) && ::read(s.wholeFd.Get(), &count, sizeof count) == sizeof count) {
            Reading r{Fd(), std::string(), Clock::time_point()};
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                if (!s.whole.empty()) {
                    r = std::move(s.whole.front());
                    s.whole.pop_front();
                }
            }
            if (r.conn.Valid()) ServePeer(s, r);
        }
        if (!(fds[1].revents & POLLIN)) continue;
        Reading r = AcceptChecked(s.listenFd);
        bool complete = false;
        if (!r.conn.Valid()) continue;
        if (ReadAvailable(r, complete)) {
            if (complete) ServePeer(s, r);
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(s.mutex);
            s.handed.Admit(std::move(r), kMaxReadsPerProcess, kMaxOpenReads);
        }
        Signal(s.handedFd.Get());
    }
}

// The peer reading thread: reads the handed connections side by side, each within its second, and passes the
// whole ones back to the acceptors.
void PeerReadLoop(PeerServer& s) {
    ::pthread_setname_np(::pthread_self(), "BWC peer reader");
    Readings open;
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign({pollfd{s.stop.Get(), POLLIN, 0}, pollfd{s.handedFd.Get(), POLLIN, 0}});
        const int timeout = open.AddTo(fds);
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno != EINTR) continue;
        if (fds[0].revents != 0) return;
        open.Advance(fds, 2, [&s](Reading& r) {
            // Nothing is served for an empty request: closed here, it costs an acceptor no wake-up.
            if (r.message.empty()) return;
            {
                std::lock_guard<std::mutex> lock(s.mutex);
                s.whole.push_back(std::move(r));
            }
            Signal(s.wholeFd.Get());
        });
        uint64_t count = 0;
        if ((fds[1].revents & POLLIN) && ::read(s.handedFd.Get(), &count, sizeof count) == sizeof count) {
            // Moved over under the lock, so that the connections in between never add a third set to the two
            // that are bounded.
            std::lock_guard<std::mutex> lock(s.mutex);
            for (Reading& r : s.handed.TakeAll()) open.Admit(std::move(r), kMaxReadsPerProcess, kMaxOpenReads);
        }
    }
}

// Sends the request to each window of `pids`, all connected and written by `deadline`, and adds a reading of each
// answer, until `answerDeadline`, to `open`. A window whose listening backlog is full is waited for until
// `deadline`, each on a connect of its own, so that it costs the others nothing. Returns the windows not reached
// that another try may reach: no connection within the time, a refused peer or a write that fell short. A socket
// file that nothing listens on, or that is gone, is left out: a window listens on its own from its start to its
// end, so no window that could answer will ever listen there but a new process given the same pid.
std::vector<int32_t> SendEach(const std::vector<int32_t>& pids, const std::string& request,
                              Clock::time_point deadline, Clock::time_point answerDeadline, int abortFd,
                              Readings& open) {
    std::vector<int32_t> unreached;
    auto send = [&](int32_t pid, Fd fd, int error) {
        if (!fd.Valid() && (error == ECONNREFUSED || error == ENOENT)) return;
        if (!fd.Valid() || !PeerIsUs(fd.Get()) || !WriteWithin(fd.Get(), request, deadline, abortFd)) {
            unreached.push_back(pid);
            return;
        }
        ::shutdown(fd.Get(), SHUT_WR);
        open.Add(Reading{std::move(fd), std::string(), answerDeadline, pid});
    };
    std::vector<std::pair<int32_t, std::string>> full;
    for (const int32_t pid : pids) {
        if (pid <= 0 || pid == ::getpid()) continue;
        const std::string path = IpcPeerSocketPath(OsDataDir(), ::getuid(), pid);
        int error = 0;
        Fd fd = ConnectTo(path, deadline, false, &error);
        if (error == EAGAIN) {
            full.emplace_back(pid, path);
        } else {
            send(pid, std::move(fd), error);
        }
    }
    // The kernel has no readiness to wait on for room in a backlog, only a blocking connect; each full window
    // gets one on a thread of its own (one window alone: this thread), all bounded by the deadline.
    if (full.size() == 1) {
        int error = 0;
        Fd fd = ConnectTo(full[0].second, deadline, true, &error);
        send(full[0].first, std::move(fd), error);
    } else if (!full.empty()) {
        std::vector<std::future<std::pair<Fd, int>>> connects;
        for (const auto& [pid, path] : full) {
            connects.push_back(std::async(std::launch::async, [&path = path, deadline] {
                int error = 0;
                Fd fd = ConnectTo(path, deadline, true, &error);
                return std::make_pair(std::move(fd), error);
            }));
        }
        for (size_t i = 0; i < full.size(); ++i) {
            auto [fd, error] = connects[i].get();
            send(full[i].first, std::move(fd), error);
        }
    }
    return unreached;
}

// Requests on their way to several windows at once: each connected and written by `deadline`, then all answers
// read side by side until each ended, `answerDeadline` passed or `abortFd` (when >= 0) was signalled; `answered`
// gets the pid and the answer of each as it ends normally.
template <class Answered>
void Exchange(const std::vector<int32_t>& pids, const std::string& request, Clock::time_point deadline,
              Clock::time_point answerDeadline, int abortFd, Answered answered) {
    if (request.size() > kIpcMaxMessage) return;
    Readings open;
    SendEach(pids, request, deadline, answerDeadline, abortFd, open);
    std::vector<pollfd> fds;
    while (!open.Empty()) {
        fds.assign(1, pollfd{abortFd, POLLIN, 0});
        const int timeout = open.AddTo(fds);
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if ((ready < 0 && errno != EINTR) || fds[0].revents != 0) return;
        open.Advance(fds, 1, [&answered](Reading& r) { answered(r.pid, r.message); });
    }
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
    Fd stop = NewEvent(), room = NewEvent();
    if (!stop.Valid() || !room.Valid()) return false;
    const int fd = ListenAt(path);
    if (fd < 0) return false;
    g_Ipc.listenFd = fd;
    g_Ipc.stop = std::move(stop);
    g_Ipc.room = std::move(room);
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
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kCommandTimeoutMs);
    Reading r{ConnectTo(CommandSocketPath(), deadline, true), std::string(), deadline};
    if (!r.conn.Valid() || !PeerIsUs(r.conn.Get())) return false;
    if (!WriteWithin(r.conn.Get(), message, deadline, -1)) return false;
    ::shutdown(r.conn.Get(), SHUT_WR);
    // The server never answers: the end of stream (or the deadline) says the command was handled. Bytes a
    // server sends anyway are read and dropped; they never stretch the wait.
    bool complete = false;
    while (!ReadAvailable(r, complete) && WaitReady(r.conn.Get(), POLLIN, deadline, -1)) {
    }
    return true;
}

bool OsStartPeerServer(PeerRequestHandler handler) {
    std::lock_guard<std::mutex> lock(g_Peer.lifecycle);
    if (g_Peer.running.load()) return true;
    const std::string path = IpcPeerSocketPath(OsDataDir(), ::getuid(), ::getpid());
    Fd stop = NewEvent(), handed = NewEvent(), whole = NewEvent(EFD_SEMAPHORE);
    if (!stop.Valid() || !handed.Valid() || !whole.Valid()) return false;
    const int fd = ListenAt(path);
    if (fd < 0) return false;
    // Several acceptors wait on the one socket and each serves the connection it takes, so a handler that waits
    // holds up one of them and the others go on; none hands a whole request on, which would cost every request a
    // second wake-up. A non-blocking socket lets the acceptors that lose a connection to another go back to
    // waiting. They are all joined before the stop closes the socket.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    g_Peer.listenFd = fd;
    g_Peer.path = path;
    g_Peer.handler = std::move(handler);
    g_Peer.stop = std::move(stop);
    g_Peer.handedFd = std::move(handed);
    g_Peer.wholeFd = std::move(whole);
    g_Peer.running.store(true);
    g_Peer.reader = std::thread([] { PeerReadLoop(g_Peer); });
    for (int i = 0; i < kPeerAcceptors; ++i) g_Peer.acceptors.emplace_back([] { PeerAcceptLoop(g_Peer); });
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
    bool ok = false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 1));
    Exchange({pid}, request, deadline, deadline, -1, [&ok, reply](int32_t, std::string& answer) {
                 ok = true;
                 if (reply) *reply = std::move(answer);
             });
    return ok;
}

PeerRequestAbort::PeerRequestAbort() : fd_(NewEvent().Release()) {}

PeerRequestAbort::~PeerRequestAbort() {
    if (fd_ >= 0) ::close(fd_);
}

void PeerRequestAbort::Fire() {
    if (fd_ >= 0) Signal(fd_);
}

std::vector<PeerAnswer> PeerRequestEach(const std::vector<int32_t>& pids, const std::string& request,
                                        int timeoutMs, const PeerRequestAbort* abort) {
    std::vector<PeerAnswer> answers;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 1));
    Exchange(pids, request, deadline, deadline, abort ? abort->EventFd() : -1,
             [&answers](int32_t pid, std::string& answer) { answers.push_back(PeerAnswer{pid, std::move(answer)}); });
    return answers;
}

void PeerRequestEachUntilAnswered(const std::vector<int32_t>& pids, const std::string& request, int timeoutMs,
                                  const PeerRequestAbort& abort,
                                  const std::function<bool(const PeerAnswer&)>& answered) {
    if (request.size() > kIpcMaxMessage) return;
    // A window asked again waits twice as long as the time before, from a second up to half a minute: what keeps
    // a window from answering (a flood, a full backlog, a stop) sends no event to wait for.
    constexpr Clock::duration kFirstWait = std::chrono::seconds(1);
    constexpr Clock::duration kLongestWait = std::chrono::seconds(30);
    const auto bound = std::chrono::milliseconds(std::max(timeoutMs, 1));
    Readings open;
    struct Later {
        int32_t pid;
        Clock::time_point at;
    };
    std::vector<Later> later;
    std::vector<std::pair<int32_t, Clock::duration>> waits;  // each window's next wait
    // Only a process of this very executable is asked again: a window that ended, whose pid went to another
    // program, is done with.
    auto askAgainLater = [&](int32_t pid) {
        if (ExecutablePathOf(pid) != OwnExecutablePath()) return;
        auto wait = std::find_if(waits.begin(), waits.end(), [pid](const auto& w) { return w.first == pid; });
        if (wait == waits.end()) wait = waits.insert(waits.end(), {pid, kFirstWait});
        later.push_back(Later{pid, Clock::now() + wait->second});
        wait->second = std::min(wait->second * 2, kLongestWait);
    };
    auto ask = [&](const std::vector<int32_t>& due) {
        const std::vector<int32_t> unreached =
            SendEach(due, request, Clock::now() + bound, Clock::time_point::max(), abort.EventFd(), open);
        for (const int32_t pid : unreached) askAgainLater(pid);
    };
    ask(pids);
    std::vector<pollfd> fds;
    std::vector<int32_t> due;
    while (!open.Empty() || !later.empty()) {
        fds.assign(1, pollfd{abort.EventFd(), POLLIN, 0});
        int timeout = open.AddTo(fds);
        for (const Later& l : later) timeout = timeout < 0 ? MsUntil(l.at) : std::min(timeout, MsUntil(l.at));
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if ((ready < 0 && errno != EINTR) || fds[0].revents != 0) return;
        // A window whose server gave the reading up ends the stream as one that answers nothing does (asked again
        // unless the caller takes that), or resets it when it had not read the request (always asked again).
        open.Advance(
            fds, 1,
            [&](Reading& r) {
                if (!answered(PeerAnswer{r.pid, std::move(r.message)})) askAgainLater(r.pid);
            },
            [&](Reading& r) { askAgainLater(r.pid); });
        const Clock::time_point now = Clock::now();
        due.clear();
        later.erase(std::remove_if(later.begin(), later.end(),
                                   [&](const Later& l) {
                                       if (l.at > now) return false;
                                       due.push_back(l.pid);
                                       return true;
                                   }),
                    later.end());
        if (!due.empty()) ask(due);
    }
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
