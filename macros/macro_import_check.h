// The import's read and safety scan, on a thread of their own ("BWC macro check"), so that no file, however large,
// holds the GTK thread: the window goes on answering while a file is checked, the page shows which file and how far,
// and the person may cancel. Files are checked one at a time in the order they came; nothing of a file is imported
// before its scan has finished, and the commit or staging itself runs on the GTK thread. A held file the person
// says yes to is read again there too, ahead of the files waiting to be checked, and committed only when its
// bytes are those that were scanned. Every entry point but the thread's own runs on the GTK thread.
#pragma once

#include <functional>
#include <string>

#include "macros/macro_exchange.h"

// How a check ended, handed to its road on the GTK thread.
struct MacroCheckEnd {
    bool cancelled = false;
    std::string error;           // the message when the file could not be imported or held
    std::string file;            // the file's name: MacroProblemForFile(error, file) is what the person reads
    MacroImportOutcome outcome;  // otherwise: committed or held as the pending import
};
using MacroCheckDone = std::function<void(const MacroCheckEnd&)>;

// Queues the check of the file at path (" (Imported)" added to its name when importedName) and returns its id, 16
// lowercase hexadecimal digits. While it runs the page hears
//   onMacroImportProgress({"checkId":…,"name":…,"phase":"waiting"|"reading"|"checking","fraction":…})
// ("waiting" at once, while files before it are checked)
// and when it ends onMacroImportCheckEnded("id"), then done runs, after the commit or the staging.
std::string StartMacroImportCheck(const std::string& path, bool importedName, MacroCheckDone done);
// Cancels the check of that id, waiting or running; its done runs with cancelled and nothing of it is imported.
// False when no check has that id.
bool CancelMacroImportCheck(const std::string& id);
// The page binding: the argument is a JSON array holding the id; always an empty text.
std::string BindCancelMacroImportCheck(const std::string& argument);
// The page binding of a yes to a held import, the argument a JSON array holding its pending id; always an empty
// text. The held file is taken out of those waiting and read again as a check of its own, which the page lists
// under the file's name and may cancel; then the page hears onProfileImported, or onMacroImportOutcome with the
// error text when the file changed since its scan or cannot be read. A wrong or answered id does nothing.
std::string BindConfirmMacroImport(const std::string& argument);
// Shutdown: cancels every check and joins the thread. A later start begins a new thread.
void StopMacroImportChecks();
// The outcome document of a finished check: imported, pending, error or cancelled.
std::string MacroCheckOutcomeText(const MacroCheckEnd& end);
