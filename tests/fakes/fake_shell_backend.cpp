// Recording, scriptable desktop back end for the window tests (see the header). GTK thread only, like the
// window operations that call it.
#include "fakes/fake_shell_backend.h"

#include "platform/linux/linux_backend.h"

namespace fake_shell {
namespace {

// This shared state is read and changed by every back-end function below. Install replaces it.
Script g_Script;
std::vector<std::string> g_Calls;

void Log(std::string entry) { g_Calls.push_back(std::move(entry)); }
// Arguments are logged as whole numbers, so pointer coordinates are truncated toward zero, for
// example 10.9 logs as 10.
std::string N(long v) { return std::to_string(v); }

bool PointerPosition(double& x, double& y) {
    Log("pointerPosition");
    // When the position is unknown, x and y are left untouched.
    if (!g_Script.positionKnown) return false;
    x = g_Script.pointerX, y = g_Script.pointerY;
    return true;
}
bool PointerState(double& x, double& y, bool& left) {
    Log("pointerState");
    if (!g_Script.stateKnown) return false;
    x = g_Script.pointerX, y = g_Script.pointerY, left = g_Script.leftDown;
    return true;
}
int WindowPidAt(double x, double y) {
    // Always reports no window at the point; only the request is recorded.
    Log("windowPidAt " + N(long(x)) + " " + N(long(y)));
    return 0;
}
bool GetFrame(int& x, int& y, int& w, int& h) {
    Log("getFrame");
    if (!g_Script.frameKnown) return false;
    x = g_Script.frameX, y = g_Script.frameY, w = g_Script.frameW, h = g_Script.frameH;
    return true;
}
bool MoveFrame(int x, int y) {
    Log("moveFrame " + N(x) + " " + N(y));
    // With applyMoves set, a later getFrame reports the moved position. With it unset, the frame
    // stays put whatever moveAnswer claims.
    if (g_Script.applyMoves) g_Script.frameX = x, g_Script.frameY = y;
    return g_Script.moveAnswer;
}
bool ResizeFrame(int w, int h) {
    Log("resizeFrame " + N(w) + " " + N(h));
    if (g_Script.applyResizes) g_Script.frameW = w, g_Script.frameH = h;
    return g_Script.resizeAnswer;
}
bool SetAbove(bool above) {
    // bool logs as 1 or 0, e.g. "setAbove 1".
    Log("setAbove " + N(above));
    return g_Script.setAboveAnswer;
}
bool SetNoBorder() {
    Log("setNoBorder");
    return true;
}
bool SetRounded(bool rounded) {
    Log("setRounded " + N(rounded));
    return true;
}
bool IsMaximized(bool& maximized) {
    Log("isMaximized");
    if (!g_Script.maximizedKnown) return false;
    maximized = g_Script.maximized;
    return true;
}
void PrepareWindow(int w, int h, int x, int y) {
    Log("prepareWindow " + N(w) + " " + N(h) + " " + N(x) + " " + N(y));
}

// Positional aggregate initialisation: this order must match the field order of LinuxBackendOps.
constexpr LinuxBackendOps kOps{PointerPosition, PointerState, WindowPidAt,   GetFrame,
                               MoveFrame,       ResizeFrame,  SetAbove,      SetNoBorder,
                               SetRounded,      IsMaximized,  PrepareWindow};

}  // namespace

// The log is cleared before the table is installed, so Calls() only shows requests made under this
// script.
void Install(const Script& script) {
    g_Script = script;
    g_Calls.clear();
    LinuxPointerUseTestBackend(&kOps);
}

Script& Current() { return g_Script; }

std::vector<std::string> Calls() { return g_Calls; }

int Count(const std::string& name) {
    int n = 0;
    for (const std::string& c : g_Calls) {
        // Matches a whole first word: "setAbove" counts "setAbove 1" but not "setAboveX 1".
        if (c.compare(0, name.size(), name) == 0 && (c.size() == name.size() || c[name.size()] == ' ')) ++n;
    }
    return n;
}

void ClearCalls() { g_Calls.clear(); }

}  // namespace fake_shell
