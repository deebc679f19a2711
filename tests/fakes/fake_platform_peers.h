// Stand-ins for what the platform services call in the window and input layers (PrepareWindowWhenMapped,
// LinuxInputSetSessionUsable): each call is logged so tests can see the session watch and the activation.
#pragma once

#include <string>
#include <vector>

namespace fake_peers {

// "usable:0", "usable:1", "prepare:centre" or "prepare:keep", in call order.
std::vector<std::string> Calls();
void Reset();

}  // namespace fake_peers
