// Locale-independent number formatting and reading on std::to_chars / std::from_chars.
#include "engine/numtext.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns the index of the first non-space character, or text.size() when the text is empty or all
// white space.
size_t SkipSpace(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && IsSpace(text[i])) ++i;
    return i;
}

// Reads an optional sign and the decimal digits after it as an unsigned magnitude.
bool ReadMagnitude(std::string_view text, size_t& pos, bool allowSign, bool& negative, uint64_t& magnitude) {
    negative = false;
    // When no sign is allowed, a leading sign fails the read rather than being taken as part of
    // the number.
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        if (!allowSign) return false;
        negative = text[pos] == '-';
        ++pos;
    }
    // A digit must follow the sign directly, so "+", "-" and "- 5" all fail.
    if (pos >= text.size() || !IsDigit(text[pos])) return false;
    auto [ptr, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), magnitude, 10);
    // std::from_chars takes no sign here and reports result_out_of_range for a magnitude above the
    // uint64 range.
    if (ec != std::errc()) return false;  // too many digits
    // Moves pos just past the last digit, so the caller's consumed offset includes any skipped
    // space and the sign.
    pos = static_cast<size_t>(ptr - text.data());
    return true;
}

template <typename T>
bool ParseSignedPrefix(std::string_view text, T& out, size_t* consumed) {
    size_t pos = SkipSpace(text);
    bool negative = false;
    uint64_t magnitude = 0;
    if (!ReadMagnitude(text, pos, true, negative, magnitude)) return false;
    // For int32_t this is 2147483647; the int64_t maximum plus one still fits in uint64_t.
    const uint64_t maxPositive = static_cast<uint64_t>(std::numeric_limits<T>::max());
    if (negative) {
        if (magnitude > maxPositive + 1) return false;
        // The minimum is written directly because negating the magnitude 2147483648 as an int32_t
        // would overflow: "-2147483648" gives the minimum, while "-2147483649" fails at the check
        // above.
        out = magnitude == maxPositive + 1 ? std::numeric_limits<T>::min() : -static_cast<T>(magnitude);
    } else {
        if (magnitude > maxPositive) return false;
        out = static_cast<T>(magnitude);
    }
    if (consumed) *consumed = pos;
    return true;
}

std::string Chars(const char* begin, const char* end) { return std::string(begin, end); }

}  // namespace

std::string FormatInt(int64_t value) {
    // 32 bytes hold the 20 digits of any 64-bit value plus a sign, so to_chars cannot run out of
    // room.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return Chars(buf, r.ptr);
}

std::string FormatUInt(uint64_t value) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return Chars(buf, r.ptr);
}

std::string FormatG6(double value) {
    if (!std::isfinite(value)) return "0";
    char buf[64];
    // Precision 6 with general format gives the printf("%g") text described in the header.
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 6);
    return Chars(buf, r.ptr);
}

std::string FormatG15(double value) {
    if (!std::isfinite(value)) return "0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 15);
    return Chars(buf, r.ptr);
}

std::string FormatShortest(double value) {
    if (!std::isfinite(value)) return "0";
    char buf[64];
    // Without a precision, to_chars writes the shortest text that reads back to the same double.
    auto r = std::to_chars(buf, buf + sizeof buf, value);
    return Chars(buf, r.ptr);
}

bool ParseInt32Prefix(std::string_view text, int32_t& out, size_t* consumed) {
    return ParseSignedPrefix<int32_t>(text, out, consumed);
}

bool ParseInt64Prefix(std::string_view text, int64_t& out, size_t* consumed) {
    return ParseSignedPrefix<int64_t>(text, out, consumed);
}

bool ParseUInt64Prefix(std::string_view text, uint64_t& out, size_t* consumed) {
    size_t pos = SkipSpace(text);
    bool negative = false;
    uint64_t magnitude = 0;
    // The sign is read and then refused, so "-0" fails as well.
    if (!ReadMagnitude(text, pos, true, negative, magnitude) || negative) return false;
    out = magnitude;
    if (consumed) *consumed = pos;
    return true;
}

bool ParseDoublePrefix(std::string_view text, double& out, size_t* consumed) {
    size_t pos = SkipSpace(text);
    bool negative = false;
    // The sign is taken by hand and applied after the read, because from_chars accepts no '+'.
    if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // A number must start with a digit or a point followed by a digit; this refuses inf, nan and signs twice.
    if (pos >= text.size()) return false;
    if (!IsDigit(text[pos]) && !(text[pos] == '.' && pos + 1 < text.size() && IsDigit(text[pos + 1]))) return false;
    // Without this check, "0x1" would read as 0 and stop at the 'x'.
    if (text[pos] == '0' && pos + 1 < text.size() && (text[pos + 1] == 'x' || text[pos + 1] == 'X')) return false;
    double value = 0;
    auto [ptr, ec] =
        std::from_chars(text.data() + pos, text.data() + text.size(), value, std::chars_format::general);
    if (ec != std::errc() || !std::isfinite(value)) return false;
    // Negating after the read turns "-0" into -0.0.
    out = negative ? -value : value;
    if (consumed) *consumed = static_cast<size_t>(ptr - text.data());
    return true;
}

bool DoubleToFloat(double value, float& out) {
    if (!std::isfinite(value)) return false;
    if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) return false;
    const float f = static_cast<float>(value);
    // A non-zero value that rounds to zero as a float is refused, while values that become
    // subnormal floats are kept.
    if (f == 0.0f && value != 0.0) return false;
    out = f;
    return true;
}

bool ParseInt32Whole(std::string_view text, int32_t& out) {
    size_t consumed = 0;
    int32_t value = 0;
    // Trailing text, even white space, fails, so "5 " is refused.
    if (!ParseInt32Prefix(text, value, &consumed) || consumed != text.size()) return false;
    out = value;
    return true;
}
