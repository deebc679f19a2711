/*
 * Turns text command lines into calls on the in-memory input kernel and serves those lines over a
 * Unix socket. RunControlCommand splits a line into words and gives it to a handler registered
 * through AddCommand if one matches the first word; otherwise Run checks the arguments of a
 * built-in command and formats the kernel's answers as data lines followed by "ok", or as one
 * "error" line. ControlServer::Start makes the listening socket under a temporary name and renames
 * it into place. Its thread (Serve) accepts one same-user client at a time, and ServeClient
 * answers each newline-ended command in order. Stop wakes that thread through an eventfd, joins it
 * and removes the socket file.
 */
#include "fakes/fake_input_control.h"

#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string_view>
#include <vector>

#include "engine/numtext.h"
#include "fakes/fake_input_kernel.h"

namespace fake_kernel {
namespace {

// A longer line is not a command of this protocol; the connection is closed rather than buffered without end.
constexpr size_t kMaxLine = 4096;

// Owns one descriptor and closes it when it goes out of scope unless release hands it on, so
// Start's early returns drop half-made sockets and eventfds without explicit closes.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// Splits on any run of white space, so "emit  0   1" gives three words and a blank or all-space
// line gives none.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

bool Int(const std::string& text, int32_t& out) { return ParseInt32Whole(text, out); }

// Only the exact texts "0" and "1" count as flags; "01" or "true" are refused, and the caller
// answers with its usage line.
bool Flag(const std::string& text, bool& out) {
    if (text != "0" && text != "1") return false;
    out = text == "1";
    return true;
}

// Name and phys come from the last node that had the number, so an unplugged node still reports
// them, marked "gone".
std::string NodeLine(int node) {
    return "node " + FormatInt(node) + (NodeAlive(node) ? " alive" : " gone") + " phys=" + NodePhys(node) +
           " name=" + NodeName(node) + "\n";
}

// One "batch" line per write, with write times matched to batches by index. For example, a write
// 1500 µs after epoch of EV_KEY 30 down and a SYN_REPORT gives "batch 1500 1:30:1 0:0:0". Writes
// and WriteTimes take the kernel lock separately, so the two lists can differ in length if a write
// lands in between; a batch without a time reads 0.
std::string WriteLines(int node, std::chrono::steady_clock::time_point epoch) {
    const auto batches = Writes(node);
    const auto times = WriteTimes(node);
    std::string out;
    for (size_t i = 0; i < batches.size(); ++i) {
        const int64_t usec =
            i < times.size()
                ? std::chrono::duration_cast<std::chrono::microseconds>(times[i] - epoch).count()
                : 0;
        out += "batch " + FormatInt(usec);
        for (const input_event& e : batches[i]) {
            out += ' ' + FormatInt(e.type) + ':' + FormatInt(e.code) + ':' + FormatInt(e.value);
        }
        out += '\n';
    }
    return out;
}

std::string HeldLine(int node) {
    std::string out = "held";
    for (int code : HeldAtDestroy(node)) out += ' ' + FormatInt(code);
    return out + '\n';
}

// Nodes are numbered densely from 0 and never forgotten (only Reset does), so the known ones are a prefix.
std::vector<int> KnownNodes() {
    std::vector<int> out;
    for (int n = 0;; ++n) {
        // NodeName and NodePhys both return empty text for a number no node ever had, which ends
        // the prefix.
        if (NodeName(n).empty() && NodePhys(n).empty()) break;
        out.push_back(n);
    }
    return out;
}

// Every error reply is a single line, which a client can tell from data lines because those never
// start with "error ".
std::string Error(std::string_view why) { return "error " + std::string(why) + "\n"; }

// The built-in names AddCommand refuses. FindExtra is consulted before Run, so an extra handler
// under one of these names would hide the built-in command.
const char* const kKernelCommands[] = {"uinput", "plug",   "nodes", "find", "stderr",  "emit",
                                       "unplug", "writes", "clear", "held", "grabbed", "keys"};

// A registry with its own mutex, because AddCommand may run on any thread while the server thread
// looks handlers up.
struct ExtraCommands {
    std::mutex mutex;
    std::map<std::string, ExtraCommand> handlers;
};

// Function-local, so a command may be added from a static initialiser of another file.
ExtraCommands& Extras() {
    static ExtraCommands extras;
    return extras;
}

// Returns a copy of the handler, so it runs after the registry lock is released; an empty function
// means no such extra command.
ExtraCommand FindExtra(const std::string& name) {
    ExtraCommands& extras = Extras();
    std::lock_guard<std::mutex> lock(extras.mutex);
    auto it = extras.handlers.find(name);
    return it == extras.handlers.end() ? ExtraCommand() : it->second;
}

// The caller guarantees w is non-empty. Commands that take no node are tried first; everything
// after them needs a node number as the second word.
std::string Run(const std::vector<std::string>& w, std::chrono::steady_clock::time_point epoch) {
    const std::string& cmd = w[0];
    int32_t node = -1;
    if (cmd == "epoch") {
        if (w.size() != 1) return Error("usage: epoch");
        return "epoch " +
               FormatInt(std::chrono::duration_cast<std::chrono::microseconds>(epoch.time_since_epoch()).count()) +
               "\nok\n";
    }
    if (cmd == "uinput") {
        bool present = false, writable = false;
        if (w.size() != 3 || !Flag(w[1], present) || !Flag(w[2], writable)) return Error("usage: uinput 0|1 0|1");
        SetUinput(present, writable);
        return "ok\n";
    }
    if (cmd == "plug") {
        if (w.size() < 2 || (w[1] != "keyboard" && w[1] != "mouse")) return Error("usage: plug keyboard|mouse [name]");
        std::string name;
        // Joins the remaining words with single spaces, so "plug keyboard My   Board" names the
        // device "My Board".
        for (size_t i = 2; i < w.size(); ++i) name += (i > 2 ? " " : "") + w[i];
        DeviceSpec spec = w[1] == "keyboard" ? Keyboard() : Mouse(false);
        if (!name.empty()) spec.name = name;
        return "node " + FormatInt(Plug(spec)) + "\nok\n";
    }
    if (cmd == "nodes") {
        if (w.size() != 1) return Error("usage: nodes");
        std::string out;
        for (int n : KnownNodes()) out += NodeLine(n);
        return out + "ok\n";
    }
    if (cmd == "find") {
        if (w.size() != 2) return Error("usage: find <phys>");
        std::string out;
        for (int n : UinputNodes(w[1])) out += "node " + FormatInt(n) + "\n";
        return out + "ok\n";
    }
    if (cmd == "stderr") {
        if (w.size() != 1) return Error("usage: stderr");
        std::string out;
        // Each diagnostic gets the "line " prefix and exactly one newline, whether or not it
        // already ended in one.
        for (const std::string& line : StderrLines()) out += "line " + line + (line.ends_with('\n') ? "" : "\n");
        return out + "ok\n";
    }
    // The rest act on one node, named second.
    if (w.size() < 2 || !Int(w[1], node) || node < 0) return Error("unknown command or missing node");
    if (cmd == "emit") {
        // After "emit N" come whole triples, at least one: "emit 3 1 30 1" has 5 words and (5 - 2)
        // % 3 == 0, while 4 or 6 words are refused.
        if (w.size() < 5 || (w.size() - 2) % 3 != 0) return Error("usage: emit N type code value [...]");
        if (!NodeAlive(node)) return Error("no such live node");
        std::vector<input_event> frame;
        for (size_t i = 2; i < w.size(); i += 3) {
            int32_t type = 0, code = 0, value = 0;
            // Type and code must fit in 16 bits before the casts below; the value may be any
            // int32.
            if (!Int(w[i], type) || !Int(w[i + 1], code) || !Int(w[i + 2], value) || type < 0 || type > 0xffff ||
                code < 0 || code > 0xffff) {
                return Error("bad event");
            }
            frame.push_back(Ev(static_cast<uint16_t>(type), static_cast<uint16_t>(code), value));
        }
        // The closing SYN_REPORT makes the events one frame; the input core hands frames to
        // readers only on a report.
        frame.push_back(Syn());
        Emit(node, frame);
        return "ok\n";
    }
    // Every command left takes exactly the node and nothing else.
    if (w.size() != 2) return Error("usage: " + cmd + " N");
    if (cmd == "unplug") {
        if (!NodeAlive(node)) return Error("no such live node");
        Unplug(node);
        return "ok\n";
    }
    // writes, clear and held also answer for a node that is gone, since the kernel looks those up
    // by the last node that had the number.
    if (cmd == "writes") return WriteLines(node, epoch) + "ok\n";
    if (cmd == "clear") {
        ClearWrites(node);
        return "ok\n";
    }
    if (cmd == "held") return HeldLine(node) + "ok\n";
    if (cmd == "grabbed") return std::string(GrabSettled(node) ? "yes" : "no") + "\nok\n";
    if (cmd == "keys") {
        std::string out = "keys";
        // Tries every key code below KEY_CNT against the node's capabilities, so the reply lists
        // codes in ascending order.
        for (int code = 0; code < KEY_CNT; ++code) {
            if (NodeHasCode(node, EV_KEY, code)) out += ' ' + FormatInt(code);
        }
        return out + "\nok\n";
    }
    return Error("unknown command");
}

// Keeps sending until every byte is out, retrying on EINTR. A zero or failed send returns false,
// and the caller then drops the connection.
bool SendAll(int fd, const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
        // MSG_NOSIGNAL: a test that hangs up early must not end the program with SIGPIPE.
        ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// SO_PEERCRED gives the credentials of the connecting process. Its uid is compared with this
// process's effective uid, and any failure to read them counts as another user.
bool SamePeerUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) return false;
    return cred.uid == ::geteuid();
}

// The path must fit in sun_path together with its terminating NUL, so a path whose length equals
// the buffer size is refused; the memcpy copies the NUL too.
bool FillAddress(const std::string& path, sockaddr_un& addr) {
    addr = sockaddr_un{};
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// True when a server answers at the path (a live socket that must not be taken over).
bool SomeoneListens(const sockaddr_un& addr) {
    // Connecting succeeds only if a server is listening. A stale socket file refuses the
    // connection, so false here lets Start replace that file.
    Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (probe.get() < 0) return false;
    return ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
}

}  // namespace

// Names with white space could never be the first word of a line, so they are refused. emplace
// returns false for a name already registered, so the first handler under a name stays.
bool AddCommand(const std::string& name, ExtraCommand handler) {
    if (name.empty() || !handler || name.find_first_of(" \t\r\n") != std::string::npos) return false;
    for (const char* taken : kKernelCommands) {
        if (name == taken) return false;
    }
    ExtraCommands& extras = Extras();
    std::lock_guard<std::mutex> lock(extras.mutex);
    return extras.handlers.emplace(name, std::move(handler)).second;
}

// For an extra command, the rest starts at the first character after the command word that is not
// a space or tab: "probe   a  b" passes "a  b". The first occurrence of words[0] is the first word
// itself, because only white space can come before it.
std::string RunControlCommand(const std::string& line, std::chrono::steady_clock::time_point epoch) {
    const std::vector<std::string> words = Words(line);
    if (words.empty()) return Error("empty command");
    if (ExtraCommand extra = FindExtra(words[0])) {
        const size_t word = line.find(words[0]);
        const size_t rest = line.find_first_not_of(" \t", word + words[0].size());
        return extra(rest == std::string::npos ? std::string() : line.substr(rest));
    }
    return Run(words, epoch);
}

// Gives, per known node in number order, the same text as "nodes", "writes" and "held" would,
// without the "ok" lines.
std::string DescribeAllNodes(std::chrono::steady_clock::time_point epoch) {
    std::string out;
    for (int n : KnownNodes()) out += NodeLine(n) + WriteLines(n, epoch) + HeldLine(n);
    return out;
}

bool ControlServer::Start(const std::string& path, std::chrono::steady_clock::time_point epoch) {
    // A second Start while the thread runs is refused rather than leaking the running server.
    if (thread_.joinable()) return false;
    sockaddr_un addr{};
    if (!FillAddress(path, addr)) return false;
    // The socket is made under a name of its own and takes its real name only once it listens: a client that
    // sees the name connects at once, which between bind and listen would be refused.
    const std::string temp = path + ".new-" + std::to_string(::getpid());
    sockaddr_un tempAddr{};
    // Refuses when a live server already answers at the final path, so two programs never take
    // over each other's socket.
    if (!FillAddress(temp, tempAddr) || SomeoneListens(addr)) return false;
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) return false;
    ::unlink(temp.c_str());
    if (::bind(sock.get(), reinterpret_cast<const sockaddr*>(&tempAddr), sizeof tempAddr) != 0) return false;
    // chmod comes before rename, so the socket appears at its real name already at mode 0600.
    // rename replaces a stale socket file in one step. On any failure the temp name is removed.
    if (::chmod(temp.c_str(), 0600) != 0 || ::listen(sock.get(), 4) != 0 || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    Fd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (stop.get() < 0) {
        ::unlink(path.c_str());
        return false;
    }
    path_ = path;
    epoch_ = epoch;
    listenFd_ = sock.release();
    stopFd_ = stop.release();
    // The thread starts only after every member it reads is set.
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void ControlServer::Stop() {
    if (!thread_.joinable()) return;
    const uint64_t one = 1;
    // Writing 1 makes the eventfd readable. Nobody reads it, so it stays readable, and both
    // Serve's and ServeClient's polls see it.
    [[maybe_unused]] ssize_t n = ::write(stopFd_, &one, sizeof one);
    // Join comes before the closes, so the thread never polls a descriptor that has already been
    // closed.
    thread_.join();
    ::close(listenFd_);
    ::close(stopFd_);
    listenFd_ = stopFd_ = -1;
    ::unlink(path_.c_str());
}

void ControlServer::Serve() {
    // A thread name is limited to 15 characters plus the NUL; this one fits.
    pthread_setname_np(pthread_self(), "BWC test input");
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // A stop request wins even when a client is waiting to be accepted in the same wakeup.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        Fd client(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC));
        if (client.get() < 0) continue;
        // Only the user who runs the program may press its keys.
        if (!SamePeerUser(client.get())) continue;
        ServeClient(client.get());
    }
}

void ControlServer::ServeClient(int fd) {
    std::string pending;
    char buf[1024];
    for (;;) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stopFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents) return;
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        pending.append(buf, static_cast<size_t>(n));
        // Every complete line in the buffer is answered before the next read, in order, so
        // pipelined commands get their replies in sequence.
        for (size_t nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (!SendAll(fd, RunControlCommand(line, epoch_))) return;
        }
        // Only the unfinished tail without a newline is counted; once it passes kMaxLine the
        // client gets one error line and the connection ends.
        if (pending.size() > kMaxLine) {
            SendAll(fd, Error("line too long"));
            return;
        }
    }
}

}  // namespace fake_kernel
