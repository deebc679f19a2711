// Stand-ins for what the platform services call in the window and input layers (PrepareWindowWhenMapped,
// LinuxInputSetSessionUsable): each call is logged so tests can see the session watch and the activation.
#pragma once

#include <string>
#include <vector>

namespace fake_peers {

// "usable:0", "usable:1", "prepare:centre" or "prepare:keep", in call order.
std::vector<std::string> Calls();
void Reset();
// Adds an entry of the test's own (for example "locked" from a callback), so orderings show in one log.
void Log(const std::string& entry);

}  // namespace fake_peers
