// A pop-out panel process: one panel of the main page in a window of its own. It keeps no state of the tools:
// actions go to the main process over the command socket under the binding's own name, readings come from the
// files the main process shares (the event rows and their edits from the main process itself, over its peer
// socket, event_rows.cpp), and the few panel-specific bindings (choosers, themes, drag, resize, close)
// act in this process. Everything here runs on the process's GTK thread.
#pragma once

#include <string>

namespace webview {
class Webview;
}

// The 46 panel bindings, in their fixed order, for this window (after bwcLinuxPaste).
void RegisterChildPanelBindings(webview::Webview& window);

// The page a panel window shows, built from "<resourceDir>/ui/index.html": the error page when that is missing
// or empty, else the page with the panel script spliced in and its vendor scripts inlined.
std::string BuildChildPanelPage(const std::string& resourceDir, const std::string& theme, const std::string& panelId);
