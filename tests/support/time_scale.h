#pragma once
// The one limit of every wait in the tests. A wait ends as soon as its condition holds; its limit only decides
// when a stuck program is called a failure, so it is generous, and it grows with BWC_TEST_TIME_SCALE (a positive
// number, 1 when unset), which the test command raises when the machine is loaded. ctest's time-outs follow the
// same variable (cmake/Bwc.cmake), and tests/support/time_scale.py reads it for the Python drivers.
// NOTE: only test code reads the variable; a wait of the program itself is stretched only where a test-only
// setting already controls it.
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

// The factor from BWC_TEST_TIME_SCALE; 1 when it is unset or not a positive number. Parsed without the process
// locale, which some tests set to one with a decimal comma.
inline double TestTimeScale() {
    static const double scale = [] {
        const char* text = std::getenv("BWC_TEST_TIME_SCALE");
        if (text == nullptr || *text == '\0') return 1.0;
        double value = 0;
        const char* end = text + std::strlen(text);
        const auto [stop, error] = std::from_chars(text, end, value);
        return error == std::errc() && stop == end && value > 0 && value <= 1000 ? value : 1.0;
    }();
    return scale;
}

// `limit` stretched by the time scale.
template <typename Rep, typename Period>
std::chrono::milliseconds ScaledLimit(std::chrono::duration<Rep, Period> limit) {
    const double ms = std::chrono::duration<double, std::milli>(limit).count() * TestTimeScale();
    return std::chrono::milliseconds(static_cast<int64_t>(ms + 0.5));
}

// The same for the toolkit calls that take whole milliseconds.
inline int ScaledMs(int ms) { return static_cast<int>(ScaledLimit(std::chrono::milliseconds(ms)).count()); }

// Polls `done` every `step` until it holds or the scaled `limit` passes; returns its last answer.
inline bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                      std::chrono::milliseconds step = std::chrono::milliseconds(2)) {
    const auto end = std::chrono::steady_clock::now() + ScaledLimit(limit);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return done();
        std::this_thread::sleep_for(step);
    }
    return true;
}
