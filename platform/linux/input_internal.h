// Shared internals of the input layer's files (keys, injection, capture, frame handling, watch). Nothing
// outside platform/linux/input_* includes this, except the input layer's own tests.
#pragma once

#include <linux/input.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/input_sys.h"

inline constexpr int kKeyCodeCount = 768;  // KEY_MAX + 1
inline constexpr const char* kInjectPhys = "bwc-inject";
inline constexpr const char* kPointerPhys = "bwc-pointer";
inline constexpr const char* kTwinPhys = "bwc-twin";
inline constexpr const char* kOwnPhysPrefix = "bwc-";
inline constexpr const char* kInputDir = "/dev/input";
inline constexpr const char* kUinputPath = "/dev/uinput";

// Owns one descriptor of the input seam and closes it on every path.
class InputFd {
public:
    InputFd() = default;
    explicit InputFd(int fd) : fd_(fd) {}
    InputFd(const InputFd&) = delete;
    InputFd& operator=(const InputFd&) = delete;
    InputFd(InputFd&& other) noexcept : fd_(other.release()) {}
    InputFd& operator=(InputFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~InputFd() { reset(); }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1) {
        if (fd_ >= 0) LinuxInputSysClose(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

// 768 key bits that one thread changes while another (the watchdog) may read them.
class KeyBits {
public:
    bool test(int code) const {
        if (code < 0 || code >= kKeyCodeCount) return false;
        return (words_[code / 64].load(std::memory_order_relaxed) >> (code % 64)) & 1U;
    }
    void set(int code, bool on) {
        if (code < 0 || code >= kKeyCodeCount) return;
        uint64_t bit = uint64_t{1} << (code % 64);
        if (on) {
            words_[code / 64].fetch_or(bit, std::memory_order_relaxed);
        } else {
            words_[code / 64].fetch_and(~bit, std::memory_order_relaxed);
        }
    }
    void clear() {
        for (auto& w : words_) w.store(0, std::memory_order_relaxed);
    }

private:
    std::array<std::atomic<uint64_t>, kKeyCodeCount / 64> words_{};
};

// Bit arrays as the evdev ioctls fill them (bytes, least significant bit first).
inline bool TestBit(const uint8_t* bits, size_t bytes, int n) {
    if (n < 0 || static_cast<size_t>(n / 8) >= bytes) return false;
    return (bits[n / 8] >> (n % 8)) & 1U;
}
// Reads the 768-bit key state of an evdev node; false when the request fails.
bool ReadKeyState(int fd, uint8_t (&state)[kKeyCodeCount / 8]);
bool StartsWith(const std::string& text, const char* prefix);
int64_t SteadyNowNs();
input_event MakeEvent(uint16_t type, uint16_t code, int32_t value);

// One opened evdev node of the capture thread (see input_capture.cpp).
struct Device {
    std::string path;  // empty once closed
    int fd = -1;
    bool grabWanted = false;
    bool grabbed = false;
    int twinFd = -1;
    int64_t grabNotBefore = 0;
    bool hasHiResWheel = false;
    bool resync = false;
    std::vector<input_event> pending;
    KeyBits forwardedDown;  // written to the twin as pressed and not yet as released
    KeyBits reportedDown;   // last state told to the tap callbacks, swallowed keys included
};

// Shared state of injection and capture.
extern std::atomic<bool> g_SessionUsable;
extern std::atomic<bool> g_GrabBroken;
extern std::atomic<int64_t> g_BusySinceNs;
// Marks the start of a frame in g_BusySinceNs (its end stores 0) and wakes the watchdog should it be sleeping
// between frames. Capture thread.
void BeginWatchedFrame();
// How long one frame may keep the capture thread busy before the watchdog gives the devices back. Only tests
// change g_StallNs from kStallNs, so that a loaded test machine's scheduling can't pass for a stall.
inline constexpr int64_t kStallNs = 1'000'000'000;
extern std::atomic<int64_t> g_StallNs;

bool EnsureInjectDevice();
// Frame handler: runs on the capture thread only. With mayForward false the taps see the frame but nothing is
// written to the twin (a device being closed, whose twin lets go of everything itself).
void HandleFrame(Device& device, const input_event& syn, bool mayForward = true);
// Writes a frame to the device's twin unless the watchdog has broken the grabs (input_capture.cpp).
void WriteToTwin(Device& device, const std::vector<input_event>& events);

// For tests, whose fake kernel forgets every descriptor between cases: drops the process-lifetime devices and
// descriptors of the input layer and puts its state back to the start of a process. The tap must be stopped.
void LinuxInputForgetDevicesForTests();
void LinuxInputInjectForgetForTests();
void LinuxInputCaptureForgetForTests();

// The label cache of the key names: 256 labels indexed by evdev code, swapped in whole (input_keys.cpp).
void ReplaceLayoutLabels(std::array<std::string, 256>& labels);
// Releases every key and button the inject device holds (input_inject.cpp).
void ReleaseInjectedInput();
