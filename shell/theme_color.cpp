// Parsing of colour texts for native decoration.
#include "shell/theme_color.h"

#include <cctype>

namespace {

// Moves two indices inward past white space at each end, so a text of only white space comes back
// empty; each char is cast to unsigned char because std::isspace is undefined for negative values
// other than EOF.
std::string Trim(const std::string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// Gives 0 to 15 for a hex digit in either case and -1 for anything else, which the caller treats
// as a failed parse.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One decimal part of rgb(...): digits with optional white space around them, below 256.
bool ParseColorPart(const std::string& part, uint8_t& out) {
    const std::string digits = Trim(part);
    // Refusing more than three digits keeps value at most 999, so the int cannot overflow; the
    // check below then rejects 256 to 999.
    if (digits.empty() || digits.size() > 3) return false;
    int value = 0;
    for (char c : digits) {
        // Signs, decimal points and percent signs fail here, so "+5" and "50%" are refused.
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    out = static_cast<uint8_t>(value);
    return true;
}

}  // namespace

// r, g and b are written only on success; a failed parse leaves the caller's values as they were.
bool ParseThemeColor(const std::string& text, uint8_t& r, uint8_t& g, uint8_t& b) {
    const std::string t = Trim(text);
    if (!t.empty() && t[0] == '#') {
        const std::string hex = t.substr(1);
        if (hex.size() != 3 && hex.size() != 6) return false;
        // Six slots suffice because the length was checked to be 3 or 6 just above.
        int v[6];
        for (size_t i = 0; i < hex.size(); ++i) {
            v[i] = HexDigit(hex[i]);
            if (v[i] < 0) return false;
        }
        if (hex.size() == 3) {
            // A single digit counts 17 times: #f00 is #ff0000.
            r = static_cast<uint8_t>(v[0] * 17);
            g = static_cast<uint8_t>(v[1] * 17);
            b = static_cast<uint8_t>(v[2] * 17);
        } else {
            // Two digits per channel: "#1a2b3c" gives r = 1 * 16 + 10 = 26.
            r = static_cast<uint8_t>(v[0] * 16 + v[1]);
            g = static_cast<uint8_t>(v[2] * 16 + v[3]);
            b = static_cast<uint8_t>(v[4] * 16 + v[5]);
        }
        return true;
    }
    // The prefix must be lowercase "rgb(" with nothing between "rgb" and the bracket; "rgb()"
    // passes the length test but fails for want of commas.
    if (t.size() < 5 || t.compare(0, 4, "rgb(") != 0 || t.back() != ')') return false;
    const std::string inner = t.substr(4, t.size() - 5);
    const size_t c1 = inner.find(',');
    // Exactly two commas: c2 stays npos when there is no first comma, and a third comma fails, so
    // "rgb(1,2,3,4)" is refused.
    const size_t c2 = c1 == std::string::npos ? c1 : inner.find(',', c1 + 1);
    if (c2 == std::string::npos || inner.find(',', c2 + 1) != std::string::npos) return false;
    uint8_t pr, pg, pb;
    // "rgb( 13, 14 ,21 )" splits into " 13", " 14 " and "21 ", each trimmed by ParseColorPart to
    // 13, 14 and 21.
    if (!ParseColorPart(inner.substr(0, c1), pr) || !ParseColorPart(inner.substr(c1 + 1, c2 - c1 - 1), pg) ||
        !ParseColorPart(inner.substr(c2 + 1), pb)) {
        return false;
    }
    r = pr;
    g = pg;
    b = pb;
    return true;
}

