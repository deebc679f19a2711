// The user's application settings (appsettings.txt), their document and the bindings that change them.
#pragma once

#include <atomic>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

// g_HotkeysEnabled, g_StopToolsWithMacro and g_HotkeyLockEnabled are atomics of the automation core
// (engine/state.h); the rest are touched on the GTK thread only.
extern bool g_AlwaysOnTop;
extern bool g_LaunchOnStartup;
extern bool g_StartMinimized;
extern bool g_DisableAnimations;
extern bool g_SiteDesign;
extern bool g_SnapAnimation;
extern bool g_ShowWarnings;
extern std::set<std::string> g_SeenWarningIds;
extern std::set<std::string> g_MinimizedPanels;
extern std::vector<std::string> g_PanelOrder;
extern int32_t g_SavedWindowX;
extern int32_t g_SavedWindowY;
extern int32_t g_SavedWindowWidth;
extern int32_t g_SavedWindowHeight;
extern bool g_SavedMaximized;
extern bool g_HasSavedWindowPos;

void LoadAppSettings();
// Replaces the file; a failure is kept (AppSettingsSaveError) and announced, and the settings stay in force.
void SaveAppSettings();
// The errno of the last save that failed (ENOSPC on a full disk) when it carried a change of the person's own
// settings; 0 once one has succeeded since, and for a save that failed with only the window's placement changed.
int AppSettingsSaveError();
// Saves again when the last save failed, at most once every five seconds (the status poll calls it): a setting
// changed while the disk was full reaches the file once there is room, and the notice of it then goes.
void RetryFailedAppSettingsSave();
std::string BindGetAppSettings();
std::string BindSetAppSetting(const std::string& argument);
std::string BindMarkWarningSeen(const std::string& argument);
std::string BindSetPanelOrder(const std::string& argument);
std::string BindResetHotkeys();
