// What the main process uses of the panel windows: the table of pop-out panel processes, the command-socket
// server and its command table, the window coordination entry points, and the bodies of the getTrackerStatus
// and popOutPanel bindings. Until the command socket and the window coordination exist, the server never runs
// (so no panel can be popped out) and the coordination entry points do nothing.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

// Panel id -> process id of each running pop-out panel, in panel-id order. Guarded by g_ChildrenMutex, which is
// taken after profileMutex when both are held.
extern std::map<std::string, int> g_ActiveChildProcesses;
extern std::mutex g_ChildrenMutex;

// The whole --child role for the panel argument; the process exit code.
int RunChildMode(const std::string& arg);

void OsStartIpcServer();
void OsStopIpcServer();
bool IpcServerRunning();

using DesktopEvalFn = std::function<void(const std::string&)>;
using DesktopDispatchFn = std::function<void(std::function<void()>)>;
void DesktopWindowsStart(void* window, bool isMain, DesktopEvalFn eval, DesktopDispatchFn dispatch,
                         std::function<void()> terminate);
void DesktopWindowsStop();
void DesktopWindowsCheckSnap();
void DesktopSetSnapAccent(const std::string& text);
void DesktopPrepareTearOff(const std::string& text);
void DesktopDisarmTearOff();

// One command of the command socket; runs on the server thread, no reply.
void HandleIpcCommand(const std::string& command, const std::string& payload);

// The status poll of the main page: the tracker status document, with the shared files refreshed.
std::string BindGetTrackerStatus();
// Pops a panel out into a window of its own; argument: title, panel id and further fields, separated by '|'.
std::string BindPopOutPanel(const std::string& argument);
