// What the rest of the program uses of the macro exchange: reading and writing macro files, staging an
// imported profile through the safety scan, and the pending-import bindings. Until the safety scan exists,
// the scan finds nothing, so every import is committed at once and no import is ever pending.
#pragma once

#include <string>
#include <vector>

#include "engine/state.h"

struct MacroScanResult {
    std::string level;  // "danger" or "caution"; empty when nothing matched
};

struct MacroImportOutcome {
    bool imported = false;
    std::string pendingId;
    MacroScanResult scan;
};

// Empty text on success (name, settings and events replaced), else a message; the profile is left as it was.
std::string ParseMacroFile(const std::string& path, MacroProfile& profile);
MacroImportOutcome ScanAndStageMacroImport(MacroProfile profile);
std::string PendingMacroImportToJson(const std::string& pendingId, const MacroScanResult& scan);
bool HasMcrExtension(const std::string& path);
// An outcome document: imported, pending or an error with its message.
std::string ImportMacroFromPath(const std::string& path);
// Writes the profile as a macro file with the live settings line; false when the file could not be written
// whole, so an export can tell the user instead of leaving a silently missing or truncated file.
bool WriteMacroFile(const std::string& path, const MacroProfile& profile);

std::string BindConfirmMacroImport(const std::string& argument);
std::string BindCancelMacroImport(const std::string& argument);
std::string BindGetPendingMacroImport();
