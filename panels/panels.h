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
#include <vector>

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
// Window coordination of this process (the main window or a panel window): stores the window and its callbacks
// (eval and dispatch may be called from any thread and post to the GTK thread; terminate ends a panel's loop)
// and starts the peer server. Once per process, GTK thread.
void DesktopWindowsStart(void* window, bool isMain, DesktopEvalFn eval, DesktopDispatchFn dispatch,
                         std::function<void()> terminate);
// Stops the peer server, forgets eval and dispatch and waits up to 1 s for queued notices to go out.
void DesktopWindowsStop();
// Re-checks how this window hangs together with the others (after a move or resize); nothing during a drag.
void DesktopWindowsCheckSnap();
// "<accent>;<page colour>;<animated>": the colour and look of glows and effects, and whether they are wanted.
void DesktopSetSnapAccent(const std::string& text);
// True when another window of the program sits directly above this panel window.
bool DesktopSnappedUnderPartner();
// The panels this panel window shows, in display order (GTK thread).
std::vector<std::string>& DesktopChildPanels();
// Before a panel window closes: hides it and tells its neighbours to check themselves without it.
void DesktopLeaveSnapGroup();
// The main window's hooks for "tearOffShown" and for "panelMoved", "tearOffMoved" and "returnPanel".
void DesktopAdoptShownTearOff(const std::string& panelId);
void DesktopOnPanelGroupIpc(const std::string& command, const std::string& payload);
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
