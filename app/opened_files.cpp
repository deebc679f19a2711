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

// The end of an opened file's check, on the GTK thread.
void OpenedMacroChecked(const MacroCheckEnd& end) {
    if (end.cancelled) return;
    if (!end.error.empty()) {
        // A file refused only because so many wait for an answer is intact: the person hears what to do instead; a
        // file that is no text at all is told so: "recorded work" that "may be corrupted" would not be true of it.
        const bool toldAsItIs = end.error == MacroTooManyHeldMessage() || end.error == kMacroNotText;
        ReportMacroProblem(toldAsItIs ? end.error : kMacroUnreadable);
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

void HandleOpenedFiles(const std::vector<std::string>& paths) {
    std::string appliedKey;
    std::string lastThemePath;
    std::vector<std::pair<std::string, std::string>> rejects;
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
                rejects.emplace_back(FileName(path), message);
            }
        } else if (HasBwcMacroExtension(path)) {
            StartMacroImportCheck(path, false, OpenedMacroChecked);
        } else if (HasMcrExtension(path)) {
            ReportMacroProblem(kMcrRefusal);
        }
    }

    if (!appliedKey.empty()) {
        // An unsaved key is reported instead of applied.
        if (!StoreCurrentTheme(appliedKey)) {
            rejects.emplace_back(FileName(lastThemePath), kThemeNotSavedMessage);
            appliedKey.clear();
        }
        NotifyChildWindowsThemesChanged();
    }

    if (sawTheme) {
        if (PageReady()) {
            std::string doc = "{\"appliedKey\":" + JsonEscapeForBind(appliedKey) + ",\"rejects\":[";
            for (size_t i = 0; i < rejects.size(); ++i) {
                if (i > 0) doc += ',';
                doc += "{\"name\":" + JsonEscapeForBind(rejects[i].first) +
                       ",\"reason\":" + JsonEscapeForBind(rejects[i].second) + "}";
            }
            doc += "]}";
            g_MasterEvalFn("if (window.onThemeDropInstalled) window.onThemeDropInstalled(" + JsonEscapeForBind(doc) +
                           ");");
        } else if (!rejects.empty()) {
            g_PendingThemeAlert.Set(rejects.back().second);
        }
    }

    if (g_MasterWindow) OsBringToFront(g_MasterWindow);
}
