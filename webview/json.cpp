// JSON string escape, UTF-8 repair and the top-level member lookup. The lookup walks nested values with an
// explicit stack rather than recursion, because its input comes from files and pages: a deeply nested array
// must give an answer, not overflow the thread's stack.
#include "webview/json.h"

#include <cstdint>
#include <vector>

namespace webview {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A validating reader over one JSON text. Every method leaves `p` just past what it accepted.
class Reader {
public:
    // Keeps only a view, so the text must outlive the Reader.
    explicit Reader(std::string_view s) : s_(s) {}

    // Skips only the four JSON whitespace characters.
    void space() {
        while (p < s_.size() && (s_[p] == ' ' || s_[p] == '\t' || s_[p] == '\n' || s_[p] == '\r')) {
            ++p;
        }
    }

    bool at(char c) const { return p < s_.size() && s_[p] == c; }

    // A string token; `raw` receives its bytes between the quotes, escapes as written.
    bool string(std::string_view& raw) {
        if (!at('"')) {
            return false;
        }
        // `begin` is the first byte after the opening quote, so `raw` excludes both quotes.
        const size_t begin = ++p;
        while (p < s_.size()) {
            const char c = s_[p];
            if (c == '"') {
                raw = s_.substr(begin, p - begin);
                ++p;
                return true;
            }
            // Raw control bytes must be escaped in JSON, so they are refused. Bytes from 0x80
            // upward pass here unchecked.
            if (static_cast<uint8_t>(c) < 0x20) {
                return false;
            }
            if (c == '\\') {
                if (++p >= s_.size()) {
                    return false;
                }
                const char e = s_[p];
                if (e == 'u') {
                    // Needs four hex digits at p+1..p+4. Adding 4 leaves p on the last digit, and
                    // the shared ++p below steps past it.
                    for (int k = 1; k <= 4; ++k) {
                        if (p + k >= s_.size() || !is_hex(s_[p + k])) {
                            return false;
                        }
                    }
                    p += 4;
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return false;
                }
            }
            ++p;
        }
        // Running out of text before the closing quote fails.
        return false;
    }

    bool digits() {
        const size_t begin = p;
        while (p < s_.size() && is_digit(s_[p])) {
            ++p;
        }
        return p > begin;
    }

    // Accepts an optional minus, then a single 0 or a run of digits, then an optional fraction and
    // exponent. "+1" and ".5" never get here, because value() sends only '-' or a digit to this
    // method. In "01" it stops after the 0 and leaves "1" for the caller.
    bool number() {
        if (at('-')) {
            ++p;
        }
        if (at('0')) {
            ++p;
        } else if (!digits()) {
            return false;
        }
        if (at('.')) {
            ++p;
            if (!digits()) {
                return false;
            }
        }
        if (at('e') || at('E')) {
            ++p;
            if (at('+') || at('-')) {
                ++p;
            }
            if (!digits()) {
                return false;
            }
        }
        return true;
    }

    // Matches an exact prefix, so "truex" accepts "true" and leaves "x" to whatever reads next.
    bool word(std::string_view w) {
        if (s_.substr(p, w.size()) != w) {
            return false;
        }
        p += w.size();
        return true;
    }

    // A member name and its colon.
    bool key(std::string_view& raw) {
        // Whitespace is allowed around the name. The name keeps its escapes as written, so lookups
        // compare against the written form.
        space();
        if (!string(raw)) {
            return false;
        }
        space();
        if (!at(':')) {
            return false;
        }
        ++p;
        return true;
    }

    // One whole value, however deeply nested.
    bool value() {
        // Uses `open` as an explicit stack. An empty container counts as complete at once, and a
        // non-empty object reads its first key before looping on to that key's value.
        std::vector<char> open;  // '{' or '[' of each container still open
        std::string_view ignored;
        for (;;) {
            space();
            if (p >= s_.size()) {
                return false;
            }
            const char c = s_[p];
            // `complete` stays false when the reader is just inside a container or after a comma,
            // so another value must be read before anything can close.
            bool complete = true;
            if (c == '{' || c == '[') {
                ++p;
                space();
                // Trace for "[1,[2]]": '[' is pushed and 1 is complete, the comma asks for another
                // value, the inner '[' is pushed and 2 is complete, then each ']' pops one entry
                // until the stack is empty.
                if (at(c == '{' ? '}' : ']')) {
                    ++p;
                } else {
                    open.push_back(c);
                    if (c == '{' && !key(ignored)) {
                        return false;
                    }
                    complete = false;
                }
            } else if (c == '"') {
                if (!string(ignored)) {
                    return false;
                }
            } else if (c == '-' || is_digit(c)) {
                if (!number()) {
                    return false;
                }
            } else if (!word("true") && !word("false") && !word("null")) {
                return false;
            }
            // After a complete value: close finished containers, or step to the next element.
            while (complete) {
                // Once the outermost value is complete, returns with p just past it and without
                // looking at what follows.
                if (open.empty()) {
                    return true;
                }
                space();
                // After a comma a value must follow, so "[1,]" fails when ']' is tried as a value.
                if (at(',')) {
                    ++p;
                    if (open.back() == '{' && !key(ignored)) {
                        return false;
                    }
                    complete = false;
                } else if (at(open.back() == '{' ? '}' : ']')) {
                    ++p;
                    open.pop_back();
                } else {
                    return false;
                }
            }
        }
    }

    // Gives the exact source bytes of the value just read, inner whitespace included.
    std::string_view text_from(size_t begin) const { return s_.substr(begin, p - begin); }

    // Public so that callers can step over '{' and ','.
    size_t p = 0;

private:
    std::string_view s_;
};

// The raw contents of a string token with its simple escapes undone; false for any other escape.
bool unescape(std::string_view raw, std::string& out) {
    out.clear();
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            out += raw[i];
            continue;
        }
        switch (raw[++i]) {  // the reader guarantees a character after each backslash
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            default: return false;
        }
    }
    return true;
}

}  // namespace

// Requires i < text.size(). Returns the length (1 to 4) of a valid sequence at i, or returns 0 and
// sets `bad` to the number of bytes to skip: 1 for an invalid lead such as a stray continuation
// byte or 0xC0, otherwise the lead plus the continuation bytes that were valid.
size_t utf8_sequence(std::string_view text, size_t i, size_t& bad) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) {
        return 1;
    }
    size_t need = 0;
    uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte (Unicode table 3-7)
    if (b >= 0xC2 && b <= 0xDF) {
        need = 1;
    } else if (b == 0xE0) {
        need = 2, lo = 0xA0;
    } else if (b == 0xED) {
        need = 2, hi = 0x9F;  // no surrogates
    } else if (b >= 0xE1 && b <= 0xEF) {
        need = 2;
    } else if (b == 0xF0) {
        need = 3, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
        need = 3;
    } else if (b == 0xF4) {
        need = 3, hi = 0x8F;  // nothing above U+10FFFF
    } else {
        bad = 1;
        return 0;
    }
    size_t j = i + 1;
    for (size_t k = 0; k < need; ++k, ++j) {
        // Only the first continuation byte has the narrowed range, and later ones may be anything
        // from 0x80 to 0xBF.
        const uint8_t first = k == 0 ? lo : 0x80, last = k == 0 ? hi : 0xBF;
        if (j >= text.size() || static_cast<uint8_t>(text[j]) < first || static_cast<uint8_t>(text[j]) > last) {
            // The offending byte is not counted, so the next call examines it as a new start. For
            // E2 82 at the end of the text, j reaches the end at k = 1, bad is 2, and both bytes
            // become one replacement.
            bad = j - i;
            return 0;
        }
    }
    return need + 1;
}

// Copies valid sequences unchanged and puts one replacement character, three bytes long, in place
// of each invalid run that utf8_sequence reports.
std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t bad = 0;
        if (const size_t n = utf8_sequence(text, i, bad); n != 0) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out.append(kReplacement);
            i += bad;
        }
    }
    return out;
}

std::string json_escape(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    size_t i = 0;
    while (i < text.size()) {
        size_t bad = 0;
        const size_t n = utf8_sequence(text, i, bad);
        if (n == 0) {
            out.append(kReplacement);
            i += bad;
            continue;
        }
        if (n > 1) {
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        const char c = text[i++];
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<uint8_t>(c) < 0x20) {
                    out += "\\u00";
                    out += kHex[static_cast<uint8_t>(c) >> 4];
                    out += kHex[static_cast<uint8_t>(c) & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

// Reads top-level members in order and returns early, keeping what was found so far, on a syntax
// error or at the end of the object. String values are unescaped, and any other value comes back
// as its raw text, so {"a":[1, 2]} gives "[1, 2]". When a member name repeats, the first
// occurrence wins.
std::vector<std::string> json_parse_fields(std::string_view json, const std::vector<std::string>& names) {
    std::vector<std::string> values(names.size());
    std::vector<bool> found(names.size(), false);
    size_t left = names.size();
    Reader r(json);
    r.space();
    if (!r.at('{')) {
        return values;
    }
    ++r.p;
    r.space();
    if (r.at('}')) {
        return values;
    }
    // Stops as soon as every name is found, and the rest of the text is never checked.
    while (left > 0) {
        std::string_view key;
        if (!r.key(key)) {
            return values;
        }
        r.space();
        const size_t begin = r.p;
        if (!r.value()) {
            return values;
        }
        const std::string_view raw = r.text_from(begin);
        for (size_t i = 0; i < names.size(); ++i) {
            if (found[i] || key != names[i]) {
                continue;
            }
            found[i] = true;
            --left;
            // front() has a byte to read because a successful value() always consumes at least
            // one.
            if (raw.front() != '"') {
                values[i] = std::string(raw);
            } else if (!unescape(raw.substr(1, raw.size() - 2), values[i])) {
                values[i].clear();
            }
        }
        r.space();
        if (!r.at(',')) {
            return values;
        }
        ++r.p;
    }
    return values;
}

// The single-name form returns at the first member whose written name equals `name`. Every member
// before it must still read as valid JSON.
std::string json_parse_field(std::string_view json, std::string_view name) {
    Reader r(json);
    r.space();
    if (!r.at('{')) {
        return {};
    }
    ++r.p;
    r.space();
    if (r.at('}')) {
        return {};
    }
    for (;;) {
        std::string_view key;
        if (!r.key(key)) {
            return {};
        }
        r.space();
        const size_t begin = r.p;
        if (!r.value()) {
            return {};
        }
        if (key == name) {
            const std::string_view raw = r.text_from(begin);
            if (raw.front() != '"') {
                return std::string(raw);
            }
            std::string out;
            return unescape(raw.substr(1, raw.size() - 2), out) ? out : std::string();
        }
        r.space();
        if (!r.at(',')) {
            return {};  // the closing brace (member not found) or broken text
        }
        ++r.p;
    }
}

}  // namespace webview
