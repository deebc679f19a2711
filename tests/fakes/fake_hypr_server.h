// A stand-in for the Hyprland compositor's request socket: listens on a Unix socket path, takes one request
// per connection, logs it and answers from a table. Modes make it misbehave the ways a real compositor can:
// answer late, never answer, close without answering, or send far more than any reply should hold.
// Connections are served one at a time on the server's own thread ("fake hypr").
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FakeHyprServer {
public:
    enum class Mode {
        kAnswer,     // the table's reply, then close
        kSlow,       // wait `delay`, then the reply
        kSilent,     // read the request and keep the connection open without a word until the client leaves
        kClosing,    // read the request and close at once
        kPartial,    // the first half of the reply, then silence as in kSilent
        kOversized,  // stream `oversizedBytes` of a repeating pattern, then close
    };

    // Binds and listens at `path` (its folder must exist) and starts serving. Ok() tells whether it listens.
    explicit FakeHyprServer(std::string path);
    ~FakeHyprServer();
    FakeHyprServer(const FakeHyprServer&) = delete;
    FakeHyprServer& operator=(const FakeHyprServer&) = delete;

    bool Ok() const { return listen_ >= 0; }
    const std::string& Path() const { return path_; }

    // The reply to an exact request text; requests without an entry get `fallback`.
    void SetReply(const std::string& request, const std::string& reply);
    // Successive replies to the same request (a compositor whose state changes); the last one repeats.
    void SetReplies(const std::string& request, const std::vector<std::string>& replies);
    void SetFallback(const std::string& reply);
    void SetMode(Mode mode, std::chrono::milliseconds delay = std::chrono::milliseconds(0),
                 size_t oversizedBytes = 0);
    // Every request received so far, in order; Clear forgets them.
    std::vector<std::string> Requests();
    void ClearRequests();
    // The byte pattern an oversized reply repeats.
    static char PatternAt(size_t offset) { return static_cast<char>('a' + offset % 26); }

private:
    void Serve();
    void Handle(int client);
    bool WaitReadable(int fd, int timeoutMs);

    std::string path_;
    int listen_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::mutex mutex_;  // guards everything below
    std::map<std::string, std::vector<std::string>> replies_;
    std::map<std::string, size_t> served_;
    std::string fallback_ = "unknown request";
    Mode mode_ = Mode::kAnswer;
    std::chrono::milliseconds delay_{0};
    size_t oversized_ = 0;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// One client record of the compositor's "j/clients" reply, written the way the compositor writes it.
struct FakeHyprClient {
    std::string address = "0x55aa01";
    bool mapped = true;
    bool hidden = false;
    int x = 0, y = 0, w = 100, h = 100;
    bool floating = false;
    int pid = 0;
    bool pinned = false;
    int fullscreen = 0;
    int focus = 0;        // focusHistoryID; below 0 leaves the field out
    bool withPid = true;  // false leaves "pid" out
    std::string title = "window";
};
std::string FakeHyprClientList(const std::vector<FakeHyprClient>& clients);
