// Files that reach the running program. A file that is refused is named in a line of its own in the main page,
// never in a dialog per file: a burst of refused files handed over by a file manager would stack a dialog each,
// and a log-out would wait on them. GTK thread.
#include "app/opened_files.h"

#include <utility>

#include "macros/macro_exchange.h"
#include "macros/macro_import_check.h"
#include "platform/linux/os_window.h"
#include "shell/app_globals.h"
#include "shell/bind_helpers.h"
#include "shell/page_bridge.h"
#include "shell/page_loading.h"
#include "shell/shared_files.h"
#include "themes/themes.h"

namespace {

constexpr const char* kMacroUnreadable =
    "That macro file could not be imported - it may be corrupted or from a version this build doesn't recognize. "
    "Since this is recorded work, it's worth checking the original file is intact before trying again.";

bool PageReady() { return g_MainPageReady.load() && static_cast<bool>(g_MasterEvalFn); }

std::string FileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The refusals that came before the main page was ready, each as its {"name","reason"} document, oldest first.
std::vector<std::string>& KeptRefusals() {
    static auto* kept = new std::vector<std::string>;
    return *kept;
}

std::string RefusalScript(const std::string& doc) {
    return "if (window.onOpenedFileRefused) window.onOpenedFileRefused(" + JsonEscapeForBind(doc) + ");";
}

// Names the refused file and why in a line of the main page, or keeps that for the page.
void RefuseFile(const std::string& path, const std::string& reason) {
    const std::string doc =
        "{\"name\":" + JsonEscapeForBind(FileName(path)) + ",\"reason\":" + JsonEscapeForBind(reason) + "}";
    if (PageReady()) {
        g_MasterEvalFn(RefusalScript(doc));
    } else {
        KeptRefusals().push_back(doc);
    }
}

// The end of an opened file's check, on the GTK thread.
void OpenedMacroChecked(const std::string& path, const MacroCheckEnd& end) {
    if (end.cancelled) return;
    if (!end.error.empty()) {
        // A file refused only because so many wait for an answer is intact: the person hears what to do instead; a
        // file that is empty, no text at all, text of a form to save again, or too large is told so: "recorded
        // work" that "may be corrupted" would not be true of it. The line names the file already.
        const bool toldAsItIs = end.error == MacroTooManyHeldMessage() || end.error == kMacroNotText ||
                                end.error == kMacroEmpty || end.error == kMacroUnmarkedUtf16 ||
                                end.error == kMacroTooLarge || end.error == kMacroNoMemory;
        RefuseFile(path, toldAsItIs ? end.error : kMacroUnreadable);
        return;
    }
    if (!PageReady()) return;
    if (end.outcome.imported) {
        g_MasterEvalFn(ProfileImportedScript(end.outcome.profile));
    } else {
        g_MasterEvalFn("if (window.onPendingMacroImport) window.onPendingMacroImport(" +
                       MacroImportOutcomeText(end.outcome) + ");");
    }
}

}  // namespace

void ReportMacroProblem(const std::string& message) {
    if (PageReady()) {
        g_MasterEvalFn("alert(" + JsonEscapeForBind(message) + ");");
    } else {
        g_PendingThemeAlert.Set(message);
    }
}

void ReportLostHandOver() { ReportMacroProblem(kHandOverLostMessage); }

void ShowKeptRefusals() {
    if (!PageReady()) return;
    std::vector<std::string> kept;
    kept.swap(KeptRefusals());
    for (const std::string& doc : kept) g_MasterEvalFn(RefusalScript(doc));
}

void HandleOpenedFiles(const std::vector<std::string>& paths) {
    std::string appliedKey;
    std::string lastThemePath;
    std::vector<std::pair<std::string, std::string>> rejects;  // theme files: name, reason
    bool sawTheme = false;

    for (const std::string& path : paths) {
        if (HasBwcThemeExtension(path)) {
            sawTheme = true;
            std::string key;
            std::string message = InstallThemeFile(path, key);
            if (message.empty()) {
                appliedKey = key;
                lastThemePath = path;
            } else {
                rejects.emplace_back(path, message);
            }
        } else if (HasBwcMacroExtension(path)) {
            StartMacroImportCheck(path, false, [path](const MacroCheckEnd& end) { OpenedMacroChecked(path, end); });
        } else if (HasMcrExtension(path)) {
            RefuseFile(path, kMcrRefusal);
        }
    }

    if (!appliedKey.empty()) {
        // An unsaved key is reported instead of applied.
        if (!StoreCurrentTheme(appliedKey)) {
            rejects.emplace_back(lastThemePath, kThemeNotSavedMessage);
            appliedKey.clear();
        }
        NotifyChildWindowsThemesChanged();
    }

    if (sawTheme && PageReady()) {
        std::string doc = "{\"appliedKey\":" + JsonEscapeForBind(appliedKey) + ",\"rejects\":[";
        for (size_t i = 0; i < rejects.size(); ++i) {
            if (i > 0) doc += ',';
            doc += "{\"name\":" + JsonEscapeForBind(FileName(rejects[i].first)) +
                   ",\"reason\":" + JsonEscapeForBind(rejects[i].second) + "}";
        }
        doc += "]}";
        g_MasterEvalFn("if (window.onThemeDropInstalled) window.onThemeDropInstalled(" + JsonEscapeForBind(doc) +
                       ");");
    } else {
        for (const auto& [path, reason] : rejects) RefuseFile(path, reason);
    }

    if (g_MasterWindow) OsBringToFront(g_MasterWindow);
}
