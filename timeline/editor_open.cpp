// Opening the editor from a window: raise the running one, or start one and hand it to whoever reaps it.
#include <mutex>
#include <vector>

#include "platform/linux/os_platform.h"
#include "shell/bind_helpers.h"
#include "timeline/automation_state.h"

std::string OpenTimelineEditorFor(int mainPid, void (*reap)(int)) {
    if (const int pid = OpenTimelineEditorPid(); pid > 0) {
        OsActivateProcess(pid);
        return std::string();
    }
    const int pid = OsSpawnTimelineEditor(mainPid);
    if (pid <= 0) return JsonEscapeForBind("Couldn't open the Timeline Editor.");
    reap(pid);
    return std::string();
}

// GTK thread (the binding that opened the editor): its end is watched from the GTK loop, which wakes the watcher
// thread to collect it; without a handle the process has ended already, and the wake collects it at once.
void RememberSpawnedEditor(int pid) {
    {
        std::lock_guard<std::mutex> lock(g_SpawnedEditorsMutex);
        g_SpawnedEditors.push_back(pid);
    }
    OsWatchProcessEnd(pid, WakeTimelineWatcher);
    WakeTimelineWatcher();
}
