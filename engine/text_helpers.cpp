#include "engine/text_helpers.h"

#include <algorithm>

#include "engine/numtext.h"

std::string ParseJSString(std::string text) {
    for (char c : {'[', ']', '"'}) text.erase(std::remove(text.begin(), text.end(), c), text.end());
    return text;
}

std::vector<std::string> SplitString(const std::string& text, char delimiter) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (start < text.size()) {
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

std::string WithoutControlCharacters(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7f) out += c;
    }
    return out;
}

std::string CutToCharacters(const std::string& text, size_t maxChars) {
    size_t starts = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (++starts > maxChars) return text.substr(0, i);
    }
    return text;
}
