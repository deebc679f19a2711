// The save-document reader: a fixed subset of JSON read once from left to right, each value range-checked as it
// is read and each event stored as soon as its eight values pass. No escapes, no nesting beyond the one list of
// event lists, and numbers read without the process locale.
#include "timeline/save_doc.h"

#include <cmath>

#include "engine/numtext.h"
#include "timeline/transfer_files.h"

namespace {

// String fails once 257 characters have been read without reaching the closing quote, so a string
// of exactly 257 characters is accepted and one of 258 is refused.
constexpr size_t kMaxStringChars = 257;
// A token that is valid JSON but longer than 40 characters, such as a 41-digit whole number, is
// still refused after it has been scanned.
constexpr size_t kMaxNumberChars = 40;
// The shared refusal when the text does not open with "{", holds a stray control byte, or the
// top-level object is not followed by "," or "}".
constexpr const char* kNotExpectedFormat = "The edited macro is not in the expected format.";

// These are the only characters SkipWhite passes over and the only bytes below 0x21 that
// HasStrayControl allows.
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The parser's cursor. Every reading step returns false with `error` set at the first problem.
struct Reader {
    std::string_view text;
    size_t pos = 0;
    std::string error;

    // Only the first message is kept, so a later failure never overwrites the real cause. It
    // returns false so that callers can write `return r.Fail(...)`.
    bool Fail(std::string message) {
        if (error.empty()) error = std::move(message);
        return false;
    }
    void SkipWhite() {
        while (pos < text.size() && IsWhite(text[pos])) ++pos;
    }
    bool AtEnd() const { return pos >= text.size(); }
    // This requires !AtEnd(). Every caller checks AtEnd first.
    char Peek() const { return text[pos]; }

    // One string token; its error is returned rather than stored, since a caller may name the field instead.
    bool String(std::string& out, std::string& problem) {
        SkipWhite();
        if (AtEnd() || Peek() != '"') {
            problem = "Expected a string.";
            return false;
        }
        // `start` is the first character after the opening quote, so `pos - start` is the number
        // of characters read so far.
        const size_t start = ++pos;
        for (;;) {
            if (AtEnd()) {
                problem = "Unterminated string.";
                return false;
            }
            const char c = Peek();
            if (c == '"') break;
            // The length is checked before the character, so an overlong string reports its length
            // even if a bad character follows.
            if (pos - start == kMaxStringChars) {
                problem = "A string is too long.";
                return false;
            }
            // Only printable ASCII other than a backslash is allowed, so there are no escapes and
            // the raw slice is the string's value.
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E || c == '\\') {
                problem = "Unexpected character in a string.";
                return false;
            }
            ++pos;
        }
        // `out` is written only on success. The next step moves past the closing quote.
        out.assign(text.substr(start, pos - start));
        ++pos;
        return true;
    }

    // One number in JSON form, at most 40 characters, converted whole and finite.
    bool Number(double& out) {
        SkipWhite();
        // `pos` moves only on success, so a rejected number leaves the cursor at the token's
        // start.
        const size_t start = pos;
        size_t i = pos;
        const auto digits = [&] {
            const size_t from = i;
            while (i < text.size() && IsDigit(text[i])) ++i;
            return i > from;
        };
        // This follows the JSON integer rule: an optional minus, then either a single 0 or a digit
        // 1 to 9 that digits() consumes along with the digits after it. A lone "-" fails here.
        if (i < text.size() && text[i] == '-') ++i;
        if (i < text.size() && text[i] == '0') {
            ++i;
        } else if (!(i < text.size() && text[i] >= '1' && text[i] <= '9') || !digits()) {
            return false;
        }
        if (i < text.size() && text[i] == '.') {
            ++i;
            if (!digits()) return false;
        }
        if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
            ++i;
            if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
            if (!digits()) return false;
        }
        // A token runs on as long as number characters follow: "01" or "1.2.3" is not a number.
        if (i < text.size() && (IsDigit(text[i]) || text[i] == '.' || text[i] == 'e' || text[i] == 'E' ||
                                text[i] == '+' || text[i] == '-')) {
            return false;
        }
        const std::string_view token = text.substr(start, i - start);
        if (token.size() > kMaxNumberChars) return false;
        // Most values are short whole numbers: read those directly (exact below 2^53), the rest by from_chars.
        const bool negative = token[0] == '-';
        // This fast path covers at most 15 digits with no fraction or exponent. The largest such
        // value, 999999999999999, is below 2^53, so both the int64 sum and the double are exact.
        // For example, "-42" gives negative = 1 and whole = 42, so out = -42.0.
        if (token.size() - negative <= 15 && token.find_first_not_of("0123456789", negative) == std::string_view::npos) {
            int64_t whole = 0;
            for (size_t k = negative; k < token.size(); ++k) whole = whole * 10 + (token[k] - '0');
            out = negative ? -static_cast<double>(whole) : static_cast<double>(whole);
            pos = i;
            return true;
        }
        size_t consumed = 0;
        // The whole token must be consumed, and a result that is not finite is refused.
        if (!ParseDoublePrefix(token, out, &consumed) || consumed != token.size() || !std::isfinite(out)) {
            return false;
        }
        pos = i;
        return true;
    }
};

// Whole requires the value to be inside [lo, hi] and integral. A NaN fails every comparison, so it
// is refused. For example, 4 passes for 0..5 while 3.5 does not.
bool Whole(double v, double lo, double hi) { return v >= lo && v <= hi && v == std::floor(v); }

// One event array; the cursor stands on its "[".
bool ReadEvent(Reader& r, size_t k, UnifiedEvent& e) {
    // This steps past the "[". Whitespace before each value is skipped inside Number.
    ++r.pos;
    // All eight values are read before any range check, so a wrong count is reported before a bad
    // range. Seven values fail at the seventh, where "]" appears instead of ",". Nine values fail
    // at the eighth, where "," appears instead of "]".
    double v[8];
    for (int i = 0; i < 8; ++i) {
        if (!r.Number(v[i])) return r.Fail(EventError(k, "has a value that is not a number."));
        r.SkipWhite();
        const char want = i < 7 ? ',' : ']';
        if (r.AtEnd() || r.Peek() != want) return r.Fail(EventError(k, "needs exactly 8 values."));
        ++r.pos;
    }
    // The time v[1] is not checked here. Its range and order are left to ValidateTimelineEvents,
    // which ParseDoc calls once the whole list has been read.
    if (!Whole(v[0], 0, 5)) return r.Fail(EventError(k, "unknown event type."));
    if (!Whole(v[2], -1000000, 1000000) || !Whole(v[3], -1000000, 1000000)) {
        return r.Fail(EventError(k, "position is out of range."));
    }
    // Flags may go up to 2^32 - 1. Each cast below stays in range because of the check that comes
    // before it.
    if (!Whole(v[4], 0, 4294967295.0)) return r.Fail(EventError(k, "mouse flags are out of range."));
    if (!Whole(v[5], 0, 255)) return r.Fail(EventError(k, "key code is out of range."));
    if (!Whole(v[6], 0, 1)) return r.Fail(EventError(k, "the down flag must be 0 or 1."));
    if (!Whole(v[7], -1000000, 1000000)) return r.Fail(EventError(k, "scroll amount is out of range."));
    e.type = static_cast<int32_t>(v[0]);
    e.time = v[1];
    e.x = static_cast<int64_t>(v[2]);
    e.y = static_cast<int64_t>(v[3]);
    e.flags = static_cast<uint64_t>(v[4]);
    e.vk = static_cast<int32_t>(v[5]);
    e.down = v[6] != 0;
    e.wheel = static_cast<int32_t>(v[7]);
    return true;
}

// The events list; the cursor stands on its "[".
bool ReadEventList(Reader& r, std::vector<UnifiedEvent>& events) {
    ++r.pos;
    r.SkipWhite();
    // An empty list "[]" is accepted with no events.
    if (!r.AtEnd() && r.Peek() == ']') {
        ++r.pos;
        return true;
    }
    for (;;) {
        r.SkipWhite();
        // `k` is the zero-based index of the event about to be read. EventError shows it as k + 1.
        const size_t k = events.size();
        if (r.AtEnd() || r.Peek() != '[') {
            return r.Fail(EventError(k, "expected [type, time, x, y, flags, vk, down, wheel]."));
        }
        UnifiedEvent e{};
        if (!ReadEvent(r, k, e)) return false;
        events.push_back(e);
        r.SkipWhite();
        if (!r.AtEnd() && r.Peek() == ',') {
            // The limit is tested only before moving past a comma, so a list of exactly
            // kTimelineMaxEvents events is accepted and event 1000001 is never parsed.
            if (events.size() >= kTimelineMaxEvents) return r.Fail("Too many events (the limit is 1000000).");
            ++r.pos;
            continue;
        }
        if (!r.AtEnd() && r.Peek() == ']') {
            ++r.pos;
            return true;
        }
        // Anything other than "," or "]" after an event ends the parse, including the end of the
        // text.
        return r.Fail("events list is malformed.");
    }
}

// This scans the whole text once before parsing. Bytes from 0x7F upward are not checked here.
bool HasStrayControl(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 && !IsWhite(ch)) return true;
    }
    return false;
}

// The size is checked before anything is scanned.
std::string ParseDoc(std::string_view text, TimelineSaveDoc& doc) {
    if (text.size() > kTimelineMaxDocBytes) return "The edited macro is too large to save.";
    Reader r{text, 0, {}};
    r.SkipWhite();
    if (r.AtEnd() || HasStrayControl(text) || r.Peek() != '{') return kNotExpectedFormat;
    ++r.pos;
    bool seenNonce = false, seenLoad = false, seenEvents = false;
    // Events go into a local `out`, and `doc` is replaced only after every check has passed, so a
    // refusal leaves `doc` untouched.
    TimelineSaveDoc out;
    r.SkipWhite();
    // "{}" parses, but it is then refused below for a missing field.
    if (!r.AtEnd() && r.Peek() == '}') {
        ++r.pos;
    } else {
        for (;;) {
            std::string key, problem;
            // String's own sentence is returned. For example, "Expected a string." appears when a
            // key is unquoted or a "," comes right before "}".
            if (!r.String(key, problem)) return problem;
            r.SkipWhite();
            if (r.AtEnd() || r.Peek() != ':') return "Malformed document.";
            ++r.pos;
            if (key == "nonce" || key == "loadNonce") {
                // The two nonce keys share one path through references to their own seen flag and
                // field.
                bool& seen = key == "nonce" ? seenNonce : seenLoad;
                std::string& value = key == "nonce" ? out.nonce : out.loadNonce;
                if (seen) return "Duplicate key: " + key + ".";
                seen = true;
                // String's problem is dropped here, so any failure, including a value that is not
                // a valid nonce, yields "Malformed <key>.".
                if (!r.String(value, problem) || !IsTimelineNonce(value)) return "Malformed " + key + ".";
            } else if (key == "events") {
                if (seenEvents) return "Duplicate key: events.";
                seenEvents = true;
                r.SkipWhite();
                if (r.AtEnd() || r.Peek() != '[') return "events must be a list.";
                // The `r.error` returned here is the first failure that ReadEventList or ReadEvent
                // recorded.
                if (!ReadEventList(r, out.events)) return r.error;
            } else {
                return "Unexpected key in the edited macro.";
            }
            r.SkipWhite();
            if (r.AtEnd()) return kNotExpectedFormat;
            if (r.Peek() == ',') {
                ++r.pos;
                continue;
            }
            if (r.Peek() != '}') return kNotExpectedFormat;
            ++r.pos;
            break;
        }
    }
    r.SkipWhite();
    // Only whitespace may follow the closing "}".
    if (!r.AtEnd()) return "Unexpected data after the edited macro.";
    if (!seenNonce || !seenLoad || !seenEvents) return "The edited macro is missing a field.";
    // This step adds the checks ReadEvent skips: the time range and times that never decrease.
    if (std::string problem = ValidateTimelineEvents(out.events); !problem.empty()) return problem;
    doc = std::move(out);
    return std::string();
}

}  // namespace

// The zero-based index is shown counting from one, so index 0 becomes "Event 1: ...".
std::string EventError(size_t index, const std::string& text) { return "Event " + FormatUInt(index + 1) + ": " + text; }

std::string ParseTimelineSaveDoc(std::string_view text, TimelineSaveDoc& doc) { return ParseDoc(text, doc); }

std::string ValidateTimelineEvents(const std::vector<UnifiedEvent>& events) {
    if (events.size() > kTimelineMaxEvents) {
        return "Too many events (" + FormatUInt(events.size()) + "; the limit is 1000000).";
    }
    for (size_t i = 0; i < events.size(); ++i) {
        const UnifiedEvent& e = events[i];
        // This repeats the parser's per-field checks because it also takes lists that never went
        // through ParseDoc.
        if (e.type < 0 || e.type > 5) return EventError(i, "unknown event type.");
        if (!std::isfinite(e.time) || e.time < 0 || e.time > 1000000) return EventError(i, "time is out of range.");
        // Equal times are allowed. For times 5, 5, 4, it returns "Event 3: times are out of
        // order.".
        if (i > 0 && e.time < events[i - 1].time) return EventError(i, "times are out of order.");
        if (e.x < -1000000 || e.x > 1000000 || e.y < -1000000 || e.y > 1000000) {
            return EventError(i, "position is out of range.");
        }
        if (e.vk < 0 || e.vk > 255) return EventError(i, "key code is out of range.");
        if (e.wheel < -1000000 || e.wheel > 1000000) return EventError(i, "scroll amount is out of range.");
    }
    return std::string();
}

bool SameTimelineEvents(const std::vector<UnifiedEvent>& a, const std::vector<UnifiedEvent>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const UnifiedEvent& x = a[i];
        const UnifiedEvent& y = b[i];
        // Times are compared with ==, so 0.0 and -0.0 count as equal.
        if (x.type != y.type || !(x.time == y.time) || x.x != y.x || x.y != y.y || x.flags != y.flags ||
            x.vk != y.vk || x.down != y.down || x.wheel != y.wheel) {
            return false;
        }
    }
    return true;
}
