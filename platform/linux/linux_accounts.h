// The system's account databases (passwd and group, as NSS resolves them), narrowed to what the self-update
// asks of them: who a group lets in. The real look-up has a file of its own (linux_accounts.cpp), so a test
// program links a stand-in in its place; any thread may call it.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

struct LinuxGroupEntry {
    bool found = false;                                    // the group is in the group database
    std::vector<std::string> members;                      // its member list
    std::vector<std::pair<uid_t, std::string>> primaryOf;  // the users whose primary group it is
};

LinuxGroupEntry LinuxLookUpGroup(gid_t gid);
