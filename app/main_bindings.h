// The main window's bindings: every page-callable function of the main window, registered by name in one run
// after the panel-window machinery has started and before the first page is shown. setTitleBarColors is bound
// earlier, through BindTitleBarColors. Every handler runs on the GTK thread.
#pragma once

#include <functional>
#include <string>

namespace webview {
class Webview;
}

// Registers the 64 bindings that follow setTitleBarColors, in their fixed order.
void RegisterMainWindowBindings(webview::Webview& window);
// The handler of the binding of that name, for the bindings that need no window (tests drive them without a
// page, with the page's argument text); empty for the others and for unknown names.
std::function<std::string(const std::string&)> MainWindowBindingHandler(const std::string& name);

// The addresses behind openLink's two keys.
inline constexpr const char* kDocsUrl = "https://brindlewoxcast.io/docs";
inline constexpr const char* kCommunityUrl = "https://discord.gg/brindlewoxcast";
