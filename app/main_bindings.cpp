// Registration of the main window's bindings and the bodies of those that belong to the window itself. The
// others forward to the part that owns their work. Arguments are page text: each is unwrapped with
// ParseJSString and checked before it changes anything; results that carry outside text are JSON strings.
#include "app/main_bindings.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>

#include <unistd.h>

#include "app/opened_files.h"
#include "app/permission_bindings.h"
#include "engine/hotkeys.h"
#include "engine/numtext.h"
#include "engine/optimizer.h"
#include "engine/settings_json.h"
#include "engine/settings_updates.h"
#include "engine/state.h"
#include "engine/text_helpers.h"
#include "macros/macro_exchange.h"
#include "macros/macro_import_check.h"
#include "panels/panels.h"
#include "platform/linux/os_platform.h"
#include "platform/linux/os_window.h"
#include "shell/app_globals.h"
#include "shell/app_settings.h"
#include "shell/bind_helpers.h"
#include "shell/page_loading.h"
#include "shell/profile_ops.h"
#include "shell/shared_files.h"
#include "shell/tool_ops.h"
#include "shell/window_bindings.h"
#include "themes/themes.h"
#include "timeline/automation_state.h"
#include "update/update.h"
#include "webview/webview.h"

namespace {

using Handler = std::function<std::string(const std::string&)>;

// A binding that answers when the person has: it gets the call's id and settles it through the window.
using Deferred = void (*)(webview::Webview& window, const std::string& id, const std::string& args);

struct Binding {
    const char* name;
    Handler handler;             // empty for the bindings registered by a helper or in deferred form
    Deferred deferred = nullptr;  // set for the deferred ones
};

Handler Trigger(std::atomic<bool>& flag) {
    return [&flag](const std::string&) {
        RequestAndWake(flag);
        return std::string();
    };
}

Handler Unwrapped(void (*apply)(const std::string&)) {
    return [apply](const std::string& args) {
        apply(ParseJSString(args));
        return std::string();
    };
}

// A setting changed from this page reaches the panel windows at once, not at the page's next poll.
Handler Shared(Handler change) {
    return [change = std::move(change)](const std::string& args) {
        std::string result = change(args);
        SharePanelSettings();
        return result;
    };
}

Handler Forward(std::string (*body)(const std::string&)) {
    return [body](const std::string& args) { return body(args); };
}

// An action that names the profile or event it was shown (NamedActionFor): the page hears the note when it was
// refused.
Handler Named(const char* command) {
    const NamedAction action = NamedActionFor(command);
    return [action](const std::string& args) { return NoteForPage(action(ParseJSString(args))); };
}

Handler NoArgument(std::string (*body)()) {
    return [body](const std::string&) { return body(); };
}

// The first `count` comma fields of the unwrapped argument as ints; false when there are fewer or one fails.
bool IntFields(const std::string& args, size_t count, int* out) {
    const std::vector<std::string> parts = SplitString(ParseJSString(args), ',');
    if (parts.size() < count) return false;
    for (size_t i = 0; i < count; ++i) {
        int32_t value = 0;
        if (!ParseInt32Prefix(parts[i], value)) return false;
        out[i] = value;
    }
    return true;
}

std::string LockDragCursor(const std::string& args) {
    int v[4];
    if (!IntFields(args, 4, v)) return std::string();
    int x = 0, y = 0, w = 0, h = 0;
    if (!g_MasterWindow || !OsGetPageFrame(g_MasterWindow, x, y, w, h)) return std::string();
    // The page's numbers are its own: added to the page's origin in 64 bits (near the int limits they would
    // wrap) and kept on the page, which is all the pointer may be confined to.
    auto onScreen = [](int origin, int size, int value) {
        const int64_t at = static_cast<int64_t>(origin) + value;
        return static_cast<int>(std::clamp<int64_t>(at, origin, static_cast<int64_t>(origin) + std::max(size, 0)));
    };
    OsConfinePointer(onScreen(x, w, v[0]), onScreen(y, h, v[1]), onScreen(x, w, v[2]), onScreen(y, h, v[3]));
    return std::string();
}

std::string ResizeWindow(const std::string& args) {
    int v[2];
    // GTK takes no window smaller than one pixel (it complains and keeps the old size).
    if (!IntFields(args, 2, v) || !g_MasterWindow || v[0] < 1 || v[1] < 1) return std::string();
    OsResizeWindowClamped(g_MasterWindow, v[0], v[1], false);
    return std::string();
}

std::string OpenTimelineEditor() { return OpenTimelineEditorFor(static_cast<int>(::getpid())); }

std::string SetTheme(const std::string& args) { return BindMessage(ApplyThemeKey(ParseJSString(args))); }

// The choosers answer later, from the main loop: each call settles when the person has chosen. The window outlives
// every answer (it is the main window, destroyed only after its loop has ended).
void ImportTheme(webview::Webview& window, const std::string& id, const std::string&) {
    OsChooseFileToOpen("bwctheme", [&window, id](const std::string& path) {
        window.resolve(id, 0, BindMessage(path.empty() ? std::string() : ImportThemeFromPath(path)));
    });
}

// The profile the page showed (its id as the argument; none: the current one) is copied before the chooser
// opens, so a switch or an edit made meanwhile in another window does not change what is written.
void ExportProfile(webview::Webview& window, const std::string& id, const std::string& args) {
    MacroProfile copy;
    std::string note;
    if (!CopyProfileToExport(ParseJSString(args), copy, note)) {
        window.resolve(id, 0, NoteForPage(note));
        return;
    }
    OsChooseSaveFile(copy.name + ".bwcmacro", "bwcmacro", [&window, id, copy](const std::string& path) {
        // The user chose where their recorded work should go; a file that silently is not there would be lost work.
        window.resolve(id, 0,
                       path.empty() ? std::string()
                                    : BindMessage(MacroExportFailureText(path, WriteMacroFile(path, copy))));
    });
}

// The file is read and scanned on the checking thread; the page hears how it went through onMacroImportOutcome.
void ImportProfile(webview::Webview& window, const std::string& id, const std::string&) {
    OsChooseFileToOpen("bwcmacro", [&window, id](const std::string& path) {
        if (path.empty()) {
            window.resolve(id, 0, "{\"outcome\":\"cancelled\"}");
            return;
        }
        const std::string checkId = StartMacroImportCheck(path, true, [](const MacroCheckEnd& end) {
            g_MasterEvalFn("if (window.onMacroImportOutcome) window.onMacroImportOutcome(" +
                           MacroCheckOutcomeText(end) + ");");
        });
        window.resolve(id, 0, "{\"outcome\":\"checking\",\"checkId\":\"" + checkId + "\"}");
    });
}

std::string OpenLink(const std::string& args) {
    const std::string key = ParseJSString(args);
    const bool docs = key == "docs";
    if (!docs && key != "discord") return std::string();
    const char* url = docs ? kDocsUrl : kCommunityUrl;
    std::string cause;
    if (OsOpenUrl(url, &cause)) return std::string();
    // The address goes with the message, so the person can still get there.
    return BindMessage(std::string("Couldn't open ") + (docs ? "the documentation" : "the community chat") + ": " +
                       cause + ". Its address is " + url + " - paste it into your web browser.");
}

std::string GetAppSettings() {
    g_MainPageReady.store(true);
    ShowKeptRefusals();
    // A page loaded after panels were popped out or taken over learns which panels have windows of their own.
    DesktopAnnouncePoppedPanels();
    return BindGetAppSettings();
}

// `window` is used only by the two bindings that talk to the window (bwcMacAlert, bwcMacContinue).
std::vector<Binding> MainWindowBindings(webview::Webview* window) {
    return {
        // 1: window
        {"setSnapAccent", Unwrapped(DesktopSetSnapAccent)},
        {"lockDragCursor", LockDragCursor},
        {"unlockDragCursor", [](const std::string&) { OsUnconfinePointer(); return std::string(); }},
        {"bwcLinuxPaste", nullptr},
        {"resizeWindow", ResizeWindow},
        // 2: auto clicker and key spammer
        {"updateSpammer", Shared(Named("updateSpammer"))},
        {"startSpammer", Trigger(triggerAutoClickStart)},
        {"stopSpammer", Trigger(triggerAutoClickStop)},
        {"updateKeySpam", Shared(Named("updateKeySpam"))},
        {"startKeySpam", Trigger(triggerKeySpamStart)},
        {"stopKeySpam", Trigger(triggerKeySpamStop)},
        {"removeKeySpamTarget", Named("removeKeySpamTarget")},
        {"setKeySpamChordMode", Named("setKeySpamChordMode")},
        {"pickLocation", [](const std::string&) { isPickingLocation.store(true); return std::string(); }},
        // 3: panels
        {"popOutPanel", Forward(BindPopOutPanel)},
        {"prepareTearOff", Unwrapped(DesktopPrepareTearOff)},
        {"disarmTearOff", [](const std::string&) { DesktopDisarmTearOff(); return std::string(); }},
        {"expectTearOff", [](const std::string&) { DesktopExpectTearOff(); return std::string(); }},
        // 4: recorder, player and events
        {"setHoldMode", Shared(Unwrapped(ApplyHoldMode))},
        {"updateTracker", Shared(Unwrapped(ApplyTrackerUpdate))},
        {"startRecording", Named("startRecording")},
        {"stopRecording", Trigger(triggerRecordStop)},
        {"continueRecording", Named("continueRecording")},
        {"undoContinueRecording", Named("undoContinueRecording")},
        {"startPlayback", Named("startPlayback")},
        {"stopPlayback", Trigger(triggerPlayStop)},
        {"optimizeMacro", Named("optimizeMacro")},
        {"openTimelineEditor", NoArgument(OpenTimelineEditor)},
        {"getMacroEvents", NoArgument(BindGetMacroEvents)},
        {"getMacroEventsPage", Forward(BindGetMacroEventsPage)},
        {"deleteEvent", Named("deleteEvent")},
        {"updateEventTime", Named("updateEventTime")},
        // 5: themes
        {"setTheme", SetTheme},
        {"getSharedTheme", [](const std::string&) { return JsonEscapeForBind(g_CurrentTheme.Get()); }},
        {"getCustomThemes", NoArgument(BindGetCustomThemes)},
        {"getSkinPiece", Forward(BindGetSkinPiece)},
        {"getSkinFont", Forward(BindGetSkinFont)},
        {"importTheme", nullptr, ImportTheme},
        {"deleteTheme", Forward(BindDeleteTheme)},
        {"getPendingThemeAlert", NoArgument(BindGetPendingThemeAlert)},
        // 6: macro files
        {"exportProfile", nullptr, ExportProfile},
        {"importProfile", nullptr, ImportProfile},
        {"confirmMacroImport", Forward(BindConfirmMacroImport)},
        {"cancelMacroImport", Forward(BindCancelMacroImport)},
        {"getPendingMacroImport", NoArgument(BindGetPendingMacroImport)},
        {"cancelMacroImportCheck", Forward(BindCancelMacroImportCheck)},
        // 7: application settings and the status poll
        {"getAppSettings", NoArgument(GetAppSettings)},
        {"markWarningSeen", Forward(BindMarkWarningSeen)},
        {"setAppSetting", Forward(BindSetAppSetting)},
        {"setPanelOrder", Forward(BindSetPanelOrder)},
        {"resetHotkeys", NoArgument(BindResetHotkeys)},
        {"openLink", OpenLink},
        {"getTrackerStatus", NoArgument(BindGetTrackerStatus)},
        // 8: profiles, settings, update, keys
        {"clearProfile", Shared(Named("clearProfile"))},
        {"addProfile", Forward(BindAddProfile)},
        {"deleteProfile", Shared(Named("deleteProfile"))},
        {"switchProfile", Shared(Named("switchProfile"))},
        {"getProfiles", NoArgument(BindGetProfiles)},
        {"getSettings", NoArgument(BuildSettingsJson)},
        {"startUpdate", nullptr, BindStartUpdate},
        {"reassignKey", Forward(BindReassignKey)},
        // 9: input permissions and alerts
        {"bwcMacPermissionStatus", NoArgument(BindMacPermissionStatus)},
        {"bwcMacRequestPermission", Forward(BindMacRequestPermission)},
        {"bwcMacAlert", [window](const std::string& args) {
             // The page's alert returns at once; the dialog shows from the main loop.
             window->dispatch([text = ParseJSString(args)] { OsShowAlert(text); });
             return std::string();
         }},
        {"bwcLinuxInstallGnomeHelper", NoArgument(BindLinuxInstallGnomeHelper)},
        {"bwcMacOpenSoftwareUpdate", NoArgument(BindMacOpenSoftwareUpdate)},
        {"bwcMacContinue", [window](const std::string&) { return BindMacContinue(*window); }},
    };
}

}  // namespace

void RegisterMainWindowBindings(webview::Webview& window) {
    for (Binding& b : MainWindowBindings(&window)) {
        const std::string name = b.name;
        if (b.handler) {
            window.bind(name, std::move(b.handler));
        } else if (b.deferred) {
            window.bind_deferred(name, [&window, deferred = b.deferred](const std::string& id, const std::string& args) {
                deferred(window, id, args);
            });
        } else if (name == "bwcLinuxPaste") {
            BindLinuxPaste(window);
        }
    }
}

std::function<std::string(const std::string&)> MainWindowBindingHandler(const std::string& name) {
    if (name == "bwcMacAlert" || name == "bwcMacContinue") return {};
    for (Binding& b : MainWindowBindings(nullptr)) {
        if (name == b.name) return std::move(b.handler);
    }
    return {};
}
