// Round trip of a binding call from JavaScript to native and back through our web-view layer: the page awaits
// one call after another, so the time between two consecutive handler runs is one whole round trip (the answer
// travelling to the page, the promise settling, the next call travelling to native). Prints percentiles.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "webview/webview.h"

namespace {

constexpr int kWarmUp = 300;
constexpr int kCalls = 5000;

double Percentile(const std::vector<double>& sorted, double p) {
    const auto index = static_cast<size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
    return sorted[index];
}

}  // namespace

int main() {
    auto w = webview::Webview::create();
    if (!w) {
        std::fprintf(stderr, "webview_bench needs a display (run it under xvfb-run)\n");
        return 1;
    }
    std::vector<std::chrono::steady_clock::time_point> stamps;
    stamps.reserve(kWarmUp + kCalls + 1);
    w->bind("echo", [&](const std::string&) {
        stamps.push_back(std::chrono::steady_clock::now());
        return std::string("1");
    });
    w->bind("finished", [&](const std::string&) {
        w->terminate();
        return std::string();
    });
    w->set_html("<!doctype html><html><body><script>(async () => { for (let i = 0; i < " +
                std::to_string(kWarmUp + kCalls + 1) +
                "; i++) await echo(i, 'a text argument'); finished(); })();</script></body></html>");
    w->run();
    if (stamps.size() != static_cast<size_t>(kWarmUp + kCalls + 1)) {
        std::fprintf(stderr, "only %zu calls arrived\n", stamps.size());
        return 1;
    }
    std::vector<double> micros;
    for (size_t i = kWarmUp + 1; i < stamps.size(); ++i) {
        micros.push_back(std::chrono::duration<double, std::micro>(stamps[i] - stamps[i - 1]).count());
    }
    std::sort(micros.begin(), micros.end());
    double sum = 0;
    for (double m : micros) {
        sum += m;
    }
    std::printf("binding round trip, %d calls: p50 %.1f us, p90 %.1f us, p99 %.1f us, max %.1f us, mean %.1f us\n",
                kCalls, Percentile(micros, 0.50), Percentile(micros, 0.90), Percentile(micros, 0.99), micros.back(),
                sum / static_cast<double>(micros.size()));
    return 0;
}
