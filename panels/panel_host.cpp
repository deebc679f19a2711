// The main window as host of the pop-out panel processes: popOutPanel starts one, the table names which process
// shows which panel, and the page's status poll notices ended processes, collects them and tells the page which
// panels to show again. The end of each named process is watched from the GTK loop, which only prompts that poll:
// a process is collected in one place. Both bindings run on the GTK thread; the locks exist because the themes
// watch and the shutdown signal the panels from other threads. Lock order: profileMutex, g_TearOffLock,
// g_ChildrenMutex.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/numtext.h"
#include "engine/os_calls.h"
#include "engine/state.h"
#include "engine/text_helpers.h"
#include "panels/panels.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_platform.h"
#include "shell/app_settings.h"
#include "shell/bind_helpers.h"
#include "shell/panel_order.h"
#include "shell/shared_files.h"
#include "shell/status_json.h"
#include "themes/themes.h"

std::map<std::string, int> g_ActiveChildProcesses;
std::mutex g_ChildrenMutex;

std::mutex g_TearOffLock;
int32_t g_ArmedPid = 0;
std::string g_ArmedPanelId;
std::vector<int32_t> g_Unadopted;
int32_t g_SparePid = 0;
std::vector<std::string> g_ReturnedPanels;

namespace {

// Pid -> watch of each process the table named at the last DesktopWatchPanelEnds. GTK thread only.
std::map<int, unsigned> g_EndWatches;

void AppendRestored(std::string& restore, const std::string& panelId) {
    if (restore.size() > 1) restore += ",";
    // Panel ids are checked before they enter the table or the returned list, so escaping changes nothing; it
    // keeps the status document whole should one ever slip through.
    restore += JsonEscapeForBind(panelId);
}

}  // namespace

void DesktopWatchPanelEnds() {
    std::set<int> named;
    {
        std::lock_guard<std::mutex> lock(g_ChildrenMutex);
        for (const auto& [id, pid] : g_ActiveChildProcesses) named.insert(pid);
    }
    for (auto it = g_EndWatches.begin(); it != g_EndWatches.end();) {
        if (named.count(it->first)) {
            ++it;
            continue;
        }
        OsUnwatchProcessEnd(it->second);
        it = g_EndWatches.erase(it);
    }
    bool gone = false;
    for (int pid : named) {
        if (g_EndWatches.count(pid)) continue;
        const unsigned watch = OsWatchProcessEnd(pid, [pid] {
            g_EndWatches.erase(pid);
            AnnounceStatusChange();
        });
        if (watch != 0) {
            g_EndWatches.emplace(pid, watch);
        } else {
            gone = true;  // no handle: the process is no more
        }
    }
    if (gone) AnnounceStatusChange();
}

std::vector<std::string> DesktopTakeReturnedPanels() {
    std::lock_guard<std::mutex> lock(g_TearOffLock);
    std::vector<std::string> taken;
    taken.swap(g_ReturnedPanels);
    return taken;
}

void DesktopReapUnadoptedChildren() {
    std::lock_guard<std::mutex> lock(g_TearOffLock);
    std::erase_if(g_Unadopted, [](int32_t pid) { return OsChildHasExited(pid); });
}

std::string BindGetTrackerStatus() {
    RetryFailedAppSettingsSave();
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
                AppendRestored(restore, it->first);
                it = g_ActiveChildProcesses.erase(it);
                removed = true;
            }
            // A panel that ended while the pointer was over the main window leaves no hover mark.
            if (removed) g_PanelHoverActive.store(false);
            anyPanel = !g_ActiveChildProcesses.empty();
        }
        for (const std::string& id : DesktopTakeReturnedPanels()) AppendRestored(restore, id);
        DesktopReapUnadoptedChildren();
        restore += "]";
        status = BuildTrackerStatusJson(restore);
    }
    DesktopWatchPanelEnds();
    SharePanelSettings();
    SaveTrackerStatusToFile(status);
    RefreshMacroEventsFileForPanels(anyPanel);
    DesktopKeepSpareReady();
    return status;
}

std::string BindPopOutPanel(const std::string& argument) {
    if (!OsIpcAvailable()) {
        return BindMessage("Pop-out panels are unavailable right now - restart Brindlewoxcast.");
    }
    const std::vector<std::string> fields = SplitString(ParseJSString(argument), '|');
    // The id reaches a command line, the status document and the panel's page: only a panel id is taken. Without
    // one no table entry would name the process, and nothing would ever collect it.
    if (fields.size() < 2 || !IsValidPanelId(fields[1])) return std::string();
    // Always the pointer and the theme in their own fields: with fewer fields from the page the theme key
    // would land where the panel reads x, and the panel would silently show the built-in theme.
    int x = 0, y = 0;
    OsCursorPosition(x, y);
    const std::string panelArgument = fields[0] + "|" + fields[1] + "|" + FormatInt(x) + "|" + FormatInt(y) + "|" +
                                      g_CurrentTheme.Get();
    SharePanelSettings(true);  // the new panel reads its settings at start
    const int pid = OsSpawnChild(panelArgument);
    if (pid <= 0) return std::string();
    {
        std::lock_guard<std::mutex> tearOffLock(g_TearOffLock);
        std::lock_guard<std::mutex> childrenLock(g_ChildrenMutex);
        auto [it, inserted] = g_ActiveChildProcesses.try_emplace(fields[1], pid);
        if (!inserted) {
            const int previous = std::exchange(it->second, pid);
            // The earlier process would otherwise be named nowhere: parked, so a poll collects it when it ends.
            bool named = previous == pid;
            for (const auto& [id, other] : g_ActiveChildProcesses) named = named || other == previous;
            if (!named) g_Unadopted.push_back(previous);
        }
    }
    DesktopWatchPanelEnds();
    return std::string();
}
