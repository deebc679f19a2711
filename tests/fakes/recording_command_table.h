// A command table for tests that records instead of acting: handed to the real command server
// (OsStartIpcServer), it keeps every command with its payload in arrival order, so a test sees exactly what a
// panel process sent to the main process. Any thread.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace recording_table {

using Command = std::pair<std::string, std::string>;  // command, payload

// The handler for OsStartIpcServer.
void Handle(const std::string& command, const std::string& payload);
void Reset();
std::vector<Command> Commands();
// Waits until at least `count` commands arrived or the time ran out; the commands so far.
std::vector<Command> WaitFor(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace recording_table
