// The theme file and its validator: what a ".bwctheme" file may carry (a name, six colours, a font stack and an
// optional skin of PNG pieces and a font) and the checks every reader runs before it trusts one. Pure: nothing
// here touches shared state, so any thread may validate.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct SkinPieceSize {
    const char* name;
    uint32_t width;
    uint32_t height;
};

// The pieces a skin may hold, each with the exact size its PNG must have.
inline constexpr std::array<SkinPieceSize, 24> kSkinPieces{{
    {"window", 1024, 768},         {"panel", 256, 256},           {"panel-header", 256, 78},
    {"modal", 256, 256},           {"modal-header", 256, 78},     {"button", 192, 64},
    {"button-accent", 192, 64},    {"button-danger", 192, 64},    {"button-small", 48, 48},
    {"field", 128, 64},            {"switch", 68, 40},            {"switch-knob", 28, 28},
    {"radio", 52, 52},             {"scroll-track", 16, 256},     {"scroll-thumb", 16, 128},
    {"button.on", 192, 64},        {"button-accent.on", 192, 64}, {"button-danger.on", 192, 64},
    {"button-small.on", 48, 48},   {"field.on", 128, 64},         {"switch.on", 68, 40},
    {"switch-knob.on", 28, 28},    {"radio.on", 52, 52},          {"scroll-thumb.on", 16, 128},
}};

inline constexpr size_t kThemeFileCap = 12582912;      // whole file, 12 MiB
inline constexpr size_t kSkinPieceCap = 1048576;       // one decoded piece
inline constexpr size_t kSkinFontCap = 2097152;        // decoded skin font
inline constexpr size_t kSkinFontMinimum = 1024;

inline constexpr const char* kThemeFontSans = "'Segoe UI', Tahoma, Geneva, Verdana, sans-serif";
inline constexpr const char* kThemeFontMono = "'Consolas', 'Courier New', monospace";

// One validated theme.
struct CustomThemeDef {
    std::string name;
    std::string bgMain;
    std::string bgPanel;
    std::string bgHeader;
    std::string accent;
    std::string accentHover;
    std::string text;
    std::string font;
    bool hasSkin = false;   // a skin was read and at least one piece or its font was accepted
    std::string filePath;   // the file it was validated from (only after a file validation)
};

// Validates a whole theme text, filling def as it goes. reason gets the failure's text; pieces and fontOk are
// written only when a skin was read.
bool ValidateBwcThemeData(const std::string& text, CustomThemeDef& def, std::string* reason = nullptr,
                          int32_t* pieces = nullptr, bool* fontOk = nullptr);
// Reads a theme file (a regular file within the cap; nothing else is opened for reading) and validates it. On
// success the definition's file path is the given path and, when asked, the file's text is handed over.
bool ParseAndValidateBwcTheme(const std::string& path, CustomThemeDef& def, std::string* reason = nullptr,
                              int32_t* pieces = nullptr, bool* fontOk = nullptr, std::string* text = nullptr);

bool IsValidThemeName(const std::string& name);
// The stored colour rule: no trimming of the whole value, only spaces around an rgb() component.
bool IsValidThemeColor(const std::string& color);
bool IsValidThemeFont(const std::string& font);

bool IsStrictBase64(const std::string& text);
// Empty when any character is outside the alphabet; stops at the first '='.
std::string Base64Decode(const std::string& text);
bool IsValidSkinPng(const std::string& bytes, uint32_t width, uint32_t height);
bool IsValidSkinFont(const std::string& bytes);
// The member names of the first object in the text, in document order, without descending into values.
std::vector<std::string> EnumerateJsonObjectKeys(const std::string& text);
// The same scan, handing each name to fn as it is read (nothing is collected).
void ForEachJsonObjectKey(const std::string& text, const std::function<void(std::string&&)>& fn);
// The distinct piece names of a pieces object in document order (names that are not pieces included once each)
// and their values looked up in one pass; a name not in kSkinPieces has no value looked up.
struct SkinPieceValues {
    std::vector<std::string> names;   // distinct, document order
    std::vector<std::string> values;  // for each name: its value as JsonParseField reads it (empty when unknown)
};
SkinPieceValues ReadSkinPieces(const std::string& piecesText);
// The size a piece of that name must have; null for a name that is not a skin piece.
const SkinPieceSize* FindSkinPiece(const std::string& name);

// What tells one state of a file from another without reading it: the file (device and inode), its size and
// its modification time.
struct ThemeFileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = -1;
    int64_t modifiedNs = 0;
    bool operator==(const ThemeFileStamp&) const = default;
};

// A file's bytes when it is a regular file of 1 to cap bytes; the reason text of the failure otherwise ("could
// not open file", "file is empty", "file exceeds the 12 MB cap", "could not read file"). stamp, when given, gets
// the stamp of the file that was opened (also when it then fails for its size or a read) and stays as it was
// when nothing could be opened.
bool ReadRegularFileWithinCap(const std::string& path, size_t cap, std::string& bytes, std::string* reason,
                              ThemeFileStamp* stamp = nullptr);
// The stamp of the regular file at path (links followed); false for anything else or a missing file.
bool StampOfThemeFile(const std::string& path, ThemeFileStamp& stamp);
