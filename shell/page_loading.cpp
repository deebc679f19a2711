// Page loading and the user script. The loaders read the files anew at every call, so a page edited beside the
// executable shows at its next load.
#include "shell/page_loading.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/linux/os_platform.h"
#include "platform/linux/os_window.h"
#include "webview/webview.h"

std::atomic<bool> g_MainPageReady{false};

namespace {

// Paths relative to the ui folder. Each is inlined only where the page holds exactly `<script
// src="name"></script>`; any other attribute or spacing leaves the page to load it by src.
constexpr const char* kInlinedScripts[] = {"vendor/Sortable.min.js", "timeline.js"};
// Only the first occurrence is replaced (BuildBootPage searches for it once).
constexpr std::string_view kBootModeMarker = "__BWC_BOOT_MODE__";
constexpr std::string_view kBootPagePath = "linux-ui/boot.html";
constexpr std::string_view kMainErrorPage =
    "<h2>Error loading UI</h2><p>ui/index.html is missing from the app bundle.</p>";

// The paste and middle-button handlers listen in the capture phase, so they run before the page's
// own handlers. The mousedown handler stops WebKit's own primary-selection paste; the mouseup
// handler then pastes through bwcLinuxPaste. On DOMContentLoaded the label of the launch-at-login
// option is searched from its last child backwards, and only the first text node containing
// "Windows" is rewritten.
constexpr std::string_view kUserScript = R"JS((function () {
  "use strict";
  document.addEventListener("contextmenu", function (e) { e.preventDefault(); });
  // A page alert goes to the native dialog and never blocks the page's script.
  window.alert = function (message) {
    if (window.bwcMacAlert) window.bwcMacAlert(String(message));
  };
  var textTypes = ["text", "search", "url", "email", "tel", "password", "number"];
  function isEditable(el) {
    if (!el) return false;
    if (el.isContentEditable) return true;
    if (el.tagName === "TEXTAREA") return !el.readOnly && !el.disabled;
    if (el.tagName !== "INPUT" || el.readOnly || el.disabled) return false;
    return textTypes.indexOf((el.getAttribute("type") || "text").toLowerCase()) >= 0;
  }
  function pasteInto(el, source) {
    if (!window.bwcLinuxPaste) return;
    window.bwcLinuxPaste(source).then(function (text) {
      if (!text) return;
      el.focus();
      document.execCommand("insertText", false, text);
    });
  }
  document.addEventListener("keydown", function (e) {
    var key = (e.key || "").toLowerCase();
    var paste = ((e.ctrlKey || e.metaKey) && !e.altKey && key === "v") ||
      (e.shiftKey && !e.ctrlKey && key === "insert");
    if (!paste || !isEditable(document.activeElement)) return;
    e.preventDefault();
    pasteInto(document.activeElement, "clipboard");
  }, true);
  document.addEventListener("mousedown", function (e) {
    if (e.button === 1 && isEditable(e.target)) e.preventDefault();
  }, true);
  document.addEventListener("mouseup", function (e) {
    if (e.button !== 1 || !isEditable(e.target)) return;
    e.preventDefault();
    pasteInto(e.target, "primary");
  }, true);
  document.addEventListener("DOMContentLoaded", function () {
    // Without these rules WebKitGTK draws select elements with the GTK theme, unreadable on dark themes.
    var style = document.createElement("style");
    style.textContent =
      "@font-face{font-family:'Segoe UI';font-weight:100 500;" +
      "src:local('Ubuntu'),local('Cantarell'),local('Noto Sans'),local('DejaVu Sans');}" +
      "@font-face{font-family:'Segoe UI';font-weight:600 900;" +
      "src:local('Ubuntu Bold'),local('Cantarell Bold'),local('Noto Sans Bold'),local('DejaVu Sans Bold');}" +
      "select{-webkit-appearance:none;appearance:none;padding-right:22px !important;" +
      "background-image:linear-gradient(45deg,transparent 50%,currentColor 50%)," +
      "linear-gradient(135deg,currentColor 50%,transparent 50%);" +
      "background-position:right 12px top 55%,right 7px top 55%;" +
      "background-size:5px 5px,5px 5px;background-repeat:no-repeat;}";
    (document.head || document.documentElement).appendChild(style);
    var opt = document.getElementById("opt-launch-startup");
    var label = opt && opt.closest("label");
    if (!label) return;
    for (var node = label.lastChild; node; node = node.previousSibling) {
      if (node.nodeType === Node.TEXT_NODE && node.nodeValue.indexOf("Windows") >= 0) {
        node.nodeValue = " Launch at login";
        break;
      }
    }
  });
})();)JS";
// Compilation stops whenever the script's length changes, so an edit to the script must update
// this count as well.
static_assert(kUserScript.size() == 3052);

bool ContainsIgnoringCase(std::string_view text, std::string_view needle) {
    // The characters are cast to unsigned char before tolower, since a negative char other than
    // EOF is undefined for it. ASCII letters match in either case.
    auto it = std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
    return it != text.end();
}

// Content put between <script> and </script> must not end the element early ("</script" in any letter case,
// which HTML matches case-insensitively) nor open a comment ("<!--", which in a script element makes a later
// "</script>" fail to close it). Either would let text of a vendor file rewrite the rest of the page.
bool SafeToInline(std::string_view content) {
    // Empty content is refused too, so a missing or empty vendor file leaves the original script
    // tag in place.
    return !content.empty() && !ContainsIgnoringCase(content, "</script") && content.find("<!--") == std::string_view::npos;
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    // An empty `from` would match at every position and never advance, so it is refused outright.
    if (from.empty()) return;
    // The search resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again. For example, "A" to "AA" in "A" gives "AA", not an endless loop.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives the same empty result as an empty file.
    if (!in) return std::string();
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string InlineVendorScripts(std::string html, const std::string& uiFolder) {
    for (const char* name : kInlinedScripts) {
        const std::string tag = std::string("<script src=\"") + name + "\"></script>";
        // Only the first copy of the tag is inlined; any later copy still loads by src.
        const size_t at = html.find(tag);
        if (at == std::string::npos) continue;
        const std::string content = ReadFile(uiFolder + "/" + name);
        if (!SafeToInline(content)) continue;
        // 17 is the length of "<script>" plus "</script>".
        if (content.size() + html.size() - tag.size() + 17 > kMaxInlinedPageBytes) continue;
        html.replace(at, tag.size(), "<script>" + content + "</script>");
    }
    return html;
}

std::string BuildBootPage(const std::string& resourceDir, const std::string& mode, const std::string& settingsApp) {
    std::string page = ReadFile(resourceDir + "/" + std::string(kBootPagePath));
    const size_t marker = page.find(kBootModeMarker);
    // A missing boot file reads as empty and has no marker, so it lands here and shows an error
    // page naming the path.
    if (marker == std::string::npos) {
        return "<h2>Error loading UI</h2><p>" + std::string(kBootPagePath) + " is missing from the app.</p>";
    }
    page.replace(marker, kBootModeMarker.size(), mode);
    // When the platform names no settings app, settingsApp is empty and every "System Settings" is
    // deleted from the page.
    ReplaceAll(page, "System Settings", settingsApp);
    return page;
}

std::string BuildMainPage(const std::string& resourceDir) {
    const std::string uiFolder = resourceDir + "/ui";
    std::string page = ReadFile(uiFolder + "/index.html");
    // No inlining is attempted for a missing page; the fixed error page is shown instead.
    if (page.empty()) return std::string(kMainErrorPage);
    return InlineVendorScripts(std::move(page), uiFolder);
}

void LoadBootPage(webview::Webview& window, const std::string& mode) {
    const char* settingsApp = OsSettingsAppName();
    window.set_html(BuildBootPage(OsResourceDir(), mode, settingsApp ? settingsApp : ""));
}

void LoadMainUi(webview::Webview& window) {
    // The flag is cleared before the new document is handed over, so it stays false until that
    // page's getAppSettings call sets it again.
    g_MainPageReady.store(false);
    window.set_html(BuildMainPage(OsResourceDir()));
}

std::string_view UserScript() { return kUserScript; }

void AddUserScript(webview::Webview& window) {
    // The script is registered for documents loaded later, so it must be added before the first
    // page is loaded.
    window.init(kUserScript);
    // An alert that reaches WebKit all the same (from a frame the user script does not run in) is shown as
    // the page's own alerts are, titled with the product's name instead of the page's address.
    window.route_alerts([](const std::string& message) { OsShowAlert(message); });
}
