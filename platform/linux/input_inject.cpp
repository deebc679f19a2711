// The two virtual devices through which the tools inject input (keys, buttons, relative motion and the wheel on
// the inject device; absolute positions on the pointer device), and the gate that drops injection while the
// session is locked. Called from the engine threads, the signal processor and the GTK thread.
#include <fcntl.h>
#include <linux/uinput.h>

#include <bitset>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "engine/os_calls.h"
#include "platform/linux/input_internal.h"
#include "platform/linux/linux_input.h"
#include "platform/linux/linux_pointer.h"

std::atomic<bool> g_SessionUsable{true};

namespace {

constexpr uint16_t kVendor = 0x4257;
constexpr uint16_t kInjectProduct = 0x4301;
constexpr uint16_t kPointerProduct = 0x4302;
constexpr int32_t kAbsMax = 65535;

// g_InjectMutex guards every value below and every write to either device, so each batch reaches the kernel
// as one unit. It is held alone.
std::mutex g_InjectMutex;
int g_InjectFd = -1;
int g_PointerFd = -1;
int32_t g_LastAbsX = -1;
int32_t g_LastAbsY = -1;
int32_t g_WheelRemainder = 0;
// Keys and buttons the inject device holds now, so that their releases still go out while the session is
// locked: a macro that pressed Super+L must not leave Super down on the lock screen.
std::bitset<kKeyCodeCount> g_InjectHeld;

bool SetupDevice(int fd, const char* phys, const char* name, uint16_t product) {
    if (LinuxInputSysIoctl(fd, UI_SET_PHYS, const_cast<char*>(phys)) < 0) return false;
    uinput_setup setup{};
    setup.id.bustype = BUS_VIRTUAL;
    setup.id.vendor = kVendor;
    setup.id.product = product;
    setup.id.version = 1;
    std::strncpy(setup.name, name, UINPUT_MAX_NAME_SIZE - 1);
    setup.ff_effects_max = 0;
    if (LinuxInputSysIoctl(fd, UI_DEV_SETUP, &setup) < 0) return false;
    return LinuxInputSysIoctlValue(fd, UI_DEV_CREATE, 0) >= 0;
}

// The key codes the device may send: those the key table sends for some virtual key, nothing else. The input
// core drops a code its device did not enable, so a code that only reads as a key (KEY_SYSRQ above all, on
// which the kernel acts below the desktop) can never leave the device, whatever is written to it.
std::bitset<kKeyCodeCount> SentKeyCodes() {
    std::bitset<kKeyCodeCount> codes;
    for (int vk = 0; vk < 256; ++vk) {
        const int code = VkToEvdev(vk);
        if (code > 0 && code < kKeyCodeCount) codes.set(static_cast<size_t>(code));
    }
    return codes;
}

bool EnableInjectCapabilities(int fd) {
    for (int type : {EV_KEY, EV_REL, EV_SYN}) {
        if (LinuxInputSysIoctlValue(fd, UI_SET_EVBIT, static_cast<unsigned long>(type)) < 0) return false;
    }
    const std::bitset<kKeyCodeCount> sent = SentKeyCodes();
    for (int code = 1; code < kKeyCodeCount; ++code) {
        if (!sent.test(static_cast<size_t>(code))) continue;
        if (LinuxInputSysIoctlValue(fd, UI_SET_KEYBIT, static_cast<unsigned long>(code)) < 0) return false;
    }
    for (int code : {BTN_LEFT, BTN_RIGHT, BTN_MIDDLE, BTN_SIDE, BTN_EXTRA}) {
        if (LinuxInputSysIoctlValue(fd, UI_SET_KEYBIT, static_cast<unsigned long>(code)) < 0) return false;
    }
    for (int axis : {REL_X, REL_Y, REL_WHEEL, REL_WHEEL_HI_RES}) {
        if (LinuxInputSysIoctlValue(fd, UI_SET_RELBIT, static_cast<unsigned long>(axis)) < 0) return false;
    }
    return true;
}

bool CreatePointerDevice(int fd) {
    if (LinuxInputSysIoctlValue(fd, UI_SET_EVBIT, EV_ABS) < 0) return false;
    if (LinuxInputSysIoctlValue(fd, UI_SET_EVBIT, EV_KEY) < 0) return false;
    if (LinuxInputSysIoctlValue(fd, UI_SET_KEYBIT, BTN_LEFT) < 0) return false;
    for (int axis : {ABS_X, ABS_Y}) {
        if (LinuxInputSysIoctlValue(fd, UI_SET_ABSBIT, static_cast<unsigned long>(axis)) < 0) return false;
        uinput_abs_setup abs{};
        abs.code = static_cast<uint16_t>(axis);
        abs.absinfo.minimum = 0;
        abs.absinfo.maximum = kAbsMax;
        if (LinuxInputSysIoctl(fd, UI_ABS_SETUP, &abs) < 0) return false;
    }
    return SetupDevice(fd, kPointerPhys, "Brindlewoxcast virtual pointer", kPointerProduct);
}

// Caller holds g_InjectMutex. Keeps g_InjectHeld in step with what the device was told.
void WriteInjectLocked(const input_event* events, size_t count) {
    if (g_InjectFd < 0 || count == 0) return;
    for (size_t i = 0; i < count; ++i) {
        if (events[i].type == EV_KEY && events[i].code < kKeyCodeCount) {
            g_InjectHeld.set(events[i].code, events[i].value != 0);
        }
    }
    // NOTE: the result is deliberately not checked: a full non-blocking device drops the batch, and a retry
    // could deliver a stale press after its release.
    (void)LinuxInputSysWrite(g_InjectFd, events, count * sizeof(input_event));
}

// Appends a SYN_REPORT behind `count` events (the array has room for it) and writes them in one write.
void Send(input_event* events, size_t count) {
    std::lock_guard<std::mutex> lock(g_InjectMutex);
    // Read under the lock: the locking edge clears the flag before ReleaseInjectedInput takes the lock, so a
    // press either went out before that release or is dropped here.
    const bool usable = g_SessionUsable.load();
    if (g_InjectFd < 0) return;
    if (!usable) {
        // Presses, motion and the wheel are dropped; the release of a held key or button still goes out.
        size_t kept = 0;
        for (size_t i = 0; i < count; ++i) {
            const input_event& e = events[i];
            if (e.type == EV_KEY && e.value == 0 && e.code < kKeyCodeCount && g_InjectHeld.test(e.code)) {
                events[kept++] = e;
            }
        }
        if (kept == 0) return;
        count = kept;
    }
    events[count] = MakeEvent(EV_SYN, SYN_REPORT, 0);
    WriteInjectLocked(events, count + 1);
}

void SendKey(int code, bool down) {
    input_event events[2];
    events[0] = MakeEvent(EV_KEY, static_cast<uint16_t>(code), down ? 1 : 0);
    Send(events, 1);
}

int32_t ToDeviceUnits(int p, int origin, int size) {
    if (size <= 0) return 0;
    int64_t v = ((static_cast<int64_t>(p) - origin) * 2 + 1) * 65536 / (2 * static_cast<int64_t>(size));
    if (v < 0) return 0;
    if (v > kAbsMax) return kAbsMax;
    return static_cast<int32_t>(v);
}

int RoundToInt(double v) {
    if (!(v == v)) return 0;  // NaN
    double r = std::round(v);  // halves away from zero
    if (r <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    if (r >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    return static_cast<int>(r);
}

}  // namespace

input_event MakeEvent(uint16_t type, uint16_t code, int32_t value) {
    input_event e{};
    e.type = type;
    e.code = code;
    e.value = value;
    return e;
}

bool EnsureInjectDevice() {
    std::lock_guard<std::mutex> lock(g_InjectMutex);
    if (g_InjectFd >= 0) return true;
    InputFd fd(LinuxInputSysOpen(kUinputPath, O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return false;
    if (!EnableInjectCapabilities(fd.get())) return false;
    if (!SetupDevice(fd.get(), kInjectPhys, "Brindlewoxcast virtual input", kInjectProduct)) return false;
    g_InjectFd = fd.release();
    g_InjectHeld.reset();

    // The pointer device is optional (without it absolute moves are skipped) and tried only this once.
    InputFd pointer(LinuxInputSysOpen(kUinputPath, O_RDWR | O_NONBLOCK | O_CLOEXEC));
    if (pointer.valid() && CreatePointerDevice(pointer.get())) g_PointerFd = pointer.release();
    return true;
}

bool OsInputInit() {
    LinuxPointerInit();
    return EnsureInjectDevice();
}

void OsKeyVk(int vk, bool down) {
    int code = VkToEvdev(vk);
    if (code < 0) return;
    SendKey(code, down);
}

void OsMouseButton(int button, bool down, int /*clickCount*/) {
    int code = button == 0 ? BTN_LEFT : button == 1 ? BTN_RIGHT : BTN_MIDDLE;
    SendKey(code, down);
}

void OsMouseFlags(uint64_t flags) {
    struct FlagKey {
        uint64_t bit;
        int code;
        bool down;
    };
    static constexpr FlagKey kFlagKeys[] = {
        {0x02, BTN_LEFT, true},    {0x04, BTN_LEFT, false},  {0x08, BTN_RIGHT, true},
        {0x10, BTN_RIGHT, false},  {0x20, BTN_MIDDLE, true}, {0x40, BTN_MIDDLE, false},
    };
    for (const FlagKey& f : kFlagKeys) {
        if (flags & f.bit) SendKey(f.code, f.down);
    }
}

void OsMoveMouseTo(int x, int y) {
    if (!g_SessionUsable.load()) return;
    int bx = 0, by = 0, bw = 0, bh = 0;
    if (!LinuxLayoutBox(bx, by, bw, bh)) return;
    int32_t vx = ToDeviceUnits(x, bx, bw);
    int32_t vy = ToDeviceUnits(y, by, bh);
    std::lock_guard<std::mutex> lock(g_InjectMutex);
    if (g_PointerFd < 0) return;
    input_event events[5];
    size_t n = 0;
    if (vx == g_LastAbsX && vy == g_LastAbsY) {
        // The input core drops an unchanged absolute value, so a move to the same point would not reach the
        // desktop (which may have moved the pointer since); a one-unit nudge first makes it count.
        events[n++] = MakeEvent(EV_ABS, ABS_X, vx == 0 ? 1 : vx - 1);
        events[n++] = MakeEvent(EV_SYN, SYN_REPORT, 0);
    }
    events[n++] = MakeEvent(EV_ABS, ABS_X, vx);
    events[n++] = MakeEvent(EV_ABS, ABS_Y, vy);
    events[n++] = MakeEvent(EV_SYN, SYN_REPORT, 0);
    (void)LinuxInputSysWrite(g_PointerFd, events, n * sizeof(input_event));
    g_LastAbsX = vx;
    g_LastAbsY = vy;
}

void OsMoveMouseBy(int dx, int dy) {
    input_event events[3];
    size_t n = 0;
    if (dx != 0) events[n++] = MakeEvent(EV_REL, REL_X, dx);
    if (dy != 0) events[n++] = MakeEvent(EV_REL, REL_Y, dy);
    if (n == 0) return;
    Send(events, n);
}

void OsScroll(int delta) {
    if (delta == 0) return;
    int64_t notches = 0;
    {
        std::lock_guard<std::mutex> lock(g_InjectMutex);
        // 64-bit: a remainder of up to 119 plus INT_MAX must not overflow.
        int64_t total = static_cast<int64_t>(g_WheelRemainder) + delta;
        notches = total / 120;
        g_WheelRemainder = static_cast<int32_t>(total - notches * 120);
    }
    input_event events[3];
    size_t n = 0;
    events[n++] = MakeEvent(EV_REL, REL_WHEEL_HI_RES, delta);
    if (notches != 0) events[n++] = MakeEvent(EV_REL, REL_WHEEL, static_cast<int32_t>(notches));
    Send(events, n);
}

void OsCursorPosition(int& x, int& y) {
    double px = 0.0, py = 0.0;
    (void)LinuxPointerPosition(px, py);  // an unknown position reads as 0, 0
    x = RoundToInt(px);
    y = RoundToInt(py);
}

// Releases everything the inject device holds; run on the usable-to-unusable edge of the session.
void ReleaseInjectedInput() {
    std::lock_guard<std::mutex> lock(g_InjectMutex);
    if (g_InjectFd < 0 || g_InjectHeld.none()) return;
    std::vector<input_event> events;
    for (int code = 0; code < kKeyCodeCount; ++code) {
        if (g_InjectHeld.test(static_cast<size_t>(code))) {
            events.push_back(MakeEvent(EV_KEY, static_cast<uint16_t>(code), 0));
        }
    }
    events.push_back(MakeEvent(EV_SYN, SYN_REPORT, 0));
    WriteInjectLocked(events.data(), events.size());
}

void LinuxInputInjectForgetForTests() {
    std::lock_guard<std::mutex> lock(g_InjectMutex);
    g_InjectFd = -1;
    g_PointerFd = -1;
    g_LastAbsX = g_LastAbsY = -1;
    g_WheelRemainder = 0;
    g_InjectHeld.reset();
    g_SessionUsable = true;
}
