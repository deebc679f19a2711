// The timeline editor page's native functions that need no window, as plain functions of the page's argument
// text, and the seam through which the editor sends its commands to the main process. GTK thread of the editor
// process (tests call them from any one thread).
#pragma once

#include <atomic>
#include <functional>
#include <string>

// The page has unsaved edits (tlSetDirty); read by the close guard and the editor watcher.
extern std::atomic<bool> g_TimelineDirty;
// The busy value of the last automation state the editor watcher read.
extern std::atomic<bool> g_TimelineAutomationBusy;

// Sends one command with its payload to the main process; true when the main process took it.
using TimelineSendFn = std::function<bool(const std::string& command, const std::string& payload)>;
void SetTimelineCommandSender(TimelineSendFn send);
// Whether the main process itself asks its close question under this nonce now: timeline-close.txt is a file any
// process of the user may write, or one left from an earlier close, so its nonce alone proves nothing. Without a
// check set, no question is taken.
using TimelineCloseCheckFn = std::function<bool(const std::string& nonce)>;
void SetTimelineCloseCheck(TimelineCloseCheckFn check);

std::string TlGetSharedTheme();
std::string TlGetStatus();
std::string TlRequestLoad(const std::string& args);
std::string TlReadLoad(const std::string& args);
std::string TlSave(const std::string& args);
std::string TlReadResult(const std::string& args);
std::string TlAckAutomation(const std::string& args);
std::string TlGetAutomation();
std::string TlSetDirty(const std::string& args);
// The main window's question before it closes (timeline-close.txt, a nonce), answered once and only when the
// main process confirms it asks it (the close check): "close" to the main process when there are no unsaved edits; otherwise "ask", and the script returned has the page ask the person
// (onTimelineMainClosing), who answers through tlAnswerMainClose. Empty when nothing is to be run in the page.
std::string TlAnswerMainCloseQuestion();
// The page's answer: the nonce and "keep" (the person keeps editing) or "close" (discarded, or saved).
std::string TlAnswerMainClose(const std::string& args);
// Tells the main process that an editor is open (an acknowledgement of nothing), so that its watcher follows the
// automation state from now on; true when the main process took it.
bool TlAnnounceEditor();

// The sender the editor process uses: the command socket to the main process.
TimelineSendFn TimelineEditorSender();
// The close check the editor process uses: a peer request to the main process `mainPid` (the peer check makes
// sure the answer comes from that process, a copy of this program), which answers from its own question.
TimelineCloseCheckFn TimelineEditorCloseCheck(int mainPid);
