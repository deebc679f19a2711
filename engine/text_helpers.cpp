#include "engine/text_helpers.h"

#include <algorithm>
#include <limits>

#include "engine/numtext.h"
#include "webview/json.h"

std::string ParseJSString(std::string text) {
    for (char c : {'[', ']', '"'}) text.erase(std::remove(text.begin(), text.end(), c), text.end());
    return text;
}

std::vector<std::string> SplitString(const std::string& text, char delimiter) {
    return SplitString(text, delimiter, std::numeric_limits<size_t>::max());
}

std::vector<std::string> SplitString(const std::string& text, char delimiter, size_t most) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size() && pieces.size() < most) {
        size_t end = text.find(delimiter, start);
        if (end == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

double FieldNumber(const std::string& text, double fallback) {
    size_t pos = text.find_first_not_of(' ');
    if (pos == std::string::npos) return fallback;
    double value = 0;
    size_t consumed = 0;
    std::string_view rest(text.data() + pos, text.size() - pos);
    if (!ParseDoublePrefix(rest, value, &consumed)) return fallback;
    for (size_t i = consumed; i < rest.size(); ++i) {
        if (rest[i] != ' ') return fallback;
    }
    return value;
}

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// A well-formed character that a name must not carry: C0 and DEL, C1 (U+0080-U+009F, C2 80-9F), and the
// bidirectional embeddings, overrides (U+202A-U+202E, E2 80 AA-AE) and isolates (U+2066-U+2069, E2 81 A6-A9).
bool IsHiddenControl(std::string_view c) {
    const auto b0 = static_cast<unsigned char>(c[0]);
    if (c.size() == 1) return b0 < 0x20 || b0 == 0x7f;
    const auto b1 = static_cast<unsigned char>(c[1]);
    if (c.size() == 2) return b0 == 0xC2 && b1 <= 0x9F;
    if (c.size() != 3 || b0 != 0xE2) return false;
    const auto b2 = static_cast<unsigned char>(c[2]);
    return (b1 == 0x80 && b2 >= 0xAA && b2 <= 0xAE) || (b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9);
}

std::string ValidCharacters(std::string_view text, size_t maxChars, bool dropControls) {
    std::string out;
    size_t chars = 0;
    for (size_t i = 0; i < text.size() && chars < maxChars;) {
        size_t bad = 0;
        const size_t n = webview::utf8_sequence(text, i, bad);
        if (n == 0) {
            out += kReplacementCharacter;
            i += bad;
            ++chars;
            continue;
        }
        const std::string_view c = text.substr(i, n);
        i += n;
        if (dropControls && IsHiddenControl(c)) continue;
        out += c;
        ++chars;
    }
    return out;
}

}  // namespace

std::string CutToValidCharacters(std::string_view text, size_t maxChars) {
    return ValidCharacters(text, maxChars, false);
}

std::string CleanProfileName(std::string_view text, size_t maxChars) { return ValidCharacters(text, maxChars, true); }
