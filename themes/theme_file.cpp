// Theme file validation. Theme files are outside input: every rule is checked on the text as stored, pieces are
// decoded one at a time and released before the next, and the file size is checked before anything is read.
#include "themes/theme_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "shell/bind_helpers.h"
#include "webview/json.h"

namespace {

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Stores the text only when the caller asked for a reason, and always returns false, so each check
// can end with return Fail(...).
bool Fail(std::string* reason, std::string text) {
    if (reason) *reason = std::move(text);
    return false;
}

// One rgb() component: spaces (only) around 1 to 3 digits worth at most 255.
bool IsColorComponent(const std::string& part) {
    // b and e close in on the run between leading and trailing spaces; tabs and other blanks are
    // not trimmed and then fail the digit test.
    size_t b = 0, e = part.size();
    while (b < e && part[b] == ' ') ++b;
    while (e > b && part[e - 1] == ' ') --e;
    // An empty or all-space part fails, and the three-digit limit keeps value at most 999, so the
    // sum cannot overflow; leading zeros such as "007" pass. Example: " 255 " gives value 255 and
    // passes, while "256" fails at the final test.
    if (e == b || e - b > 3) return false;
    int value = 0;
    for (size_t i = b; i < e; ++i) {
        if (part[i] < '0' || part[i] > '9') return false;
        value = value * 10 + (part[i] - '0');
    }
    return value <= 255;
}

// Maps each byte to its base64 digit, or to -1 for any byte outside the alphabet, '=' included.
struct DecodeTable {
    int8_t value[256];
    DecodeTable() {
        // Every byte becomes 0xFF, which reads as -1 in each int8_t.
        std::memset(value, -1, sizeof value);
        const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (int i = 0; i < 64; ++i) value[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
    }
};

const DecodeTable& Table() {
    static const DecodeTable table;  // built once; thread-safe static initialisation
    return table;
}

// Reads four bytes from at as one unsigned big-endian number; the caller must have checked that at
// + 3 is in range. Casting through unsigned char keeps a high byte from sign-extending.
uint32_t BigEndian32(const std::string& b, size_t at) {
    return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
           (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
           static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

bool IsJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// A name is 1 to 40 bytes with no control byte (below 32, or 127); bytes of 128 and up pass, so
// the length counts bytes, not characters.
bool IsValidThemeName(const std::string& name) {
    if (name.empty() || name.size() > 40) return false;
    for (unsigned char c : name)
        if (c < 32 || c == 127) return false;
    return true;
}

bool IsValidThemeColor(const std::string& color) {
    const size_t n = color.size();
    // Four characters is the shortest accepted form ("#abc"), so shorter values fail before any
    // index is read.
    if (n < 4) return false;
    // Hex form: '#' followed by exactly 3 or 6 hex digits. A '#' value of another length falls
    // through to the rgb test and fails there.
    if (color[0] == '#' && (n == 4 || n == 7)) {
        for (size_t i = 1; i < n; ++i)
            if (!IsHex(color[i])) return false;
        return true;
    }
    if (color.compare(0, 4, "rgb(") != 0 || color.back() != ')') return false;
    // n is at least 5 here, because a four-character value that starts with "rgb(" ends in '(' and
    // was refused above, so n - 5 cannot wrap.
    const std::string inner = color.substr(4, n - 5);
    size_t start = 0;
    int count = 0;
    // Splits inner on commas and tests each part as a component; a fourth part ends the loop at
    // once. Example: "rgb(10, 20,30)" gives "10", " 20" and "30", so count is 3; "rgb(1,2)" stops
    // at count 2 and fails.
    while (true) {
        const size_t comma = inner.find(',', start);
        const std::string part = inner.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (++count > 3 || !IsColorComponent(part)) return false;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return count == 3;
}

bool IsValidThemeFont(const std::string& font) { return font == kThemeFontSans || font == kThemeFontMono; }

// The length must be a non-zero multiple of four, with at most two '=' and nothing after the first
// '='. Example: "QQ==" passes, and "Q=Q=" fails at its second Q.
bool IsStrictBase64(const std::string& text) {
    if (text.empty() || text.size() % 4 != 0) return false;
    const DecodeTable& t = Table();
    int pads = 0;
    for (unsigned char c : text) {
        if (c == '=') {
            if (++pads > 2) return false;
        } else if (t.value[c] < 0 || pads > 0) {
            return false;
        }
    }
    return true;
}

// Gathers six bits per character and emits a byte each time eight are held. Example "QQ==": Q is
// 16, held 6; the second Q makes bits 1040 and held 12, emits (1040 >> 4) & 0xFF = 65 and leaves
// held 4; then '=' stops the loop.
std::string Base64Decode(const std::string& text) {
    const DecodeTable& t = Table();
    std::string out;
    // Upper bound of the output size, so the string does not reallocate as it grows.
    out.reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    int held = 0;
    for (unsigned char c : text) {
        if (c == '=') break;
        const int v = t.value[c];
        if (v < 0) return std::string();
        bits = (bits << 6) | static_cast<uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<char>((bits >> held) & 0xFF));
        }
    }
    return out;
}

// The bytes must start with the fixed 16-byte block, and the width and height fields at offsets 16
// and 20 must equal the piece's required size. Nothing past byte 24 is examined.
bool IsValidSkinPng(const std::string& b, uint32_t width, uint32_t height) {
    static const unsigned char kHead[16] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                                            0x00, 0x00, 0x00, 0x0D, 'I', 'H', 'D', 'R'};
    if (b.size() < 24 || std::memcmp(b.data(), kHead, sizeof kHead) != 0) return false;
    return BigEndian32(b, 16) == width && BigEndian32(b, 20) == height;
}

bool IsValidSkinFont(const std::string& b) {
    // The size range is checked first, and the minimum of 1024 bytes ensures the four-byte
    // compares below have data to read.
    if (b.size() < kSkinFontMinimum || b.size() > kSkinFontCap) return false;
    return b.compare(0, 4, "OTTO") == 0 || b.compare(0, 4, std::string("\0\1\0\0", 4)) == 0;
}

std::vector<std::string> EnumerateJsonObjectKeys(const std::string& text) {
    std::vector<std::string> keys;
    ForEachJsonObjectKey(text, [&keys](std::string&& name) { keys.push_back(std::move(name)); });
    return keys;
}

// A shallow scan rather than a parse. It starts after the first '{' anywhere in text, reads each
// quoted name (a backslash keeps the next character as it is, so escapes are not translated),
// hands the name to fn and skips the value. It ends silently at anything unexpected, so a
// malformed object yields only the names read so far.
void ForEachJsonObjectKey(const std::string& text, const std::function<void(std::string&&)>& fn) {
    size_t i = text.find('{');
    if (i == std::string::npos) return;
    ++i;
    const size_t n = text.size();
    while (true) {
        while (i < n && (IsJsonBlank(text[i]) || text[i] == ',')) ++i;
        // After blanks and stray commas, anything other than a quote ends the scan, the closing
        // '}' included.
        if (i >= n || text[i] != '"') return;
        ++i;
        std::string name;
        bool closed = false;
        while (i < n) {
            const char c = text[i++];
            if (c == '\\') {
                if (i < n) name.push_back(text[i++]);
            } else if (c == '"') {
                closed = true;
                break;
            } else {
                name.push_back(c);
            }
        }
        if (!closed) return;
        fn(std::move(name));
        while (i < n && text[i] != ':') ++i;
        if (i < n) ++i;
        while (i < n && IsJsonBlank(text[i])) ++i;
        // Skip the value, counting levels; a ',' at the outermost level starts the next member.
        int depth = 0;
        bool inString = false;
        bool next = false;
        while (i < n) {
            const char c = text[i++];
            if (inString) {
                if (c == '\\') {
                    // Steps over the escaped character so that an escaped quote does not end the
                    // string; if i passes n, the loop condition stops it.
                    ++i;
                } else if (c == '"') {
                    inString = false;
                }
            } else if (c == '"') {
                inString = true;
            } else if (c == '{' || c == '[') {
                ++depth;
            } else if (c == '}' || c == ']') {
                // A closer at depth 0 belongs to the enclosing object, so no further member
                // follows.
                if (depth == 0) return;
                --depth;
            } else if (c == ',' && depth == 0) {
                next = true;
                break;
            }
        }
        if (!next) return;
    }
}

SkinPieceValues ReadSkinPieces(const std::string& piecesText) {
    // A name seen before gives the same result again (a lookup returns its first member), so each distinct name
    // is kept once: a file repeating one name a million times costs one lookup, and no list of a million names.
    SkinPieceValues out;
    std::set<std::string> seen;
    ForEachJsonObjectKey(piecesText, [&](std::string&& name) {
        if (seen.insert(name).second) out.names.push_back(std::move(name));
    });
    // known keeps only skin-piece names, in the order of out.names, so the walk below can pair
    // them by a second index k.
    std::vector<std::string> known;
    for (const std::string& n : out.names)
        if (FindSkinPiece(n)) known.push_back(n);
    // One pass over the pieces for all their values, instead of one pass per name.
    std::vector<std::string> values = webview::json_parse_fields(piecesText, known);
    out.values.resize(out.names.size());
    // k moves on only for known names, in the order known was built, so values[k] belongs to
    // out.names[i]; unknown names keep an empty value.
    for (size_t i = 0, k = 0; i < out.names.size(); ++i)
        if (FindSkinPiece(out.names[i])) out.values[i] = std::move(values[k++]);
    return out;
}

// A linear search of the 24-entry table, returning a pointer into the constant table that stays
// valid for the program's life.
const SkinPieceSize* FindSkinPiece(const std::string& name) {
    for (const SkinPieceSize& p : kSkinPieces)
        if (name == p.name) return &p;
    return nullptr;
}

// Runs its checks in a fixed order (size, name, six colours, font, then the optional skin) and
// stops at the first failure, so def may be left partly filled when false is returned.
bool ValidateBwcThemeData(const std::string& text, CustomThemeDef& def, std::string* reason, int32_t* pieces,
                          bool* fontOk) {
    if (text.empty()) return Fail(reason, "file is empty");
    if (text.size() > kThemeFileCap) return Fail(reason, "file exceeds the 12 MB cap");
    // Every member is read in one pass: a skin written first would otherwise be stepped over once per member.
    static const std::vector<std::string> kMembers{"name",        "bgMain", "bgPanel", "bgHeader", "accent",
                                                   "accentHover", "text",   "font",    "format",   "skin"};
    std::vector<std::string> members = webview::json_parse_fields(text, kMembers);
    def.name = members[0];
    if (!IsValidThemeName(def.name)) return Fail(reason, "invalid or missing name");
    // Member pointers let one loop fill and check all six colours. kMembers[1 + i] gives the
    // failure text its member name, so the two lists must keep the same order.
    std::string CustomThemeDef::*const colours[] = {&CustomThemeDef::bgMain, &CustomThemeDef::bgPanel,
                                                    &CustomThemeDef::bgHeader, &CustomThemeDef::accent,
                                                    &CustomThemeDef::accentHover, &CustomThemeDef::text};
    for (size_t i = 0; i < 6; ++i) {
        def.*colours[i] = members[1 + i];
        if (!IsValidThemeColor(def.*colours[i])) return Fail(reason, "invalid or missing " + kMembers[1 + i]);
    }
    def.font = members[7];
    if (!IsValidThemeFont(def.font)) return Fail(reason, "invalid or missing font stack");
    // Cleared before any skin handling, so a return for an unskinned theme leaves no flag or path
    // from an earlier use of def.
    def.hasSkin = false;
    def.filePath.clear();
    // Any format other than "2", including a missing one, ends here with a valid theme and no
    // skin, and pieces and fontOk are left untouched.
    if (members[8] != "2") return true;
    const std::string skin = std::move(members[9]);
    if (skin.empty()) return true;
    static const std::vector<std::string> kSkinMembers{"template", "pieces", "font"};
    const std::vector<std::string> skinMembers = webview::json_parse_fields(skin, kSkinMembers);
    if (skinMembers[0] != "1") return true;

    int32_t accepted = 0;
    bool fontAccepted = false;
    const std::string& pieceText = skinMembers[1];
    if (!pieceText.empty()) {
        // Only the first character is checked; the key scan handles the rest.
        if (pieceText[0] != '{') return Fail(reason, "skin.pieces is not an object");
        const SkinPieceValues read = ReadSkinPieces(pieceText);
        for (size_t i = 0; i < read.names.size(); ++i) {
            const std::string& name = read.names[i];
            // Every name in the object must be a known piece: one unknown or bad piece fails the
            // whole file.
            const SkinPieceSize* piece = FindSkinPiece(name);
            if (!piece) return Fail(reason, "unknown skin piece name: " + name);
            if (!IsStrictBase64(read.values[i])) return Fail(reason, "invalid base64 for piece: " + name);
            // Each piece is decoded, checked and released within its own iteration, so only one
            // decoded piece is held at a time.
            const std::string bytes = Base64Decode(read.values[i]);
            if (bytes.empty() || bytes.size() > kSkinPieceCap)
                return Fail(reason, "piece exceeds the 1 MB decoded cap: " + name);
            if (!IsValidSkinPng(bytes, piece->width, piece->height))
                return Fail(reason, "invalid or wrong-size PNG for piece: " + name);
            // Counts distinct names, because ReadSkinPieces drops repeats.
            ++accepted;
        }
    }
    const std::string& font = skinMembers[2];
    if (!font.empty()) {
        if (!IsStrictBase64(font)) return Fail(reason, "invalid base64 for skin.font");
        const std::string bytes = Base64Decode(font);
        if (bytes.size() > kSkinFontCap) return Fail(reason, "font exceeds the 2 MB decoded cap");
        if (!IsValidSkinFont(bytes)) return Fail(reason, "invalid font magic bytes");
        fontAccepted = true;
    }
    // A template "1" skin with no pieces and no font still validates, but as a theme without a
    // skin.
    def.hasSkin = accepted > 0 || fontAccepted;
    if (pieces) *pieces = accepted;
    if (fontOk) *fontOk = fontAccepted;
    return true;
}

namespace {

// Folds seconds and nanoseconds into one nanosecond count; for example, 2 s and 5 ns give
// 2000000005.
ThemeFileStamp StampOf(const struct stat& st) {
    ThemeFileStamp s;
    s.device = static_cast<uint64_t>(st.st_dev);
    s.inode = static_cast<uint64_t>(st.st_ino);
    s.size = static_cast<int64_t>(st.st_size);
    s.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    return s;
}

}  // namespace

// stat follows symbolic links; a directory, a device or a missing path returns false and leaves
// stamp as it was.
bool StampOfThemeFile(const std::string& path, ThemeFileStamp& stamp) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    stamp = StampOf(st);
    return true;
}

bool ReadRegularFileWithinCap(const std::string& path, size_t cap, std::string& bytes, std::string* reason,
                              ThemeFileStamp* stamp) {
    // Opened without blocking and refused unless it is a regular file: a FIFO or device named like a theme in
    // the shared folder would otherwise hang every process's start-up scan.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return Fail(reason, "could not open file");
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st{};
    // fstat tests the file that is actually open, so a path swapped after open cannot pass the
    // regular-file check.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail(reason, "could not open file");
    // Stamped before the size checks, so a caller gets the stamp even for an empty or oversized
    // file.
    if (stamp) *stamp = StampOf(st);
    if (st.st_size <= 0) return Fail(reason, "file is empty");
    if (static_cast<uint64_t>(st.st_size) > cap) return Fail(reason, "file exceeds the 12 MB cap");
    const size_t size = static_cast<size_t>(st.st_size);
    std::string data(size, '\0');
    size_t got = 0;
    // read may return fewer bytes than asked, so the loop continues; EINTR retries, and 0 before
    // size is reached (the file shrank after fstat) is reported as a read failure.
    while (got < size) {
        const ssize_t n = ::read(fd, data.data() + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail(reason, "could not read file");
        got += static_cast<size_t>(n);
    }
    // bytes changes only on success, and swap hands the buffer over without a copy.
    bytes.swap(data);
    return true;
}

bool ParseAndValidateBwcTheme(const std::string& path, CustomThemeDef& def, std::string* reason, int32_t* pieces,
                              bool* fontOk, std::string* text) {
    std::string bytes;
    if (!ReadRegularFileWithinCap(path, kThemeFileCap, bytes, reason)) return false;
    if (!ValidateBwcThemeData(bytes, def, reason, pieces, fontOk)) return false;
    // Set only after validation, because ValidateBwcThemeData clears filePath; text receives the
    // bytes only on full success.
    def.filePath = path;
    if (text) text->swap(bytes);
    return true;
}
