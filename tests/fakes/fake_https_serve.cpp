// The loopback HTTPS server as a program, for the whole-program tests written in Python:
//   fake_https_serve <cert.pem> <key.pem> <port> <request log>
// It prints "READY <port>" once it listens, then reads commands from standard input until it ends:
//   route <path> <body file> [status=N] [location=URL] [length=right|missing|toolarge] [paced=BYTES:MS]
//         [stall=BYTES]
// answered by "ok". Every request is appended to the log as "<ms since the epoch> GET <path>".
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "fakes/fake_https_server.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: fake_https_serve <cert> <key> <port> <log>\n");
        return 2;
    }
    FakeHttpsServer server(argv[1], argv[2], std::atoi(argv[3]));
    if (!server.Ok()) {
        std::fprintf(stderr, "fake_https_serve: could not listen on port %s\n", argv[3]);
        return 1;
    }
    const std::string logPath = argv[4];
    std::atomic<bool> running{true};
    std::thread logger([&] {
        std::size_t written = 0;
        while (running.load()) {
            const auto requests = server.Requests();
            const auto times = server.RequestTimesMs();
            if (requests.size() > written) {
                std::ofstream log(logPath, std::ios::app);
                for (; written < requests.size(); ++written) log << times[written] << " " << requests[written] << "\n";
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    std::printf("READY %d\n", server.Port());
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command, path, file;
        in >> command >> path >> file;
        if (command != "route") {
            std::printf("error unknown command\n");
            std::fflush(stdout);
            continue;
        }
        HttpsRoute route;
        std::ifstream body(file, std::ios::binary);
        std::ostringstream text;
        text << body.rdbuf();
        route.body = text.str();
        std::string option;
        while (in >> option) {
            const std::size_t eq = option.find('=');
            const std::string key = option.substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : option.substr(eq + 1);
            if (key == "status") route.status = std::atoi(value.c_str());
            if (key == "location") route.location = value;
            if (key == "length" && value == "missing") route.length = HttpsRoute::Length::Missing;
            if (key == "length" && value == "toolarge") route.length = HttpsRoute::Length::TooLarge;
            if (key == "stall") route.stallAfter = std::atoll(value.c_str());
            if (key == "paced") {
                route.pacedChunk = std::strtoull(value.c_str(), nullptr, 10);
                route.pacedDelayMs = std::atoi(value.substr(value.find(':') + 1).c_str());
            }
        }
        server.Route(path, route);
        std::printf("ok\n");
        std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    running.store(false);
    logger.join();
    return 0;
}
