// Export snapshots the current profile and writes it for the editor; apply takes the editor's save document
// only when nothing changed under the editor since that snapshot, replaces the events and writes the outcome.
// Lock order: g_TimelineMutex, then profileMutex; neither is held while a document is built or a file written,
// except that a refused apply writes its result under the locks it holds (the refusal is decided there).
#include "timeline/export_apply.h"

#include <unistd.h>

#include "engine/numtext.h"
#include "shell/bind_helpers.h"
#include "shell/page_bridge.h"
#include "shell/shared_files.h"
#include "timeline/export_doc.h"
#include "timeline/save_doc.h"
#include "timeline/timeline_files.h"
#include "timeline/transfer_files.h"

std::mutex g_TimelineMutex;
TimelineExportState g_TimelineExport;

namespace {

void WriteResult(const std::string& nonce, bool ok, const std::string& message) {
    WriteTimelineFileAtomic(TimelineDataFilePath("timeline-result.txt"),
                            nonce + "\n" + (ok ? "ok" : "error") + "\n" + message);
}

}  // namespace

void HandleTimelineExport(const std::string& nonce) {
    if (!IsTimelineNonce(nonce)) return;
    // The copies made under the locks go into memory sized and written beforehand (PrepareEventsCopy): the
    // profile's list and the new baseline, which leaves the previous one here to be freed after the locks.
    size_t expected = 0;
    {
        std::lock_guard<std::mutex> lock(profileMutex);
        if (currentProfileIdx >= 0 && static_cast<size_t>(currentProfileIdx) < profiles.size()) {
            expected = profiles[static_cast<size_t>(currentProfileIdx)].events.size();
        }
    }
    std::vector<UnifiedEvent> events, baseline;
    PrepareEventsCopy(events, expected);
    PrepareEventsCopy(baseline, expected);
    std::string name;
    int idx = -1;
    {
        std::lock_guard<std::mutex> timelineLock(g_TimelineMutex);
        {
            std::lock_guard<std::mutex> lock(profileMutex);
            idx = currentProfileIdx;
            if (idx < 0 || static_cast<size_t>(idx) >= profiles.size()) return;
            const MacroProfile& profile = profiles[static_cast<size_t>(idx)];
            events.assign(profile.events.begin(), profile.events.end());
            name = profile.name;
        }
        baseline.assign(events.begin(), events.end());
        g_TimelineExport.nonce = nonce;
        g_TimelineExport.profileIdx = idx;
        g_TimelineExport.profileName = name;
        g_TimelineExport.events.swap(baseline);
    }
    std::string text = nonce + "\n";
    AppendTimelineExportDoc(text, name, idx, events, GetKeyName);
    const std::string loadPath = TimelineDataFilePath("timeline-load.txt");
    if (const FileWriteResult written = WriteTimelineFileAtomic(loadPath, text); !written) {
        LeaveTimelineLostReply(loadPath, nonce, written.error);
    }
}

void HandleTimelineApply(const std::string& nonce) {
    if (!IsTimelineNonce(nonce)) return;
    const std::string savePath = TimelineDataFilePath("timeline-save.json");
    std::string text;
    const bool read = ReadTimelineFile(savePath, text, kTimelineMaxDocBytes);
    ::unlink(savePath.c_str());
    if (!read) return WriteResult(nonce, false, "Couldn't read the edited macro.");
    TimelineSaveDoc doc;
    if (std::string problem = ParseTimelineSaveDoc(text, doc); !problem.empty()) {
        return WriteResult(nonce, false, "Not saved: " + problem);
    }
    text = std::string();
    if (doc.nonce != nonce) return WriteResult(nonce, false, "Not saved: the save request was out of date. Try again.");

    const size_t count = doc.events.size();
    std::string profileName;
    // The copy for the profile is made before the locks; under them the lists only change hands, and the old
    // ones are freed after the locks are released.
    std::vector<UnifiedEvent> incoming = doc.events;
    std::vector<UnifiedEvent> oldBaseline;
    {
        std::lock_guard<std::mutex> timelineLock(g_TimelineMutex);
        if (doc.loadNonce != g_TimelineExport.nonce) {
            return WriteResult(nonce, false,
                               "Not saved: this editor's copy is out of date. Revert to reload the macro.");
        }
        std::lock_guard<std::mutex> lock(profileMutex);
        if (isRecording.load() || isPlaying.load()) {
            return WriteResult(nonce, false,
                               std::string("Not saved: Brindlewoxcast is ") +
                                   (isRecording.load() ? "recording" : "playing") +
                                   ". Stop it first, then save again.");
        }
        const int idx = g_TimelineExport.profileIdx;
        if (idx < 0 || static_cast<size_t>(idx) >= profiles.size() ||
            profiles[static_cast<size_t>(idx)].name != g_TimelineExport.profileName) {
            return WriteResult(nonce, false, "Not saved: the profile this macro came from was renamed or deleted.");
        }
        MacroProfile& profile = profiles[static_cast<size_t>(idx)];
        if (!SameTimelineEvents(profile.events, g_TimelineExport.events)) {
            return WriteResult(nonce, false,
                               "Not saved: the macro was changed outside the editor since it was loaded (recorded, "
                               "imported or edited). Revert loads the current version.");
        }
        profile.events.swap(incoming);
        oldBaseline.swap(g_TimelineExport.events);
        g_TimelineExport.events.swap(doc.events);
        profileName = profile.name;
    }
    QueueMacroEventsFileWrite();
    g_MasterEvalFn(kPageEventsChangedScript);
    WriteResult(nonce, true, "Saved " + FormatUInt(count) + " events to \"" + profileName + "\".");
}
