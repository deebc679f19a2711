// A loopback HTTPS server for the update tests: a real TLS endpoint (OpenSSL) on 127.0.0.1 with a certificate
// made at configure time, and routes scripted per test: status and Location, a right, missing or too large
// Content-Length, fixed or generated bodies (generated on the fly, never held whole), a stall after the
// headers or after some bytes, a paced body, and a log of every request. It serves one connection per
// request (Connection: close), each on its own thread, and stops every stall when it is destroyed.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct HttpsRoute {
    enum class Length { Right, Missing, TooLarge };
    int status = 200;
    std::string location;
    Length length = Length::Right;
    std::string body;        // used unless `generated`
    bool generated = false;  // body of `generatedSize` pattern bytes (FakeHttpsServer::Pattern)
    std::uint64_t generatedSize = 0;
    std::int64_t stallAfter = -1;  // stop sending after this many body bytes (0: after the headers), until closed
    std::uint64_t pacedChunk = 0;  // > 0: send the body in chunks of this size ...
    int pacedDelayMs = 0;          // ... with this pause between them
};

class FakeHttpsServer {
  public:
    // Serves with the PEM certificate and key on 127.0.0.1:port (0: a free port).
    FakeHttpsServer(const std::string& certPem, const std::string& keyPem, int port = 0);
    ~FakeHttpsServer();
    FakeHttpsServer(const FakeHttpsServer&) = delete;
    FakeHttpsServer& operator=(const FakeHttpsServer&) = delete;

    bool Ok() const { return listen_ >= 0; }
    int Port() const { return port_; }
    // "https://localhost" (with ":port" unless the port is 443) followed by the path.
    std::string Url(const std::string& path) const;
    void Route(const std::string& path, HttpsRoute route);
    // "GET /path" per request, in arrival order.
    std::vector<std::string> Requests() const;
    // The wall-clock arrival time of each request, in milliseconds since the epoch (same order).
    std::vector<std::int64_t> RequestTimesMs() const;
    int CountRequests(const std::string& path) const;
    // Connections whose transfer has ended (finished, failed or abandoned by the client).
    int FinishedConnections() const { return finished_.load(); }

    // The generated body's bytes from `offset` on.
    static void Pattern(std::uint64_t offset, char* out, std::size_t count);
    static std::string PatternBody(std::uint64_t size);

  private:
    void AcceptLoop();
    void Serve(int fd);

    struct Tls;
    std::unique_ptr<Tls> tls_;
    int listen_ = -1;
    int port_ = 0;
    int stopPipe_[2] = {-1, -1};
    mutable std::mutex mutex_;
    std::map<std::string, HttpsRoute> routes_;
    std::vector<std::string> requests_;
    std::vector<std::int64_t> requestTimes_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
    std::atomic<int> finished_{0};
};
