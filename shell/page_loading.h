// Reading the interface pages from beside the executable and showing them in a window: the boot page with its
// mode, the main page with its vendor scripts inlined, the error pages, and the user script that every web
// window of the program adds. GTK thread, except ReadFile and InlineVendorScripts, which are pure.
#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace webview {
class Webview;
}

// True while the main page can take callbacks: cleared by LoadMainUi, set by the page's getAppSettings call.
extern std::atomic<bool> g_MainPageReady;

// The largest page that inlining may produce.
inline constexpr size_t kMaxInlinedPageBytes = 2097152;

// The whole file, read in binary mode; empty when it cannot be opened (missing and empty look alike).
std::string ReadFile(const std::string& path);

// The page with each listed vendor script of uiFolder inlined in place of its plain script element, where the
// script is present, cannot close or comment out the element it is put in, and keeps the page within 2 MiB.
std::string InlineVendorScripts(std::string html, const std::string& uiFolder);

// The boot page (linux-ui/boot.html) with its marker replaced by mode ("update", "permissions", "reset").
void LoadBootPage(webview::Webview& window, const std::string& mode);
// The main page (ui/index.html); clears g_MainPageReady first.
void LoadMainUi(webview::Webview& window);

// The page texts behind the two loaders, for the loaders and their tests.
std::string BuildBootPage(const std::string& resourceDir, const std::string& mode, const std::string& settingsApp);
std::string BuildMainPage(const std::string& resourceDir);

// The script added to every web window at document start: no context menu, alerts to the native dialog,
// clipboard and primary-selection paste into editable fields, font faces and readable select elements.
std::string_view UserScript();
// Adds UserScript to the window, for every document loaded from now on.
void AddUserScript(webview::Webview& window);
