#include "panels/panel_argument.h"

#include <vector>

#include "engine/numtext.h"
#include "engine/text_helpers.h"

namespace {

constexpr int kHeaderOffsetX = 150;
constexpr int kHeaderOffsetY = 20;

// A pointer coordinate read like strtol (leading space, sign, trailing text ignored). Values beyond the limit
// are refused: shifting one near the smallest integer would overflow, and could even land on the unset marker.
bool ReadCoordinate(const std::string& field, int& out) {
    int64_t value = 0;
    if (!ParseInt64Prefix(field, value)) return false;
    if (value < -kPanelCoordinateLimit || value > kPanelCoordinateLimit) return false;
    out = static_cast<int>(value);
    return true;
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

PanelArgument ReadPanelArgument(const std::string& argument) {
    std::string text;
    text.reserve(argument.size());
    for (char c : argument)
        if (c != '"') text += c;
    const std::vector<std::string> fields = SplitString(text, '|');

    PanelArgument out;
    if (!fields.empty()) out.title = fields[0];
    if (fields.size() >= 2) out.panelId = fields[1];
    if (fields.size() >= 4) {
        int x = 0;
        int y = 0;
        if (ReadCoordinate(fields[2], x)) {
            out.left = x - kHeaderOffsetX;
            if (ReadCoordinate(fields[3], y)) out.top = y - kHeaderOffsetY;
        }
    }
    if (fields.size() >= 5) out.theme = fields[4];
    for (size_t i = 5; i < fields.size(); ++i) {
        const std::string& field = fields[i];
        if (StartsWith(field, "arm:")) {
            out.arming = field;
        } else if (StartsWith(field, "from:")) {
            int32_t pid = 0;
            if (ParseInt32Prefix(std::string_view(field).substr(5), pid)) out.sourcePid = pid;
        } else if (field == "spare") {
            out.spare = true;
        }
    }
    return out;
}
