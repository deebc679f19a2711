// Panel services of the main process: the panel-process table, the status poll that reaps it, and the command
// table. The command server and window coordination are not running yet, so their entry points do nothing.
#include "panels/panels.h"

#include <atomic>
#include <csignal>

#include "app/bind_helpers.h"
#include "app/app_settings.h"
#include "app/page_bridge.h"
#include "app/panel_order.h"
#include "app/profile_bindings.h"
#include "app/shared_files.h"
#include "app/status_json.h"
#include "engine/hotkeys.h"
#include "engine/numtext.h"
#include "engine/optimizer.h"
#include "engine/settings_json.h"
#include "engine/settings_lines.h"
#include "engine/settings_updates.h"
#include "engine/state.h"
#include "engine/text_helpers.h"
#include "macros/macro_exchange.h"
#include "platform/linux/os_platform.h"
#include "themes/themes.h"

std::map<std::string, int> g_ActiveChildProcesses;
std::mutex g_ChildrenMutex;

namespace {

std::atomic<bool> g_IpcServerRunning{false};
// What the status poll last wrote to panelsettings.txt; GTK thread only.
std::string g_LastPanelSettings;

void Trigger(std::atomic<bool>& flag) {
    flag.store(true);
    WakeSignalProcessor();
}

void RefreshEventsFile() { SaveMacroEventsToFile(BuildMacroEventsJson()); }

// The relayed import of a panel, on the GTK thread: the page learns the outcome, and the window comes to the
// front unless the import finished without a question for the user.
void RelayedImport(const std::string& path) {
    const std::string outcome = ImportMacroFromPath(path);
    g_MasterEvalFn("if (window.onRelayedMacroImport) window.onRelayedMacroImport(" + outcome + ");");
    if (outcome.find("\"outcome\":\"imported\"") == std::string::npos) BringMasterWindowToFront();
}

struct TriggerRow {
    const char* command;
    std::atomic<bool>* flag;
};

}  // namespace

void NotifyChildWindowsThemesChanged() {
    std::lock_guard<std::mutex> lock(g_ChildrenMutex);
    for (const auto& [id, pid] : g_ActiveChildProcesses) OsSignalChild(pid, SIGUSR1);
}

int RunChildMode(const std::string& /*arg*/) {
    // No panel window exists yet: the process reads the settings it would show with and ends.
    LoadAppSettings();
    return 0;
}

void OsStartIpcServer() {}
void OsStopIpcServer() { g_IpcServerRunning.store(false); }
bool IpcServerRunning() { return g_IpcServerRunning.load(); }

void DesktopWindowsStart(void*, bool, DesktopEvalFn, DesktopDispatchFn, std::function<void()>) {}
void DesktopWindowsStop() {}
void DesktopWindowsCheckSnap() {}
void DesktopSetSnapAccent(const std::string&) {}
void DesktopPrepareTearOff(const std::string&) {}
void DesktopDisarmTearOff() {}

void HandleIpcCommand(const std::string& command, const std::string& payload) {
    static const TriggerRow kTriggers[] = {
        {"startSpammer", &triggerAutoClickStart},   {"stopSpammer", &triggerAutoClickStop},
        {"startKeySpam", &triggerKeySpamStart},     {"stopKeySpam", &triggerKeySpamStop},
        {"startRecording", &triggerRecordStart},    {"stopRecording", &triggerRecordStop},
        {"continueRecording", &triggerRecordContinue}, {"undoContinueRecording", &triggerUndoContinue},
        {"startPlayback", &triggerPlayStart},       {"stopPlayback", &triggerPlayStop},
    };
    for (const TriggerRow& row : kTriggers) {
        if (command == row.command) {
            Trigger(*row.flag);
            return;
        }
    }
    int32_t index = 0;
    if (command == "updateSpammer") {
        ApplySpammerUpdate(payload);
    } else if (command == "updateKeySpam") {
        ApplyKeySpamUpdate(payload);
    } else if (command == "updateTracker") {
        ApplyTrackerUpdate(payload);
    } else if (command == "setHoldMode") {
        ApplyHoldMode(payload);
    } else if (command == "removeKeySpamTarget") {
        if (ParseInt32Prefix(payload, index)) RemoveKeySpamTarget(index);
    } else if (command == "setKeySpamChordMode") {
        keySpamChordMode.store(payload == "1");
        SnapshotActiveProfileSettings();
    } else if (command == "panelHover") {
        g_PanelHoverActive.store(payload == "1");
    } else if (command == "reassignKey") {
        static const char* const kWords[] = {"rec", "play", "auto", "keyspamhotkey", "keyspamtarget"};
        for (int32_t i = 0; i < 5; ++i) {
            if (payload == kWords[i]) currentReassign.store(i + 1);
        }
        WakeSignalProcessor();
    } else if (command == "addProfile") {
        BindAddProfile(payload);
    } else if (command == "deleteProfile") {
        BindDeleteProfile();
    } else if (command == "switchProfile") {
        BindSwitchProfile(payload);
    } else if (command == "clearProfile") {
        BindClearProfile();
    } else if (command == "pickLocation") {
        isPickingLocation.store(true);
    } else if (command == "setTheme") {
        // A key reaches theme.txt and every window's page, so only a well-formed key is taken.
        if (IsValidThemeKey(payload)) {
            g_CurrentTheme.Set(payload);
            SaveThemeToFile(payload);
        }
    } else if (command == "deleteEvent") {
        if (!ParseInt32Prefix(payload, index)) return;
        BindDeleteEvent(FormatInt(index));
        RefreshEventsFile();
    } else if (command == "updateEventTime") {
        BindUpdateEventTime(payload);
        RefreshEventsFile();
    } else if (command == "optimizeMacro") {
        OptimizeMacro();
        RefreshEventsFile();
    } else if (command == "importProfilePath") {
        if (!payload.empty()) RunOnMasterThread([payload] { RelayedImport(payload); });
    } else if (command == "exportProfileTo") {
        if (!HasBwcMacroExtension(payload)) return;
        MacroProfile copy;
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            copy = profiles[static_cast<size_t>(currentProfileIdx)];
        }
        WriteMacroFile(payload, copy);
    }
}

std::string BindGetTrackerStatus() {
    std::string status;
    bool anyPanel = false;
    {
        std::lock_guard<std::mutex> profileLock(profileMutex);
        std::string restore = "[";
        {
            std::lock_guard<std::mutex> childrenLock(g_ChildrenMutex);
            bool removed = false;
            for (auto it = g_ActiveChildProcesses.begin(); it != g_ActiveChildProcesses.end();) {
                if (!OsChildHasExited(it->second)) {
                    ++it;
                    continue;
                }
                // Panel ids in the table were checked when the panel popped out, so they need no escaping.
                if (restore.size() > 1) restore += ",";
                restore += "\"" + it->first + "\"";
                it = g_ActiveChildProcesses.erase(it);
                removed = true;
            }
            if (removed) g_PanelHoverActive.store(false);
            anyPanel = !g_ActiveChildProcesses.empty();
        }
        restore += "]";
        status = BuildTrackerStatusJson(restore);
    }
    const std::string settings = BuildSettingsJson();
    if (settings != g_LastPanelSettings) {
        SavePanelSettingsToFile(settings);
        g_LastPanelSettings = settings;
    }
    SaveTrackerStatusToFile(status);
    RefreshMacroEventsFileForPanels(anyPanel);
    return status;
}

std::string BindPopOutPanel(const std::string& argument) {
    const std::vector<std::string> fields = SplitString(ParseJSString(argument), '|');
    // An id that is not a panel id never reaches a command line or a file.
    if (fields.size() < 2 || !IsValidPanelId(fields[1])) return std::string();
    if (!IpcServerRunning()) {
        return BindMessage("Pop-out panels are unavailable right now - restart Brindlewoxcast.");
    }
    return std::string();
}
