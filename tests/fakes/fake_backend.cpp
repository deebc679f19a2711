// Recording, scriptable desktop back end for tests.
#include "fakes/fake_backend.h"

#include <mutex>

namespace fake_backend {
namespace {

// Guards the script and the call log, since the operations and the test's Install, SetScript and
// Calls may run on different threads.
std::mutex g_Mutex;
Script g_Script;
std::vector<std::string> g_Calls;

// Records the entry and copies the script under one lock, so each operation answers from the
// script in force when it was logged.
Script Log(const std::string& entry) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Calls.push_back(entry);
    return g_Script;
}

// Bools pass through here as 0 or 1, which is why the log reads "setAbove 1".
std::string N(long v) { return std::to_string(v); }

bool PointerPosition(double& x, double& y) {
    Script s = Log("pointerPosition");
    // When the script says not ok, the out-parameters are left as the caller had them.
    if (s.ok) x = s.pointerX, y = s.pointerY;
    return s.ok;
}
bool PointerState(double& x, double& y, bool& left) {
    Script s = Log("pointerState");
    if (s.ok) x = s.pointerX, y = s.pointerY, left = s.leftDown;
    return s.ok;
}
// Coordinates are truncated in the log, so 10.7 is written as 10. The scripted pid is returned
// whatever ok says.
int WindowPidAt(double x, double y) { return Log("windowPidAt " + N(long(x)) + " " + N(long(y))).pid; }
bool GetFrame(int& x, int& y, int& w, int& h) {
    Script s = Log("getFrame");
    if (s.ok) x = s.frameX, y = s.frameY, w = s.frameW, h = s.frameH;
    return s.ok;
}
bool MoveFrame(int x, int y) { return Log("moveFrame " + N(x) + " " + N(y)).ok; }
bool ResizeFrame(int w, int h) { return Log("resizeFrame " + N(w) + " " + N(h)).ok; }
bool SetAbove(bool above) { return Log("setAbove " + N(above)).ok; }
bool SetNoBorder() { return Log("setNoBorder").ok; }
bool SetRounded(bool rounded) { return Log("setRounded " + N(rounded)).ok; }
bool IsMaximized(bool& maximized) {
    Script s = Log("isMaximized");
    if (s.ok) maximized = s.maximized;
    return s.ok;
}
void PrepareWindow(int w, int h, int x, int y) {
    Log("prepareWindow " + N(w) + " " + N(h) + " " + N(x) + " " + N(y));
}

// Positional aggregate initialization, so this order must follow the field order of
// LinuxBackendOps.
constexpr LinuxBackendOps kOps{PointerPosition, PointerState, WindowPidAt,   GetFrame,
                               MoveFrame,       ResizeFrame,  SetAbove,      SetNoBorder,
                               SetRounded,      IsMaximized,  PrepareWindow};

}  // namespace

// The log is cleared and the script set before the fake is installed, so every call made after
// installing lands in a fresh log.
void Install(const Script& script) {
    {
        std::lock_guard<std::mutex> lock(g_Mutex);
        g_Calls.clear();
        g_Script = script;
    }
    LinuxPointerUseTestBackend(&kOps);
}

// Unlike Install, this keeps the log recorded so far.
void SetScript(const Script& script) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Script = script;
}

// Returns a copy, so the caller can read it while operations keep logging.
std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Calls;
}

const LinuxBackendOps& Ops() { return kOps; }

}  // namespace fake_backend
