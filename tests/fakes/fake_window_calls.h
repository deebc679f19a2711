// In-memory stand-ins for the window layer's dialogs, clipboard, decorations and pointer drags
// (platform/linux/os_dialogs, os_clipboard, os_decor, os_drag): the calls are recorded and answered as a test
// scripts them, so bindings that open choosers or alerts can run without a person at the screen. Placement and
// frame operations stay real. Any thread may read and script the record.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/os_window.h"

struct FakeWindowCalls {
    std::mutex mutex;
    // Scripted answers.
    std::string clipboard;
    std::string primary;
    std::string openChoice;  // the path the next open chooser returns ("" = cancelled)
    std::string saveChoice;  // likewise for the save chooser
    // Records.
    std::vector<std::string> alerts;
    std::vector<std::string> openExtensions;
    std::vector<std::pair<std::string, std::string>> saveRequests;  // suggested name, extension
    std::vector<bool> clipboardReads;                               // primary flags
    std::optional<TitleBarColors> titleBar;
    int titleBarCalls = 0;
    std::optional<std::vector<int>> confined;  // x0, y0, x1, y1 of the last confinement
    int unconfineCalls = 0;
    // The panel-window drag: the pointer positions a drag passes through (the last one is where the button is
    // released; none: the button is not held), and the drags asked for.
    std::vector<std::pair<int, int>> dragPath;
    int drags = 0;
    std::vector<std::pair<int, int>> dragPresses;  // the press point each drag was given (INT_MIN: none)

    void Reset();
};

FakeWindowCalls& FakeWindow();
