// The one writer for every file the program replaces whole (session, settings, shared files, timeline transfer
// files, exported macros). The text goes to a private temporary beside the target ("<name>.tmp-" and six random
// letters or digits, a fresh name, so no planted link is ever followed) and is renamed over the target: a reader in
// another process sees the old complete file or the new complete file, and a failed write or rename leaves the old
// file in place and no temporary behind. Any thread; nothing here is shared between calls.
#pragma once

#include <functional>
#include <string>
#include <string_view>

struct FileWriteOptions {
    // The data reaches the disk before the rename (for files whose loss would lose the user's work).
    bool durable = false;
    // A file the person chose or owns outside the program's folder: a link at the path is followed and the file it
    // names is replaced (the link stays, as the person made it); a replaced file keeps its mode and, where the
    // process may give it, its owner; a new file gets the person's default mode (0666 less the umask). Otherwise a
    // file is the program's own: mode 0600, and a link at the path is replaced like a file.
    bool personsFile = false;
};

// How a replacement went. On failure `error` is the errno of the step that failed (ENOSPC for a full disk, EROFS,
// EACCES, ENOENT for a missing folder...) and the file at the path, if any, is untouched.
struct FileWriteResult {
    bool ok = false;
    int error = 0;
    // Something stood at the path before (its old content is what remains after a failure).
    bool hadOldFile = false;
    // The path names something other than a regular file (a folder, a device, a FIFO): nothing was written.
    bool notAFile = false;

    explicit operator bool() const { return ok; }
};

// Writes all of text to the descriptor; false with errno set when a write fails.
bool WriteAllToFd(int fd, std::string_view text);

// Replaces the file at path with what `fill` writes to the descriptor it is given (fill returns false with errno
// set when it fails, as WriteAllToFd does).
FileWriteResult ReplaceFileWith(const std::string& path, const std::function<bool(int fd)>& fill,
                                const FileWriteOptions& options);
FileWriteResult ReplaceFileText(const std::string& path, std::string_view text, const FileWriteOptions& options);
// True when `text` now stands in `path` as a complete file.
bool WriteFileAtomically(const std::string& path, const std::string& text, bool durable = false);

// Why a write failed, as a person reads it: "the disk is full", "the folder is on a read-only file system"...
std::string FileWriteCause(const FileWriteResult& result);
std::string FileErrorCause(int error);

// The leftover temporaries of `path` (from a process killed between writing and renaming; "<name>.tmp-" and six
// letters or digits) are removed. Call it only where no other process may be writing `path` at the same time.
void RemoveLeftoverTemporaries(const std::string& path);
// The same for temporaries named `prefix` and six random letters or digits in the folder `dir` (the form mkostemp
// gives them). Only regular files of exactly that form go: never a link, a folder or another kind of file, and
// nothing when `dir` itself is a link.
void RemoveLeftoverFiles(const std::string& dir, const std::string& prefix);
