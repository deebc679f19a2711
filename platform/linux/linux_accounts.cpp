// The account databases through NSS. Going through every user is the only way to learn whose primary group a
// group is; the enumeration's position is the process's, so one look-up at a time walks it. It lists only
// what the services choose to list (a directory service commonly lists no one), so its answer is a hint,
// never grounds to delete or to believe a file.
#include "platform/linux/linux_accounts.h"

#include <grp.h>
#include <pwd.h>

#include <cerrno>
#include <mutex>

LinuxGroupEntry LinuxLookUpGroup(gid_t gid) {
    LinuxGroupEntry entry;
    std::vector<char> buffer(16384);
    group grp{};
    group* found = nullptr;
    while (getgrgid_r(gid, &grp, buffer.data(), buffer.size(), &found) == ERANGE && buffer.size() < (1u << 24)) {
        buffer.resize(buffer.size() * 2);
    }
    if (!found) return entry;
    entry.found = true;
    for (char** m = grp.gr_mem; m && *m; ++m) entry.members.emplace_back(*m);
    static std::mutex enumeration;
    const std::lock_guard<std::mutex> lock(enumeration);
    setpwent();
    std::vector<char> userBuffer(16384);
    for (;;) {
        passwd user{};
        passwd* next = nullptr;
        const int rc = getpwent_r(&user, userBuffer.data(), userBuffer.size(), &next);
        if (rc == ERANGE && userBuffer.size() < (1u << 24)) {
            userBuffer.resize(userBuffer.size() * 2);
            continue;
        }
        if (rc != 0 || !next) break;
        if (user.pw_gid == gid) entry.primaryOf.emplace_back(user.pw_uid, user.pw_name);
    }
    endpwent();
    return entry;
}
