// Files that reach the running program: named at start-up, dropped on the main window or handed over by a
// second start. Theme files are installed, macro files imported through the safety scan, legacy macro files
// refused; the main page is told, and each refused file is named in a line of its own there (kept for the page
// until it is ready, then shown by ShowKeptRefusals). GTK thread.
#pragma once

#include <string>
#include <vector>

void HandleOpenedFiles(const std::vector<std::string>& paths);
// Shows a problem in the main page's alert, or keeps it for the page when the page is not ready.
void ReportMacroProblem(const std::string& message);
// Once the main page is ready: names in it the files refused before it was.
void ShowKeptRefusals();
// Tells the user that files opened with the program already running could not be handed over to it.
void ReportLostHandOver();
inline constexpr const char* kHandOverLostMessage =
    "Brindlewoxcast could not take the files you just opened - the disk may be full. Free some space and open "
    "them again.";
