// Preloaded into a test process: plays a file system that lacks what tmpfs and ext4 have, so the fallbacks run
// for real. BWC_FAKE_FS names what is missing: "no-exchange" (renameat2 with RENAME_EXCHANGE fails with EINVAL,
// as on file systems without it), "no-noreplace" (the same for RENAME_NOREPLACE, as on network file systems) or
// "no-exchange-no-links" (hard links fail with EPERM too, as on FAT). Every other call goes to the C library
// unchanged.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool Missing(const char* what) {
    const char* fs = std::getenv("BWC_FAKE_FS");
    return fs && std::strstr(fs, what) != nullptr;
}

}  // namespace

extern "C" int renameat2(int oldDir, const char* oldPath, int newDir, const char* newPath, unsigned flags) {
    if (((flags & RENAME_EXCHANGE) != 0 && Missing("no-exchange")) ||
        ((flags & RENAME_NOREPLACE) != 0 && Missing("no-noreplace"))) {
        errno = EINVAL;
        return -1;
    }
    using Real = int (*)(int, const char*, int, const char*, unsigned);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "renameat2"));
    return real(oldDir, oldPath, newDir, newPath, flags);
}

extern "C" int linkat(int oldDir, const char* oldPath, int newDir, const char* newPath, int flags) {
    if (Missing("no-links")) {
        errno = EPERM;
        return -1;
    }
    using Real = int (*)(int, const char*, int, const char*, int);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "linkat"));
    return real(oldDir, oldPath, newDir, newPath, flags);
}
