/*
 * Fakes the compositor's control socket on a Unix path. One thread accepts clients one at a time,
 * reads one request, records it and answers with the reply scripted for that exact text, or with
 * the fallback. Replies scripted for a request are handed out in order, and the last one repeats.
 * SetMode changes how the answer goes out: closed at once, half sent then held, held silent,
 * delayed, or replaced by a stream of pattern bytes. A byte on the stop pipe wakes the polls and
 * ends the serving thread, and the destructor sends it before closing and unlinking the socket.
 */
#include "fakes/fake_hypr_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "support/time_scale.h"

FakeHyprServer::FakeHyprServer(std::string path) : path_(std::move(path)) {
    // The pipe is made first; if this or any later step fails, listen_ stays -1 and no thread
    // starts.
    if (::pipe2(stopPipe_, O_CLOEXEC) != 0) return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The path and its terminating null must fit in sun_path.
    if (fd < 0 || path_.size() >= sizeof addr.sun_path) {
        if (fd >= 0) ::close(fd);
        return;
    }
    std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
    ::unlink(path_.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        return;
    }
    listen_ = fd;
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "fake hypr");
        Serve();
    });
}

FakeHyprServer::~FakeHyprServer() {
    // Wakes the poll in Serve as well as any WaitReadable in progress.
    if (stopPipe_[1] >= 0) {
        char one = 1;
        (void)!::write(stopPipe_[1], &one, 1);
    }
    // Joined before the listening socket is closed, so the thread never polls a closed descriptor.
    if (thread_.joinable()) thread_.join();
    if (listen_ >= 0) {
        ::close(listen_);
        ::unlink(path_.c_str());
    }
    for (int fd : stopPipe_)
        if (fd >= 0) ::close(fd);
}

void FakeHyprServer::SetReply(const std::string& request, const std::string& reply) {
    SetReplies(request, {reply});
}

// Resets the count, so a new sequence starts again from its first reply.
void FakeHyprServer::SetReplies(const std::string& request, const std::vector<std::string>& replies) {
    std::lock_guard<std::mutex> lock(mutex_);
    replies_[request] = replies;
    served_[request] = 0;
}

void FakeHyprServer::SetFallback(const std::string& reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    fallback_ = reply;
}

// Handle copies these once per connection, so a change applies from the next request on.
void FakeHyprServer::SetMode(Mode mode, std::chrono::milliseconds delay, size_t oversizedBytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    mode_ = mode;
    delay_ = delay;
    oversized_ = oversizedBytes;
}

std::vector<std::string> FakeHyprServer::Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void FakeHyprServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

// Waits for `fd` to become readable or the server to stop; true when readable.
bool FakeHyprServer::WaitReadable(int fd, int timeoutMs) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, timeoutMs);
    // A stop signal wins even when the client is also readable. A timeout or a poll error returns
    // false.
    return n > 0 && !(fds[1].revents & POLLIN) && (fds[0].revents & (POLLIN | POLLHUP | POLLERR));
}

void FakeHyprServer::Serve() {
    for (;;) {
        pollfd fds[2] = {{listen_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        // A failed poll, for example one interrupted by a signal, is retried.
        if (::poll(fds, 2, -1) < 0) continue;
        if (fds[1].revents & POLLIN) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // Clients are served strictly one after another, so a silent or slow mode delays every
        // later connection until it ends.
        Handle(client);
        ::close(client);
    }
}

void FakeHyprServer::Handle(int client) {
    // The program writes its request with one write and no terminator, as the compositor expects.
    if (!WaitReadable(client, ScaledMs(2000))) return;
    char buf[65536];
    ssize_t got = ::recv(client, buf, sizeof buf, 0);
    if (got <= 0) return;
    std::string request(buf, static_cast<size_t>(got));
    Mode mode;
    std::chrono::milliseconds delay;
    size_t oversized;
    std::string reply;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request);
        auto it = replies_.find(request);
        if (it != replies_.end() && !it->second.empty()) {
            size_t& n = served_[request];
            // With the replies {"a", "b"}, the first request gets a, and the second and every
            // later one get b.
            reply = it->second[std::min(n, it->second.size() - 1)];
            ++n;
        } else {
            reply = fallback_;
        }
        mode = mode_;
        delay = delay_;
        oversized = oversized_;
    }
    switch (mode) {
        // No reply is sent; Serve then closes the socket.
        case Mode::kClosing: return;
        case Mode::kPartial:
            // A 10-byte reply sends 5 bytes.
            if (::send(client, reply.data(), reply.size() / 2, MSG_NOSIGNAL) <= 0) return;
            [[fallthrough]];
        case Mode::kSilent:
            // Until the client gives up (its read time-out) and closes, or the server stops.
            while (WaitReadable(client, 10000)) {
                // Whatever the client sends is read and dropped. A return of 0 means the client
                // closed.
                if (::recv(client, buf, sizeof buf, 0) <= 0) return;
            }
            return;
        case Mode::kSlow:
            // Only a quiet client for the whole delay reaches the break and receives the full
            // reply.
            if (WaitReadable(client, static_cast<int>(delay.count()))) {
                // The client left (or the server stops) before the reply was due.
                return;
            }
            break;
        case Mode::kOversized: {
            std::string block(65536, ' ');
            for (size_t sent = 0; sent < oversized;) {
                size_t n = std::min(block.size(), oversized - sent);
                // Bytes are indexed by absolute offset, so the pattern continues unbroken across
                // blocks and short sends.
                for (size_t i = 0; i < n; ++i) block[i] = PatternAt(sent + i);
                ssize_t w = ::send(client, block.data(), n, MSG_NOSIGNAL);
                if (w <= 0) return;  // the client stopped reading and closed
                sent += static_cast<size_t>(w);
            }
            return;
        }
        case Mode::kAnswer: break;
    }
    // Loops because send may write fewer bytes than asked.
    for (size_t sent = 0; sent < reply.size();) {
        ssize_t w = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (w <= 0) return;
        sent += static_cast<size_t>(w);
    }
}

// Builds a JSON array in the shape of the compositor's client list. Workspace, monitor and class
// are fixed, pid appears only when withPid is set, and focusHistoryID appears only for a focus of
// 0 or more. Fields are inserted as given.
std::string FakeHyprClientList(const std::vector<FakeHyprClient>& clients) {
    auto b = [](bool v) { return v ? std::string("true") : std::string("false"); };
    std::string out = "[";
    for (size_t i = 0; i < clients.size(); ++i) {
        const FakeHyprClient& c = clients[i];
        out += i ? ",{\n" : "{\n";
        out += "    \"address\": \"" + c.address + "\",\n";
        out += "    \"mapped\": " + b(c.mapped) + ",\n";
        out += "    \"hidden\": " + b(c.hidden) + ",\n";
        out += "    \"at\": [" + std::to_string(c.x) + ", " + std::to_string(c.y) + "],\n";
        out += "    \"size\": [" + std::to_string(c.w) + ", " + std::to_string(c.h) + "],\n";
        out += "    \"workspace\": {\n        \"id\": 1,\n        \"name\": \"1\"\n    },\n";
        out += "    \"floating\": " + b(c.floating) + ",\n";
        out += "    \"monitor\": 0,\n    \"class\": \"brindlewoxcast-community\",\n";
        out += "    \"title\": \"" + c.title + "\",\n";
        if (c.withPid) out += "    \"pid\": " + std::to_string(c.pid) + ",\n";
        out += "    \"xwayland\": false,\n";
        out += "    \"pinned\": " + b(c.pinned) + ",\n";
        out += "    \"fullscreen\": " + std::to_string(c.fullscreen) + ",\n";
        out += "    \"grouped\": [],\n    \"swallowing\": \"0x0\"";
        if (c.focus >= 0) out += ",\n    \"focusHistoryID\": " + std::to_string(c.focus);
        out += "\n}";
    }
    return out + "]";
}
