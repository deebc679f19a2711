// Paths of the transfer files, the editor's pid as other processes read it, and the clean-up.
#include "timeline/timeline_files.h"

#include <unistd.h>

#include "engine/file_replace.h"
#include "engine/numtext.h"
#include "platform/linux/os_platform.h"
#include "timeline/transfer_files.h"

// The folder of macroevents.txt, which is the data directory: the hand-shake links no more of the shell than
// the data directory, so the engines' tests can link it.
std::string TimelineDataFilePath(const std::string& name) { return TimelinePathBeside(OsDataDir() + "/", name); }

int OpenTimelineEditorPid() {
    std::string text;
    if (!ReadTimelineFile(TimelineDataFilePath("timeline.pid"), text, kTimelinePidBound)) return 0;
    // strtol's reading truncated to int: a value that does not fit names no process of ours anyway.
    int64_t pid = 0;
    if (!ParseInt64Prefix(text, pid)) return 0;
    const int asInt = static_cast<int>(pid);
    if (asInt != pid) return 0;
    return OsProcessIsThisApp(asInt) ? asInt : 0;
}

namespace {

constexpr const char* kTransferFiles[] = {"timeline-load.txt", "timeline-save.json", "timeline-result.txt",
                                          "timeline-state.txt", "timeline-close.txt"};

}  // namespace

void DeleteTimelineTransferFiles() {
    for (const char* name : kTransferFiles) ::unlink(TimelineDataFilePath(name).c_str());
    for (const char* name : kTransferFiles) {
        const std::string path = TimelineDataFilePath(name);
        ::unlink((path + ".tmp").c_str());
        RemoveLeftoverTemporaries(path);
    }
    RemoveTimelineLostReplies(TimelineDataFilePath("timeline-load.txt"));
}

void RemoveTimelineWriteLeftovers() {
    for (const char* name : {"timeline-load.txt", "timeline-result.txt", "timeline-state.txt", "timeline-close.txt"}) {
        RemoveLeftoverTemporaries(TimelineDataFilePath(name));
    }
    if (OpenTimelineEditorPid() != 0) return;
    RemoveTimelineLostReplies(TimelineDataFilePath("timeline-load.txt"));
    for (const char* name : {"timeline-save.json", "timeline-window.txt", "timeline.pid"}) {
        RemoveLeftoverTemporaries(TimelineDataFilePath(name));
    }
}
