// Macro files: one profile as text (name line, optional settings line, one line per event). The reader is
// the first thing a stranger's file meets, so it reads only regular files, refuses them by size before
// reading, and parses lines as they arrive. Any thread; reads and writes only the given path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/file_replace.h"
#include "engine/state.h"

// The same bound as the timeline's transfer files.
inline constexpr int64_t kMaxMacroFileBytes = 134217728;

inline constexpr const char* kMacroCantOpen = "Couldn't open that macro file.";
inline constexpr const char* kMacroNoName = "That macro file is missing its profile name.";
inline constexpr const char* kMacroEmpty = "That macro file is empty: there is no macro in it. Nothing was imported.";
inline constexpr const char* kMacroUnmarkedUtf16 =
    "That macro file is UTF-16 text without the mark that tells its byte order. Save it again as UTF-8 (or as "
    "Unicode with its mark), then import it. Nothing was imported.";
inline constexpr const char* kMacroNotText =
    "That file is not a macro file: it holds binary data, not lines of text. Nothing was imported.";
inline constexpr const char* kMacroTooLarge = "That macro file is too large to import (the limit is 128 MB).";
inline constexpr const char* kMacroReadStopped = "The macro file was not read to the end.";
inline constexpr const char* kMacroNoMemory =
    "That macro file is too large for the memory this computer has left. Close other programs, then try again.";

// Empty text on success (name, settings and events replaced), else one of the messages above; the profile is
// left as it was. The text is UTF-8, or UTF-16 in either order when it begins with its byte-order mark (a UTF-8
// mark is dropped). The name is made valid UTF-8, loses control characters and is cut to kMaxProfileNameChars
// characters. A given progress is called with the fraction of the file read, about once every 64 KiB; when it
// returns false the read stops there with kMacroReadStopped. A given skippedLines gets the number of lines after
// the name and settings that are neither empty nor an event.
std::string ParseMacroFile(const std::string& path, MacroProfile& profile,
                           const std::function<bool(double)>& progress = nullptr, size_t* skippedLines = nullptr);
// The same over a file already open for reading, from where the descriptor stands, given the size it had when it
// was opened: the bound holds for what is read too, since another process may go on writing the file meanwhile.
// The descriptor stays open. A given `bytes` is told every piece read, in order, before it is parsed, so that what
// it heard is exactly what a profile read in full was made from.
std::string ParseOpenMacroFile(int fd, int64_t size, MacroProfile& profile,
                               const std::function<bool(double)>& progress = nullptr,
                               const std::function<void(const char*, size_t)>& bytes = nullptr,
                               size_t* skippedLines = nullptr);
// Writes the profile as a macro file with the live settings line, replacing the file at the path whole (a link
// there is followed); on failure what stood there is untouched, and the result says why, so an export can tell
// the person instead of leaving a silently missing or truncated file.
FileWriteResult WriteMacroFile(const std::string& path, const MacroProfile& profile);
// The part of a path after its last '/': how the person knows a file.
std::string MacroFileName(const std::string& path);
// What the person is told of an export to the path that went as the result says: empty when it was written.
std::string MacroExportFailureText(const std::string& path, const FileWriteResult& result);
// The name itself when no profile has it, else the first free "name (N)" for N from 2 to 999, else the name.
// The caller holds profileMutex when it passes the live list.
std::string DedupeProfileName(const std::vector<MacroProfile>& list, const std::string& name);
