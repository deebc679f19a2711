// What the main process uses of the panel windows: the table of pop-out panel processes, the command table that
// the command socket feeds, the window coordination entry points, and the bodies of the getTrackerStatus and
// popOutPanel bindings. Until the panel host, tear-off and window coordination exist, their entry points keep
// least bodies: window coordination only runs this process's peer server (answering nothing), and a pop-out
// answers that panels are unavailable.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "app/page_bridge.h"  // PublishedFunction

// Panel id -> process id of each running pop-out panel, in panel-id order. Guarded by g_ChildrenMutex, which is
// taken after profileMutex when both are held.
extern std::map<std::string, int> g_ActiveChildProcesses;
extern std::mutex g_ChildrenMutex;

// The whole --child role for the panel argument; the process exit code.
int RunChildMode(const std::string& arg);

// Set by the main process at start-up (before its main window is shown) and empty for ever elsewhere: what the
// "tearOffShown" row and the rows of a panel group's moves ("panelMoved", "tearOffMoved", "returnPanel") run on
// the GTK thread. A row whose hook is empty does nothing.
extern PublishedFunction<void(const std::string& panelId)> g_OnTearOffShown;
extern PublishedFunction<void(const std::string& command, const std::string& payload)> g_OnPanelGroupIpc;

using DesktopEvalFn = std::function<void(const std::string&)>;
using DesktopDispatchFn = std::function<void(std::function<void()>)>;
void DesktopWindowsStart(void* window, bool isMain, DesktopEvalFn eval, DesktopDispatchFn dispatch,
                         std::function<void()> terminate);
void DesktopWindowsStop();
void DesktopWindowsCheckSnap();
void DesktopSetSnapAccent(const std::string& text);
void DesktopPrepareTearOff(const std::string& text);
void DesktopDisarmTearOff();
// Starts the tear-off a panel process asked for ("spawnTearOff"). GTK thread.
void DesktopSpawnTearOff(const std::string& payload);

// The command server's handler (give it to OsStartIpcServer): "timelineAck" is handled here on the server thread,
// "spawnTearOff" is posted to the GTK thread without waiting, every other command goes to HandleIpcCommand.
void ServeIpcCommand(const std::string& command, const std::string& payload);
// The command table: one command of the command socket; runs on the server thread, no reply. Commands that are
// not in the table, and payloads a row cannot use, are ignored.
void HandleIpcCommand(const std::string& command, const std::string& payload);

// The status poll of the main page: the tracker status document, with the shared files refreshed.
std::string BindGetTrackerStatus();
// Pops a panel out into a window of its own; argument: title, panel id and further fields, separated by '|'.
std::string BindPopOutPanel(const std::string& argument);
