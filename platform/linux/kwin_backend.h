// KWin script back end: a report script loaded into KWin pushes the pointer and the window list to an object
// this process exports on the session bus; one-off action scripts move and raise the program's windows.
// Reached only through the back-end dispatch of linux_pointer.cpp; every operation may be called from any
// thread (the report object's calls are handled on the back end's own report thread).
#pragma once

#include <string>
#include <vector>

// The session is KDE on Wayland (computed once per process).
bool KWinSession();
// Exports the report object and loads the report script; true when KWin loaded it. Once per process.
bool KWinStart();
// Unloads the report script and deletes its file, and ends the report thread. The orderly end of every
// process that started the back end calls it: a process that ends with _Exit runs no atexit handler.
void KWinStop();
// The last reported pointer position; false before the first report.
bool KWinPointer(double& x, double& y);
int KWinWindowPidAt(double x, double y);
bool KWinGetFrame(int& x, int& y, int& w, int& h);
bool KWinSetAbove(bool above);
bool KWinSetNoBorder();
bool KWinMoveFrame(int x, int y);

// ---- the pieces the operations are made of; tests run the scripts under Node and feed the parser ----

// One reported window, in KWin's global logical pixels.
struct KWinWindow {
    int pid = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool normal = false;  // a normal or utility window
};
// The `Windows` argument: records "pid,x,y,width,height,normal" joined by ";", top-most first. A malformed
// record is skipped; the others are kept.
std::vector<KWinWindow> KWinParseWindows(const std::string& records);
// The report script, sending to the bus name `target`.
std::string KWinReportScript(const std::string& target);
enum class KWinAction { KeepAbove, NoKeepAbove, NoBorder, Move };
// An action script for the windows of process `pid`; x and y are used by Move only.
std::string KWinActionScript(long pid, KWinAction action, int x, int y);
