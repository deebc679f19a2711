// The main page as a panel window shows it: the page with a script spliced over its last "</body>" that applies
// the main window's theme and look, hides every panel but the one shown, and reveals the body. Pure text work.
#pragma once

#include <string>

// The three look settings of appsettings.txt the panel page is started with.
struct PanelLook {
    bool disableAnimations = false;
    bool siteDesign = false;
    bool snapAnimation = true;
};

// Shown instead of the page when the page file is missing, unreadable or empty.
extern const char kChildPanelErrorPage[];

// The panel script itself: applies the theme and look, hides every panel but panelId (all of them for an empty
// id), makes the shown one's header the window's drag handle, reveals the body and sizes the window.
std::string ChildPanelScript(const std::string& theme, const std::string& panelId, const PanelLook& look);
// What a spare panel process evaluates in its waiting page when it is handed its panel: the panel script, then
// the themes, settings and status read again.
std::string ChildPanelHandOverScript(const std::string& theme, const std::string& panelId, const PanelLook& look);

// ChildPanelScript in a script element followed by a new "</body>". The theme key and panel id are outside text, so they go in as
// JSON string literals with every '<' written as \u003c: the script element stays one script whatever they hold.
std::string ChildPanelInjectionScript(const std::string& theme, const std::string& panelId, const PanelLook& look);

// The page text for a panel window (before its vendor scripts are inlined): the error page for an empty page;
// otherwise the last "</body>" replaced by the script, or the page unchanged when it has no "</body>".
std::string ChildPanelPage(const std::string& page, const std::string& theme, const std::string& panelId,
                           const PanelLook& look);
