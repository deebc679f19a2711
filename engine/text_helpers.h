// Helpers that turn a page binding's argument text (the JSON array of the call) into plain fields. Their exact
// behaviour is a contract with the pages, which send comma-, semicolon- or bar-separated strings.
#pragma once

#include <string>
#include <vector>

// Removes every '[', ']' and '"'. Nothing is unescaped: a backslash stays as it is.
std::string ParseJSString(std::string text);

// Pieces of text cut at the delimiter. Empty inner and leading pieces count; a delimiter at the very end adds
// no empty last piece; an empty text gives no piece at all.
std::vector<std::string> SplitString(const std::string& text, char delimiter);

// The number that text holds ('.' decimal point, surrounding spaces allowed), or fallback when it holds
// anything else, including a non-finite or out-of-range value.
double FieldNumber(const std::string& text, double fallback);

// The text without bytes below 32 and without 127, so a name can never forge a line of a file it is written to.
std::string WithoutControlCharacters(const std::string& text);
// At most maxChars UTF-8 characters of the text, cut before a character's first byte (a byte that is not a
// continuation byte starts a character, so invalid bytes count one each).
std::string CutToCharacters(const std::string& text, size_t maxChars);
