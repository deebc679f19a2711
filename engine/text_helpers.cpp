/*
 * Turns text from the pages and files into fields: strips JSON brackets and quotes, splits at a
 * delimiter, reads a number with spaces around it, and cuts text to a count of valid UTF-8
 * characters. ValidCharacters does the UTF-8 work for both CutToValidCharacters and
 * CleanProfileName, which differ only in whether IsHiddenControl's ranges are dropped.
 */
#include "engine/text_helpers.h"

#include <algorithm>
#include <limits>

#include "engine/numtext.h"
#include "webview/json.h"

std::string ParseJSString(std::string text) {
    // For example ["a","b"] becomes a,b.
    for (char c : {'[', ']', '"'}) text.erase(std::remove(text.begin(), text.end(), c), text.end());
    return text;
}

std::vector<std::string> SplitString(const std::string& text, char delimiter) {
    return SplitString(text, delimiter, std::numeric_limits<size_t>::max());
}

std::vector<std::string> SplitString(const std::string& text, char delimiter, size_t most) {
    std::vector<std::string> pieces;
    size_t start = 0;
    // Stopping once start reaches the end is what drops a trailing empty piece: "a,,b," gives a,
    // an empty piece and b; with most 2 it gives a and the empty piece.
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
    // Only spaces may follow the number: " 2.5 " gives 2.5, "2.5x" gives fallback.
    for (size_t i = consumed; i < rest.size(); ++i) {
        if (rest[i] != ' ') return fallback;
    }
    return value;
}

namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// A well-formed UTF-8 character that a name must not carry.
bool IsHiddenControl(std::string_view c) {
    const auto b0 = static_cast<unsigned char>(c[0]);
    // Decodes the sequence, which must be non-empty and well-formed: the lead byte keeps its
    // payload bits by length, then each continuation byte adds six; E2 80 AE gives 0x80 after one
    // step and 0x202E after two.
    char32_t code = b0;
    if (c.size() == 2) code = b0 & 0x1Fu;
    if (c.size() == 3) code = b0 & 0x0Fu;
    if (c.size() == 4) code = b0 & 0x07u;
    for (size_t i = 1; i < c.size(); ++i) code = (code << 6) | (static_cast<unsigned char>(c[i]) & 0x3Fu);
    for (const CodePointRange& r : kNameDroppedRanges) {
        if (code >= r.first && code <= r.last) return true;
    }
    return false;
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
        // A dropped character skips ++chars, so it does not count toward maxChars.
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

std::string NameDroppedRangesJson() {
    std::string out = "[";
    for (const CodePointRange& r : kNameDroppedRanges) {
        // A size above 1 means a range follows the "[", so commas go only between ranges.
        if (out.size() > 1) out += ',';
        out += "[" + std::to_string(static_cast<uint32_t>(r.first)) + "," + std::to_string(static_cast<uint32_t>(r.last)) +
               "]";
    }
    return out + "]";
}

std::string CleanProfileName(std::string_view text, size_t maxChars) { return ValidCharacters(text, maxChars, true); }
