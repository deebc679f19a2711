// Macro file reader and writer. Numbers are written and read with the locale-independent number text, so a
// file written under a comma-decimal locale reads back anywhere.
#include "macros/macro_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "engine/file_read.h"
#include "engine/file_replace.h"
#include "engine/numtext.h"
#include "engine/settings_lines.h"
#include "engine/text_helpers.h"

namespace {

// "3,0,0,0,0,0,0" and its line end: seven fields of one character each.
constexpr size_t kShortestEventLineBytes = 14;
// How much is read between two calls of the progress: a cancel waits for no more than this much parsing, which on
// a loaded machine took up to half a second a megabyte.
constexpr int64_t kProgressBytes = int64_t{1} << 16;

// One event line; false when any of the first seven fields is missing or invalid, or the eighth is invalid.
// Fields are cut as SplitString cuts them (a comma at the very end adds no field), without copying the line.
bool ParseEventLine(std::string_view line, UnifiedEvent& e) {
    std::string_view f[8];
    size_t count = 0;
    for (size_t start = 0; count < 8 && start < line.size();) {
        const size_t comma = line.find(',', start);
        const size_t end = comma == std::string_view::npos ? line.size() : comma;
        f[count++] = line.substr(start, end - start);
        start = end + 1;
    }
    if (count < 7) return false;
    e = UnifiedEvent{};
    int32_t downValue = 0;
    if (!ParseInt32Prefix(f[0], e.type) || !ParseDoublePrefix(f[1], e.time) || !ParseInt64Prefix(f[2], e.x) ||
        !ParseInt64Prefix(f[3], e.y) || !ParseInt32Prefix(f[5], e.vk) || !ParseInt32Prefix(f[6], downValue)) {
        return false;
    }
    // Flags read as the C library's unsigned conversion does: a leading minus wraps round.
    uint64_t flags = 0;
    if (!ParseUInt64Prefix(f[4], flags)) {
        int64_t signedFlags = 0;
        if (!ParseInt64Prefix(f[4], signedFlags)) return false;
        flags = static_cast<uint64_t>(signedFlags);
    }
    e.flags = flags;
    e.down = downValue != 0;
    if (count == 8 && !f[7].empty() && !ParseInt32Prefix(f[7], e.wheel)) return false;
    return true;
}

// Takes the file's lines one at a time, as they are read.
struct LineReader {
    MacroProfile read;
    size_t lineNo = 0;
    bool noName = false;
    // A NUL byte: no text file, and no macro file of ours, holds one. In the name line it ends the read; elsewhere
    // it matters only when no line read as an event (a file whose tail a crash filled with zeros keeps its events),
    // and it is looked for in what is read rather than line by line.
    bool binaryName = false;
    bool sawNul = false;
    // Lines after the name and settings that are neither empty nor an event.
    size_t skippedLines = 0;

    void Take(std::string& line) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t n = lineNo++;
        if (n == 0) {
            read.name = CleanProfileName(line, kMaxProfileNameChars);
            noName = read.name.empty();
            binaryName = line.find('\0') != std::string::npos;
            return;
        }
        if (n == 1 && line.compare(0, 9, "SETTINGS:") == 0) {
            // In place: the line may be most of the file, and a copy of it would fill fresh memory.
            line.erase(0, 9);
            read.settings = ProfileSettingsFromMacroSettingsLine(line);
            return;
        }
        UnifiedEvent e{};
        if (line.empty()) return;
        if (ParseEventLine(line, e)) {
            read.events.push_back(e);
        } else {
            ++skippedLines;
        }
    }
};

// The byte-order marks a text file may begin with: UTF-8's is dropped; UTF-16's (what editors on another system
// save as "Unicode") says the file is UTF-16 in that order, which is read as UTF-8 from there on.
enum class TextForm { kUtf8, kUtf16Little, kUtf16Big };

size_t ByteOrderMark(const char* p, size_t n, TextForm& form) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    form = TextForm::kUtf8;
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) return 3;
    if (n >= 2 && b[0] == 0xFF && b[1] == 0xFE) {
        form = TextForm::kUtf16Little;
        return 2;
    }
    if (n >= 2 && b[0] == 0xFE && b[1] == 0xFF) {
        form = TextForm::kUtf16Big;
        return 2;
    }
    return 0;
}

// Text whose first characters are ASCII in UTF-16 with no mark to tell its byte order: told as such, rather than
// as binary data.
bool LooksLikeUnmarkedUtf16(const char* p, size_t n) {
    if (n < 4) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return (b[0] != 0 && b[1] == 0 && b[2] != 0 && b[3] == 0) || (b[0] == 0 && b[1] != 0 && b[2] == 0 && b[3] != 0);
}

void AppendUtf8(uint32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// UTF-16 to UTF-8 as the pieces of a file arrive: a code unit or a surrogate pair split between two pieces is
// joined; a lone surrogate becomes U+FFFD, as the name cleaner makes any invalid text.
class Utf16ToUtf8 {
  public:
    explicit Utf16ToUtf8(bool bigEndian) : bigEndian_(bigEndian) {}

    void Add(const char* p, size_t n, std::string& out) {
        for (size_t i = 0; i < n; ++i) {
            if (!haveByte_) {
                byte_ = static_cast<unsigned char>(p[i]);
                haveByte_ = true;
                continue;
            }
            haveByte_ = false;
            const auto next = static_cast<unsigned char>(p[i]);
            Unit(static_cast<uint16_t>(bigEndian_ ? (byte_ << 8) | next : (next << 8) | byte_), out);
        }
    }
    void Finish(std::string& out) {
        if (high_ != 0 || haveByte_) AppendUtf8(0xFFFD, out);
        high_ = 0;
        haveByte_ = false;
    }

  private:
    void Unit(uint16_t u, std::string& out) {
        if (u >= 0xDC00 && u <= 0xDFFF && high_ != 0) {
            AppendUtf8(0x10000 + ((static_cast<uint32_t>(high_) - 0xD800) << 10) + (u - 0xDC00), out);
            high_ = 0;
            return;
        }
        if (high_ != 0) AppendUtf8(0xFFFD, out);
        high_ = 0;
        if (u >= 0xD800 && u <= 0xDBFF) {
            high_ = u;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            AppendUtf8(0xFFFD, out);
        } else {
            AppendUtf8(u, out);
        }
    }

    bool bigEndian_;
    bool haveByte_ = false;
    unsigned char byte_ = 0;
    uint16_t high_ = 0;
};

// The lines of the file as far as `size` from where the descriptor stands, counted by their ends without moving
// it, so the event list can have its room at once, and the length of the longest, so that a line has its room
// before it is read: grown as it is read, a line of a hundred megabytes would be copied whole at each doubling, a
// stretch in which no cancel is heard. 0 lines when the file cannot be read that way, and the list then grows as it
// is read. The progress hears fraction 0 as often as the reading does, so a cancel is heard while it counts; false
// when it asked to stop.
bool CountLines(int fd, int64_t size, char* buf, size_t bufSize, const std::function<bool(double)>& progress,
                size_t& lines, size_t& longest) {
    lines = 0;
    longest = 0;
    const off_t start = ::lseek(fd, 0, SEEK_CUR);
    if (start < 0) return true;
    size_t counted = 1;  // a last line needs no end
    int64_t lineStart = 0;
    size_t longestSeen = 0;
    int64_t at = 0;
    while (at < size) {
        const ssize_t got = ::pread(fd, buf, std::min<size_t>(bufSize, static_cast<size_t>(size - at)), start + at);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        if (progress && at / kProgressBytes != (at + got) / kProgressBytes && !progress(0)) return false;
        for (const char* p = buf; (p = static_cast<const char*>(std::memchr(p, '\n', buf + got - p))) != nullptr; ++p) {
            ++counted;
            const int64_t end = at + (p - buf);
            longestSeen = std::max(longestSeen, static_cast<size_t>(end - lineStart));
            lineStart = end + 1;
        }
        at += got;
    }
    lines = counted;
    longest = std::max(longestSeen, static_cast<size_t>(at - lineStart));
    return true;
}

}  // namespace

std::string ParseMacroFile(const std::string& path, MacroProfile& profile, const std::function<bool(double)>& progress,
                           size_t* skippedLines) {
    int64_t size = 0;
    UniqueFd fd(OpenRegularFileToRead(path, &size));
    if (fd.get() < 0) return kMacroCantOpen;
    return ParseOpenMacroFile(fd.get(), size, profile, progress, nullptr, skippedLines);
}

std::string ParseOpenMacroFile(int fd, int64_t size, MacroProfile& profile, const std::function<bool(double)>& progress,
                               const std::function<void(const char*, size_t)>& bytes, size_t* skippedLines) {
    if (size > kMaxMacroFileBytes) return kMacroTooLarge;

    LineReader reader;
    char buf[65536];
    // Room for the events the file's lines can hold, so the list is never copied as it grows: a copy would hold
    // the list twice at its largest. Counted rather than taken from the size over the shortest line, which for a
    // file of ordinary lines asks for several times the memory its events take and may find none left. A file
    // that grows while it is read only grows the list from there.
    size_t lines = 0;
    size_t longest = 0;
    if (!CountLines(fd, size, buf, sizeof buf, progress, lines, longest)) return kMacroReadStopped;
    reader.read.events.reserve(std::min(lines, static_cast<size_t>(size) / kShortestEventLineBytes + 1));
    std::string pending;
    pending.reserve(longest);
    int64_t total = 0;
    // What the file's text begins as, known from its first piece.
    TextForm form = TextForm::kUtf8;
    std::unique_ptr<Utf16ToUtf8> utf16;
    std::string decoded;
    bool unmarkedUtf16 = false;
    size_t textBytes = 0;
    // Takes a piece of the text as UTF-8, line by line; a message when the read must end there.
    auto take = [&](const char* text, size_t n) -> const char* {
        textBytes += n;
        if (!reader.sawNul) reader.sawNul = std::memchr(text, '\0', n) != nullptr;
        size_t start = 0;
        for (;;) {
            const void* nl = std::memchr(text + start, '\n', n - start);
            if (!nl) break;
            const size_t end = static_cast<size_t>(static_cast<const char*>(nl) - text);
            pending.append(text + start, end - start);
            reader.Take(pending);
            pending.clear();
            if (reader.binaryName) return unmarkedUtf16 ? kMacroUnmarkedUtf16 : kMacroNotText;
            // Without a name nothing more is read; what was read already tells junk from a text without a name.
            if (reader.noName) return reader.sawNul ? (unmarkedUtf16 ? kMacroUnmarkedUtf16 : kMacroNotText) : kMacroNoName;
            start = end + 1;
        }
        pending.append(text + start, n - start);
        return nullptr;
    };
    for (;;) {
        const ssize_t got = ::read(fd, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            return kMacroCantOpen;
        }
        if (got == 0) break;
        // The file may grow while it is read.
        if (total + got > kMaxMacroFileBytes) return kMacroTooLarge;
        if (progress && total / kProgressBytes != (total + got) / kProgressBytes &&
            !progress(size > 0 ? std::min(1.0, static_cast<double>(total + got) / static_cast<double>(size)) : 1.0)) {
            return kMacroReadStopped;
        }
        const bool first = total == 0;
        total += got;
        if (bytes) bytes(buf, static_cast<size_t>(got));
        const char* text = buf;
        size_t n = static_cast<size_t>(got);
        if (first) {
            const size_t mark = ByteOrderMark(buf, n, form);
            text += mark;
            n -= mark;
            if (form != TextForm::kUtf8) utf16 = std::make_unique<Utf16ToUtf8>(form == TextForm::kUtf16Big);
            unmarkedUtf16 = form == TextForm::kUtf8 && LooksLikeUnmarkedUtf16(text, n);
        }
        if (utf16) {
            decoded.clear();
            utf16->Add(text, n, decoded);
            text = decoded.data();
            n = decoded.size();
        }
        if (const char* message = take(text, n)) return message;
    }
    if (utf16) {
        decoded.clear();
        utf16->Finish(decoded);
        if (const char* message = take(decoded.data(), decoded.size())) return message;
    }
    if (progress && !progress(1.0)) return kMacroReadStopped;
    if (textBytes == 0) return kMacroEmpty;
    if (!pending.empty()) reader.Take(pending);
    if (reader.binaryName || (reader.sawNul && reader.read.events.empty())) {
        return unmarkedUtf16 ? kMacroUnmarkedUtf16 : kMacroNotText;
    }
    if (reader.lineNo == 0 || reader.noName) return kMacroNoName;
    profile = std::move(reader.read);
    if (skippedLines) *skippedLines = reader.skippedLines;
    return std::string();
}

FileWriteResult WriteMacroFile(const std::string& path, const MacroProfile& profile) {
    // The path comes from a chooser or from a panel's command: the file the person chose is replaced whole through
    // a temporary beside it, so a full disk or a killed process never leaves half a macro (or none) where their
    // recorded work stood, and a FIFO or device under a macro's name is refused rather than opened.
    FileWriteOptions options;
    options.durable = true;
    options.personsFile = true;
    return ReplaceFileWith(
        path,
        [&profile](int fd) {
            // Written in pieces of about a megabyte, so a long profile never has to exist twice as text.
            std::string text = profile.name + "\nSETTINGS:" + SerializeSettings() + "\n";
            auto field = [&text](const std::string& value, char after) {
                text += value;
                text += after;
            };
            for (const UnifiedEvent& e : profile.events) {
                field(FormatInt(e.type), ',');
                field(FormatG6(e.time), ',');
                field(FormatInt(e.x), ',');
                field(FormatInt(e.y), ',');
                field(FormatUInt(e.flags), ',');
                field(FormatInt(e.vk), ',');
                field(e.down ? "1" : "0", ',');
                field(FormatInt(e.wheel), '\n');
                if (text.size() >= (1u << 20)) {
                    if (!WriteAllToFd(fd, text)) return false;
                    text.clear();
                }
            }
            return WriteAllToFd(fd, text);
        },
        options);
}

std::string MacroFileName(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string MacroExportFailureText(const std::string& path, const FileWriteResult& result) {
    if (result.ok) return std::string();
    const std::string name = MacroFileName(path);
    const bool full = !result.notAFile && (result.error == ENOSPC || result.error == EDQUOT);
    std::string what;
    if (!result.keptCopy.empty()) {
        what = "Its old content could not be put back, but is kept whole in \"" + MacroFileName(result.keptCopy) +
               "\" beside it. ";
    } else {
        what = result.hadOldFile ? "The file that was there is unchanged. " : "Nothing was written. ";
    }
    const char* todo = full                  ? "Make room on that disk, or choose another place, and export again."
                       : result.readOnlyFile ? "Choose another name, or make that file writable, and export again."
                                             : "Choose another place and export again.";
    return "Couldn't save \"" + name + "\": " + FileWriteCause(result) + ". " + what + todo;
}

std::string DedupeProfileName(const std::vector<MacroProfile>& list, const std::string& name) {
    auto taken = [&](const std::string& candidate) {
        for (const MacroProfile& p : list) {
            if (p.name == candidate) return true;
        }
        return false;
    };
    if (!taken(name)) return name;
    for (int n = 2; n <= 999; ++n) {
        std::string candidate = name + " (" + FormatInt(n) + ")";
        if (!taken(candidate)) return candidate;
    }
    return name;
}
