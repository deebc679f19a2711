// What the rest of the program uses of the macro exchange: macro files, staging an imported profile through
// the safety scan, the pending imports that wait for the person's answers, one question each, and their page
// bindings. Every entry point runs on the GTK thread; the pending imports are also safe from other threads.
#pragma once

#include <functional>
#include <string>

#include "engine/file_read.h"
#include "engine/state.h"
#include "macros/macro_file.h"
#include "macros/macro_scan.h"

inline constexpr const char* kMcrRefusal =
    ".mcr files are no longer supported. Re-export that profile as .bwcmacro from whatever version of "
    "Brindlewoxcast created it, then import that instead.";
inline constexpr const char* kMacroChanged =
    "That macro file changed after it was checked, so it was not imported. Import it again to have it checked "
    "anew.";

// The most imports that wait for the person's answer at once: each holds its file open.
inline constexpr size_t kMaxHeldMacroImports = 64;
// The message for a file with findings when so many wait already.
std::string MacroTooManyHeldMessage();

// What a held import keeps of its file in place of the profile read from it: the descriptor the check read the
// file through, open until the person answers, so that a yes reads the very file they were asked about whatever
// is renamed over its path meanwhile; and the digest of exactly the bytes the check read and scanned, so that a
// file changed in place since is refused rather than imported unscanned. Its events are never kept: a few dozen
// held files of the largest kind would take the machine's memory.
struct MacroFileHold {
    UniqueFd fd;
    std::string digest;         // SHA-256 of the bytes read
    bool importedName = false;  // the profile's name takes " (Imported)"
};

// What an import made of a file: the profile's name as it was added and its number of events, and whether the file
// looked like a macro file at all (no settings line and no line that is an event: another program's file).
struct ImportedProfile {
    std::string name;
    size_t events = 0;
    bool mayNotBeMacro = false;
    std::string file;          // the name of the file it came from, as the person knows it
    size_t skippedLines = 0;   // lines of the file that were neither empty nor an event
};

struct MacroImportOutcome {
    bool imported = false;
    ImportedProfile profile;  // when imported
    std::string pendingId;
    std::string file;  // the name of the file the profile came from, which its question names
    MacroScanResult scan;
};

// Guards the pending imports. Taken before profileMutex, never after it.
extern std::mutex g_PendingMacroImportMutex;

bool HasMcrExtension(const std::string& path);
// An outcome document: imported, pending or an error with its message. Reads, scans and stages on the calling
// thread; the program's own roads go through the import check instead (macros/macro_import_check.h).
std::string ImportMacroFromPath(const std::string& path);
// The half of an import that takes time, on any thread: refuses ".mcr", reads the file and scans its profile,
// " (Imported)" added to its name when importedName. Empty text with the profile and its scan filled in, and,
// when the scan has findings, a given hold with the file as it was read; else the message for the error text. A given
// progress hears the fraction of the file read, then of the scan; when it returns false both stop with
// kMacroReadStopped.
std::string ReadAndScanMacroFile(const std::string& path, bool importedName, MacroProfile& profile,
                                 MacroScanResult& scan, const std::function<bool(bool scanning, double)>& progress,
                                 MacroFileHold* hold = nullptr, size_t* skippedLines = nullptr);
// The other half, on the GTK thread: a profile without findings is committed at once; a file with findings waits
// behind those already pending, with a question of its own naming its file, keeping its hold (the profile is
// dropped). None is ever dropped for a later one: past kMaxHeldMacroImports the later file is refused instead.
// Empty text with the outcome filled in, else the message for the error text.
std::string StageScannedMacroImport(MacroProfile profile, MacroScanResult scan, MacroFileHold hold,
                                    const std::string& file, MacroImportOutcome& outcome);
// A held file read again from its start through its hold, on any thread, as the check read it: empty text with
// the profile when its bytes are exactly those the check read, kMacroChanged when they are not, else the
// reader's message (kMacroReadStopped when the progress asked to stop).
std::string ReadHeldMacroFile(MacroFileHold& hold, MacroProfile& profile, const std::function<bool(double)>& progress,
                              size_t* skippedLines = nullptr);
// Takes the pending import of exactly this id out of those waiting, with its file's hold and name; false when
// none has that id. The caller then owns what it holds.
bool TakeHeldMacroImport(const std::string& id, MacroFileHold& hold, std::string& file);
// The outcome documents of a staged import and of a failed one. An import done at once reads
// {"outcome":"imported","name":…,"events":N,"mayNotBeMacro":false}.
std::string MacroImportOutcomeText(const MacroImportOutcome& outcome);
std::string MacroImportErrorText(const std::string& message, const std::string& file = std::string());
// An import's message as the person reads it: the file it speaks of ("that macro file") named, so that of several
// files handed over at once each refusal says which; the message itself when the file is empty.
std::string MacroProblemForFile(const std::string& message, const std::string& file);
// Adds the profile under a free name. It becomes current, with its settings line made live, unless a recording
// runs: then it is only added and the live settings stay as they are. Says what was added.
ImportedProfile CommitMacroImport(MacroProfile profile);
std::string PendingMacroImportToJson(const std::string& pendingId, const MacroScanResult& scan,
                                     const std::string& file);
// length lowercase hexadecimal digits from a process-wide generator seeded once from the system's random source.
std::string GenerateRandomHexId(size_t length);

// A yes is the import check's (macros/macro_import_check.h): the file is read again before it is committed.

// The page's callback for a profile imported while it was not asking (a confirmed question, an opened file).
std::string ProfileImportedScript(const ImportedProfile& made);

std::string BindCancelMacroImport(const std::string& argument);
// The question of the oldest pending import, or {"outcome":"none"}: the page asks again once it is answered.
std::string BindGetPendingMacroImport();
