// Files that reach the running program: named at start-up, dropped on the main window or handed over by a
// second start. Theme files are installed, macro files imported through the safety scan, legacy macro files
// refused; the main page is told, or one message is kept for it until it is ready. GTK thread.
#pragma once

#include <string>
#include <vector>

void HandleOpenedFiles(const std::vector<std::string>& paths);
// Shows a macro problem in the main page's alert, or keeps it for the page when the page is not ready.
void ReportMacroProblem(const std::string& message);
// Tells the user that files opened with the program already running could not be handed over to it.
void ReportLostHandOver();
inline constexpr const char* kHandOverLostMessage =
    "Brindlewoxcast could not take the files you just opened - the disk may be full. Free some space and open "
    "them again.";
