// The command table that the command server feeds, and the themes notice to the panels. The table keeps no state:
// every row calls the same operation as the main window's binding of that name (the shell's profile, tool and
// theme operations), so a panel acts exactly like the main page. The panel host (the panel-process table and the
// status poll) lives in panel_host.cpp; window coordination, tear-off and docking in their own files of this folder.
#include "panels/panels.h"

#include <atomic>
#include <csignal>

#include "engine/hotkeys.h"
#include "engine/numtext.h"
#include "engine/settings_json.h"
#include "engine/settings_updates.h"
#include "engine/state.h"
#include "engine/text_helpers.h"
#include "macros/macro_exchange.h"
#include "macros/macro_import_check.h"
#include "panels/window_coordination.h"
#include "platform/linux/linux_input.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_platform.h"
#include "shell/app_settings.h"
#include "shell/bind_helpers.h"
#include "shell/page_bridge.h"
#include "shell/panel_order.h"
#include "shell/profile_ops.h"
#include "shell/shared_files.h"
#include "shell/status_json.h"
#include "shell/tool_ops.h"
#include "themes/themes.h"
#include "timeline/automation_state.h"
#include "timeline/export_apply.h"

PublishedFunction<void(const std::string&)> g_OnTearOffShown;
PublishedFunction<void(const std::string&, const std::string&)> g_OnPanelGroupIpc;

namespace {

// The relayed import of a panel, started on the GTK thread: once the file is checked the page learns the outcome,
// and the window comes to the front when the import ended with a question or a message for the user.
void RelayedImport(const std::string& path) {
    StartMacroImportCheck(path, true, [](const MacroCheckEnd& end) {
        g_MasterEvalFn("if (window.onRelayedMacroImport) window.onRelayedMacroImport(" + MacroCheckOutcomeText(end) +
                       ");");
        if (!end.cancelled && !end.outcome.imported) BringMasterWindowToFront();
    });
}

// The actions that name the profile or event they were shown (NamedActionFor), as the main page's bindings of the
// same names make them; a refusal's note has no way back over the command socket (a pop-out window asks over its
// peer connection instead, and hears it).
void NamedRow(const std::string& command, const std::string& payload) {
    if (const NamedAction action = NamedActionFor(command)) action(payload);
    // Panels that show the events reread the file after every event edit the row could read, also one that changed
    // nothing (a recording runs, a time that is no time); only a delete whose index does not read writes nothing.
    int32_t index = 0;
    if (command == "updateEventTime" || (command == "deleteEvent" && ParseInt32Prefix(payload, index))) {
        RewriteMacroEventsFile();
    }
}

// "<profile id>,<path>": the profile the panel showed when the person pressed Export, written to the chosen path
// even when another profile became current meanwhile, and refused when it is gone. A bare "<path>" (a panel of an
// older build) writes the current profile.
struct ExportAsk {
    std::string profile;  // "" for the current one
    std::string path;
};

ExportAsk ReadExportAsk(const std::string& payload) {
    const size_t comma = payload.find(',');
    uint64_t id = 0;
    if (comma != std::string::npos && ReadProfileId(payload.substr(0, comma), id)) {
        return {payload.substr(0, comma), payload.substr(comma + 1)};
    }
    return {std::string(), payload};
}

// The note for the person, "" when the file was written.
std::string ExportProfileNote(const ExportAsk& ask) {
    if (!HasBwcMacroExtension(ask.path)) return "Nothing was exported: a macro file's name ends in .bwcmacro.";
    MacroProfile copy;
    std::string message;
    if (CopyProfileToExport(ask.profile, copy, message)) {
        message = MacroExportFailureText(ask.path, WriteMacroFile(ask.path, copy));
    }
    return message;
}

// The command socket's form, from a panel of an older build: it has already returned, so the person hears of a
// failure in a dialog of the main window. A path without the extension is no export and is dropped, as always.
void ExportProfileRow(const std::string& payload) {
    const ExportAsk ask = ReadExportAsk(payload);
    if (!HasBwcMacroExtension(ask.path)) return;
    const std::string message = ExportProfileNote(ask);
    if (!message.empty()) g_MasterEvalFn("alert(" + JsonEscapeForBind(message) + ");");
}

// The rows whose work touches windows: posted in arrival order, the hook looked at again when the work runs.
void PostTearOffShown(const std::string& payload) {
    if (!g_OnTearOffShown) return;
    RunOnMasterThread([payload] { g_OnTearOffShown(payload); });
}

void PostPanelGroup(const std::string& command, const std::string& payload) {
    if (!g_OnPanelGroupIpc) return;
    RunOnMasterThread([command, payload] { g_OnPanelGroupIpc(command, payload); });
}

struct Row {
    const char* command;
    void (*run)(const std::string& command, const std::string& payload);
};

template <std::atomic<bool>& Flag>
void Request(const std::string&, const std::string&) {
    RequestAndWake(Flag);
}

template <void (*Apply)(const std::string&)>
void Payload(const std::string&, const std::string& payload) {
    Apply(payload);
}

template <std::string (*Bind)(const std::string&)>
void BindPayload(const std::string&, const std::string& payload) {
    Bind(payload);
}

// "<pid>,<1|0>": a window of a panel or the timeline editor gained or lost the keyboard focus (windowFocus), or
// the pointer came over or left one (windowPointer); the tools hold back keys and clicks meant for it.
template <void (*NoteIt)(int32_t, bool)>
void NoteWindowFromPeer(const std::string& payload) {
    const std::vector<std::string> parts = SplitString(payload, ',');
    int32_t pid = 0;
    if (parts.size() != 2 || !ParseInt32Whole(parts[0], pid) || (parts[1] != "0" && parts[1] != "1")) return;
    NoteIt(pid, parts[1] == "1");
}

// The table, checked in this order; the first exact match runs.
const Row kRows[] = {
    {"updateSpammer", NamedRow},
    {"updateKeySpam", NamedRow},
    {"startSpammer", Request<triggerAutoClickStart>},
    {"stopSpammer", Request<triggerAutoClickStop>},
    {"startKeySpam", Request<triggerKeySpamStart>},
    {"stopKeySpam", Request<triggerKeySpamStop>},
    {"removeKeySpamTarget", NamedRow},
    {"setKeySpamChordMode", NamedRow},
    {"panelHover", [](const std::string&, const std::string& p) { g_PanelHoverActive.store(p == "1"); }},
    {"reassignKey", Payload<ReassignKeyFromPanel>},
    {"addProfile", BindPayload<BindAddProfile>},
    {"deleteProfile", NamedRow},
    {"switchProfile", NamedRow},
    {"clearProfile", NamedRow},
    {"pickLocation", [](const std::string&, const std::string&) { isPickingLocation.store(true); }},
    {"updateTracker", Payload<ApplyTrackerUpdate>},
    {"setHoldMode", Payload<ApplyHoldMode>},
    {"startRecording", NamedRow},
    {"stopRecording", Request<triggerRecordStop>},
    {"continueRecording", NamedRow},
    {"undoContinueRecording", NamedRow},
    {"startPlayback", NamedRow},
    {"stopPlayback", Request<triggerPlayStop>},
    // A key reaches theme.txt and every window's page, so only a well-formed key is taken.
    {"setTheme", BindPayload<ApplyThemeKeyFromPanel>},
    {"tearOffShown", [](const std::string&, const std::string& p) { PostTearOffShown(p); }},
    {"panelMoved", PostPanelGroup},
    {"tearOffMoved", PostPanelGroup},
    {"returnPanel", PostPanelGroup},
    {"deleteEvent", NamedRow},
    {"updateEventTime", NamedRow},
    {"optimizeMacro", NamedRow},
    {"timelineExport", Payload<HandleTimelineExport>},
    {"applyTimelineEdit", Payload<HandleTimelineApply>},
    {"importProfilePath",
     [](const std::string&, const std::string& p) {
         if (!p.empty()) RunOnMasterThread([p] { RelayedImport(p); });
     }},
    {"exportProfileTo", Payload<ExportProfileRow>},
    {"windowFocus", Payload<NoteWindowFromPeer<OsNoteWindowFocus>>},
    {"windowPointer", Payload<NoteWindowFromPeer<OsNoteWindowPointer>>},
};

}  // namespace

std::string AnswerExportRequest(const std::string& payload) {
    if (!CoordIsMaster()) return "";
    const std::string note = ExportProfileNote(ReadExportAsk(payload));
    if (note.empty()) return "1";
    // An answer holds 511 bytes; a note that names a long file name is shown where it fits whole.
    if (note.size() + 1 <= kIpcMaxMessage) return "0" + note;
    g_MasterEvalFn("alert(" + JsonEscapeForBind(note) + ");");
    return "0The file could not be written; the main window says why.";
}

void NotifyChildWindowsThemesChanged() {
    std::lock_guard<std::mutex> lock(g_ChildrenMutex);
    for (const auto& [id, pid] : g_ActiveChildProcesses) OsSignalChild(pid, SIGUSR1);
}


void ServeIpcCommand(const std::string& command, const std::string& payload) {
    if (command == "timelineAck") {
        OsHandleTimelineAck(payload);
    } else if (command == "timelineClose") {
        OsHandleTimelineCloseAnswer(payload);
    } else if (command == "spawnTearOff") {
        RunOnMasterThread([payload] { DesktopSpawnTearOff(payload); });
    } else {
        HandleIpcCommand(command, payload);
    }
}

void HandleIpcCommand(const std::string& command, const std::string& payload) {
    for (const Row& row : kRows) {
        if (command == row.command) {
            row.run(command, payload);
            AnnounceStatusChange();
            return;
        }
    }
}
