#pragma once
// Wake-ups of one thread of this process: its voluntary context switches as /proc counts them, -1 when there is
// no such thread. A thread that waits for its event is not woken while nothing happens; one that polls is, once
// a period.
#include <dirent.h>

#include <fstream>
#include <string>

inline long TaskWakeups(const std::string& taskDir) {
    std::ifstream status(taskDir + "/status");
    long found = -1;
    for (std::string key; status >> key;) {
        if (key == "voluntary_ctxt_switches:") status >> found;
    }
    return found;
}

inline long TaskWakeups(long tid) { return TaskWakeups("/proc/self/task/" + std::to_string(tid)); }

// The thread found by the name it gave itself (the first one, should several carry it).
inline long NamedThreadWakeups(const std::string& name) {
    const std::string tasks = "/proc/self/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (!dir) return -1;
    long found = -1;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const std::string task = tasks + "/" + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(task + "/comm"), comm);
        if (comm == name) {
            found = TaskWakeups(task);
            break;
        }
    }
    ::closedir(dir);
    return found;
}
