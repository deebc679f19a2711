// A desktop back end for the window tests, installed behind the pointer/window dispatch: it records every
// request with its arguments and behaves like a small compositor as scripted (a frame that follows accepted
// moves and resizes, or a back end that refuses them), so the back-end path of the window operations can be
// driven on a test display.
#pragma once

#include <string>
#include <vector>

namespace fake_shell {

struct Script {
    bool frameKnown = true;  // getFrame answers
    int frameX = 0, frameY = 0, frameW = 400, frameH = 300;
    bool applyMoves = true;     // a move request changes the frame (else it is answered but ignored)
    bool moveAnswer = true;     // what moveFrame returns
    bool applyResizes = true;   // a resize request changes the frame
    bool resizeAnswer = true;   // what resizeFrame returns
    bool setAboveAnswer = true;
    bool maximizedKnown = false;
    bool maximized = false;
    bool positionKnown = false;  // pointerPosition answers
    bool stateKnown = false;     // pointerState answers
    double pointerX = 0, pointerY = 0;
    bool leftDown = false;
};

// Installs the fake as the chosen back end with a fresh log.
void Install(const Script& script = {});
// The current script, with the frame as moves and resizes left it; changes take effect at once.
Script& Current();
// One entry per request, e.g. "getFrame", "moveFrame 10 20", "setAbove 1", "prepareWindow 400 300 10 20".
std::vector<std::string> Calls();
// How many logged requests start with `name` followed by the end or a space.
int Count(const std::string& name);
void ClearCalls();

}  // namespace fake_shell
