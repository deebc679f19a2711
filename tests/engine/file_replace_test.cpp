#include "engine/file_replace.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <tuple>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "harness/temp_root.h"
#include "support/case_name.h"
#include "support/file_size_limit.h"

namespace {

void Put(const std::string& path, const std::string& text, mode_t mode = 0644) {
    std::ofstream(path, std::ios::binary) << text;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// The names in a folder, sorted and joined with blanks: nothing but what the case expects, no temporary.
std::string NamesIn(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// One replacement of "f" in a fresh folder, with the person's-file rules or the program's own.
struct ReplaceCase {
    const char* name;
    bool personsFile;
    std::function<void(const std::string& dir)> before;  // what the folder holds first
    bool ok;
    int error;
    bool hadOldFile;
    bool notAFile;
    std::string file;     // whose content and mode are looked at afterwards ("" for none)
    std::string content;  // what it holds afterwards
    mode_t mode;          // its mode afterwards (0: not looked at)
    const char* names;    // the folder afterwards, space-separated: nothing else, no temporary
};

class Replace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(Replace, WritesWholeOrLeavesWhatWasThere) {
    const ReplaceCase& c = GetParam();
    TempRoot dir;
    const mode_t umask = ::umask(022);
    c.before(dir.path);
    FileWriteOptions options;
    options.personsFile = c.personsFile;
    const FileWriteResult r = ReplaceFileText(dir.path + "/f", "new\n", options);
    ::umask(umask);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.hadOldFile, c.hadOldFile);
    EXPECT_EQ(r.notAFile, c.notAFile);
    if (!c.file.empty()) {
        EXPECT_EQ(ReadFile(dir.path + "/" + c.file), c.content);
        if (c.mode != 0) {
            EXPECT_EQ(ModeOf(dir.path + "/" + c.file), c.mode);
        }
    }
    EXPECT_EQ(NamesIn(dir.path), c.names);
}

const auto kEmpty = [](const std::string&) {};
const auto kOldFile = [](const std::string& dir) { Put(dir + "/f", "old\n", 0640); };
const auto kLinkToTarget = [](const std::string& dir) {
    Put(dir + "/target", "old\n", 0604);
    ASSERT_EQ(::symlink("target", (dir + "/f").c_str()), 0);
};
const auto kLinkToNothing = [](const std::string& dir) { ASSERT_EQ(::symlink("made", (dir + "/f").c_str()), 0); };
const auto kLinksInACircle = [](const std::string& dir) {
    ASSERT_EQ(::symlink("g", (dir + "/f").c_str()), 0);
    ASSERT_EQ(::symlink("f", (dir + "/g").c_str()), 0);
};
const auto kFolder = [](const std::string& dir) { ASSERT_EQ(::mkdir((dir + "/f").c_str(), 0700), 0); };
const auto kFifo = [](const std::string& dir) { ASSERT_EQ(::mkfifo((dir + "/f").c_str(), 0600), 0); };
const auto kLinkIntoAMissingFolder = [](const std::string& dir) {
    ASSERT_EQ(::symlink("gone/f", (dir + "/f").c_str()), 0);
};

INSTANTIATE_TEST_SUITE_P(
    Cases, Replace,
    ::testing::Values(
        // A person's new file gets their default mode; the program's own files are private.
        ReplaceCase{"PersonsNewFileTakesTheUmask", true, kEmpty, true, 0, false, false, "f", "new\n", 0644, "f"},
        ReplaceCase{"ProgramsNewFileIsPrivate", false, kEmpty, true, 0, false, false, "f", "new\n", 0600, "f"},
        ReplaceCase{"PersonsReplacedFileKeepsItsMode", true, kOldFile, true, 0, true, false, "f", "new\n", 0640, "f"},
        // A link the person chose is kept, and the file it names gets the text; the program's own path is replaced.
        ReplaceCase{"PersonsLinkIsFollowed", true, kLinkToTarget, true, 0, true, false, "target", "new\n", 0604,
                    "f target"},
        ReplaceCase{"ProgramsLinkIsReplaced", false, kLinkToTarget, true, 0, true, false, "target", "old\n", 0604,
                    "f target"},
        ReplaceCase{"LinkToNothingMakesItsFile", true, kLinkToNothing, true, 0, false, false, "made", "new\n", 0644,
                    "f made"},
        ReplaceCase{"LinksInACircleAreRefused", true, kLinksInACircle, false, ELOOP, false, false, "", "", 0, "f g"},
        // Nothing but a regular file is written over, and nothing waits on a FIFO.
        ReplaceCase{"AFolderIsNoFile", true, kFolder, false, EISDIR, true, true, "", "", 0, "f"},
        ReplaceCase{"AFifoIsNoFile", true, kFifo, false, EINVAL, true, true, "", "", 0, "f"},
        ReplaceCase{"AMissingFolderIsTold", true, kLinkIntoAMissingFolder, false, ENOENT, false, false, "", "", 0,
                    "f"}),
    CaseName());

// A write that the kernel refuses halfway (the file-size limit stands in for a full disk: both fail the write
// itself) leaves the old file as it was and no temporary beside it, and says why: through a rename, and in place
// (a file with another name), where the old bytes are put back under both names and no copy is kept.
TEST(ReplaceCutShort, TheOldFileStaysAndNoTemporaryIsLeft) {
    struct Road {
        const char* name;
        bool personsFile;
        bool linked;
    };
    for (const Road road : {Road{"own", false, false}, Road{"persons", true, false}, Road{"in place", true, true}}) {
        TempRoot dir;
        Put(dir.path + "/f", "old\n", 0640);
        if (road.linked) {
            ASSERT_EQ(::link((dir.path + "/f").c_str(), (dir.path + "/g").c_str()), 0);
        }
        FileWriteOptions options;
        options.personsFile = road.personsFile;
        options.durable = true;
        FileWriteResult r;
        {
            FileSizeLimit limit(4096);
            r = ReplaceFileText(dir.path + "/f", std::string(64 * 1024, 'x'), options);
        }
        EXPECT_FALSE(r.ok) << road.name;
        EXPECT_EQ(r.error, EFBIG) << road.name;
        EXPECT_TRUE(r.hadOldFile) << road.name;
        EXPECT_EQ(r.keptCopy, "") << road.name;
        EXPECT_EQ(ReadFile(dir.path + "/f"), "old\n") << road.name;
        EXPECT_EQ(ModeOf(dir.path + "/f"), 0640u) << road.name;
        EXPECT_EQ(NamesIn(dir.path), road.linked ? "f g" : "f") << road.name;
        if (road.linked) {
            EXPECT_EQ(ReadFile(dir.path + "/g"), "old\n");
        }
    }
}

// A file of another user that root replaces (an export into a shared folder) stays that user's.
TEST(ReplaceAsRoot, APersonsFileKeepsItsOwner) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    TempRoot dir;
    Put(dir.path + "/f", "old\n", 0640);
    ASSERT_EQ(::chown((dir.path + "/f").c_str(), 4321, 4322), 0);
    FileWriteOptions options;
    options.personsFile = true;
    ASSERT_TRUE(ReplaceFileText(dir.path + "/f", "new\n", options));
    struct stat st {};
    ASSERT_EQ(::stat((dir.path + "/f").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// ---- What a replaced person's file keeps ---------------------------------------------------------------------

// A POSIX ACL as the kernel keeps it in system.posix_acl_access / _default: a version, then {tag, permissions, id}
// entries sorted by tag and id.
std::string AclBytes(std::initializer_list<std::tuple<uint16_t, uint16_t, uint32_t>> entries) {
    std::string out;
    auto put = [&out](uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
    };
    put(2, 4);
    for (const auto& [tag, perm, id] : entries) {
        put(tag, 2);
        put(perm, 2);
        put(id, 4);
    }
    return out;
}
constexpr uint16_t kUserObj = 0x01, kUser = 0x02, kGroupObj = 0x04, kMask = 0x10, kOther = 0x20;
constexpr uint32_t kNoId = 0xffffffffu;
constexpr uid_t kNobody = 65534;
// 0600 shared with one user: user:nobody:rw- and its mask.
const std::string kSharedWithNobody =
    AclBytes({{kUserObj, 6, kNoId}, {kUser, 6, kNobody}, {kGroupObj, 0, kNoId}, {kMask, 6, kNoId}, {kOther, 0, kNoId}});

std::string Xattr(const std::string& path, const char* name) {
    std::string value(4096, '\0');
    const ssize_t n = ::lgetxattr(path.c_str(), name, value.data(), value.size());
    if (n < 0) return "(none: " + std::string(std::strerror(errno)) + ")";
    value.resize(static_cast<size_t>(n));
    return value;
}

bool PutXattr(const std::string& path, const char* name, const std::string& value) {
    return ::lsetxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

struct stat StatOf(const std::string& path) {
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Runs `fn` in a child process (as another user, in a mount namespace of its own...) and returns what it wrote to
// its report, or why it could not run.
std::string InChild(const std::function<std::string()>& fn) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "no pipe";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        const std::string report = fn();
        [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string report;
    char buf[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return report;
}

// What a replacement of "f" gave: the result, and the bytes, mode, owner, ACL, attribute and links of what stands at
// "f" afterwards, in one line a case compares whole.
std::string Outcome(const std::string& dir, const FileWriteResult& r) {
    const std::string f = dir + "/f";
    const struct stat st = StatOf(f);
    // errno by its name, the same in every locale.
    const std::string error = r.error == EACCES ? "EACCES" : std::to_string(r.error);
    std::string out = std::string(r.ok ? "ok" : "failed") + (r.error ? " " + error : "") +
                      (r.readOnlyFile ? " read-only" : "") + " | " + ReadFile(f);
    char mode[64];
    std::snprintf(mode, sizeof mode, " | %04o %u:%u links %u", st.st_mode & 07777, st.st_uid, st.st_gid,
                  static_cast<unsigned>(st.st_nlink));
    out += mode;
    if (Xattr(f, "system.posix_acl_access") == kSharedWithNobody) out += " | acl shared";
    const std::string note = Xattr(f, "user.note");
    if (note.rfind("(none", 0) != 0) out += " | note " + note;
    return out + " | " + NamesIn(dir);
}

struct KeepCase {
    const char* name;
    std::function<std::string(const std::string& dir)> before;  // "" when set up, else why the case cannot run here
    uid_t asUser;                                               // 0: the test's own user
    const char* expected;                                       // Outcome() afterwards
};

class PersonsFileKeeps : public ::testing::TestWithParam<KeepCase> {};

TEST_P(PersonsFileKeeps, WhatMadeItTheirs) {
    const KeepCase& c = GetParam();
    if (::geteuid() != 0) GTEST_SKIP() << "the cases set owners and run as other users: root only";
    TempRoot dir;
    ASSERT_EQ(::chmod(dir.path.c_str(), 0777), 0);
    const std::string unable = c.before(dir.path);
    if (!unable.empty()) {
        GTEST_SKIP() << unable;
    }
    const std::string outcome = InChild([&] {
        ::umask(022);
        if (c.asUser != 0 && (::setresgid(c.asUser, c.asUser, c.asUser) != 0 ||
                              ::setresuid(c.asUser, c.asUser, c.asUser) != 0)) {
            return std::string("could not become the user");
        }
        FileWriteOptions options;
        options.personsFile = true;
        options.durable = true;
        return Outcome(dir.path, ReplaceFileText(dir.path + "/f", "new\n", options));
    });
    EXPECT_EQ(outcome, c.expected);
}

std::string OldFile(const std::string& dir, mode_t mode, uid_t owner = 0) {
    Put(dir + "/f", "old\n", mode);
    if (owner != 0 && ::chown((dir + "/f").c_str(), owner, owner) != 0) return "no chown";
    return std::string();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PersonsFileKeeps,
    ::testing::Values(
        // The ACL stays whole: the named user keeps access and the group gets none (before: mode 660 and no ACL).
        KeepCase{"AnAclStays",
                 [](const std::string& dir) {
                     OldFile(dir, 0600);
                     return PutXattr(dir + "/f", "system.posix_acl_access", kSharedWithNobody)
                                ? std::string()
                                : "no ACLs on this file system";
                 },
                 0, "ok | new\n | 0660 0:0 links 1 | acl shared | f"},
        KeepCase{"AnAttributeStays",
                 [](const std::string& dir) {
                     OldFile(dir, 0640);
                     return PutXattr(dir + "/f", "user.note", "mine") ? std::string() : "no user attributes here";
                 },
                 0, "ok | new\n | 0640 0:0 links 1 | note mine | f"},
        // Both names show the new macro.
        KeepCase{"AHardLinkStays",
                 [](const std::string& dir) {
                     OldFile(dir, 0640);
                     return ::link((dir + "/f").c_str(), (dir + "/g").c_str()) == 0 ? std::string() : "no links";
                 },
                 0, "ok | new\n | 0640 0:0 links 2 | f g"},
        // A colleague's file the person may write stays the colleague's (the person cannot give a file away).
        KeepCase{"AColleaguesFileStaysTheirs", [](const std::string& dir) { return OldFile(dir, 0666, 4321); },
                 kNobody, "ok | new\n | 0666 4321:4321 links 1 | f"},
        // A file the person may not write is theirs to protect: told, not replaced.
        KeepCase{"AColleaguesReadOnlyFileIsRefused", [](const std::string& dir) { return OldFile(dir, 0644, 4321); },
                 kNobody, "failed EACCES read-only | old\n | 0644 4321:4321 links 1 | f"},
        KeepCase{"AReadOnlyFileIsRefused", [](const std::string& dir) { return OldFile(dir, 0444); }, 0,
                 "failed EACCES read-only | old\n | 0444 0:0 links 1 | f"},
        KeepCase{"AReadOnlyFileIsRefusedToItsOwner", [](const std::string& dir) { return OldFile(dir, 0444, kNobody); },
                 kNobody, "failed EACCES read-only | old\n | 0444 65534:65534 links 1 | f"},
        // A new file in a folder with a default ACL gets what the ACL gives, not the umask.
        KeepCase{"ANewFileTakesTheFoldersDefaultAcl",
                 [](const std::string& dir) {
                     return PutXattr(dir, "system.posix_acl_default",
                                     AclBytes({{kUserObj, 6, kNoId}, {kGroupObj, 6, kNoId}, {kOther, 4, kNoId}}))
                                ? std::string()
                                : "no ACLs on this file system";
                 },
                 0, "ok | new\n | 0664 0:0 links 1 | f"}),
    CaseName());

// Every name the file system takes can be written, however little room it leaves for a temporary's mark.
TEST(PersonsFileNames, EveryLengthTheFileSystemTakes) {
    for (const size_t length : {200u, 244u, 245u, 250u, 255u}) {
        for (const bool old : {false, true}) {
            TempRoot dir;
            // A name that is mostly two-byte characters, cut nowhere inside one.
            std::string name = length % 2 == 0 ? "" : "n";
            while (name.size() < length) name += "\xc3\xa9";
            const std::string path = dir.path + "/" + name;
            if (old) Put(path, "old\n", 0640);
            FileWriteOptions options;
            options.personsFile = true;
            const FileWriteResult r = ReplaceFileText(path, "new\n", options);
            EXPECT_TRUE(r.ok) << length << " " << std::strerror(r.error);
            EXPECT_EQ(ReadFile(path), "new\n") << length;
            EXPECT_EQ(NamesIn(dir.path), name) << length;
        }
    }
}

// An export killed between its write and its rename leaves its temporary; the next export into that folder takes
// it away, and nothing else: not another program's file, a link, a folder, another user's file or the copy an
// in-place write keeps.
TEST(PersonsFileLeftovers, AKilledExportsTemporaryGoesAtTheNextExport) {
    TempRoot dir;
    const std::string killed = InChild([&] {
        FileWriteOptions options;
        options.personsFile = true;
        ReplaceFileWith(
            dir.path + "/killed.bwcmacro",
            [](int fd) {
                WriteAllToFd(fd, "half");
                ::raise(SIGKILL);
                return true;
            },
            options);
        return std::string("not killed");
    });
    ASSERT_EQ(killed, "");
    const std::string left = NamesIn(dir.path);
    ASSERT_EQ(left.rfind("killed.bwcmacro.bwctmp-", 0), 0u) << left;
    Put(dir.path + "/short.bwctmp-Ab12C", "x");
    Put(dir.path + "/other.tmp-Ab12Cd", "x");
    Put(dir.path + "/kept.bwcold-Ab12Cd", "x");
    ASSERT_EQ(::symlink("kept.bwcold-Ab12Cd", (dir.path + "/link.bwctmp-Ab12Cd").c_str()), 0);
    ASSERT_EQ(::mkdir((dir.path + "/folder.bwctmp-Ab12Cd").c_str(), 0700), 0);
    bool another = false;
    if (::geteuid() == 0) {
        Put(dir.path + "/theirs.bwctmp-Ab12Cd", "x");
        another = ::chown((dir.path + "/theirs.bwctmp-Ab12Cd").c_str(), 4321, 4321) == 0;
    }
    FileWriteOptions options;
    options.personsFile = true;
    ASSERT_TRUE(ReplaceFileText(dir.path + "/next.bwcmacro", "new\n", options));
    EXPECT_EQ(NamesIn(dir.path), std::string("folder.bwctmp-Ab12Cd kept.bwcold-Ab12Cd link.bwctmp-Ab12Cd "
                                             "next.bwcmacro other.tmp-Ab12Cd short.bwctmp-Ab12C") +
                                     (another ? " theirs.bwctmp-Ab12Cd" : ""));
}

// Something mounted over the file: a rename cannot replace it, a writable one is written in place, and a read-only
// one is told in words, never as the system's "Device or resource busy".
TEST(PersonsFileMounts, ABindMountedFile) {
    if (::geteuid() != 0) GTEST_SKIP() << "bind mounts need root";
    for (const bool readOnly : {false, true}) {
        TempRoot dir;
        Put(dir.path + "/f", "old\n", 0644);
        Put(dir.path + "/source", "bound\n", 0644);
        const std::string outcome = InChild([&] {
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                ::mount((dir.path + "/source").c_str(), (dir.path + "/f").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
                (readOnly && ::mount(nullptr, (dir.path + "/f").c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY,
                                     nullptr) != 0)) {
                return std::string("skip: ") + std::strerror(errno);
            }
            FileWriteOptions options;
            options.personsFile = true;
            const FileWriteResult r = ReplaceFileText(dir.path + "/f", "new\n", options);
            return (r.ok ? std::string("ok") : FileWriteCause(r)) + " | " + ReadFile(dir.path + "/f") + " | " +
                   NamesIn(dir.path);
        });
        if (outcome.rfind("skip: ", 0) == 0) {
            GTEST_SKIP() << outcome;
        }
        EXPECT_EQ(outcome, readOnly ? "the folder is on a read-only file system | bound\n | f source"
                                    : "ok | new\n | f source")
            << readOnly;
        if (!readOnly) {
            EXPECT_EQ(ReadFile(dir.path + "/source"), "new\n");
        }
    }
}

// ---- Durable saves reach the disk whole ------------------------------------------------------------------------

// Every fsync the process makes while a case watches, each with what it synced and whether the target already held
// the new text then.
struct SyncWatch {
    std::string target;
    std::vector<std::string> synced;
};
SyncWatch* g_SyncWatch = nullptr;

}  // namespace

extern "C" int fsync(int fd) {
    using Real = int (*)(int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "fsync"));
    if (g_SyncWatch) {
        char linked[4096];
        const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), linked, sizeof linked - 1);
        const std::string what = n > 0 ? std::string(linked, static_cast<size_t>(n)) : "?";
        const std::string base = what.substr(what.rfind('/') + 1);
        const bool folder = what + "/f" == g_SyncWatch->target;
        g_SyncWatch->synced.push_back((folder ? std::string("folder") : base == "f" ? "f" : "temporary") +
                                      (ReadFile(g_SyncWatch->target) == "new\n" ? " after" : " before"));
    }
    return real(fd);
}

namespace {

struct SyncCase {
    const char* name;
    bool personsFile;
    bool durable;
    bool linked;  // "f" has another name, so it is written in place
    std::vector<std::string> expected;
};

class DurableSave : public ::testing::TestWithParam<SyncCase> {};

// The data is synced before the rename, and the folder after it: a power loss never brings back the old file once
// the save said it was done.
TEST_P(DurableSave, SyncsTheFolderAfterTheRename) {
    const SyncCase& c = GetParam();
    TempRoot dir;
    Put(dir.path + "/f", "old\n", 0644);
    if (c.linked) {
        ASSERT_EQ(::link((dir.path + "/f").c_str(), (dir.path + "/g").c_str()), 0);
    }
    SyncWatch watch{dir.path + "/f", {}};
    FileWriteOptions options;
    options.personsFile = c.personsFile;
    options.durable = c.durable;
    g_SyncWatch = &watch;
    const FileWriteResult r = ReplaceFileText(dir.path + "/f", "new\n", options);
    g_SyncWatch = nullptr;
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(watch.synced, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DurableSave,
    ::testing::Values(
        SyncCase{"ProgramsFile", false, true, false, {"temporary before", "folder after"}},
        SyncCase{"PersonsFile", true, true, false, {"temporary before", "folder after"}},
        // In place: the copy of the old bytes is on the disk before they are overwritten, and the new bytes after.
        SyncCase{"PersonsLinkedFileInPlace", true, true, true, {"temporary before", "f after"}},
        SyncCase{"NotDurable", false, false, false, {}}),
    CaseName());

}  // namespace
