#include "panels/child_panel_page.h"

#include "webview/json.h"

const char kChildPanelErrorPage[] = "<h2>Error loading UI in child process</h2>";

namespace {

constexpr char kBodyEnd[] = "</body>";

// A JSON string literal that is safe inside an inline script element: without a '<' no "</script" and no
// "<!--" can appear, and \u003c reads back as '<' in the script.
std::string ScriptStringLiteral(const std::string& text) {
    const std::string json = webview::json_escape(text);
    std::string out;
    out.reserve(json.size());
    for (char c : json) {
        if (c == '<')
            out += "\\u003c";
        else
            out += c;
    }
    return out;
}

const char* Bool(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string ChildPanelScript(const std::string& theme, const std::string& panelId, const PanelLook& look) {
    std::string s = "(function () {\n";
    s += "  var theme = " + ScriptStringLiteral(theme) + ";\n";
    s += "  var panelId = " + ScriptStringLiteral(panelId) + ";\n";
    s += R"JS(  if (typeof window.applyTheme === "function") window.applyTheme(theme);
  var select = document.getElementById("theme-select");
  if (select) select.value = (typeof window.currentThemeKey !== "undefined") ? window.currentThemeKey : "brindlewoxcast";
)JS";
    s += std::string("  if (typeof window.applyAnimationsSetting === \"function\") window.applyAnimationsSetting(") +
         Bool(look.disableAnimations) + ");\n";
    s += std::string("  if (typeof window.applySiteDesignSetting === \"function\") window.applySiteDesignSetting(") +
         Bool(look.siteDesign) + ");\n";
    s += std::string("  if (typeof window.applySnapAnimationSetting === \"function\") window.applySnapAnimationSetting(") +
         Bool(look.snapAnimation) + ");\n";
    // The window has no title bar: the shown panel's header is its drag handle.
    s += R"JS(  var panels = document.querySelectorAll(".panel");
  Array.prototype.forEach.call(panels, function (panel) { panel.style.display = "none"; });
  var active = panelId ? document.getElementById(panelId) : null;
  if (active) {
    active.style.display = "block";
    active.style.borderRadius = "0";
    active.style.boxShadow = "none";
    active.style.border = "none";
    var header = active.querySelector(".panel-header");
    if (header) {
      header.style.cursor = "move";
      header.addEventListener("mousedown", function (e) {
        if (e.button !== 0) return;
        if (e.target && e.target.closest && e.target.closest(".panel-btn")) return;
        e.preventDefault();
        if (typeof window.beginWindowDrag === "function") {
          window.beginWindowDrag(Math.round(e.clientX) + "|" + Math.round(e.clientY));
        }
      });
    }
  }
  document.body.style.padding = "0";
  var dashboard = document.getElementById("dashboard");
  if (dashboard) dashboard.style.gap = "0";
  document.body.style.visibility = "visible";
  if (typeof window.resizeHostWindow === "function") window.resizeHostWindow();
})();
)JS";
    return s;
}

std::string ChildPanelInjectionScript(const std::string& theme, const std::string& panelId, const PanelLook& look) {
    return "<script>\n" + ChildPanelScript(theme, panelId, look) + "</script>\n</body>";
}

std::string ChildPanelHandOverScript(const std::string& theme, const std::string& panelId, const PanelLook& look) {
    // The page has been waiting since the spare started: its list of themes is read again before the theme is
    // applied (one installed meanwhile would otherwise fall back to the built-in one), and its settings and
    // status at once rather than at its next slow poll of a hidden page.
    return ChildPanelScript(theme, panelId, look) + "window.currentThemeKey = " + ScriptStringLiteral(theme) +
           ";\n"
           "if (typeof window.onThemeFolderChanged === \"function\") window.onThemeFolderChanged();\n"
           "if (window.bwcPage && typeof window.bwcPage.loadSettings === \"function\") window.bwcPage.loadSettings();\n"
           "if (window.bwcPage && typeof window.bwcPage.pollSoon === \"function\") window.bwcPage.pollSoon();\n";
}

std::string ChildPanelPage(const std::string& page, const std::string& theme, const std::string& panelId,
                           const PanelLook& look) {
    if (page.empty()) return kChildPanelErrorPage;
    const size_t at = page.rfind(kBodyEnd);
    if (at == std::string::npos) return page;
    std::string out = page;
    out.replace(at, sizeof(kBodyEnd) - 1, ChildPanelInjectionScript(theme, panelId, look));
    return out;
}
