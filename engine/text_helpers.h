// Helpers that turn a page binding's argument text (the JSON array of the call) into plain fields. Their exact
// behaviour is a contract with the pages, which send comma-, semicolon- or bar-separated strings.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Removes every '[', ']' and '"'. Nothing is unescaped: a backslash stays as it is.
std::string ParseJSString(std::string text);

// Pieces of text cut at the delimiter. Empty inner and leading pieces count; a delimiter at the very end adds
// no empty last piece; an empty text gives no piece at all.
std::vector<std::string> SplitString(const std::string& text, char delimiter);
// The same, up to the first `most` pieces: the rest of the text is not looked at, so a line of millions of fields
// from a stranger's file costs no more than the fields its reader takes.
std::vector<std::string> SplitString(const std::string& text, char delimiter, size_t most);

// The number that text holds ('.' decimal point, surrounding spaces allowed), or fallback when it holds
// anything else, including a non-finite or out-of-range value.
double FieldNumber(const std::string& text, double fallback);

// The longest profile name, in characters, that a person types or a macro file's name line gives.
inline constexpr size_t kMaxProfileNameChars = 80;
// An imported profile's name: such a name and the " (Imported)" the import adds.
inline constexpr size_t kMaxImportedProfileNameChars = kMaxProfileNameChars + 11;
// The longest name the program makes itself: an imported name and the " (999)" that tells it from a namesake.
// Names loaded from session.dat are cut here, so every name the program made survives a restart whole.
inline constexpr size_t kMaxStoredProfileNameChars = kMaxImportedProfileNameChars + 6;

// At most maxChars characters of the text made valid UTF-8: each maximal ill-formed sequence becomes one U+FFFD
// and counts as one character. Reads no further into the text than the cut.
std::string CutToValidCharacters(std::string_view text, size_t maxChars);
// A profile name as it may be shown and stored: like CutToValidCharacters, but the control characters (C0, DEL
// and C1) and the bidirectional overrides and isolates (U+202A-U+202E, U+2066-U+2069) are removed before
// counting, so a name can neither forge a line of a file it is written to nor reorder the text around it.
std::string CleanProfileName(std::string_view text, size_t maxChars);

// The characters CleanProfileName removes, as ranges of code points: the one description of them, from which the
// pages' hint is made too (NameDroppedRangesJson, in the status document), so the person hears of every one before
// it is dropped.
struct CodePointRange {
    char32_t first;
    char32_t last;
};
inline constexpr CodePointRange kNameDroppedRanges[] = {
    {0x00, 0x1F},      // C0
    {0x7F, 0x9F},      // DEL and C1
    {0x202A, 0x202E},  // bidirectional embeddings and overrides
    {0x2066, 0x2069},  // bidirectional isolates
};
// [[first,last],...] in decimal.
std::string NameDroppedRangesJson();
