// Application settings: appsettings.txt (key=value lines in a fixed order), the settings document and the
// bindings that change them. Runs on the GTK thread; the three settings other threads read are atomics of the
// automation core.
#include "shell/app_settings.h"

#include <chrono>
#include <fstream>
#include <utility>

#include "engine/file_read.h"
#include "engine/file_replace.h"
#include "engine/numtext.h"
#include "engine/state.h"
#include "engine/text_helpers.h"
#include "shell/app_globals.h"
#include "shell/panel_order.h"
#include "shell/shared_files.h"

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

// The errno of the last save that failed, 0 once one succeeded since, and when a save was last tried. GTK thread.
int g_SaveError = 0;
std::chrono::steady_clock::time_point g_LastSaveTry;
// The person's own settings, all but the window's placement, as the file holds them (with no file, the defaults
// it stands for), and whether the last failed save carried a change of them. The placement follows the window
// (a window manager places it at every start), so a placement that cannot be saved is no change of the person's
// to warn of. GTK thread.
std::string g_StoredOwnSettings;
bool g_OwnSettingsUnsaved = false;

const char* Flag(bool on) { return on ? "1" : "0"; }
const char* Json(bool on) { return on ? "true" : "false"; }

// The switches, in the order of the file's first ten lines and of the settings document. One of them is kept
// inverted: the file and setAppSetting speak of performance mode, the program of the full design.
struct Switch {
    const char* fileKey;  // line key in appsettings.txt
    const char* bindKey;  // key of setAppSetting and of the settings document
    bool (*get)();
    void (*set)(bool);
};

const Switch kSwitches[] = {
    {"alwaysOnTop", "alwaysOnTop", [] { return g_AlwaysOnTop; }, [](bool on) { g_AlwaysOnTop = on; }},
    {"launchOnStartup", "launchOnStartup", [] { return g_LaunchOnStartup; }, [](bool on) { g_LaunchOnStartup = on; }},
    {"startMinimized", "startMinimized", [] { return g_StartMinimized; }, [](bool on) { g_StartMinimized = on; }},
    {"hotkeysEnabled", "hotkeysEnabled", [] { return g_HotkeysEnabled.load(); },
     [](bool on) { g_HotkeysEnabled.store(on); }},
    {"hotkeyLockOn", "hotkeyLock", [] { return g_HotkeyLockEnabled.load(); },
     [](bool on) { g_HotkeyLockEnabled.store(on); }},
    {"stopToolsWithMacro", "stopToolsWithMacro", [] { return g_StopToolsWithMacro.load(); },
     [](bool on) { g_StopToolsWithMacro.store(on); }},
    {"disableAnimations", "disableAnimations", [] { return g_DisableAnimations; },
     [](bool on) { g_DisableAnimations = on; }},
    {"performanceMode", "performanceMode", [] { return !g_SiteDesign; }, [](bool on) { g_SiteDesign = !on; }},
    {"snapAnimation", "snapAnimation", [] { return g_SnapAnimation; }, [](bool on) { g_SnapAnimation = on; }},
    {"showWarnings", "showWarnings", [] { return g_ShowWarnings; }, [](bool on) { g_ShowWarnings = on; }},
};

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

// A warning id is a name the page chose: letters, digits, '-' and '_', at most 64 of them. Anything else could
// end the settings line it is stored on (a line feed writes lines of its own) or split it (a comma).
bool IsWarningId(const std::string& id) {
    if (id.empty() || id.size() > 64) return false;
    for (char c : id) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                        c == '_';
        if (!ok) return false;
    }
    return true;
}

void ApplyLine(const std::string& key, const std::string& value) {
    for (const Switch& sw : kSwitches) {
        if (key == sw.fileKey) {
            sw.set(value == "1");
            return;
        }
    }
    if (key == "windowMaximized") {
        g_SavedMaximized = value == "1";
    } else if (key == "seenWarnings") {
        g_SeenWarningIds.clear();
        for (const auto& item : SplitString(value, ',')) {
            if (IsWarningId(item)) g_SeenWarningIds.insert(item);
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

// The file's lines for the person's own settings, in their fixed order.
std::string OwnSettingsText() {
    std::string text;
    for (const Switch& sw : kSwitches) text += std::string(sw.fileKey) + "=" + Flag(sw.get()) + "\n";
    text += "seenWarnings=" + Joined(g_SeenWarningIds, "") + "\n";
    text += "minimizedPanels=" + Joined(g_MinimizedPanels, "") + "\n";
    text += "panelOrder=" + Joined(g_PanelOrder, "") + "\n";
    return text;
}

}  // namespace

void LoadAppSettings() {
    std::ifstream in(GetAppSettingsFilePath(), std::ios::binary);
    std::string line;
    while (in && std::getline(in, line)) {
        size_t eq = line.find('=');
        if (line.empty() || eq == std::string::npos) continue;
        ApplyLine(line.substr(0, eq), line.substr(eq + 1));
    }
    g_StoredOwnSettings = OwnSettingsText();
}

void SaveAppSettings() {
    const std::string own = OwnSettingsText();
    std::string text = own;
    text += "windowX=" + FormatInt(g_SavedWindowX) + "\n";
    text += "windowY=" + FormatInt(g_SavedWindowY) + "\n";
    text += "windowWidth=" + FormatInt(g_SavedWindowWidth) + "\n";
    text += "windowHeight=" + FormatInt(g_SavedWindowHeight) + "\n";
    text += std::string("windowMaximized=") + Flag(g_SavedMaximized) + "\n";
    // A file that already holds these settings is left as it is: on a full disk the rewrite would fail, and a
    // quit would report settings lost that the file holds.
    const std::string path = GetAppSettingsFilePath();
    std::string current;
    const bool same = ReadRegularFile(path, current, text.size()) && current == text;
    // Replaced whole, so a panel process reading it never sees half a file and a crash never leaves defaults.
    FileWriteOptions options;
    options.durable = true;
    const int error = same ? 0 : ReplaceFileText(path, text, options).error;
    g_LastSaveTry = std::chrono::steady_clock::now();
    if (error == 0) g_StoredOwnSettings = own;
    const bool ownUnsaved = error != 0 && own != g_StoredOwnSettings;
    const bool told = g_SaveError != 0 && g_OwnSettingsUnsaved;
    g_SaveError = error;
    g_OwnSettingsUnsaved = ownUnsaved;
    if (told != ownUnsaved) AnnounceStatusChange();
}

int AppSettingsSaveError() {
    return g_OwnSettingsUnsaved ? g_SaveError : 0;
}

void RetryFailedAppSettingsSave() {
    constexpr auto kRetryEvery = std::chrono::seconds(5);
    if (g_SaveError != 0 && std::chrono::steady_clock::now() - g_LastSaveTry >= kRetryEvery) SaveAppSettings();
}

std::string BindGetAppSettings() {
    std::string out = "{";
    for (const Switch& sw : kSwitches) {
        if (out.size() > 1) out += ',';
        // The document names the full design too, just before its inverse.
        if (std::string(sw.bindKey) == "performanceMode") out += std::string("\"siteDesign\":") + Json(g_SiteDesign) + ",";
        out += std::string("\"") + sw.bindKey + "\":" + Json(sw.get());
    }
    // Panel ids and warning ids are checked where they come in, so none needs escaping.
    out += ",\"seenWarnings\":[" + Joined(g_SeenWarningIds, "\"") + "]";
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
    for (const Switch& sw : kSwitches) {
        if (key == sw.bindKey) sw.set(on);
    }
    if (key == "alwaysOnTop") {
        PlatformApplyAlwaysOnTop(on);
    } else if (key == "launchOnStartup") {
        PlatformApplyLaunchOnStartup(on);
    } else if (key == "hotkeyLock") {
        g_HotkeysUnlocked.store(true);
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
    if (!IsWarningId(id) || g_SeenWarningIds.count(id) != 0) return "";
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
