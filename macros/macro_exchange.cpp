// Macro files and the import path. Numbers are written and read with the locale-independent number text, so
// a file written under a comma-decimal locale reads back anywhere.
#include "macros/macro_exchange.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "app/bind_helpers.h"
#include "app/profile_bindings.h"
#include "engine/numtext.h"
#include "engine/settings_lines.h"
#include "engine/text_helpers.h"

namespace {

constexpr const char* kMcrRefusal =
    ".mcr files are no longer supported. Re-export that profile as .bwcmacro from whatever version of "
    "Brindlewoxcast created it, then import that instead.";

std::string ErrorOutcome(const std::string& message) {
    return "{\"outcome\":\"error\",\"message\":" + JsonEscapeForBind(message) + "}";
}

// One event line; false when any of the first seven fields is missing or invalid, or the eighth is invalid.
bool ParseEventLine(const std::string& line, UnifiedEvent& e) {
    const std::vector<std::string> f = SplitString(line, ',');
    if (f.size() < 7) return false;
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
    if (f.size() >= 8 && !f[7].empty() && !ParseInt32Prefix(f[7], e.wheel)) return false;
    return true;
}

}  // namespace

bool HasMcrExtension(const std::string& path) {
    if (path.size() < 4) return false;
    std::string tail = path.substr(path.size() - 4);
    for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return tail == ".mcr";
}

std::string ParseMacroFile(const std::string& path, MacroProfile& profile) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "Couldn't open that macro file.";
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(std::move(line));
    }
    if (lines.empty() || lines[0].empty()) return "That macro file is missing its profile name.";
    MacroProfile read;
    read.name = lines[0];
    size_t first = 1;
    if (lines.size() > 1 && lines[1].compare(0, 9, "SETTINGS:") == 0) {
        read.settings = ProfileSettingsFromMacroSettingsLine(lines[1].substr(9));
        first = 2;
    }
    for (size_t i = first; i < lines.size(); ++i) {
        UnifiedEvent e{};
        if (!lines[i].empty() && ParseEventLine(lines[i], e)) read.events.push_back(e);
    }
    profile = std::move(read);
    return std::string();
}

bool WriteMacroFile(const std::string& path, const MacroProfile& profile) {
    std::string text = profile.name + "\nSETTINGS:" + SerializeSettings() + "\n";
    for (const UnifiedEvent& e : profile.events) {
        text += FormatInt(e.type) + "," + FormatG6(e.time) + "," + FormatInt(e.x) + "," + FormatInt(e.y) + "," +
                FormatUInt(e.flags) + "," + FormatInt(e.vk) + "," + (e.down ? "1" : "0") + "," +
                FormatInt(e.wheel) + "\n";
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    const bool closed = std::fclose(f) == 0;
    return written && closed;
}

MacroImportOutcome ScanAndStageMacroImport(MacroProfile profile) {
    MacroImportOutcome outcome;
    profile.name = SanitizeProfileName(profile.name);
    std::lock_guard<std::mutex> lock(profileMutex);
    profiles.push_back(std::move(profile));
    // A recording keeps the profile it records into; the imported one is only added to the list then.
    if (!isRecording.load()) currentProfileIdx = static_cast<int32_t>(profiles.size() - 1);
    outcome.imported = true;
    return outcome;
}

std::string PendingMacroImportToJson(const std::string& pendingId, const MacroScanResult& scan) {
    return "{\"outcome\":\"pending\",\"pendingId\":\"" + pendingId + "\",\"level\":\"" + scan.level +
           "\",\"matches\":[]}";
}

std::string ImportMacroFromPath(const std::string& path) {
    if (HasMcrExtension(path)) return ErrorOutcome(kMcrRefusal);
    MacroProfile profile;
    std::string message = ParseMacroFile(path, profile);
    if (!message.empty()) return ErrorOutcome(message);
    profile.name += " (Imported)";
    MacroImportOutcome outcome = ScanAndStageMacroImport(std::move(profile));
    if (outcome.imported) return "{\"outcome\":\"imported\"}";
    return PendingMacroImportToJson(outcome.pendingId, outcome.scan);
}

std::string BindConfirmMacroImport(const std::string& /*argument*/) { return std::string(); }
std::string BindCancelMacroImport(const std::string& /*argument*/) { return std::string(); }
std::string BindGetPendingMacroImport() { return "{\"outcome\":\"none\"}"; }
