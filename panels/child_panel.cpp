// The --child role: reads the panel argument, builds the panel window, registers its bindings and runs its loop.
// The process holds no tool state of its own; a panel whose main process has gone stays open and says so at once,
// its actions are refused with a note and its readings show the last contents of the shared files (the tools
// shown stopped), until the next main process takes it over (adoption.cpp).
#include "panels/child_panel.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include "engine/numtext.h"
#include "engine/text_helpers.h"
#include "panels/child_panel_page.h"
#include "panels/panel_argument.h"
#include "panels/panels.h"
#include "panels/window_coordination.h"
#include "platform/linux/os_ipc.h"
#include "platform/linux/os_platform.h"
#include "platform/linux/os_window.h"
#include "shell/app_settings.h"
#include "shell/bind_helpers.h"
#include "shell/page_bridge.h"
#include "shell/page_loading.h"
#include "shell/panel_order.h"
#include "shell/profile_ops.h"
#include "shell/shared_files.h"
#include "shell/window_bindings.h"
#include "themes/themes.h"
#include "timeline/automation_state.h"
#include "webview/json.h"
#include "webview/webview.h"

namespace {

constexpr int kPanelWidth = 450;
constexpr int kPanelHeight = 400;
constexpr const char* kBuiltInTheme = "brindlewoxcast";

using Handler = std::function<std::string(const std::string&)>;

// A binding that answers when the person has: it gets the call's id and settles it through the window.
using Deferred = void (*)(webview::Webview& window, const std::string& id, const std::string& args);

struct Binding {
    const char* name;
    Handler handler;
    Deferred deferred = nullptr;  // set instead of the handler for the deferred ones
};

// The main process owns every tool: the page's action goes there under the binding's own name. One that did not
// reach it says so: a Stop that silently does nothing reads as a stopped tool.
std::string SendToMain(const char* command, const std::string& payload) {
    if (SendIPCMessage(command, payload)) return std::string();
    return NoteForPage(PanelMainUnreachableNote(DesktopPanelMainPid()));
}

Handler Forward(const char* command) {
    return [command](const std::string& args) { return SendToMain(command, ParseJSString(args)); };
}

Handler ForwardEmpty(const char* command) {
    return [command](const std::string&) { return SendToMain(command, std::string()); };
}

// An action that names the profile or event it was shown goes to the main process over this window's peer
// connection, which answers: the page hears when it was refused, or could not be made at all.
Handler Named(const char* command) {
    return [command](const std::string& args) { return PanelNamedAction(command, args); };
}

Handler Reading(std::string (*read)()) {
    return [read](const std::string&) { return read(); };
}

Handler Raw(std::string (*body)(const std::string&)) {
    return [body](const std::string& args) { return body(args); };
}

// Whether "<command>|<payload>" fits one message of the command socket.
bool FitsOneMessage(const std::string& command, const std::string& payload) {
    return command.size() + 1 + payload.size() <= kIpcMaxMessage;
}

std::string ImportOutcomeError(const std::string& message) {
    return "{\"outcome\":\"error\",\"message\":" + JsonEscapeForBind(message) + "}";
}

// The choosers answer later, from the main loop: each call settles when the person has chosen. The window outlives
// every answer (it is destroyed only after its loop has ended).
//
// The chosen file is imported by the main process, which shows the outcome in its own window. A relay that
// cannot reach it says so: answering "relayed" would leave the user waiting for an import that never comes.
void ImportProfile(webview::Webview& window, const std::string& id, const std::string&) {
    OsChooseFileToOpen("bwcmacro", [&window, id](const std::string& path) {
        std::string outcome = "{\"outcome\":\"relayed\"}";
        if (path.empty()) {
            outcome = "{\"outcome\":\"cancelled\"}";
        } else if (!FitsOneMessage("importProfilePath", path)) {
            outcome = ImportOutcomeError("That file's path is too long to hand to the main window. Import it from "
                                         "the main window instead.");
        } else if (!SendIPCMessage("importProfilePath", path)) {
            outcome = ImportOutcomeError("The main window could not be reached, so the macro was not imported. Check "
                                         "that Brindlewoxcast is still running and try again.");
        }
        window.resolve(id, 0, outcome);
    });
}

// The export names the profile the page showed (its id as the argument; without one, the current profile of the
// shared status at the press), so the main process writes that profile even when another one became current
// while the chooser was open, and refuses when it is gone. It is asked over this window's peer connection and
// answers once the file is written or refused, so the person hears either here, in the window that asked.
void ExportProfile(webview::Webview& window, const std::string& id, const std::string& args) {
    const std::string status = ProfilesJsonFromStatus(LoadTrackerStatusFromFile());
    const std::vector<std::string> current = webview::json_parse_fields(status, {"currentId", "currentName"});
    uint64_t shown = 0;
    std::string profile = ParseJSString(args);
    if (!ReadProfileId(profile, shown)) profile = ReadProfileId(current[0], shown) ? current[0] : std::string();
    const std::string name = profile == current[0] && !current[1].empty() ? current[1] : std::string("profile");
    OsChooseSaveFile(name + ".bwcmacro", "bwcmacro", [&window, id, profile](std::string path) {
        if (path.empty()) return window.resolve(id, 0, std::string());
        if (!HasBwcMacroExtension(path)) path += ".bwcmacro";
        const std::string payload = profile.empty() ? path : profile + "," + path;
        // The user chose where their recorded work should go; a file that silently is not there would be lost work.
        std::string message;
        std::string reply;
        const int32_t main = DesktopPanelMainPid();
        // NOTE: the window waits for the write as the main page's own export does; a macro of a million events
        // takes seconds to write on a slow disk.
        constexpr int kExportAnswerMs = 60000;
        if (!FitsOneMessage("exportProfileTo", payload)) {
            message = "That file's path is too long to hand to the main window. Export the profile from the main "
                      "window instead.";
        } else if (PeerRequest(main, "exportProfileTo|" + payload, &reply, kExportAnswerMs) && !reply.empty() &&
                   (reply[0] == '1' || reply[0] == '0')) {
            message = reply.substr(1);
        } else if (OsProcessIsThisApp(main)) {
            message = "The main window did not answer, so the macro file may not have been written. Check the file, "
                      "or export the profile from the main window.";
        } else {
            message = "The main window could not be reached, so the macro file was not written. Check that "
                      "Brindlewoxcast is still running and try again.";
        }
        window.resolve(id, 0, BindMessage(message));
    });
}

void ImportTheme(webview::Webview& window, const std::string& id, const std::string&) {
    OsChooseFileToOpen("bwctheme", [&window, id](const std::string& path) {
        std::string key;
        const std::string message = path.empty() ? std::string() : InstallThemeFile(path, key);
        // The theme installed becomes the one in use, which the main window saves: asked of it, so that a save
        // that fails (a full disk) is told here, where the person imported it.
        if (!path.empty() && message.empty() && !key.empty()) {
            return window.resolve(id, 0, PanelNamedAction("setTheme", key));
        }
        window.resolve(id, 0, BindMessage(message));
    });
}

std::string DeleteTheme(const std::string& args) {
    const bool wasMainTheme = LoadThemeFromFile() == ParseJSString(args);
    BindDeleteTheme(args);
    if (wasMainTheme) SendIPCMessage("setTheme", kBuiltInTheme);
    return std::string();
}

std::string AddProfile(const std::string& args) {
    const std::string name = ParseJSString(args);
    if (!name.empty() && name.size() <= 400) SendIPCMessage("addProfile", name);
    return std::string();
}

std::string ResizeWindow(void* window, const std::string& args) {
    const std::vector<std::string> parts = SplitString(ParseJSString(args), ',');
    if (parts.size() >= 2) {
        const bool keepTop = DesktopSnappedUnderPartner();
        int32_t width = 0, height = 0;
        // GTK takes no window smaller than one pixel: such a size is skipped like one that cannot be read.
        if (ParseInt32Prefix(parts[1], height) && ParseInt32Prefix(parts[0], width) && width >= 1 && height >= 1) {
            OsResizeWindowClamped(window, width, height, keepTop);
        }
    }
    DesktopWindowsCheckSnap();
    return std::string();
}

// The plain drag, when the snapping drag does not take it: dropped over the main window's saved rectangle the
// panel goes back there (this process ends, the main page shows the panel at its next poll). The call answers at
// once; the drag runs from the main loop.
std::string BeginWindowDrag(webview::Webview& window, const std::string& args) {
    const std::string press = ParseJSString(args);
    if (DesktopBeginPanelDrag(press)) return std::string();
    int pageX = 0, pageY = 0, pageW = 0, pageH = 0;
    snap::Point at{INT_MIN, INT_MIN};
    if (OsGetPageFrame(window.window(), pageX, pageY, pageW, pageH)) {
        DesktopPressOnScreen(press, {pageX, pageY, pageX + pageW, pageY + pageH}, at);
    }
    LoadAppSettings();
    const bool valid = g_HasSavedWindowPos;
    const int64_t left = g_SavedWindowX, top = g_SavedWindowY;
    const int64_t right = left + g_SavedWindowWidth, bottom = top + g_SavedWindowHeight;
    auto overMain = [=](int px, int py) { return valid && left <= px && px < right && top <= py && py < bottom; };
    // The window outlives the drag: it is destroyed only after its loop has ended.
    OsStartChildWindowDrag(
        window.window(), at.x, at.y, [overMain](int px, int py) { return overMain(px, py); },
        [](bool over) { SendIPCMessage("panelHover", over ? "1" : "0"); },
        [&window](bool endedOver) {
            if (endedOver) window.terminate();
        });
    return std::string();
}

// Only for this program: a panel whose main process died and that no main process took over belongs to some
// other process, and an editor started for that one would send its commands nowhere. The panel has no thread
// that polls its children, so its GTK loop collects the editor when it ends.
std::string OpenTimelineEditor() {
    const int main = DesktopPanelMainPid();
    if (OpenTimelineEditorPid() <= 0 && !OsProcessIsThisApp(main)) {
        return BindMessage("Couldn't open the Timeline Editor.");
    }
    return OpenTimelineEditorFor(main, OsReapWhenEnded);
}

std::vector<Binding> ChildPanelBindings(webview::Webview& window) {
    webview::Webview* w = &window;
    return {
        {"updateSpammer", Named("updateSpammer")},
        {"startSpammer", ForwardEmpty("startSpammer")},
        {"stopSpammer", ForwardEmpty("stopSpammer")},
        {"updateKeySpam", Named("updateKeySpam")},
        {"startKeySpam", ForwardEmpty("startKeySpam")},
        {"stopKeySpam", ForwardEmpty("stopKeySpam")},
        {"removeKeySpamTarget", Named("removeKeySpamTarget")},
        {"setKeySpamChordMode", Named("setKeySpamChordMode")},
        {"setHoldMode", Forward("setHoldMode")},
        {"updateTracker", Forward("updateTracker")},
        // Asked, not sent: a theme the main window could not save is told here, where it was chosen.
        {"setTheme", Named("setTheme")},
        // Like the main window's: the key is outside text, so it goes to the page as a JSON string.
        {"getSharedTheme", [](const std::string&) { return JsonEscapeForBind(LoadThemeFromFile()); }},
        {"getCustomThemes", Reading(BindGetCustomThemes)},
        {"getSkinPiece", Raw(BindGetSkinPiece)},
        {"getSkinFont", Raw(BindGetSkinFont)},
        {"startRecording", Named("startRecording")},
        {"stopRecording", ForwardEmpty("stopRecording")},
        {"continueRecording", Named("continueRecording")},
        {"undoContinueRecording", Named("undoContinueRecording")},
        {"startPlayback", Named("startPlayback")},
        {"stopPlayback", ForwardEmpty("stopPlayback")},
        {"getTrackerStatus", Reading(LoadTrackerStatusFromFile)},
        {"getSettings", Reading(LoadPanelSettingsFromFile)},
        {"getMacroEvents", Reading(LoadMacroEventsFromFile)},
        // The rows in view come from the main process, page by page, like the main page's; an edit names the event
        // it was made on and says when that event was no longer there.
        {"getMacroEventsPage", PanelEventRows},
        {"deleteEvent", Named("deleteEvent")},
        {"updateEventTime", Named("updateEventTime")},
        {"optimizeMacro", Named("optimizeMacro")},
        {"reassignKey", Forward("reassignKey")},
        {"pickLocation", ForwardEmpty("pickLocation")},
        {"getProfiles", [](const std::string&) { return ProfilesJsonFromStatus(LoadTrackerStatusFromFile()); }},
        {"addProfile", AddProfile},
        {"deleteProfile", Named("deleteProfile")},
        {"switchProfile", Named("switchProfile")},
        {"clearProfile", Named("clearProfile")},
        {"importProfile", nullptr, ImportProfile},
        {"exportProfile", nullptr, ExportProfile},
        {"importTheme", nullptr, ImportTheme},
        {"deleteTheme", DeleteTheme},
        {"bwcMacAlert",
         [w](const std::string& args) {
             // The page's alert returns at once; the dialog runs later from the main loop.
             w->dispatch([text = ParseJSString(args)] { OsShowAlert(text); });
             return std::string();
         }},
        {"resizeWindow", [w](const std::string& args) { return ResizeWindow(w->window(), args); }},
        {"setSnapAccent",
         [](const std::string& args) {
             DesktopSetSnapAccent(ParseJSString(args));
             return std::string();
         }},
        {"beginWindowDrag", [w](const std::string& args) { return BeginWindowDrag(*w, args); }},
        {"closeThisWindow",
         [w](const std::string&) {
             DesktopLeaveSnapGroup();
             w->terminate();
             return std::string();
         }},
        {"returnPanelToMain", [](const std::string& args) { return DesktopReturnPanel(ParseJSString(args)); }},
        {"openTimelineEditor", Reading(OpenTimelineEditor)},
        {"mainWindowGone", [](const std::string&) { return NoteForPage(DesktopPanelMainGoneNote()); }},
    };
}

}  // namespace

void RegisterChildPanelBindings(webview::Webview& window) {
    for (Binding& b : ChildPanelBindings(window)) {
        if (b.deferred) {
            window.bind_deferred(b.name, [&window, body = b.deferred](const std::string& id, const std::string& args) {
                body(window, id, args);
            });
        } else {
            window.bind(b.name, std::move(b.handler));
        }
    }
}

namespace {

PanelLook LookFromAppSettings() {
    PanelLook look;
    look.disableAnimations = g_DisableAnimations;
    look.siteDesign = g_SiteDesign;
    look.snapAnimation = g_SnapAnimation;
    return look;
}

// A spare's hand-over. The spare takes the panel argument of a tear-off once. A spare whose waiting page is still
// loading takes it all the same and applies it once the page has loaded, and says so: the press waits for it,
// since it is ahead of any process the press could start now.
class SpareTaker {
public:
    explicit SpareTaker(webview::Webview& window) : window_(window) {}

    // Peer server thread: true when taken; the hand-over itself is posted to the GTK thread, which may still be
    // making the window.
    bool Take(const std::string& argument) {
        PanelArgument handed = ReadPanelArgument(argument);
        if (handed.spare || !handed.Hidden() || !IsValidPanelId(handed.panelId)) return false;
        if (taken_.exchange(true)) return false;
        window_.dispatch([this, handed = std::move(handed)]() mutable { Begin(std::move(handed)); });
        return true;
    }

private:
    // GTK thread, as the rest.
    void Begin(PanelArgument handed) {
        if (!window_.uri().empty() && !window_.loading()) {
            Apply(handed);
            return;
        }
        waiting_ = std::move(handed);
        window_.on_loaded([this] { PageLoaded(); });
    }

    void PageLoaded() {
        if (!waiting_) return;
        const PanelArgument handed = std::move(*waiting_);
        waiting_.reset();
        window_.on_loaded(nullptr);
        Apply(handed);
    }

    // Everything the page was started with is read again: the spare may have waited for minutes.
    void Apply(const PanelArgument& handed) {
        // Published first: a window that may outlive its main process shows a panel to whoever asks after it.
        g_ChildPanels.assign(1, handed.panelId);
        PublishChildPanels();
        // From now on a panel like any other, which outlives a main process that ends without ending it.
        OsEndWithParent(false);
        window_.set_title("Brindlewoxcast - " + handed.title);
        LoadAppSettings();
        if (g_AlwaysOnTop) OsSetAlwaysOnTop(window_.window(), true);
        ScanCustomThemes();
        if (handed.Placed()) OsMoveWindowFrame(window_.window(), handed.left, handed.top);
        window_.eval(ChildPanelHandOverScript(handed.theme, handed.panelId, LookFromAppSettings()));
        DesktopFollowPanelMain();
        // Drawn during the hold, so the window shows its panel the moment it appears.
        OsDrawWhileHidden(window_.window());
        DesktopArmTearOff(handed.arming, handed.sourcePid);
    }

    webview::Webview& window_;
    std::atomic<bool> taken_{false};
    std::optional<PanelArgument> waiting_;  // taken while the page was loading
};

}  // namespace

std::string BuildChildPanelPage(const std::string& resourceDir, const std::string& theme, const std::string& panelId) {
    const std::string uiFolder = resourceDir + "/ui";
    const std::string page = ReadFile(uiFolder + "/index.html");
    if (page.empty()) return kChildPanelErrorPage;
    return InlineVendorScripts(ChildPanelPage(page, theme, panelId, LookFromAppSettings()), uiFolder);
}

int RunChildMode(const std::string& arg) {
    const PanelArgument panel = ReadPanelArgument(arg);
    // A spare stays hidden until it is handed a panel, so nothing but its parent would ever end it.
    bool spare = panel.spare;
    if (spare && !OsEndWithParent(true)) return 0;
    if (spare) {
        g_ChildPanels.clear();
    } else {
        g_ChildPanels.assign(1, panel.panelId);
    }
    // The first scan validates every installed theme (a quarter of a second for each large skin): it runs while
    // the window and its web view are made, and is over before the page asks for the list.
    std::thread firstScan([] {
        ::pthread_setname_np(::pthread_self(), "BWC first scan");
        ScanCustomThemes();
    });
    struct JoinFirst {
        std::thread& t;
        ~JoinFirst() {
            if (t.joinable()) t.join();
        }
    } joinFirst{firstScan};

    webview::Options options;
    options.visible = false;  // OsSetUpChildWindow shows it, placed, unless it waits hidden for a tear-off
    options.small_page = true;
    std::unique_ptr<webview::Webview> window = webview::Webview::create(options);
    if (!window) {
        std::fprintf(stderr, "Brindlewoxcast: the panel window could not be created (is a display available?)\n");
        return 1;
    }
    webview::Webview* w = window.get();
    window->set_title("Brindlewoxcast - " + panel.title);
    AddUserScript(*window);
    BindLinuxPaste(*window);
    window->set_size(kPanelWidth, kPanelHeight);
    OsSetUpChildWindow(window->window(), panel.left, panel.top, kPanelWidth, kPanelHeight, panel.Hidden() || spare);
    std::optional<SpareTaker> taker;
    if (spare) {
        taker.emplace(*w);
        DesktopSetPanelTaker([&taker](const std::string& argument) { return taker->Take(argument); });
    }

    DesktopWindowsStart(
        window->window(), false, [w](const std::string& script) { w->dispatch([w, script] { w->eval(script); }); },
        [w](std::function<void()> fn) { w->dispatch(std::move(fn)); }, [w] { w->terminate(); });
    // SIGTERM (the main process's end, a disarmed tear-off) still ends the panel at once, without its socket.
    OsRemovePeerSocketOnSigterm();

    // The page hears at once when the main window shares a new status or new settings, so it need not poll
    // fast to notice; a rewrite with the same text tells it nothing.
    auto pageLive = std::make_shared<bool>(true);
    const auto sharedChanged = [w, pageLive, last = std::make_shared<std::string>()] {
        if (!*pageLive) return;
        std::string now = LoadTrackerStatusFromFile() + "\n" + LoadPanelSettingsFromFile();
        if (now == *last) return;
        *last = std::move(now);
        if (!w->uri().empty()) w->eval(kPageStatusChangedScript);
    };
    OsWatchFile(GetTrackerStatusFilePath(), sharedChanged);
    OsWatchFile(GetPanelSettingsFilePath(), sharedChanged);

    LoadAppSettings();
    if (g_AlwaysOnTop) OsSetAlwaysOnTop(window->window(), true);
    // Theme notices rescan off this thread; the page hears of each scan on this thread.
    const std::function<void()> notice = PanelThemeNotice([w] { return !w->uri().empty(); },
                                                          [w](const std::string& script) { w->eval(script); });
    auto rescanner = std::make_shared<ThemeRescanner>([w, notice] { w->dispatch(notice); });
    firstScan.join();
    OsOnThemesChangedSignal(ChildThemesChangedCallback(rescanner));
    RegisterChildPanelBindings(*window);
    // A spare's page waits with every panel hidden, in panel-window mode, for the panel it is handed.
    window->set_html(BuildChildPanelPage(OsResourceDir(), panel.theme, spare ? std::string() : panel.panelId));

    if (spare) {
        // Handed its panel through "takePanel" (TakePanel above), or ended by its main process.
    } else if (panel.Hidden()) {
        OsDrawWhileHidden(window->window());
        DesktopArmTearOff(panel.arming, panel.sourcePid);
    } else {
        DesktopWindowsCheckSnap();
    }
    if (!spare) DesktopFollowPanelMain();
    window->run();
    *pageLive = false;
    rescanner->Stop();
    DesktopSetPanelTaker(nullptr);
    DesktopWindowsStop();
    window.reset();
    return 0;
}
