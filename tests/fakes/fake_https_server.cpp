// Loopback HTTPS server (see the header). Stalls and paced bodies poll the client socket and the stop pipe, so
// a client that gives up and a server that is destroyed both end a connection at once.
#include "fakes/fake_https_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>

#include "support/time_scale.h"

struct FakeHttpsServer::Tls {
    SSL_CTX* ctx = nullptr;
    ~Tls() { SSL_CTX_free(ctx); }
};

namespace {

// Waits up to ms for the stop pipe or the client; true when the server stops or the client went away.
bool StopOrGone(int stopFd, int clientFd, int ms) {
    pollfd fds[2] = {{stopFd, POLLIN, 0}, {clientFd, POLLIN, 0}};
    if (poll(fds, 2, ms) <= 0) return false;
    if (fds[0].revents) return true;
    if (fds[1].revents & (POLLHUP | POLLERR)) return true;
    if (fds[1].revents & POLLIN) {
        // Whatever the client still sends (its TLS close alert) is dropped: nothing more is read from it.
        char buffer[512];
        return recv(clientFd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0;
    }
    return false;
}

const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 301:
            return "Moved Permanently";
        case 302:
            return "Found";
        case 404:
            return "Not Found";
        default:
            return "Status";
    }
}

}  // namespace

FakeHttpsServer::FakeHttpsServer(const std::string& certPem, const std::string& keyPem, int port)
    : tls_(std::make_unique<Tls>()) {
    // A client that hangs up (a refused certificate, an exceeded cap) must not end the test process with
    // SIGPIPE when the server writes next; the program itself ignores the signal the same way.
    std::signal(SIGPIPE, SIG_IGN);
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    if (!tls_->ctx || SSL_CTX_use_certificate_chain_file(tls_->ctx, certPem.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_->ctx, keyPem.c_str(), SSL_FILETYPE_PEM) != 1 ||
        pipe2(stopPipe_, O_CLOEXEC) != 0) {
        return;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        if (fd >= 0) close(fd);
        return;
    }
    listen_ = fd;
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread(&FakeHttpsServer::AcceptLoop, this);
}

FakeHttpsServer::~FakeHttpsServer() {
    if (stopPipe_[1] >= 0) (void)!write(stopPipe_[1], "x", 1);
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        workers.swap(workers_);
    }
    for (std::thread& t : workers) t.join();
    if (listen_ >= 0) close(listen_);
    for (int fd : stopPipe_) {
        if (fd >= 0) close(fd);
    }
}

std::string FakeHttpsServer::Url(const std::string& path) const {
    return "https://localhost" + (port_ == 443 ? std::string() : ":" + std::to_string(port_)) + path;
}

void FakeHttpsServer::Route(const std::string& path, HttpsRoute route) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(route);
}

std::vector<std::string> FakeHttpsServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<std::int64_t> FakeHttpsServer::RequestTimesMs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requestTimes_;
}

int FakeHttpsServer::CountRequests(const std::string& path) const {
    int n = 0;
    for (const std::string& r : Requests()) n += r == "GET " + path;
    return n;
}

void FakeHttpsServer::Pattern(std::uint64_t offset, char* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t at = offset + i;
        out[i] = static_cast<char>((at * 131 + (at >> 12)) & 0xff);
    }
}

std::string FakeHttpsServer::PatternBody(std::uint64_t size) {
    std::string body(size, '\0');
    Pattern(0, body.data(), body.size());
    return body;
}

void FakeHttpsServer::AcceptLoop() {
    for (;;) {
        pollfd fds[2] = {{stopPipe_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) continue;
        if (fds[0].revents) return;
        const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        // A client that connects and then neither speaks nor reads (one stopped, or a process that kept its
        // socket) must not hold the server's end for ever: its handshake, request and body each have a bound.
        const auto bound = std::chrono::duration_cast<std::chrono::microseconds>(ScaledLimit(std::chrono::seconds(60)));
        const timeval limit{static_cast<time_t>(bound.count() / 1000000),
                            static_cast<suseconds_t>(bound.count() % 1000000)};
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        setsockopt(client, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        std::lock_guard<std::mutex> lock(mutex_);
        workers_.emplace_back(&FakeHttpsServer::Serve, this, client);
    }
}

void FakeHttpsServer::Serve(int fd) {
    SSL* ssl = SSL_new(tls_->ctx);
    SSL_set_fd(ssl, fd);
    const auto finish = [&] {
        SSL_shutdown(ssl);
        SSL_free(ssl);
        close(fd);
        finished_.fetch_add(1);
    };
    if (SSL_accept(ssl) != 1) return finish();
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const int n = SSL_read(ssl, buffer, sizeof buffer);
        if (n <= 0) return finish();
        request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t space = request.find(' ');
    const std::size_t space2 = request.find(' ', space + 1);
    const std::string path = request.substr(space + 1, space2 - space - 1);
    HttpsRoute route;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(request.substr(0, space) + " " + path);
        requestTimes_.push_back(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count());
        auto it = routes_.find(path);
        if (it != routes_.end()) {
            route = it->second;
            known = true;
        }
    }
    if (!known) route.status = 404;
    const std::uint64_t size = route.generated ? route.generatedSize : route.body.size();
    std::string head = "HTTP/1.1 " + std::to_string(route.status) + " " + Reason(route.status) + "\r\n";
    if (!route.location.empty()) head += "Location: " + route.location + "\r\n";
    if (route.length == HttpsRoute::Length::Right) head += "Content-Length: " + std::to_string(size) + "\r\n";
    if (route.length == HttpsRoute::Length::TooLarge) head += "Content-Length: " + std::to_string(size + 1000) + "\r\n";
    head += "Connection: close\r\n\r\n";
    if (SSL_write(ssl, head.data(), static_cast<int>(head.size())) <= 0) return finish();
    const int stopFd = stopPipe_[0];
    std::uint64_t sent = 0;
    std::string chunk;
    while (sent < size) {
        if (route.stallAfter >= 0 && sent >= static_cast<std::uint64_t>(route.stallAfter)) {
            while (!StopOrGone(stopFd, fd, 100)) {
            }
            return finish();
        }
        std::uint64_t n = std::min<std::uint64_t>(size - sent, 65536);
        if (route.pacedChunk > 0) n = std::min(n, route.pacedChunk);
        if (route.stallAfter >= 0) n = std::min(n, static_cast<std::uint64_t>(route.stallAfter) - sent);
        chunk.resize(n);
        if (route.generated) {
            Pattern(sent, chunk.data(), n);
        } else {
            std::memcpy(chunk.data(), route.body.data() + sent, n);
        }
        if (SSL_write(ssl, chunk.data(), static_cast<int>(n)) <= 0) return finish();
        sent += n;
        if (route.pacedChunk > 0 && sent < size && StopOrGone(stopFd, fd, route.pacedDelayMs)) return finish();
    }
    if (route.stallAfter >= 0 && sent >= static_cast<std::uint64_t>(route.stallAfter) && sent == size) {
        // A stall at the very end still holds the connection open until the client gives up.
        while (!StopOrGone(stopFd, fd, 100)) {
        }
    }
    finish();
}
