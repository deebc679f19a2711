// Logged stand-ins for the window and input layers' calls used by the lifecycle hooks.
#include "fakes/fake_platform_peers.h"

#include <mutex>

#include "platform/linux/linux_lifecycle.h"

namespace {
std::mutex g_Mutex;
std::vector<std::string> g_Calls;
}  // namespace

void PrepareWindowWhenMapped(void*, bool centre) { fake_peers::Log(centre ? "prepare:centre" : "prepare:keep"); }
void LinuxInputSetSessionUsable(bool usable) { fake_peers::Log(usable ? "usable:1" : "usable:0"); }

namespace fake_peers {

void Log(const std::string& entry) {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Calls.push_back(entry);
}

std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    return g_Calls;
}

void Reset() {
    std::lock_guard<std::mutex> lock(g_Mutex);
    g_Calls.clear();
}

}  // namespace fake_peers
