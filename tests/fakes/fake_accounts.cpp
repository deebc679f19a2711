/*
 * Answers group look-ups from the text of kFakeGroupsVariable in place of the account databases.
 * The first group whose gid field matches fills the member list and the users with that primary
 * group. An unset variable or an unlisted gid returns the entry with found still false.
 */
#include "fakes/fake_accounts.h"

#include <cstdlib>
#include <sstream>
#include <string>

#include "platform/linux/linux_accounts.h"

namespace {

// Empty parts are dropped, so "a,,b" yields two parts and an empty text yields none.
std::vector<std::string> Split(const std::string& text, char by) {
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, by);) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

}  // namespace

LinuxGroupEntry LinuxLookUpGroup(gid_t gid) {
    LinuxGroupEntry entry;
    const char* database = std::getenv(kFakeGroupsVariable);
    for (const std::string& group : Split(database ? database : "", ';')) {
        const std::size_t first = group.find(':');
        const std::size_t second = group.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos ||
            group.substr(0, first) != std::to_string(gid)) {
            continue;
        }
        entry.found = true;
        entry.members = Split(group.substr(first + 1, second - first - 1), ',');
        for (const std::string& user : Split(group.substr(second + 1), ',')) {
            const std::size_t eq = user.find('=');
            // For "7:a,b:1000=al,-1001=bo" and gid 7, members become a and b, and primaryOf holds
            // only (1000, "al").
            if (eq == std::string::npos || user[0] == '-') continue;
            entry.primaryOf.emplace_back(static_cast<uid_t>(std::stoul(user.substr(0, eq))), user.substr(eq + 1));
        }
        break;
    }
    return entry;
}
