// The one writer for every file the program replaces whole (session, settings, shared files, timeline transfer
// files, exported macros). The text goes to a private temporary beside the target (a fresh name, so no planted
// link is ever followed) and is renamed over the target: a reader in another process sees the old complete file or
// the new complete file, and a failed write or rename leaves the old file in place and no temporary behind. A
// person's file that a rename would strip of what made it theirs is written in place instead, over a copy that is
// put back on failure (FileWriteOptions::personsFile). Any thread; person's files are written one at a time.
#pragma once

#include <functional>
#include <string>
#include <string_view>

struct FileWriteOptions {
    // The data reaches the disk before the rename (for files whose loss would lose the user's work).
    bool durable = false;
    // The rename reaches the disk too: the folder is synced after it, so a power loss never brings back the old
    // file after "saved".
    // A file the person chose or owns outside the program's folder: a link at the path is followed and the file it
    // names is replaced (the link stays, as the person made it). A replaced file keeps its mode, its ACL and other
    // extended attributes, its owner and its other hard links: where the fresh copy cannot be given them (another
    // user's file, another name for it, an attribute the process may not set, a mount over it) it is written in
    // place over a copy of the old bytes kept beside it ("<name>.bwcold-" and six characters), which is put back
    // on any failure. A file the person may not write (read-only) is refused with readOnlyFile, not replaced. A new
    // file is made as any new file there (0666 less the umask, or the folder's default ACL). The temporary is
    // "<name>.bwctmp-" and six characters, the name cut so the whole fits the file system's longest name; such
    // leftovers of a killed export (the process's own regular files) are removed at the next export into that
    // folder. Otherwise a file is the program's own ("<name>.tmp-" and six characters): mode 0600, and a link at
    // the path is replaced like a file.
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
    // The file there is one the person may not write (marked read-only, or another's): it was left as it was.
    bool readOnlyFile = false;
    // An in-place write failed and its old bytes could not be put back: they are whole in this copy beside it.
    std::string keptCopy;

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
