// Path helpers shared by the files of this folder: the user's data home, directory chains, and the executable
// behind this or another process. Recomputed at every call (no caches), so any thread may use them.
#pragma once

#include <string>

// XDG_DATA_HOME when it is absolute; otherwise $HOME (or "/tmp" when HOME is unset or empty) + "/.local/share".
std::string LinuxXdgDataHome();
// XDG_CONFIG_HOME when it is absolute; otherwise $HOME (or "/tmp") + "/.config".
std::string LinuxXdgConfigHome();
// What became of a directory chain: error 0 when the whole path is a directory now; otherwise the errno of the
// first mkdir that failed for another reason than an existing folder, and the folder it tried to make (a read-only
// file system fails there with EROFS, while the steps below it only find their parent missing). EEXIST names an
// entry of the chain that is there but is no folder (a file stands in the way).
struct LinuxMkdirResult {
    int error = 0;
    std::string failedAt;
};
// mkdir on every prefix of `path` ending before a "/" and on the whole path. Existing directories keep their
// modes.
LinuxMkdirResult LinuxMkdirP(const std::string& path, unsigned mode);
// The target of a symbolic link as it reads (at most 4095 bytes); empty when it cannot be read. For a
// /proc/<pid>/fd entry this is the name the kernel keeps for the open file, read without touching the file or
// its file system.
std::string LinuxReadLink(const std::string& linkPath);
// The target of a /proc/<pid>/exe style link (at most 4095 bytes) without the kernel's " (deleted)" ending;
// empty when the link cannot be read.
std::string LinuxExeOf(const std::string& linkPath);
// The running executable's path (LinuxExeOf("/proc/self/exe")).
std::string LinuxSelfExe();
// True when process `pid` runs an executable with this program's file name, wherever it lies: an image
// mounted at a new path on every start, or a second install, is still this program. A weaker test than the
// same path, for deciding whether a lock holder or a script owner is one of ours, never for trusting a peer.
bool LinuxProcessIsThisProgramByName(int pid);
// The data directory "Brindlewoxcast" under the given data home.
std::string LinuxDataDirUnder(const std::string& dataHome);
// False when `dir` lies under /tmp and it, or a folder between /tmp and it, is a symlink, is not a directory
// or belongs to another user: a shared folder that someone else prepared must not receive our files. True
// for every path outside /tmp and for a path that does not exist yet.
bool LinuxDataDirIsPrivate(const std::string& dir);
// The whole content of a file or an open descriptor (read to its end); empty when it cannot be read.
std::string LinuxReadFile(const std::string& path);
std::string LinuxReadFd(int fd);
