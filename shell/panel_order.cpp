// The known panel ids of the main page and the panel-order parser.
#include "shell/panel_order.h"

#include <algorithm>

#include "engine/text_helpers.h"

namespace {
// The only ids IsKnownPanelId accepts, so a parsed order can name only these, each at most once.
constexpr const char* kKnownPanelIds[] = {"panel-profile", "panel-spammer", "panel-keyspam",
                                          "panel-tracker", "panel-flick",   "panel-ui"};
}  // namespace

bool IsKnownPanelId(const std::string& id) {
    return std::any_of(std::begin(kKnownPanelIds), std::end(kKnownPanelIds), [&](const char* k) { return id == k; });
}

bool ParsePanelOrder(const std::string& text, std::vector<std::string>& order) {
    std::vector<std::string> parsed;
    // Empty items from doubled or trailing commas are skipped: "panel-ui,,panel-flick," parses to
    // two ids.
    for (const std::string& item : SplitString(text, ',')) {
        if (item.empty()) continue;
        // One unknown or repeated id rejects the whole text. Because parsed is local until the
        // move, order keeps its old value.
        if (!IsKnownPanelId(item)) return false;
        if (std::find(parsed.begin(), parsed.end(), item) != parsed.end()) return false;
        parsed.push_back(item);
    }
    order = std::move(parsed);
    return true;
}

bool IsValidPanelId(const std::string& id) {
    // This checks only the form of an id, not whether it names a known panel.
    if (id.empty() || id.size() > 40) return false;
    // Only ASCII ranges are tested, so the result does not depend on the locale.
    return std::all_of(id.begin(), id.end(), [](unsigned char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
}
