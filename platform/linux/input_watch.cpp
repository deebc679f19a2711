// Three small services of the input layer: the button-release watch, which tells a window drag when the left
// button goes up by reading the evdev nodes (Wayland offers no button state); the own-window tests, which keep
// clicks on this program's windows out of recordings (capture thread) and the tools' clicks and keys off them
// (engine threads); and what people use a key for beside a hotkey (from the key table).
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <mutex>
#include <utility>

#include "engine/numtext.h"
#include "engine/os_calls.h"
#include "engine/state.h"
#include "platform/linux/input_internal.h"
#include "platform/linux/linux_input.h"
#include "platform/linux/linux_pointer.h"

struct LinuxButtonWatch {
    std::vector<int> fds;
    std::vector<bool> leftDown;  // per descriptor: the left button is down there as far as this watch knows
    bool released = false;
};

namespace {

constexpr size_t kWatchReadEvents = 32;

bool LeftDownNow(int fd, bool& down) {
    uint8_t state[kKeyCodeCount / 8];
    if (!ReadKeyState(fd, state)) return false;
    down = TestBit(state, sizeof state, BTN_LEFT);
    return true;
}

std::string ExecutableOf(int pid) { return LinuxInputSysReadlink(("/proc/" + FormatInt(pid) + "/exe").c_str()); }

// The windows' own word, per process, on the keyboard focus and on the pointer being over one of them; a few
// entries (a main window, its panels, an editor). A note that holds neither is free for another process.
struct WindowNote {
    int32_t pid = 0;
    bool focused = false;
    bool pointer = false;
};
enum class NoteKind { Focus, Pointer };
std::mutex g_NoteMutex;  // held alone, for copies and short edits
std::array<WindowNote, 16> g_Notes;
size_t g_NoteNext = 0;

// True when the note changed what is known.
bool Note(int32_t pid, NoteKind kind, bool on) {
    auto field = [kind](WindowNote& n) -> bool& { return kind == NoteKind::Focus ? n.focused : n.pointer; };
    std::lock_guard<std::mutex> lock(g_NoteMutex);
    for (WindowNote& n : g_Notes) {
        if (n.pid == pid) return std::exchange(field(n), on) != on;
    }
    if (!on) return false;
    // A free place (never used, or a process whose windows hold neither), else the oldest: a panel that ended
    // with the focus keeps its entry until then, but its process no longer counts as this program's.
    WindowNote fresh{pid, false, false};
    field(fresh) = true;
    for (WindowNote& n : g_Notes) {
        if (!n.focused && !n.pointer) {
            n = fresh;
            return true;
        }
    }
    g_Notes[g_NoteNext++ % g_Notes.size()] = fresh;
    return true;
}

// Whether a process of this program says it holds the state. Its processes are checked outside the lock: a
// reported window counts while its process still runs this executable.
bool Noted(NoteKind kind);

// This process, or another running this executable (pop-out panels, the timeline editor).
bool IsOwnProcess(int pid) {
    if (pid <= 0) return false;
    int self = static_cast<int>(::getpid());
    if (pid == self) return true;
    static const std::string ownPath = ExecutableOf(self);  // read once, safely against concurrent first calls
    if (ownPath.empty()) return false;
    return ExecutableOf(pid) == ownPath;
}

}  // namespace

LinuxButtonWatch* LinuxButtonWatchStart() {
    auto* watch = new LinuxButtonWatch();
    bool anyDown = false;
    std::vector<std::string> names;
    if (LinuxInputSysListDir(kInputDir, names)) {
        for (const auto& name : names) {
            if (!StartsWith(name, "event")) continue;
            std::string path = std::string(kInputDir) + "/" + name;
            InputFd fd(LinuxInputSysOpen(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
            if (!fd.valid()) continue;
            uint8_t ev[(EV_MAX + 8) / 8] = {};
            uint8_t key[kKeyCodeCount / 8] = {};
            char phys[256] = {};
            if (LinuxInputSysIoctl(fd.get(), EVIOCGBIT(0, sizeof ev), ev) < 0) std::memset(ev, 0, sizeof ev);
            if (LinuxInputSysIoctl(fd.get(), EVIOCGBIT(EV_KEY, sizeof key), key) < 0) std::memset(key, 0, sizeof key);
            if (LinuxInputSysIoctl(fd.get(), EVIOCGPHYS(sizeof phys - 1), phys) < 0) phys[0] = '\0';
            phys[sizeof phys - 1] = '\0';
            // The injection devices are skipped: an auto-clicker release must not end a drag. Twins are kept,
            // since a grabbed mouse reaches other readers only through its twin.
            if (std::strcmp(phys, kInjectPhys) == 0 || std::strcmp(phys, kPointerPhys) == 0) continue;
            if (!TestBit(ev, sizeof ev, EV_KEY) || !TestBit(key, sizeof key, BTN_LEFT)) continue;
            bool down = false;
            if (LeftDownNow(fd.get(), down) && down) anyDown = true;
            watch->fds.push_back(fd.release());
            watch->leftDown.push_back(down);
        }
    }
    if (!anyDown) {
        LinuxButtonWatchStop(watch);
        return nullptr;
    }
    return watch;
}

bool LinuxButtonWatchReleased(LinuxButtonWatch* watch) {
    if (!watch) return true;
    input_event events[kWatchReadEvents];
    for (size_t i = 0; i < watch->fds.size(); ++i) {
        int fd = watch->fds[i];
        for (;;) {
            ssize_t n = LinuxInputSysRead(fd, events, sizeof events);
            if (n <= 0) break;
            size_t count = static_cast<size_t>(n) / sizeof(input_event);
            for (size_t k = 0; k < count; ++k) {
                const input_event& e = events[k];
                if (e.type == EV_KEY && e.code == BTN_LEFT) {
                    if (e.value == 0) watch->released = true;
                    watch->leftDown[i] = e.value != 0;
                } else if (e.type == EV_SYN && e.code == SYN_DROPPED) {
                    // The release may have been lost in the overrun: ask the device, so a drag cannot run on
                    // to its time limit.
                    bool down = false;
                    if (LeftDownNow(fd, down)) {
                        if (watch->leftDown[i] && !down) watch->released = true;
                        watch->leftDown[i] = down;
                    }
                }
            }
            if (static_cast<size_t>(n) < sizeof events) break;
        }
    }
    return watch->released;
}

void LinuxButtonWatchStop(LinuxButtonWatch* watch) {
    if (!watch) return;
    for (int fd : watch->fds) LinuxInputSysClose(fd);
    delete watch;
}

// Beside the own-window test: a test build that links the engine's fake outside calls replaces both at once.
KeyUse OsKeyUse(int vk) {
    if (vk == 1 || vk == 2 || vk == 4) return KeyUse::Button;
    return VkTableUse(vk);
}

bool OsIsOwnWindowAt(double x, double y) {
    const int pid = LinuxWindowPidAt(x, y);
    // Where the back end cannot say which window lies at a point, the windows' own word on the pointer: a click
    // made where the pointer is lands on one of ours while it is over one.
    if (pid < 0) return Noted(NoteKind::Pointer);
    return IsOwnProcess(pid);
}

void OsNoteWindowFocus(int32_t pid, bool focused) {
    if (pid <= 0) return;
    if (Note(pid, NoteKind::Focus, focused)) OwnWindowFocusChanged();
}

void OsNoteWindowPointer(int32_t pid, bool inside) {
    if (pid > 0) Note(pid, NoteKind::Pointer, inside);
}

bool OsIsOwnWindowFocused() { return Noted(NoteKind::Focus); }

namespace {

bool Noted(NoteKind kind) {
    std::vector<int32_t> noted;
    {
        std::lock_guard<std::mutex> lock(g_NoteMutex);
        for (const WindowNote& n : g_Notes) {
            if (kind == NoteKind::Focus ? n.focused : n.pointer) noted.push_back(n.pid);
        }
    }
    for (int32_t p : noted) {
        if (IsOwnProcess(p)) return true;
    }
    return false;
}

}  // namespace
