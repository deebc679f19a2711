// The one writer for every file the program replaces whole (session, shared files, timeline transfer files).
// The text goes to a private temporary beside the target ("<name>.tmp-" and six random letters or digits, mode
// 0600, a fresh name, so no planted link is ever followed) and is renamed over the target: a reader in another process sees the old complete file or the new
// complete file, and a failed write or rename leaves the old file in place and no temporary behind.
#pragma once

#include <string>

// True when `text` now stands in `path` as a complete file. With `durable` the data is flushed to the disk
// before the rename (for files whose loss would lose the user's work).
bool WriteFileAtomically(const std::string& path, const std::string& text, bool durable = false);
// The leftover temporaries of `path` (from a process killed between writing and renaming; "<name>.tmp-" and six
// letters or digits) are removed. Call it only where no other process may be writing `path` at the same time.
void RemoveLeftoverTemporaries(const std::string& path);
// The same for temporaries named `prefix` and six random letters or digits in the folder `dir` (the form mkostemp
// gives them). Only regular files of exactly that form go: never a link, a folder or another kind of file, and
// nothing when `dir` itself is a link.
void RemoveLeftoverFiles(const std::string& dir, const std::string& prefix);
