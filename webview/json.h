// JSON text helpers of our web-view layer: the string escape used for every JSON string the native side hands
// to a page, and the small member lookup the bindings and panels use to read one value out of a document.
// Pure functions on bytes, callable from any thread; they never consult the locale.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace webview {

// Length of the well-formed UTF-8 character that starts at text[i] (1 for ASCII), or 0 when the bytes there
// are ill-formed; then `bad` receives the length of the maximal ill-formed subsequence that one U+FFFD replaces.
size_t utf8_sequence(std::string_view text, size_t i, size_t& bad);

// The text with every invalid UTF-8 sequence replaced by U+FFFD (one per maximal ill-formed subsequence, the
// Unicode recommended practice). Valid text comes back unchanged. WebKit refuses or truncates ill-formed
// UTF-8, so every text crossing into a page goes through this first.
std::string valid_utf8(std::string_view text);

// The text as a JSON string literal: enclosed in double quotes; '"' and '\' escaped by a backslash; backspace,
// form feed, newline, carriage return and tab as \b \f \n \r \t; other bytes below 32 as \u00XX; invalid UTF-8
// replaced by U+FFFD; every other byte unchanged.
// NOTE: '<', '>', '&' and U+2028/2029 are deliberately left as they are: documents built with this escape are
// stored in files that other windows read back with json_parse_field, which refuses \u escapes. Text spliced
// into an inline script element must be checked by its caller instead.
std::string json_escape(std::string_view text);

// The value of the first member called `name` (compared byte for byte with the member name as written) of the
// top-level object. A string value comes back unescaped (\" \\ \/ \b \f \n \r \t); a string holding any other
// escape, \u included, gives an empty result. Any other value comes back as its raw JSON text (a number or
// literal as written, an object or array whole). Empty when the member is missing, the top level is not an
// object, or the text is not valid JSON before the value ends.
std::string json_parse_field(std::string_view json, std::string_view name);

// json_parse_field for several names in one pass over the text: the values in the order of the names, each
// exactly what json_parse_field gives for it. A document with many large members (a theme skin's pieces) is
// read once instead of once per name.
std::vector<std::string> json_parse_fields(std::string_view json, const std::vector<std::string>& names);

}  // namespace webview
