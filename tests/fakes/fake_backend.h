// A desktop back end for tests, installed behind the pointer/window dispatch with LinuxPointerUseTestBackend:
// it logs every operation with its arguments and answers as scripted, so window and input code can be tested
// for the back-end path without a compositor.
#pragma once

#include <string>
#include <vector>

#include "platform/linux/linux_backend.h"

namespace fake_backend {

struct Script {
    bool ok = true;  // the answer of every bool operation
    double pointerX = 0, pointerY = 0;
    bool leftDown = false;
    int pid = 0;       // windowPidAt's answer
    int frameX = 0, frameY = 0, frameW = 0, frameH = 0;
    bool maximized = false;
};

// Installs the fake as the chosen back end (name "test") with a fresh log and the given script.
void Install(const Script& script = {});
void SetScript(const Script& script);
// One entry per operation: its name and arguments, e.g. "moveFrame 10 20", "setAbove 1", "pointerPosition".
std::vector<std::string> Calls();
const LinuxBackendOps& Ops();

}  // namespace fake_backend
