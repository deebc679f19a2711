// Application settings: appsettings.txt (key=value lines in a fixed order), the settings document and the
// bindings that change them. Runs on the GTK thread; the three settings other threads read are atomics of the
// automation core.
#include "app/app_settings.h"

#include <fstream>

#include "app/app_globals.h"
#include "app/panel_order.h"
#include "app/shared_files.h"
#include "engine/numtext.h"
#include "engine/state.h"
#include "engine/text_helpers.h"

bool g_AlwaysOnTop = false;
bool g_LaunchOnStartup = false;
bool g_StartMinimized = false;
bool g_DisableAnimations = false;
bool g_SiteDesign = true;
bool g_SnapAnimation = true;
bool g_ShowWarnings = true;
std::set<std::string> g_SeenWarningIds;
std::set<std::string> g_MinimizedPanels;
std::vector<std::string> g_PanelOrder;
int32_t g_SavedWindowX = 0;
int32_t g_SavedWindowY = 0;
int32_t g_SavedWindowWidth = 420;
int32_t g_SavedWindowHeight = 560;
bool g_SavedMaximized = false;
bool g_HasSavedWindowPos = false;

namespace {

const char* Flag(bool on) { return on ? "1" : "0"; }
const char* Json(bool on) { return on ? "true" : "false"; }

template <typename Container>
std::string Joined(const Container& items, const char* quote) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += ',';
        out += quote + item + quote;
    }
    return out;
}

bool ReadInt(const std::string& value, int32_t& out) {
    int32_t v = 0;
    if (!ParseInt32Prefix(value, v)) return false;
    out = v;
    return true;
}

void ApplyLine(const std::string& key, const std::string& value) {
    const bool on = value == "1";
    if (key == "alwaysOnTop") {
        g_AlwaysOnTop = on;
    } else if (key == "launchOnStartup") {
        g_LaunchOnStartup = on;
    } else if (key == "startMinimized") {
        g_StartMinimized = on;
    } else if (key == "hotkeysEnabled") {
        g_HotkeysEnabled.store(on);
    } else if (key == "hotkeyLockOn") {
        g_HotkeyLockEnabled.store(on);
    } else if (key == "stopToolsWithMacro") {
        g_StopToolsWithMacro.store(on);
    } else if (key == "disableAnimations") {
        g_DisableAnimations = on;
    } else if (key == "snapAnimation") {
        g_SnapAnimation = on;
    } else if (key == "showWarnings") {
        g_ShowWarnings = on;
    } else if (key == "windowMaximized") {
        g_SavedMaximized = on;
    } else if (key == "performanceMode") {
        g_SiteDesign = !on;
    } else if (key == "seenWarnings") {
        g_SeenWarningIds.clear();
        for (const auto& item : SplitString(value, ',')) {
            if (!item.empty()) g_SeenWarningIds.insert(item);
        }
    } else if (key == "minimizedPanels") {
        g_MinimizedPanels.clear();
        for (const auto& item : SplitString(value, ',')) {
            if (IsKnownPanelId(item)) g_MinimizedPanels.insert(item);
        }
    } else if (key == "panelOrder") {
        std::vector<std::string> order;
        if (ParsePanelOrder(value, order)) g_PanelOrder = std::move(order);
    } else if (key == "windowX") {
        if (ReadInt(value, g_SavedWindowX)) g_HasSavedWindowPos = true;
    } else if (key == "windowY") {
        ReadInt(value, g_SavedWindowY);
    } else if (key == "windowWidth") {
        ReadInt(value, g_SavedWindowWidth);
    } else if (key == "windowHeight") {
        ReadInt(value, g_SavedWindowHeight);
    }
}

}  // namespace

void LoadAppSettings() {
    std::ifstream in(GetAppSettingsFilePath(), std::ios::binary);
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
        size_t eq = line.find('=');
        if (line.empty() || eq == std::string::npos) continue;
        ApplyLine(line.substr(0, eq), line.substr(eq + 1));
    }
}

void SaveAppSettings() {
    std::string text;
    text += std::string("alwaysOnTop=") + Flag(g_AlwaysOnTop) + "\n";
    text += std::string("launchOnStartup=") + Flag(g_LaunchOnStartup) + "\n";
    text += std::string("startMinimized=") + Flag(g_StartMinimized) + "\n";
    text += std::string("hotkeysEnabled=") + Flag(g_HotkeysEnabled.load()) + "\n";
    text += std::string("hotkeyLockOn=") + Flag(g_HotkeyLockEnabled.load()) + "\n";
    text += std::string("stopToolsWithMacro=") + Flag(g_StopToolsWithMacro.load()) + "\n";
    text += std::string("disableAnimations=") + Flag(g_DisableAnimations) + "\n";
    text += std::string("performanceMode=") + Flag(!g_SiteDesign) + "\n";
    text += std::string("snapAnimation=") + Flag(g_SnapAnimation) + "\n";
    text += std::string("showWarnings=") + Flag(g_ShowWarnings) + "\n";
    text += "seenWarnings=" + Joined(g_SeenWarningIds, "") + "\n";
    text += "minimizedPanels=" + Joined(g_MinimizedPanels, "") + "\n";
    text += "panelOrder=" + Joined(g_PanelOrder, "") + "\n";
    text += "windowX=" + FormatInt(g_SavedWindowX) + "\n";
    text += "windowY=" + FormatInt(g_SavedWindowY) + "\n";
    text += "windowWidth=" + FormatInt(g_SavedWindowWidth) + "\n";
    text += "windowHeight=" + FormatInt(g_SavedWindowHeight) + "\n";
    text += std::string("windowMaximized=") + Flag(g_SavedMaximized) + "\n";
    // Replaced whole, so a panel process reading it never sees half a file and a crash never leaves defaults.
    WriteFileAtomically(GetAppSettingsFilePath(), text);
}

std::string BindGetAppSettings() {
    std::string out = "{";
    out += std::string("\"alwaysOnTop\":") + Json(g_AlwaysOnTop);
    out += std::string(",\"launchOnStartup\":") + Json(g_LaunchOnStartup);
    out += std::string(",\"startMinimized\":") + Json(g_StartMinimized);
    out += std::string(",\"hotkeysEnabled\":") + Json(g_HotkeysEnabled.load());
    out += std::string(",\"hotkeyLock\":") + Json(g_HotkeyLockEnabled.load());
    out += std::string(",\"stopToolsWithMacro\":") + Json(g_StopToolsWithMacro.load());
    out += std::string(",\"disableAnimations\":") + Json(g_DisableAnimations);
    out += std::string(",\"siteDesign\":") + Json(g_SiteDesign);
    out += std::string(",\"performanceMode\":") + Json(!g_SiteDesign);
    out += std::string(",\"snapAnimation\":") + Json(g_SnapAnimation);
    out += std::string(",\"showWarnings\":") + Json(g_ShowWarnings);
    // Panel ids are known ids; warning ids are whatever the page sent and may hold any character, so they are
    // escaped to keep the document valid JSON.
    std::string seen;
    for (const auto& id : g_SeenWarningIds) {
        if (!seen.empty()) seen += ',';
        seen += '"';
        for (char c : id) {
            if (c == '"' || c == '\\') seen += '\\';
            if (static_cast<unsigned char>(c) >= 0x20) seen += c;
        }
        seen += '"';
    }
    out += ",\"seenWarnings\":[" + seen + "]";
    out += ",\"minimizedPanels\":[" + Joined(g_MinimizedPanels, "\"") + "]";
    out += ",\"panelOrder\":[" + Joined(g_PanelOrder, "\"") + "]";
    out += "}";
    return out;
}

std::string BindSetAppSetting(const std::string& argument) {
    const std::vector<std::string> items = SplitString(ParseJSString(argument), ',');
    if (items.size() != 2) return "";
    const std::string& key = items[0];
    const bool on = items[1] == "1";
    if (key == "alwaysOnTop") {
        g_AlwaysOnTop = on;
        PlatformApplyAlwaysOnTop(on);
    } else if (key == "launchOnStartup") {
        g_LaunchOnStartup = on;
        PlatformApplyLaunchOnStartup(on);
    } else if (key == "startMinimized") {
        g_StartMinimized = on;
    } else if (key == "disableAnimations") {
        g_DisableAnimations = on;
    } else if (key == "snapAnimation") {
        g_SnapAnimation = on;
    } else if (key == "showWarnings") {
        g_ShowWarnings = on;
    } else if (key == "hotkeysEnabled") {
        g_HotkeysEnabled.store(on);
    } else if (key == "stopToolsWithMacro") {
        g_StopToolsWithMacro.store(on);
    } else if (key == "hotkeyLock") {
        g_HotkeyLockEnabled.store(on);
        g_HotkeysUnlocked.store(true);
    } else if (key == "performanceMode") {
        g_SiteDesign = !on;
    } else if (key.rfind("min:", 0) == 0) {
        const std::string id = key.substr(4);
        if (IsKnownPanelId(id)) {
            if (on) {
                g_MinimizedPanels.insert(id);
            } else {
                g_MinimizedPanels.erase(id);
            }
        }
    }
    SaveAppSettings();
    return "";
}

std::string BindMarkWarningSeen(const std::string& argument) {
    const std::string id = ParseJSString(argument);
    if (id.empty() || g_SeenWarningIds.count(id) != 0) return "";
    g_SeenWarningIds.insert(id);
    SaveAppSettings();
    return "";
}

std::string BindSetPanelOrder(const std::string& argument) {
    std::vector<std::string> order;
    if (ParsePanelOrder(ParseJSString(argument), order)) {
        g_PanelOrder = std::move(order);
        SaveAppSettings();
    }
    return "";
}

std::string BindResetHotkeys() {
    vkRecord.store(119);
    vkPlay.store(118);
    vkAutoClicker.store(117);
    vkKeySpamHotkey.store(120);
    vkUnlock.store(121);
    return "";
}
