// The panel ids of the main page and the parser of a panel order.
#pragma once

#include <string>
#include <vector>

bool IsKnownPanelId(const std::string& id);
// Replaces order and returns true when text is a comma-separated list of distinct known ids (empty items
// skipped); leaves order as it was and returns false otherwise.
bool ParsePanelOrder(const std::string& text, std::vector<std::string>& order);
// A syntactically valid panel id: 1 to 40 letters, digits, '_' or '-'.
bool IsValidPanelId(const std::string& id);
