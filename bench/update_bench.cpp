// Self-update figures: LinuxSha256File of a 100 MB file beside `sha256sum` of the same file, and the update
// check (TLS handshake, manifest fetch, signature check) against the loopback HTTPS server, p50 and p99 over
// 100 checks beside the floor of a bare TCP connect to the same server. Each figure idle and with one busy
// thread per core. Run from the build tree: build/bench/update_bench (writes package-type beside itself).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/busy_load.h"
#include "fakes/fake_https_server.h"
#include "platform/linux/linux_update.h"
#include "platform/linux/os_platform.h"
#include "update/update.h"
#include "update/update_core.h"

namespace {

using Clock = std::chrono::steady_clock;
// Converts a duration to fractional milliseconds.
double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes the vector by copy, so sorting leaves the caller's order alone. The index is p × size,
// floored and clamped to the last element; with 100 values, p 0.5 picks index 50, and p 0.99 picks
// index 99.
double Percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Each of the three rounds runs both hashes one after the other, so both see similar cache and
// load conditions; the median of three is printed.
void DigestFigures(const std::string& file, bool loaded) {
    // The busy threads, if any, are held until the function returns.
    const auto load = bench::BusyLoadIf(loaded);
    std::vector<double> ours, tool;
    for (int i = 0; i < 3; ++i) {
        auto t0 = Clock::now();
        const std::string d = LinuxSha256File(file);
        ours.push_back(Ms(Clock::now() - t0));
        t0 = Clock::now();
        // Output goes to /dev/null, and the timed span includes starting the shell and the tool.
        const std::string command = "sha256sum '" + file + "' >/dev/null";
        if (std::system(command.c_str()) != 0) std::fprintf(stderr, "sha256sum failed\n");
        tool.push_back(Ms(Clock::now() - t0));
        // The length is checked after the timing, so the check costs the figure nothing; 64 is the
        // hex length of a SHA-256 digest.
        if (d.size() != 64) std::fprintf(stderr, "digest failed\n");
    }
    std::printf("%-5s LinuxSha256File 100 MB: median %.1f ms   sha256sum (floor): median %.1f ms   ratio %.2f\n",
                loaded ? "load" : "idle", Percentile(ours, 0.5), Percentile(tool, 0.5),
                Percentile(ours, 0.5) / Percentile(tool, 0.5));
}

// Times socket creation, the loopback connect and the close, with no data sent.
double TcpConnectMs(int port) {
    const auto t0 = Clock::now();
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::fprintf(stderr, "connect failed\n");
    close(fd);
    return Ms(Clock::now() - t0);
}

void CheckFigures(FakeHttpsServer& server, const std::string& url, bool loaded) {
    const auto load = bench::BusyLoadIf(loaded);
    std::vector<double> checks, floor;
    int found = 0;
    // Each check is followed by a bare connect, so both figures sample the same moments of load.
    for (int i = 0; i < 100; ++i) {
        const auto t0 = Clock::now();
        // Adds each check's status as an integer; the printed "found" is that sum.
        found += CheckForUpdate(url).status;
        checks.push_back(Ms(Clock::now() - t0));
        floor.push_back(TcpConnectMs(server.Port()));
    }
    std::printf(
        "%-5s CheckForUpdate x100: p50 %.2f ms p99 %.2f ms (%d found)   TCP connect (floor): p50 %.3f ms "
        "p99 %.3f ms\n",
        loaded ? "load" : "idle", Percentile(checks, 0.5), Percentile(checks, 0.99), found, Percentile(floor, 0.5),
        Percentile(floor, 0.99));
}

}  // namespace

int main() {
    const char* ca = std::getenv("CURL_CA_BUNDLE");
    if (!ca || !*ca) {
        std::fprintf(stderr, "set CURL_CA_BUNDLE to <build>/test-identity/ca.pem\n");
        return 2;
    }
    // The identity directory is CURL_CA_BUNDLE without its last component;
    // "/b/test-identity/ca.pem" gives "/b/test-identity", and a value with no slash is kept whole.
    const std::string identity = std::string(ca).substr(0, std::string(ca).rfind('/'));
    std::ofstream(OsResourceDir() + "/package-type") << "deb\n";

    char tmpl[] = "/tmp/bwc-update-bench-XXXXXX";
    const std::string dir = mkdtemp(tmpl);
    const std::string file = dir + "/100mb";
    {
        std::ofstream out(file, std::ios::binary);
        // 100 chunks of 1 MiB make 104,857,600 bytes. Each chunk is filled from its byte offset in
        // the file, i << 20, for example 3,145,728 for i = 3.
        std::string chunk(1 << 20, '\0');
        for (int i = 0; i < 100; ++i) {
            FakeHttpsServer::Pattern(static_cast<std::uint64_t>(i) << 20, chunk.data(), chunk.size());
            out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        }
    }
    DigestFigures(file, false);
    DigestFigures(file, true);
    // The big file is removed before the network checks begin.
    std::remove(file.c_str());
    rmdir(dir.c_str());

    FakeHttpsServer server(identity + "/server.pem", identity + "/server-key.pem");
    // An unset variable leaves the path empty; the stream then fails and the route body stays
    // empty.
    const std::string manifest = std::getenv("BWC_BENCH_MANIFEST") ? std::getenv("BWC_BENCH_MANIFEST") : "";
    std::ifstream in(manifest);
    std::ostringstream text;
    text << in.rdbuf();
    HttpsRoute route;
    route.body = text.str();
    if (route.body.empty()) std::fprintf(stderr, "no BWC_BENCH_MANIFEST: the checks fetch but find nothing\n");
    server.Route("/update/linux-pro-deb.json", route);
    CheckFigures(server, server.Url("/update/linux-pro-deb.json"), false);
    CheckFigures(server, server.Url("/update/linux-pro-deb.json"), true);
    return 0;
}
