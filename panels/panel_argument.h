// The one text a panel process receives after "--child": "title|panelId|x|y|theme[|arm:...][|from:<pid>]",
// or "title|panelId|x|y|theme|spare" for a spare panel process.
// Reading it is pure, so the rules can be checked without a window.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

// A window corner that was not given: the window manager places the window.
constexpr int kPanelCornerUnset = std::numeric_limits<int32_t>::min();
// Pointer coordinates further out than this are not believed (the bound the peers use for window positions).
constexpr int kPanelCoordinateLimit = 1000000;

struct PanelArgument {
    std::string title = "Panel";
    std::string panelId;
    // Where the window's top-left corner goes: the pointer less (150, 20), so the pointer lands over the panel's
    // header. Each is kPanelCornerUnset when the argument did not give it.
    int left = kPanelCornerUnset;
    int top = kPanelCornerUnset;
    std::string theme = "brindlewoxcast";
    // The whole last "arm:" field, "arm:" included; empty when the panel is not pre-spawned for a tear-off.
    std::string arming;
    // The process a torn-off panel comes from; 0 when none was named or the number could not be read.
    int sourcePid = 0;
    // A "spare" field: a hidden panel process started ahead of any press, with no panel until the main window
    // hands it one for a tear-off ("takePanel").
    bool spare = false;

    bool Placed() const { return left != kPanelCornerUnset && top != kPanelCornerUnset; }
    bool Hidden() const { return !arming.empty(); }
};

PanelArgument ReadPanelArgument(const std::string& argument);
